/*
 * Checks the version rule and the path cut as plain tables, then runs Apply and Restore against
 * real registry keys below HKEY_CURRENT_USER. The fixture rebuilds that small tree for each test:
 * a device map whose two entries lead to one matching adapter, and a second adapter from another
 * vendor. Tests plant old values, apply, look at the registry, restore and compare. The disabled
 * test at the end differs: it drives the unit's own start and end on the machine's keys and is
 * meant to be run by a script.
 */
#include "KivLib2/3DBasics/winDriverOverride.h"

#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/winRegistry.h"
#include "RixLib/Win32/winWndAPI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

TOsVersionInfo Version(uint32_t platform, uint32_t major, uint32_t minor = 1) {
    TOsVersionInfo v;
    v.PlatformId = platform;
    v.MajorVersion = major;
    v.MinorVersion = minor;
    return v;
}

// The minor version varies in the rows but does not decide: 5.0, 5.1 and 5.2 all apply. The row
// with platform 1 and major 5 shows that the major version alone is not enough.
TEST(DriverOverride, AppliesOnlyToNtFive) {
    struct Case {
        uint32_t platform, major, minor;
        bool applies;
        const char* shows;
    };
    const Case cases[] = {
        {2, 5, 0, true, "Windows 2000"},
        {2, 5, 1, true, "XP"},
        {2, 5, 2, true, "Server 2003"},
        {2, 4, 0, false, "NT 4"},
        {2, 6, 1, false, "Vista and later"},
        {2, 10, 0, false, "a recent system"},
        {1, 4, 10, false, "Windows 98"},
        {1, 5, 0, false, "a 9x platform never applies, whatever its major version"},
        {0, 0, 0, false, "an unread version"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DriverOverrideApplies(Version(c.platform, c.major, c.minor)), c.applies)
            << c.shows;
}

TEST(DriverOverride, AdapterKeyComesFromTheMachinePath) {
    struct Case {
        WideString path;
        WideString key;
        const char* shows;
    };
    const Case cases[] = {
        {u"\\Registry\\Machine\\System\\Video\\{x}\\0000", u"System\\Video\\{x}\\0000", "cut"},
        {u"\\REGISTRY\\Machine\\System\\Video", u"", "the prefix is case-sensitive"},
        {u"\\Registry\\Machine\\", u"", "nothing after the prefix"},
        {u"\\Registry\\Machin", u"", "shorter than the prefix"},
        {u"System\\Video", u"", "no prefix"},
        {u"", u"", "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdapterKeyOfDeviceMapPath(c.path), c.key) << c.shows;
}

// A device map and adapters of the test's own below HKEY_CURRENT_USER: the unit's logic runs
// unchanged with another root.
const WideString Root = u"Software\\KivDriverOverrideTest";
const WideString MapKey = Root + u"\\Map";
const WideString AdapterA = Root + u"\\AdapterA";
const WideString AdapterB = Root + u"\\AdapterB";
const WideString Program = u"Show.exe";

// The defaulted comparison covers existence, type and bytes together, so a value restored with the
// right bytes but another type still counts as different.
struct TStoredValue {
    bool exists = false;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    bool operator==(const TStoredValue&) const = default;
};

// A missing key and a missing value look the same here: exists stays false. Comparing equal to
// {false, REG_NONE, {}} also needs type and data to be at their defaults.
TStoredValue ReadStored(const WideString& key, const WideString& name) {
    TRegistry reg;
    TStoredValue v;
    if (reg.OpenKey(HKEY_CURRENT_USER, key, RegAccessRead))
        v.exists = reg.ReadValue(name, v.type, v.data);
    return v;
}

// The key must exist already, as it is opened and not created, unlike in WriteText. A value with
// exists false is deleted, which lets a test start from absence. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void WriteStored(const WideString& key, const WideString& name, const TStoredValue& v) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, key, RegAccessAll));
    if (v.exists)
        ASSERT_TRUE(reg.WriteValue(name, v.type, static_cast<DWORD>(v.data.size()),
                                   v.data.empty() ? nullptr : v.data.data()));
    else
        reg.DeleteValue(name);
}

void WriteText(const WideString& key, const WideString& name, const WideString& text) {
    TRegistry reg;
    ASSERT_TRUE(reg.CreateKey(HKEY_CURRENT_USER, key));
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, key, RegAccessAll));
    ASSERT_TRUE(reg.WriteString(name, text));
}

class DriverOverrideRegistry : public ::testing::Test {
protected:
    // Clears first, in case an earlier run was stopped before its own clean-up. Both device names
    // point to AdapterA, and the mixed case of its description shows that the vendor check ignores
    // case.
    void SetUp() override {
        TearDown();
        WriteText(MapKey, u"\\Device\\Video0", u"\\Registry\\Machine\\" + AdapterA);
        WriteText(MapKey, u"\\Device\\Video1", u"\\Registry\\Machine\\" + AdapterA);
        WriteText(AdapterA, u"Device Description", u"nVidia GeForce Test Adapter");
        WriteText(AdapterB, u"Device Description", u"Other Vendor Adapter");
    }
    void TearDown() override {
        // The path is spelled out again and must match Root, or old keys would survive between
        // tests. The result is ignored because the tree may not exist yet.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KivDriverOverrideTest");
    }

    // TDriverOverride cannot be copied; returning a temporary works because C++17 builds it
    // directly in the caller's variable.
    static TDriverOverride Make(const WideString& device) {
        return TDriverOverride(HKEY_CURRENT_USER, MapKey, device, Program);
    }
};

TEST_F(DriverOverrideRegistry, RestoreLeavesEachValueAsItWas) {
    const auto values = TDriverOverride::OverrideValues(Program);
    ASSERT_EQ(values.size(), 3u);
    struct Case {
        TStoredValue before;
        const char* shows;
    };
    // The data is raw bytes: {7, 0, 0, 0} is the number 7 in little-endian order, and {'x', 0, 0,
    // 0} is the UTF-16 text "x" with its terminator. Each must return with its own type, although
    // the override replaces it with REG_BINARY in between.
    const Case cases[] = {
        {{false, REG_NONE, {}}, "a value that did not exist is deleted"},
        {{true, REG_BINARY, {1, 2, 3, 4}}, "old bytes come back"},
        {{true, REG_BINARY, {}}, "an empty value stays, empty"},
        {{true, REG_DWORD, {7, 0, 0, 0}}, "a number stays a number"},
        {{true, REG_SZ, {'x', 0, 0, 0}}, "a text stays a text"},
    };
    for (const Case& c : cases) {
        for (const auto& v : values)
            WriteStored(AdapterA, v.Name, c.before);
        // A new object for each case, since Apply works once per object. The old values are
        // planted before it, or they would not be what it saves.
        TDriverOverride unit = Make(u"\\Device\\Video0");
        unit.Apply(Version(2, 5, 1));
        EXPECT_EQ(unit.AdapterKey(), AdapterA) << c.shows;
        EXPECT_EQ(unit.WrittenCount(), 3u) << c.shows;
        for (const auto& v : values)
            EXPECT_EQ(ReadStored(AdapterA, v.Name), (TStoredValue{true, REG_BINARY, v.Data}))
                << "while running: " << c.shows;
        unit.Restore();
        for (const auto& v : values)
            EXPECT_EQ(ReadStored(AdapterA, v.Name), c.before) << "after: " << c.shows;
    }
}

// Each row breaks one condition and leaves the earlier ones fulfilled, so the rows stop Apply at
// different checks: the version, the path prefix, the vendor or the opening of the adapter key.
// Both adapters are searched, so a write to the wrong one would show too.
TEST_F(DriverOverrideRegistry, NothingWrittenWhereItDoesNotApply) {
    struct Case {
        TOsVersionInfo version;
        WideString mapped;
        const char* shows;
    };
    const Case cases[] = {
        {Version(2, 6), u"\\Registry\\Machine\\" + AdapterA, "a later system"},
        {Version(1, 4), u"\\Registry\\Machine\\" + AdapterA, "a 9x system"},
        {Version(2, 5), u"\\registry\\machine\\" + AdapterA, "an adapter path in another case"},
        {Version(2, 5), u"\\Registry\\Machine\\" + AdapterB, "an adapter of another vendor"},
        {Version(2, 5), u"\\Registry\\Machine\\" + Root + u"\\Missing", "no adapter key"},
    };
    for (const Case& c : cases) {
        WriteText(MapKey, u"\\Device\\Video0", c.mapped);
        TDriverOverride unit = Make(u"\\Device\\Video0");
        unit.Apply(c.version);
        EXPECT_EQ(unit.WrittenCount(), 0u) << c.shows;
        for (const WideString& key : {AdapterA, AdapterB})
            for (const auto& v : TDriverOverride::OverrideValues(Program))
                EXPECT_FALSE(ReadStored(key, v.Name).exists) << c.shows;
        unit.Restore();
    }
    TDriverOverride missing = Make(u"\\Device\\Video7");
    missing.Apply(Version(2, 5));
    EXPECT_EQ(missing.WrittenCount(), 0u) << "no such device-map entry";
}

// The first object saves {5, 6, 7, 8} and writes its zeros; the second saves those zeros as old
// data. Undone in reverse, the zeros come back first and then the original. In the other order the
// zeros would stay, and the two values that were absent would be left behind.
TEST_F(DriverOverrideRegistry, TwoNamesOnOneAdapterEndWithTheOriginals) {
    const auto values = TDriverOverride::OverrideValues(Program);
    const TStoredValue original{true, REG_DWORD, {5, 6, 7, 8}};
    WriteStored(AdapterA, values[0].Name, original);
    TDriverOverride first = Make(u"\\Device\\Video1");
    TDriverOverride second = Make(u"\\Device\\Video0");
    first.Apply(Version(2, 5));
    second.Apply(Version(2, 5));
    second.Restore();
    first.Restore();
    EXPECT_EQ(ReadStored(AdapterA, values[0].Name), original);
    EXPECT_FALSE(ReadStored(AdapterA, values[1].Name).exists);
    EXPECT_FALSE(ReadStored(AdapterA, values[2].Name).exists);
}

TEST_F(DriverOverrideRegistry, ApplyOnceRestoreOnce) {
    const auto values = TDriverOverride::OverrideValues(Program);
    TDriverOverride unit = Make(u"\\Device\\Video0");
    unit.Apply(Version(2, 5));
    unit.Apply(Version(2, 5));
    EXPECT_EQ(unit.WrittenCount(), 3u) << "a second apply must not save the override as old data";
    unit.Restore();
    EXPECT_FALSE(ReadStored(AdapterA, values[2].Name).exists);
    // Planted after the first restore. Had the object kept its list, the second restore would
    // delete this value, because it did not exist when Apply ran.
    WriteStored(AdapterA, values[2].Name, {true, REG_BINARY, {1}});
    unit.Restore();
    EXPECT_TRUE(ReadStored(AdapterA, values[2].Name).exists) << "a second restore touches nothing";
}

// Run by tests/scripts/winDriverOverride.sh with the system version set to XP for this program
// and a fake NVIDIA adapter in the device map: the player's own start and end, with the values
// read from outside while it waits for the file named by KIV_OVERRIDE_GO.
TEST(winDriverOverrideOutside, DISABLED_StartWaitEnd) {
    // Checked before the registry is touched, so a run without the variable changes nothing.
    const char* go = std::getenv("KIV_OVERRIDE_GO");
    ASSERT_NE(go, nullptr);
    InitializeWinDriverOverrideUnit();
    std::printf("override applied for %s\n", WideToAnsiText(NameOfPath(ProgramFileName())).c_str());
    // Output to a pipe is buffered, so without the flush a waiting reader would not see the line
    // until the test ends.
    std::fflush(stdout);
    // Polls for the file every 50 ms, at most 1200 times, about one minute. When the time is up
    // the test still goes on to the finalisation, so the values do not stay behind.
    for (int i = 0; i < 1200 && !std::ifstream(go).good(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FinalizeWinDriverOverrideUnit();
}

} // namespace
