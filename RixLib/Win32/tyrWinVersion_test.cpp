/*
 * Checks the version classification, the code sets, the forced code and environment expansion,
 * mostly through tables of input and expected result. The forced code is shared by the whole
 * process, so the tests that set it must reset it before they end, or later tests would see it.
 * They use EXPECT checks, which carry on after a mismatch and so still reach the reset.
 */
#include "RixLib/Win32/tyrWinVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(WindowsVersion, Classification) {
    struct Row {
        uint32_t major, minor;
        const char* servicePack;
        uint8_t code;
    };
    // The minors sit on both sides of each boundary: 9 and 10, then 89 and 90. "A" matters only
    // between them, so 4.0 and 4.90 with "A" keep codes 1 and 5.
    const Row rows[] = {
        {3, 51, "", 6},    {4, 0, "", 1}, // 95 and NT 4.0 alike
        {4, 0, "A", 1},    {4, 9, "", 1},   {4, 10, "", 3},
        {4, 10, " A ", 3}, // blanks: not SE
        {4, 10, "A", 4},   {4, 89, "A", 4}, {4, 90, "", 5},
        {4, 90, "A", 5},   {5, 0, "", 7},   {5, 1, "Service Pack 3", 8},
        {5, 2, "", 9},     {5, 3, "", 0}, // unknown
        {6, 1, "", 10},    {10, 0, "", 10}, {2, 0, "", 10},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ClassifyWindowsVersion(r.major, r.minor, r.servicePack), r.code)
            << r.major << "." << r.minor << " '" << r.servicePack << "'";
}

TEST(WindowsVersion, Sets) {
    struct Row {
        TVersionSet set;
        unsigned first, last;
    };
    const Row rows[] = {
        {Win95FamilySet, 1, 5},      {AnsiFileApiSet, 1, 6},    {WinNTFamilySet, 6, 10},
        {Win2000AndLaterSet, 7, 10}, {WinXPAndLaterSet, 8, 10}, {LaterThan2003Set, 10, 10},
    };
    // Running to 39 goes past the 16 bits of a set and past the width of a 32-bit shift, where
    // membership must still be false.
    for (const Row& r : rows)
        for (unsigned code = 0; code < 40; ++code)
            EXPECT_EQ(InVersionSet(r.set, code), code >= r.first && code <= r.last)
                << r.first << ".." << r.last << " code " << code;
    EXPECT_FALSE(InVersionSet(0xFFFF, 16)); // above 15: in no set
}

TEST(WindowsVersion, ForcedCodeDrivesTheGates) {
    ForceWindowsVersionCode(3);
    EXPECT_EQ(WindowsVersionCode(), 3);
    EXPECT_FALSE(IsUnicodeWindows());
    EXPECT_TRUE(IsBelowWindows2000());
    EXPECT_TRUE(WindowsVersionIn(Win95FamilySet));
    // Forcing again replaces the earlier code without a reset between.
    ForceWindowsVersionCode(8);
    EXPECT_TRUE(IsUnicodeWindows());
    EXPECT_FALSE(IsBelowWindows2000());
    ResetWindowsVersionCode();
#ifdef _WIN32
    const TOsVersionInfo& v = OsVersion();
    EXPECT_GE(v.MajorVersion, 5u);
    EXPECT_EQ(WindowsVersionCode(),
              ClassifyWindowsVersion(v.MajorVersion, v.MinorVersion, v.ServicePack));
    EXPECT_TRUE(IsUnicodeWindows());
#else
    EXPECT_EQ(WindowsVersionCode(), 0);
#endif
}

TEST(ExpandEnvStrings, ReplacesKnownNamesInBothGates) {
#ifdef _WIN32
    _putenv("KIVTESTVAR=abc");
#else
    setenv("KIVTESTVAR", "abc", 1);
#endif
    struct Row {
        const char16_t* text;
        const char16_t* expected;
    };
    // In the doubled reference the two middle percent signs close one name and open the next. The
    // lone sign in "50% done" has no partner, so the text stays whole.
    const Row rows[] = {
        {u"no percent signs", u"no percent signs"},
        {u"", u""},
        {u"x%KIVTESTVAR%y", u"xabcy"},
        {u"%KIVTESTVAR%%KIVTESTVAR%", u"abcabc"},
        {u"%KIV_NO_SUCH_VAR%", u"%KIV_NO_SUCH_VAR%"}, // unknown names stay
        {u"50% done", u"50% done"},
    };
    // Off Windows the expansion does not consult the code, so both passes take the same path
    // there.
    for (uint8_t code : {uint8_t{8}, uint8_t{4}}) { // the wide call, then the 8-bit one
        ForceWindowsVersionCode(code);
        for (const Row& r : rows)
            EXPECT_EQ(ExpandEnvStrings(r.text), r.expected) << int(code);
    }
    ResetWindowsVersionCode();
}

} // namespace
