/*
 * Builds small shows from INI text in memory and checks what the show source reads from them:
 * options, slide times, the transition chosen for a slide, end actions and programs to run. Most
 * tests pass keys through Main to TShow, whose constructor loads the text and opens the source,
 * and then query that source. The cases mostly sit in tables, with a text in the failure message
 * that names the row. Transitions are chosen at random, so those tests check what holds for
 * whichever order came out: alternation, complete passes through the groups and ranges.
 */
#include "KivLib2/KivClasses/KivSource.h"

#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"
#include "tests/support/MemoryFileSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

// Keeps alive what the source was given as raw pointers. Members are destroyed in reverse order,
// so Source goes before Ini, Accessor and Files; keep it declared last.
struct TShow {
    TRef<TMemoryFileSource> Files = MakeRef<TMemoryFileSource>();
    TOwned<TFileAccessor> Accessor{new TFileAccessor(Files.Get())};
    TOwned<TIniFile> Ini{new TIniFile};
    TOwned<TKivSource> Source;
    // A text that does not load is reported as a failure, but the source is still built from
    // whatever Ini holds then. An exception from the TKivSource constructor leaves this one too.
    explicit TShow(const std::string& text, int screenSaver = 0) {
        TOwned<TStringStream> s(new TStringStream(text));
        EXPECT_TRUE(Ini->LoadFromStream(s.get()));
        Source.reset(new TKivSource(Accessor.get(), false, Ini.get(), screenSaver));
    }
};

// The line break at the end lets a caller append another section header directly, as the tests
// with [Slide1] do.
std::string Main(const std::string& keys) {
    return "[Main]\r\n" + keys + "\r\n";
}

TEST(KivSource, MainOptions) {
    struct Row {
        const char* keys;
        int32_t count;
        uint8_t endMode;
        bool pause;
        TFColor hider;
    };
    // "Close" with a capital counts as unknown and falls back to repeating, so the option is
    // compared by letter case. The slide count is cut at both ends: -5 gives 0 and 20000 gives
    // KivMaxSlideCount. A colour number has its low byte in the last field: 255 gives {0, 0, 255},
    // and 16711680, which is 255 * 65536, gives {255, 0, 0}.
    const Row rows[] = {
        {"", 0, KivEndRepeat, true, {0, 0, 0}},
        {"opt_repeat=close\r\nopt_pausewheninactive=0", 0, KivEndClose, false, {0, 0, 0}},
        {"opt_repeat=stop", 0, KivEndStop, true, {0, 0, 0}},
        {"opt_repeat=Close", 0, KivEndRepeat, true, {0, 0, 0}},
        {"opt_repeat=nonsense\r\nopt_scr_hidercolor=255", 0, KivEndRepeat, true, {0, 0, 255}},
        {"opt_scr_hidercolor=16711680", 0, KivEndRepeat, true, {255, 0, 0}},
        {"opt_slidescount=-5", 0, KivEndRepeat, true, {0, 0, 0}},
        {"opt_slidescount=20000", KivMaxSlideCount, KivEndRepeat, true, {0, 0, 0}},
    };
    for (const Row& r : rows) {
        TShow show(Main(r.keys));
        EXPECT_EQ(show.Source->SlideCount, r.count) << r.keys;
        EXPECT_EQ(show.Source->EndMode, r.endMode) << r.keys;
        EXPECT_EQ(show.Source->PauseWhenInactive, r.pause) << r.keys;
        EXPECT_EQ(show.Source->HiderColor, r.hider) << r.keys;
    }
}

TEST(KivSource, ScreenSaverModeOverridesTheOptions) {
    // Both keys contradict what a screen saver needs: the show would stop at its end, and opt_fcp
    // would be 1.
    TShow saver(Main("opt_repeat=stop\r\nopt_fcp=1"), 1);
    EXPECT_TRUE(saver.Source->ScreenSaverMode);
    EXPECT_EQ(saver.Source->EndMode, KivEndRepeat);
    // The source writes the forced values back into the INI document it was given, so they are
    // read from there. The default "?" keeps a key that was never written from passing as a match.
    for (auto [key, value] : {std::pair{u"opt_ssaver", u"1"},
                              {u"opt_fcp", u"0"},
                              {u"opt_hidecursor", u"1"},
                              {u"opt_scr_full", u"1"}})
        EXPECT_EQ(saver.Ini->ReadString(u"Main", key, u"?"), value);
    // The flag follows the constructor's argument and not the file: a show that claims
    // opt_ssaver=1 has it set back to 0 when opened normally.
    TShow plain(Main("opt_ssaver=1"), 0);
    EXPECT_EQ(plain.Ini->ReadString(u"Main", u"opt_ssaver", u"?"), u"0");
}

// A synchronisation point is the time at which its slide ends, so slide 0 runs from 0 to 15000 and
// slide 1 from 15000 to 25000. The last line break is needed because tests append further keys.
const std::string kTwoSlides =
    "opt_slidescount=2\r\nopt_synchpos1=15000\r\nopt_synchpos2=25000\r\nopt_fx_enable=1\r\n"
    "opt_fx_eff3=12\r\n";

TEST(KivSource, SlideTimesWithCycles) {
    struct Row {
        const char* what;
        std::string keys;
        int32_t index;
        int32_t cycle;
        // In order: start, end, length of the transition in, length of the transition out, and the
        // end including the transition out. For slide 0 the last is 15000 + 2500 = 17500.
        TSlideTimes want;
    };
    const std::string fx2500 = kTwoSlides + "opt_fx_time=2500";
    const std::string fx20000 = kTwoSlides + "opt_fx_time=20000";
    // Indexes run on past the last slide. With two slides, index 5 is slide 1 in cycle 2, so 2 *
    // 25000 is added to 15000 and 25000, giving 65000 and 75000. Index -1 is the stretch that ends
    // at 0 and still has a transition out, into slide 0; index -7 has none. A transition in is cut
    // to the slide's own length, 10000 of 20000, while the one out stays whole and ends at 25000 +
    // 20000 = 45000.
    const Row rows[] = {
        {"slide 0", fx2500, 0, 0, {0, 15000, 2500, 2500, 17500}},
        {"slide 1", fx2500, 1, 0, {15000, 25000, 2500, 2500, 27500}},
        {"index 2 is slide 0 a cycle later", fx2500, 2, 1, {25000, 40000, 2500, 2500, 42500}},
        {"index 5", fx2500, 5, 2, {65000, 75000, 2500, 2500, 77500}},
        {"before the show", fx2500, -1, -1, {-1073741823.0, 0, 0, 2500, 2500}},
        {"far before", fx2500, -7, -1, {-2147483647.0, -1073741823.0, 0, 0, -1073741823.0}},
        {"incoming cut to the slide", fx20000, 1, 0, {15000, 25000, 10000, 20000, 45000}},
        {"enabled with time 0: none", kTwoSlides + "opt_fx_time=0", 0, 0, {0, 15000, 0, 0, 15000}},
        {"negative time: none", kTwoSlides + "opt_fx_time=-100", 0, 0, {0, 15000, 0, 0, 15000}},
        {"closing show: no outgoing after the last",
         fx2500 + "\r\nopt_repeat=close",
         1,
         0,
         {15000, 25000, 2500, 0, 25000}},
        {"no groups: none",
         "opt_slidescount=1\r\nopt_synchpos1=100\r\nopt_fx_enable=1\r\n"
         "opt_fx_time=50",
         0,
         0,
         {0, 100, 0, 0, 100}},
    };
    for (const Row& r : rows) {
        TShow show(Main(r.keys));
        TSlideTimes t;
        // The cycle is the return value and the times come back through t, so both are compared.
        EXPECT_EQ(show.Source->GetSlideTimes(r.index, t), r.cycle) << r.what;
        EXPECT_EQ(t, r.want) << r.what;
    }
    // The cycle ends at the last synchronisation point; the transition out of the last slide does
    // not lengthen it.
    TShow show(Main(fx2500));
    EXPECT_EQ(show.Source->CycleLength, 25000);
}

TEST(KivSource, FindSlideAtTimeGivesBoundariesToTheEarlierSlide) {
    TShow show(Main(kTwoSlides + "opt_fx_time=2500"));
    struct Row {
        double t;
        int32_t want;
    };
    // A boundary belongs to the slide that ends there: 15000 is still slide 0, and 0 is still
    // before the show. Results are running indexes, not wrapped to the slide count, so 50001 lies
    // just inside the third cycle and gives 2 * 2 + 0 = 4. The index for 1e300 would not fit an
    // int32_t, and -1 is expected.
    const Row rows[] = {{-5, -1},     {0, -1},    {0.5, 0},     {15000, 0},
                        {15000.5, 1}, {25000, 1}, {25000.5, 2}, {40000, 2},
                        {40001, 3},   {50000, 3}, {50001, 4},   {1e300, -1}};
    for (const Row& r : rows)
        EXPECT_EQ(show.Source->FindSlideAtTime(r.t), r.want) << r.t;
    // Without slides there is neither an index for a time nor a cycle for an index.
    TShow empty(Main(""));
    EXPECT_EQ(empty.Source->FindSlideAtTime(100), -1);
    TSlideTimes t;
    EXPECT_EQ(empty.Source->GetSlideTimes(3, t), -1);
    // Two slides without synchronisation points: no slide is found by time, but an index is still
    // split by the slide count, so 5 / 2 gives cycle 2.
    TShow zero(Main("opt_slidescount=2"));
    EXPECT_EQ(zero.Source->FindSlideAtTime(100), -1);
    EXPECT_EQ(zero.Source->GetSlideTimes(5, t), 2);
}

// The second point, 4000, lies before the first, 5000, so slide 1 would end before it starts. The
// constructor throws instead of opening such a show. The parts are made by hand here so that only
// the constructor stands inside EXPECT_THROW.
TEST(KivSource, DecreasingSynchronisationPointsRefuseTheShow) {
    TOwned<TIniFile> ini(new TIniFile);
    TOwned<TStringStream> s(
        new TStringStream(Main("opt_slidescount=2\r\nopt_synchpos1=5000\r\nopt_synchpos2=4000")));
    // Ends the test when the text does not load, so that a throw below cannot come from an INI
    // document left unread.
    ASSERT_TRUE(ini->LoadFromStream(s.get()));
    TRef<TMemoryFileSource> files = MakeRef<TMemoryFileSource>();
    TOwned<TFileAccessor> accessor(new TFileAccessor(files.Get()));
    EXPECT_THROW(TKivSource(accessor.get(), false, ini.get(), 0), EAbort);
}

TEST(KivSource, RandomChoiceFromGroups) {
    struct Row {
        const char* what;
        std::string groups;
        std::vector<std::pair<int32_t, int32_t>> want; // class, variant of successive choices
    };
    // The class is the number in the key less one: opt_fx_eff3 gives class 2 and opt_fx_eff5 class
    // 4, while opt_fx_eff1 gives class 0, which is no transition. The characters of the value are
    // the variants to choose from, so "Ah" offers 9 and 16.
    const Row rows[] = {
        {"only the first group: no transition", "opt_fx_eff1=12", {{0, 1}, {0, 2}, {0, 1}, {0, 2}}},
        {"third group alternates odd and even positions",
         "opt_fx_eff3=12",
         {{2, 2}, {2, 1}, {2, 2}, {2, 1}}},
        {"letters are variants 9..16", "opt_fx_eff5=Ah", {{4, 16}, {4, 9}, {4, 16}, {4, 9}}},
    };
    for (const Row& r : rows) {
        // No slide of its own: every choice is random. The slide times made their own
        // choices during construction, so the alternation is seen relative to the first.
        TShow show(Main("opt_slidescount=1\r\nopt_synchpos1=1000\r\nopt_fx_enable=1\r\n"
                        "opt_fx_time=300\r\n" +
                        r.groups));
        std::vector<std::pair<int32_t, int32_t>> got;
        // Four choices cover the alternation of two variants twice.
        for (int i = 0; i < 4; ++i) {
            TKivSlideEffect e = show.Source->GetSlideEffect(0);
            got.emplace_back(e.Class, e.Variant);
        }
        // The phase depends on how many choices construction made; compare both phases.
        auto shifted = r.want;
        // Moving the list on by one gives the other phase: variants 2, 1, 2, 1 become 1, 2, 1, 2.
        // This is enough because the pattern repeats after two choices.
        std::rotate(shifted.begin(), shifted.begin() + 1, shifted.end());
        EXPECT_TRUE(got == r.want || got == shifted) << r.what;
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_NE(got[i].second, got[i - 1].second) << r.what;
    }
}

// Keys 2, 3, 4 and 9 are filled, so four choices in a row have to give classes 1, 2, 3 and 8 in
// some order, with none repeated before the others had their turn.
TEST(KivSource, EveryPassThroughTheGroupsUsesEachGroupOnce) {
    TShow show(Main("opt_slidescount=0\r\nopt_fx_enable=1\r\nopt_fx_time=300\r\n"
                    "opt_fx_eff2=1\r\nopt_fx_eff3=1\r\nopt_fx_eff4=1\r\nopt_fx_eff9=1\r\n"
                    "[Slide1]\r\n"));
    // A show without slides makes no choices while it opens, so passes start at choice 0.
    show.Source->SlideCount = 1;
    // Collects the distinct orders seen over the passes.
    std::set<std::vector<int32_t>> orders;
    for (int pass = 0; pass < 40; ++pass) {
        std::vector<int32_t> classes;
        for (int i = 0; i < 4; ++i)
            classes.push_back(show.Source->GetSlideEffect(0).Class);
        // Stored before sorting; once sorted, the passes would look alike and the check for
        // reshuffling could not succeed.
        orders.insert(classes);
        std::sort(classes.begin(), classes.end());
        EXPECT_EQ(classes, (std::vector<int32_t>{1, 2, 3, 8})) << "pass " << pass;
    }
    // Four groups have 24 possible orders, so the same order in 40 passes means that it is not
    // drawn anew.
    EXPECT_GT(orders.size(), 1u) << "the groups were never reshuffled";
}

TEST(KivSource, PersonalTransitions) {
    // The show's own values, which a slide may replace. They are scaled when read: a roll diameter
    // of 200 becomes 0.2 and a broom offset of 40 becomes 0.4. With only opt_fx_eff3 filled, a
    // random choice has to give class 2.
    const std::string main = Main("opt_slidescount=1\r\nopt_synchpos1=10000\r\nopt_fx_enable=1\r\n"
                                  "opt_fx_time=700\r\nopt_fx_eff3=1\r\nopt_fx_rolldiameter=200\r\n"
                                  "opt_fx_broomoffset=40\r\nopt_fx_center_x=10");
    struct Row {
        const char* what;
        const char* slide;
        int32_t cls, variant;
        double duration;
        float rollDiameter, broom;
        int32_t centerX;
    };
    // Both switches are needed for the slide's own transition keys to count.
    const char* own = "UsePersonal=1\r\nPers_Effect=1\r\n";
    // Missing keys do not all fall back alike. With an own class, a missing EffectRollDiameter or
    // EffectTime gives 0, while a missing EffectBroomOffset or EffectCenterX keeps the show's 0.4
    // or 10. With class -1 the slide's time is used but its roll diameter is not, so 0.2 stays.
    // Classes that give no transition end with duration 0 and the show's parameters.
    const Row rows[] = {
        {"not personal: random, default time", "", 2, 1, 700, 0.2f, 0.4f, 10},
        {"own class and variant",
         "Effect_Class=5\r\nEffect_Type=B\r\nEffectTime=1200\r\n"
         "EffectRollDiameter=500\r\nEffectCenterX=70",
         5, 10, 1200, 0.5f, 0.4f, 70},
        {"own class, no type", "Effect_Class=7\r\nEffectTime=300", 7, 1, 300, 0, 0.4f, 10},
        {"broom offset from the slide", "Effect_Class=7\r\nEffectBroomOffset=250", 7, 1, 0, 0, 2.5f,
         10},
        {"random class keeps its own time, ignores other keys",
         "Effect_Class=-1\r\nEffectTime=900\r\nEffectRollDiameter=500", 2, 1, 900, 0.2f, 0.4f, 10},
        {"class 0: none", "Effect_Class=0\r\nEffectTime=900", 0, 0, 0, 0.2f, 0.4f, 10},
        {"class beyond the renderers: none", "Effect_Class=99\r\nEffectTime=900", 0, 0, 0, 0.2f,
         0.4f, 10},
        {"class below -1: none", "Effect_Class=-2\r\nEffectTime=900", 0, 0, 0, 0.2f, 0.4f, 10},
        {"negative time is 0", "Effect_Class=4\r\nEffectTime=-900", 4, 1, 0, 0, 0.4f, 10},
    };
    for (const Row& r : rows) {
        // The first row has no slide keys and must stay without the switches as well, or it would
        // no longer test a slide that follows the show.
        const bool personal = std::string(r.slide).size() > 0;
        TShow show(main + "[Slide1]\r\n" + (personal ? own : "") + r.slide + "\r\n");
        TKivSlideEffect e = show.Source->GetSlideEffect(0);
        EXPECT_EQ(e.Class, r.cls) << r.what;
        // In this table class 2 comes from the random choice, so its variant is left out of the
        // comparison.
        if (r.cls != 2) {
            EXPECT_EQ(e.Variant, r.variant) << r.what;
        }
        EXPECT_EQ(e.Duration, r.duration) << r.what;
        EXPECT_FLOAT_EQ(e.Params.RollDiameter, r.rollDiameter) << r.what;
        EXPECT_FLOAT_EQ(e.Params.BroomOffset, r.broom) << r.what;
        EXPECT_EQ(e.Params.CenterX, r.centerX) << r.what;
        // The seed is checked only where there is a transition to use it; its range is 0 to
        // 16777215.
        if (e.Class != 0) {
            EXPECT_GE(e.Params.RandomSeed, 0) << r.what;
            EXPECT_LT(e.Params.RandomSeed, 1 << 24) << r.what;
        }
    }
}

TEST(KivSource, ShowEffectParametersAreReadOnlyWhenTransitionsAreOn) {
    // The same keys serve both shows, which differ only in opt_fx_enable. The values differ from
    // the defaults seen with transitions off, so a key that was read can be told from one that was
    // skipped.
    const std::string keys = "opt_fx_smoothline=30\r\nopt_fx_rolldiameter=200\r\n"
                             "opt_fx_rollusebackcolor=1\r\nopt_fx_rollbackcolor=255\r\n"
                             "opt_fx_flipsmooth=0\r\nopt_fx_swapdepth=2.5\r\nopt_fx_eff2=1\r\n"
                             "opt_fx_time=100\r\nopt_slidescount=1\r\nopt_synchpos1=900\r\n";
    TShow on(Main(keys + "opt_fx_enable=1"));
    const TKivEffectParams& p = on.Source->ShowParams();
    EXPECT_FLOAT_EQ(p.SoftEdgeWidth, 0.03f);
    EXPECT_FLOAT_EQ(p.RollDiameter, 0.2f);
    EXPECT_EQ(p.RollUseBackColor, 1);
    EXPECT_EQ(p.RollBackColor, (TFColor{0, 0, 255}));
    EXPECT_EQ(p.FlipSmooth, 0);
    EXPECT_FLOAT_EQ(p.SwapDepth, 2.5f);
    // With transitions off, the roll diameter stays 0 although the file says 200, and FlipSmooth
    // stays 1 although the file says 0.
    TShow off(Main(keys + "opt_fx_enable=0"));
    const TKivEffectParams& q = off.Source->ShowParams();
    EXPECT_FLOAT_EQ(q.SoftEdgeWidth, 0.03f) << "the soft edge is read anyway";
    EXPECT_FLOAT_EQ(q.RollDiameter, 0);
    EXPECT_EQ(q.FlipSmooth, 1);
    // Class 0 although a group and a time are given: the switch outweighs both.
    EXPECT_EQ(off.Source->GetSlideEffect(0).Class, 0);
}

TEST(KivSource, EndActionsAndPrograms) {
    struct Row {
        const char* what;
        const char* main;
        const char* slide;
        bool has, loop;
    };
    // A manual show gives its slides an end action, but a slide with personal settings and no
    // Pers_EndAction key has none. The key present with an empty value follows the show again.
    // "Loop" with a capital is not recognised and gives no action.
    const Row rows[] = {
        {"plain show", "", "", false, false},
        {"manual show", "opt_manualshow=1", "", true, false},
        {"personal without end action, manual", "opt_manualshow=1", "UsePersonal=1", false, false},
        {"personal empty end action follows the show", "opt_manualshow=1",
         "UsePersonal=1\r\nPers_EndAction=", true, false},
        {"empty end action, not manual", "", "UsePersonal=1\r\nPers_EndAction=", false, false},
        {"pause", "", "UsePersonal=1\r\nPers_EndAction=pause", true, false},
        {"loop", "", "UsePersonal=1\r\nPers_EndAction=loop", true, true},
        {"Loop compares exactly", "", "UsePersonal=1\r\nPers_EndAction=Loop", false, false},
        {"end action without personal settings", "", "Pers_EndAction=pause", false, false},
    };
    for (const Row& r : rows) {
        TShow show(Main(std::string("opt_slidescount=1\r\nopt_synchpos1=8000\r\nopt_fx_enable=1"
                                    "\r\nopt_fx_time=500\r\nopt_fx_eff4=1\r\n") +
                        r.main) +
                   "[Slide1]\r\n" + r.slide + "\r\n");
        TKivEndAction a = show.Source->GetSlideEndAction(0);
        EXPECT_EQ(a.HasAction, r.has) << r.what;
        EXPECT_EQ(a.Loop, r.loop) << r.what;
        // The loop leaves out the transition time: 8000 - 500 = 7500. Without a loop the length is
        // 0.
        EXPECT_EQ(a.LoopLength, r.loop ? 7500 : 0) << r.what;
    }
    struct AppRow {
        const char* slide;
        const char16_t* program;
    };
    // A program is run only when personal settings are on, Pers_RunApp is on and a file name is
    // given; the rows after the first take away one of the three at a time.
    const AppRow apps[] = {
        {"UsePersonal=1\r\nPers_RunApp=1\r\nRunAppFN=notepad.exe", u"notepad.exe"},
        {"UsePersonal=0\r\nPers_RunApp=1\r\nRunAppFN=notepad.exe", u""},
        {"UsePersonal=1\r\nPers_RunApp=0\r\nRunAppFN=notepad.exe", u""},
        {"UsePersonal=1\r\nPers_RunApp=1", u""},
    };
    for (const AppRow& r : apps) {
        TShow show(Main("opt_slidescount=1\r\nopt_synchpos1=10") + "[Slide1]\r\n" + r.slide +
                   "\r\n");
        WideString program;
        // An empty expected name stands for "no program", so the first character alone tells which
        // result is expected.
        EXPECT_EQ(show.Source->GetSlideRunApp(0, program), *r.program != 0) << r.slide;
        EXPECT_EQ(program, r.program) << r.slide;
    }
}

// GetSlideEffect throws when there is no slide to choose for, while GetEffectDuration answers 0
// for the same index, so the two must not be treated alike by a caller.
TEST(KivSource, AShowWithoutSlidesHasNoTransitionToChoose) {
    TShow show(Main("opt_fx_enable=1\r\nopt_fx_time=100\r\nopt_fx_eff2=1"));
    EXPECT_THROW(show.Source->GetSlideEffect(0), EAbort);
    EXPECT_EQ(show.Source->GetEffectDuration(0), 0);
}

TEST(KivSource, HelpersTable) {
    struct Row {
        WideChar c;
        int32_t v;
    };
    // Digits 1 to 8 stand for themselves and letters A to H, in either case, for 9 to 16. Other
    // characters, among them 0, 9 and I, fall back to variant 1.
    const Row rows[] = {{u'1', 1},  {u'8', 8}, {u'9', 1},  {u'0', 1}, {u'A', 9},
                        {u'H', 16}, {u'a', 9}, {u'h', 16}, {u'I', 1}, {u' ', 1}};
    for (const Row& r : rows)
        EXPECT_EQ(EffectVariantFromChar(r.c), r.v) << char(r.c);
    // Default construction gives the generator a fixed seed, so the shuffle and the seeds below
    // come out the same on each run.
    std::mt19937 random;
    std::vector<int32_t> values(50);
    std::iota(values.begin(), values.end(), 0);
    std::vector<int32_t> shuffled = values;
    ShuffleIntegers(shuffled, random);
    // A permutation means that no value was lost or doubled; the comparison after it makes sure
    // that the order did change.
    EXPECT_TRUE(std::is_permutation(shuffled.begin(), shuffled.end(), values.begin()));
    EXPECT_NE(shuffled, values);
    for (int i = 0; i < 100; ++i) {
        const int32_t seed = RandomSeed24(random);
        EXPECT_GE(seed, 0);
        EXPECT_LT(seed, 1 << 24);
    }
    TEffGroup group(u"13Ab");
    EXPECT_EQ(group.CharCount, 4);
    // Variant v sets bit v - 1: the characters 1, 3, A and b are variants 1, 3, 9 and 10, hence
    // bits 0, 2, 8 and 9.
    EXPECT_EQ(group.VariantSet, (1u << 0) | (1u << 2) | (1u << 8) | (1u << 9));
}

} // namespace
