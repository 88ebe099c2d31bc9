#include "KivLib2/Music/MusicClasses.h"

#include "RixLib/Win32/tyrDateTime.h"
#include "KivLib2/Music/MidiConverter.h"
#include "tests/support/FakeSoundDevice.h"
#include "tests/support/MidiFixtures.h"
#include "tests/support/RecordingMidiDevice.h"
#include "tests/support/MusicRig.h"
#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const TWaveFormat Stereo44 = PcmFormat(2, 44100, 16);

// Probes the rig's raw sources: ".raw" is 16-bit stereo PCM, anything else unknown.
bool ProbeRaw(TStream* stream, const std::string& extension, TMediaInfo& info) {
    if (extension != ".raw")
        return false;
    info = RawPcmInfo(Stereo44, static_cast<size_t>(stream->Size()));
    return true;
}

struct TPlayerRig {
    TRef<TFakeSoundDevice> Device = MakeRef<TFakeSoundDevice>();
    TChannelKiller Killer{false};
    std::unique_ptr<TMusicPlayerClass> Player;
    TStreamSet Streams;
    std::vector<TChannelMusic*> Refilled; // channels whose instances the "threads" serve

    TPlayerRig() {
        Device->Reaper = &Killer;
        Player.reset(new TMusicPlayerClass(Device.Get(), &ProbeRaw));
        Streams.Install(*Player);
        Streams.Files[u"song.raw"] = StereoRamp16(44100 * 10);
        Streams.Files[u"short.raw"] = StereoRamp16(44100 / 2);
        Streams.Files[u"song.xyz"] = StereoRamp16(100);
        // What the refill and reaper threads would do while a disposal waits.
        Device->OnSleep = [this] { Serve(); };
    }
    ~TPlayerRig() {
        while (!Refilled.empty())
            Forget(Refilled.back());
        Player.reset();
    }
    TChannelMusic* Make(const WideString& name, int32_t startMs = -1) {
        auto* c = dynamic_cast<TChannelMusic*>(Player->CreateChannel(name, startMs));
        if (c)
            Refilled.push_back(c);
        return c;
    }
    // A channel that has played ms with a 10 ms fade-in.
    TChannelMusic* Playing(const WideString& name, uint32_t ms) {
        TChannelMusic* c = Make(name);
        c->Play(10);
        Run(ms);
        return c;
    }
    void Serve() {
        for (TChannelMusic* c : Refilled)
            for (TDSChannel* i : c->Instances())
                if (i->State() != DSChannelPrepared)
                    i->Refill();
        Killer.Pass();
    }
    // Steps the device in refill passes.
    void Run(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 10) {
            Device->Step(10);
            if (t % 100 == 90)
                Serve();
        }
    }
    // Frees the channel while its instances are still served.
    void Forget(TChannelMusic* c) {
        c->Free();
        std::erase(Refilled, c);
    }
};

TEST(TMusicPlayerClass, CreateChannelOnlyForPlayableFiles) {
    struct TCase {
        const char16_t* Name;
        bool Made;
    } cases[] = {{u"song.raw", true}, {u"song.xyz", false}, {u"missing.raw", false}};
    TPlayerRig rig;
    for (const TCase& c : cases) {
        TChannelMusic* ch = rig.Make(c.Name);
        EXPECT_EQ(ch != nullptr, c.Made) << std::string(c.Name, c.Name + 8);
        EXPECT_EQ(rig.Player->ChannelCount(), c.Made ? 1 : 0);
        EXPECT_EQ(rig.Streams.Opened, rig.Streams.Closed + (c.Made ? 1 : 0));
        if (ch) {
            EXPECT_EQ(ch->GetPlayer(), rig.Player.get());
            EXPECT_EQ(ch->GetDuration(), 10000);
            rig.Forget(ch);
            EXPECT_EQ(rig.Player->ChannelCount(), 0);
        }
        EXPECT_EQ(rig.Streams.Opened, rig.Streams.Closed);
    }
}

TEST(TMusicPlayerClass, NotReadyWithoutADeviceAndMakesNoChannels) {
    TMusicPlayerClass player(nullptr, &ProbeRaw);
    EXPECT_FALSE(player.IsReady());
    EXPECT_EQ(player.CreateChannel(u"song.raw", 0), nullptr);
}

TEST(TMusicPlayerClass, ClockIsMadeAndStartedOnFirstUse) {
    TPlayerRig rig;
    EXPECT_EQ(rig.Player->Clock(), nullptr);
    EXPECT_EQ(rig.Player->GetTime(), 0);
    ASSERT_NE(rig.Player->Clock(), nullptr);
    EXPECT_TRUE(rig.Player->Clock()->Started());
    for (int i = 0; i < 30; ++i) {
        rig.Device->Step(10);
        rig.Player->Clock()->Tick();
    }
    EXPECT_NEAR(rig.Player->GetTime(), 290, 1);
}

TEST(TMusicPlayerClass, WithoutAClockBufferTimeFollowsTheTimer) {
    TPlayerRig rig;
    rig.Device->RefuseBuffers = true;
    EXPECT_EQ(rig.Player->GetTime(), 0);
    rig.Device->Step(1234);
    EXPECT_EQ(rig.Player->GetTime(), 1234);
    EXPECT_EQ(rig.Player->Clock(), nullptr);
}

TEST(TMusicPlayerClass, AClockBufferThatStaysLostLeavesTheShowOnTheTimer) {
    TPlayerRig rig;
    rig.Device->LostPlaysOfNewBuffers = 1000000;
    EXPECT_EQ(rig.Player->GetTime(), 0);
    EXPECT_EQ(rig.Device->CountCalls("Play"), 100);
    EXPECT_EQ(rig.Player->Clock(), nullptr);
    rig.Device->Step(1234);
    EXPECT_EQ(rig.Player->GetTime(), 1234);
    EXPECT_EQ(rig.Device->CountCalls("Play"), 100); // not tried again on every read
}

TEST(TChannelMusic, PlayTwiceStartsOnce) {
    TPlayerRig rig;
    TChannelMusic* ch = rig.Make(u"song.raw");
    ASSERT_NE(ch, nullptr);
    EXPECT_FALSE(ch->IsPlaying());
    EXPECT_TRUE(ch->Play(10));
    EXPECT_TRUE(ch->IsPlaying());
    EXPECT_FALSE(ch->Play(10));
    EXPECT_EQ(ch->InstanceCount(), 1);
    EXPECT_EQ(rig.Device->CountCalls("Play"), 1);
    EXPECT_FALSE(ch->Stop(10) && ch->Stop(10));
}

TEST(TChannelMusic, StopThenPlayResumesWhereItStoppedWithAFreshInstance) {
    struct TCase {
        uint32_t PauseMs; // between Stop and Play; long pauses let the reaper take the old one
        int32_t Instances;
    } cases[] = {{50, 2}, {3000, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.PauseMs);
        TPlayerRig rig;
        TChannelMusic* ch = rig.Playing(u"song.raw", 1000);
        int32_t at = ch->GetPosition();
        EXPECT_NEAR(at, 1000, 2);
        EXPECT_TRUE(ch->Stop(10));
        EXPECT_FALSE(ch->IsPlaying());
        EXPECT_FALSE(ch->Stop(10));
        // The old instance may be freed meanwhile and its address reused, so a fresh one is
        // told by the device buffer it makes, not by its address.
        int buffersBefore = rig.Device->CountCalls("CreateSoundBuffer");
        rig.Run(c.PauseMs);
        EXPECT_TRUE(ch->Play(10));
        EXPECT_EQ(rig.Device->CountCalls("CreateSoundBuffer"), buffersBefore + 1);
        EXPECT_EQ(ch->InstanceCount(), c.Instances);
        EXPECT_EQ(rig.Device->CountCalls("Play"), 2);
        EXPECT_EQ(ch->Current()->State(), DSChannelPlaying);
        // The new buffer starts with the source at the stopped position.
        const auto& data = rig.Device->Buffers.back()->Data;
        int32_t frame = at * 441 / 10;
        EXPECT_EQ(Sample16(data, 500, 0), (frame + 500) % 30000);
        rig.Run(100);
        EXPECT_NEAR(ch->GetPosition(), at + 100, 2);
        rig.Forget(ch);
    }
}

TEST(TChannelMusic, SetPositionWhilePlayingCrossFadesOverTenMs) {
    TPlayerRig rig;
    TChannelMusic* ch = rig.Make(u"song.raw");
    ch->Play(10);
    rig.Run(500);
    TDSChannel* old = ch->Current();
    // The old instance plays on while the new one is made.
    int32_t oldStateWhileMaking = -1;
    rig.Device->OnCreateBuffer = [&] { oldStateWhileMaking = old->State(); };
    ch->SetPosition(6000);
    rig.Device->OnCreateBuffer = nullptr;
    EXPECT_EQ(oldStateWhileMaking, DSChannelPlaying);
    TDSChannel* fresh = ch->Current();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(ch->InstanceCount(), 2);
    EXPECT_EQ(old->State(), DSChannelFadingOut);
    EXPECT_EQ(fresh->State(), DSChannelPlaying);
    EXPECT_EQ(fresh->FadeFrames(), 441);
    EXPECT_EQ(old->FadeFrames(), 441);
    EXPECT_EQ(rig.Device->Buffers.size(), 2u);
    EXPECT_TRUE(rig.Device->Buffers.back()->Playing);
    EXPECT_EQ(Sample16(rig.Device->Buffers.back()->Data, 441, 0), (6000 * 441 / 10 + 441) % 30000);
    old->Refill(); // the refill thread takes the fade into the queued data
    int32_t remaining = old->RemainingMs();
    EXPECT_GT(remaining, 0);
    EXPECT_LE(remaining, 100);
    rig.Device->Step(static_cast<uint32_t>(remaining + 1));
    rig.Killer.Pass();
    EXPECT_EQ(ch->InstanceCount(), 1);
    EXPECT_EQ(ch->Current(), fresh);
    fresh->Refill();
    EXPECT_NEAR(ch->GetPosition(), 6000 + remaining + 1, 2);
    rig.Forget(ch);
}

TEST(TChannelMusic, SetPositionBeforePlayPrefillsThere) {
    struct TCase {
        int32_t StartMs;
    } cases[] = {{0}, {2500}, {9000}};
    for (const TCase& c : cases) {
        TPlayerRig rig;
        TChannelMusic* ch = rig.Make(u"song.raw", c.StartMs);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->GetPosition(), c.StartMs);
        EXPECT_EQ(ch->InstanceCount(), 1);
        ch->Play(0);
        EXPECT_EQ(Sample16(rig.Device->Buffers.back()->Data, 10, 0),
                  (c.StartMs * 441 / 10 + 10) % 30000);
        rig.Forget(ch);
    }
}

TEST(TChannelMusic, VolumeGoesToEveryNewInstance) {
    TPlayerRig rig;
    TChannelMusic* ch = rig.Make(u"song.raw");
    ch->SetVolume(0.5f);
    EXPECT_EQ(ch->GetVolume(), 0.5f);
    EXPECT_EQ(rig.Device->Buffers.back()->Volume, -5000);
    ch->Play(10);
    ch->SetPosition(100);
    EXPECT_EQ(rig.Device->Buffers.back()->Volume, -5000);
    rig.Forget(ch);
}

TEST(TChannelMusic, AShortSourceEndsAndIsReaped) {
    TPlayerRig rig;
    TChannelMusic* ch = rig.Make(u"short.raw");
    ch->Play(10);
    rig.Run(2200);
    EXPECT_EQ(ch->InstanceCount(), 0);
    EXPECT_FALSE(ch->IsPlaying());
    EXPECT_EQ(rig.Streams.Opened, rig.Streams.Closed + 0);
    // Play again starts a new instance from where the last one ended.
    EXPECT_TRUE(ch->Play(10));
    rig.Forget(ch);
}

TEST(TChannelMusic, FreeingWaitsForPlayingInstancesToFadeOut) {
    TPlayerRig rig;
    TChannelMusic* ch = rig.Make(u"song.raw");
    ch->Play(10);
    rig.Run(300);
    uint32_t before = rig.Device->Now();
    rig.Forget(ch);
    uint32_t waited = rig.Device->Now() - before;
    EXPECT_GE(waited, 10u);
    EXPECT_LT(waited, 3000u);
    EXPECT_TRUE(rig.Device->Buffers.empty());
    EXPECT_EQ(rig.Streams.Opened, rig.Streams.Closed);
    EXPECT_EQ(rig.Player->ChannelCount(), 0);
}

TEST(TChannelMusic, AnInstanceThatOutlivesItsChannelIsStillReapedAndClosed) {
    struct TCase {
        const char* Name;
        bool FreePlayerToo; // the back end goes before the instance has played out
    } cases[] = {{"channel freed", false}, {"channel and player freed", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPlayerRig rig;
        TChannelMusic* ch = rig.Playing(u"song.raw", 300);
        TDSChannel* held = ch->Current();
        // Its refill thread stalls: the fade-out is not written, so the reaper never gets
        // the instance while the channel waits for it.
        std::erase(rig.Refilled, ch);
        ch->Free();
        EXPECT_EQ(rig.Player->ChannelCount(), 0);
        EXPECT_EQ(rig.Streams.Opened, rig.Streams.Closed + 1);
        if (c.FreePlayerToo)
            rig.Player.reset();
        // The thread comes back: it writes the fade, the instance plays out and is reaped.
        held->Refill();
        rig.Device->Step(3000);
        rig.Killer.Pass();
        EXPECT_EQ(rig.Killer.Count(), 0);
        EXPECT_TRUE(rig.Device->Buffers.empty());
        EXPECT_EQ(rig.Streams.Opened, rig.Streams.Closed);
    }
}

TEST(TMusicPlayerClass, FreeingThePlayerFreesItsChannelsOnceTheyPlayedOut) {
    // The real arrangement: refill threads and the process-wide reaper do the work.
    auto device = MakeRef<TThreadedFakeSoundDevice>();
    auto player = std::make_unique<TMusicPlayerClass>(device.Get(), &ProbeRaw);
    TStreamSet streams;
    streams.Install(*player);
    streams.Files[u"song.raw"] = StereoRamp16(44100 * 10);
    streams.Files[u"short.raw"] = StereoRamp16(441);
    TChannel* a = player->CreateChannel(u"song.raw", 500);
    TChannel* b = player->CreateChannel(u"short.raw", -1);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->Play(10));
    EXPECT_TRUE(b->Play(10));
    SleepMs(150);
    EXPECT_EQ(player->ChannelCount(), 2);
    player.reset();
    EXPECT_TRUE(device->Buffers.empty());
    EXPECT_EQ(streams.Opened, streams.Closed);
}

} // namespace

namespace {

TRecordingMidiDevice* g_midiDevice = nullptr;
std::vector<uint32_t> g_midiLevels;
int g_midiDevices = 0;

TMidiDevice* MakeRecordingMidi() {
    g_midiDevice = new TRecordingMidiDevice;
    g_midiDevice->LevelSink = &g_midiLevels;
    ++g_midiDevices;
    return g_midiDevice;
}

bool ProbeMidi(TStream* stream, const std::string& extension, TMediaInfo& info) {
    if (extension != ".mid")
        return false;
    (void)stream;
    info.Kind = MediaKindMidi;
    info.Duration = 1500;
    return true;
}

// Three notes at 0, 500 and 1000 ms, 1500 ms long.
TFixtureBytes Song() {
    return BuildMidi(0, 480,
                     {{MidiTempo(0, 500000), MidiNoteOn(0, 60), MidiNoteOn(480, 62),
                       MidiNoteOn(480, 64), MidiEndOfTrack(480)}});
}

struct TMidiRig {
    TRef<TFakeSoundDevice> Device = MakeRef<TFakeSoundDevice>();
    TMusicPlayerClass Player{Device.Get(), &ProbeMidi};
    TStreamSet Streams;
    TMidiDeviceFactory Old;
    TMidiRig() {
        Old = SetMidiDeviceFactory(&MakeRecordingMidi);
        g_midiLevels.clear();
        g_midiDevices = 0;
        Streams.Install(Player);
        Streams.Files[u"a.mid"] = Song();
        Streams.Files[u"b.mid"] = Song();
    }
    ~TMidiRig() { SetMidiDeviceFactory(Old); }
};

TEST(TChannelMidi, OnePieceAtATimeAndTheOtherKeepsItsPosition) {
    TMidiRig rig;
    TOwned<TChannel> a(rig.Player.CreateChannel(u"a.mid", -1));
    TOwned<TChannel> b(rig.Player.CreateChannel(u"b.mid", -1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(rig.Player.ChannelCount(), 2);
    EXPECT_TRUE(a->Play(10));
    EXPECT_FALSE(a->Play(10)); // already playing
    EXPECT_TRUE(a->IsPlaying());
    a->SetPosition(700);
    EXPECT_TRUE(b->Play(0)); // takes the MIDI output from a
    EXPECT_FALSE(a->IsPlaying());
    EXPECT_FALSE(dynamic_cast<TChannelMidi*>(a.get())->HasConverter());
    EXPECT_NEAR(a->GetPosition(), 700, 50);
    EXPECT_EQ(g_midiDevices, 2);
    EXPECT_TRUE(b->Stop(0));
    EXPECT_FALSE(b->Stop(0));
    EXPECT_TRUE(a->Play(0)); // back again, from where it was
    EXPECT_NEAR(a->GetPosition(), 700, 50);
    EXPECT_FALSE(dynamic_cast<TChannelMidi*>(b.get())->HasConverter());
    a.reset();
    b.reset();
    EXPECT_EQ(rig.Player.ChannelCount(), 0);
    EXPECT_EQ(rig.Streams.Opened, rig.Streams.Closed);
}

TEST(TChannelMidi, VolumeIsRoundedHalfToEven) {
    struct TCase {
        float Volume;
        uint32_t Level; // the synthesizer level: the converter volume x 257
    } cases[] = {{0.5f, 128 * 257}, {1.0f, 255 * 257}, {0.0f, 0}};
    for (const TCase& c : cases) {
        TMidiRig rig;
        TOwned<TChannel> a(rig.Player.CreateChannel(u"a.mid", -1));
        ASSERT_TRUE(a);
        a->SetVolume(c.Volume);
        EXPECT_TRUE(a->Play(0));
        ASSERT_FALSE(g_midiLevels.empty());
        EXPECT_NE(std::find(g_midiLevels.begin(), g_midiLevels.end(), c.Level), g_midiLevels.end())
            << c.Volume;
    }
}

// A MIDI output slow to open, standing for the long work of a hand-over (freeing the other
// piece's converter, parsing the file, command waits of up to 2000 ms): it holds the
// opening converter until the test lets it go.
struct TSlowOpen {
    std::mutex Mutex;
    std::condition_variable Signal;
    bool Entered = false;
    bool Released = false;
};
TSlowOpen* g_slowOpen = nullptr;

class TSlowMidiDevice : public TRecordingMidiDevice {
public:
    bool Open(TDone done, void* context) override {
        {
            std::unique_lock<std::mutex> lock(g_slowOpen->Mutex);
            g_slowOpen->Entered = true;
            g_slowOpen->Signal.notify_all();
            g_slowOpen->Signal.wait(lock, [] { return g_slowOpen->Released; });
        }
        return TRecordingMidiDevice::Open(done, context);
    }
};

TMidiDevice* MakeSlowMidi() {
    return new TSlowMidiDevice;
}

TEST(TMusicPlayerClass, ClockReadsDoNotWaitForAMidiHandOver) {
    struct TCase {
        const char* Name;
        bool ClockRunning; // else the read during the hand-over makes the clock
    } cases[] = {{"clock running", true}, {"clock made meanwhile", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMidiRig rig;
        TSlowOpen slow;
        g_slowOpen = &slow;
        SetMidiDeviceFactory(&MakeSlowMidi);
        TOwned<TChannel> a(rig.Player.CreateChannel(u"a.mid", -1));
        ASSERT_TRUE(a);
        if (c.ClockRunning)
            rig.Player.GetTime();
        std::thread handOver([&] { a->Play(0); });
        {
            std::unique_lock<std::mutex> lock(slow.Mutex);
            slow.Signal.wait(lock, [&] { return slow.Entered; });
        }
        // The hand-over is held inside its work; a read that waits for it never returns
        // until the device is let go below, however long the wait.
        auto read = std::async(std::launch::async, [&] { return rig.Player.GetTime(); });
        bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(answered);
        {
            std::lock_guard<std::mutex> lock(slow.Mutex);
            slow.Released = true;
            slow.Signal.notify_all();
        }
        handOver.join();
        EXPECT_EQ(read.get(), 0);
        EXPECT_NE(rig.Player.Clock(), nullptr);
        EXPECT_TRUE(a->IsPlaying());
        g_slowOpen = nullptr;
    }
}

TEST(TChannelMidi, NoMidiOutputMeansNoPlay) {
    TMidiRig rig;
    SetMidiDeviceFactory(rig.Old); // the system's: none on the host
#ifndef _WIN32
    TOwned<TChannel> a(rig.Player.CreateChannel(u"a.mid", -1));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->Play(0));
    EXPECT_FALSE(a->IsPlaying());
#endif
}

} // namespace
