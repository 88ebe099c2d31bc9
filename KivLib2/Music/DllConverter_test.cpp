/*
 * Drives the decoder plug-ins end to end with small test libraries, each a variant of one tone
 * plug-in. A synthetic tone file is probed, decoded through a converter and compared byte for byte
 * with PCM computed here, while the plug-in's own call log shows the order of the calls. Further
 * tests cover the write callback and the stream callbacks on their own. The fixture unloads both
 * holders after each of its tests, because they are process-wide and would otherwise carry over.
 */
#include "KivLib2/Music/Converters.h"
#include "KivLib2/Music/DllConverter.h"
#include "KivLib2/Music/MediaInfo.h"

#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

WideString PluginPath(const std::string& variant) {
#ifdef _WIN32
    return BuildTreePath("plugins/tone_" + variant + ".dll");
#else
    return BuildTreePath("plugins/tone_" + variant + ".so");
#endif
}

// A "KTON" file: header, then signed 8-bit samples counting through a sawtooth.
TFixtureBytes ToneFile(uint32_t rate, uint16_t channels, uint32_t frames) {
    // The header takes 16 bytes: 4 for the tag, 4 for the rate, 2 for the channels, 2 of zero and
    // 4 for the frame count. That is why the samples start at offset 16.
    TFixtureBytes f{'K', 'T', 'O', 'N'};
    FixturePut32(f, rate);
    FixturePut16(f, channels);
    FixturePut16(f, 0);
    FixturePut32(f, frames);
    // Values run from -100 to 95 in steps of 5 and repeat every 40 samples.
    for (uint32_t i = 0; i < frames * channels; ++i)
        f.push_back(uint8_t(int8_t((i * 5) % 200 - 100)));
    return f;
}

// What the plug-in delivers for the samples from frame on.
TFixtureBytes TonePcm(const TFixtureBytes& file, size_t fromSample) {
    TFixtureBytes out;
    for (size_t i = 16 + fromSample; i < file.size(); ++i) {
        // An 8-bit sample becomes 16-bit by scaling with 256, low byte first: -100 gives -25600,
        // which is 0x9C00 and is stored as 00 9C.
        int16_t v = int16_t(int8_t(file[i]) * 256);
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return out;
}

class DllPlugin : public ::testing::Test {
protected:
    void TearDown() override {
        UnloadOggDecoder();
        UnloadWmaDecoder();
    }
    static std::string Calls(TDllDec* plugin) {
        auto* entry = reinterpret_cast<const char* (*)()>(FindCalls(plugin));
        return entry ? entry() : "";
    }
    static void ClearCalls(TDllDec* plugin) {
        auto* entry = reinterpret_cast<void (*)()>(FindClear(plugin));
        if (entry)
            entry();
    }

private:
    static void* FindCalls(TDllDec* p) { return PluginEntry(p, "TonePluginCalls"); }
    static void* FindClear(TDllDec* p) { return PluginEntry(p, "TonePluginClearCalls"); }
};

TEST_F(DllPlugin, LoadingNeedsAllFiveExports) {
    struct TCase {
        const char* Variant;
        bool Loads;
    };
    // "failcreate" and "silent" load as well, since loading checks only that the exports are
    // present, not what they do.
    const TCase cases[] = {{"full", true},
                           {"failcreate", true},
                           {"silent", true},
                           {"nosetposition", false},
                           {"missing", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Variant);
        EXPECT_EQ(LoadOggDecoder(PluginPath(c.Variant)), c.Loads);
        EXPECT_EQ(OggDecoder() != nullptr, c.Loads);
        // A set holder answers at once, whatever the path.
        if (c.Loads) {
            EXPECT_TRUE(LoadOggDecoder(PluginPath("missing")));
        }
        // Without this the next variant would meet a set holder and count as loaded.
        UnloadOggDecoder();
        EXPECT_EQ(OggDecoder(), nullptr);
    }
#ifndef _WIN32
    // Without the Windows Media runtime the WMA plug-in never loads.
    EXPECT_FALSE(LoadWmaDecoder(PluginPath("full")));
    EXPECT_EQ(WmaDecoder(), nullptr);
#endif
}

TEST_F(DllPlugin, ProbeAsksTheLoadedPlugin) {
    TFixtureBytes file = ToneFile(22050, 2, 22050);
    TOwned<TMemoryStream> s = StreamOfBytes(file);
    TMediaInfo info;
    EXPECT_FALSE(ExtractMediaInfo(s.get(), ".ogg", info));
    ASSERT_TRUE(LoadOggDecoder(PluginPath("full")));
    for (const char* ext : {".ogg", ".OGG"}) {
        SCOPED_TRACE(ext);
        ASSERT_TRUE(ExtractMediaInfo(s.get(), ext, info));
        EXPECT_EQ(info.Kind, MediaKindOgg);
        // 22050 frames at 22050 Hz last one second.
        EXPECT_EQ(info.Duration, 1000);
        EXPECT_EQ(info.DataOffset, 16);
        // Reported as 8-bit; delivered as 16-bit.
        EXPECT_EQ(+info.Format.BitsPerSample, 16);
        // Two channels of 2 bytes make 4 per frame, and 22050 frames of 4 bytes make 88200 per
        // second.
        EXPECT_EQ(+info.Format.BlockAlign, 4);
        EXPECT_EQ(+info.Format.AvgBytesPerSec, 88200u);
    }
    EXPECT_FALSE(ExtractMediaInfo(s.get(), ".wma", info));
    TOwned<TMemoryStream> junk = StreamOfBytes(RampBytes(100));
    EXPECT_FALSE(ExtractMediaInfo(junk.get(), ".ogg", info));
    // A reported rate the checks refuse is not playable.
    TOwned<TMemoryStream> slow = StreamOfBytes(ToneFile(50, 1, 100));
    EXPECT_FALSE(ExtractMediaInfo(slow.get(), ".ogg", info));
}

#ifdef _WIN32
// The system folder holds the Windows Media libraries here, so the WMA plug-in loads, and a
// file named in capitals is recognised through it.
TEST_F(DllPlugin, WmaPluginLoadsBesideTheSystemLibraries) {
    ASSERT_TRUE(LoadWmaDecoder(PluginPath("full")));
    ASSERT_NE(WmaDecoder(), nullptr);
    TOwned<TMemoryStream> s = StreamOfBytes(ToneFile(11025, 1, 11025));
    TMediaInfo info;
    ASSERT_TRUE(ExtractMediaInfo(s.get(), ".WMA", info));
    EXPECT_EQ(info.Kind, MediaKindWma);
    EXPECT_FALSE(ExtractMediaInfo(s.get(), ".ogg", info));
    UnloadWmaDecoder();
    EXPECT_EQ(WmaDecoder(), nullptr);
    EXPECT_FALSE(LoadWmaDecoder(PluginPath("nosetposition")));
}
#endif

TEST_F(DllPlugin, ConverterDecodesSeeksAndEnds) {
    ASSERT_TRUE(LoadOggDecoder(PluginPath("full")));
    TFixtureBytes file = ToneFile(8000, 1, 8000);
    TOwned<TMemoryStream> s = StreamOfBytes(file);
    TMediaInfo info;
    ASSERT_TRUE(ExtractMediaInfo(s.get(), ".ogg", info));
    // The probe above also went through the plug-in, so the log is emptied to begin with the
    // converter's calls.
    ClearCalls(OggDecoder());
    TOwned<TWavConverter> c = CreateConverter(info);
    c->Stream = s.get();
    ASSERT_TRUE(c->Open(info));
    TFixtureBytes got;
    // The file holds 8000 samples, so 16000 bytes of PCM: six fills of 3000 cover them, and what
    // lies beyond must be zeros. The bound of 100 only stops a converter that never reports its
    // end.
    for (int guard = 0; guard < 100; ++guard) {
        bool more = c->Fill(3000);
        got.insert(got.end(), c->Output.Data(), c->Output.Data() + 3000);
        c->Output.Consume(3000);
        if (!more)
            break;
    }
    TFixtureBytes want = TonePcm(file, 0);
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    for (size_t i = want.size(); i < got.size(); ++i)
        ASSERT_EQ(got[i], 0);
    c->Seek(500);
    ASSERT_TRUE(c->Fill(2000));
    // At 8000 Hz, 500 ms is sample 4000.
    TFixtureBytes from = TonePcm(file, 4000);
    EXPECT_TRUE(std::equal(from.begin(), from.begin() + 2000, c->Output.Data()));
    // Destroyed before the log is read, so that DestroyDecoder is its last entry.
    c.reset();
    std::string calls = Calls(OggDecoder());
    EXPECT_EQ(calls.rfind("CreateDecoder 0;Decode 1000;", 0), 0u) << calls;
    EXPECT_NE(calls.find("Decode 0;"), std::string::npos) << calls;
    EXPECT_NE(calls.find("SetPosition 500;Decode 1000;"), std::string::npos) << calls;
    EXPECT_EQ(calls.substr(calls.size() - 15), "DestroyDecoder;") << calls;
}

TEST_F(DllPlugin, DecodersThatDeliverNothingEndAtOnce) {
    for (const char* variant : {"failcreate", "silent"}) {
        SCOPED_TRACE(variant);
        TFixtureBytes file = ToneFile(8000, 1, 8000);
        TOwned<TMemoryStream> s = StreamOfBytes(file);
        TOwned<TDllDec> plugin(new TDllDec(PluginPath(variant)));
        ASSERT_TRUE(plugin->Valid);
        TMediaInfo info;
        ASSERT_TRUE(plugin->GetMediaInfo(s.get(), info, DecoderStreamCallbacks()));
        // GetMediaInfo leaves Kind unset and the format as reported, so the test does here what
        // the probe does for a loaded plug-in.
        info.Kind = MediaKindOgg;
        info.Format = Pcm16Format(info.Format.Channels, info.Format.SamplesPerSec);
        TDllConverter c(plugin.get());
        c.Stream = s.get();
        ASSERT_TRUE(c.Open(info));
        // With no PCM, Fill reports the end at once yet still supplies the wanted bytes as
        // silence.
        EXPECT_FALSE(c.Fill(4096));
        ASSERT_GE(c.Output.Used(), 4096);
        for (int32_t i = 0; i < 4096; ++i)
            ASSERT_EQ(c.Output.Data()[i], 0);
    }
}

TEST(DllDecoderWrite, GrowsByTheCountWhenShort) {
    TLocalBuffer b;
    b.Grow(4096);
    TFixtureBytes bytes = RampBytes(10000);
    DllDecoderWrite(&b, bytes.data(), 10000);
    // Only 4096 bytes are free, so the capacity rises by the full 10000 and not by the missing
    // 5904. That leaves 4096 free, enough for the next 100.
    EXPECT_EQ(b.Capacity(), 4096 + 10000);
    ASSERT_EQ(b.Used(), 10000);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), b.Data()));
    DllDecoderWrite(&b, bytes.data(), 100); // fits: no growth
    EXPECT_EQ(b.Capacity(), 14096);
    DllDecoderWrite(&b, bytes.data(), 0xFFFFFFFFu); // never holdable: dropped
    EXPECT_EQ(b.Used(), 10100);
}

TEST(DecoderStreamCallbacks, SeekOriginsUnderTheGuard) {
    TOwned<TMemoryStream> s = StreamOfBytes(RampBytes(1000));
    const TDecoderStreamCallbacks* cb = DecoderStreamCallbacks();
    EXPECT_EQ(cb->Size(s.get()), 1000);
    // The callback takes the offset before the origin. Origin 2 counts back from the end (1000 -
    // 10 = 990), 1 moves from the current position (990 - 90 = 900) and 0 is absolute.
    EXPECT_EQ(cb->Seek(s.get(), 10, 2), 990);
    EXPECT_EQ(cb->Seek(s.get(), -90, 1), 900);
    EXPECT_EQ(cb->Seek(s.get(), 5, 0), 5);
    uint8_t b[4];
    EXPECT_EQ(cb->Read(s.get(), b, 4), 4);
    EXPECT_EQ(b[0], RampBytes(10)[5]);
    EXPECT_EQ(cb->Position(s.get()), 9);
    // Another origin is the internal check; the position goes to 0 and the plug-in gets -1.
    EXPECT_THROW(StreamWrapper().Seek(s.get(), 3, 100), EAbort);
    EXPECT_EQ(s->Position(), 0);
    // Moves off 0 so that the reset by the failed seek can be seen.
    s->SetPosition(50);
    EXPECT_EQ(cb->Seek(s.get(), 100, 3), -1);
    EXPECT_EQ(s->Position(), 0);
}

// Last in the file: a plug-in left loaded is freed when the program ends (the process must
// still end cleanly, which the test run sees).
TEST(DllPluginAtExit, LeftLoaded) {
    ASSERT_TRUE(LoadOggDecoder(PluginPath("full")));
    EXPECT_NE(OggDecoder(), nullptr);
}

} // namespace
