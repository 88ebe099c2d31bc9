/*
 * Decides whether a typed password opens a show, and derives file names and filters for saving
 * pictures. The password check reads the expected text from the show's settings, compares it and
 * wipes both texts before returning. The naming functions build on each other: the filter comes
 * from the extension, which callers take from the proposed name.
 */
#include "KivLib2/KivDialogRules.h"

#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixIniStorage.h"

#include <algorithm>

bool ShowNeedsPassword(const TIniStorage& show) {
    return show.ReadBool(u"main", u"opt_usepass", false);
}

bool TextsEqualInConstantTime(WideStringView a, WideStringView b) {
    size_t n = std::max(a.size(), b.size());
    // The length difference is noted first because the shorter text is read as if padded with
    // zeros; without it "ab" would equal "ab" followed by a zero character.
    uint32_t difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        char16_t x = i < a.size() ? a[i] : 0;
        char16_t y = i < b.size() ? b[i] : 0;
        difference |= static_cast<uint32_t>(x ^ y);
    }
    return difference == 0;
}

void WipeText(WideString& text) {
    volatile char16_t* p = text.data();
    // The zeros are written before clear(), which sets the size to 0 and would leave this loop
    // nothing to do.
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

bool PasswordRefused(int32_t dialogResult, WideString& typed, const TIniStorage& show) {
    // Refusal is the starting value, so any result but OK keeps it. An opt_pass that is present
    // but empty is matched by an empty entry; the default stands in just for a missing key.
    bool refused = true;
    if (dialogResult == PasswordResultOk) {
        WideString expected = show.ReadString(u"main", u"opt_pass", DefaultShowPassword);
        refused = !TextsEqualInConstantTime(typed, expected);
        WipeText(expected);
    }
    WipeText(typed);
    return refused;
}

bool IsJpegFileName(const WideString& name) {
    WideString ext = LowerCaseW(ExtensionOfPath(name));
    return ext == u".jpg" || ext == u".jpeg" || ext == u".jpe" || ext == u".jfif";
}

WideString ProposedSaveName(const WideString& pictureName) {
    // Both separators: a show made elsewhere may name its pictures either way.
    size_t cut = pictureName.find_last_of(u"\\/:");
    return cut == WideString::npos ? pictureName : pictureName.substr(cut + 1);
}

WideString SaveExtensionOf(const WideString& name) {
    WideString ext = ExtensionOfPath(name);
    return ext.empty() ? WideString() : ext.substr(1);
}

WideString SaveFilterFor(const WideString& name) {
    WideString ext = SaveExtensionOf(name);
    WideString pattern = ext.empty() ? u"*.*" : u"*." + ext;
    return pattern + u"|" + pattern;
}

WideString FrameSaveName(int32_t slideIndex) {
    // Widened before adding 1, so an index of INT32_MAX gives 2147483648 instead of overflowing.
    std::string digits = std::to_string(static_cast<int64_t>(slideIndex) + 1);
    return u"Slide" + WideString(digits.begin(), digits.end()) + u".bmp";
}
