// The Windows version read once at start-up, reduced to a small version code, the code sets
// that choose between the wide and the 8-bit Win32 functions, and environment-string
// expansion. Platform-neutral interface; on the host the version is unknown (code 0) unless a
// test forces a code, and expansion reads the process environment.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <string>

// The fields GetVersionExA gives; defaults (0 and empty) when the call fails.
struct TOsVersionInfo {
    uint32_t PlatformId = 0;
    uint32_t MajorVersion = 0;
    uint32_t MinorVersion = 0;
    uint32_t BuildNumber = 0; // only the low 16 bits on the Windows 95 platform
    AnsiString ServicePack;   // at most 128 characters
};

// Reads the version now (nothing read on the host).
TOsVersionInfo ReadOsVersion();
// The version read at first use, kept for the process.
const TOsVersionInfo& OsVersion();

// Version codes: 0 unknown, 1 Windows 95 (and NT 4.0), 3 98, 4 98 SE, 5 ME, 6 NT 3,
// 7 2000, 8 XP, 9 Server 2003, 10 later. Code 2 is never produced.
uint8_t ClassifyWindowsVersion(uint32_t major, uint32_t minor, std::string_view servicePack);
// The code of this system (classified once); a forced code wins.
uint8_t WindowsVersionCode();
// Tests (and only tests) force the code to drive the 8-bit gates; ResetWindowsVersionCode
// returns to the real one. Any thread; gates chosen earlier are not re-chosen.
void ForceWindowsVersionCode(uint8_t code);
void ResetWindowsVersionCode();

// 16-bit sets of version codes; a code above 15 is in no set.
using TVersionSet = uint16_t;
constexpr TVersionSet VersionRange(unsigned first, unsigned last) {
    TVersionSet set = 0;
    for (unsigned c = first; c <= last && c < 16; ++c)
        set = static_cast<TVersionSet>(set | (1u << c));
    return set;
}
constexpr bool InVersionSet(TVersionSet set, unsigned code) {
    return code < 16 && ((set >> code) & 1u) != 0;
}
constexpr TVersionSet Win95FamilySet = VersionRange(1, 5);  // 8-bit case conversion
constexpr TVersionSet AnsiFileApiSet = VersionRange(1, 6);  // the file gate's 8-bit set
constexpr TVersionSet WinNTFamilySet = VersionRange(6, 10); // system code page
constexpr TVersionSet Win2000AndLaterSet = VersionRange(7, 10);
constexpr TVersionSet WinXPAndLaterSet = VersionRange(8, 10);
constexpr TVersionSet LaterThan2003Set = VersionRange(10, 10);

// Whether the code is in the set (the code of this system, or a forced one).
inline bool WindowsVersionIn(TVersionSet set) {
    return InVersionSet(set, WindowsVersionCode());
}
// Wide window, dialog and text functions: the code is 7 to 10.
inline bool IsUnicodeWindows() {
    return WindowsVersionIn(Win2000AndLaterSet);
}
// Below major version 5 (codes 1 to 6) the 8-bit system functions are used.
inline bool IsBelowWindows2000() {
    return WindowsVersionIn(AnsiFileApiSet);
}

// Replaces %NAME% references with the environment's values (unknown names stay as they
// are). Below Windows 2000 through ExpandEnvironmentStringsA into 260 bytes (empty when the
// call fails); otherwise ExpandEnvironmentStringsW with a buffer of the size asked first.
WideString ExpandEnvStrings(WideStringView text);
