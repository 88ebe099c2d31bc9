// The display driver's per-program anti-aliasing override: on Windows 2000, XP and Server 2003
// an NVIDIA driver reads per-program Direct3D settings from its adapter key, so while the
// player runs it writes three values for its own file name there and at exit puts back exactly
// what was there before (type and data), or removes the values it created. Windows-bound.
// Contract: nothing raises and nothing is reported; any failure leaves the rest undone.
// Main thread only: the unit's initialisation before the show, its finalisation at exit.
#pragma once

#include <windows.h>

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/Win32/tyrWinVersion.h"

#include <cstdint>
#include <vector>

// Windows NT with major version 5 (2000, XP, Server 2003): the only systems whose driver
// reads these values; everywhere else the override does nothing at all.
bool DriverOverrideApplies(const TOsVersionInfo& version);

// The adapter key below the root for a device-map entry ("\Registry\Machine\" removed, the
// comparison case-sensitive as the system writes it); empty when the entry has another form.
WideString AdapterKeyOfDeviceMapPath(const WideString& path);

// The override of one adapter, named by its device-map entry ("\Device\Video0").
class TDriverOverride {
public:
    // root and deviceMapKey locate the device map (HKEY_LOCAL_MACHINE
    // "HARDWARE\DEVICEMAP\VIDEO" in the player; tests point them at a key of their own).
    TDriverOverride(HKEY root, WideString deviceMapKey, WideString deviceName,
                    WideString programName);
    TDriverOverride(const TDriverOverride&) = delete;
    TDriverOverride& operator=(const TDriverOverride&) = delete;

    // Writes the three values when the version applies and the adapter is an NVIDIA one,
    // remembering what each held before. Once; a second call does nothing.
    void Apply(const TOsVersionInfo& version);
    // Puts every remembered value back as it was (same type, same data, an empty value stays
    // empty) and deletes the values that did not exist; then forgets them.
    void Restore();

    // The adapter key found by Apply (empty when none), and how many values it wrote.
    const WideString& AdapterKey() const { return m_adapterKey; }
    size_t WrittenCount() const { return m_saved.size(); }

    // The three value names and their data for a program file name, in writing order.
    struct TOverrideValue {
        WideString Name;
        std::vector<uint8_t> Data;
    };
    static std::vector<TOverrideValue> OverrideValues(const WideString& programName);

private:
    struct TSavedValue {
        WideString Name;
        bool Existed = false;
        DWORD Type = REG_NONE;
        std::vector<uint8_t> Data;
    };

    void ApplyUnguarded(const TOsVersionInfo& version);

    HKEY m_root;
    WideString m_deviceMapKey;
    WideString m_deviceName;
    WideString m_programName;
    WideString m_adapterKey;
    bool m_applied = false;
    std::vector<TSavedValue> m_saved;
};

// The unit's start and end for the player: the "\Device\Video1" adapter is done first and the
// "\Device\Video0" one second, and they are restored in the reverse order, so that values
// written twice (both names on one adapter) end with their original contents.
void InitializeWinDriverOverrideUnit();
void FinalizeWinDriverOverrideUnit();
