/*
 * Checks the MPEG converter's PCM against a plain mpg123 decode of the same bytes. DecodeDirectly
 * makes the reference, and TMpegFixture takes a fixture file through the probe and the converter
 * factory. The tests then compare the two after a full drain and after seeks. Others feed
 * hand-built frames to check the chunk size and the silent layer, and the last one follows the use
 * count of the shared decoder object.
 */
#include "KivLib2/Music/Converters.h"
#include "KivLib2/Music/MediaInfo.h"
#include "KivLib2/Music/MpegConverter.h"

#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>

namespace {

// The library's own decoding of the bytes from offset on, fed in one piece.
TFixtureBytes DecodeDirectly(const TFixtureBytes& file, size_t offset) {
    mpg123_init();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // With gapless decoding on, the library trims encoder delay and padding where a file declares
    // them, and byte offsets would no longer count from the first decoded frame.
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    // All formats are cleared, then only 16-bit output is allowed at each rate the library lists,
    // mono or stereo. The decoder so keeps the file's own rate and channel count.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(h);
    TFixtureBytes out;
    uint8_t buffer[16384];
    size_t done = 0;
    int r =
        mpg123_decode(h, file.data() + offset, file.size() - offset, buffer, sizeof(buffer), &done);
    // The first call handed over the whole input; later calls pass none and only draw out what is
    // left. Bytes are appended before the result is tested, because a call that ends in
    // MPG123_NEED_MORE may still have delivered PCM. A format notice just goes round again.
    for (;;) {
        out.insert(out.end(), buffer, buffer + done);
        if (r == MPG123_ERR || r == MPG123_NEED_MORE || r == MPG123_DONE)
            break;
        r = mpg123_decode(h, nullptr, 0, buffer, sizeof(buffer), &done);
    }
    mpg123_delete(h);
    return out;
}

// Converter holds a plain pointer to the stream. Members are destroyed in reverse order, so Stream
// must stay declared before it.
struct TMpegFixture {
    TOwned<TStream> Stream;
    TMediaInfo Info;
    TOwned<TWavConverter> Converter;
    TFixtureBytes File;

    explicit TMpegFixture(const std::string& name) {
        Stream = OpenAudioFixture(name);
        File = StreamBytes(Stream.get());
        EXPECT_TRUE(ExtractMediaInfo(Stream.get(), ".mp3", Info));
        Converter = CreateConverter(Info);
        Converter->Stream = Stream.get();
        EXPECT_TRUE(Converter->Open(Info));
    }

    // Takes exactly request bytes a round, the last one included, so the result is a whole
    // multiple of request and relies on Fill to pad a short end. The guard stops a converter that
    // keeps reporting more.
    TFixtureBytes Drain(int32_t request) {
        TFixtureBytes out;
        for (int guard = 0; guard < 10000; ++guard) {
            bool more = Converter->Fill(request);
            out.insert(out.end(), Converter->Output.Data(), Converter->Output.Data() + request);
            Converter->Output.Consume(request);
            if (!more)
                break;
        }
        return out;
    }
};

// Joins little-endian byte pairs and ignores an odd last byte. The cast to int16_t restores the
// sign; widening before abs lets -32768 give 32768.
int32_t Peak(const TFixtureBytes& pcm) {
    int32_t peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(int32_t(int16_t(pcm[i] | pcm[i + 1] << 8))));
    return peak;
}

TEST(MpegConverter, DecodesLikeTheLibraryAndPadsTheEnd) {
    struct TCase {
        const char* Name;
        int32_t ChunkBytes; // 0: six frames of the probe's frame length
    };
    const TCase cases[] = {{"tone_cbr.mp3", 0}, {"tone_vbr.mp3", 4096}, {"tone.mp2", 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMpegFixture fx(c.Name);
        // Six frames of 417 bytes would make 2502. Frames above 682 bytes hit the cap of 4096.
        EXPECT_EQ(fx.Converter->ChunkBytes,
                  c.ChunkBytes ? c.ChunkBytes : std::min(6 * fx.Info.FrameBytes, 4096));
        TFixtureBytes direct = DecodeDirectly(fx.File, size_t(fx.Info.DataOffset));
        ASSERT_GT(direct.size(), 44100u); // a quarter of a second at least
        // 17640 bytes are 100 ms of 16-bit stereo at 44100 Hz. Drain rounds up to that size, so
        // the tail beyond the direct decode has to be zeros.
        TFixtureBytes ours = fx.Drain(17640);
        ASSERT_GE(ours.size(), direct.size());
        EXPECT_TRUE(std::equal(direct.begin(), direct.end(), ours.begin()));
        // Rules out a match between two silent decodes.
        EXPECT_GT(Peak(direct), 8000);
        for (size_t i = direct.size(); i < ours.size(); ++i)
            ASSERT_EQ(ours[i], 0);
    }
}

TEST(MpegConverter, SeekDecodesALeadInAndDropsIt) {
    TMpegFixture fx("tone_cbr.mp3");
    TFixtureBytes direct = DecodeDirectly(fx.File, size_t(fx.Info.DataOffset));
    struct TCase {
        uint32_t Ms;
        bool Exact; // a lead-in from the data start decodes exactly as from the start
    };
    // Times below the 100 ms lead-in go back to the data start. At 300 ms decoding resumes in
    // mid-stream, without the state earlier frames would have left, so the bytes may differ.
    const TCase cases[] = {{0, true}, {50, true}, {90, true}, {300, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ms);
        fx.Converter->Seek(c.Ms);
        ASSERT_TRUE(fx.Converter->Fill(8820));
        const uint8_t* got = fx.Converter->Output.Data();
        // 90 ms is 3969 stereo samples, so byte 15876. Multiplying by 4 last keeps the offset on a
        // whole stereo sample.
        const size_t at = size_t(c.Ms) * 44100 / 1000 * 4;
        ASSERT_LT(at + 8820, direct.size());
        if (c.Exact) {
            EXPECT_TRUE(std::equal(got, got + 8820, direct.begin() + at));
        } else {
            // Resumed a frame boundary before, after a 100 ms warm-up: the same waveform
            // within a frame's rounding of the position.
            double best = 1e300;
            // Tries 1200 samples either way, a little more than one frame of 1152, in steps of 4
            // bytes so that left is compared with left. The 300 ms case starts at byte 52920, so a
            // shift of -4800 stays inside the data.
            for (int shift = -1200 * 4; shift <= 1200 * 4; shift += 4) {
                double err = 0;
                for (size_t i = 0; i < 8820; i += 2) {
                    int a = int16_t(got[i] | got[i + 1] << 8);
                    size_t j = size_t(int64_t(at) + shift) + i;
                    int b = int16_t(direct[j] | direct[j + 1] << 8);
                    err += double(a - b) * (a - b);
                }
                best = std::min(best, err);
            }
            // 8820 bytes hold 4410 samples, so this is the root mean square difference per sample.
            EXPECT_LT(std::sqrt(best / 4410), 300.0);
        }
    }
}

TEST(MpegConverter, SeekStartsTheLeadInAFrameBeforeAndDropsUpToTheTime) {
    struct TCase {
        uint32_t Ms;
        uint32_t Lead;
    };
    // The lead-in is 100 ms, or the whole time when less than that lies before it.
    const TCase cases[] = {{5000, 100}, {2345, 100}, {60, 60}};
    TMpegFixture fx("long.mp3");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ms);
        // Where the scanner puts the stream for the lead-in's start, and how far off it is.
        TMpegInfo scanner;
        const int32_t correction = MpegSeekToTime(scanner, fx.Stream.get(), c.Ms - c.Lead, fx.Info);
        // Read at once, since the converter shares this stream and its own Seek moves it.
        const int64_t start = fx.Stream->Position();
        // A negative correction shortens the drop: a lead of 100 with -10 leaves 90 ms, or 15876
        // bytes.
        const int64_t dropMs = std::max<int64_t>(int64_t(c.Lead) + correction, 0);
        const size_t drop = size_t(dropMs * 44100 / 1000 * 4);
        // A fresh decoder fed from there, with the lead-in dropped, is what the seek delivers.
        TFixtureBytes direct = DecodeDirectly(fx.File, size_t(start));
        ASSERT_GT(direct.size(), drop + 8820);
        fx.Converter->Seek(c.Ms);
        ASSERT_TRUE(fx.Converter->Fill(8820));
        EXPECT_TRUE(std::equal(direct.begin() + drop, direct.begin() + drop + 8820,
                               fx.Converter->Output.Data()));
        EXPECT_LE(correction, 0);
    }
}

TEST(MpegConverter, ReadsSixFramesOfTheLargestOfTheFirstThree) {
    // 128 kbit/s at 44100 Hz: 417-byte frames, 418 when padded.
    TFixtureBytes plain{0xFF, 0xFB, 0x90, 0x00}, padded{0xFF, 0xFB, 0x92, 0x00};
    plain.resize(417, 0);
    padded.resize(418, 0);
    TFixtureBytes file;
    for (int i = 0; i < 30; ++i) {
        // Only the second of the first three frames is padded. Measuring the first alone would
        // give 6 x 417 = 2502 instead of the expected 6 x 418 = 2508.
        const TFixtureBytes& f = i % 3 == 1 ? padded : plain;
        file.insert(file.end(), f.begin(), f.end());
    }
    TOwned<TMemoryStream> s = StreamOfBytes(file);
    TMediaInfo info;
    ASSERT_TRUE(ExtractMediaInfo(s.get(), ".mp3", info));
    TOwned<TWavConverter> c = CreateConverter(info);
    c->Stream = s.get();
    ASSERT_TRUE(c->Open(info));
    EXPECT_EQ(c->ChunkBytes, 2508);
}

TEST(MpegConverter, LayerOneIsProbedButSilent) {
    TFixtureBytes frame{0xFF, 0xFF, 0xC0, 0xC0};
    // The length comes from the parser, so each header stands where the one before it says the
    // next frame begins.
    frame.resize(size_t(MpegFrameLength(ParseMpegHeader(frame.data()))), 0x5A);
    TFixtureBytes file;
    for (int i = 0; i < 50; ++i)
        file.insert(file.end(), frame.begin(), frame.end());
    TOwned<TMemoryStream> s = StreamOfBytes(file);
    TMediaInfo info;
    ASSERT_TRUE(ExtractMediaInfo(s.get(), ".mp1", info));
    TOwned<TWavConverter> c = CreateConverter(info);
    c->Stream = s.get();
    ASSERT_TRUE(c->Open(info));
    // Fill reports the end, yet the requested 4096 bytes must still be there, all zero.
    EXPECT_FALSE(c->Fill(4096));
    ASSERT_GE(c->Output.Used(), 4096);
    EXPECT_EQ(Peak(TFixtureBytes(c->Output.Data(), c->Output.Data() + 4096)), 0);
}

TEST(MpegConverter, OneSharedDecoderObjectCountedByConverters) {
    // The count is shared by the whole process, so a converter left over from another test would
    // fail here.
    ASSERT_EQ(TMpg123::UseCount(), 0);
    {
        TMediaInfo info;
        // The kind is enough to create a converter; it counts as a user before any Open.
        info.Kind = MediaKindMpeg;
        TOwned<TWavConverter> a = CreateConverter(info);
        TOwned<TWavConverter> b = CreateConverter(info);
        EXPECT_EQ(TMpg123::UseCount(), 2);
        a.reset();
        EXPECT_EQ(TMpg123::UseCount(), 1);
    }
    EXPECT_EQ(TMpg123::UseCount(), 0);
}

} // namespace
