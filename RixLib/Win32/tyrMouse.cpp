/*
 * Answers pointer queries from an installed source if there is one, else from the system.
 * GetMouseCursorPos loads the source once, so a concurrent swap cannot put a null between test and
 * call.
 */
#include "RixLib/Win32/tyrMouse.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::atomic<TMouseCursorPosSource> g_source{nullptr};

TPoint SystemCursorPos() {
#ifdef _WIN32
    POINT p{};
    if (!GetCursorPos(&p))
        return {};
    return {p.x, p.y};
#else
    return {};
#endif
}

} // namespace

TPoint GetMouseCursorPos() {
    if (TMouseCursorPosSource source = g_source.load())
        return source();
    return SystemCursorPos();
}

TMouseCursorPosSource SetMouseCursorPosSource(TMouseCursorPosSource source) {
    return g_source.exchange(source);
}
