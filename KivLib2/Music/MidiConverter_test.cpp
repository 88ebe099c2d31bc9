#include "KivLib2/Music/MidiConverter.h"

#include "tests/support/MidiFixtures.h"
#include "tests/support/RecordingMidiDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

TRecordingMidiDevice* g_device = nullptr;
bool g_openFails = false;
int32_t g_channels = 2;
std::vector<uint32_t> g_levels;

TMidiDevice* MakeRecordingDevice() {
    g_device = new TRecordingMidiDevice;
    g_device->OpenFails = g_openFails;
    g_device->SynthChannels = g_channels;
    g_device->LevelSink = &g_levels;
    return g_device;
}

// Waits for something the playback thread does in answer to the device (its finished
// buffers come back asynchronously); fails after 5 s.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class MidiConverter : public ::testing::Test {
protected:
    void SetUp() override {
        g_openFails = false;
        g_channels = 2;
        m_old = SetMidiDeviceFactory(&MakeRecordingDevice);
    }
    void TearDown() override { SetMidiDeviceFactory(m_old); }

    // Three notes at 0, 500 and 1000 ms (tempo 500000, division 480), 1500 ms long.
    static TFixtureBytes Song() {
        return BuildMidi(0, 480,
                         {{MidiTempo(0, 500000), MidiNoteOn(0, 60), MidiNoteOn(480, 62),
                           MidiNoteOn(480, 64), MidiEndOfTrack(480)}});
    }

    void Load(TMidiConverter& c, TMemoryStream* s) {
        TMediaInfo info;
        info.Kind = MediaKindMidi;
        ASSERT_TRUE(c.Open(info, s));
        EXPECT_EQ(g_device->Division(), 480);
    }

    // Filling a buffer pauses the stream for a moment: the clock moves on only once the
    // thread has queued what it will (one buffer holds the whole of these short songs) and
    // the stream runs again.
    static bool Queued(int32_t before = 0) {
        return WaitFor(
            [before] { return g_device->QueuedEver() >= before + 1 && g_device->Running(); });
    }

    static std::vector<double> Times() {
        std::vector<double> t;
        for (const TRecordedMidi& m : g_device->Messages())
            t.push_back(m.TimeMs);
        return t;
    }

private:
    TMidiDeviceFactory m_old = nullptr;
};

TEST_F(MidiConverter, PlaysEventsAtTheirTimes) {
    TOwned<TMemoryStream> s = StreamOfBytes(Song());
    TMidiConverter c;
    ASSERT_TRUE(c.StreamOpen());
    Load(c, s.get());
    EXPECT_EQ(c.GetDuration(), 1500);
    c.Play();
    EXPECT_EQ(c.State(), TMidiConverter::Playing);
    ASSERT_TRUE(Queued());
    g_device->Advance(999);
    EXPECT_EQ(Times(), (std::vector<double>{0, 500}));
    EXPECT_EQ(c.GetPosition(), 999);
    g_device->Advance(1);
    std::vector<TRecordedMidi> m = g_device->Messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2].TimeMs, 1000);
    EXPECT_EQ(m[2].Message, 0x644090u);
    // The buffer with the last events came back: the piece stops, rewound, and plays no
    // more; nothing was queued after the last events.
    ASSERT_TRUE(WaitFor([&] { return c.State() == TMidiConverter::Stopped; }));
    EXPECT_EQ(c.GetPosition(), 0);
    g_device->Advance(3000);
    EXPECT_EQ(g_device->Messages().size(), 3u);
    EXPECT_EQ(g_device->QueuedEver(), 1);
    // Played again, it starts from the top.
    c.Play();
    ASSERT_TRUE(WaitFor([] { return g_device->QueuedEver() >= 2 && g_device->Running(); }));
    g_device->Advance(1);
    ASSERT_EQ(g_device->Messages().size(), 4u);
    EXPECT_EQ(g_device->Messages()[3].Message, m[0].Message);
}

TEST_F(MidiConverter, LongSongsKeepBothBuffersFedInTime) {
    // 10000 notes a tick apart fill three buffers (4166, 4166 and the rest): the first comes
    // back while the second plays and is refilled with the end.
    TMidiFixtureTrack track{MidiTempo(0, 500000)};
    for (int i = 0; i < 10000; ++i)
        track.push_back(MidiNoteOn(i == 0 ? 0 : 1, uint8_t(i % 128)));
    TOwned<TMemoryStream> s = StreamOfBytes(BuildMidi(0, 480, {track}));
    TMidiConverter c;
    Load(c, s.get());
    c.Play();
    ASSERT_TRUE(Queued(1));
    for (int32_t ms = 0; ms < 10500; ++ms) {
        // A refill pauses the stream: the clock waits for it, as the device would play on.
        if (g_device->QueuedEver() < 3 && g_device->QueuedNow() < 2) {
            ASSERT_TRUE(WaitFor([] { return g_device->QueuedNow() == 2 && g_device->Running(); }))
                << ms;
        }
        g_device->Advance(1);
    }
    EXPECT_EQ(g_device->QueuedEver(), 3);
    std::vector<TRecordedMidi> m = g_device->Messages();
    ASSERT_EQ(m.size(), 10000u);
    for (size_t i = 0; i < m.size(); ++i) {
        ASSERT_NEAR(m[i].TimeMs, double(i) * 500 / 480, 1e-6) << i;
        ASSERT_EQ((m[i].Message >> 8) & 0xFF, i % 128) << i;
    }
}

TEST_F(MidiConverter, PauseKeepsThePosition) {
    TOwned<TMemoryStream> s = StreamOfBytes(Song());
    TMidiConverter c;
    Load(c, s.get());
    c.Play();
    ASSERT_TRUE(Queued());
    g_device->Advance(600);
    c.Pause();
    EXPECT_EQ(c.State(), TMidiConverter::Paused);
    g_device->Advance(2000);
    EXPECT_EQ(Times(), (std::vector<double>{0, 500}));
    EXPECT_EQ(c.GetPosition(), 600);
    c.Play();
    EXPECT_EQ(c.State(), TMidiConverter::Playing);
    ASSERT_TRUE(WaitFor([] { return g_device->Running(); }));
    g_device->Advance(400);
    EXPECT_EQ(Times(), (std::vector<double>{0, 500, 1000}));
}

TEST_F(MidiConverter, SeekResumesAtTheTimeAsked) {
    TOwned<TMemoryStream> s = StreamOfBytes(Song());
    TMidiConverter c;
    Load(c, s.get());
    c.Play();
    ASSERT_TRUE(Queued());
    g_device->Advance(100);
    c.SetPosition(700);
    EXPECT_EQ(c.State(), TMidiConverter::Playing);
    ASSERT_TRUE(Queued(1));
    EXPECT_EQ(c.GetPosition(), 700);
    g_device->Advance(299);
    EXPECT_EQ(g_device->Messages().size(), 1u); // only the first note, before the seek
    EXPECT_EQ(c.GetPosition(), 999);
    g_device->Advance(1);
    ASSERT_EQ(g_device->Messages().size(), 2u);
    EXPECT_EQ(g_device->Messages()[1].Message & 0xFFFF, 0x4090u);
    // Past the end: stopped, at the duration.
    c.SetPosition(5000);
    EXPECT_EQ(c.State(), TMidiConverter::Stopped);
    EXPECT_EQ(c.GetPosition(), 1500);
}

TEST_F(MidiConverter, StopReturnsTheBuffers) {
    TOwned<TMemoryStream> s = StreamOfBytes(Song());
    TMidiConverter c;
    Load(c, s.get());
    c.Stop(); // nothing playing
    EXPECT_EQ(c.State(), TMidiConverter::Stopped);
    c.Play();
    ASSERT_TRUE(Queued());
    c.Stop();
    EXPECT_EQ(c.State(), TMidiConverter::Stopped);
    EXPECT_EQ(g_device->QueuedNow(), 0u);
    EXPECT_FALSE(g_device->Running());
    g_device->Advance(2000);
    EXPECT_EQ(g_device->Messages().size(), 0u);
}

TEST_F(MidiConverter, VolumeSetsTheSynthesizerAndRestoresIt) {
    struct TCase {
        const char* Shows;
        int32_t Channels;
        int32_t Volume;
        std::vector<uint32_t> Levels; // set while playing, then the restore
    };
    const TCase cases[] = {
        {"stereo synthesizer", 2, 128, {32896, 40000}},
        {"full volume", 1, 255, {65535, 40000}},
        {"above the range is cut", 2, 300, {65535, 40000}},
        {"more than two channels are left alone", 4, 128, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        g_channels = c.Channels;
        g_levels.clear();
        {
            TMidiConverter m;
            m.SetVolume(c.Volume);
        }
        EXPECT_EQ(g_levels, c.Levels);
    }
}

TEST_F(MidiConverter, NoStreamNoPlayback) {
    g_openFails = true;
    TMidiConverter c;
    EXPECT_FALSE(c.StreamOpen());
}

TEST(MidiConverterSystem, NoDeviceOpensNoStream) {
    // No MIDI output exists on this machine (nor on the host): the real open fails.
    TMidiConverter c;
    EXPECT_FALSE(c.StreamOpen());
}

} // namespace
