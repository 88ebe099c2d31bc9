#include "KivLib2/Music/DSChannel.h"

#include "KivLib2/Music/MusicClasses.h"
#include "tests/support/FakeSoundDevice.h"
#include "tests/support/MusicRig.h"
#include "tests/support/WavFixtures.h"
#include "RixLib/Win32/tyrDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

const TWaveFormat Stereo44 = PcmFormat(2, 44100, 16);

// An owner that frees what the reaper hands back and remembers it.
struct TRecordingOwner : TDSChannelOwner {
    TMusicPlayer* Player = nullptr;
    std::vector<TDSChannel*> Removed;
    TMusicPlayer* StreamPlayer() override { return Player; }
    void RemoveStream(TDSChannel* instance) override {
        Removed.push_back(instance);
        instance->Free();
    }
};

struct TInstanceRig {
    TRef<TFakeSoundDevice> Device = MakeRef<TFakeSoundDevice>();
    TChannelKiller Killer{false};
    TMusicPlayerClass Player{Device.Get()};
    TStreamSet Streams;
    TRecordingOwner Owner;
    std::vector<uint8_t> Source;
    TMediaInfo Info;

    explicit TInstanceRig(int32_t sourceFrames = 44100 * 10) {
        Device->Reaper = &Killer;
        Streams.Install(Player);
        Owner.Player = &Player;
        Source = StereoRamp16(sourceFrames);
        Streams.Files[u"song.raw"] = Source;
        Info = RawPcmInfo(Stereo44, Source.size());
    }
    ~TInstanceRig() {
        // Whatever is still listed goes now (a test that ends mid-play).
        Device->Step(5000);
        Killer.Pass();
    }
    TDSChannel* Make() {
        auto* c = new TDSChannel(&Owner, Info, Device.Get());
        EXPECT_TRUE(c->Open(u"song.raw"));
        return c;
    }
    TFakeSoundBuffer& Buffer() { return *Device->Buffers.back(); }
    // Runs the refill thread's passes for ms milliseconds of device time.
    void Play(TDSChannel* c, uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 100) {
            Device->Step(100);
            c->Refill();
        }
    }
};

TEST(TDSChannel, SizesFollowTheFormat) {
    struct TCase {
        TWaveFormat Format;
        int32_t Buffer, Prefill, MaxRefill;
    } cases[] = {
        {PcmFormat(2, 44100, 16), 352800, 264600, 88200},
        {PcmFormat(1, 22050, 8), 44100, 33075, 11025},
        {PcmFormat(1, 11025, 16), 44100, 33074, 11024},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Buffer);
        TInstanceRig rig;
        rig.Info = RawPcmInfo(c.Format, 100000);
        TOwned<TDSChannel> ch(rig.Make());
        ASSERT_TRUE(ch->Valid());
        EXPECT_EQ(ch->BufferBytes(), c.Buffer);
        EXPECT_EQ(ch->MaxRefill(), c.MaxRefill);
        EXPECT_EQ(rig.Buffer().Data.size(), static_cast<size_t>(c.Buffer));
        EXPECT_EQ(rig.Buffer().Flags, 0x18088u);
        ch->Prefill(0);
        EXPECT_EQ(ch->PrefillBytes(), c.Prefill);
        EXPECT_EQ(ch->WriteEnd(), static_cast<uint32_t>(c.Prefill));
    }
}

TEST(TDSChannel, UnplayableFormatsMakeNoBuffer) {
    struct TCase {
        const char* What;
        TWaveFormat Format;
    } cases[] = {
        {"no channels", PcmFormat(0, 44100, 16)}, {"three channels", PcmFormat(3, 44100, 16)},
        {"rate below 100", PcmFormat(2, 99, 16)}, {"rate above 200000", PcmFormat(2, 200001, 16)},
        {"24-bit PCM", PcmFormat(2, 44100, 24)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TInstanceRig rig;
        rig.Info = RawPcmInfo(PcmFormat(2, 44100, 16), 1000);
        rig.Info.Format = c.Format;
        TOwned<TDSChannel> ch(new TDSChannel(&rig.Owner, rig.Info, rig.Device.Get()));
        EXPECT_FALSE(ch->Valid());
        EXPECT_TRUE(rig.Device->Buffers.empty());
        ch->Start(10); // nothing happens, nothing breaks
        EXPECT_EQ(ch->State(), DSChannelPrepared);
    }
}

TEST(TDSChannel, StartFadesInOverTheFadeFrames) {
    struct TCase {
        int32_t FadeMs, Frames;
    } cases[] = {{25, 1102}, {10, 441}, {0, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FadeMs);
        TInstanceRig rig;
        TOwned<TDSChannel> ch(rig.Make());
        ch->Start(c.FadeMs);
        EXPECT_EQ(ch->FadeFrames(), c.Frames);
        EXPECT_TRUE(rig.Buffer().Playing);
        const auto& data = rig.Buffer().Data;
        EXPECT_EQ(Sample16(data, 0, 1), 0);
        if (c.Frames > 2) {
            EXPECT_NEAR(Sample16(data, c.Frames / 2, 1), 10000.0 * (c.Frames / 2) / c.Frames, 2);
        }
        for (int32_t f = 0; f + 1 < c.Frames; ++f)
            ASSERT_LT(Sample16(data, f, 1), 10000) << f;
        // Float steps may need one frame more to reach the full gain.
        EXPECT_EQ(Sample16(data, c.Frames + 1, 1), 10000);
        EXPECT_EQ(Sample16(data, 66149, 1), 10000);
        EXPECT_EQ(Sample16(data, 66149, 0), 66149 % 30000);
    }
}

TEST(TDSChannel, RefillsContinueTheSourceAtMostHalfASecondAtATime) {
    TInstanceRig rig;
    TOwned<TDSChannel> ch(rig.Make());
    ch->Start(10);
    const auto& data = rig.Buffer().Data;
    struct TStep {
        uint32_t WriteEndAfter;   // where the next data goes
        int32_t FirstSourceFrame; // source frame at the refill's first buffer frame
        uint32_t RefillStart;     // buffer byte of that frame
    } steps[] = {
        {0, 66150, 264600},    // free 105840 bytes: 88200 written, up to the wrap
        {35280, 88200, 0},     // the cursor is at 35280: that much free
        {52920, 97020, 35280}, //
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.FirstSourceFrame);
        rig.Device->Step(100);
        ch->Refill();
        EXPECT_EQ(ch->WriteEnd(), s.WriteEndAfter);
        EXPECT_EQ(Sample16(data, s.RefillStart / 4, 0), s.FirstSourceFrame % 30000);
        EXPECT_EQ(Sample16(data, s.RefillStart / 4 + 100, 0), (s.FirstSourceFrame + 100) % 30000);
    }
    EXPECT_LE(rig.Device->CountCalls("Lock 264600 88200"), 1);
}

TEST(TDSChannel, VolumeBecomesAnAttenuation) {
    struct TCase {
        float Volume;
        int32_t Attenuation;
    } cases[] = {{1.0f, 0},      {0.5f, -5000}, {0.0f, -10000},
                 {0.25f, -7500}, {2.0f, 0},     {-1.0f, -10000}};
    TInstanceRig rig;
    TOwned<TDSChannel> ch(rig.Make());
    for (const TCase& c : cases) {
        ch->SetVolume(c.Volume);
        EXPECT_EQ(rig.Buffer().Volume, c.Attenuation) << c.Volume;
    }
}

TEST(TDSChannel, PlayPositionFollowsTheCursorAcrossWraps) {
    struct TCase {
        int32_t StartMs;
    } cases[] = {{0}, {3000}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.StartMs);
        TInstanceRig rig;
        TOwned<TDSChannel> ch(rig.Make());
        ch->Prefill(c.StartMs);
        EXPECT_EQ(ch->GetPlayPosition(), c.StartMs);
        ch->Start(10);
        for (int32_t ms = 100; ms <= 5000; ms += 100) {
            rig.Device->Step(100);
            ch->Refill();
            ASSERT_NEAR(ch->GetPlayPosition(), c.StartMs + ms, 1) << ms;
            // Between refills the position moves on with the timer.
            rig.Device->Step(40);
            ASSERT_NEAR(ch->GetPlayPosition(), c.StartMs + ms + 40, 1) << ms;
            rig.Device->Step(static_cast<uint32_t>(-40));
        }
    }
}

TEST(TDSChannel, ShortSourceIsPaddedAndReapedTwentyMsAfterItsLastRegion) {
    TInstanceRig rig(44100 / 2); // half a second
    auto* ch = rig.Make();
    ch->Start(10);
    EXPECT_FALSE(ch->SourceEnded());
    const auto& data = rig.Buffer().Data;
    EXPECT_EQ(Sample16(data, 22049, 1), 10000);
    EXPECT_EQ(Sample16(data, 22050, 1), 0); // silence after the source
    rig.Device->Step(100);
    ch->Refill(); // finds the end; its region ends at the wrap (2000 ms)
    EXPECT_TRUE(ch->SourceEnded());
    EXPECT_EQ(ch->RemainingMs(), 1920);
    EXPECT_EQ(rig.Killer.Count(), 1);
    rig.Play(ch, 1800); // up to 1900 ms after the start
    rig.Device->Step(110);
    EXPECT_EQ(rig.Killer.Pass(), 1); // 2010 ms: not yet
    EXPECT_TRUE(rig.Owner.Removed.empty());
    rig.Device->Step(11);
    EXPECT_EQ(rig.Killer.Pass(), 0); // 2021 ms: reaped
    ASSERT_EQ(rig.Owner.Removed.size(), 1u);
    EXPECT_EQ(rig.Streams.Closed, rig.Streams.Opened);
    EXPECT_TRUE(rig.Device->Buffers.empty());
}

TEST(TDSChannel, FadeOutRewritesQueuedDataFromTheWriteCursorOn) {
    struct TCase {
        int32_t FadeMs;
    } cases[] = {{10}, {100}, {500}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FadeMs);
        TInstanceRig rig;
        auto* ch = rig.Make();
        ch->Start(10);
        rig.Play(ch, 300);
        uint32_t play = 0, write = 0;
        rig.Buffer().GetCurrentPosition(&play, &write);
        ch->FadeOut(c.FadeMs);
        EXPECT_EQ(ch->State(), DSChannelFadingOut);
        ch->Refill();
        const auto& data = rig.Buffer().Data;
        size_t from = (write + 4 * 44100 / 40) % data.size() / 4; // 25 ms past the write cursor
        size_t frames = static_cast<size_t>(c.FadeMs) * 44100 / 1000;
        // Before the rewrite point the data is untouched, then it falls to silence.
        EXPECT_EQ(Sample16(data, from - 1, 1), 10000);
        EXPECT_NEAR(Sample16(data, from + frames / 2, 1), 5000, 15);
        EXPECT_EQ(Sample16(data, from + frames + 1, 1), 0);
        EXPECT_EQ(Sample16(data, (from + frames + 20000) % (data.size() / 4), 1), 0);
        // The end lies where the fade finished: 25 ms lead, the write lead and the fade.
        EXPECT_NEAR(ch->RemainingMs(), 25 + 15 + c.FadeMs + 20, 2);
        rig.Device->Step(static_cast<uint32_t>(ch->RemainingMs() + 1));
        EXPECT_EQ(rig.Killer.Pass(), 0);
        EXPECT_EQ(rig.Owner.Removed.size(), 1u);
    }
}

TEST(TDSChannel, EveryStopFadesSmoothlyAheadOfThePlayCursor) {
    // What the device will play from its cursor on, after the stop's refill: the source's
    // right channel is a constant 10000, so each frame's value there is the gain it carries.
    struct TCase {
        const char* Shows;
        int32_t FadeInMs;
        uint32_t PlayMs;     // played (with refills every 100 ms) before the stop
        uint32_t StarveMs;   // then played without refills (the queue runs short)
        int32_t FirstFadeMs; // an earlier stop whose longer fade is already written, or 0
        int32_t FadeMs;
    } cases[] = {
        {"a plain stop", 10, 300, 0, 0, 10},
        {"a stop across the buffer's wrap", 10, 1900, 80, 0, 10},
        {"a stop with little queued", 10, 0, 1470, 0, 10},
        {"a stop during a long fade-in", 3000, 300, 0, 0, 10},
        {"a short stop during a long stop", 10, 300, 0, 500, 10},
        {"a short stop after a long fade-out started", 10, 300, 100, 2000, 10},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TInstanceRig rig;
        TDSChannel* ch = rig.Make(); // the reaper frees it
        ch->Start(c.FadeInMs);
        rig.Play(ch, c.PlayMs);
        if (c.FirstFadeMs > 0) {
            ch->FadeOut(c.FirstFadeMs);
            ch->Refill();
            rig.Device->Step(50);
        }
        rig.Device->Step(c.StarveMs);
        uint32_t play = 0, write = 0;
        rig.Buffer().GetCurrentPosition(&play, &write);
        std::vector<uint8_t> before = rig.Buffer().Data;
        ch->FadeOut(c.FadeMs);
        ch->Refill();
        const std::vector<uint8_t>& data = rig.Buffer().Data;
        const size_t frames = data.size() / 4;
        // Up to the write cursor the device may have the data already: it is left alone.
        size_t changed = 0;
        for (uint32_t b = play; b != write; b = (b + 4) % data.size())
            changed += Sample16(data, b / 4, 1) != Sample16(before, b / 4, 1);
        EXPECT_EQ(changed, 0u);
        // From the cursor on the gain never jumps and reaches silence within the fade.
        const double step = 1.0 / (c.FadeMs * 44.1) + 0.001;
        double last = Sample16(data, play / 4, 1) / 10000.0;
        size_t silentAt = 0, jumpAt = 0;
        for (size_t k = 1; k + 1 < frames && !silentAt; ++k) {
            double g = Sample16(data, (play / 4 + k) % frames, 1) / 10000.0;
            if (!jumpAt && std::abs(g - last) > step)
                jumpAt = k;
            if (g == 0)
                silentAt = k;
            last = g;
        }
        EXPECT_EQ(jumpAt, 0u) << "the gain jumps this many frames after the cursor";
        EXPECT_GT(silentAt, 0u);
        // The fade has ended at most 25 ms and the fade's length past the write cursor.
        size_t lead = (write - play + data.size()) % data.size() / 4 + 1103;
        EXPECT_LE(silentAt, lead + size_t(c.FadeMs) * 441 / 10 + 1);
    }
}

TEST(TDSChannel, FadeOutDuringAFadeInGoesDownFromTheGainReached) {
    TFadeState fade;
    fade.FadingIn = true;
    fade.Gain = 0;
    fade.GainStep = 1.0f / 100;
    std::vector<uint8_t> src = StereoRamp16(200), dest(src.size());
    EXPECT_EQ(FadeCopy(dest.data(), src.data(), 40, 2, 16, fade), -1);
    EXPECT_NEAR(fade.Gain, 0.4f, 1e-4);
    fade.FadingIn = false;
    fade.FadingOut = true;
    fade.GainStep = 1.0f / 50; // 0.4 more to go: 20 frames
    int32_t ended = FadeCopy(dest.data() + 160, src.data() + 160, 100, 2, 16, fade);
    EXPECT_EQ(ended, 20);
    EXPECT_NEAR(Sample16(dest, 40, 1), 4000, 2);
    EXPECT_NEAR(Sample16(dest, 50, 1), 2000, 2);
    EXPECT_EQ(Sample16(dest, 60, 1), 0);
    EXPECT_EQ(Sample16(dest, 139, 1), 0);
}

TEST(TDSChannel, EightBitSamplesScaleAroundTheCentre) {
    struct TCase {
        uint8_t In;
        float Gain;
        uint8_t Out;
    } cases[] = {{255, 0.5f, 192}, {0, 0.5f, 64},    {128, 0.3f, 128},
                 {129, 0.5f, 128}, {131, 0.5f, 130}, {200, 0.0f, 128}};
    for (const TCase& c : cases) {
        TFadeState fade;
        fade.FadingOut = true;
        fade.Gain = c.Gain;
        fade.GainStep = 0.0001f;
        uint8_t out = 0;
        FadeCopy(&out, &c.In, 1, 1, 8, fade);
        EXPECT_EQ(out, c.Out) << int(c.In) << " x " << c.Gain;
    }
}

TEST(TDSChannel, LostBufferRetriesAreBounded) {
    struct TCase {
        int32_t Lost;
        int Plays;
        bool Playing;
    } cases[] = {{0, 1, true}, {3, 4, true}, {100000, 100, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Lost);
        TInstanceRig rig;
        rig.Device->LostPlaysOfNewBuffers = c.Lost;
        TOwned<TDSChannel> ch(rig.Make());
        ch->Start(10);
        EXPECT_EQ(rig.Device->CountCalls("Play"), c.Plays);
        EXPECT_EQ(rig.Device->CountCalls("Restore"), std::min(c.Lost, 100));
        EXPECT_EQ(rig.Buffer().Playing, c.Playing);
    }
}

TEST(TDSChannel, FreeingAPreparedInstanceClosesItsStream) {
    TInstanceRig rig;
    {
        TOwned<TDSChannel> ch(rig.Make());
        ch->Prefill(1000);
        EXPECT_EQ(rig.Streams.Opened, 1);
    }
    EXPECT_EQ(rig.Streams.Closed, 1);
    EXPECT_TRUE(rig.Device->Buffers.empty());
}

TEST(TDSChannel, RefillThreadRunsOnARealDevice) {
    // A device that runs threads: the start callback fills and plays the buffer and the
    // refill thread keeps the write end moving on the real timer.
    auto device = MakeRef<TThreadedFakeSoundDevice>();
    TChannelKiller killer(true);
    device->Reaper = &killer;
    TMusicPlayerClass player(device.Get());
    TStreamSet streams;
    streams.Install(player);
    streams.Files[u"a"] = StereoRamp16(44100);
    TRecordingOwner owner;
    owner.Player = &player;
    TOwned<TDSChannel> ch(new TDSChannel(&owner, RawPcmInfo(Stereo44, 44100 * 4), device.Get()));
    ASSERT_TRUE(ch->Open(u"a"));
    ch->Start(10);
    for (int i = 0; i < 200 && !device->Buffers.back()->Playing; ++i)
        SleepMs(5);
    EXPECT_TRUE(device->Buffers.back()->Playing);
    uint32_t end = ch->WriteEnd();
    for (int i = 0; i < 200 && ch->WriteEnd() == end; ++i)
        SleepMs(5);
    EXPECT_NE(ch->WriteEnd(), end);
    ch.reset(); // joins the refill thread
    EXPECT_EQ(streams.Closed, 1);
}

} // namespace
