/*
 * Converts, compares, trims and formats text, with 1-based ranges at the interface and 0-based
 * offsets inside. Case conversion takes the leading ASCII run through compile-time tables and
 * hands the remainder to SystemCase, which exists once for Windows and once for the host, as does
 * SystemCompare. Range functions first pass through ClipRange, so the later substr calls receive
 * valid offsets. The ANSI-case setting is the only mutable shared state and affects case
 * conversion on Windows, not the choice of comparison call.
 */
#include "RixLib/Win32/tyrStringUtils.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrWinVersion.h"

#include <algorithm>
#include <atomic>

#ifdef _WIN32
#include <windows.h>

#include "RixLib/Win32/winFileAPI.h"
#endif

namespace {

// Filled by a constexpr constructor, so the tables are ready before any code runs. An index must
// be below 128; callers test for that first.
struct TCaseTables {
    WideChar Upper[128];
    WideChar Lower[128];
    constexpr TCaseTables() : Upper(), Lower() {
        for (int c = 0; c < 128; ++c) {
            Upper[c] = static_cast<WideChar>(c >= 'a' && c <= 'z' ? c - 32 : c);
            Lower[c] = static_cast<WideChar>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
    }
};
constexpr TCaseTables CaseTables;

// -1 follows the version code; 0 and 1 are a setting made by SetAnsiCaseFlag.
std::atomic<int> g_ansiCaseSetting{-1};

#ifdef _WIN32
// Converts buffer[0 .. count) in place through the system; the number of characters the
// system reports (the rest of the buffer is then dropped by the caller).
size_t SystemCase(WideString& buffer, size_t from, bool upper) {
    size_t count = buffer.size() - from;
    if (count == 0)
        return from;
    // The 8-bit route converts the tail to ANSI, changes its case there and converts it back. The
    // tail may come back with another length, so it is cut off and appended anew instead of being
    // overwritten in place.
    if (AnsiCaseFlag()) {
        AnsiString a = WideToAnsiPath(buffer.substr(from));
        DWORD done = upper ? CharUpperBuffA(a.data(), static_cast<DWORD>(a.size()))
                           : CharLowerBuffA(a.data(), static_cast<DWORD>(a.size()));
        WideString w = AnsiToWidePath(a.substr(0, std::min<size_t>(done, a.size())));
        buffer.resize(from);
        buffer += w;
        return buffer.size();
    }
    auto* p = reinterpret_cast<LPWSTR>(buffer.data() + from);
    DWORD done = upper ? CharUpperBuffW(p, static_cast<DWORD>(count))
                       : CharLowerBuffW(p, static_cast<DWORD>(count));
    // The result is a new total length for the whole buffer, untouched head included, not the
    // number of characters converted.
    return from + std::min<size_t>(done, count);
}
#else
// The host's stand-in for the system's letter case: Latin-1, Latin Extended-A, Greek and
// Cyrillic, enough for tests of the non-ASCII path to mean something.
WideChar HostUpper(WideChar c) {
    if (c < 0x80)
        return CaseTables.Upper[c];
    // 0xF7 is the division sign, which sits among the letters but has no capital. 0xDF, the sharp
    // s, lies below the range and stays as it is.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<WideChar>(c - 0x20);
    // The capital of this letter lies outside Latin-1, so no fixed offset fits.
    if (c == 0xFF)
        return 0x178;
    // Capitals are even here and the small letter follows, so clearing the low bit gives the
    // capital: 0x101 becomes 0x100.
    if (c >= 0x100 && c <= 0x137)
        return static_cast<WideChar>(c & ~1u);
    // In these two stretches the parity is reversed: capitals are odd, so 0x13A becomes 0x139 and
    // 0x139 stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return static_cast<WideChar>(c & 1u ? c : c - 1);
    if (c >= 0x14A && c <= 0x177)
        return static_cast<WideChar>(c & ~1u);
    // 0x3C2 is the final sigma. It shares the capital 0x3A3 with the ordinary sigma 0x3C3;
    // subtracting 0x20 would give 0x3A2, which is no letter.
    if (c >= 0x3B1 && c <= 0x3C9)
        return static_cast<WideChar>(c == 0x3C2 ? 0x3A3 : c - 0x20);
    if (c == 0x3AC)
        return 0x386;
    // The accented Greek letters do not keep the 0x20 distance and need offsets of their own:
    // 0x3AD - 0x25 is 0x388.
    if (c >= 0x3AD && c <= 0x3AF)
        return static_cast<WideChar>(c - 0x25);
    if (c == 0x3CC)
        return 0x38C;
    if (c == 0x3CD || c == 0x3CE)
        return static_cast<WideChar>(c - 0x3F);
    if (c >= 0x430 && c <= 0x44F)
        return static_cast<WideChar>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<WideChar>(c - 0x50);
    return c;
}

// Reverses HostUpper range by range, so a change to one usually needs the same change in the
// other. The final sigma does not survive a round trip: 0x3C2 goes up to 0x3A3 and comes down as
// 0x3C3. SystemCompare also uses this function to fold letters.
WideChar HostLower(WideChar c) {
    if (c < 0x80)
        return CaseTables.Lower[c];
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<WideChar>(c + 0x20);
    if (c == 0x178)
        return 0xFF;
    if (c >= 0x100 && c <= 0x137)
        return static_cast<WideChar>(c | 1u);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return static_cast<WideChar>(c & 1u ? c + 1 : c);
    if (c >= 0x14A && c <= 0x177)
        return static_cast<WideChar>(c | 1u);
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
        return static_cast<WideChar>(c + 0x20);
    if (c == 0x386)
        return 0x3AC;
    if (c >= 0x388 && c <= 0x38A)
        return static_cast<WideChar>(c + 0x25);
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return static_cast<WideChar>(c + 0x3F);
    if (c >= 0x410 && c <= 0x42F)
        return static_cast<WideChar>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<WideChar>(c + 0x50);
    return c;
}

// Maps one character to one character, so the length never changes here, unlike on Windows.
size_t SystemCase(WideString& buffer, size_t from, bool upper) {
    for (size_t i = from; i < buffer.size(); ++i)
        buffer[i] = upper ? HostUpper(buffer[i]) : HostLower(buffer[i]);
    return buffer.size();
}
#endif

// Clips a 1-based range (start, count) to the text; the 0-based offset and the length.
void ClipRange(size_t length, int32_t start, int32_t count, size_t& offset, size_t& size) {
    // 64-bit arithmetic keeps extreme starts and counts from overflowing in the sums below.
    int64_t s = start < 1 ? 1 : start;
    int64_t c = count;
    // The part of the range before the text uses up count. Start -1 with count 5 covers positions
    // -1 to 3, so c becomes 5 - 1 - 1 = 3 and characters 1 to 3 remain.
    if (start < 1)
        c += static_cast<int64_t>(start) - 1;
    if (s > static_cast<int64_t>(length) || c <= 0) {
        // Offset 0 is valid even for an empty text, whereas substr throws for an offset beyond the
        // end.
        offset = 0;
        size = 0;
        return;
    }
    offset = static_cast<size_t>(s - 1);
    // For a text of 10, start 8 and count 5 give offset 7 and min(5, 3) = 3 characters.
    size = static_cast<size_t>(std::min<int64_t>(c, static_cast<int64_t>(length - offset)));
}

WideString ConvertCase(WideStringView text, bool upper) {
    WideString result(text);
    const WideChar* table = upper ? CaseTables.Upper : CaseTables.Lower;
    size_t i = 0;
    for (; i < result.size(); ++i) {
        WideChar c = result[i];
        // From the first non-ASCII character on, everything goes to SystemCase, later ASCII
        // letters included: in "abéc" the tables handle "ab" and SystemCase gets "éc".
        if (c >= 128)
            break;
        result[i] = table[c];
    }
    if (i < result.size())
        result.resize(SystemCase(result, i, upper));
    return result;
}

int32_t Sign(int64_t v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

#ifdef _WIN32
int32_t SystemCompare(WideStringView a, WideStringView b, bool ignoreCase) {
    DWORD flags = SORT_STRINGSORT | (ignoreCase ? NORM_IGNORECASE : 0);
    int r = CompareStringW(LOCALE_USER_DEFAULT, flags, reinterpret_cast<LPCWSTR>(a.data()),
                           static_cast<int>(a.size()), reinterpret_cast<LPCWSTR>(b.data()),
                           static_cast<int>(b.size()));
    // CompareStringW returns 1, 2 or 3 for less, equal or greater and 0 for failure, so
    // subtracting 2 gives -1, 0 or 1.
    if (r != 0)
        return r - 2;
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
        RaiseLastOsError();
    AnsiString aa = WideToAnsiPath(WideString(a));
    AnsiString bb = WideToAnsiPath(WideString(b));
    r = CompareStringA(LOCALE_USER_DEFAULT, flags, aa.data(), static_cast<int>(aa.size()),
                       bb.data(), static_cast<int>(bb.size()));
    if (r == 0)
        RaiseLastOsError();
    return r - 2;
}
#else
// The host's stand-in for the locale order: letters compare by their small form first,
// and with case observed a small letter sorts before its capital (as the locale does).
int32_t SystemCompare(WideStringView a, WideStringView b, bool ignoreCase) {
    size_t n = std::min(a.size(), b.size());
    int32_t caseOrder = 0;
    for (size_t i = 0; i < n; ++i) {
        WideChar x = HostLower(a[i]);
        WideChar y = HostLower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        // Only the first difference in case is remembered, and it decides only if letters and
        // lengths turn out equal. "aB" against "Ab" gives -1, since the small letter comes first
        // on the left side.
        if (caseOrder == 0 && a[i] != b[i])
            caseOrder = a[i] == x ? -1 : 1;
    }
    // Length outranks case: "A" sorts before "ab" although its first letter is a capital.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return ignoreCase ? 0 : caseOrder;
}
#endif

template <class TString, class TView>
TString FormatArgsImpl(TView pattern, const std::vector<TString>& args) {
    TString result;
    result.reserve(pattern.size());
    size_t i = 0;
    while (i < pattern.size()) {
        auto c = pattern[i];
        if (c != '%') {
            result += c;
            ++i;
            continue;
        }
        // Steps over the "%" alone, so in "%%1" the first is dropped and the second still starts a
        // placeholder.
        ++i;
        size_t n = 0;
        bool any = false;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
            // Saturate: any number past the argument count is out of range anyway.
            if (n <= args.size())
                n = n * 10 + static_cast<size_t>(pattern[i] - '0');
            any = true;
            ++i;
        }
        // All digits belong to the number: with two arguments "%12" means 12 and is dropped, not
        // read as argument 1 followed by "2". "%0" is dropped too, as numbering starts at 1.
        if (any && n >= 1 && n <= args.size())
            result += args[n - 1];
    }
    return result;
}

} // namespace

bool AnsiCaseFlag() {
    // Relaxed order is enough, because the setting stands alone and no other data is published
    // through it.
    int setting = g_ansiCaseSetting.load(std::memory_order_relaxed);
    if (setting >= 0)
        return setting == 1;
    return WindowsVersionIn(Win95FamilySet);
}

void SetAnsiCaseFlag(bool value) {
    g_ansiCaseSetting.store(value ? 1 : 0, std::memory_order_relaxed);
}

void ResetAnsiCaseFlag() {
    g_ansiCaseSetting.store(-1, std::memory_order_relaxed);
}

WideString UpperCaseW(WideStringView text) {
    return ConvertCase(text, true);
}

WideString LowerCaseW(WideStringView text) {
    return ConvertCase(text, false);
}

WideString UpperCaseHead(WideStringView text, int32_t count) {
    return UpperCaseRange(text, 1, count);
}

WideString UpperCaseRange(WideStringView text, int32_t start, int32_t count) {
    size_t offset, size;
    ClipRange(text.size(), start, count, offset, size);
    return ConvertCase(text.substr(offset, size), true);
}

WideString LowerCaseRange(WideStringView text, int32_t start, int32_t count) {
    size_t offset, size;
    ClipRange(text.size(), start, count, offset, size);
    return ConvertCase(text.substr(offset, size), false);
}

// Two empty texts are equal, and an empty one sorts before any other. Settling this here also
// keeps the possibly null data pointer of an empty view out of CompareStringW.
int32_t CompareWideText(WideStringView a, WideStringView b, bool ignoreCase) {
    if (a.empty() || b.empty())
        return Sign(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
    return SystemCompare(a, b, ignoreCase);
}

int32_t CompareWideTextRange(WideStringView a, int32_t startA, int32_t countA, WideStringView b,
                             int32_t startB, int32_t countB, bool ignoreCase) {
    size_t offA, sizeA, offB, sizeB;
    ClipRange(a.size(), startA, countA, offA, sizeA);
    ClipRange(b.size(), startB, countB, offB, sizeB);
    return CompareWideText(a.substr(offA, sizeA), b.substr(offB, sizeB), ignoreCase);
}

// The second loop stops at first, so a text made only of spaces gives an empty result instead of a
// negative length.
WideString TrimW(WideStringView text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return WideString(text.substr(first, last - first));
}

// Unlike TrimW this also removes tabs and line ends, and it leaves the front alone: "  a" followed
// by CR and LF becomes "  a".
WideString TrimRightW(WideStringView text) {
    size_t last = text.size();
    while (last > 0 && text[last - 1] <= u' ')
        --last;
    return WideString(text.substr(0, last));
}

bool HasCharAt(WideStringView set, WideStringView text, int32_t index) {
    // Index 0 must be caught by the first test: it would pass the length test and read before the
    // text.
    if (index < 1 || static_cast<size_t>(index) > text.size())
        return false;
    return set.find(text[index - 1]) != WideStringView::npos;
}

WideString FormatArgs(WideStringView pattern, const std::vector<WideString>& args) {
    return FormatArgsImpl<WideString>(pattern, args);
}

AnsiString FormatArgs(std::string_view pattern, const std::vector<AnsiString>& args) {
    return FormatArgsImpl<AnsiString>(pattern, args);
}
