/*
 * Runs the registry wrapper against the real registry, under a scratch key of the current user
 * that the fixture creates before each of its cases and deletes afterwards. Values are written and
 * read back through TRegistry, with both gates where text encoding or failure results matter.
 * Other cases call the gates or the text helpers directly. The disabled case at the end needs its
 * own key and a value prepared from outside.
 */
#include "RixLib/Win32/winRegistry.h"

#include "RixLib/Win32/tyrWinVersion.h"

#include <gtest/gtest.h>

namespace {

// TearDown repeats this path as a literal, so the two have to change together.
const WideString TestKey = u"Software\\KivRegistryTest";

// Both gates can run on one machine, because the NT family offers the ANSI functions beside the
// wide ones.
std::vector<TRegApiGate*> BothGates() {
    return {&WideRegApiGate(), &AnsiRegApiGate()};
}

class RegistryTest : public ::testing::Test {
protected:
    // No handle stays open, since CreateKey closes the key it makes. A failure here skips the test
    // body.
    void SetUp() override { ASSERT_TRUE(TRegistry().CreateKey(HKEY_CURRENT_USER, TestKey)); }
    // Cannot delete a key that still has sub-keys, so a case that makes some has to remove them
    // itself.
    void TearDown() override { RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KivRegistryTest"); }
};

TEST_F(RegistryTest, StringsReadBackThroughBothGates) {
    const WideString texts[] = {u"", u"x", u"Show \u00e9t\u00e9", u"C:\\Program Files\\a b"};
    for (TRegApiGate* gate : BothGates()) {
        TRegistry reg(*gate);
        ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, TestKey, RegAccessAll));
        for (const WideString& text : texts) {
            ASSERT_TRUE(reg.WriteString(u"Text", text));
            // The old text shows that reading replaces the value, which matters most for the empty
            // string.
            WideString back = u"stale";
            ASSERT_TRUE(reg.ReadString(u"Text", back));
            EXPECT_EQ(back, text) << "wide gate " << gate->IsWide();
            // The 8 characters of the accented text take (8 + 1) * 2 = 18 bytes wide and 9 in
            // ANSI. The second figure needs a code page that holds the accented letter in one
            // byte.
            int32_t expected = gate->IsWide() ? static_cast<int32_t>((text.size() + 1) * 2)
                                              : static_cast<int32_t>(text.size() + 1);
            EXPECT_EQ(reg.GetDataSize(u"Text"), expected);
        }
    }
}

TEST_F(RegistryTest, ValuesReadBackWithTheirOwnType) {
    struct Case {
        DWORD type;
        std::vector<uint8_t> bytes;
        const char* shows;
    };
    const Case cases[] = {
        {REG_DWORD, {1, 2, 3, 4}, "a number stays a number"},
        {REG_BINARY, {}, "an empty value is still there, still binary"},
        {REG_SZ, {'a', 0, 0, 0}, "a string keeps its terminator"},
        {REG_BINARY, {9, 8, 7}, "odd-sized bytes"},
    };
    TRegistry reg(WideRegApiGate());
    // Exactly the two rights that reading and writing values need, less than the read or write
    // mode asks for.
    ASSERT_TRUE(reg.OpenKeyWithAccess(HKEY_CURRENT_USER, TestKey, KEY_QUERY_VALUE | KEY_SET_VALUE));
    // The rows share one value name, so each write must also replace the type and size left by the
    // row before.
    for (const Case& c : cases) {
        ASSERT_TRUE(reg.WriteValue(u"Typed", c.type, static_cast<DWORD>(c.bytes.size()),
                                   c.bytes.empty() ? nullptr : c.bytes.data()))
            << c.shows;
        DWORD type = 0;
        // Starts with a byte in it, so the empty row fails unless ReadValue clears the vector.
        std::vector<uint8_t> back = {0xff};
        EXPECT_TRUE(reg.ReadValue(u"Typed", type, back)) << c.shows;
        EXPECT_EQ(type, c.type) << c.shows;
        EXPECT_EQ(back, c.bytes) << c.shows;
    }
    DWORD type = 7;
    std::vector<uint8_t> back = {1};
    EXPECT_FALSE(reg.ReadValue(u"Missing", type, back));
    EXPECT_TRUE(back.empty());
    // A second object, because opening through the first would close its key.
    TRegistry readOnly(WideRegApiGate());
    ASSERT_TRUE(readOnly.OpenKeyWithAccess(HKEY_CURRENT_USER, TestKey, KEY_QUERY_VALUE));
    EXPECT_FALSE(readOnly.WriteBinary(u"Typed", {1})) << "query rights do not allow setting";
}

TEST_F(RegistryTest, StoredDataIsCutAtItsFirstZero) {
    struct Case {
        std::vector<uint8_t> bytes;
        WideString wide;
        const char* shows;
    };
    // Characters are stored low byte first, so {'A', 0, 'B'} holds 3 / 2 = 1 whole character and
    // the last byte is ignored.
    const Case cases[] = {
        {{}, u"", "size 0 is empty"},
        {{'A'}, u"", "size 1 has no whole character"},
        {{'A', 0, 'B', 0}, u"AB", "no zero stored: all of it"},
        {{'A', 0, 0, 0, 'B', 0, 0, 0}, u"A", "text after a zero is dropped"},
        {{0, 0, 'B', 0}, u"", "a leading zero gives an empty text"},
        {{'A', 0, 'B'}, u"A", "an odd trailing byte is no character"},
    };
    // Uses the wide gate because the ANSI functions would convert data of a string type on its way
    // through.
    TRegistry reg(WideRegApiGate());
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, TestKey, RegAccessAll));
    for (const Case& c : cases) {
        ASSERT_TRUE(reg.WriteValue(u"Raw", REG_SZ, static_cast<DWORD>(c.bytes.size()),
                                   c.bytes.empty() ? nullptr : c.bytes.data()))
            << c.shows;
        WideString back = u"stale";
        EXPECT_TRUE(reg.ReadString(u"Raw", back)) << c.shows;
        EXPECT_EQ(back, c.wide) << c.shows;
    }
}

TEST(winRegistry, AnsiDataTextStopsAtItsFirstZero) {
    struct Case {
        std::vector<uint8_t> bytes;
        AnsiString text;
    };
    const Case cases[] = {
        {{}, ""}, {{'a'}, "a"}, {{'a', 'b', 0}, "ab"}, {{'a', 0, 'b', 0}, "a"}, {{0}, ""}};
    // The empty row may pass a null pointer with size 0, which has to give an empty text.
    for (const Case& c : cases)
        EXPECT_EQ(AnsiTextOfRegData(c.bytes.data(), c.bytes.size()), c.text);
}

TEST_F(RegistryTest, MissingKeysAndValuesFail) {
    for (TRegApiGate* gate : BothGates()) {
        TRegistry reg(*gate);
        // The failed open leaves no key, so the checks up to the next OpenKey show what each
        // method returns without one. Those after it have a key but no such value.
        EXPECT_FALSE(reg.OpenKey(HKEY_CURRENT_USER, TestKey + u"\\Missing", RegAccessRead));
        EXPECT_FALSE(reg.KeyOpen());
        EXPECT_EQ(reg.Key(), nullptr);
        WideString value = u"stale";
        EXPECT_FALSE(reg.ReadString(u"Text", value)) << "no key open";
        EXPECT_TRUE(value.empty());
        EXPECT_EQ(reg.GetDataSize(u"Text"), -1);
        EXPECT_FALSE(reg.WriteString(u"Text", u"x"));
        EXPECT_FALSE(reg.DeleteValue(u"Text"));
        EXPECT_FALSE(reg.ValueExists(u"Text"));

        ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, TestKey, RegAccessAll));
        EXPECT_EQ(reg.GetDataSize(u"NoSuchValue"), -1);
        value = u"stale";
        EXPECT_FALSE(reg.ReadString(u"NoSuchValue", value));
        EXPECT_TRUE(value.empty());
        std::vector<uint8_t> bytes{1, 2};
        EXPECT_FALSE(reg.ReadBinary(u"NoSuchValue", bytes));
        EXPECT_TRUE(bytes.empty());
        // A key is open at this point, so the next check also shows that a rejected mode closes
        // it.
        EXPECT_FALSE(reg.OpenKey(HKEY_CURRENT_USER, TestKey, 3)) << "no fourth access mode";
        EXPECT_FALSE(reg.KeyOpen());
    }
}

TEST_F(RegistryTest, BinaryValuesAndDeletion) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, TestKey, RegAccessWrite));
    // Zeros at the start and end show that binary data is not cut the way text is.
    const std::vector<uint8_t> bytes{0, 1, 2, 255, 0};
    ASSERT_TRUE(reg.WriteBinary(u"Bin", bytes));
    // Reopened because write access does not include the right to query values.
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, TestKey, RegAccessRead));
    std::vector<uint8_t> back;
    ASSERT_TRUE(reg.ReadBinary(u"Bin", back));
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(reg.ValueExists(u"Bin"));
    EXPECT_FALSE(reg.DeleteValue(u"Bin")) << "read access cannot delete";
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, TestKey, RegAccessAll));
    EXPECT_TRUE(reg.DeleteValue(u"Bin"));
    EXPECT_FALSE(reg.ValueExists(u"Bin"));
}

TEST_F(RegistryTest, ASecondOpenReplacesTheFirstKey) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, TestKey, RegAccessAll));
    // Stored only under the first key, so finding it later would mean the first key was still in
    // use.
    ASSERT_TRUE(reg.WriteString(u"OnlyHere", u"1"));
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, u"Software", RegAccessRead));
    EXPECT_TRUE(reg.KeyOpen());
    EXPECT_FALSE(reg.ValueExists(u"OnlyHere")) << "values come from the second key";
    EXPECT_FALSE(reg.OpenKey(HKEY_CURRENT_USER, TestKey + u"\\Missing", RegAccessRead));
    EXPECT_FALSE(reg.KeyOpen()) << "a failed open leaves no key open";
    // Closing with no key open must do no harm.
    reg.CloseKey();
    EXPECT_FALSE(reg.KeyOpen());
}

TEST_F(RegistryTest, KeyNamesEnumerateThroughBothGates) {
    const WideString names[] = {u"Alpha", WideString(255, u'k')};
    for (const WideString& name : names)
        ASSERT_TRUE(TRegistry().CreateKey(HKEY_CURRENT_USER, TestKey + u"\\" + name));
    // TRegistry has no enumeration of its own; it supplies the open handle, and the gates are
    // called with it directly.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, TestKey, RegAccessRead));
    std::vector<WideString> found;
    WideString name;
    // Ends at the first index past the last sub-key, where EnumKeyName returns false.
    for (DWORD i = 0; WideRegApiGate().EnumKeyName(reg.Key(), i, name); ++i)
        found.push_back(name);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(std::find(found.begin(), found.end(), names[1]), found.end())
        << "a name of the registry's longest length";
    EXPECT_NE(std::find(found.begin(), found.end(), names[0]), found.end());
    char16_t buffer[16];
    // Room for the 5 characters of "Alpha" and a zero. The check below relies on that key being at
    // index 0.
    DWORD length = 16;
    ASSERT_TRUE(AnsiRegApiGate().EnumKey(reg.Key(), 0, length, buffer));
    EXPECT_EQ(WideString(buffer, length), u"Alpha");
    reg.CloseKey();
    // The sub-keys have to go before TearDown, which could not delete their parent otherwise.
    for (const WideString& n : names)
        EXPECT_TRUE(WideRegApiGate().DeleteKey(HKEY_CURRENT_USER, TestKey + u"\\" + n));
}

TEST(winRegistry, GateFollowsTheVersionCode) {
    // Codes 6 and 7 are the two sides of the change from ANSI to wide.
    const struct {
        uint8_t code;
        bool wide;
    } cases[] = {{1, false}, {5, false}, {6, false}, {7, true}, {8, true}, {10, true}};
    for (auto c : cases) {
        ForceWindowsVersionCode(c.code);
        EXPECT_EQ(RegApiGate().IsWide(), c.wide) << int(c.code);
    }
    // The loop uses EXPECT, so this line is reached even after a mismatch and later tests see the
    // real version again.
    ResetWindowsVersionCode();
}

} // namespace

namespace {

// Run by tests/scripts/winRegistry.sh, which sets "FromOutside" before and reads the values
// back with the system's own registry tool afterwards.
TEST(winRegistryOutside, DISABLED_ValuesSeenFromOutside) {
    const WideString key = u"Software\\KivRegistryOutside";
    TRegistry reg;
    // OpenKey does not create a key, so the test stops here unless the key was prepared.
    ASSERT_TRUE(reg.OpenKey(HKEY_CURRENT_USER, key, RegAccessAll));
    WideString outside;
    ASSERT_TRUE(reg.ReadString(u"FromOutside", outside));
    EXPECT_EQ(outside, u"set by reg");
    EXPECT_TRUE(reg.WriteString(u"WideText", u"wide value"));
    EXPECT_TRUE(reg.WriteBinary(u"Bytes", {0xde, 0xad, 0x01}));
    // Opens the same key a second time while the first object still holds it. Write access is
    // enough, as nothing is read back through this one.
    TRegistry ansi(AnsiRegApiGate());
    ASSERT_TRUE(ansi.OpenKey(HKEY_CURRENT_USER, key, RegAccessWrite));
    EXPECT_TRUE(ansi.WriteString(u"AnsiText", u"ansi value"));
}

} // namespace
