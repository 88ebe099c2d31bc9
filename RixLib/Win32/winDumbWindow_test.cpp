/*
 * Checks the hidden window on real handles: its class and styles, its position, and its making,
 * loss and remaking.
 */
#include "RixLib/Win32/winDumbWindow.h"

#include <gtest/gtest.h>

namespace {

// Counts the messages it sees, so a test can tell the thunk reaches the object.
class TCountingWindow : public TDumbWindow {
public:
    void WindowProc(TDumbMessage& message) override {
        // Creation sends messages of its own, so only this private one is counted.
        if (message.Msg == WM_USER + 7)
            ++Seen;
        TDumbWindow::WindowProc(message);
    }
    int Seen = 0;
};

TEST(TDumbWindow, HiddenToolWindowOfItsOwnClass) {
    TOwned<TCountingWindow> w(new TCountingWindow);
    w->HandleNeeded();
    HWND h = w->Handle();
    ASSERT_NE(h, nullptr);
    wchar_t name[32] = {};
    GetClassNameW(h, name, 32);
    EXPECT_STREQ(name, L"TDumbWindow");
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & WS_POPUP, LONG(WS_POPUP));
    EXPECT_EQ(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, LONG(WS_EX_TOOLWINDOW));
    // SendMessage returns after the message was handled, so Seen can be checked at once.
    SendMessageW(h, WM_USER + 7, 0, 0);
    EXPECT_EQ(w->Seen, 1);
    w->HandleNeeded();
    EXPECT_EQ(w->Handle(), h) << "one window while it lives";
}

TEST(TDumbWindow, SetBoundsMovesItHidden) {
    struct Row {
        TRect Rect;
    } rows[] = {{{0, 0, 16, 16}}, {{10, 20, 110, 70}}};
    TOwned<TDumbWindow> w(new TDumbWindow);
    for (const Row& r : rows) {
        // The first row also makes the window, the second moves it. For {10, 20, 110, 70} a size
        // of 100 by 50 must be passed on to get the same edges back.
        w->SetBounds(r.Rect);
        RECT got{};
        ASSERT_TRUE(GetWindowRect(w->Handle(), &got));
        EXPECT_EQ(got.left, r.Rect.Left);
        EXPECT_EQ(got.top, r.Rect.Top);
        EXPECT_EQ(got.right, r.Rect.Right);
        EXPECT_EQ(got.bottom, r.Rect.Bottom);
        EXPECT_FALSE(IsWindowVisible(w->Handle()));
    }
}

TEST(TDumbWindow, DestroyedWindowIsForgottenAndMadeAgain) {
    TOwned<TDumbWindow> w(new TDumbWindow);
    w->HandleNeeded();
    HWND first = w->Handle();
    // Destroyed behind the object's back: only WM_DESTROY tells it to forget the handle.
    ASSERT_TRUE(DestroyWindow(first));
    EXPECT_EQ(w->Handle(), nullptr);
    w->HandleNeeded();
    // Not compared with the first handle, since the system may give out the same value again.
    EXPECT_NE(w->Handle(), nullptr);
    EXPECT_TRUE(IsWindow(w->Handle()));
    HWND second = w->Handle();
    w.reset();
    EXPECT_FALSE(IsWindow(second)) << "Dispose destroys the window";
}

} // namespace
