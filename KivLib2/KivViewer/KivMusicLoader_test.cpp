#include "KivLib2/KivViewer/KivMusicLoader.h"

#include "KivLib2/KivViewer/KivMusicPlayer.h"
#include "KivLib2/Music/DllDecoder.h"
#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "tests/support/FakeMusicPlayer.h"
#include "tests/support/SourceFixture.h"
#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// A handle that says when and on which thread it was freed.
class TWatchedChannel : public TKivChannel {
public:
    TWatchedChannel(TChannelOperator* startList, std::atomic<bool>* freed, std::thread::id* freedOn)
        : TKivChannel(startList), m_freed(freed), m_freedOn(freedOn) {}
    void Dispose() override {
        *m_freedOn = std::this_thread::get_id();
        TKivChannel::Dispose();
        *m_freed = true;
    }

private:
    std::atomic<bool>* m_freed;
    std::thread::id* m_freedOn;
};

// A loader over files in memory, on the fake back end (or none), answering into a queue the
// test reads; its passes run by hand unless the test starts it.
struct TLoaderRig {
    TFakeMusicPlayer Fake;
    TRef<TMemoryFileSource> Files = MakeRef<TMemoryFileSource>();
    TOwned<TFileAccessor> Accessor{new TFileAccessor(Files.Get())};
    TOwned<TThreadEventList> Answers{new TThreadEventList};
    TOwned<TChannelOperator> StartList{new TChannelOperator};
    TOwned<TMusicLoader> Loader;
    std::atomic<bool> Freed{false};
    std::thread::id FreedOn;

    explicit TLoaderRig(bool backend = true) {
        Fake.Durations = {{u"a.wav", 3000}, {u"long.wav", 30000}};
        Loader.reset(new TMusicLoader(Accessor.get(), Answers.get(), backend ? &Fake : nullptr));
    }
    ~TLoaderRig() { Loader.reset(); }

    // A handle the test holds one reference to.
    TKivChannel* Handle(const WideString& file, int32_t offset, double start, double end) {
        auto* channel = new TWatchedChannel(StartList.get(), &Freed, &FreedOn);
        channel->FileName = file;
        channel->FileOffset = offset;
        channel->StartTime = start;
        channel->EndTime = end;
        return channel;
    }
    // A handle of 3000 ms from the start that the loader has answered.
    TKivChannel* Answered(const WideString& file) {
        TKivChannel* channel = Handle(file, 0, 0, 3000);
        LoadChannel(*Loader, channel);
        Loader->Pass();
        EXPECT_EQ(TakeAnswer(), channel);
        return channel;
    }
    // Waits up to two seconds for the condition (the loader thread's work).
    template <class F>
    static bool WaitFor(F done) {
        for (int i = 0; i < 400 && !done(); ++i)
            SleepMs(5);
        return done();
    }
    // Takes the oldest answer over as the player does; nil when none is queued.
    TKivChannel* TakeAnswer() {
        TMessageItem* message = Answers->PopMessage();
        if (!message)
            return nullptr;
        EXPECT_EQ(message->Code, LoaderChannelLoaded);
        auto* container = dynamic_cast<TChannelContainer*>(message->Payload);
        TKivChannel* channel = container ? container->TakeAnswer() : nullptr;
        message->Release();
        return channel;
    }
};

TEST(TMusicLoader, AnswersEveryHandleAndEndsItWhereTheFileRunsOut) {
    struct TCase {
        const char* What;
        const char16_t* File;
        int32_t ItemId;
        bool Backend;
        bool Opened;     // the back end was asked for the file
        bool HasChannel; // and gave a channel
        double EndTime;
    } cases[] = {
        // 3000 ms from offset 1000 is 2000 ms of sound from 5000.
        {"the file runs out first", u"a.wav", 0, true, true, true, 7000},
        {"the file lasts longer", u"long.wav", 0, true, true, true, 20000},
        {"the file does not open", u"missing.wav", 0, true, true, false, 20000},
        {"cancelled before the loader reached it", u"a.wav", -1, true, false, false, 20000},
        {"no back end", u"a.wav", 0, false, false, false, 20000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TLoaderRig rig(c.Backend);
        TKivChannel* handle = rig.Handle(c.File, 1000, 5000, 20000);
        handle->ItemId = c.ItemId;
        LoadChannel(*rig.Loader, handle);
        EXPECT_EQ(rig.Answers->Count(), 0); // nothing before the loader's pass
        rig.Loader->Pass();
        EXPECT_EQ(rig.Answers->Count(), 1);
        EXPECT_EQ(rig.TakeAnswer(), handle);
        EXPECT_EQ(rig.Answers->Count(), 0);
        EXPECT_EQ(rig.Fake.CallsWith("create").size(), c.Opened ? 1u : 0u);
        if (c.Opened) {
            EXPECT_EQ(rig.Fake.CallsWith("create")[0], "0 create " + WideToUTF8(c.File) + " 1000");
        }
        EXPECT_EQ(handle->Backend != nullptr, c.HasChannel);
        EXPECT_EQ(handle->EndTime, c.EndTime);
        ReleaseChannel(*rig.Loader, handle);
        EXPECT_FALSE(rig.Freed); // the loader's reference keeps it
        rig.Loader->Pass();
        EXPECT_TRUE(rig.Freed);
        EXPECT_EQ(rig.Fake.Live, 0);
    }
}

TEST(TMusicLoader, ReleasedHandleIsFreedOnTheLoaderThreadWithItsChannel) {
    TLoaderRig rig;
    ASSERT_TRUE(rig.Loader->Start());
    TKivChannel* handle = rig.Handle(u"a.wav", 0, 0, 3000);
    LoadChannel(*rig.Loader, handle);
    ASSERT_TRUE(TLoaderRig::WaitFor([&] { return rig.Answers->Count() == 1; }));
    ASSERT_EQ(rig.TakeAnswer(), handle);
    handle->Loaded = true;
    handle->Start();
    rig.StartList->StartAll();
    ASSERT_EQ(rig.Fake.CallsWith("play a.wav").size(), 1u);
    ReleaseChannel(*rig.Loader, handle);
    ASSERT_TRUE(TLoaderRig::WaitFor([&] { return rig.Freed.load(); }));
    EXPECT_NE(rig.FreedOn, std::this_thread::get_id());
    // A sounding channel is faded out before it goes.
    auto stops = rig.Fake.CallsWith("stop a.wav");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NE(stops[0].find("fade 10"), std::string::npos) << stops[0];
    EXPECT_EQ(rig.Fake.CallsWith("free a.wav").size(), 1u);
    EXPECT_EQ(rig.Fake.Live, 0);
    rig.Loader->StopAndWait();
}

TEST(TKivChannel, StartAndStopGoThroughTheStartList) {
    TLoaderRig rig;
    TKivChannel* handle = rig.Answered(u"a.wav");
    // Each step: what the player does, then the list's length, the calls the back end has
    // seen so far and whether the handle counts as stopped at the back end.
    struct TStep {
        const char* What;
        void (*Do)(TKivChannel&, TChannelOperator&);
        int32_t Listed;
        size_t Plays, Stops;
        bool Stopped;
    } steps[] = {
        {"start before the answer counts", [](TKivChannel& h, TChannelOperator&) { h.Start(); }, 0,
         0, 0, false},
        {"start once loaded",
         [](TKivChannel& h, TChannelOperator&) {
             h.Loaded = true;
             h.Start();
         },
         1, 0, 0, false},
        {"a second start", [](TKivChannel& h, TChannelOperator&) { h.Start(); }, 1, 0, 0, false},
        {"stopped while waiting", [](TKivChannel& h, TChannelOperator&) { h.Stop(); }, 0, 0, 0,
         false},
        {"started at the end of the pass",
         [](TKivChannel& h, TChannelOperator& list) {
             h.Start();
             list.StartAll();
         },
         0, 1, 0, false},
        {"stopped while sounding", [](TKivChannel& h, TChannelOperator&) { h.Stop(); }, 0, 1, 1,
         true},
        {"stopped again", [](TKivChannel& h, TChannelOperator&) { h.Stop(); }, 0, 1, 1, true},
        {"played on",
         [](TKivChannel& h, TChannelOperator& list) {
             h.Start();
             list.StartAll();
         },
         0, 2, 1, false},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.What);
        s.Do(*handle, *rig.StartList);
        EXPECT_EQ(rig.StartList->Count(), s.Listed);
        EXPECT_EQ(rig.Fake.CallsWith("play a.wav").size(), s.Plays);
        EXPECT_EQ(rig.Fake.CallsWith("stop a.wav").size(), s.Stops);
        EXPECT_EQ(handle->Stopped, s.Stopped);
    }
    for (const std::string& call : rig.Fake.CallsWith(" a.wav at "))
        EXPECT_NE(call.find("fade 10"), std::string::npos) << call;
    // Its last reference gone while it sounds: faded out, then freed.
    handle->Release();
    EXPECT_TRUE(rig.Freed);
    EXPECT_EQ(rig.Fake.CallsWith("stop a.wav").size(), 2u);
    EXPECT_EQ(rig.Fake.Live, 0);
}

TEST(TKivChannel, WithoutABackEndChannelStartingAndStoppingDoNothing) {
    TLoaderRig rig;
    TKivChannel* handle = rig.Answered(u"missing.wav");
    handle->Loaded = true;
    handle->Start();
    rig.StartList->StartAll();
    handle->Stop();
    EXPECT_FALSE(handle->Stopped);
    EXPECT_TRUE(rig.Fake.CallsWith("play").empty());
    handle->Release();
    EXPECT_TRUE(rig.Freed);
}

// ---- Decoder plug-ins --------------------------------------------------------------------

#ifdef _WIN32
// The copies are loaded from the plug-in folder by its Windows path, which the host build's
// library loader does not take: these run in the target build.
std::string FileBytes(const WideString& path) {
    TOwned<TStream> stream = OpenDiskFileForReading(path);
    EXPECT_NE(stream, nullptr) << WideToUTF8(path);
    if (!stream)
        return {};
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    stream->ReadData(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

WideString PluginBuildPath(const std::string& variant) {
    return BuildTreePath("plugins/tone_" + variant + ".dll");
}
#endif

// The players of these tests run without a back end: only their set-up is looked at.
class DecoderSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        ShutDownDecoders();
        m_factory = SetMusicPlayerFactory(nullptr);
    }
    void TearDown() override {
        ShutDownDecoders();
        SetMusicPlayerFactory(m_factory);
    }

private:
    TMusicPlayerFactory m_factory = nullptr;
};

#ifdef _WIN32
TEST_F(DecoderSetUp, PlayersCopyTheShowsPluginsOnceAndRetryAFailedOne) {
    struct TCase {
        const char* What;
        const char* Key;
        const char* Variant; // of the tone plug-in the show carries
        bool Loads;
        WideString (*Path)();
        TDllDec* (*Loaded)();
        const char16_t* Target;
    } cases[] = {
        {"OGG", "opt_oggpath", "full", true, &OggPluginPath, &OggDecoder, u"kivogg.dll"},
        {"OGG that does not load", "opt_oggpath", "nosetposition", false, &OggPluginPath,
         &OggDecoder, u"kivogg.dll"},
        // The Windows Media libraries it needs are in the system folder here.
        {"WMA", "opt_wmapath", "full", true, &WmaPluginPath, &WmaDecoder, u"kivwma.dll"},
        {"WMA that does not load", "opt_wmapath", "nosetposition", false, &WmaPluginPath,
         &WmaDecoder, u"kivwma.dll"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ShutDownDecoders();
        TSourceFixture show("[Main]\r\nopt_usemusic=1\r\n" + std::string(c.Key) +
                            "=plugins\\decoder.dll\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n");
        const std::string bytes = FileBytes(PluginBuildPath(c.Variant));
        show.Files->Put(u"plugins\\decoder.dll", bytes);
        for (int player = 1; player <= 2; ++player) {
            SCOPED_TRACE(player);
            TOwned<TKivMusicPlayer> music(new TKivMusicPlayer(show.Source.get(), false));
            EXPECT_EQ(c.Loaded() != nullptr, c.Loads);
            if (c.Loads) {
                EXPECT_EQ(c.Path(), PluginFolder() + c.Target);
                EXPECT_TRUE(FileBytes(c.Path()) == bytes);
            } else {
                EXPECT_EQ(c.Path(), u"");
            }
            // A loaded plug-in is copied by the first player only; a failed one is tried
            // again by the next.
            EXPECT_EQ(show.Files->Opens(u"plugins\\decoder.dll"), c.Loads ? 1 : player);
        }
    }
    // The program's end takes the folder and the plug-ins away.
    const WideString folder = PluginFolder();
    EXPECT_NE(folder, u"");
    ShutDownDecoders();
    EXPECT_FALSE(DirectoryExistsW(folder));
    EXPECT_EQ(OggDecoder(), nullptr);
    EXPECT_EQ(WmaDecoder(), nullptr);
    EXPECT_EQ(PluginFolder(), u"");
}
#endif

TEST_F(DecoderSetUp, ShowWithoutThePluginOrWithoutTheKeyCopiesNothing) {
    struct TCase {
        const char* What;
        std::string Main;
    } cases[] = {
        {"no keys", ""},
        {"empty keys", "opt_oggpath=\r\nopt_wmapath=\r\n"},
        {"files the show lacks", "opt_oggpath=ogg.dll\r\nopt_wmapath=wma.dll\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TSourceFixture show("[Main]\r\nopt_usemusic=1\r\n" + c.Main +
                            "opt_slidescount=1\r\nopt_synchpos1=1000\r\n");
        TOwned<TKivMusicPlayer> music(new TKivMusicPlayer(show.Source.get(), false));
        EXPECT_EQ(OggPluginPath(), u"");
        EXPECT_EQ(WmaPluginPath(), u"");
        EXPECT_EQ(PluginFolder(), u"");
        EXPECT_EQ(OggDecoder(), nullptr);
    }
}

} // namespace
