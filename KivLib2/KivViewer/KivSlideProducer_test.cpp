/*
 * Checks the slide producer against small shows written as text and parsed by MakeRigSource. The
 * cases cover the view's size and placement, the search for visible slides, dialog lookup, and the
 * containers with their offsets and transitions. Most use the same three-slide show, whose 3000 ms
 * cycle is the base of the expected numbers. Each producer is created without owning its source,
 * so the source is declared first and outlives it.
 */
#include "KivLib2/KivViewer/KivSlideProducer.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/EngineRig.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Slide hosts make a text producer, which needs glyph outlines.
class SlideProducer : public ::testing::Test {
    // As a fixture member it is in place before a test's body runs and outlives the producers made
    // there.
    TSquareVectorizerScope m_vectorizer;
};

// Three slides ending at 1000, 2000 and 3000 ms; the first fades in for 1000 ms, the second
// for 500 ms, the third is a cut.
std::string ThreeSlides(const std::string& mainKeys = "") {
    // The extra keys are placed inside [Main], so they must not open a section of their own. The
    // two Effect_Class values differ so that a test can tell which slide's transition it received.
    return "[Main]\r\nopt_slidescount=3\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\n"
           "opt_synchpos3=3000\r\n" +
           mainKeys +
           "\r\n[Slide1]\r\nUsePersonal=1\r\nPers_Effect=1\r\nEffect_Class=3\r\nEffectTime=1000\r\n"
           "\r\n[Slide2]\r\nUsePersonal=1\r\nPers_Effect=1\r\nEffect_Class=5\r\nEffectTime=500\r\n"
           "\r\n[Slide3]\r\n";
}

// Each row gives a show's keys and a screen, then the whole view and the part of it that is
// visible. The ratio 1.3324 gives 1080 * 1.3324 = 1438.99, rounded to 1439 and then made even,
// 1440; the 1441 wide view equals its screen and stays odd.
TEST_F(SlideProducer, ViewSizeAndPlacement) {
    struct Row {
        const char* keys;
        TSize screen;
        bool cover;
        // The view before clipping, which may exceed the screen when covering.
        TSize view;
        // Left, top, right and bottom after clipping, or all zero when nothing is visible.
        TRect rect;
        const char* why;
    } rows[] = {
        {"MinorVersion=13\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n",
         {1920, 1080},
         false,
         {1440, 1080},
         {240, 0, 1680, 1080},
         "4:3 fitted into 16:9"},
        {"MinorVersion=13\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n",
         {1920, 1080},
         true,
         {1920, 1440},
         {0, 0, 1920, 1080},
         "covering, clipped by the rectangle"},
        {"opt_scr_width=800\r\nopt_scr_height=600\r\nopt_scr_fullfixedsize=1\r\n",
         {1920, 1080},
         false,
         {800, 600},
         {560, 240, 1360, 840},
         "fixed size is not enlarged"},
        {"MinorVersion=12\r\nopt_scr_ratio=1.3324\r\n",
         {1920, 1080},
         false,
         {1440, 1080},
         {240, 0, 1680, 1080},
         "an odd width below the screen's grows by one"},
        {"opt_scr_width=1441\r\nopt_scr_height=1081\r\nopt_scr_fullfixedsize=1\r\n",
         {1441, 1081},
         false,
         {1441, 1081},
         {0, 0, 1441, 1081},
         "the screen's own odd width"},
        {"MinorVersion=13\r\n",
         {1920, 1080},
         false,
         {1920, 1080},
         {0, 0, 1920, 1080},
         "no base size: the screen's ratio"},
        {"MinorVersion=13\r\nopt_scr_width=800\r\nopt_scr_height=0\r\n",
         {1920, 1080},
         false,
         {1920, 1080},
         {0, 0, 1920, 1080},
         "a base side of 0: the screen's ratio"},
        {"MinorVersion=13\r\nopt_scr_width=0\r\nopt_scr_height=600\r\n",
         {1024, 768},
         false,
         {1024, 768},
         {0, 0, 1024, 768},
         "the other base side 0"},
        {"MinorVersion=12\r\n",
         {1024, 768},
         false,
         {1024, 768},
         {0, 0, 1024, 768},
         "old show without a ratio: the screen's"},
        {"MinorVersion=12\r\nopt_scr_ratio=1e30\r\n",
         {1024, 768},
         false,
         {1024, 0},
         {0, 0, 0, 0},
         "an absurd ratio stays in range and leaves nothing to show"},
        {"MinorVersion=13\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n",
         {0, 0},
         false,
         {0, 0},
         {0, 0, 0, 0},
         "no screen"},
    };
    for (const Row& r : rows) {
        TOwned<TKivSource> source = MakeRigSource(ThreeSlides(r.keys));
        TOwned<TSlideProducer> producer(new TSlideProducer(source.get(), false));
        producer->SetViewSize(r.screen, r.cover, 100, 100);
        // For the ratio of 1e30 the width is capped at 16777216; fitting that into 1024 shrinks
        // the height of 768 to about 0.047, which rounds to 0.
        EXPECT_EQ(producer->ViewSize(), r.view) << r.why;
        EXPECT_EQ(producer->GetViewRect(), r.rect) << r.why;
        EXPECT_EQ(producer->FitMode(), r.cover ? ViewCover : ViewFit) << r.why;
        const TSize s = producer->GetScreenSize();
        // The camera's distance follows the visible height, so the covering row expects 1080 and
        // not the view's 1440.
        EXPECT_EQ(producer->GetCameraPosition().z, -float(s.cy)) << r.why;
    }
}

// One producer serves the whole table, so its cursor carries over from row to row and the order
// matters: early rows walk forward, later ones jump far ahead and come back.
TEST_F(SlideProducer, FindSlideRangeWalksAndJumpsWholeCycles) {
    TOwned<TKivSource> source = MakeRigSource(ThreeSlides());
    ASSERT_EQ(source->SlideTimes()[0].Incoming, 1000);
    // The first slide ends at 1000 and stays for the 500 ms in which the second fades in. The rows
    // around 1500 depend on this, so the test stops here if the source computes otherwise.
    ASSERT_EQ(source->SlideTimes()[0].Gone, 1500);
    TOwned<TSlideProducer> producer(new TSlideProducer(source.get(), false));
    struct Row {
        double x;
        // Index -1 is the blank lead-in, and indices from 3 on belong to later cycles. At
        // 3000000100 a million cycles of 3000 ms have passed, so slide 3000000 is 100 ms into its
        // fade over slide 2999999.
        int32_t first, last;
        const char* why;
    } rows[] = {
        {0, -1, 0, "the first slide fades in over the blank lead-in"},
        {999, -1, 0, "still fading in"},
        {1200, 0, 1, "the second slide fades in"},
        {1500, 0, 1, "the gone time still shows the outgoing slide"},
        {1600, 1, 1, "the second alone"},
        {2000, 1, 2, "a cut at the boundary"},
        {2500, 2, 2, "the third"},
        {3000000100.0, 2999999, 3000000, "a million cycles ahead"},
        {3200, 2, 3, "back: the last slide and the next cycle's first"},
        {-1e12, -1, -1, "long before the show"},
        {1e300, 0, 0, "beyond any index"},
        {1200, 0, 1, "and back again"},
    };
    for (const Row& r : rows) {
        // Neither value is expected in the table, so an output left unwritten shows up.
        int32_t first = 99, last = 99;
        producer->FindSlideRange(r.x, first, last);
        if (r.x == 1e300) {
            EXPECT_LE(first, last) << r.why; // it returns, whatever the index
            continue;
        }
        EXPECT_EQ(first, r.first) << r.why;
        EXPECT_EQ(last, r.last) << r.why;
    }
    // Shows with nothing to walk name no slide, whatever the time, rather than divide by a
    // cycle of nothing.
    struct Empty {
        // The second text has no opt_synchpos keys, so its slides add up to a cycle of length 0,
        // which must be caught separately from a count of 0.
        const char* text;
        const char* why;
    } empties[] = {
        {"[Main]\r\nopt_slidescount=0\r\n", "no slides"},
        {"[Main]\r\nopt_slidescount=3\r\n[Slide1]\r\n[Slide2]\r\n[Slide3]\r\n",
         "three slides of no length"},
    };
    for (const Empty& e : empties) {
        TOwned<TKivSource> empty = MakeRigSource(e.text);
        TOwned<TSlideProducer> none(new TSlideProducer(empty.get(), false));
        // Times before, at and far beyond the start take the same early return.
        for (double x : {-5.0, 0.0, 1000.0, 1e300}) {
            int32_t first = 5, last = 5;
            none->FindSlideRange(x, first, last);
            EXPECT_EQ(first, -1) << e.why << " at " << x;
            EXPECT_EQ(last, -1) << e.why << " at " << x;
        }
    }
}

// Covers both ways to a section: quiz is second in the list and is read from dialog_2_, while help
// and other are unlisted and found under their own names. The listed intro would need dialog_1_,
// which the show lacks, so it is expected to be null just like the unknown name.
TEST_F(SlideProducer, DialogsByNameAndListedKey) {
    const std::string keys = "opt_customdialogscount=2\r\ncustom_dialog1=intro\r\n"
                             "custom_dialog2=quiz\r\n";
    const std::string sections = "\r\n[dialog_2_]\r\nDialogPause=1\r\n\r\n[dialog_help]\r\n"
                                 "\r\n[dialog_other]\r\n";
    TOwned<TKivSource> source = MakeRigSource(ThreeSlides(keys) + sections);
    TOwned<TSlideProducer> producer(new TSlideProducer(source.get(), false));
    producer->SetViewSize({800, 600}, false, 100, 100);
    struct Row {
        const char16_t* name;
        bool found;
        // Only dialog_2_ sets DialogPause, so a true value also shows that quiz got the right
        // section.
        bool pauses;
    } rows[] = {
        {u"quiz", true, true},    {u"help", true, false},     {u"other", true, false},
        {u"intro", false, false}, {u"missing", false, false},
    };
    for (const Row& r : rows) {
        TOwned<TKivDialog> dialog(producer->CreateDialog(r.name));
        ASSERT_EQ(dialog != nullptr, r.found) << WideToUTF8(r.name);
        if (!dialog)
            continue;
        EXPECT_EQ(dialog->DialogName, WideString(r.name));
        EXPECT_EQ(dialog->PausesShow, r.pauses);
        // A new dialog has fade level 0 and stays invisible until its level is raised.
        EXPECT_EQ(dialog->GetBaseOpacity(), 0);
        EXPECT_EQ(dialog->Start(), 0);
    }
    // A claimed count far beyond the keys is looked up no further than the cut.
    TOwned<TKivSource> huge =
        MakeRigSource(ThreeSlides("opt_customdialogscount=2000000000\r\n") + sections);
    // SetViewSize is not called here: the lookup works without it, and the dialog is merely given
    // a size of 0 x 0.
    TOwned<TSlideProducer> p2(new TSlideProducer(huge.get(), false));
    TOwned<TKivDialog> help(p2->CreateDialog(u"help"));
    // The name is not listed, so the search runs through the 1024 keys the count is cut to before
    // it falls back to the dialog's own section.
    EXPECT_NE(help, nullptr);
}

TEST_F(SlideProducer, ContainersCarryCycleOffsetsAndTransitions) {
    TOwned<TKivSource> source = MakeRigSource(ThreeSlides());
    TOwned<TSlideProducer> producer(new TSlideProducer(source.get(), false));
    producer->SetViewSize({800, 600}, false, 100, 100);
    // No timing has been set yet, so the assertion in MakeContainer throws.
    EXPECT_THROW(TOwned<TDrawContainer>(producer->MakeContainer(0)), EAbort);
    TRef<TTiming> timing = TRef<TTiming>::Adopt(new TTiming);
    producer->SetCurrentTiming(timing.Get());
    struct Row {
        int32_t index;
        // Start and gone include the cycle: index 4 is the second slide one cycle on, so its 1000
        // and 2000 become 4000 and 5000 with an offset of 3000. The lead-in is gone at 1000, when
        // the first slide's fade is complete.
        double start, gone, offset;
        int32_t transitionClass; // -1: none
    } rows[] = {
        {0, 0, 1500, 0, 3},
        {1, 1000, 2000, 0, 5},
        {4, 4000, 5000, 3000, 5},
        {-1, -1073741823.0, 1000, 0, -1},
    };
    for (const Row& r : rows) {
        // Freed at the end of each round, before the producer whose host its slide was built with.
        TOwned<TDrawContainer> c(producer->MakeContainer(r.index));
        ASSERT_NE(c->Slide, nullptr) << r.index;
        EXPECT_EQ(c->Index, r.index);
        EXPECT_EQ(c->Start(), r.start) << r.index;
        EXPECT_EQ(c->Gone(), r.gone) << r.index;
        EXPECT_EQ(c->CycleOffset, r.offset) << r.index;
        EXPECT_EQ(c->ShowSerial, producer->Serial());
        if (r.transitionClass < 0) {
            // The lead-in slide is built without a transition, so there is no progress to check.
            EXPECT_EQ(c->Filter, nullptr);
            continue;
        }
        ASSERT_NE(c->Filter, nullptr);
        EXPECT_EQ(c->Filter->TransitionClass, r.transitionClass);
        // A quarter of a second into the slide, given in show time with the cycle included.
        c->SetTime(r.start + 250);
        EXPECT_EQ(c->Filter->Progress, 250) << r.index;
        // The tree runs on first-cycle time: for index 4 it is updated to 4250 - 3000 = 1250, and
        // its own start is taken off that.
        EXPECT_EQ(c->Slide->TimeSinceStart(), r.start + 250 - r.offset - c->Slide->Start());
    }
}

} // namespace
