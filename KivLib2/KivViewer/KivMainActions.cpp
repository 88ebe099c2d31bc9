/*
 * Works out times, texts and choices for the main window's actions and keeps no state of its own.
 * The slide functions share one path: HasLength turns away sources that cannot be computed with,
 * FindSlideAtTime names a slide, TimesOf reads its times, and ClampMs and IntoSlide turn them into
 * a seekable millisecond. WheelSeek builds on the next and previous slide functions. The rest
 * composes or reads paths, command lines and version texts, asking about files only through the
 * caller's predicate.
 */
#include "KivLib2/KivViewer/KivMainActions.h"

#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Serves both as the highest slide index searched and as the highest time. It is one below the
// int32 maximum, so adding 1 to it still fits.
constexpr int32_t LastSlideOfRepeatingShow = 2147483646;
constexpr int32_t StayOnSlideMs = 500;

// A positive cycle length also keeps the division in NextSlideTime away from zero.
bool HasLength(const TKivSource* source) {
    return source != nullptr && source->SlideCount > 0 && source->CycleLength > 0;
}

int32_t ClampMs(double t) {
    // Written as a negation so that a NaN gives 0 too; t <= 0 would let it through to the
    // rounding.
    if (!(t > 0))
        return 0;
    if (t >= double(LastSlideOfRepeatingShow))
        return LastSlideOfRepeatingShow;
    return static_cast<int32_t>(std::lround(t));
}

TSlideTimes TimesOf(const TKivSource* source, int32_t index) {
    TSlideTimes times;
    source->GetSlideTimes(index, times);
    return times;
}

// One millisecond into a slide that cuts in, so that the position is inside it rather than
// on the end of the slide before. A slide without length has no inside: past its start lies
// the next slide.
int32_t IntoSlide(const TKivSource* source, int32_t index, int32_t t) {
    const TSlideTimes times = TimesOf(source, index);
    // A slide from 2000 to 5000 with no transition gives 2001; one that starts and ends at 2000
    // stays at 2000.
    if (times.Incoming == 0 && !IsShowEndIndex(source, index) && t < LastSlideOfRepeatingShow &&
        t < ClampMs(times.End))
        return t + 1;
    return t;
}

// Where slide index stands whole on the screen: its start once its incoming transition ended.
int32_t FullyShown(const TKivSource* source, int32_t index) {
    TSlideTimes times = TimesOf(source, index);
    return ClampMs(times.Start + times.Incoming);
}

} // namespace

bool IsShowEndIndex(const TKivSource* source, int32_t index) {
    // In a repeating show this index is the first slide of the next cycle, not an end.
    return source != nullptr && source->EndMode != KivEndRepeat && index == source->SlideCount;
}

int32_t SlideStartTime(const TKivSource* source, int32_t index) {
    if (!HasLength(source))
        return 0;
    if (index < 0)
        index = 0;
    return IntoSlide(source, index, ClampMs(TimesOf(source, index).Start));
}

int32_t NextSlideTime(const TKivSource* source, int32_t pos) {
    if (!HasLength(source))
        return 0;
    // In a show of 3 slides that does not repeat, last is 2. From slide 2 the loop below steps
    // once to index 3, the show's end, and stops.
    int32_t last =
        source->EndMode != KivEndRepeat ? source->SlideCount - 1 : LastSlideOfRepeatingShow;
    int32_t i = std::min(source->FindSlideAtTime(pos), last);
    if (i < 0 && pos > 0) {
        // Too far for the search to name a slide: start from the cycle that holds pos.
        double before = std::floor(pos / source->CycleLength) * source->SlideCount - 1;
        // The comparison is made in double, before the cast, because cycles times slides may not
        // fit an int32. With 4 slides, a cycle of 10 and pos 25, before is 2 * 4 - 1 = 7, and the
        // loop begins at index 8, the first slide of the cycle holding pos.
        i = before >= double(last) ? last - 1 : static_cast<int32_t>(before);
    }
    // The found slide holds pos, so a later start comes within one cycle: the loop is
    // bounded by the slide count, however far into the show pos lies.
    int32_t t = 0;
    // Slides sharing a start are passed together: from i = 0 with starts 0, 2000, 2000, 5000 and
    // pos 2000, the result comes from 5000. Once a start is clamped, later ones cannot exceed it,
    // so the search ends.
    do {
        ++i;
        t = ClampMs(TimesOf(source, i).Start);
    } while (t <= pos && i < last && t < LastSlideOfRepeatingShow);
    return IntoSlide(source, i, t);
}

int32_t PrevSlideTime(const TKivSource* source, int32_t pos) {
    if (!HasLength(source))
        return 0;
    int32_t b = source->FindSlideAtTime(pos);
    if (b < 0)
        return 0;
    // While pos lies before the end of the found slide, the candidate is the slide before it;
    // otherwise the found slide itself is the candidate.
    if (pos < TimesOf(source, b).End) {
        --b;
        if (b <= 0)
            return 0;
    }
    int32_t t = FullyShown(source, b);
    // A candidate fully shown at 6000 is taken for pos 6500, but for 6400 only 400 ms have passed,
    // so the seek goes one slide further back. Repeated steps thus do not stick on a short slide.
    if (pos - t >= StayOnSlideMs)
        return IntoSlide(source, b, t);
    --b;
    if (b <= 0)
        return 0;
    return IntoSlide(source, b, FullyShown(source, b));
}

WideString EnsureUrlPrefix(std::span<const WideStringView> prefixes, const WideString& text) {
    if (prefixes.empty())
        return text;
    // Lower case is used for comparing only; the text comes back as written. With the prefix
    // "mailto:", "MailTo:a" is unchanged and "a" becomes "mailto:a".
    WideString lower = LowerCaseW(text);
    for (WideStringView prefix : prefixes)
        if (lower.compare(0, prefix.size(), LowerCaseW(prefix)) == 0)
            return text;
    return WideString(prefixes[0]) + text;
}

WideString NormalizeSlashes(WideString path) {
    for (char16_t& c : path)
        if (c == u'/')
            c = u'\\';
    return path;
}

int32_t GetStartSlide(TCommandsStorage& storage) {
    TCommandItem* value = storage.Value(u"slide", 0);
    if (value == nullptr)
        return 0;
    // The switch counts from 1 and the result from 0: 5 gives 4, while 0 and negative numbers give
    // 0.
    int32_t n = value->AsInteger(0);
    return n >= 1 ? n - 1 : 0;
}

WideString RunStackItemText(const WideString& showPath, int32_t slideNumber) {
    return u"\"" + showPath + u"\" -slide " + IntToTextW(slideNumber);
}

int32_t PrintSlideIndex(const TKivSource* source, int32_t pos) {
    if (source == nullptr || source->SlideCount <= 0)
        return 0;
    int32_t slide = source->FindSlideAtTime(pos);
    // The sign is tested first because a negative number keeps its sign under the remainder. Slide
    // 13 of a repeating show with 5 slides gives 3.
    return slide < 0 ? 0 : slide % source->SlideCount;
}

WideString ResolveShowExecutable(const WideString& path, bool redirected,
                                 const TFileExists& exists) {
    WideString ext = LowerCaseW(ExtensionOfPath(path));
    if (redirected || ext == u".exe")
        return path;
    if (ext == u".app") {
        WideString inner = path + u"\\Contents\\Resources\\slideshow.dat";
        if (exists(inner))
            return inner;
    }
    return path;
}

WideString LocateOtherShow(const WideString& path, const WideString& showFolder,
                           const WideString& exefn, const TFileExists& exists) {
    // Without exefn the search ends here, so the show folder is not tried either.
    if (exists(path) || exefn.empty())
        return path;
    WideString name = NameOfPath(path);
    // With exefn "C:/a/main.exe", path "C:\a\sub\two.exe" and show folder "D:\b", the first
    // candidate is "D:\b\sub\two.exe" and the second "D:\b\two.exe".
    WideString rel =
        RelativePath(DirectoryOfPath(NormalizeSlashes(exefn), false), DirectoryOfPath(path, false));
    WideString candidate = JoinPath(ResolveRelativePath(showFolder, rel), name);
    if (exists(candidate))
        return candidate;
    candidate = JoinPath(showFolder, name);
    if (exists(candidate))
        return candidate;
    return path;
}

WideString OtherShowRefusal(bool versionRead, bool fileExists, const WideString& version,
                            const WideString& firstVersion, const WideString& path) {
    // Comes before the comparison, since a version that was not read has no text worth comparing.
    if (!versionRead)
        return (fileExists ? WideString(u"Not KivShow Executable File or File Corrupted:\r")
                           : WideString(u"KivShow File not Found:\r")) +
               path;
    if (version != firstVersion)
        return u"KivShow ExeFile Version Mismatch:\r" + path;
    return {};
}

WideString StartupChildCommandLine(const WideString& program, const WideString& showPath,
                                   bool isExecutable, const WideString& display) {
    // Quoted: unquoted, a program under a folder with blanks would start whatever program
    // is named by the path's first words.
    WideString line = u"\"" + program + (isExecutable ? u"\" -exename \"" : u"\" -filename \"") +
                      showPath + u"\" -startup";
    // The value is appended without quotes. OwnerWindowArgument reads the last token, so an owner
    // switch has to be added after this text.
    if (!display.empty())
        line += u" -display " + display;
    return line;
}

TOpenShowFailure OpenShowFailure(uint8_t kind, bool closing) {
    if (closing)
        return TOpenShowFailure::LeaveToClose;
    return kind == KivActionRunShowAndReturn ? TOpenShowFailure::KeepShow
                                             : TOpenShowFailure::EndPlayer;
}

WideString ShowVersionOf(const TKivShowLocator& locator) {
    TFileAccessor* accessor = locator.Accessor();
    // A missing accessor, another kind of source or a container without a reader all fall through
    // to the locator's version.
    if (auto* packed = dynamic_cast<TPackedFileSource*>(accessor ? accessor->Source() : nullptr))
        if (packed->Reader() != nullptr)
            return packed->Reader()->Version();
    return locator.Version();
}

uint8_t ExitProgramKind(int32_t runAppOnExit, bool onlyAtLastSlide, bool endedAtLastSlide,
                        bool exitRequested) {
    if (runAppOnExit <= 0 || !exitRequested || (onlyAtLastSlide && !endedAtLastSlide))
        return KivActionNone;
    return runAppOnExit == 2 ? KivActionRunShow : KivActionRunApp;
}

TWheelSeek WheelSeek(const TKivSource* source, int32_t pos, int32_t steps, bool ctrlOnly) {
    constexpr int64_t WheelStepMs = 700;
    TWheelSeek seek;
    if (steps == 0)
        return seek;
    seek.Seek = true;
    seek.SlideStep = ctrlOnly;
    if (ctrlOnly) {
        // One slide is stepped however many steps the turn has; only the sign counts.
        seek.Target = steps < 0 ? NextSlideTime(source, pos) : PrevSlideTime(source, pos);
    } else {
        // Computed in 64 bits so that no step count can overflow. From 1000, a turn of -2 gives
        // 2400 and a turn of 3 gives -1100, which stays negative.
        int64_t t = int64_t(pos) - int64_t(steps) * WheelStepMs;
        seek.Target =
            static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, LastSlideOfRepeatingShow));
    }
    return seek;
}

uint32_t OwnerWindowArgument(TStringList& tokens) {
    if (tokens.Count() < 3)
        return 0;
    WideString last;
    tokens.Get(tokens.Count() - 1, last);
    size_t i = 0;
    bool negative = false;
    if (i < last.size() && (last[i] == u'-' || last[i] == u'+'))
        negative = last[i++] == u'-';
    // Catches an empty token as well as a lone sign.
    if (i == last.size())
        return 0;
    uint64_t value = 0;
    for (; i < last.size(); ++i) {
        if (last[i] < u'0' || last[i] > u'9')
            return 0;
        // The limit is checked before multiplying, so value cannot wrap. 9223372036854775807 is
        // accepted; the same digits ending in 8 pass only with a minus sign.
        uint64_t digit = uint64_t(last[i] - u'0');
        // Past the signed 64-bit range the text is not a number of the conversion.
        if (value > (uint64_t(INT64_MAX) + (negative ? 1 : 0) - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    // Negation wraps in unsigned arithmetic, so "-1" gives 4294967295, and 4294967297 keeps only
    // its low half, 1.
    return static_cast<uint32_t>(negative ? 0 - value : value);
}
