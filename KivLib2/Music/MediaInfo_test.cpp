/*
 * Checks music probing and the MPEG helpers with GoogleTest, on byte images assembled in memory
 * and on a few audio fixtures opened by name. Most tests are tables: a row names what it shows,
 * its file bytes go through Probe, and the resulting record is compared with offsets and durations
 * worked out by hand from chunk and frame sizes. The MPEG rows share small builders that make
 * single frames, join them and repeat them to an exact length, so a changed frame size shifts many
 * expected numbers. Seek and resynchronisation are tested on a live stream, where the position
 * left behind matters as much as the returned value.
 */
#include "KivLib2/Music/MediaInfo.h"

#include "tests/support/MidiFixtures.h"
#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>

namespace {

// Wraps the bytes in a memory stream and runs the probe on a record that already holds a wrong
// Kind, so a failing probe that leaves the record untouched is caught by the check below. Callers
// that expect a refusal pass ok and need not look at the record again.
TMediaInfo Probe(const TFixtureBytes& bytes, const std::string& ext, bool* ok = nullptr) {
    TOwned<TMemoryStream> s = StreamOfBytes(bytes);
    TMediaInfo info;
    info.Kind = 99; // the probe must zero-fill
    bool r = ExtractMediaInfo(s.get(), ext, info);
    if (ok)
        *ok = r;
    if (!r) {
        EXPECT_EQ(info.Kind, MediaKindUnknown);
    }
    return info;
}

// ---- WAV ----

TEST(MediaInfo, WavChunkWalk) {
    // Two 16-bit channels at 44100 Hz make 4 bytes per sample frame and 176400 bytes per second,
    // which the duration check at the end of this test depends on.
    const TWaveFormat f = PcmFormat(2, 44100, 16);
    const TFixtureBytes data = RampBytes(1000);
    struct TCase {
        const char* Shows;
        TFixtureBytes File;
        bool Ok;
        int32_t DataOffset, DataSize;
    };
    TFixtureBytes fmt18 = FmtChunkData(f, {}, true); // with a zero extra-size field
    // The third field overrides the size written in the chunk header: it claims 5000 bytes while
    // only 1000 follow.
    TFixtureBytes cut = BuildRiff("WAVE", {{"fmt ", FmtChunkData(f)}, {"data", data, 5000}});
    // Offsets add up from a 12-byte RIFF header, 8 bytes per chunk header and the chunk bodies.
    // The plain file gives 12 + 8 + 16 + 8 = 44. An odd body counts one more byte when padded, so
    // the 5-byte LIST gives 36 + 8 + 6 + 8 = 58, or 57 without the pad. In the unpadded rows -1
    // only fills the size position so that the padding flag can follow it.
    const TCase cases[] = {
        {"plain", BuildPcmWav(f, data), true, 44, 1000},
        {"an 18-byte fmt is walked from offset 38, LIST skipped",
         BuildRiff("WAVE", {{"fmt ", fmt18}, {"LIST", RampBytes(26)}, {"data", data}}), true,
         38 + 8 + 26 + 8, 1000},
        {"an odd chunk is padded",
         BuildRiff("WAVE", {{"fmt ", FmtChunkData(f)}, {"LIST", RampBytes(5)}, {"data", data}}),
         true, 36 + 8 + 6 + 8, 1000},
        {"an unpadded odd chunk still leads to data",
         BuildRiff("WAVE",
                   {{"fmt ", FmtChunkData(f)}, {"LIST", RampBytes(5), -1, false}, {"data", data}}),
         true, 36 + 8 + 5 + 8, 1000},
        {"the data size is cut to the file", cut, true, 44, 1000},
        {"an odd fmt chunk is padded",
         BuildRiff("WAVE", {{"fmt ", FmtChunkData(f, {7}, false)}, {"data", data}}), true,
         20 + 19 + 1 + 8, 1000},
        {"an unpadded odd fmt chunk still leads to data",
         BuildRiff("WAVE", {{"fmt ", FmtChunkData(f, {7}, false), -1, false}, {"data", data}}),
         true, 20 + 19 + 8, 1000},
        {"a huge chunk size ends the walk",
         BuildRiff("WAVE",
                   {{"fmt ", FmtChunkData(f)}, {"JUNK", RampBytes(4), 0xFFFFFFF0}, {"data", data}}),
         false, 0, 0},
        {"no data chunk", BuildRiff("WAVE", {{"fmt ", FmtChunkData(f)}, {"LIST", RampBytes(8)}}),
         false, 0, 0},
        {"fmt shorter than 16 bytes", BuildRiff("WAVE", {{"fmt ", RampBytes(10)}, {"data", data}}),
         false, 0, 0},
        {"not WAVE", BuildRiff("AVI ", {{"fmt ", FmtChunkData(f)}, {"data", data}}), false, 0, 0},
        {"too short", {'R', 'I', 'F', 'F', 0, 0}, false, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        bool ok = false;
        TMediaInfo info = Probe(c.File, ".wav", &ok);
        // ASSERT leaves the whole test at the first wrong result, so later rows are not run. The
        // trace above names the row that failed.
        ASSERT_EQ(ok, c.Ok);
        // Refused rows end here because Probe has already checked the record; their zero offset
        // and size are never compared.
        if (!ok)
            continue;
        EXPECT_EQ(info.Kind, MediaKindPcm);
        EXPECT_EQ(info.DataOffset, c.DataOffset);
        EXPECT_EQ(info.DataSize, c.DataSize);
        // The unary plus hands the macro a promoted temporary, so its reference parameter does not
        // bind to the record's field itself.
        EXPECT_EQ(+info.Format.SamplesPerSec, 44100u);
        // This also holds for the rows whose fmt chunk is 19 bytes long: an extra byte in a PCM
        // format must not show up in the record.
        EXPECT_EQ(+info.Format.ExtraSize, 0);
        // 1000 bytes at 176400 bytes per second: 5.67 ms rounds to 6.
        EXPECT_EQ(info.Duration, 6);
    }
}

TEST(MediaInfo, WavFormatsThatCannotPlay) {
    struct TCase {
        const char* Shows;
        uint16_t Tag, Channels;
        uint32_t Rate;
        uint16_t Bits, Align;
        uint32_t Avg;
        bool Ok;
    };
    // The first row is the playable control. The rates, block aligns and average bytes of the
    // three-channel and 24-bit rows agree with each other (44100 * 6 = 264600), so only the
    // channel count or the sample width can cause the refusal.
    const TCase cases[] = {
        {"PCM 16-bit", 1, 2, 44100, 16, 4, 176400, true},
        {"no channels", 1, 0, 44100, 16, 4, 176400, false},
        {"three channels", 1, 3, 44100, 16, 6, 264600, false},
        {"rate 99", 1, 1, 99, 16, 2, 198, false},
        {"rate 200001", 1, 1, 200001, 16, 2, 400002, false},
        {"block align 0", 1, 2, 44100, 16, 0, 176400, false},
        {"average bytes 0", 1, 2, 44100, 16, 4, 0, false},
        {"24-bit PCM", 1, 2, 44100, 24, 6, 264600, false},
        {"an unknown tag", 7, 1, 8000, 8, 1, 8000, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TWaveFormat f;
        f.FormatTag = c.Tag;
        f.Channels = c.Channels;
        f.SamplesPerSec = c.Rate;
        f.BitsPerSample = c.Bits;
        f.BlockAlign = c.Align;
        f.AvgBytesPerSec = c.Avg;
        bool ok = false;
        // The data chunk holds 100 bytes in each row, so a refusal comes from the format and not
        // from missing data.
        Probe(BuildPcmWav(f, RampBytes(100)), ".wav", &ok);
        EXPECT_EQ(ok, c.Ok);
    }
}

TEST(MediaInfo, AdpcmWavKeepsItsExtension) {
    // The wanted record supplies both the format and its 32 extra bytes for the file, so the probe
    // is compared with the same source the file was built from.
    TMediaInfo want;
    SetMsAdpcmFormat(want, 1, 22050, 256);
    TFixtureBytes extra(want.FormatExtra, want.FormatExtra + 32);
    TFixtureBytes file = BuildRiff("WAVE", {{"fmt ", FmtChunkData(want.Format, extra)},
                                            {"fact", RampBytes(4)},
                                            {"data", RampBytes(512)}});
    bool ok = false;
    TMediaInfo info = Probe(file, ".wav", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.Kind, MediaKindAdpcm);
    EXPECT_EQ(+info.Format.ExtraSize, 32);
    EXPECT_EQ(std::memcmp(info.FormatExtra, want.FormatExtra, 32), 0);
    // The fmt body is 18 + 32 = 50 bytes, and the 4-byte fact chunk before the data must be
    // stepped over, which puts the data at 90.
    EXPECT_EQ(info.DataOffset, 12 + 8 + 50 + 8 + 4 + 8);
    // The extension without its 32 bytes is refused.
    Probe(BuildRiff("WAVE",
                    {{"fmt ", FmtChunkData(want.Format, RampBytes(4))}, {"data", RampBytes(512)}}),
          ".wav", &ok);
    EXPECT_FALSE(ok);
}

TEST(MediaInfo, BuildTimeFixtures) {
    struct TCase {
        const char* Name;
        const char* Ext;
        uint8_t Kind;
        uint16_t Channels;
        uint32_t Rate;
        int32_t MinMs, MaxMs;
    };
    // The PCM rows expect an exact duration; the compressed rows allow a range, since such files
    // hold whole frames or blocks and need not end exactly where the sound does.
    const TCase cases[] = {
        {"pcm16_stereo.wav", ".wav", MediaKindPcm, 2, 44100, 500, 500},
        {"pcm8_mono.wav", ".wav", MediaKindPcm, 1, 11025, 500, 500},
        {"adpcm_mono.wav", ".wav", MediaKindAdpcm, 1, 22050, 700, 760},
        {"adpcm_stereo.wav", ".wav", MediaKindAdpcm, 2, 44100, 600, 640},
        {"tone_cbr.mp3", ".mp3", MediaKindMpeg, 2, 44100, 480, 600},
        {"tone_vbr.mp3", ".MP3", MediaKindMpeg, 2, 44100, 480, 600},
        {"tone.mp2", ".mp2", MediaKindMpeg, 2, 44100, 480, 600},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOwned<TStream> s = OpenAudioFixture(c.Name);
        TMediaInfo info;
        ASSERT_TRUE(ExtractMediaInfo(s.get(), c.Ext, info));
        EXPECT_EQ(info.Kind, c.Kind);
        EXPECT_EQ(+info.Format.Channels, c.Channels);
        EXPECT_EQ(+info.Format.SamplesPerSec, c.Rate);
        EXPECT_GE(info.Duration, c.MinMs);
        EXPECT_LE(info.Duration, c.MaxMs);
        // The sum is widened to 64 bits before adding, so a wrong offset or size cannot wrap round
        // and pass the check.
        EXPECT_LE(int64_t(info.DataOffset) + info.DataSize, s->Size());
        if (c.Kind == MediaKindMpeg) {
            EXPECT_EQ(+info.Format.BitsPerSample, 16);
            EXPECT_GT(info.FrameBytes, 100);
            // A frame of 1152 samples at 44100 Hz lasts 26.12 ms, inside these bounds.
            EXPECT_GT(info.FrameMs, 20.0);
            EXPECT_LT(info.FrameMs, 30.0);
        }
    }
    TOwned<TStream> vbr = OpenAudioFixture("tone_vbr.mp3");
    TMediaInfo info;
    ASSERT_TRUE(ExtractMediaInfo(vbr.get(), ".mp3", info));
    // The flag is -1 when set, not 1, so code that compares it with true would miss it.
    EXPECT_EQ(info.IsVbr, -1);
    EXPECT_EQ(info.StreamDuration, info.Duration);
}

// ---- MPEG ----

// MPEG-1 layer III, 44100 Hz, stereo: 128 kbit/s frames of 417 bytes (418 when padded).
TFixtureBytes Mp3Frame(bool padded, uint8_t bitRateIndex = 9, uint8_t mode = 0) {
    // The third byte holds the bit-rate index in its high nibble and the padding bit at value 2,
    // so the defaults give 0x90, or 0x92 when padded. The mode sits in the top two bits of the
    // fourth byte.
    TFixtureBytes f{0xFF, 0xFB, uint8_t(bitRateIndex << 4 | (padded ? 2 : 0)), uint8_t(mode << 6)};
    TMpegHeader h = ParseMpegHeader(f.data());
    // The length comes from the parser under test: 144 * 128000 / 44100 is 417.96, cut to 417. The
    // 0x55 filler contains no 0xFF, so no false sync can appear inside a frame.
    f.resize(size_t(MpegFrameLength(h)), 0x55);
    return f;
}

TFixtureBytes Concat(std::initializer_list<TFixtureBytes> parts) {
    TFixtureBytes out;
    for (const TFixtureBytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Appends whole units and then cuts to exactly total bytes, so the last frame may be incomplete.
// The unit must not be empty, or the loop would not end.
TFixtureBytes Repeat(const TFixtureBytes& unit, size_t total) {
    TFixtureBytes out;
    while (out.size() < total)
        out.insert(out.end(), unit.begin(), unit.end());
    out.resize(total);
    return out;
}

// A frame carrying a Xing header at the MPEG-1 stereo side-information offset.
TFixtureBytes XingFrame(uint32_t flags, uint32_t frames, uint32_t bytes) {
    TFixtureBytes f = Mp3Frame(false);
    // Clears the filler behind the header, so the side information and the bytes after the Xing
    // fields are zero.
    std::fill(f.begin() + 4, f.end(), 0);
    TFixtureBytes x{'X', 'i', 'n', 'g'};
    FixturePutBig32(x, flags);
    // The optional fields are packed: with flags 2 the byte count follows the flags directly, in
    // the place the frame count takes when flag 1 is set.
    if (flags & 1)
        FixturePutBig32(x, frames);
    if (flags & 2)
        FixturePutBig32(x, bytes);
    // The tag starts at 36, after the 4-byte header and 32 bytes of side information.
    std::copy(x.begin(), x.end(), f.begin() + 36);
    return f;
}

TEST(MediaInfo, MpegHeadersAndFrameLengths) {
    struct TCase {
        const char* Shows;
        uint8_t B[4];
        bool Header;
        int32_t Length;
    };
    // For layers II and III of MPEG-1 the length is 144 * bit rate / sample rate, cut to whole
    // bytes, plus the padding byte: 144 * 192000 / 48000 = 576. MPEG-2 layer III uses 72: 72 *
    // 64000 / 22050 gives 208. Each refused row changes one byte of the first row, so a single
    // field is responsible.
    const TCase cases[] = {
        {"MPEG-1 layer III 128k 44100", {0xFF, 0xFB, 0x90, 0x00}, true, 417},
        {"the same, padded", {0xFF, 0xFB, 0x92, 0x00}, true, 418},
        {"MPEG-1 layer II 192k 48000", {0xFF, 0xFD, 0xA4, 0x00}, true, 576},
        {"MPEG-2 layer III 64k 22050", {0xFF, 0xF3, 0x80, 0xC0}, true, 208},
        {"MPEG-1 layer I 384k 44100, padded", {0xFF, 0xFF, 0xC2, 0x00}, true, 421},
        {"reserved version", {0xFF, 0xEB, 0x90, 0x00}, false, 0},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x00}, false, 0},
        {"bit-rate index 15", {0xFF, 0xFB, 0xF0, 0x00}, false, 0},
        {"free format", {0xFF, 0xFB, 0x00, 0x00}, false, 0},
        {"sample-rate index 3", {0xFF, 0xFB, 0x9C, 0x00}, false, 0},
        {"emphasis 2", {0xFF, 0xFB, 0x90, 0x02}, false, 0},
        {"no sync", {0xFF, 0x7B, 0x90, 0x00}, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(IsMpegFrameHeader(c.B), c.Header);
        TMpegHeader h = ParseMpegHeader(c.B);
        EXPECT_EQ(h.Valid, c.Header);
        if (c.Header) {
            EXPECT_EQ(MpegFrameLength(h), c.Length);
        }
    }
}

TEST(MediaInfo, MpegProbe) {
    TFixtureBytes id3(10 + 4096, 0);
    id3[0] = 'I', id3[1] = 'D', id3[2] = '3', id3[3] = 3;
    id3[8] = 0x20; // 4096 = 0x20 << 7
    TFixtureBytes tag(128, 0);
    tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
    // The 16680 bytes hold 39 whole frames, alternately 417 and 418 bytes long, and a last one cut
    // to 398 bytes.
    const TFixtureBytes frames = Repeat(Concat({Mp3Frame(false), Mp3Frame(true)}), 417 * 40);
    struct TCase {
        const char* Shows;
        TFixtureBytes File;
        std::string Ext;
        int32_t DataOffset, DataSize, Duration, FrameBytes, IsVbr;
    };
    // Without a frame count the duration is bytes * 8 / 128: 16680 bytes give 1042 ms, and 17097
    // bytes, one Xing frame more, give 1068. With 1000 frames it is 1000 * 1152 / 44100 s, or
    // 26122 ms, whatever the bit rate. The Xing byte count of 5000 must not replace the real data
    // size. Rows without a Xing frame expect 418 frame bytes where padded frames occur, although
    // the first frame has 417.
    const TCase cases[] = {
        {"a 4096-byte ID3v2 tag", Concat({id3, frames}), ".mp3", 4106, 417 * 40, 1042, 418, 0},
        {"junk before the first frame", Concat({RampBytes(33), frames}), ".mp3", 33, 417 * 40, 1042,
         418, 0},
        {"a trailing TAG block", Concat({frames, tag}), ".mp3", 0, 417 * 40, 1042, 418, 0},
        {"CBR 128 kbit/s of 1,000,000 bytes", Repeat(Mp3Frame(false), 1000000), ".mp3", 0, 1000000,
         62500, 417, 0},
        {"Xing with 1000 frames", Concat({XingFrame(3, 1000, 5000), frames}), ".mp2", 0, 417 * 41,
         26122, 417, -1},
        {"Xing with the byte count only", Concat({XingFrame(2, 0, 5000), frames}), ".mp3", 0,
         417 * 41, 1068, 417, -1},
        {"capitals in the extension", frames, ".Mp3", 0, 417 * 40, 1042, 418, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        bool ok = false;
        TMediaInfo info = Probe(c.File, c.Ext, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(info.Kind, MediaKindMpeg);
        EXPECT_EQ(info.DataOffset, c.DataOffset);
        EXPECT_EQ(info.DataSize, c.DataSize);
        EXPECT_EQ(info.Duration, c.Duration);
        EXPECT_EQ(info.FrameBytes, c.FrameBytes);
        EXPECT_EQ(info.IsVbr, c.IsVbr);
        EXPECT_EQ(+info.Format.Channels, 2);
        // The format describes the decoded output, 44100 * 2 channels * 2 bytes, and not the rate
        // of the compressed data.
        EXPECT_EQ(+info.Format.AvgBytesPerSec, 176400u);
    }
    // Layer I is probed (it cannot be decoded later); no header at all is not playable.
    TFixtureBytes layer1{0xFF, 0xFF, 0xC0, 0xC0};
    // The zeros run well past the end of one frame, so the next header does not follow directly
    // and the probe must still accept the file.
    layer1.resize(2000, 0);
    bool ok = false;
    EXPECT_EQ(Probe(Repeat(layer1, 8000), ".mp1", &ok).Kind, MediaKindMpeg);
    Probe(RampBytes(5000), ".mp3", &ok);
    EXPECT_FALSE(ok);
    // The extension picks the probe: the same frames that play as .mp3 are refused as .wav, having
    // no RIFF header.
    Probe(frames, ".wav", &ok);
    EXPECT_FALSE(ok);
}

TEST(MediaInfo, MpegLayerThreeInWav) {
    struct TCase {
        const char* Shows;
        uint32_t AvgBytes;
    };
    const TCase cases[] = {
        // 16 kB/s is a 128 kbit/s hint: the same as the frames' own rate.
        {"the format's rate as a hint", 16000},
        {"a hint of 64 kbit/s doubles the duration", 8000},
        {"a hint below 1000 bit/s is ignored", 100},
    };
    const TFixtureBytes frames = Repeat(Mp3Frame(false), 417 * 30);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TWaveFormat f;
        f.FormatTag = WaveFormatMpegLayer3;
        f.Channels = 2;
        f.SamplesPerSec = 44100;
        f.AvgBytesPerSec = c.AvgBytes;
        f.BlockAlign = 1;
        TFixtureBytes file =
            BuildRiff("WAVE", {{"fmt ", FmtChunkData(f, RampBytes(12))}, {"data", frames}});
        bool ok = false;
        TMediaInfo info = Probe(file, ".wav", &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(info.Kind, MediaKindMpeg);
        const int64_t audio = int64_t(file.size()) - info.DataOffset;
        // Mirrors the hint rule: 16000 and 8000 bytes per second give 128 and 64 kbit/s, while 100
        // gives 800 bit/s, below the limit, so the frames' own 128 applies. The 12510 audio bytes
        // then last 781 ms, or 1563 ms at 64 kbit/s, both cut to whole milliseconds.
        const int64_t kbit = c.AvgBytes * 8 >= 1000 ? c.AvgBytes * 8 / 1000 : 128;
        EXPECT_EQ(info.Duration, audio * 8 / kbit);
        EXPECT_EQ(+info.Format.BitsPerSample, 16);
    }
}

TEST(MediaInfo, MpegSeekToTime) {
    const TFixtureBytes unit = Concat({Mp3Frame(false), Mp3Frame(false), Mp3Frame(true)});
    // The 100 leading bytes move the audio away from the start of the stream, so a seek that left
    // out the data offset would miss the frames. The 300 frames last about 7.8 s, beyond the
    // latest time sought.
    TFixtureBytes file = Concat({RampBytes(100), Repeat(unit, 1252 * 100)});
    TOwned<TMemoryStream> s = StreamOfBytes(file);
    TMediaInfo info;
    ASSERT_TRUE(ExtractMediaInfo(s.get(), ".mp3", info));
    TMpegInfo mpeg;
    for (uint32_t ms : {0u, 26u, 500u, 1000u, 3000u}) {
        SCOPED_TRACE(ms);
        int32_t correction = MpegSeekToTime(mpeg, s.get(), ms, info);
        // Taken before the header is read, because that read moves the stream on by four bytes.
        int64_t pos = s->Position();
        uint8_t b[4];
        s->ReadData(b, 4);
        EXPECT_TRUE(IsMpegFrameHeader(b));
        // The frame reached starts at or after the wanted time, by less than a frame.
        EXPECT_LE(correction, 0);
        // A frame lasts 26.12 ms, so the next frame start is never 27 ms away.
        EXPECT_GT(correction, -27);
        // At a constant bit rate the share of bytes passed equals the share of time passed. The
        // reached time is ms minus the correction: a correction of -10 at 500 ms means the stream
        // stands at 510 ms.
        EXPECT_NEAR(double(pos - info.DataOffset) / info.DataSize * info.Duration, ms - correction,
                    1.0);
    }
    // A file whose duration is 0 seeks to the data start.
    TMediaInfo zero = info;
    zero.Duration = 0;
    EXPECT_EQ(MpegSeekToTime(mpeg, s.get(), 5000, zero), 0);
    EXPECT_EQ(s->Position(), info.DataOffset);
}

TEST(MediaInfo, MpegResyncDropsJunkBetweenFrames) {
    const TFixtureBytes a = Mp3Frame(false), b = Mp3Frame(true);
    TFixtureBytes clean = Concat({a, b, a, b, a, b});
    // Both pieces of junk, 37 and 5 bytes, lie within the first 1500 bytes, so one call has to
    // drop 42 bytes and read as many again to fill the buffer.
    TFixtureBytes dirty = Concat({a, RampBytes(37), b, a, RampBytes(5), b, a, b, a, b});
    TOwned<TMemoryStream> s = StreamOfBytes(dirty);
    TMpegInfo info;
    TFixtureBytes buffer(1500);
    int32_t got = s->ReadData(buffer.data(), 1500);
    // Zero says that a header is expected at the very first byte of the buffer.
    int32_t next = 0;
    int32_t valid = MpegResyncBuffer(info, s.get(), buffer.data(), next, got);
    EXPECT_EQ(valid, 1500);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), clean.begin()));
    // The next header is expected where the clean stream has it.
    // The walk passed the last whole frame (ending at 1670): the next header is expected 170
    // bytes into the next read.
    EXPECT_EQ(next, 1670 - 1500);
    // A buffer that ends three bytes into a frame header: the header is peeked in the stream.
    TOwned<TMemoryStream> c = StreamOfBytes(clean);
    // One whole frame and two of the four bytes of the next header. The padding bit is in the
    // third byte, so the second frame's length cannot be known from the buffer alone.
    TFixtureBytes part(417 + 2);
    int32_t n = c->ReadData(part.data(), int32_t(part.size()));
    next = 0;
    EXPECT_EQ(MpegResyncBuffer(info, c.get(), part.data(), next, n), n);
    // The second frame is padded to 418 bytes and two of them are already in the buffer, so the
    // following header lies 416 bytes into the next read.
    EXPECT_EQ(next, 418 - 2);
    // Peeking must put the position back, or the next read would lose the bytes that were looked
    // at.
    EXPECT_EQ(c->Position(), 419);
}

// ---- MIDI ----

TEST(MediaInfo, MidiAndRmid) {
    // With no tempo event the MIDI default of 500 ms per quarter note applies, so 1920 ticks at
    // 480 per quarter are 4 quarters, or 2000 ms.
    TFixtureBytes smf =
        BuildMidi(0, 480, {{MidiNoteOn(0, 60), MidiNoteOn(1920, 62), MidiEndOfTrack(0)}});
    bool ok = false;
    TMediaInfo mid = Probe(smf, ".MID", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(mid.Kind, MediaKindMidi);
    EXPECT_EQ(mid.Duration, 2000);
    EXPECT_EQ(Probe(smf, ".kar", &ok).Duration, 2000);
    TFixtureBytes rmid = BuildRiff("RMID", {{"data", smf}});
    TMediaInfo r = Probe(rmid, ".rmi", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.Kind, MediaKindMidi);
    // The MIDI image starts behind the 12-byte RIFF header and the 8-byte header of its data
    // chunk, and the record's range covers just that image.
    EXPECT_EQ(r.DataOffset, 20);
    EXPECT_EQ(r.DataSize, int32_t(smf.size()));
    EXPECT_EQ(r.Duration, 2000);
    // Division 0 and a file with no header are not playable.
    Probe(BuildMidi(0, 0, {{MidiNoteOn(0, 60)}}), ".mid", &ok);
    EXPECT_FALSE(ok);
    Probe(RampBytes(100), ".mid", &ok);
    EXPECT_FALSE(ok);
}

TEST(MediaInfo, OtherExtensionsAndShortFiles) {
    bool ok = true;
    for (const char* ext : {".ogg", ".wma", ".txt", ""}) {
        Probe(RampBytes(100), ext, &ok);
        EXPECT_FALSE(ok) << ext;
    }
    Probe(RampBytes(7), ".mp3", &ok);
    EXPECT_FALSE(ok);
}

} // namespace
