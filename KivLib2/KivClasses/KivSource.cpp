/*
 * Turns a show description into a schedule and answers questions about it by slide index or time.
 * The constructor reads the show-wide options first, then the effect options, and fills the time
 * table last, because each slide's times depend on the transition chosen for it. Later lookups of
 * times, end actions and programs only read that table and the description. Choosing a transition
 * is different: it draws from one random generator and advances the pick counters, so asking twice
 * for the same slide can give two answers.
 */
#include "KivLib2/KivClasses/KivSource.h"

#include "KivLib2/KivClasses/KivRandomList.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace {

// A Windows colour value (red in the low byte) from the section.
TFColor ReadWinColor(TCommonIniSection* section, WideStringView name, TColorValue defaultValue) {
    TFColor colour{};
    ColorToRGB(static_cast<TColorValue>(IniReadInteger(section, name, int32_t(defaultValue))),
               colour);
    return colour;
}

// An exact text match, so a flag written as "true" does not count as "1". Without a section the
// answer is false even when the default equals the wanted text.
bool IsText(TCommonIniSection* section, WideStringView name, WideStringView defaultValue,
            WideStringView wanted) {
    return section && section->ReadString(name, defaultValue) == wanted;
}

// Gives 0 .. n-1. For n of 1 or less it returns 0 without drawing, since a distribution whose
// upper bound is below its lower one is undefined.
int32_t RandomBelow(std::mt19937& random, int32_t n) {
    if (n <= 1)
        return 0;
    return std::uniform_int_distribution<int32_t>(0, n - 1)(random);
}

// Shared by all sources in the process, hence atomic. It makes the seeds of two shuffles differ
// when both fall on the same clock tick.
std::atomic<uint32_t> g_seedCounter{0};

WideString NumberedKey(WideStringView prefix, int32_t n) {
    return WideString(prefix) + IntToTextW(n);
}

} // namespace

double SlideStillTime(const TSlideTimes& times) {
    return times.End - times.Start - times.Incoming;
}

// The result stays in 1 .. 16 for any character, which lets TEffGroup keep it as one bit of a
// 16-bit set. For example 'C' gives 2 + 9 = 11.
int32_t EffectVariantFromChar(WideChar c) {
    if (c >= u'1' && c <= u'8')
        return c - u'1' + 1;
    if (c >= u'A' && c <= u'H')
        return c - u'A' + 9;
    if (c >= u'a' && c <= u'h')
        return c - u'a' + 9;
    return 1;
}

// Because the caller's generator is re-seeded, even for an empty list, draws made after a shuffle
// do not continue the earlier sequence.
void ShuffleIntegers(std::span<int32_t> values, std::mt19937& random) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    random.seed(static_cast<uint32_t>(now) ^ (++g_seedCounter * 0x9E3779B9u));
    const int32_t count = static_cast<int32_t>(values.size());
    for (int32_t i = 0; i + 1 < count; ++i) {
        const int32_t j = RandomBelow(random, count - i);
        if (j != i)
            std::swap(values[size_t(i)], values[size_t(j)]);
    }
}

// The range is 0 .. 16777215 (4095 * 4096 + 4095), that is 24 bits.
int32_t RandomSeed24(std::mt19937& random) {
    return RandomBelow(random, 4096) * 4096 + RandomBelow(random, 4096);
}

// "12" gives VariantSet 3 and CharCount 2. An unknown character counts as variant 1, so any
// non-empty text makes the group usable. A repeated character adds to CharCount but not to the
// set, and the random pick goes by position in the text.
TEffGroup::TEffGroup(const WideString& text) : Text(text) {
    for (WideChar c : text) {
        VariantSet |= uint16_t(1u << (EffectVariantFromChar(c) - 1));
        ++CharCount;
    }
}

TKivSource::TKivSource(TFileAccessor* accessor, bool ownsShowDescription,
                       TIniStorage* showDescription, int screenSaver)
    : m_show(showDescription), m_ownsShow(ownsShowDescription), m_accessor(accessor) {
    Assert(accessor != nullptr && showDescription != nullptr, "TKivSource.Create");
    // This seed stays in use only when no effect group is active; otherwise the first shuffle
    // replaces it.
    m_random.seed(
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    m_main = m_show->GetOrAddSection(u"Main");
    // The extension is lower-cased first, so "SHOW.SCR" also starts as a screen saver.
    ScreenSaverMode = screenSaver < 0 ? LowerCaseW(ImageNameExtension(ProgramFileName())) == u".scr"
                                      : screenSaver != 0;
    // These writes must come before the reads below: they replace the show's own "opt_repeat", so
    // a screen saver ends up with KivEndRepeat. They change the description object itself, even
    // when the source does not own it.
    if (ScreenSaverMode) {
        m_main->WriteString(u"opt_ssaver", u"1");
        m_main->WriteString(u"opt_fcp", u"0");
        m_main->WriteString(u"opt_hidecursor", u"1");
        m_main->WriteString(u"opt_scr_full", u"1");
        m_main->WriteString(u"opt_repeat", u"repeat");
    } else {
        m_main->WriteString(u"opt_ssaver", u"0");
    }
    PauseWhenInactive = IniReadBool(m_main, u"opt_pausewheninactive", true);
    const WideString repeat = m_main->ReadString(u"opt_repeat", u"repeat");
    // Any text other than "close" or "stop" repeats the show. EndMode must be set before
    // BuildSlideTimes, which uses it for the transition after the last slide.
    EndMode = repeat == u"close" ? KivEndClose : repeat == u"stop" ? KivEndStop : KivEndRepeat;
    // The clamp protects the resize below from a negative or huge count in the show file.
    SlideCount = std::clamp(IniReadInteger(m_main, u"opt_slidescount", 0), 0, KivMaxSlideCount);
    HiderColor = ReadWinColor(m_main, u"opt_scr_hidercolor", 0);
    m_times.resize(size_t(SlideCount));
    ReadEffectOptions();
    BuildSlideTimes();
}

// Frees only what the source owns. Each owned pointer is cleared before its object is freed, so no
// stale pointer stays in the member.
void TKivSource::Dispose() {
    m_groups.clear();
    if (OwnsAccessor)
        FreeObject(std::exchange(m_accessor, nullptr));
    if (m_ownsShow)
        FreeObject(std::exchange(m_show, nullptr));
    TCommonObject::Dispose();
}

// Show transitions stay enabled only with the switch on, a duration above 0 and at least one group
// with text. If any of these is lacking, m_defaultDuration ends as 0 too.
void TKivSource::ReadEffectOptions() {
    TIniSection* m = m_main;
    m_enabled = IniReadBool(m, u"opt_fx_enable", false);
    m_defaultDuration = 0;
    if (m_enabled) {
        m_defaultDuration = IniReadInteger(m, u"opt_fx_time", 0);
        // A negative duration would run slides backwards; it disables like 0.
        if (m_defaultDuration <= 0) {
            m_defaultDuration = 0;
            m_enabled = false;
        }
    }
    TKivEffectParams& p = m_params;
    // Read even with show transitions off, because a slide with its own transition also starts
    // from m_params. The file holds thousandths: 250 becomes 0.25.
    p.SoftEdgeWidth = float(IniReadInteger(m, u"opt_fx_smoothline", 0) * 0.001);
    if (m_enabled) {
        p.BroomOffset = float(IniReadInteger(m, u"opt_fx_broomoffset", 0) * 0.01);
        p.RollDiameter = float(IniReadInteger(m, u"opt_fx_rolldiameter", 0) * 0.001);
        const WideString variants = m->ReadString(u"opt_fx_rollvariants", u"1");
        // "1" fixes the variant as true and "3" draws it anew in every GetSlideEffect call; other
        // texts fix it as false.
        p.RollVariants = variants == u"1";
        m_randomRollVariant = variants == u"3";
        p.RollUseBackColor = IsText(m, u"opt_fx_rollusebackcolor", u"0", u"1");
        p.RollBackColor =
            p.RollUseBackColor ? ReadWinColor(m, u"opt_fx_rollbackcolor", 0) : TFColor{0, 0, 0};
        p.Roll3D = IsText(m, u"opt_fx_roll3d", u"0", u"1");
        p.RollCurving = float(IniReadFloat(m, u"opt_fx_rollcurving", 0.125));
        p.FlipCurving = float(IniReadFloat(m, u"opt_fx_flipcurving", 0.5));
        p.FlipCenter = IsText(m, u"opt_fx_flipcenter", u"0", u"1");
        p.FlipSmooth = IsText(m, u"opt_fx_flipsmooth", u"1", u"1");
        p.SwapDepth = float(IniReadFloat(m, u"opt_fx_swapdepth", 4.0));
        p.SwapWidth = float(IniReadFloat(m, u"opt_fx_swapwidth", 1.0));
        p.SwapMaxAngle = float(IniReadFloat(m, u"opt_fx_swapmaxangle", 60.0));
        p.MosaicDX = IniReadInteger(m, u"opt_fx_mosaic_dx", 1);
        p.MosaicDY = IniReadInteger(m, u"opt_fx_mosaic_dy", 1);
        p.MosaicSC = IniReadInteger(m, u"opt_fx_mosaic_sc", 0);
        p.CenterX = IniReadInteger(m, u"opt_fx_center_x", 50);
        p.CenterY = IniReadInteger(m, u"opt_fx_center_y", 50);
    }
    // Groups without text are stored too, so a group's position does not depend on which others
    // are filled; m_active lists the positions of the filled ones.
    for (int32_t n = 1; n <= KivMaxTransitionClass; ++n) {
        m_groups.emplace_back(new TEffGroup(m->ReadString(NumberedKey(u"opt_fx_eff", n), u"")));
        if (m_groups.back()->VariantSet != 0)
            m_active.push_back(n - 1);
    }
    if (!m_active.empty()) {
        ShuffleIntegers(m_active, m_random);
    } else {
        m_enabled = false;
        m_defaultDuration = 0;
    }
}

// Walks through the shuffled active groups, so each is used once before any repeats, then
// reshuffles at the start of the next round. Both results stay 0 when show transitions are off.
void TKivSource::PickRandomEffect(int32_t& effectClass, int32_t& variant) {
    effectClass = 0;
    variant = 0;
    if (!m_enabled || m_active.empty())
        return;
    const int32_t k = m_cycleCounter % int32_t(m_active.size());
    // Returns to 0 instead of overflowing, which keeps the remainder above non-negative.
    m_cycleCounter = m_cycleCounter == INT32_MAX ? 0 : m_cycleCounter + 1;
    if (k == 0)
        ShuffleIntegers(m_active, m_random);
    effectClass = m_active[size_t(k)];
    const TEffGroup& group = *m_groups[size_t(effectClass)];
    int32_t v = RandomBelow(m_random, group.CharCount);
    // Successive picks alternate between odd and even positions in the text. With "12" and
    // m_alternate false, a draw of 0 moves to 1 and gives variant 2; the next pick lands on
    // position 0. Stepping past the end wraps to 0, so a group with an odd number of characters
    // can break the alternation.
    if ((v % 2 == 0) != m_alternate) {
        ++v;
        if (v >= group.CharCount)
            v = 0;
    }
    m_alternate = !m_alternate;
    variant = EffectVariantFromChar(group.Text[size_t(v)]);
}

// On entry p holds the show's values, and most keys fall back to them when the slide lacks its
// own. The roll variant, roll diameter and roll back colour do not inherit: a missing diameter,
// for instance, becomes 0.
void TKivSource::ReadSlideParams(TIniSection* s, TKivEffectParams& p) const {
    p.RollVariants = IsText(s, u"EffectRollVariants", u"", u"1");
    p.RollDiameter = float(IniReadInteger(s, u"EffectRollDiameter", 0) * 0.001);
    p.Roll3D = IniReadBool(s, u"EffectRoll3D", p.Roll3D);
    p.FlipCenter = IniReadBool(s, u"EffectFlipCenter", p.FlipCenter);
    p.FlipSmooth = IniReadBool(s, u"EffectFlipSmooth", p.FlipSmooth);
    p.RollUseBackColor = IniReadBool(s, u"EffectRollUseBackColor", p.RollUseBackColor);
    p.RollCurving = float(IniReadFloat(s, u"EffectRollCurving", p.RollCurving));
    p.FlipCurving = float(IniReadFloat(s, u"EffectFlipCurving", p.FlipCurving));
    p.SwapDepth = float(IniReadFloat(s, u"EffectSwapDepth", p.SwapDepth));
    p.SwapWidth = float(IniReadFloat(s, u"EffectSwapWidth", p.SwapWidth));
    p.SwapMaxAngle = float(IniReadFloat(s, u"EffectSwapMaxAngle", p.SwapMaxAngle));
    if (p.RollUseBackColor)
        p.RollBackColor = ReadWinColor(s, u"EffectRollBackColor", 0);
    p.MosaicDX = IniReadInteger(s, u"EffectMosaicDX", p.MosaicDX);
    p.MosaicDY = IniReadInteger(s, u"EffectMosaicDY", p.MosaicDY);
    p.MosaicSC = IniReadInteger(s, u"EffectMosaicSC", p.MosaicSC);
    p.CenterX = IniReadInteger(s, u"EffectCenterX", p.CenterX);
    p.CenterY = IniReadInteger(s, u"EffectCenterY", p.CenterY);
    // Rounding recovers the integer the show option was read from. An offset of 29 is kept as a
    // float slightly below 0.29, and truncating after the multiplication would give 28.
    const int32_t broom = int32_t(std::lround(double(p.BroomOffset) * 100));
    p.BroomOffset = float(IniReadInteger(s, u"EffectBroomOffset", broom) * 0.01);
}

// Starts from the show's duration and parameters, then lets a personal slide replace them. A
// negative index means the first slide, and an index past the count wraps round.
TKivSlideEffect TKivSource::GetSlideEffect(int32_t index) {
    TKivSlideEffect e;
    e.Duration = m_defaultDuration;
    e.Params = m_params;
    if (index < 0)
        index = 0;
    if (index >= SlideCount) {
        // Must precede the remainder, which would divide by zero in a show without slides.
        Assert(SlideCount > 0, "TKivSource.GetSlideEffect - no slides");
        index %= SlideCount;
    }
    if (m_randomRollVariant)
        e.Params.RollVariants = (RandomBelow(m_random, 1000) > 500) != m_alternate;
    TIniSection* section = GetSlideSection(m_show, index);
    const bool personal = section && IniReadBool(section, u"UsePersonal", false) &&
                          IniReadBool(section, u"Pers_Effect", false);
    const bool smooth = personal && IniReadBool(section, u"EffectUseSmoothline", false);
    bool readParams = personal;
    auto effectTime = [&] {
        return double(std::max(0, IniReadInteger(section, u"EffectTime", 0)));
    };
    if (personal) {
        int32_t c = IniReadInteger(section, u"Effect_Class", 0);
        // Classes nobody can draw are no transition.
        if (c < -1 || c > KivMaxTransitionClass)
            c = 0;
        // A personal slide may still ask for a random transition. It then uses its own time and,
        // if set, its own soft edge, but keeps the show's other parameters.
        if (c == -1) {
            PickRandomEffect(e.Class, e.Variant);
            if (e.Class == 0) {
                e.Variant = 0;
                e.Duration = 0;
                return e;
            }
            e.Duration = effectTime();
            readParams = false;
        } else if (c == 0) {
            e.Duration = 0;
            return e;
        } else {
            e.Class = c;
            const WideString type = section->ReadString(u"Effect_Type", u"");
            e.Variant = type.empty() ? 1 : EffectVariantFromChar(type[0]);
            e.Duration = effectTime();
        }
    } else {
        PickRandomEffect(e.Class, e.Variant);
    }
    if (e.Class != 0) {
        if (smooth)
            e.Params.SoftEdgeWidth = float(IniReadInteger(section, u"EffectSmoothline", 0) * 0.001);
        if (readParams)
            ReadSlideParams(section, e.Params);
        e.Params.RandomSeed = RandomSeed24(m_random);
    }
    return e;
}

// The class is tested because a choice without a transition can still carry the show's default
// duration.
double TKivSource::GetEffectDuration(int32_t index) {
    if (SlideCount <= 0)
        return 0;
    if (EndMode != KivEndRepeat && index >= SlideCount)
        return 0;
    const TKivSlideEffect e = GetSlideEffect(index);
    return e.Class > 0 ? e.Duration : 0;
}

// Each end time is the next slide's start, so the ends never decrease, which FindSlideAtTime needs
// for its binary search. Equal times are accepted and give a slide of zero length.
void TKivSource::BuildSlideTimes() {
    CycleLength = 0;
    double previous = 0;
    for (int32_t i = 0; i < SlideCount; ++i) {
        const double t = IniReadInteger(m_main, NumberedKey(u"opt_synchpos", i + 1), 0);
        if (t < previous)
            AssertFailed("Incorrect time");
        TSlideTimes& r = m_times[size_t(i)];
        r.Start = previous;
        r.End = t;
        // A transition cannot outlast its slide: with a start of 5000, an end of 5500 and an
        // effect of 800, Incoming is 500.
        r.Incoming = std::min(GetEffectDuration(i), t - previous);
        // For the last slide this asks for an index equal to the count: a repeating show wraps to
        // the first slide, any other gets 0.
        r.Outgoing = GetEffectDuration(i + 1);
        r.Gone = t + r.Outgoing;
        CycleLength = t;
        previous = t;
    }
}

int32_t TKivSource::GetSlideTimes(int32_t index, TSlideTimes& times) const {
    if (index >= 0 && SlideCount > 0) {
        int32_t cycle = 0;
        if (index >= SlideCount) {
            cycle = index / SlideCount;
            index %= SlideCount;
        }
        times = m_times[size_t(index)];
        // Only points in time move; Incoming and Outgoing are lengths. With 300 slides, index 650
        // is slide 50 of cycle 2, shifted by two cycle lengths.
        if (CycleLength > 0 && cycle > 0) {
            const double shift = cycle * CycleLength;
            times.Start += shift;
            times.End += shift;
            times.Gone += shift;
        }
        return cycle;
    }
    if (index < -1) {
        times = {-2147483647.0, -1073741823.0, 0, 0, -1073741823.0};
        return -1;
    }
    // Index -1 stands for the time before the show: it ends at 0 and leaves the screen while the
    // first slide comes in. An index of 0 or more gets the same times when there are no slides.
    const double first = SlideCount > 0 ? m_times[0].Incoming : 0;
    times = {-1073741823.0, 0, 0, first, first};
    return -1;
}

int32_t TKivSource::FindSlideAtTime(double t) const {
    // The negated comparisons also reject NaN.
    if (!(t > 0) || SlideCount <= 0 || !(CycleLength > 0))
        return -1;
    const double cycles = std::floor(t / CycleLength);
    // Beyond this the index would not fit; such a time is never reached by a show.
    if (cycles * SlideCount >= double(INT32_MAX - SlideCount))
        return -1;
    const int32_t cycle = int32_t(cycles);
    const double r = t - cycles * CycleLength;
    // With two slides ending at 5000 and 10000, t = 20000 gives cycle 2 and remainder 0, hence
    // index 3, the last slide of cycle 1.
    if (r <= 0 && cycle > 0)
        return cycle * SlideCount - 1; // the end of the previous cycle's last slide
    const auto it = std::lower_bound(m_times.begin(), m_times.end(), r,
                                     [](const TSlideTimes& s, double v) { return s.End < v; });
    // Rounding in the remainder could place it just past the last end; the last slide then takes
    // it.
    const int32_t i = it == m_times.end() ? SlideCount - 1 : int32_t(it - m_times.begin());
    return cycle * SlideCount + i;
}

TKivEndAction TKivSource::GetSlideEndAction(int32_t index) const {
    TIniSection* section = index >= 0 ? GetSlideSection(m_show, index) : nullptr;
    const bool manual = IsText(m_main, u"opt_manualshow", u"", u"1");
    // Here 0 is pause, 1 is loop and -1 is no action. A manual show pauses at every slide unless
    // the slide's personal settings say otherwise.
    int a = manual ? 0 : -1;
    if (section && IniReadBool(section, u"UsePersonal", false)) {
        TIniIdent* ident = section->FindIdent(u"Pers_EndAction");
        // A missing key reads as "-" and means no action, even in a manual show, while a key that
        // is present but empty follows the show's mode.
        const WideString value = ident ? section->ReadString(u"Pers_EndAction", u"") : u"-";
        a = value == u"pause" ? 0 : value == u"loop" ? 1 : value.empty() ? (manual ? 0 : -1) : -1;
    }
    TKivEndAction action;
    action.HasAction = a == 0 || a == 1;
    action.Loop = a == 1;
    if (action.Loop) {
        TSlideTimes times;
        GetSlideTimes(index, times);
        // Only the still part loops, so the incoming transition is not played again: a slide of
        // 5000 ms with 800 ms incoming loops for 4200 ms.
        action.LoopLength = SlideStillTime(times);
    }
    return action;
}

bool TKivSource::GetSlideRunApp(int32_t index, WideString& program) const {
    // Cleared first, so the caller never keeps a program name from an earlier slide.
    program.clear();
    TIniSection* section = index >= 0 ? GetSlideSection(m_show, index) : nullptr;
    if (section && IniReadBool(section, u"UsePersonal", false) &&
        IniReadBool(section, u"Pers_RunApp", false))
        program = section->ReadString(u"RunAppFN", u"");
    return !program.empty();
}
