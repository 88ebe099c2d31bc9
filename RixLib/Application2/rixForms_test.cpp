/*
 * Drives a form through a controller with no real window behind it, and checks the state the form
 * keeps, the events it fires and their order. A test builds the form with MakeRecording, usually
 * attaches handlers, then calls setters, input methods or ApplyUpdates and compares the ids or
 * strings collected. The controller's answer, taken from g_handled, decides whether the form
 * stores a setter's change and fires for it. The globals are shared between tests, so SetUp clears
 * the log and the answer, and the last test leaves the controller factory at null again.
 */
#include "RixLib/Application2/rixForms.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for a window: records what the form asks and answers "handled" as told.
std::vector<std::string> g_log;
// The answer Record gives for the setters. SetUp puts it back to false, so a test that leaves it
// alone exercises the form's own handling of a change.
bool g_handled = false;
// Raised by the controller's constructor and lowered in its Dispose, so a handler can tell whether
// the teardown has reached the controller.
bool g_controllerAlive = false;

// The geometry queries return fixed numbers to compare with, and the setters go through Record.
class TRecordingController : public TFormController {
public:
    using TFormController::TFormController;
    // A constructor with this signature takes the place of the inherited one, so creating a
    // controller from a form also marks it as alive.
    TRecordingController(TRixForm* form) : TFormController(form) { g_controllerAlive = true; }
    void Dispose() override {
        g_log.push_back("controller freed");
        g_controllerAlive = false;
        TFormController::Dispose();
    }
    // A new form takes its bounds from here: 100 wide and 200 high at 10, 20. The rows of the
    // SetBounds test are worked out from these numbers.
    void GetDefaultBounds(TRect& rect) override { rect = {10, 20, 110, 220}; }
    bool HasCapture() override { return false; }
    // The offsets differ between the axes, so swapped coordinates would show: screen 1005, 2007
    // goes back to client 5, 7.
    TPoint ClientToScreen(TPoint p) override { return {p.X + 1000, p.Y + 2000}; }
    TPoint ScreenToClient(TPoint p) override { return {p.X - 1000, p.Y - 2000}; }
    bool SetBounds(const TRect&) override { return Record("SetBounds"); }
    bool SetCaption(const WideString&) override { return Record("SetCaption"); }
    bool SetCursor(int32_t) override { return Record("SetCursor"); }
    bool SetVisible(uint8_t) override { return Record("SetVisible"); }
    bool SetStateFlag8(uint8_t) override { return Record("SetStateFlag8"); }
    bool SetStateFlag9(uint8_t) override { return Record("SetStateFlag9"); }
    bool SetStateFlag10(uint8_t) override { return Record("SetStateFlag10"); }
    bool SetBorderStyle(uint8_t) override { return Record("SetBorderStyle"); }
    bool SetBorderIcons(uint8_t) override { return Record("SetBorderIcons"); }
    void Activate() override {}
    void Close() override {}
    void SetCapture() override {}
    void ReleaseCapture() override {}
    void Invalidate() override {}
    void InvalidateRect(const TRect&) override {}
    // Smaller than the 100 by 200 outer bounds, so a form that answered with its own size instead
    // of asking the controller would fail.
    void GetClientRect(TRect& rect) override { rect = {0, 0, 90, 180}; }

private:
    bool Record(const char* what) {
        g_log.push_back(what);
        return g_handled;
    }
};

// Passed to the form's constructor or to SetFormControllerFactory. The form frees the controller
// it gets from here, as the destroy test shows.
TFormController* MakeRecording(TRixForm* form) {
    return new TRecordingController(form);
}

// Logs every event a form fires, with the state the handler sees.
class TEventRecorder {
public:
    explicit TEventRecorder(TRixForm& form) : m_form(form) {
        // The state events only: the recorder may go before the form does.
        for (int32_t id = FormEventActivated; id <= FormEventBorderIcons; ++id)
            form.Events().AddHandler(id, TEventHandler::Bind<&TEventRecorder::OnEvent>(this));
    }
    void OnEvent(TCommonObject* sender, int32_t id, TCommonObject*) {
        EXPECT_EQ(sender, &m_form);
        Ids.push_back(id);
        // The bounds are read inside the handler, so the list shows what the form held while the
        // event was firing rather than after the call.
        if (id == FormEventPosition || id == FormEventSize)
            Bounds.push_back(m_form.GetBounds());
    }
    std::vector<int32_t> Ids;
    std::vector<TRect> Bounds;

private:
    TRixForm& m_form;
};

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_handled = false;
    }
};

// Bounds, client area and point conversion come from the recording controller. The test that sets
// values to themselves builds on the style 1 and icons 7 checked here.
TEST_F(FormTest, NewFormHasTheInitialStateAndTheControllersBounds) {
    TOwned<TRixForm> form(new TRixForm(MakeRecording));
    EXPECT_EQ(form->GetBounds(), (TRect{10, 20, 110, 220}));
    EXPECT_EQ(form->GetCaption(), u"");
    EXPECT_EQ(form->GetCursor(), 0);
    EXPECT_EQ(form->Visible(), 0);
    EXPECT_EQ(form->Unowned(), 0);
    EXPECT_EQ(form->StayOnTop(), 0);
    EXPECT_EQ(form->WindowState(), 0);
    EXPECT_EQ(form->BorderStyle(), 1);
    EXPECT_EQ(form->BorderIcons(), 7);
    EXPECT_FALSE(form->Active());
    EXPECT_EQ(form->ScreenToClient({1005, 2007}), (TPoint{5, 7}));
    EXPECT_EQ(form->GetClientRect(), (TRect{0, 0, 90, 180}));
}

// The controller declines SetBounds here, so the form stores the rectangle and fires the events
// itself.
TEST_F(FormTest, SetBoundsWithoutWindowFiresSizeBeforePositionAndOnlyWhatChanged) {
    struct Case {
        TRect rect;
        std::vector<int32_t> events;
        const char* what;
    };
    // Measured against the starting 10, 20, 110, 220: the first row is 200 by 300 at a new corner,
    // the second keeps the corner but grows to 290 by 280, and the third moves while staying 100
    // by 200.
    const Case cases[] = {
        {{50, 60, 250, 360}, {FormEventSize, FormEventPosition}, "both changed"},
        {{10, 20, 300, 300}, {FormEventSize}, "size only"},
        {{0, 0, 100, 200}, {FormEventPosition}, "position only"},
        {{10, 20, 110, 220}, {}, "nothing changed"},
    };
    for (const auto& c : cases) {
        TOwned<TRixForm> form(new TRixForm(MakeRecording));
        TEventRecorder rec(*form);
        form->SetBounds(c.rect);
        EXPECT_EQ(rec.Ids, c.events) << c.what;
        EXPECT_EQ(form->GetBounds(), c.rect) << c.what;
        // Both values are in place before the first handler runs.
        for (const TRect& seen : rec.Bounds)
            EXPECT_EQ(seen, c.rect) << c.what;
    }
}

TEST_F(FormTest, AdjustBoundsHandlerWidensWhatSetBoundsStores) {
    struct TWiden {
        void On(TCommonObject*, int32_t, TCommonObject* data) {
            static_cast<TAdjustBoundsData*>(data)->Right += 40;
        }
    } widen;
    // Declared after widen, so the form is destroyed first and the handler's target outlives it.
    TOwned<TRixForm> form(new TRixForm(MakeRecording));
    form->Events().AddHandler(FormEventAdjustBounds, TEventHandler::Bind<&TWiden::On>(&widen));
    // Width 100 gives a right edge of 100; the handler adds 40 to it in place before the form
    // stores the rectangle, hence 140.
    form->SetBoundsXYWH(0, 0, 100, 50);
    EXPECT_EQ(form->GetBounds(), (TRect{0, 0, 140, 50}));
}

TEST_F(FormTest, SettersGoToTheControllerFirst) {
    // A row holds the call to make, the name the controller must log, the event expected when the
    // change is left to the form, and a check that reads the value back. The lambdas capture
    // nothing, so they convert to plain function pointers.
    struct Case {
        void (*set)(TRixForm&);
        const char* call;
        int32_t event;
        bool (*applied)(const TRixForm&);
    };
    // The new values differ from the starting ones, such as style 3 against 1 and icons 1 against
    // 7. An equal value would fire nothing and fail the unhandled pass.
    const Case cases[] = {
        {[](TRixForm& f) { f.SetCaption(u"Show"); }, "SetCaption", FormEventCaption,
         [](const TRixForm& f) { return f.GetCaption() == u"Show"; }},
        {[](TRixForm& f) { f.SetCursor(-11); }, "SetCursor", FormEventCursor,
         [](const TRixForm& f) { return f.GetCursor() == -11; }},
        {[](TRixForm& f) { f.SetStateFlag5On(); }, "SetVisible", FormEventVisible,
         [](const TRixForm& f) { return f.Visible() == 1; }},
        {[](TRixForm& f) { f.SetStateFlag8(1); }, "SetStateFlag8", FormEventUnowned,
         [](const TRixForm& f) { return f.Unowned() == 1; }},
        {[](TRixForm& f) { f.SetStateFlag9(1); }, "SetStateFlag9", FormEventStayOnTop,
         [](const TRixForm& f) { return f.StayOnTop() == 1; }},
        {[](TRixForm& f) { f.SetStateFlag10(2); }, "SetStateFlag10", FormEventWindowState,
         [](const TRixForm& f) { return f.WindowState() == 2; }},
        {[](TRixForm& f) { f.SetBorderStyle(3); }, "SetBorderStyle", FormEventBorderStyle,
         [](const TRixForm& f) { return f.BorderStyle() == 3; }},
        {[](TRixForm& f) { f.SetBorderIcons(1); }, "SetBorderIcons", FormEventBorderIcons,
         [](const TRixForm& f) { return f.BorderIcons() == 1; }},
    };
    for (bool handled : {false, true}) {
        for (const auto& c : cases) {
            // Without this, g_log[0] would stay at the first case's entry.
            g_log.clear();
            g_handled = handled;
            TOwned<TRixForm> form(new TRixForm(MakeRecording));
            TEventRecorder rec(*form);
            c.set(*form);
            // Stops the test when nothing was logged, because g_log[0] would then read past the
            // end.
            ASSERT_FALSE(g_log.empty());
            EXPECT_EQ(g_log[0], c.call);
            // A handled change is the window's to report; only an unhandled one is the form's.
            EXPECT_EQ(c.applied(*form), !handled) << c.call;
            EXPECT_EQ(rec.Ids, handled ? std::vector<int32_t>{} : std::vector<int32_t>{c.event})
                << c.call;
        }
    }
}

TEST_F(FormTest, SettingAValueToItselfFiresNothing) {
    TOwned<TRixForm> form(new TRixForm(MakeRecording));
    // Set before the recorder is attached, so this first, real change is not counted.
    form->SetCaption(u"A");
    TEventRecorder rec(*form);
    form->SetCaption(u"A");
    // Style 1, icons 7 and the 0 below are the values a new form starts with.
    form->SetBorderStyle(1);
    form->SetBorderIcons(7);
    form->SetStateFlag5(0);
    EXPECT_TRUE(rec.Ids.empty());
}

// Puts -1 for the state hook into the same list as the event ids, so one comparison shows where
// the hook runs between the events.
class THookedForm : public TRixForm {
public:
    using TRixForm::TRixForm;
    void StateHook() override { Log.push_back(-1); }
    std::vector<int32_t> Log;
};

TEST_F(FormTest, BatchIsAppliedWholeThenFiredInOrder) {
    TOwned<THookedForm> form(new THookedForm(MakeRecording));
    struct TWatch {
        THookedForm* Form;
        void On(TCommonObject*, int32_t id, TCommonObject*) {
            Form->Log.push_back(id);
            // The last update of the batch is in the state when the first event fires.
            EXPECT_EQ(Form->WindowState(), 2);
            EXPECT_TRUE(Form->Active());
        }
    } watch{form.get()};
    for (int32_t id : {FormEventActivated, FormEventPosition, FormEventSize, FormEventCaption,
                       FormEventWindowState})
        form->Events().AddHandler(id, TEventHandler::Bind<&TWatch::On>(&watch));
    // Position 5, 6 followed by size 30 by 40 gives the rectangle 5, 6, 35, 46. The empty caption
    // equals the starting one.
    TFormUpdate batch[] = {FormUpdateOf(FormUpdateActivate), FormCaptionUpdate(u""),
                           FormPositionUpdate(5, 6), FormSizeUpdate(30, 40),
                           FormByteUpdate(FormUpdateWindowState, 2)};
    // This batch enters through the controller and the one below through the form itself. The
    // count is passed by hand and has to match the array.
    form->Controller()->ApplyUpdates(batch, 5);
    // The unchanged caption fires nothing; the size change is followed by the state hook.
    EXPECT_EQ(form->Log, (std::vector<int32_t>{FormEventActivated, FormEventPosition, FormEventSize,
                                               -1, FormEventWindowState}));
    EXPECT_EQ(form->GetBounds(), (TRect{5, 6, 35, 46}));
    // Activating an active form changes nothing.
    form->Log.clear();
    TFormUpdate again = FormUpdateOf(FormUpdateActivate);
    form->ApplyUpdates(&again, 1);
    EXPECT_TRUE(form->Log.empty());
}

// Its state hook writes into a record that outlives it.
class TOutlivedForm : public TRixForm {
public:
    explicit TOutlivedForm(std::vector<int32_t>& seen) : TRixForm(MakeRecording), Seen(seen) {}
    void StateHook() override { Seen.push_back(-1); }
    std::vector<int32_t>& Seen;
};

// The form has to notice that a handler has freed it, and stop without firing later events or
// running the state hook.
TEST_F(FormTest, AHandlerThatFreesTheFormEndsTheBatch) {
    // Each row: the event whose handler frees the form, and the events seen up to then.
    struct Row {
        int32_t freeAt;
        // The second row has no -1 after the size event, since the hook must be skipped once the
        // form is gone. In the last row the form survives that event, so the hook runs.
        std::vector<int32_t> seen;
    } rows[] = {
        {FormEventActivated, {FormEventActivated}},
        {FormEventSize, {FormEventActivated, FormEventPosition, FormEventSize}},
        {FormEventWindowState,
         {FormEventActivated, FormEventPosition, FormEventSize, -1, FormEventWindowState}},
    };
    for (const Row& r : rows) {
        std::vector<int32_t> seen;
        // A plain pointer, because the handler frees the form and an owner would free it a second
        // time.
        auto* form = new TOutlivedForm(seen);
        struct TFreer {
            TRixForm* Form;
            std::vector<int32_t>* Seen;
            int32_t FreeAt;
            void On(TCommonObject*, int32_t id, TCommonObject*) {
                // Logged before the form is freed, so the freeing event is itself the last entry.
                Seen->push_back(id);
                if (id == FreeAt)
                    Form->Free(); // as a controller does after close action 2
            }
        } freer{form, &seen, r.freeAt};
        for (int32_t id :
             {FormEventActivated, FormEventPosition, FormEventSize, FormEventWindowState})
            form->Events().AddHandler(id, TEventHandler::Bind<&TFreer::On>(&freer));
        TFormUpdate batch[] = {FormUpdateOf(FormUpdateActivate), FormPositionUpdate(5, 6),
                               FormSizeUpdate(30, 40), FormByteUpdate(FormUpdateWindowState, 2)};
        // The controller is freed along with its form in the middle of this call, so the call must
        // return without using either.
        form->Controller()->ApplyUpdates(batch, 4);
        EXPECT_EQ(seen, r.seen) << r.freeAt;
    }
}

TEST_F(FormTest, MalformedBatchesFailAndChangeNothing) {
    // One form serves the three rows, so a change that slipped through in one of them would still
    // show at the end.
    TOwned<TRixForm> form(new TRixForm(MakeRecording));
    TEventRecorder rec(*form);
    // Valid by itself and first in the failing rows. The caption staying empty shows that a batch
    // is checked as a whole before its first update is applied.
    TFormUpdate good = FormCaptionUpdate(u"changed");
    struct Case {
        std::vector<TFormUpdate> batch;
        // Kept apart from the vector's size: the first row holds a valid update but announces 0.
        int32_t count;
        const char* what;
    };
    const Case cases[] = {
        {{good}, 0, "empty batch"},
        {{good, FormUpdateOf(FormUpdateCapture)}, 2, "capture is no state"},
        {{good, FormUpdateOf(13)}, 2, "kind above 12"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(form->ApplyUpdates(c.batch.data(), c.count), EAbort) << c.what;
        EXPECT_EQ(form->GetCaption(), u"") << c.what;
    }
    EXPECT_TRUE(rec.Ids.empty());
}

TEST_F(FormTest, InputEventsCarryTheirDataAndKeyChangesComeBack) {
    TOwned<TRixForm> form(new TRixForm(MakeRecording));
    struct TInput {
        std::vector<std::string> Seen;
        // The id tells which type data points to, and the casts rely on that pairing. The last
        // branch can assume the wheel because just three ids are bound.
        void On(TCommonObject*, int32_t id, TCommonObject* data) {
            if (id == FormEventKey) {
                auto* k = static_cast<TKeybordData*>(data);
                Seen.push_back("key " + std::to_string(k->Key) + " " + std::to_string(k->Kind) +
                               " " + std::to_string(k->Shift));
                // Written into the event's data, from where KeyEvent passes it back to the
                // caller's variable.
                k->Key = 0;
            } else if (id == FormEventMouse) {
                auto* m = static_cast<TMouseData*>(data);
                Seen.push_back("mouse " + std::to_string(m->X) + "," + std::to_string(m->Y) + " " +
                               std::to_string(m->Button) + " " + std::to_string(m->Action));
            } else {
                auto* w = static_cast<TMouseWheelData*>(data);
                Seen.push_back("wheel " + std::to_string(w->X) + "," + std::to_string(w->Y) + " " +
                               std::to_string(w->Steps));
            }
        }
    } input;
    for (int32_t id : {FormEventKey, FormEventMouse, FormEventWheel})
        form->Events().AddHandler(id, TEventHandler::Bind<&TInput::On>(&input));
    // 65 in decimal, which is how the handler logs it.
    uint16_t key = 0x41;
    form->KeyEvent(ssCtrl, key, KeyKindDown);
    EXPECT_EQ(key, 0) << "the handler's key reaches the window's default processing";
    // The point is 3, 4, with the action and the button standing between its coordinates. The log
    // prints the button, 1, before the action, 3.
    form->MouseEvent(ssLeft, 3, MouseActionDoubleClick, MouseButtonLeft, 4);
    // The point is -7, 9 and the steps are -2. The negative numbers show that the signs survive
    // the trip.
    form->MouseWheelEvent(0, -7, -2, 9);
    EXPECT_EQ(input.Seen,
              (std::vector<std::string>{"key 65 1 4", "mouse 3,4 1 3", "wheel -7,9 -2"}));
}

TEST_F(FormTest, FreeingFiresDestroyBeforeAnythingIsReleased) {
    auto* form = new TRixForm(MakeRecording);
    struct TOnDestroy {
        void On(TCommonObject* sender, int32_t, TCommonObject*) {
            auto* f = static_cast<TRixForm*>(sender);
            // Goes into the same log as the controller's own entry, so the comparison shows which
            // of the two came first.
            g_log.push_back(g_controllerAlive && f->Controller() ? "destroy event, controller alive"
                                                                 : "destroy event, too late");
        }
    } onDestroy;
    form->Events().AddHandler(FormEventDestroy, TEventHandler::Bind<&TOnDestroy::On>(&onDestroy));
    // Cleared right before the form is freed, so the expected entries are the ones that Free
    // itself causes.
    g_log.clear();
    form->Free();
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"destroy event, controller alive", "controller freed"}));
}

// Takes the global factory from unset to set and back. It needs the null at the start, so a test
// that left a factory registered would break it.
TEST_F(FormTest, GlobalFactoryIsNeededOnceAndOnlyOnce) {
    ASSERT_EQ(FormControllerFactory(), nullptr);
    // With no factory passed in or registered, the form cannot get a controller, and its
    // constructor throws.
    EXPECT_THROW(TRixForm form, EAbort);
    SetFormControllerFactory(MakeRecording);
    // Registering again throws even though it is the same function.
    EXPECT_THROW(SetFormControllerFactory(MakeRecording), EAbort);
    {
        // The inner scope frees this form before the factory is taken away.
        TOwned<TRixForm> form(new TRixForm);
        EXPECT_NE(dynamic_cast<TRecordingController*>(form->Controller()), nullptr);
    }
    // Null is accepted while a factory is set, unlike a second factory.
    SetFormControllerFactory(nullptr);
    // The base constructor rejects a missing form, so the body that raises g_controllerAlive does
    // not run.
    EXPECT_THROW(TRecordingController(nullptr), EAbort);
}

} // namespace
