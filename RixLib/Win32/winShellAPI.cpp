/*
 * Sends ShellExecute calls through either a wide or an ANSI gate object. ShellAPI picks the gate
 * on first use and keeps it in an atomic pointer; both gates are static objects, so the pointer
 * owns nothing.
 */
#include "RixLib/Win32/winShellAPI.h"

#include "RixLib/Win32/tyrWinVersion.h"

#include <shellapi.h>

#include <atomic>

namespace {

std::atomic<TShellAPI*> g_shell{nullptr};

} // namespace

intptr_t TShellAPI::Execute(HWND owner, WideStringView operation, int32_t showCommand,
                            WideStringView folder, WideStringView parameters, WideStringView file) {
    // A view need not end in a terminator, which ShellExecuteW relies on, so each text is copied.
    // An empty text stays an empty string here.
    WideString op(operation), dir(folder), params(parameters), name(file);
    auto w = [](const WideString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); };
    HINSTANCE result = ShellExecuteW(owner, w(op), w(name), w(params), w(dir), showCommand);
    return reinterpret_cast<intptr_t>(result);
}

intptr_t TShellAPI9x::Execute(HWND owner, WideStringView operation, int32_t showCommand,
                              WideStringView folder, WideStringView parameters,
                              WideStringView file) {
    AnsiString op = WideToAnsiText(operation), dir = WideToAnsiText(folder),
               params = WideToAnsiText(parameters), name = WideToAnsiText(file);
    auto a = [](const AnsiString& s) { return s.empty() ? nullptr : s.c_str(); };
    HINSTANCE result = ShellExecuteA(owner, a(op), a(name), a(params), a(dir), showCommand);
    return reinterpret_cast<intptr_t>(result);
}

TShellAPI& WideShellAPI() {
    static TShellAPI gate;
    return gate;
}

TShellAPI9x& AnsiShellAPI() {
    static TShellAPI9x gate;
    return gate;
}

void SelectShellAPI() {
    TShellAPI* chosen = IsUnicodeWindows() ? &WideShellAPI() : &AnsiShellAPI();
    TShellAPI* expected = nullptr;
    // Threads racing here store at most one choice: the exchange succeeds while the pointer is
    // null and later calls leave it alone.
    g_shell.compare_exchange_strong(expected, chosen);
}

TShellAPI& ShellAPI() {
    if (!g_shell.load())
        SelectShellAPI();
    return *g_shell.load();
}
