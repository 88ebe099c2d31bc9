// The display: TScreen, the single screen object with the monitors found when it was made,
// the screen size, work area, desktop rectangle and colour depth; TMonitor, one monitor.
// Platform-neutral interface; on Windows the multi-monitor functions are looked up in
// USER32.DLL on first use and a single pseudo-monitor stands in where they are missing.
// The host has one pseudo-monitor of 1024 x 768 pixels (work area the same, 32 bits).
//
// Contract: main thread (no lock). Failures give neutral values (empty rectangles, false),
// never exceptions. TScreen does not follow display changes until Refresh.
#pragma once

#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

// A monitor as Screen found it.
class TMonitor {
public:
    TMonitor(void* handle, int32_t number) : Handle(handle), Number(number) {}
    // The monitor rectangle; empty when the system cannot tell.
    TRect GetBounds() const;
    bool IsPrimary() const;

    void* Handle;
    int32_t Number; // index in the screen's list
};

class TScreen : public TCommonObject {
public:
    // Enumerates the monitors.
    TScreen();
    void Dispose() override;

    // Empties the list and adds a monitor for each one the system reports, numbered from 0
    // in enumeration order.
    void Refresh();
    int32_t MonitorCount() const { return static_cast<int32_t>(m_monitors.size()); }
    // Nil for an index outside the list.
    TMonitor* GetMonitor(int32_t index) const;
    TSize GetScreenSize() const;
    TRect GetWorkArea() const;
    // A rectangle of that size centred in the work area (halves truncated toward zero).
    TRect CenterInWorkArea(int32_t width, int32_t height) const;
    // Unions every non-empty monitor rectangle into rect (an empty rect is replaced by the
    // first); when the enumeration fails the desktop window's rectangle, else empty.
    void GetDesktopRect(TRect& rect) const;
    int32_t GetDisplayBitsPerPixel() const;

private:
    std::vector<TMonitor> m_monitors;
};

// The global screen, made on first use.
TScreen& Screen();
// Frees the global screen (the unit's finalization); an exception meanwhile is ignored.
void FinalizeScreenUnit();

// TMonitor::GetBounds for a bare monitor handle.
TRect GetMonitorRectOfHandle(void* monitor);

// ---- The pseudo-monitor -------------------------------------------------------------------
// What stands in for the multi-monitor functions on a system without them.

constexpr uintptr_t PseudoMonitorHandle = 0x12340042;
constexpr uint32_t MonitorInfoPrimaryFlag = 1;

// The layout of MONITORINFOEXA: 40 bytes up to Flags, 72 with the device name.
struct TMonitorInfoRecord {
    uint32_t Size = sizeof(TMonitorInfoRecord);
    TRect Monitor;
    TRect Work;
    uint32_t Flags = 0;
    char Device[32] = {};
};
static_assert(sizeof(TMonitorInfoRecord) == 72, "MONITORINFOEXA layout");

// What the pseudo-monitor reports: the screen (0, 0, width, height) shifted by the device
// context's origin, clipped to its clip box (when there is a device context) and to clip
// (when given); false (nothing reported) when the result is empty.
bool PseudoMonitorRect(TSize screen, const TPoint* dcOrigin, const TRect* dcClip, const TRect* clip,
                       TRect& out);
// GetMonitorInfoA of the pseudo-monitor: false for another handle or a record below 40
// bytes; else the screen, the work area, the primary flag and, for a record above 71
// bytes, the device name "DISPLAY".
bool PseudoMonitorInfo(void* monitor, TSize screen, const TRect& workArea,
                       TMonitorInfoRecord& info);

// Tests: makes the unit use the pseudo-monitor even where the system has the functions
// (Windows; the host always uses it). Takes effect at the next Refresh or query.
void ForcePseudoMonitors(bool force);
