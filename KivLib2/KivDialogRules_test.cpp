/*
 * Checks the dialog rules with tables of inputs and expected answers, without opening any window.
 * Show turns a short ini text into the settings object that the password functions read; the other
 * functions take plain texts. The password cases also check that the typed text is empty
 * afterwards, whatever the answer was.
 */
#include "KivLib2/KivDialogRules.h"

#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TOwned<TIniFile> Show(const std::string& text) {
    TOwned<TIniFile> ini(new TIniFile);
    TMemoryStream stream;
    stream.WriteAnsiText(text);
    // Writing leaves the stream at its end, so it has to go back to the start before the ini file
    // can read the text.
    stream.SetPosition(0);
    EXPECT_TRUE(ini->LoadFromStream(&stream));
    return ini;
}

// A missing key means no password, and the same key under another section doesn't count.
TEST(KivDialogRules, PasswordIsAskedOnlyWhenTheShowSaysSo) {
    const struct {
        const char* ini;
        bool asked;
    } cases[] = {{"[main]\n", false},
                 {"[main]\nopt_usepass=0\n", false},
                 {"[main]\nopt_usepass=1\n", true},
                 {"[other]\nopt_usepass=1\n", false}};
    for (auto c : cases)
        EXPECT_EQ(ShowNeedsPassword(*Show(c.ini)), c.asked) << c.ini;
}

// The table keeps two similar settings apart: "opt_pass=" is a real, empty password that refuses
// the built-in one, while no opt_pass line at all makes the built-in one the expected text.
// Results 2 and 0 refuse even when the text is right.
TEST(KivDialogRules, TypedPasswordIsCheckedAndWiped) {
    const WideString builtIn = DefaultShowPassword;
    const struct {
        const char* ini;
        int32_t result;
        WideString typed;
        bool refused;
        const char* shows;
    } cases[] = {
        {"[main]\nopt_usepass=1\nopt_pass=ABC\n", 1, u"ABC", false, "exact text"},
        {"[main]\nopt_usepass=1\nopt_pass=ABC\n", 1, u"abc", true, "letter case counts"},
        {"[main]\nopt_usepass=1\nopt_pass=ABC\n", 1, u"ABCD", true, "longer text"},
        {"[main]\nopt_usepass=1\nopt_pass=ABC\n", 1, u"AB", true, "shorter text"},
        {"[main]\nopt_usepass=1\nopt_pass=ABC\n", 2, u"ABC", true, "Cancel refuses"},
        {"[main]\nopt_usepass=1\nopt_pass=ABC\n", 0, u"ABC", true, "a dialog closed otherwise"},
        {"[main]\nopt_usepass=1\nopt_pass=\n", 1, u"", false, "empty password, empty entry"},
        {"[main]\nopt_usepass=1\nopt_pass=\n", 1, builtIn, true, "empty is not the default"},
        {"[main]\nopt_usepass=1\n", 1, builtIn, false, "no key: the built-in password"},
        {"[main]\nopt_usepass=1\n", 1, u"", true, "no key: empty refused"},
        {"[main]\nopt_usepass=1\n", 1, u"ABC", true, "no key: others refused"},
    };
    for (const auto& c : cases) {
        // The check empties the text it is given, and the table is constant, so each case works on
        // a copy.
        WideString typed = c.typed;
        EXPECT_EQ(PasswordRefused(c.result, typed, *Show(c.ini)), c.refused) << c.shows;
        EXPECT_TRUE(typed.empty()) << "wiped: " << c.shows;
    }
}

// The last pair differs only by a trailing zero character. Its length is given as 3 because a
// plain literal would end at the zero and make both texts equal.
TEST(KivDialogRules, ConstantTimeComparison) {
    const struct {
        WideString a, b;
        bool equal;
    } cases[] = {{u"", u"", true},        {u"a", u"", false},
                 {u"", u"a", false},      {u"abc", u"abc", true},
                 {u"abc", u"abd", false}, {u"ab", WideString(u"ab\0", 3), false}};
    for (const auto& c : cases)
        EXPECT_EQ(TextsEqualInConstantTime(c.a, c.b), c.equal);
}

TEST(KivDialogRules, DefaultPasswordIsLettersAndDigits) {
    WideString p = DefaultShowPassword;
    EXPECT_EQ(p.size(), 23u);
    for (char16_t c : p)
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                    (c >= u'A' && c <= u'Z'));
}

// Only the last extension counts, so "f.jpg.bmp" is no JPEG, and "jpg" without a point has no
// extension. A failure message shows the name's length, as a narrow stream has no output for
// UTF-16 text.
TEST(KivDialogRules, JpegNames) {
    const struct {
        const char16_t* name;
        bool jpeg;
    } cases[] = {{u"a.jpg", true},  {u"A.JPEG", true},     {u"x\\b.Jpe", true},
                 {u"c.jfif", true}, {u"d.bmp", false},     {u"e.rixgfx", false},
                 {u"jpg", false},   {u"f.jpg.bmp", false}, {u"", false}};
    for (auto c : cases)
        EXPECT_EQ(IsJpegFileName(c.name), c.jpeg) << std::u16string_view(c.name).size();
}

// The pictures cover a drive path, a network path, a drive without a folder, forward slashes and a
// bare name. Extension and filter are taken from the proposed name, the result of the first step.
TEST(KivDialogRules, SaveNamesAndFilters) {
    const struct {
        const char16_t *picture, *name, *ext, *filter;
    } cases[] = {
        {u"C:\\Shows\\Photos\\beach.jpeg", u"beach.jpeg", u"jpeg", u"*.jpeg|*.jpeg"},
        {u"\\\\server\\share\\p.jpg", u"p.jpg", u"jpg", u"*.jpg|*.jpg"},
        {u"D:pic.bmp", u"pic.bmp", u"bmp", u"*.bmp|*.bmp"},
        {u"folder/inner/x.jpg", u"x.jpg", u"jpg", u"*.jpg|*.jpg"},
        {u"plain", u"plain", u"", u"*.*|*.*"},
    };
    for (auto c : cases) {
        WideString name = ProposedSaveName(c.picture);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(SaveExtensionOf(name), c.ext);
        EXPECT_EQ(SaveFilterFor(name), c.filter);
    }
    // File names count from 1 while indexes count from 0, so index 4 gives "Slide5.bmp" and -1
    // gives "Slide0.bmp". The largest index must go up to 2147483648 and not turn negative.
    EXPECT_EQ(FrameSaveName(4), u"Slide5.bmp");
    EXPECT_EQ(FrameSaveName(-1), u"Slide0.bmp");
    EXPECT_EQ(FrameSaveName(INT32_MAX), u"Slide2147483648.bmp");
}

} // namespace
