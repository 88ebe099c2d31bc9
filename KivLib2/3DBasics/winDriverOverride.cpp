/*
 * Looks up a display adapter's registry key through the device map and, if version and vendor fit,
 * writes three binary values named after the program, saving what each held before. Apply fills
 * the saved list and Restore replays and clears it, so the two belong together on one object. Two
 * such objects live in this unit from initialisation to finalisation, and exceptions are swallowed
 * at both ends so that neither start-up nor exit is stopped.
 */
#include "KivLib2/3DBasics/winDriverOverride.h"

#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/Win32/winRegistry.h"

#include <memory>
#include <utility>

namespace {

constexpr WideStringView MachinePrefix = u"\\Registry\\Machine\\";
constexpr uint32_t PlatformWinNT = 2; // VER_PLATFORM_WIN32_NT

// Only the rights the override uses: reading the description and old data, setting and
// deleting its own values. All access would fail for a user who may write values but not
// change the key's security, and would grant more than the job needs.
constexpr REGSAM AdapterKeyAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;

} // namespace

bool DriverOverrideApplies(const TOsVersionInfo& version) {
    return version.PlatformId == PlatformWinNT && version.MajorVersion == 5;
}

WideString AdapterKeyOfDeviceMapPath(const WideString& path) {
    // A path equal to the bare prefix is refused too: an empty key name would stand for the root
    // itself, so empty is kept to mean no adapter.
    if (path.size() <= MachinePrefix.size() ||
        WideStringView(path).substr(0, MachinePrefix.size()) != MachinePrefix)
        return {};
    return path.substr(MachinePrefix.size());
}

std::vector<TDriverOverride::TOverrideValue>
TDriverOverride::OverrideValues(const WideString& programName) {
    // For Show.exe the first name becomes "_Show.exe:D3DOGL_67207556".
    const WideString head = u"_" + programName;
    return {
        {head + u":D3DOGL_67207556", {0, 0, 0, 0}},
        {head + u":D3DOGL_70835937", {0, 0, 0, 0}},
        {head + u":D3D_60461791", {146, 82, 146, 96}},
    };
}

TDriverOverride::TDriverOverride(HKEY root, WideString deviceMapKey, WideString deviceName,
                                 WideString programName)
    : m_root(root), m_deviceMapKey(std::move(deviceMapKey)), m_deviceName(std::move(deviceName)),
      m_programName(std::move(programName)) {}

void TDriverOverride::Apply(const TOsVersionInfo& version) {
    if (m_applied)
        return;
    // Set before the attempt, so a failed one is not repeated; a second pass would save values
    // this object wrote as if they were the old data.
    m_applied = true;
    try {
        ApplyUnguarded(version);
    } catch (...) {
        // Start-up must go on whatever the registry does.
    }
}

void TDriverOverride::ApplyUnguarded(const TOsVersionInfo& version) {
    if (!DriverOverrideApplies(version) || m_programName.empty())
        return;
    TRegistry reg;
    WideString mapped;
    if (!reg.OpenKey(m_root, m_deviceMapKey, RegAccessRead) ||
        !reg.ReadString(m_deviceName, mapped))
        return;
    WideString adapter = AdapterKeyOfDeviceMapPath(mapped);
    if (adapter.empty())
        return;
    WideString description;
    if (!reg.OpenKeyWithAccess(m_root, adapter, AdapterKeyAccess) ||
        !reg.ReadString(u"Device Description", description))
        return;
    if (UpperCaseW(description).find(u"NVIDIA") == WideString::npos)
        return;
    // The adapter key is still open in reg from the check above, so the loop reads and writes
    // there. Storing its path only now leaves Restore nothing to do for a rejected adapter.
    m_adapterKey = adapter;
    for (const TOverrideValue& value : OverrideValues(m_programName)) {
        TSavedValue saved;
        saved.Name = value.Name;
        saved.Existed = reg.ReadValue(value.Name, saved.Type, saved.Data);
        // Remembered before writing, so that a write that fails half-way is still undone.
        m_saved.push_back(std::move(saved));
        reg.WriteBinary(value.Name, value.Data);
    }
}

void TDriverOverride::Restore() {
    try {
        if (!m_saved.empty() && !m_adapterKey.empty() && !m_programName.empty()) {
            TRegistry reg;
            if (reg.OpenKeyWithAccess(m_root, m_adapterKey, AdapterKeyAccess)) {
                for (const TSavedValue& saved : m_saved) {
                    if (saved.Existed)
                        reg.WriteValue(saved.Name, saved.Type,
                                       static_cast<DWORD>(saved.Data.size()),
                                       saved.Data.empty() ? nullptr : saved.Data.data());
                    else
                        reg.DeleteValue(saved.Name);
                }
            }
        }
    } catch (...) {
        // Exit must go on whatever the registry does.
    }
    // Outside the try block, so the list is dropped even when restoring failed, and a second call
    // cannot overwrite values set since.
    m_saved.clear();
}

namespace {

std::unique_ptr<TDriverOverride> g_video1;
std::unique_ptr<TDriverOverride> g_video0;

std::unique_ptr<TDriverOverride> StartOverride(const WideString& device) {
    auto unit = std::make_unique<TDriverOverride>(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\VIDEO",
                                                  device, NameOfPath(ProgramFileName()));
    unit->Apply(OsVersion());
    return unit;
}

void EndOverride(std::unique_ptr<TDriverOverride>& unit) {
    // The pointer is null when initialisation never ran or threw before this unit was made. After
    // the reset a new initialisation starts with a fresh object that can apply again.
    if (unit != nullptr)
        unit->Restore();
    unit.reset();
}

} // namespace

void InitializeWinDriverOverrideUnit() {
    try {
        // An existing unit is kept, so calling this twice does not apply twice. If the first start
        // throws, the second is skipped as well.
        if (g_video1 == nullptr)
            g_video1 = StartOverride(u"\\Device\\Video1");
        if (g_video0 == nullptr)
            g_video0 = StartOverride(u"\\Device\\Video0");
    } catch (...) {
    }
}

void FinalizeWinDriverOverrideUnit() {
    EndOverride(g_video0);
    EndOverride(g_video1);
}
