/*
 * Reports monitors, screen size, work area and colour depth through one set of internal functions
 * written twice, for Windows and for the host. TScreen and TMonitor call these functions and never
 * the system directly. On Windows, enumeration and monitor queries first decide between the real
 * functions and the pseudo-monitor, so both have to be answered in the same mode for handles to
 * match. TScreen keeps only handles and numbers; bounds, flags and sizes are queried afresh at
 * each call.
 */
#include "RixLib/Win32/tyrScreen.h"

#include <atomic>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::atomic<bool> g_forcePseudo{false};
TScreen* g_screen = nullptr;

// Called for each monitor with its handle and rectangle; false stops the enumeration.
using TMonitorVisitor = std::function<void(void* monitor, const TRect& rect)>;

// Takes the outermost edges without looking for empty input. An empty {0, 0, 0, 0} joined with
// {100, 100, 200, 200} would give {0, 0, 200, 200}, so GetDesktopRect filters empty rectangles out
// before calling this.
TRect UnionRect(const TRect& a, const TRect& b) {
    return {a.Left < b.Left ? a.Left : b.Left, a.Top < b.Top ? a.Top : b.Top,
            a.Right > b.Right ? a.Right : b.Right, a.Bottom > b.Bottom ? a.Bottom : b.Bottom};
}

#ifdef _WIN32

using TEnumDisplayMonitors = BOOL(WINAPI*)(HDC, LPCRECT, MONITORENUMPROC, LPARAM);
using TGetMonitorInfo = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);

TRect FromRECT(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

TSize SystemScreenSize() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

TRect SystemWorkArea() {
    RECT r{};
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0))
        return {};
    return FromRECT(r);
}

// The functions are looked up once; a system without them gets the pseudo-monitor.
struct TMonitorApi {
    TEnumDisplayMonitors Enum = nullptr;
    TGetMonitorInfo Info = nullptr;
};

// The static's initializer runs once, even if several threads arrive together. A pointer stays
// null if USER32.DLL or the function is not found, and UsePseudo tests for that.
const TMonitorApi& MonitorApi() {
    static const TMonitorApi api = [] {
        TMonitorApi a;
        if (HMODULE user32 = GetModuleHandleA("USER32.DLL")) {
            a.Enum = reinterpret_cast<TEnumDisplayMonitors>(
                reinterpret_cast<void*>(GetProcAddress(user32, "EnumDisplayMonitors")));
            a.Info = reinterpret_cast<TGetMonitorInfo>(
                reinterpret_cast<void*>(GetProcAddress(user32, "GetMonitorInfoA")));
        }
        return a;
    }();
    return api;
}

// Evaluated at each query, not stored with the monitor. After a switch of mode, handles already in
// the screen's list belong to the other mode: PseudoMonitorInfo rejects a real handle, so bounds
// come back empty until Refresh.
bool UsePseudo() {
    return g_forcePseudo.load() || !MonitorApi().Enum || !MonitorApi().Info;
}

// The data value is the address of the visitor that EnumerateMonitors passed in. A null rectangle
// becomes an empty one, and a visitor that throws ends the enumeration.
BOOL CALLBACK VisitMonitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
    // The system's frames cannot be unwound: nothing may leave this callback.
    try {
        (*reinterpret_cast<TMonitorVisitor*>(data))(monitor, rect ? FromRECT(*rect) : TRect{});
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

bool EnumerateMonitors(const TMonitorVisitor& visit) {
    if (UsePseudo()) {
        TRect r;
        if (PseudoMonitorRect(SystemScreenSize(), nullptr, nullptr, nullptr, r))
            visit(reinterpret_cast<void*>(PseudoMonitorHandle), r);
        return true;
    }
    // Passing the address of visit is sound because EnumDisplayMonitors makes its callbacks before
    // it returns, while the visitor still exists.
    return MonitorApi().Enum(nullptr, nullptr, VisitMonitor, reinterpret_cast<LPARAM>(&visit)) !=
           FALSE;
}

bool MonitorInfo(void* monitor, TMonitorInfoRecord& info) {
    if (UsePseudo())
        return PseudoMonitorInfo(monitor, SystemScreenSize(), SystemWorkArea(), info);
    MONITORINFOEXA mi{};
    // The size has to be set before the call: it tells GetMonitorInfoA that the buffer is the
    // extended record, with room for the device name.
    mi.cbSize = sizeof mi;
    if (!MonitorApi().Info(static_cast<HMONITOR>(monitor), &mi))
        return false;
    info.Monitor = FromRECT(mi.rcMonitor);
    info.Work = FromRECT(mi.rcWork);
    info.Flags = mi.dwFlags;
    // The loop copies the whole name buffer, terminator included, so both arrays must have the
    // same length.
    static_assert(sizeof info.Device == sizeof mi.szDevice);
    for (size_t i = 0; i < sizeof info.Device; ++i)
        info.Device[i] = mi.szDevice[i];
    return true;
}

bool DesktopWindowRect(TRect& out) {
    RECT r{};
    if (!GetWindowRect(GetDesktopWindow(), &r))
        return false;
    out = FromRECT(r);
    return true;
}

int32_t SystemBitsPerPixel() {
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    if (!dc)
        return 0;
    int32_t bits = GetDeviceCaps(dc, BITSPIXEL);
    DeleteDC(dc);
    return bits;
}

#else

constexpr TSize kHostScreen{1024, 768};

TSize SystemScreenSize() {
    return kHostScreen;
}

TRect SystemWorkArea() {
    return {0, 0, kHostScreen.cx, kHostScreen.cy};
}

bool EnumerateMonitors(const TMonitorVisitor& visit) {
    TRect r;
    if (PseudoMonitorRect(SystemScreenSize(), nullptr, nullptr, nullptr, r))
        visit(reinterpret_cast<void*>(PseudoMonitorHandle), r);
    return true;
}

bool MonitorInfo(void* monitor, TMonitorInfoRecord& info) {
    return PseudoMonitorInfo(monitor, SystemScreenSize(), SystemWorkArea(), info);
}

bool DesktopWindowRect(TRect& out) {
    out = {0, 0, kHostScreen.cx, kHostScreen.cy};
    return true;
}

int32_t SystemBitsPerPixel() {
    return 32;
}

#endif

} // namespace

// ---- Pseudo-monitor -------------------------------------------------------------------

bool PseudoMonitorRect(TSize screen, const TPoint* dcOrigin, const TRect* dcClip, const TRect* clip,
                       TRect& out) {
    // Works on a copy and writes out only on success, so the caller's rectangle is untouched when
    // false is returned. For 800 x 600 with origin (-100, 50), r becomes {-100, 50, 700, 650}; a
    // clip box of {0, 0, 500, 500} then leaves {0, 50, 500, 500}.
    TRect r{0, 0, screen.cx, screen.cy};
    if (dcOrigin) {
        r.Left += dcOrigin->X;
        r.Right += dcOrigin->X;
        r.Top += dcOrigin->Y;
        r.Bottom += dcOrigin->Y;
    }
    // Clipping has to follow the shift, because the clip box is applied to the moved rectangle.
    // Clipping first would cut the example above to {0, 0, 500, 500} and then move it to {-100,
    // 50, 400, 550}.
    if (dcClip && !IntersectRect(r, r, *dcClip))
        return false;
    if (clip && !IntersectRect(r, r, *clip))
        return false;
    if (RectIsEmpty(r))
        return false;
    out = r;
    return true;
}

bool PseudoMonitorInfo(void* monitor, TSize screen, const TRect& workArea,
                       TMonitorInfoRecord& info) {
    // The caller states its record's size in Size. 40 bytes are the size field (4), two rectangles
    // (16 each) and the flags (4); below that the writes that follow would not fit.
    if (reinterpret_cast<uintptr_t>(monitor) != PseudoMonitorHandle || info.Size < 40)
        return false;
    info.Monitor = {0, 0, screen.cx, screen.cy};
    info.Work = workArea;
    info.Flags = MonitorInfoPrimaryFlag;
    // The name needs the full 72 bytes, 40 plus 32. A shorter record keeps whatever Device held,
    // and the loop fills the positions after the name with zeros.
    if (info.Size > 71) {
        const char name[] = "DISPLAY";
        for (size_t i = 0; i < sizeof info.Device; ++i)
            info.Device[i] = i < sizeof name ? name[i] : '\0';
    }
    return true;
}

void ForcePseudoMonitors(bool force) {
    g_forcePseudo.store(force);
}

// ---- TMonitor and TScreen -----------------------------------------------------------------

TRect GetMonitorRectOfHandle(void* monitor) {
    TMonitorInfoRecord info;
    if (!MonitorInfo(monitor, info))
        return {};
    return info.Monitor;
}

TRect TMonitor::GetBounds() const {
    return GetMonitorRectOfHandle(Handle);
}

bool TMonitor::IsPrimary() const {
    TMonitorInfoRecord info;
    return MonitorInfo(Handle, info) && (info.Flags & MonitorInfoPrimaryFlag) != 0;
}

TScreen::TScreen() {
    Refresh();
}

void TScreen::Dispose() {
    m_monitors.clear();
    TCommonObject::Dispose();
}

// Clearing the list invalidates every TMonitor pointer handed out by GetMonitor. The result of the
// enumeration is not examined, so a failure leaves the monitors found up to then, possibly none.
void TScreen::Refresh() {
    m_monitors.clear();
    TMonitorVisitor add = [this](void* monitor, const TRect&) {
        // The size is read as an argument, before the element is added, so the first monitor gets
        // number 0.
        m_monitors.emplace_back(monitor, static_cast<int32_t>(m_monitors.size()));
    };
    EnumerateMonitors(add);
}

// The pointer refers into the vector's own storage: the caller must not free it or keep it across
// a Refresh or Dispose.
TMonitor* TScreen::GetMonitor(int32_t index) const {
    if (index < 0 || index >= MonitorCount())
        return nullptr;
    return const_cast<TMonitor*>(&m_monitors[static_cast<size_t>(index)]);
}

TSize TScreen::GetScreenSize() const {
    return SystemScreenSize();
}

TRect TScreen::GetWorkArea() const {
    return SystemWorkArea();
}

TRect TScreen::CenterInWorkArea(int32_t width, int32_t height) const {
    TRect work = GetWorkArea();
    // Division of a signed value truncates toward zero, as the layout expects.
    int32_t left = work.Left + (work.Width() - width) / 2;
    int32_t top = work.Top + (work.Height() - height) / 2;
    // The far edges are derived from the near ones, so the requested size is kept exactly. A width
    // larger than the work area gives a left edge outside it: 3 pixels too wide means -3 / 2 = -1.
    return {left, top, left + width, top + height};
}

void TScreen::GetDesktopRect(TRect& rect) const {
    // The union is gathered in a copy, so an enumeration that fails halfway leaves no partial
    // result in rect. With rect {-50, -40, 10, 10} and one monitor {0, 0, 1024, 768} the result is
    // {-50, -40, 1024, 768}. On failure the incoming rect is replaced, not widened.
    TRect acc = rect;
    TMonitorVisitor add = [&acc](void*, const TRect& r) {
        if (RectIsEmpty(r))
            return;
        acc = RectIsEmpty(acc) ? r : UnionRect(acc, r);
    };
    if (EnumerateMonitors(add)) {
        rect = acc;
        return;
    }
    TRect desktop;
    rect = DesktopWindowRect(desktop) ? desktop : TRect{};
}

int32_t TScreen::GetDisplayBitsPerPixel() const {
    return SystemBitsPerPixel();
}

// A call after FinalizeScreenUnit makes a new object, so references obtained before it must not be
// used any more.
TScreen& Screen() {
    if (!g_screen)
        g_screen = new TScreen;
    return *g_screen;
}

void FinalizeScreenUnit() {
    TScreen* screen = g_screen;
    // Cleared before the object is freed, so that an exception cannot leave the global pointing at
    // a half-destroyed screen.
    g_screen = nullptr;
    try {
        FreeObject(screen);
    } catch (...) {
        // Freeing at shutdown must not stop the other units from finalizing.
    }
}
