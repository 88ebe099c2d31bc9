/*
 * Drives the detector with a hand-set tick, so that intervals and the 32-bit wrap are checked
 * without waiting. g_now is shared by the tests, so a test that depends on time sets it before
 * constructing its detector.
 */
#include "KivLib2/NavPanel/KivMouseMoveDetector.h"

#include <gtest/gtest.h>

namespace {

uint32_t g_now = 0;
uint32_t FakeTick() {
    return g_now;
}

TEST(MouseMoveDetector, SmallMovesAreJitter) {
    struct TCase {
        const char* What;
        int32_t Dx, Dy;
        bool Moved;
    } cases[] = {
        {"3 right, 2 down", 3, 2, false},
        {"3 right, 3 down", 3, 3, true},
        {"5 left", -5, 0, false},
        {"6 left", -6, 0, true},
        {"3 up, 3 left", -3, -3, true},
        {"none", 0, 0, false},
        {"far beyond 32 bits", 2000000000, 2000000000, true},
    };
    // A fresh detector for each case keeps an accepted move from shifting the start position of
    // the next case.
    for (const TCase& c : cases) {
        TMouseMoveDetector d(1000, &FakeTick);
        EXPECT_FALSE(d.MouseMoved(-100, 50)) << c.What << ": the first call only records";
        EXPECT_EQ(d.MouseMoved(-100 + c.Dx, 50 + c.Dy), c.Moved) << c.What;
    }
}

TEST(MouseMoveDetector, JitterDoesNotMoveTheRecordedPosition) {
    TMouseMoveDetector d(1000, &FakeTick);
    d.MouseMoved(0, 0);
    // Steps of 4 add up: each is measured from the recorded position, not the last one.
    EXPECT_FALSE(d.MouseMoved(4, 0));
    EXPECT_TRUE(d.MouseMoved(8, 0));
    EXPECT_FALSE(d.MouseMoved(12, 0)) << "measured from the new position 8";
}

TEST(MouseMoveDetector, IdleAfterTheIntervalWithoutMoves) {
    g_now = 10000;
    TMouseMoveDetector d(500, &FakeTick);
    d.SetIdleAtStart(false);
    // The jump from 10000 shows that the construction tick does not count: the interval runs from
    // the IsIdle call at 20000.
    g_now = 20000;
    EXPECT_FALSE(d.IsIdle()) << "the first call starts the interval";
    g_now = 20500;
    EXPECT_FALSE(d.IsIdle()) << "exactly the interval is not more than it";
    g_now = 20501;
    EXPECT_TRUE(d.IsIdle());
    d.MouseMoved(0, 0);
    d.MouseMoved(10, 0);
    EXPECT_FALSE(d.IsIdle()) << "a real move restarts the interval";
    // The move was at 20501, so this is 501 ms later, one more than the interval.
    g_now = 21002;
    EXPECT_TRUE(d.IsIdle());
}

TEST(MouseMoveDetector, IdleAtStartAndAcrossTheTickWrap) {
    g_now = 5;
    TMouseMoveDetector d(1000, &FakeTick);
    d.SetIdleAtStart(true);
    EXPECT_TRUE(d.IsIdle()) << "idle at once, though the tick is below the interval";
    g_now = 0xFFFFFF00u;
    d.MouseMoved(0, 0);
    d.MouseMoved(0, 9);
    // The wrap comes after 256 ticks, so the tick reads 644 here while the distance from the move
    // is still 900.
    g_now = 0xFFFFFF00u + 900; // wrapped past zero
    EXPECT_FALSE(d.IsIdle());
    g_now = 0xFFFFFF00u + 1001;
    EXPECT_TRUE(d.IsIdle());
}

} // namespace
