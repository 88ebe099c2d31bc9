/*
 * Checks the form controller in two layers: the pure rules (styles, default bounds, cursor table)
 * as value tables, and the live behaviour against real windows on the current desktop. The live
 * tests build a test form through the controller factory, drive it by its setters or by messages
 * sent to its window, and then compare three views: the form's state, what the system reports for
 * the window, and the events the form recorded. The fixture owns the application object and the
 * forms, so a form that frees itself has to be taken off its list. Posted work such as a close
 * request runs only when a test pumps the queue.
 */
#include "RixLib/Application2/winForms.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/winHooks.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs until the queue is empty, so messages posted by a handler during the pump are handled in
// the same call. The null window filter takes the messages of every window of the thread and also
// those posted to the thread itself.
void PumpAll() {
    MSG message;
    // PeekMessageW returns nonzero for WM_QUIT too, unlike GetMessageW, so a quit message is
    // removed and dropped here and the pump goes on with what is left.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
}

// Gives screen coordinates with exclusive right and bottom edges, the same form in which the form
// keeps its bounds, so the two can be compared directly.
TRect WindowRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {r.left, r.top, r.right, r.bottom};
}

// A form whose close action and events the tests choose and watch.
class TTestForm : public TRixForm {
public:
    // Passing the factory here ties the form to a TWinFormController without relying on the
    // registered one; the static_casts of Controller() in this file depend on it.
    TTestForm() : TRixForm(&CreateWinFormController) {
        // Subscribes to the whole range from the destroy event to the adjust-bounds event, so a
        // test can count any of them; it relies on the event numbers between the two being
        // consecutive.
        for (int32_t id = FormEventDestroy; id <= FormEventAdjustBounds; ++id)
            Events().AddHandler(id, TEventHandler::Bind<&TTestForm::OnEvent>(this));
    }
    void CloseQuery(int32_t& action) override { action = CloseAction; }
    // Creates the window when there is none. A test about the absence of a window must therefore
    // ask HandleAllocated() instead.
    HWND Handle() { return static_cast<TWinFormController*>(Controller())->GetHandle(); }
    // Records the event first and reacts afterwards, so Ids holds even the events whose reaction
    // changes the form. The cast of data depends on id, as each event carries its own data type.
    void OnEvent(TCommonObject*, int32_t id, TCommonObject* data) {
        Ids.push_back(id);
        // Destroyed usually points at a local of the test, which has to outlive the form because
        // the write happens while the form is being freed.
        if (id == FormEventDestroy && Destroyed)
            *Destroyed = true;
        // Closes the form from inside its own key event. With the free action and a window, this
        // is the case where freeing at once would pull the form away from under the running
        // message.
        if (id == FormEventKey && CloseOnKey)
            Close();
        if (id == FormEventMouse) {
            auto* m = static_cast<TMouseData*>(data);
            // Entries read button/action: 1 is the left button and 4 the right; action 1 is a
            // press, 2 a release, 3 a double click. "0/0" is a plain move, which the tests filter
            // out.
            Mouse.push_back(std::to_string(m->Button) + "/" + std::to_string(m->Action));
        }
        // The handler changes the event's data in place and the sender uses the result; with
        // WidenBy at 0 the rectangle stays as it was.
        if (id == FormEventAdjustBounds)
            static_cast<TAdjustBoundsData*>(data)->Right += WidenBy;
    }
    int32_t Count(int32_t id) const {
        int32_t n = 0;
        for (int32_t i : Ids)
            n += i == id;
        return n;
    }
    int32_t CloseAction = CloseActionHide;
    bool CloseOnKey = false;
    bool* Destroyed = nullptr;
    int32_t WidenBy = 0;
    std::vector<int32_t> Ids;
    std::vector<std::string> Mouse;
};

class WinForms : public ::testing::Test {
protected:
    void SetUp() override {
        // The unit's start-up comes before any form is made, since it provides the close request
        // message. Later calls do nothing, so repeating it for each test is harmless.
        InitializeWinFormsUnit();
        m_app = CreateApplication();
        m_app->Initialize();
    }
    // Forms go first, while the application whose window owns theirs still exists. The first pump
    // handles what their destruction left in the queue, the second what the application's end
    // left.
    void TearDown() override {
        for (TTestForm* f : m_forms)
            f->Free();
        PumpAll();
        m_app->Finalize();
        m_app->Free();
        PumpAll();
        // Empties the captures so that output of this test is not found by the next one.
        TakeCapturedMessageBoxes();
        TakeCapturedDebugOutput();
    }
    // A shown form of border style 1 at (100, 120), 400 x 300.
    TTestForm* ShownForm(uint8_t borderStyle = 1) {
        auto* form = new TTestForm;
        // Registered before anything else is done with it, so the form is freed even when a later
        // step throws.
        m_forms.push_back(form);
        form->SetCaption(u"Forms test");
        form->SetBorderStyle(borderStyle);
        form->SetBoundsXYWH(100, 120, 400, 300);
        // This shows the form and so creates the window; caption, border style and bounds are set
        // before it and have to be picked up at creation rather than by changing a live window.
        form->SetStateFlag5On();
        PumpAll();
        return form;
    }
    // The test no longer frees it (it freed itself).
    void Forget(TTestForm* form) { std::erase(m_forms, form); }

    TRixApplication* m_app = nullptr;
    std::vector<TTestForm*> m_forms;
};

// The expected values are written out as numbers rather than built from the WS_ names, so they
// check the rules independently. The fifth row from the end aside, each row isolates one rule.
TEST(WinFormStyles, BorderStylesIconsAndStateMakeTheStyles) {
    struct Case {
        uint8_t border, icons, top, visible, state;
        uint32_t style, exStyle;
        const char* what;
    };
    // The state bits add to the border's bits. For the tenth row, border 1 without icons gives
    // 0x06C40000, visible adds 0x10000000 and maximized 0x01000000, which makes 0x17C40000;
    // staying on top adds 8 to the extended style 0x00010100.
    const Case cases[] = {
        {0, 15, 0, 0, 0, 0x80000000, 0x00010000, "popup: no icons count"},
        {1, 7, 0, 0, 0, 0x06CF0000, 0x00010100, "sizeable with the three icons"},
        {1, 15, 0, 0, 0, 0x06CF0000, 0x00010500, "the help icon adds context help"},
        {1, 6, 0, 0, 0, 0x06C40000, 0x00010100, "no system menu: no boxes either"},
        {2, 1, 0, 0, 0, 0x06CC0000, 0x00010180, "tool window with a system menu"},
        {3, 7, 0, 0, 0, 0x06CF0000, 0x00010180, "fixed tool window"},
        {4, 15, 0, 0, 0, 0x80800000, 0x00010100, "bordered popup: no icons count"},
        {5, 7, 0, 0, 0, 0x00CA0000, 0x00010100, "dialog: no maximize box"},
        {6, 15, 0, 0, 0, 0x00C80000, 0x00010500, "no minimize or maximize box"},
        {1, 0, 1, 1, 2, 0x17C40000, 0x00010108, "visible, maximized, on top"},
        {0, 0, 0, 1, 1, 0xB0000000, 0x00010000, "visible and minimized"},
    };
    for (const auto& c : cases) {
        TWindowStyles s = ComputeWindowStyles(c.border, c.icons, c.top, c.visible, c.state);
        EXPECT_EQ(s.Style, c.style) << c.what;
        EXPECT_EQ(s.ExStyle, c.exStyle) << c.what;
    }
    // The highest border style is 6, so 7 is the first value to fail the assertion, which surfaces
    // as EAbort.
    EXPECT_THROW(ComputeWindowStyles(7, 0, 0, 0, 0), EAbort);
}

TEST(WinFormStyles, DefaultBoundsAreThreeQuartersOfTheWorkArea) {
    struct Case {
        TRect work;
        int32_t cx, cy, caption;
        TRect bounds;
    };
    // In the first row the width is (1920 - 4) * 3 / 4 = 1437 and the left edge (1920 - 1437) / 2
    // = 241, the half dropped. The height 793 fits (1040 - 4 + 22) * 3 / 4 = 793.5, also
    // truncated. The second row is the same area moved by (100, 50), and only the position
    // follows: 341 and 173.
    const Case cases[] = {
        {{0, 0, 1920, 1040}, 4, 4, 22, {241, 123, 241 + 1437, 123 + 793}},
        {{100, 50, 2020, 1090}, 4, 4, 22, {341, 173, 341 + 1437, 173 + 793}},
        {{0, 0, 1280, 1024}, 4, 4, 19, {161, 122, 161 + 957, 122 + 779}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputeDefaultFormBounds(c.work, c.cx, c.cy, c.caption), c.bounds);
}

TEST(WinFormStyles, CursorTable) {
    auto sys = [](LPCSTR id) {
        return TCursorChoice{TCursorChoice::System, reinterpret_cast<uintptr_t>(id)};
    };
    auto prog = [](uintptr_t id) { return TCursorChoice{TCursorChoice::Program, id}; };
    const TCursorChoice hidden{TCursorChoice::Hidden, 0};
    // Covers the whole range and one number beyond each end: -24 and 1 both fall back to the
    // arrow. Numbers inside the range without a cursor of their own, such as -12 or -17, give the
    // arrow as well.
    const std::pair<int32_t, TCursorChoice> rows[] = {
        {0, sys(IDC_ARROW)},     {-1, hidden},
        {-2, sys(IDC_ARROW)},    {-3, sys(IDC_CROSS)},
        {-4, sys(IDC_IBEAM)},    {-5, sys(IDC_SIZEALL)},
        {-6, sys(IDC_SIZENESW)}, {-7, sys(IDC_SIZENS)},
        {-8, sys(IDC_SIZENWSE)}, {-9, sys(IDC_SIZEWE)},
        {-10, sys(IDC_UPARROW)}, {-11, sys(IDC_WAIT)},
        {-12, sys(IDC_ARROW)},   {-13, sys(IDC_ARROW)},
        {-14, prog(107)},        {-15, prog(135)},
        {-16, sys(IDC_ARROW)},   {-17, sys(IDC_ARROW)},
        {-18, sys(IDC_NO)},      {-19, sys(IDC_APPSTARTING)},
        {-20, sys(IDC_HELP)},    {-21, sys(IDC_HAND)},
        {-22, sys(IDC_SIZEALL)}, {-23, prog(106)},
        {-24, sys(IDC_ARROW)},   {1, sys(IDC_ARROW)},
    };
    for (const auto& [n, choice] : rows)
        EXPECT_EQ(StandardCursorChoice(n), choice) << n;
}

TEST_F(WinForms, NewFormHasTheDefaultBoundsAndNoWindow) {
    auto* form = new TTestForm;
    m_forms.push_back(form);
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // The expected value uses the current work area and metrics, so the test holds on any display
    // size; the rule itself is checked with fixed numbers elsewhere.
    EXPECT_EQ(form->GetBounds(),
              ComputeDefaultFormBounds({work.left, work.top, work.right, work.bottom},
                                       GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME),
                                       GetSystemMetrics(SM_CYCAPTION)));
    // Asked before the other calls to show that constructing the form and reading its bounds did
    // not create a window.
    EXPECT_FALSE(static_cast<TWinFormController*>(form->Controller())->HandleAllocated());
    EXPECT_FALSE(form->HasCapture());
    // Goes to the controller directly, so the failed assertion is seen here and no window gets
    // created on the way.
    EXPECT_THROW(form->Controller()->Invalidate(), EAbort) << "needs a window";
    EXPECT_THROW(form->Controller()->Activate(), EAbort) << "needs a window";
}

TEST_F(WinForms, ShownFormIsARealWindowOfItsState) {
    TTestForm* form = ShownForm();
    HWND h = form->Handle();
    ASSERT_TRUE(IsWindow(h));
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    EXPECT_EQ(std::wstring(cls), L"TRixForm");
    EXPECT_EQ(GetClassLongW(h, GCL_STYLE), FormClassStyle) << "double clicks need CS_DBLCLKS";
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_EQ(form->Visible(), 1) << "learnt from WM_SHOWWINDOW";
    // The expected styles come from the form's present state, including the visibility it learnt
    // from the window, and are compared in full here, without a mask.
    TWindowStyles want = ComputeWindowStyles(*form);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(h, GWL_STYLE)), want.Style);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(h, GWL_EXSTYLE)), want.ExStyle);
    EXPECT_EQ(WindowRect(h), (TRect{100, 120, 500, 420}));
    EXPECT_EQ(form->GetBounds(), (TRect{100, 120, 500, 420}));
    EXPECT_EQ(GetWindow(h, GW_OWNER), m_app->Handle());
    wchar_t text[64] = {};
    GetWindowTextW(h, text, 64);
    EXPECT_EQ(std::wstring(text), L"Forms test");
    // The window's moves come back as state.
    SetWindowPos(h, nullptr, 30, 40, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(form->GetBounds(), (TRect{30, 40, 230, 190}));
    form->SetCaption(u"Renamed");
    EXPECT_EQ(form->GetCaption(), u"Renamed") << "learnt from WM_SETTEXT";
    // A new owner needs a new window.
    form->SetStateFlag8(1);
    HWND again = form->Handle();
    EXPECT_NE(again, h);
    // The first window was owned by the application's window; with the unowned flag set there is
    // no owner at all. The old handle must not be used after this change.
    EXPECT_EQ(GetWindow(again, GW_OWNER), nullptr);
}

TEST_F(WinForms, StateSettersReachTheLiveWindow) {
    TTestForm* form = ShownForm();
    HWND h = form->Handle();
    form->SetStateFlag9(1);
    EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(form->StayOnTop(), 1);
    form->SetStateFlag10(WindowStateMaximized);
    EXPECT_TRUE(IsZoomed(h));
    EXPECT_EQ(form->WindowState(), WindowStateMaximized);
    form->SetStateFlag10(WindowStateNormal);
    EXPECT_FALSE(IsZoomed(h));
    EXPECT_EQ(form->WindowState(), WindowStateNormal);
    // Clearing the record here and again before the release keeps the two capture counts apart.
    form->Ids.clear();
    form->Controller()->SetCapture();
    EXPECT_TRUE(form->HasCapture());
    EXPECT_GE(form->Count(FormEventCaptureChanged), 1);
    form->Ids.clear();
    form->Controller()->ReleaseCapture();
    EXPECT_FALSE(form->HasCapture());
    EXPECT_EQ(form->Count(FormEventCaptureChanged), 1) << "from WM_CAPTURECHANGED";
    form->SetStateFlag5(0);
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_EQ(form->Visible(), 0);
    // Calls the controller itself because its return value is what matters: false means the window
    // did not take the change.
    EXPECT_FALSE(form->Controller()->SetStateFlag10(WindowStateMaximized))
        << "a hidden window keeps its state for the next showing";
}

TEST_F(WinForms, KeyHandlerChangesTheKeyDefaultProcessingSees) {
    TTestForm* form = ShownForm();
    struct TZeroKey {
        void On(TCommonObject*, int32_t, TCommonObject* data) {
            static_cast<TKeybordData*>(data)->Key = 0;
        }
    } zero;
    // The test form's own handler stays registered too; this one overwrites the key in the shared
    // event data.
    form->Events().AddHandler(FormEventKey, TEventHandler::Bind<&TZeroKey::On>(&zero));
    struct TAfterKey {
        std::vector<uint32_t> Seen;
        void Hook(HWND, TWinMessage& message) {
            if (message.Msg == WM_KEYDOWN)
                Seen.push_back(message.WParam);
        }
    } after;
    auto* controller = static_cast<TWinFormController*>(form->Controller());
    TAfterHookHandler hook = TAfterHookHandler::Bind<&TAfterKey::Hook>(&after);
    // An after-hook sees the message once the controller has handled it, so its WParam shows what
    // default processing was given. The hook refers to a local and is removed before the test
    // ends.
    HookManager().AddAfterHook(controller->HookKey(), hook);
    SendMessageW(form->Handle(), WM_KEYDOWN, 'B', 0);
    HookManager().RemoveAfterHook(controller->HookKey(), hook);
    // The key sent was 'B'; a single 0 proves both that the handler's change was written back and
    // that the message came through once.
    EXPECT_EQ(after.Seen, std::vector<uint32_t>{0});
}

TEST_F(WinForms, BorderStyleChangesRewriteTheLiveWindow) {
    TTestForm* form = ShownForm();
    HWND h = form->Handle();
    // The system keeps WS_CLIPSIBLINGS on every top-level window and WS_EX_WINDOWEDGE only
    // on framed ones; the rest is the form's.
    const uint32_t styleMask = FormStyleBits & ~WS_CLIPSIBLINGS;
    // The mask works out as 0x00010488: the extended bits of the form plus topmost (8) and context
    // help (0x400), without the window edge (0x100).
    const uint32_t exMask =
        (FormExStyleBits | WS_EX_TOPMOST | WS_EX_CONTEXTHELP) & ~WS_EX_WINDOWEDGE;
    // The form starts with style 1 and the list ends with it, so each step is a real change, and
    // the last one restores a framed window for the icon checks below.
    for (uint8_t style : {0, 2, 3, 4, 5, 6, 1}) {
        form->Ids.clear();
        form->SetBorderStyle(style);
        TWindowStyles want = ComputeWindowStyles(*form);
        EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(h, GWL_STYLE)) & styleMask,
                  want.Style & styleMask)
            << int(style);
        EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(h, GWL_EXSTYLE)) & exMask,
                  want.ExStyle & exMask)
            << int(style);
        // Once for the state, once more after the window has the styles.
        EXPECT_EQ(form->Count(FormEventBorderStyle), 2) << int(style);
        // The guard flag marks the controller's own rewriting of the styles. Left set, it would
        // make later changes by others look like the controller's own.
        EXPECT_EQ(form->Controller() ? static_cast<TWinFormController*>(form->Controller())->Flags()
                                     : 1u,
                  0u);
    }
    form->SetBorderIcons(BorderIconSystemMenu | BorderIconHelp);
    // Style 1 allows the minimize and maximize boxes, so their absence here comes from the icons
    // alone.
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(h, GWL_STYLE)) &
                  (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              static_cast<uint32_t>(WS_SYSMENU));
    EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_CONTEXTHELP);
}

TEST_F(WinForms, OtherStyleChangesAreUndoneWhileTheStateSaysOtherwise) {
    TTestForm* form = ShownForm(2);
    HWND h = form->Handle();
    LONG style = GetWindowLongW(h, GWL_STYLE);
    // SetWindowLongW sends its style-change messages before it returns, so reading the style back
    // at once shows what the controller made of the attempt.
    SetWindowLongW(h, GWL_STYLE, style & ~WS_CAPTION & ~WS_THICKFRAME);
    EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME),
              WS_CAPTION | WS_THICKFRAME);
    LONG ex = GetWindowLongW(h, GWL_EXSTYLE);
    // One call mixes a bit the form decides with one it does not, to show that the correction
    // works bit by bit instead of refusing the whole change.
    SetWindowLongW(h, GWL_EXSTYLE, (ex & ~WS_EX_TOOLWINDOW) | WS_EX_ACCEPTFILES);
    EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)
        << "bits the form does not decide may change";
}

TEST_F(WinForms, CloseActions) {
    struct Case {
        int32_t action;
        bool visible, iconic;
        const char* what;
    };
    const Case cases[] = {
        {CloseActionNone, true, false, "kept"},
        {CloseActionHide, false, false, "hidden"},
        {CloseActionMinimize, true, true, "minimized"},
    };
    for (const auto& c : cases) {
        // A fresh form for each action, since the previous one may be hidden or minimized; all of
        // them stay on the fixture's list until TearDown.
        TTestForm* form = ShownForm();
        form->CloseAction = c.action;
        HWND h = form->Handle();
        SendMessageW(h, WM_CLOSE, 0, 0);
        PumpAll();
        EXPECT_EQ(IsWindowVisible(h) != FALSE, c.visible) << c.what;
        EXPECT_EQ(form->Visible() != 0, c.visible) << c.what;
        EXPECT_EQ(IsIconic(h) != FALSE, c.iconic) << c.what;
        EXPECT_EQ(form->WindowState() == WindowStateMinimized, c.iconic) << c.what;
    }
    TTestForm* form = ShownForm();
    form->CloseAction = 7;
    // Calls Close directly, not through WM_CLOSE: an exception raised during message handling goes
    // to the application's handler and would not reach this check.
    EXPECT_THROW(form->Controller()->Close(), EAbort);
}

TEST_F(WinForms, CloseWithFreeFromAKeyHandlerWaitsForTheCloseRequest) {
    TTestForm* form = ShownForm();
    bool destroyed = false;
    form->Destroyed = &destroyed;
    form->CloseAction = CloseActionFree;
    form->CloseOnKey = true;
    HWND h = form->Handle();
    // SendMessageW runs the whole key handling, including the nested Close, before it returns, but
    // does not dispatch posted messages; the close request is therefore still waiting at the
    // checks that follow.
    SendMessageW(h, WM_KEYDOWN, 'A', 0);
    EXPECT_FALSE(destroyed) << "the form outlives the message that closed it";
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(FormCloseRequestMessage(), 5122u) << "the second private message";
    // From here on the pump will free the form, and both the pointer and the fixture's entry would
    // be stale.
    Forget(form);
    PumpAll();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(WinForms, CloseRequestSurvivesTheWindowMadeAnewForAnotherOwner) {
    TTestForm* form = ShownForm();
    bool destroyed = false;
    form->Destroyed = &destroyed;
    form->CloseAction = CloseActionFree;
    HWND old = form->Handle();
    form->Close(); // posts the request to the current window
    // Destroying the old window discards the messages posted to it, so the request survives only
    // if it is posted again to the new window.
    form->SetStateFlag8(1);
    HWND made = form->Handle();
    EXPECT_FALSE(IsWindow(old));
    EXPECT_TRUE(IsWindow(made));
    EXPECT_FALSE(destroyed);
    Forget(form);
    PumpAll();
    EXPECT_TRUE(destroyed) << "the request reached the new window";
    EXPECT_FALSE(IsWindow(made));
}

TEST_F(WinForms, RefusedWindowCreationLeavesNoDeadHandle) {
    // Made by hand, because ShownForm would create the window before the hook is in place.
    auto* form = new TTestForm;
    m_forms.push_back(form);
    struct TRefuse {
        void Hook(HWND, TWinMessage& message, bool& handled) {
            if (message.Msg == WM_NCCREATE) {
                // Returning FALSE from WM_NCCREATE makes the creation fail after the window has
                // already received messages, so the controller may have stored a handle that is
                // dead by the time creation fails.
                message.Result = 0; // FALSE: CreateWindowEx fails
                handled = true;
            }
        }
    } refuse;
    auto* controller = static_cast<TWinFormController*>(form->Controller());
    TBeforeHookHandler hook = TBeforeHookHandler::Bind<&TRefuse::Hook>(&refuse);
    // Hooks are keyed by the controller and not by the window, which is why one can be set before
    // any window exists.
    HookManager().AddWindowHook(controller->HookKey(), hook);
    EXPECT_THROW(form->Handle(), EOSError);
    EXPECT_FALSE(controller->HandleAllocated());
    // Without this the second creation would be refused as well.
    HookManager().RemoveWindowHook(controller->HookKey(), hook);
    HWND made = form->Handle();
    EXPECT_TRUE(IsWindow(made)) << "the next request makes a real window";
    EXPECT_TRUE(controller->HandleAllocated());
}

TEST_F(WinForms, CloseWithFreeWithoutAWindowFreesAtOnce) {
    // Not put on the fixture's list: Close frees this form before it returns, as there is no
    // window and so no message in progress to wait for.
    auto* form = new TTestForm;
    bool destroyed = false;
    form->Destroyed = &destroyed;
    form->CloseAction = CloseActionFree;
    form->Close();
    EXPECT_TRUE(destroyed);
}

TEST_F(WinForms, DoubleClickGivesDownThenDoubleClick) {
    TTestForm* form = ShownForm();
    HWND h = form->Handle();
    // The message is sent without a preceding WM_LBUTTONDOWN, so the press reported before the
    // double click has to come from the controller.
    SendMessageW(h, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 20));
    SendMessageW(h, WM_RBUTTONDBLCLK, MK_RBUTTON, MAKELPARAM(10, 20));
    // Moves of the real pointer over the window may come in between.
    std::vector<std::string> presses;
    for (const std::string& m : form->Mouse)
        if (m != "0/0")
            presses.push_back(m);
    EXPECT_EQ(presses, (std::vector<std::string>{"1/1", "1/3", "4/1", "4/3"}));
}

TEST_F(WinForms, TwoRealClicksMakeADoubleClick) {
    TTestForm* form = ShownForm();
    HWND h = form->Handle();
    // Real input goes to whatever window is on top at that point, so the form is raised above the
    // others first.
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(h);
    // The first click gives press and release; the second press gives press and double click, then
    // its release.
    const std::vector<std::string> expected{"1/1", "1/2", "1/1", "1/3", "1/2"};
    std::vector<std::string> presses;
    // The pointer is shared with every program on the display: another one moving it away
    // between the presses spoils the pair, and the attempt is made again.
    for (int attempt = 0; attempt < 3 && presses != expected; ++attempt) {
        if (attempt > 0)
            Sleep(GetDoubleClickTime() + 100);
        // The centre of the form's window: 100 + 400 / 2 and 120 + 300 / 2.
        SetCursorPos(250, 270);
        PumpAll();
        form->Mouse.clear();
        INPUT clicks[4] = {};
        for (int i = 0; i < 4; ++i) {
            clicks[i].type = INPUT_MOUSE;
            clicks[i].mi.dwFlags = i % 2 == 0 ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        }
        ASSERT_EQ(SendInput(4, clicks, sizeof(INPUT)), 4u);
        // The system makes the double click from the second press; wait (bounded) for it.
        for (int i = 0; i < 200; ++i) {
            PumpAll();
            if (std::find(form->Mouse.begin(), form->Mouse.end(), "1/3") != form->Mouse.end())
                break;
            // Sleeps until input arrives or 10 ms pass, so 200 rounds limit the wait to about two
            // seconds.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        presses.clear();
        for (const std::string& m : form->Mouse)
            if (m != "0/0")
                presses.push_back(m);
    }
    EXPECT_EQ(presses, expected);
}

TEST_F(WinForms, ActivationReadsTheLowWordOnly) {
    TTestForm* form = ShownForm();
    HWND h = form->Handle();
    SendMessageW(h, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    EXPECT_TRUE(form->Active());
    // Deactivated while minimized: the high word is set, the window is not active.
    SendMessageW(h, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0);
    EXPECT_FALSE(form->Active());
    SendMessageW(h, WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 1), 0);
    EXPECT_TRUE(form->Active());
}

// A window of another class under the pointer: counts the hit tests it is asked.
int g_otherHitTests = 0;
LRESULT CALLBACK OtherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCHITTEST)
        ++g_otherHitTests;
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WinForms, CursorIsSetAtOnceOnlyOverTheFormsOwnClientArea) {
    TTestForm* form = ShownForm();
    HWND h = form->Handle();
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    POINT centre{250, 270};
    SetCursorPos(centre.x, centre.y);
    // The immediate cursor checks mean nothing if another window covers the point, so the test
    // stops here in that case.
    ASSERT_EQ(WindowFromPoint(centre), h);
    form->SetCursor(-1);
    EXPECT_EQ(GetCursor(), nullptr) << "hidden at once";
    form->SetCursor(-3);
    // System cursors are shared, so loading the same one again gives the same handle and the
    // handles can be compared.
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_CROSS)));
    // WM_SETCURSOR over the client area sets the form's cursor.
    form->SetCursor(-4);
    // The low word of lParam is the hit-test result; HTCLIENT is what makes this the form's
    // business rather than that of the frame.
    SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_IBEAM)));

    WNDCLASSW wc{};
    wc.lpfnWndProc = OtherWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FormsTestOther";
    RegisterClassW(&wc);
    // Spans 200 to 300 by 220 to 320, so it covers the pointer at (250, 270) while the form's
    // window lies beneath.
    HWND other = CreateWindowExW(WS_EX_TOPMOST, L"FormsTestOther", L"", WS_POPUP | WS_VISIBLE, 200,
                                 220, 100, 100, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(other);
    // Gone again however the test ends: a window left behind holds up the process's exit.
    struct TOtherGuard {
        HWND Window;
        HINSTANCE Instance;
        ~TOtherGuard() {
            // The window goes before the class, because a class cannot be unregistered while a
            // window of it exists.
            DestroyWindow(Window);
            UnregisterClassW(L"FormsTestOther", Instance);
        }
    } guard{other, wc.hInstance};
    // The form gives up its topmost place first, so that the other window is certain to lie above
    // it.
    SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    PumpAll();
    ASSERT_EQ(WindowFromPoint(centre), other);
    HCURSOR before = GetCursor();
    // Finding the window under the pointer hit-tests it already; nothing more may ask it.
    g_otherHitTests = 0;
    WindowFromPoint(centre);
    // This is the count for one lookup. SetCursor may do that one lookup, and anything above the
    // count would mean a hit test was sent to a window that is not the form's.
    int finding = g_otherHitTests;
    g_otherHitTests = 0;
    form->SetCursor(-11);
    EXPECT_EQ(g_otherHitTests, finding) << "another window is not asked";
    EXPECT_EQ(GetCursor(), before);
    // The cursor on screen stays as it was, yet the form remembers its new one for when the
    // pointer is over it.
    EXPECT_EQ(form->GetCursor(), -11);
}

TEST_F(WinForms, FixedToolWindowHasNoSizingBorders) {
    // Both styles have the sizing frame in their window styles, so style 1 serves as the
    // comparison: only the hit test tells them apart.
    for (uint8_t style : {1, 3}) {
        TTestForm* form = ShownForm(style);
        HWND h = form->Handle();
        TRect r = WindowRect(h);
        LRESULT hit =
            SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(r.Left + 1, (r.Top + r.Bottom) / 2));
        EXPECT_EQ(hit, style == 3 ? HTCLIENT : HTLEFT) << int(style);
    }
}

TEST_F(WinForms, SizingGoesThroughAdjustBoundsAndHooksComeFirst) {
    TTestForm* form = ShownForm();
    HWND h = form->Handle();
    form->WidenBy = 40;
    RECT dragged{100, 120, 500, 420};
    SendMessageW(h, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&dragged));
    // The dragged edge 500 plus the 40 added by the form's handler; the result is written back
    // into the rectangle the message points to, as WM_SIZING requires.
    EXPECT_EQ(dragged.right, 540);

    struct TSwallowClose {
        int Seen = 0;
        void Hook(HWND, TWinMessage& message, bool& handled) {
            if (message.Msg == WM_CLOSE) {
                ++Seen;
                handled = true;
            }
        }
    } swallow;
    auto* controller = static_cast<TWinFormController*>(form->Controller());
    TBeforeHookHandler hook = TBeforeHookHandler::Bind<&TSwallowClose::Hook>(&swallow);
    HookManager().AddWindowHook(controller->HookKey(), hook);
    // With this action an unhooked WM_CLOSE would hide the window, so a window still visible
    // proves that the controller never got the message.
    form->CloseAction = CloseActionHide;
    SendMessageW(h, WM_CLOSE, 0, 0);
    HookManager().RemoveWindowHook(controller->HookKey(), hook);
    EXPECT_EQ(swallow.Seen, 1);
    EXPECT_TRUE(IsWindowVisible(h)) << "the hook consumed the close";
}

} // namespace
