/*
 * Checks the pseudo-monitor functions with fixed rectangles and the TScreen object against
 * whatever display the machine has. The expectations on the real screen are therefore relative,
 * such as the work area's width plus 3, rather than absolute pixels. The tests share the global
 * Screen() and the force flag, so a test that changes either has to leave them usable for the
 * next.
 */
#include "RixLib/Win32/tyrScreen.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(tyrScreen, PseudoMonitorRectIsShiftedAndClipped) {
    const TSize screen{800, 600};
    const TPoint origin{-100, 50};
    const TRect dcClip{0, 0, 500, 500};
    const TRect clip{600, 0, 900, 100};
    const TRect farAway{2000, 2000, 2100, 2100};
    struct Case {
        const TPoint* origin;
        const TRect* dcClip;
        const TRect* clip;
        bool reported;
        TRect rect;
        const char* what;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true, {0, 0, 800, 600}, "the whole screen"},
        {&origin, nullptr, nullptr, true, {-100, 50, 700, 650}, "moved by the DC's origin"},
        {&origin, &dcClip, nullptr, true, {0, 50, 500, 500}, "cut to the DC's clip box"},
        {nullptr, nullptr, &clip, true, {600, 0, 800, 100}, "cut to the given rectangle"},
        {&origin, &dcClip, &clip, false, {}, "clip box and rectangle do not meet"},
        {nullptr, nullptr, &farAway, false, {}, "outside the screen"},
    };
    for (const auto& c : cases) {
        // The starting value equals none of the expected rectangles, so a call that reports
        // success without writing out is noticed.
        TRect out{-1, -1, -1, -1};
        EXPECT_EQ(PseudoMonitorRect(screen, c.origin, c.dcClip, c.clip, out), c.reported) << c.what;
        if (c.reported) {
            EXPECT_EQ(out, c.rect) << c.what;
        }
    }
}

TEST(tyrScreen, PseudoMonitorInfoAnswersOnlyItsOwnHandle) {
    const TSize screen{800, 600};
    const TRect work{0, 0, 800, 570};
    void* pseudo = reinterpret_cast<void*>(PseudoMonitorHandle);
    TMonitorInfoRecord info;
    EXPECT_FALSE(PseudoMonitorInfo(reinterpret_cast<void*>(0x1234), screen, work, info));
    // 39 and 40 sit on either side of the smallest accepted record. Size is only a claim here: the
    // real object has all 72 bytes throughout.
    info.Size = 39;
    EXPECT_FALSE(PseudoMonitorInfo(pseudo, screen, work, info)) << "record too small";
    info.Size = 40;
    ASSERT_TRUE(PseudoMonitorInfo(pseudo, screen, work, info));
    EXPECT_EQ(info.Monitor, (TRect{0, 0, 800, 600}));
    EXPECT_EQ(info.Work, work);
    EXPECT_EQ(info.Flags, MonitorInfoPrimaryFlag);
    EXPECT_EQ(info.Device[0], '\0') << "the plain record has no device name";
    // The same record is used again, now large enough for the name that the 40-byte call left
    // alone.
    info.Size = 72;
    ASSERT_TRUE(PseudoMonitorInfo(pseudo, screen, work, info));
    EXPECT_STREQ(info.Device, "DISPLAY");
}

TEST(tyrScreen, CenterInWorkAreaTruncatesTheHalfTowardZero) {
    TScreen& screen = Screen();
    TRect work = screen.GetWorkArea();
    ASSERT_FALSE(RectIsEmpty(work));
    // Three pixels too wide: -3 / 2 truncates to -1, where rounding down would give -2. The
    // smaller rectangle below leaves 5 and 4 pixels, and both halves come to 2.
    TRect wide = screen.CenterInWorkArea(work.Width() + 3, 10);
    EXPECT_EQ(wide.Left, work.Left - 1);
    EXPECT_EQ(wide.Width(), work.Width() + 3);
    TRect small = screen.CenterInWorkArea(work.Width() - 5, work.Height() - 4);
    EXPECT_EQ(small.Left, work.Left + 2);
    EXPECT_EQ(small.Top, work.Top + 2);
}

TEST(tyrScreen, MonitorsCoverTheScreen) {
    // On the host both passes use the pseudo-monitor; on Windows the second goes to the system's
    // functions where they exist. Refresh must follow the switch, since the listed handles belong
    // to the previous mode.
    for (bool pseudo : {true, false}) {
        ForcePseudoMonitors(pseudo);
        TScreen& screen = Screen();
        screen.Refresh();
        ASSERT_GE(screen.MonitorCount(), 1) << pseudo;
        // The count itself is the first index past the end.
        EXPECT_EQ(screen.GetMonitor(screen.MonitorCount()), nullptr);
        TSize size = screen.GetScreenSize();
        bool primaryFound = false;
        for (int32_t i = 0; i < screen.MonitorCount(); ++i) {
            TMonitor* m = screen.GetMonitor(i);
            EXPECT_EQ(m->Number, i);
            if (m->IsPrimary()) {
                primaryFound = true;
                EXPECT_EQ(m->GetBounds(), (TRect{0, 0, size.cx, size.cy})) << pseudo;
                EXPECT_EQ(GetMonitorRectOfHandle(m->Handle), m->GetBounds());
            }
        }
        EXPECT_TRUE(primaryFound) << pseudo;
        if (pseudo) {
            EXPECT_EQ(screen.GetMonitor(0)->Handle, reinterpret_cast<void*>(PseudoMonitorHandle));
        }
        // An empty accumulator takes the monitors' union; a given rectangle widens it.
        TRect desktop;
        screen.GetDesktopRect(desktop);
        EXPECT_EQ(desktop.Left, 0);
        EXPECT_GE(desktop.Right, size.cx);
        // Starts left of and above the origin, so those two edges must survive the union while the
        // right edge is taken from the monitors.
        TRect widened{-50, -40, 10, 10};
        screen.GetDesktopRect(widened);
        EXPECT_EQ(widened.Left, -50);
        EXPECT_EQ(widened.Top, -40);
        EXPECT_EQ(widened.Right, desktop.Right);
    }
    // The flag and the screen outlive this test, so the system's mode is restored and the list
    // rebuilt to hold matching handles.
    ForcePseudoMonitors(false);
    Screen().Refresh();
    EXPECT_EQ(GetMonitorRectOfHandle(reinterpret_cast<void*>(0x5)), TRect{});
    EXPECT_GE(Screen().GetDisplayBitsPerPixel(), 16);
}

TEST(tyrScreen, GlobalScreenIsMadeOnFirstUseAndFreedAtTheEnd) {
    TScreen* first = &Screen();
    EXPECT_EQ(&Screen(), first);
    FinalizeScreenUnit();
    // The second call finds the global already null and must do no harm. The new screen's address
    // is not compared with first, because the allocator may hand out the same memory again.
    FinalizeScreenUnit();
    EXPECT_GE(Screen().MonitorCount(), 1);
}

} // namespace
