#include "KivLib2/KivViewer/KivFrameInterpolator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Feeds readings start, start + step, ... and returns the outputs.
std::vector<double> Feed(TFrameInterpolator& f, double start, double step, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
        out.push_back(f.Smooth(start + step * i));
    return out;
}

TEST(FrameInterpolator, WarmUpAndRingFillPassReadingsThrough) {
    TFrameInterpolator f;
    // Irregular readings: any smoothing would change them.
    const int passed = TFrameInterpolator::WarmUpFrames + TFrameInterpolator::RingSize;
    for (int i = 0; i < passed; ++i) {
        double x = i * 20.0 + (i % 3) * 7.0;
        EXPECT_EQ(f.Smooth(x), x) << "reading " << i;
    }
    double x = passed * 20.0 + 11.0;
    EXPECT_NE(f.Smooth(x), x) << "the first reading after the ring is full is smoothed";
}

TEST(FrameInterpolator, SteadyClockGivesExactSteps) {
    TFrameInterpolator f;
    std::vector<double> out = Feed(f, 1000, 20, 120);
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_DOUBLE_EQ(out[i] - out[i - 1], 20.0) << "frame " << i;
}

TEST(FrameInterpolator, AJumpMovesTheOutputByAboutASixthAndConverges) {
    TFrameInterpolator f;
    std::vector<double> out = Feed(f, 0, 20, 100);
    double last = out.back();
    double raw = 99 * 20.0 + 60.0;
    double moved = f.Smooth(raw) - last;
    // Predicted 20 ms (the ring's mean is now (31 * 20 + 60) / 32), then a sixth of the
    // rest of the way to the raw reading.
    double predicted = last + (31 * 20.0 + 60.0) / 32;
    EXPECT_NEAR(moved, predicted - last + (raw - predicted) / 6, 1e-9);
    EXPECT_NEAR(moved, 27.7, 0.1);
    // The clock goes on in 20 ms steps from the jumped reading; the output catches up.
    double out2 = 0;
    for (int i = 1; i <= 200; ++i)
        out2 = f.Smooth(raw + 20.0 * i);
    EXPECT_NEAR(out2, raw + 20.0 * 200, 0.01);
}

TEST(FrameInterpolator, BypassPassesThroughAndOneMoreReadingAfterItEnds) {
    TFrameInterpolator f;
    Feed(f, 0, 20, 100);
    f.SetBypass(true);
    EXPECT_TRUE(f.InBypass());
    EXPECT_EQ(f.Smooth(5000), 5000);
    EXPECT_EQ(f.Smooth(5003), 5003);
    f.SetBypass(false);
    EXPECT_TRUE(f.InBypass()) << "bypass ends only after the next reading";
    EXPECT_EQ(f.Smooth(5100), 5100);
    EXPECT_FALSE(f.InBypass());
    // Readings in bypass never enter the ring: smoothing resumes from the last passed
    // reading with the ring of 20 ms steps from before.
    double predicted = 5100 + (31 * 20.0 + 50.0) / 32;
    EXPECT_DOUBLE_EQ(f.Smooth(5150), predicted + (5150 - predicted) / 6);
}

TEST(FrameInterpolator, TurningBypassOffWhenNotInItChangesNothing) {
    TFrameInterpolator f;
    f.SetBypass(false);
    EXPECT_FALSE(f.InBypass());
    // Still in warm-up: readings pass through, and the warm-up counts down.
    for (int i = 0; i < TFrameInterpolator::WarmUpFrames; ++i)
        EXPECT_EQ(f.Smooth(i * 3.0), i * 3.0);
}

TEST(FrameInterpolator, ResetRestartsTheWarmUp) {
    TFrameInterpolator f;
    Feed(f, 0, 20, 100);
    f.Reset();
    const int passed = TFrameInterpolator::WarmUpFrames + TFrameInterpolator::RingSize;
    for (int i = 0; i < passed; ++i) {
        double x = 90000 + i * 17.0 + (i % 2) * 5.0;
        EXPECT_EQ(f.Smooth(x), x) << "reading " << i << " after the reset";
    }
}

TEST(FrameInterpolator, BypassDoesNotSpendTheWarmUp) {
    TFrameInterpolator f;
    f.SetBypass(true);
    for (int i = 0; i < 100; ++i)
        f.Smooth(i * 20.0);
    f.SetBypass(false);
    f.Smooth(2000);
    const int passed = TFrameInterpolator::WarmUpFrames + TFrameInterpolator::RingSize;
    for (int i = 1; i <= passed; ++i) {
        double x = 2000 + i * 20.0 + (i % 3);
        EXPECT_EQ(f.Smooth(x), x) << "reading " << i;
    }
}

} // namespace
