/*
 * Checks the window gates, the procedure thunks and window subclassing against real Win32 windows.
 * Gate tests send the same calls through the wide and the ANSI gate and confirm many of the
 * results with direct W functions, so that a gate is not judged only by its own answers. Window
 * tests use a fixture class whose procedure answers one private message with 1000; subclass tests
 * put logging objects in front of it and read from the answer and the log which procedures the
 * message passed. Tests that expect a subclass count of 0 or no executable allocator also depend
 * on earlier tests having released their thunks.
 */
#include "RixLib/Win32/winWndAPI.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winVirtualMemoryManager.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// From the range that starts at WM_USER, which is private to a window class, so the system does
// not send it by itself and each log entry stems from a send made by a test.
constexpr UINT TestMessage = WM_USER + 77;

// A window procedure object: logs its name and the message, answers the test message, and
// passes everything on to the procedure it replaced.
struct TProcObject {
    std::string Name;
    // Borrowed, and may be shared by several objects so that one list shows the order in which
    // they ran; null turns logging off.
    std::vector<std::string>* Log = nullptr;
    // Null makes this object the end of the chain: it then computes the answer to the test message
    // itself and leaves the rest to DefWindowProcW.
    WNDPROC Previous = nullptr;
    HWND LastWindow = nullptr;
    int Throw = 0; // 1: a library exception, 2: EAbort

    TProcObject(std::string name, std::vector<std::string>* log)
        : Name(std::move(name)), Log(log) {}

    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Set before any throw or forwarding, so it tells that the object was entered whatever
        // happens next.
        LastWindow = window;
        if (message == TestMessage) {
            if (Log)
                Log->push_back(Name);
            if (Throw == 1)
                throw EConvertError("thunk fault");
            if (Throw == 2)
                throw EAbort("quiet");
            // The factor 10 makes swapped parameters visible: 2 and 5 give 25, the other way round
            // 52.
            if (!Previous)
                return static_cast<LRESULT>(wParam * 10 + lParam);
        }
        // CallWindowProcW is needed because the value that stands for a window's previous
        // procedure can be a system handle instead of a callable address when the ANSI and wide
        // forms differ.
        return Previous ? CallWindowProcW(Previous, window, message, wParam, lParam)
                        : DefWindowProcW(window, message, wParam, lParam);
    }
    TWndProcCode Entry() { return WndProcEntry<&TProcObject::WindowProc, TProcObject>(); }
};

// The bottom of the chain in window tests; 1000 cannot be mistaken for the 0 that DefWindowProcW
// gives for an unknown message.
LRESULT CALLBACK AnswerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == TestMessage)
        return 1000;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registers a class of its own and makes windows of it through a gate.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test's thread the main thread if nothing has done so yet; subclassing is
        // refused on other threads.
        InitializeWndApiUnit();
        TWndClassRecord record;
        record.WndProc = &AnswerProc;
        record.Instance = GetModuleHandleW(nullptr);
        record.ClassName = u"KivGateTestClass";
        ASSERT_NE(WideWndAPI().RegisterClass(record), 0);
    }
    void TearDown() override {
        // Windows go before the class, since a class with living windows cannot be unregistered.
        // The IsWindow test skips failed creations (null), windows the test destroyed itself and
        // children that went with their parent.
        for (HWND w : m_windows)
            if (IsWindow(w))
                DestroyWindow(w);
        WideWndAPI().UnregisterClass(u"KivGateTestClass", GetModuleHandleW(nullptr));
        // Drops boxes the test left behind so that they are not counted by a later one.
        TakeCapturedMessageBoxes();
    }
    // Records the handle even when creation failed, so callers check the result where it matters.
    HWND Make(TWndAPI& gate, uint32_t style, int x, int y, int w, int h, HWND parent = nullptr,
              WideString name = u"") {
        TWndCreateParams params;
        params.ClassName = u"KivGateTestClass";
        params.WindowName = std::move(name);
        params.Style = style;
        params.X = x;
        params.Y = y;
        params.Width = w;
        params.Height = h;
        params.Parent = parent;
        HWND window = gate.CreateWindow(params, nullptr);
        m_windows.push_back(window);
        return window;
    }
    std::vector<HWND> m_windows;
};

} // namespace

TEST(WndGate, WideGateIsChosenOnUnicodeWindows) {
    InitializeWndApiUnit();
    EXPECT_EQ(&WndAPI(), IsUnicodeWindows() ? &WideWndAPI() : &AnsiWndAPI());
    EXPECT_EQ(MainThreadId(), GetCurrentThreadId());
}

TEST(WndGate, ShowStatesMapToShowCommands) {
    // The position in the table is the state index. SW_MAXIMIZE and SW_SHOWMAXIMIZED have the same
    // value, so states 1 and 6 expect the same command.
    const int32_t expected[12] = {SW_HIDE,          SW_MAXIMIZE,       SW_MINIMIZE,
                                  SW_RESTORE,       SW_SHOW,           SW_SHOWDEFAULT,
                                  SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED,  SW_SHOWMINNOACTIVE,
                                  SW_SHOWNA,        SW_SHOWNOACTIVATE, SW_SHOWNORMAL};
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(ShowCommandOfState(i), expected[i]) << i;
}

TEST(WndGate, TextBuffersOfBothGates) {
    struct TCase {
        const char* What;
        TWndAPI* Gate;
        WideString Text;
        int32_t Count;
        WideString Back;
    };
    // The Chinese text is tried on the wide gate only, because the ANSI form depends on the
    // machine's code page, which may have no such characters.
    const TCase cases[] = {
        {"wide, whole text", &WideWndAPI(), u"Hello", -1, u"Hello"},
        {"wide, first characters", &WideWndAPI(), u"Hello", 3, u"Hel"},
        {"wide, beyond the code page", &WideWndAPI(), u"\u4E2D\u6587", -1, u"\u4E2D\u6587"},
        {"ANSI, whole text", &AnsiWndAPI(), u"Hello", -1, u"Hello"},
        {"ANSI, first characters", &AnsiWndAPI(), u"Hello", 2, u"He"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        void* buffer = c.Gate->TextToBuffer(c.Text);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(c.Gate->BufferToText(buffer, c.Count), c.Back);
        c.Gate->FreeText(buffer);
    }
    EXPECT_EQ(WideWndAPI().TextToBuffer(u""), nullptr);
    EXPECT_EQ(AnsiWndAPI().TextToBuffer(u""), nullptr);
    void* ansi = AnsiWndAPI().AllocText(4);
    // Reading up to the terminator gives an empty text only if the fresh buffer starts with a
    // zero.
    EXPECT_EQ(AnsiWndAPI().BufferToText(ansi, -1), u"");
    AnsiWndAPI().FreeText(ansi);
}

TEST(WndGate, FailingGetMessageEndsALoopInsteadOfSpinning) {
    MSG message{};
    HWND notAWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF1234));
    // Establishes the precondition: Win32 reports -1 for a bad handle, which a plain non-zero test
    // would take for a message.
    ASSERT_EQ(GetMessageW(&message, notAWindow, 0, 0), -1);
    EXPECT_FALSE(WideWndAPI().GetMessage(message, notAWindow, 0, 0));
    EXPECT_FALSE(AnsiWndAPI().GetMessage(message, notAWindow, 0, 0));
}

TEST(WndGate, RegisteredMessagesAgreeAcrossGates) {
    UINT wide = WideWndAPI().RegisterWindowMessage(u"KivGateTestMessage");
    // Registered messages lie in 0xC000 to 0xFFFF; 0 would mean failure. The same name yields the
    // same number throughout the session, whichever form registered it.
    EXPECT_GE(wide, 0xC000u);
    EXPECT_EQ(AnsiWndAPI().RegisterWindowMessage(u"KivGateTestMessage"), wide);
}

TEST(WndGate, MessageBoxesGoThroughTheSeam) {
    // Empties the capture list first, as the exact count of two is checked below.
    TakeCapturedMessageBoxes();
    EXPECT_EQ(WideWndAPI().MessageBox(nullptr, u"Text", u"Caption", MbIconError), 1);
    EXPECT_EQ(AnsiWndAPI().MessageBox(nullptr, u"Ansi", u"Cap", MbOk), 1);
    auto boxes = TakeCapturedMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].Wide);
    EXPECT_EQ(boxes[0].TextW, u"Text");
    EXPECT_EQ(boxes[0].CaptionW, u"Caption");
    EXPECT_EQ(boxes[0].Flags, MbIconError);
    EXPECT_FALSE(boxes[1].Wide);
    EXPECT_EQ(boxes[1].TextA, "Ansi");
    EXPECT_EQ(boxes[1].CaptionA, "Cap");
}

TEST_F(WindowFixture, BothGatesMakeTheWindowTheyAreAskedFor) {
    struct TCase {
        const char* What;
        TWndAPI* Gate;
        WideString Name;
    };
    const TCase cases[] = {
        {"wide gate", &WideWndAPI(), u"Wide window \u4E2D"},
        {"ANSI gate", &AnsiWndAPI(), u"Ansi window"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        HWND w = Make(*c.Gate, WS_POPUP | WS_CAPTION, 40, 50, 300, 200, nullptr, c.Name);
        ASSERT_NE(w, nullptr);
        wchar_t className[64] = {};
        GetClassNameW(w, className, 64);
        EXPECT_STREQ(className, L"KivGateTestClass");
        // Masked because the system adds style bits of its own, such as WS_CLIPSIBLINGS on
        // top-level windows.
        EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(w, GWL_STYLE)) & (WS_POPUP | WS_CAPTION),
                  static_cast<uint32_t>(WS_POPUP | WS_CAPTION));
        RECT r{};
        GetWindowRect(w, &r);
        EXPECT_EQ(r.left, 40);
        EXPECT_EQ(r.top, 50);
        EXPECT_EQ(r.right - r.left, 300);
        EXPECT_EQ(r.bottom - r.top, 200);
        RECT bounds = c.Gate->GetWindowBounds(w);
        EXPECT_EQ(bounds.left, r.left);
        EXPECT_EQ(bounds.bottom, r.bottom);
        wchar_t text[64] = {};
        GetWindowTextW(w, text, 64);
        // wchar_t has 16 bits on Windows, so the buffer can be read as char16_t.
        EXPECT_EQ(WideString(reinterpret_cast<char16_t*>(text)), c.Name);
        EXPECT_EQ(c.Gate->GetWindowText(w), c.Name);
        EXPECT_TRUE(c.Gate->SetWindowText(w, u"Renamed"));
        GetWindowTextW(w, text, 64);
        EXPECT_STREQ(text, L"Renamed");
        EXPECT_EQ(c.Gate->SendMessage(w, TestMessage, 0, 0), 1000);
        // Only non-zero is asked for, since the ANSI gate may receive a handle in place of the
        // address of AnswerProc.
        EXPECT_EQ(c.Gate->GetWindowLong(w, GwlWndProc) != 0, true);
        EXPECT_TRUE(c.Gate->DestroyWindow(w));
        EXPECT_FALSE(IsWindow(w));
    }
}

TEST_F(WindowFixture, EmptyWindowTextIsEmpty) {
    HWND w = Make(WideWndAPI(), WS_POPUP, 0, 0, 10, 10);
    EXPECT_EQ(WideWndAPI().GetWindowText(w), u"");
    EXPECT_EQ(AnsiWndAPI().GetWindowText(w), u"");
}

TEST_F(WindowFixture, BoundsOfMinimizedAndChildWindows) {
    HWND top = Make(WideWndAPI(), WS_OVERLAPPEDWINDOW, 100, 120, 400, 300);
    ASSERT_NE(top, nullptr);
    RECT before = WideWndAPI().GetWindowBounds(top);
    // ShowWindow returns the earlier visibility, so a first showing gives false; the right-hand
    // side then looks at the window itself.
    EXPECT_TRUE(WideWndAPI().ShowWindowState(top, ShowStateShow, true) || IsWindowVisible(top));
    WideWndAPI().ShowWindowState(top, ShowStateMinimize, true);
    if (IsIconic(top)) {
        // The plain window rectangle of a minimized window is a parking place off the screen, so
        // equality with the earlier bounds shows that the restored rectangle is used.
        RECT restored = WideWndAPI().GetWindowBounds(top);
        EXPECT_EQ(restored.left, before.left);
        EXPECT_EQ(restored.top, before.top);
        EXPECT_EQ(restored.right, before.right);
        EXPECT_EQ(restored.bottom, before.bottom);
    } else {
        ADD_FAILURE() << "the window did not minimize";
    }
    WideWndAPI().ShowWindowState(top, ShowStateHide, true);
    EXPECT_FALSE(IsWindowVisible(top));

    HWND parent = Make(WideWndAPI(), WS_POPUP, 200, 300, 400, 300);
    HWND child = Make(WideWndAPI(), WS_CHILD, 15, 25, 50, 60, parent);
    ASSERT_NE(child, nullptr);
    RECT bounds = WideWndAPI().GetWindowBounds(child);
    EXPECT_EQ(bounds.left, 15);
    EXPECT_EQ(bounds.top, 25);
    // 15 + 50 = 65 and 25 + 60 = 85: the parent's place at 200, 300 must not enter into it.
    EXPECT_EQ(bounds.right, 65);
    EXPECT_EQ(bounds.bottom, 85);
}

TEST_F(WindowFixture, ShowStateLaterGoesThroughThePlacement) {
    HWND w = Make(WideWndAPI(), WS_OVERLAPPEDWINDOW, 10, 10, 200, 100);
    EXPECT_TRUE(WideWndAPI().ShowWindowState(w, ShowStateMinimize, false));
    WINDOWPLACEMENT placement{};
    // GetWindowPlacement fails unless the length is filled in beforehand.
    placement.length = sizeof(placement);
    GetWindowPlacement(w, &placement);
    // A placement reports a minimized window as SW_SHOWMINIMIZED, although the state maps to
    // SW_MINIMIZE.
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
    EXPECT_EQ(placement.rcNormalPosition.left, 10);
}

TEST(WndThunk, ThunkEntersTheObjectWithTheFourArguments) {
    TProcObject object("T", nullptr);
    WNDPROC thunk = NewWndProcThunk(object.Entry(), &object);
    ASSERT_NE(thunk, nullptr);
    // Never used as a window: the object answers the test message before anything would need a
    // real handle.
    HWND fake = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    // Called many times straight through the pointer: a thunk that left the stack unbalanced
    // would not survive this loop.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(thunk(fake, TestMessage, 4, i), static_cast<LRESULT>(40 + i));
    EXPECT_EQ(object.LastWindow, fake);
    EXPECT_EQ(CallWindowProcW(thunk, fake, TestMessage, 2, 5), 25);
    TProcObject other("O", nullptr);
    // The pointer stays the same while its target changes, so whoever holds the thunk reaches the
    // new object: 1 * 10 + 1 = 11.
    ReaimWndProcThunk(thunk, other.Entry(), &other);
    EXPECT_EQ(thunk(fake, TestMessage, 1, 1), 11);
    EXPECT_EQ(other.LastWindow, fake);
    FreeWndProcThunk(thunk);
    EXPECT_EQ(thunk, nullptr);
    FreeWndProcThunk(thunk); // nil: nothing
    // Freeing the last thunk must also remove the allocator, which makes this a leak check.
    EXPECT_FALSE(ExecutableAllocatorExists());
}

TEST(WndThunk, ExceptionsStopAtTheThunkEntry) {
    TProcObject object("T", nullptr);
    WNDPROC thunk = NewWndProcThunk(object.Entry(), &object);
    bool console = IsConsoleProgram();
    // The report is expected as a message box, so the console setting is turned off and put back
    // before the first ASSERT that could leave the test.
    SetConsoleProgram(false);
    TakeCapturedMessageBoxes();
    object.Throw = 1;
    // Without the throw the answer would be 11; 0 is what the entry returns after catching.
    EXPECT_EQ(thunk(nullptr, TestMessage, 1, 1), 0);
    object.Throw = 2;
    EXPECT_EQ(thunk(nullptr, TestMessage, 1, 1), 0);
    auto boxes = TakeCapturedMessageBoxes();
    SetConsoleProgram(console);
    ASSERT_EQ(boxes.size(), 1u); // EAbort shows nothing
    std::string text = boxes[0].Wide ? std::string() : boxes[0].TextA;
    // The box may arrive in either form; narrowing each character is enough to find the ASCII
    // message.
    if (boxes[0].Wide)
        for (char16_t c : boxes[0].TextW)
            text.push_back(static_cast<char>(c));
    EXPECT_NE(text.find("thunk fault"), std::string::npos) << text;
    FreeWndProcThunk(thunk);
}

TEST_F(WindowFixture, SubclassAndUnsubclassRestoresTheProcedure) {
    HWND w = Make(WideWndAPI(), WS_POPUP, 0, 0, 10, 10);
    WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongW(w, GWL_WNDPROC));
    std::vector<std::string> log;
    TProcObject a("A", &log);
    a.Previous = SubclassWindow(WideWndAPI(), w, a.Entry(), &a);
    EXPECT_EQ(a.Previous, original);
    EXPECT_EQ(SubclassCount(), 1);
    EXPECT_EQ(SendMessageW(w, TestMessage, 0, 0), 1000);
    EXPECT_EQ(log, (std::vector<std::string>{"A"}));
    // Takes the same procedure, entry and object as the subclassing, which identify the
    // registration to end.
    UnsubclassWindow(WideWndAPI(), w, a.Previous, a.Entry(), &a);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongW(w, GWL_WNDPROC)), original);
    EXPECT_EQ(SubclassCount(), 0);
    EXPECT_FALSE(ExecutableAllocatorExists());
}

TEST_F(WindowFixture, EndingAnInnerSubclassLeavesAPassThrough) {
    HWND w = Make(WideWndAPI(), WS_POPUP, 0, 0, 10, 10, nullptr, u"start");
    std::vector<std::string> log;
    TProcObject a("A", &log), b("B", &log);
    a.Previous = SubclassWindow(WideWndAPI(), w, a.Entry(), &a);
    b.Previous = SubclassWindow(WideWndAPI(), w, b.Entry(), &b);
    SendMessageW(w, TestMessage, 0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"B", "A"}));

    // A cannot leave the chain (B is on top): its thunk passes messages straight on.
    UnsubclassWindow(WideWndAPI(), w, a.Previous, a.Entry(), &a);
    // Still two: B's registration and A's thunk, now aimed at a release object.
    EXPECT_EQ(SubclassCount(), 2);
    log.clear();
    // The path is B, A's thunk, AnswerProc; 1000 shows that the chain is whole although A is no
    // longer called.
    EXPECT_EQ(SendMessageW(w, TestMessage, 0, 0), 1000);
    EXPECT_EQ(log, (std::vector<std::string>{"B"}));
    SetWindowTextW(w, L"still working");
    wchar_t text[32] = {};
    GetWindowTextW(w, text, 32);
    EXPECT_STREQ(text, L"still working");

    // B leaves: the pass-through is the window's procedure again, and a WM_DESTROY through
    // it takes it out.
    UnsubclassWindow(WideWndAPI(), w, b.Previous, b.Entry(), &b);
    EXPECT_EQ(SubclassCount(), 1);
    log.clear();
    EXPECT_EQ(SendMessageW(w, TestMessage, 0, 0), 1000);
    EXPECT_TRUE(log.empty());
    DestroyWindow(w);
    EXPECT_EQ(SubclassCount(), 0);
    EXPECT_FALSE(ExecutableAllocatorExists());
}

TEST_F(WindowFixture, SubclassMisuseIsAnAssertion) {
    HWND w = Make(WideWndAPI(), WS_POPUP, 0, 0, 10, 10);
    TProcObject a("A", nullptr);
    bool workerFailed = false;
    std::thread worker([&] {
        try {
            // Caught inside the thread, because an exception leaving a thread function would
            // terminate the program.
            SubclassWindow(WideWndAPI(), w, a.Entry(), &a);
        } catch (const EAbort&) {
            workerFailed = true;
        }
    });
    // The join also makes the worker's write to the flag visible here without a lock.
    worker.join();
    EXPECT_TRUE(workerFailed);
    // This window was never subclassed, so there is no registration to match.
    EXPECT_THROW(UnsubclassWindow(WideWndAPI(), w, nullptr, a.Entry(), &a), EAbort);
    DestroyWindow(w);
    EXPECT_THROW(SubclassWindow(WideWndAPI(), w, a.Entry(), &a), EAbort);
    // Refused calls must leave no registration behind.
    EXPECT_EQ(SubclassCount(), 0);
}
