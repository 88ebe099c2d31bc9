/*
 * Exercises the window allocator and the show viewer with a form that has no real window, while
 * the engine runs on its own thread as it does in use. The fixture installs the music and
 * allocator hooks, makes the viewer, and collects what its callbacks report. Replies of the engine
 * thread wait in the fixture's queue until a test delivers them, so callbacks run on the test's
 * own thread and a test decides when a reply takes effect. Teardown frees the viewer first,
 * because its engine thread may use the log, the queue and the form until then.
 */
#include "KivLib2/KivViewer/KivShowViewer.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/EngineRig.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t FrameWidth = 8;
constexpr int32_t FrameHeight = 30;

// A window that is not there: every change lands in the form's own state; the client area
// is the bounds less a fixed frame.
class TNoWindowController : public TFormController {
public:
    using TFormController::TFormController;
    void GetDefaultBounds(TRect& rect) override { rect = {100, 100, 420, 340}; }
    bool HasCapture() override { return false; }
    TPoint ClientToScreen(TPoint p) override { return p; }
    TPoint ScreenToClient(TPoint p) override { return p; }
    bool SetBounds(const TRect&) override {
        ++BoundsCalls;
        return false;
    }
    bool SetCaption(const WideString&) override { return false; }
    bool SetCursor(int32_t) override { return false; }
    bool SetVisible(uint8_t) override { return false; }
    bool SetStateFlag8(uint8_t) override { return false; }
    bool SetStateFlag9(uint8_t) override { return false; }
    bool SetStateFlag10(uint8_t) override { return false; }
    bool SetBorderStyle(uint8_t) override { return false; }
    bool SetBorderIcons(uint8_t) override { return false; }
    void Activate() override {}
    void Close() override {}
    void SetCapture() override {}
    void ReleaseCapture() override {}
    void Invalidate() override {}
    void InvalidateRect(const TRect&) override {}
    // Takes the fixed frame off the form's present bounds, which is where the allocator's frame
    // extras come from. The default bounds are 320 by 240, so the client area is 312 by 210 and
    // the extras are 8 and 30.
    void GetClientRect(TRect& rect) override {
        TRect b = m_form->GetBounds();
        rect = {0, 0, b.Width() - FrameWidth, b.Height() - FrameHeight};
    }
    // Shared by all forms and never reset, so a test compares it with a value saved earlier, not
    // with zero.
    static inline int32_t BoundsCalls = 0;
};

TFormController* MakeNoWindowController(TRixForm* form) {
    return new TNoWindowController(form);
}

// An allocator over the rig's controller and recording drawer.
class TRigControllerAllocator : public TControllerAllocator {
public:
    // Starts off screen, so making the allocator already shifts the form to the left.
    explicit TRigControllerAllocator(TRixForm* form) : TControllerAllocator(form, true) {}
    bool SetupDrawer(TKivDrawController* holder, TOwned<TDrawController>& controller, int32_t retry,
                     bool& acceleration, int32_t mode, TSize size,
                     TOwned<TDeviceDrawer>& drawer) override {
        // Adds the frame extras so that the client area gets the asked size: 320 by 240 gives an
        // area from 10, 20 to 338, 290. While off screen only the width and height reach the form;
        // the corner 10, 20 is kept for later.
        SetBounds(10, 20, size.cx + m_extraWidth, size.cy + m_extraHeight);
        return Rig.Allocate(holder, controller, retry, acceleration, mode, size, drawer);
    }
    TRigAllocator Rig;
};

// Borrowed: the viewer owns the allocator, so this may be read only while that viewer lives.
TRigControllerAllocator* g_lastAllocator = nullptr;
TControllerAllocator* MakeRigControllerAllocator(TRixForm* form) {
    g_lastAllocator = new TRigControllerAllocator(form);
    return g_lastAllocator;
}

// Two slides with empty sections. The seeks to 1200 and 1700 both lie between the two opt_synchpos
// values.
std::string ShowText() {
    return "[Main]\r\nopt_slidescount=2\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\n"
           "opt_scr_width=320\r\nopt_scr_height=240\r\n[Slide1]\r\n[Slide2]\r\n";
}

class ShowViewer : public ::testing::Test {
protected:
    void SetUp() override {
        m_form = new TRixForm(&MakeNoWindowController);
        // Both hooks are global and must be in place before the first open, which makes the engine
        // and the allocator; teardown clears them for the next test.
        SetEngineMusicFactory([](TKivSource*) { return new TSteppedMusic; });
        SetAllocContollerAllocator(&MakeRigControllerAllocator);
        m_viewer = new TKivShowViewer(m_form, &m_app);
        m_viewer->OnPosition = [this](TKivShowViewer*, int32_t position, bool) {
            Positions.push_back(position);
        };
        m_viewer->OnAction = [this](TKivShowViewer*, const TKivActionInfo& action) {
            Actions.push_back(action);
        };
    }
    void TearDown() override {
        // Must come first, since it ends the engine thread. The test that frees the viewer itself
        // leaves a null pointer here.
        FreeObject(m_viewer);
        // The engine thread wrote into it until the viewer was gone.
        if (m_capturingLog)
            SetGlobalLog(nullptr);
        // Takes out replies the engine posted before it ended, while the form still exists.
        m_app.Deliver();
        m_form->Free();
        SetAllocContollerAllocator(nullptr);
        SetEngineMusicFactory(nullptr);
    }
    void Open() {
        TRigShowParts parts = MakeRigShowParts(ShowText());
        // Both parts are owned here and end with this call; the viewer is handed references only.
        TOwned<TFileAccessor> accessor(parts.Accessor);
        TOwned<TIniStorage> ini(parts.Ini);
        m_viewer->OpenShow(*accessor, *ini, 0);
    }
    // Delivers replies until the condition holds (a bounded wait on the engine thread).
    template <class F>
    bool DeliverUntil(F done) {
        // Up to 5000 rounds with a sleep of 1 ms, so at least about five seconds before giving up.
        // The condition is checked right after a delivery on the same thread, so it can read what
        // the callbacks stored without a lock.
        for (int32_t i = 0; i < 5000; ++i) {
            m_app.Deliver();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    TSquareVectorizerScope m_vectorizer;
    TRigQueue m_app;
    TRixForm* m_form = nullptr;
    TKivShowViewer* m_viewer = nullptr;
    bool m_capturingLog = false;
    std::vector<int32_t> Positions;
    std::vector<TKivActionInfo> Actions;
};

TEST(ControllerAllocator, WaitsOffScreenAndMovesIntoPlaceWhenAsked) {
    TOwned<TRixForm> form(new TRixForm(&MakeNoWindowController));
    TRigControllerAllocator allocator(form.get());
    EXPECT_EQ(allocator.FrameExtraWidth(), FrameWidth);
    EXPECT_EQ(allocator.FrameExtraHeight(), FrameHeight);
    // The default left and right edges, 100 and 420, become -9900 and -9580; top and bottom stay.
    EXPECT_EQ(form->GetBounds(), (TRect{100 - OffScreenShift, 100, 420 - OffScreenShift, 340}));
    EXPECT_EQ(form->Visible(), 1);

    struct TStep {
        const char* name;
        TRect area;
        TRect expected;
    } steps[] = {
        {"an empty area while none is set changes nothing", {}, {-9900, 100, -9580, 340}},
        {"size only while off screen", {10, 20, 310, 220}, {-9900, 100, -9600, 300}},
        {"the same area changes nothing", {10, 20, 310, 220}, {-9900, 100, -9600, 300}},
    };
    // The steps share one allocator, so their order matters. The first area equals the initial
    // empty one. The second is 300 by 200, so the left edge stays at -9900 and the right becomes
    // -9600, while top 100 gives bottom 300. The third repeats it.
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.name);
        allocator.SetBoundsRect(step.area);
        EXPECT_EQ(form->GetBounds(), step.expected);
    }
    int32_t calls = TNoWindowController::BoundsCalls;
    // Left 10, top 20, width 300 and height 200 make the same rectangle as the last step, now
    // given as a size.
    allocator.SetBounds(10, 20, 300, 200);
    EXPECT_EQ(TNoWindowController::BoundsCalls, calls) << "unchanged area applies nothing";
    // Applies the remembered area whole, so the corner 10, 20 held back until now reaches the
    // form.
    allocator.LeaveOffScreen();
    EXPECT_FALSE(allocator.OffScreen());
    EXPECT_EQ(form->GetBounds(), (TRect{10, 20, 310, 220}));
    allocator.SetBounds(0, 0, 100, 50);
    EXPECT_EQ(form->GetBounds(), (TRect{0, 0, 100, 50})) << "in place, the whole area applies";
}

TEST_F(ShowViewer, NoAllocatorHookIsAFailedAssertion) {
    // Undoes the fixture's hook before the open, because the hook is asked for an allocator only
    // then.
    SetAllocContollerAllocator(nullptr);
    EXPECT_THROW(Open(), EAbort);
    EXPECT_EQ(m_viewer->Engine(), nullptr);
}

TEST_F(ShowViewer, RequestsBeforeTheEngineRunsAreDroppedAndNegativeSeeksIgnored) {
    EXPECT_TRUE(m_viewer->Paused());
    m_viewer->MouseEvent(0, 5, 0, 0, 5);
    m_viewer->CaptureFrame();
    m_viewer->SetPosition(1500);
    // The viewer remembers the position by itself, with no engine to seek; the refused -1 must
    // leave this value alone.
    EXPECT_EQ(m_viewer->Position(), 1500);
    m_viewer->SetPosition(-1);
    EXPECT_EQ(m_viewer->Position(), 1500);
    EXPECT_EQ(m_viewer->Engine(), nullptr);
}

// The global log's lines while installed; the engine thread writes too.
class TLinesLog : public TLog {
public:
    void WriteLine(const WideString& text) override {
        // Readers of the lines take the same lock, because the engine thread may be adding one.
        std::lock_guard<std::mutex> lock(Lock);
        Lines.push_back(text);
    }
    std::mutex Lock;
    std::vector<WideString> Lines;
};

TEST_F(ShowViewer, FirstOpenStartsTheEngineAndTheFirstFrameBringsTheWindowIntoPlace) {
    auto* log = new TLinesLog;
    // Installed before the open so that no line of the starting engine is missed. The flag tells
    // teardown to remove the log, after the viewer is freed.
    SetGlobalLog(log);
    m_capturingLog = true;
    Open();
    ASSERT_NE(m_viewer->Engine(), nullptr);
    EXPECT_TRUE(m_viewer->Engine()->Running());
    ASSERT_NE(g_lastAllocator, nullptr);
    // Holds even if the engine has already drawn: nothing was delivered since the open, so the
    // first-frame reply cannot have moved the window yet.
    EXPECT_TRUE(g_lastAllocator->OffScreen());
    EXPECT_LT(m_form->GetLeft(), -5000);
    ASSERT_TRUE(DeliverUntil([&] { return !g_lastAllocator->OffScreen(); }));
    EXPECT_EQ(m_form->GetLeft(), 10);
    EXPECT_EQ(m_form->GetTop(), 20);
    EXPECT_EQ(g_lastAllocator->Rig.Calls, 1);
    // The log says when, counted from the process's start, the first frame came on screen.
    const WideString prefix = u"TKivShowViewer: First frame shown at ";
    const WideString suffix = u" ms after process start";
    int shown = 0;
    {
        std::lock_guard<std::mutex> lock(log->Lock);
        for (const WideString& line : log->Lines) {
            if (!line.starts_with(prefix))
                continue;
            ++shown;
            // The strict size comparison demands at least one character between prefix and suffix.
            // Without it an empty number would pass the digit check below, and overlapping ends
            // would make the length subtraction wrap around.
            const bool framed =
                line.ends_with(suffix) && line.size() > prefix.size() + suffix.size();
            EXPECT_TRUE(framed) << WideToUTF8(line);
            if (!framed)
                continue;
            const WideString number =
                line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
            EXPECT_TRUE(std::all_of(number.begin(), number.end(), [](char16_t c) {
                return c >= u'0' && c <= u'9';
            })) << WideToUTF8(line);
        }
    }
    EXPECT_EQ(shown, 1);
}

TEST_F(ShowViewer, LaterFirstFramesLeaveAResizedWindowAlone) {
    Open();
    ASSERT_TRUE(DeliverUntil([&] { return !g_lastAllocator->OffScreen(); }));
    const TRect placed = g_lastAllocator->DrawArea();
    ASSERT_EQ(m_form->GetBounds(), placed);
    // The user drags the frame; the device made again for the new size shows its first
    // frame, as every re-created device does.
    const TRect resized{placed.Left, placed.Top, placed.Right + 150, placed.Bottom + 90};
    // Changes the form directly, so the allocator still remembers the old area. Applying that area
    // again on the next first frame would shrink the window by 150 and 90.
    m_form->SetBounds(resized);
    m_viewer->Engine()->PostEvent(EngineReplyFirstFrame, {}, false, nullptr);
    m_app.Deliver();
    EXPECT_EQ(m_form->GetBounds(), resized) << "the window keeps the size it was given";
}

TEST_F(ShowViewer, SeeksCarryNewRequestNumbersAndOnlyTheLatestReportArrives) {
    Open();
    TKivEngine* engine = m_viewer->Engine();
    int32_t before = engine->RequestCounter();
    // Nothing is delivered between the open and the second seek, so a report queued for an earlier
    // position meets the newer request number when it arrives.
    m_viewer->SetPosition(1200);
    m_viewer->SetPosition(1700);
    EXPECT_EQ(engine->RequestCounter(), before + 2);
    EXPECT_EQ(m_viewer->Position(), 1700);
    ASSERT_TRUE(DeliverUntil([&] { return !Positions.empty(); }));
    // A report for the start at 0 or for the seek to 1200 would show up here as a position below
    // 1700.
    for (int32_t p : Positions)
        EXPECT_GE(p, 1700) << "no report of the earlier seek";
    EXPECT_EQ(m_viewer->Position(), Positions.back());
}

TEST_F(ShowViewer, ActionRepliesReachTheActionCallbackWithTheirText) {
    Open();
    TKivEngine* engine = m_viewer->Engine();
    struct TCase {
        int32_t kind, index;
        const char16_t* text;
    } cases[] = {{3, 0, u""}, {7, 2, u""}, {10, 0, u"notepad"}};
    for (const TCase& row : cases) {
        // The reply carries the kind first and the index second; the text travels as an object,
        // and an empty text as null, which must come back as empty text.
        int32_t ints[] = {row.kind, row.index};
        engine->PostEvent(EngineReplyAction, ints, true,
                          *row.text ? new TStrValue(row.text) : nullptr);
    }
    // The replies were posted from this thread, so one delivery is enough and no waiting is
    // needed.
    m_app.Deliver();
    ASSERT_EQ(Actions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        TKivActionInfo expected;
        MakeActionInfo(static_cast<uint8_t>(cases[i].kind), cases[i].index, cases[i].text,
                       expected);
        EXPECT_EQ(Actions[i], expected);
    }
    m_viewer->ClearCallbacks();
    int32_t ints[] = {1, 0};
    engine->PostEvent(EngineReplyAction, ints, false, nullptr);
    m_app.Deliver();
    EXPECT_EQ(Actions.size(), 3u) << "cleared callbacks hear nothing";
}

TEST_F(ShowViewer, StoppingEndsTheEngineThreadAndFreeingAfterwardsIsSafe) {
    Open();
    // Stands in for the application's loop: it keeps handling replies while the viewer waits, and
    // sleeps so that the wait does not spin.
    m_viewer->WaitHook = [&] {
        m_app.Deliver();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    TKivEngine* engine = m_viewer->Engine();
    m_viewer->StopEngine();
    // Stopping ends the thread but keeps the engine object, so it can still be asked.
    EXPECT_FALSE(engine->Running());
    FreeObject(m_viewer);
    // Keeps teardown from freeing the viewer a second time.
    m_viewer = nullptr;
}

TEST_F(ShowViewer, StoppingBeforeAnyShowOpenedWaitsForNothing) {
    // A window closed before its first show opened has no engine to stop: the wait hook,
    // which would spin until an engine thread ends, must not run at all.
    int32_t waits = 0;
    m_viewer->WaitHook = [&] { ++waits; };
    m_viewer->StopEngine();
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(m_viewer->Engine(), nullptr);
    EXPECT_EQ(m_viewer->Allocator(), nullptr) << "stopping makes no allocator either";
}

} // namespace
