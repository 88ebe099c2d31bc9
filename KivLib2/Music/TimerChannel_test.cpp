/*
 * Drives the clock against a fake device whose time moves only when a test steps it, so results
 * are exact to about a millisecond. TClockRig makes device and clock together, and its Run stands
 * in for the clock thread. The tests follow the clock's life: the silent buffer, the wait for the
 * cursor, correction after a skew, cursor wraps, lost buffers and release. Several compare the gap
 * between GetAudioTime and GetTime with an earlier gap, because the two clocks keep a constant
 * offset.
 */
#include "KivLib2/Music/TimerChannel.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/FakeSoundDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

struct TClockRig {
    TRef<TFakeSoundDevice> Device = MakeRef<TFakeSoundDevice>();
    TOwned<TTimerChannel> Clock;
    explicit TClockRig(uint32_t startDelayMs = 0) {
        // Set before the clock is made, because the clock's constructor creates the buffer that
        // takes this delay.
        Device->StartDelayOfNewBuffers = startDelayMs;
        Clock.reset(new TTimerChannel(Device.Get()));
    }
    TFakeSoundBuffer& Buffer() { return *Device->Buffers.back(); }
    // Advances the stepped clock tick by tick, as the clock thread would.
    void Run(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            // Time moves first, so that the tick sees the new time and cursor.
            Device->Step(ClockTickMs);
            Clock->Tick();
        }
    }
};

TEST(TTimerChannel, BufferIsTwoSecondsOfSilentStereo) {
    TClockRig rig;
    TFakeSoundBuffer& b = rig.Buffer();
    // Two seconds of 44100 frames at 4 bytes each: 2 * 44100 * 4 = 352800.
    EXPECT_EQ(b.Data.size(), 352800u);
    EXPECT_EQ(b.Format.Channels, 2);
    EXPECT_EQ(b.Format.SamplesPerSec, 44100u);
    EXPECT_EQ(b.Format.BitsPerSample, 16);
    EXPECT_EQ(b.Format.BlockAlign, 4);
    EXPECT_EQ(b.Flags, 0x18008u);
    for (uint8_t v : b.Data)
        ASSERT_EQ(v, 0);
    EXPECT_FALSE(b.Playing);
    EXPECT_EQ(rig.Clock->GetTime(), 0);
}

TEST(TTimerChannel, NoBufferRaises) {
    auto device = MakeRef<TFakeSoundDevice>();
    device->RefuseBuffers = true;
    try {
        TTimerChannel clock(device.Get());
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "SoundBuffer = nil");
    }
}

TEST(TTimerChannel, ZeroUntilTheCursorMovesThenCountsWithoutJump) {
    struct TCase {
        uint32_t DelayMs;
    } cases[] = {{0}, {35}, {200}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.DelayMs);
        TClockRig rig(c.DelayMs);
        rig.Clock->Start();
        EXPECT_TRUE(rig.Buffer().Playing);
        int ticksStill = 0;
        // The cap ends the loop if the clock never moves; the longest case needs 22 ticks.
        while (rig.Clock->GetTime() == 0 && ticksStill < 100) {
            rig.Run(1);
            ++ticksStill;
        }
        // The first tick after the delay sees the cursor away from 0 and pins the smooth
        // clock's 0 there; it reads above 0 one tick later.
        EXPECT_EQ(ticksStill, static_cast<int>(c.DelayMs / ClockTickMs) + 2);
        int32_t first = rig.Clock->GetTime();
        EXPECT_GT(first, 0);
        EXPECT_LE(first, static_cast<int32_t>(ClockTickMs) + 1);
        int32_t last = first;
        for (int i = 0; i < 50; ++i) {
            rig.Run(1);
            int32_t t = rig.Clock->GetTime();
            // A tick shifts the clock's origin by at most 1 ms, so 10 ms of device time shows as 9
            // to 11.
            EXPECT_GE(t - last, static_cast<int32_t>(ClockTickMs) - 1);
            EXPECT_LE(t - last, static_cast<int32_t>(ClockTickMs) + 1);
            last = t;
        }
    }
}

TEST(TTimerChannel, SlewsOneMsPerTickTowardsTheAudioClock) {
    struct TCase {
        int32_t SkewMs; // the device jumps this far ahead (or back)
    } cases[] = {{30}, {-30}, {5}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SkewMs);
        TClockRig rig;
        rig.Clock->Start();
        rig.Run(25);
        int32_t before = rig.Clock->GetTime();
        int32_t audioBefore = rig.Clock->GetAudioTime();
        // The skew is in bytes: 30 ms becomes 30 * 176400 / 1000 = 5292.
        rig.Buffer().CursorSkew = static_cast<int64_t>(c.SkewMs) * 176400 / 1000;
        // The cursor is re-read within ten ticks; from then on the smooth clock moves by
        // 10 +- 1 ms per tick until it has caught up.
        rig.Run(10);
        int32_t lag = rig.Clock->GetAudioTime() - rig.Clock->GetTime();
        int32_t lagBefore = audioBefore - before;
        // Some of the ten ticks may follow the new cursor read and have corrected up to 9 ms
        // already, hence the wide tolerance.
        EXPECT_NEAR(lag - lagBefore, c.SkewMs, 11);
        int32_t last = rig.Clock->GetTime();
        // At 1 ms per tick a skew of 30 needs thirty ticks; five more leave room for rounding.
        for (int i = 0; i < std::abs(c.SkewMs) + 5; ++i) {
            rig.Run(1);
            int32_t t = rig.Clock->GetTime();
            EXPECT_LE(std::abs(t - last - static_cast<int32_t>(ClockTickMs)), 1);
            last = t;
        }
        EXPECT_LE(std::abs(rig.Clock->GetAudioTime() - rig.Clock->GetTime() - lagBefore), 1);
    }
}

TEST(TTimerChannel, WrapOfTheCursorAddsTwoSeconds) {
    TClockRig rig;
    rig.Clock->Start();
    // One tick pins the clock's zero, after which the offset between the clocks should hold.
    rig.Run(1);
    int32_t offset = rig.Clock->GetAudioTime() - rig.Clock->GetTime();
    for (int i = 0; i < 500; ++i) { // five seconds: two wraps
        rig.Run(1);
        // A missed wrap would show here at once as a gap of about 2000 ms.
        ASSERT_LE(std::abs(rig.Clock->GetAudioTime() - rig.Clock->GetTime() - offset), 1) << i;
    }
    EXPECT_NEAR(rig.Clock->GetTime(), 5000, 1); // its 0 was pinned at the first tick
}

TEST(TTimerChannel, LostBufferIsRestoredUntilItPlaysOrTheRetriesRunOut) {
    struct TCase {
        int32_t Lost; // Play answers "lost" this many times first
        int Plays;
        bool Playing;
    } cases[] = {{0, 1, true}, {3, 4, true}, {99, 100, true}, {100000, 100, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Lost);
        auto device = MakeRef<TFakeSoundDevice>();
        device->LostPlaysOfNewBuffers = c.Lost;
        TTimerChannel clock(device.Get());
        EXPECT_EQ(clock.Start(), c.Playing);
        EXPECT_EQ(device->CountCalls("Play"), c.Plays);
        // Each lost play is followed by one restore and one sleep, the hundredth included, so 99
        // losses give 99 of both and an endless loss gives 100.
        EXPECT_EQ(device->CountCalls("Restore"), std::min(c.Lost, 100));
        EXPECT_EQ(device->CountCalls("Sleep 10"), std::min(c.Lost, 100));
        EXPECT_EQ(device->Buffers.back()->Playing, c.Playing);
        // A second start neither plays again nor changes the answer.
        EXPECT_EQ(clock.Start(), c.Playing);
        EXPECT_EQ(device->CountCalls("Play"), c.Plays);
    }
}

TEST(TTimerChannel, FreeStopsAndReleasesTheBuffer) {
    auto device = MakeRef<TFakeSoundDevice>();
    {
        // The inner scope destroys the clock while the device lives on, so its record of calls can
        // still be checked.
        TTimerChannel clock(device.Get());
        clock.Start();
    }
    EXPECT_TRUE(device->Buffers.empty());
    EXPECT_EQ(device->CountCalls("Stop"), 1);
    EXPECT_EQ(device->CountCalls("Release"), 1);
}

} // namespace
