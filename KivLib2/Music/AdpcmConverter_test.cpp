/*
 * Checks ADPCM decoding through the converter against independent results: reference PCM for the
 * fixture files, the compression manager on Windows, and single blocks decoded directly for
 * generated data. Broken format values are checked against the parameter reader and the codec
 * without a converter. The codec is process-wide state, so the helpers set it just before
 * CreateConverter and put the old one back straight after. DrainConverter then pulls the output in
 * requests of one size, and its result can end in padding, so the comparisons with a known length
 * stop at that length.
 */
#include "KivLib2/Music/AdpcmConverter.h"
#include "KivLib2/Music/Converters.h"
#include "KivLib2/Music/MediaInfo.h"
#include "KivLib2/Music/MsAdpcm.h"

#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Decodes a whole converter's output until the source ends.
TFixtureBytes DrainConverter(TWavConverter& c, int32_t request) {
    TFixtureBytes out;
    // The limit turns a converter that does not report its end into a failed comparison instead of
    // a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        bool more = c.Fill(request);
        // A full request is appended even in the round that reports the end, so the result is a
        // multiple of request: 23520 bytes of audio drained by 3000 take at least eight rounds and
        // give 480 or more bytes of padding.
        out.insert(out.end(), c.Output.Data(), c.Output.Data() + request);
        c.Output.Consume(request);
        if (!more)
            break;
    }
    return out;
}

std::vector<int16_t> Samples(const TFixtureBytes& b, size_t count) {
    // Clamping to the whole samples present keeps the copy inside b; an odd last byte is dropped.
    std::vector<int16_t> s(std::min(count, b.size() / 2));
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// Decodes a fixture file with the given codec.
TFixtureBytes DecodeFixture(const std::string& name, TAdpcmCodec* codec, TMediaInfo& info) {
    TOwned<TStream> s = OpenAudioFixture(name);
    EXPECT_TRUE(ExtractMediaInfo(s.get(), ".wav", info));
    TAdpcmCodec* old = SetAdpcmCodec(codec);
    TOwned<TWavConverter> c = CreateConverter(info);
    // Safe to restore before decoding, since the converter keeps the codec it was created with.
    SetAdpcmCodec(old);
    c->Stream = s.get();
    EXPECT_TRUE(c->Open(info));
    return DrainConverter(*c, 4096);
}

TEST(AdpcmConverter, OwnDecoderMatchesSoxDecoding) {
    for (const char* name : {"adpcm_mono", "adpcm_stereo"}) {
        SCOPED_TRACE(name);
        TMediaInfo info;
        TFixtureBytes ours = DecodeFixture(std::string(name) + ".wav", &OwnAdpcmCodec(), info);
        TOwned<TStream> raw = OpenAudioFixture(std::string(name) + ".raw");
        TFixtureBytes reference = StreamBytes(raw.get());
        ASSERT_GT(reference.size(), 4096u);
        // Besides allowing for padding, this makes both sample vectors equally long, which the
        // indexing below relies on.
        ASSERT_GE(ours.size(), reference.size());
        std::vector<int16_t> a = Samples(ours, reference.size() / 2);
        std::vector<int16_t> b = Samples(reference, reference.size() / 2);
        size_t differing = 0;
        for (size_t i = 0; i < b.size(); ++i)
            differing += a[i] != b[i];
        EXPECT_EQ(differing, 0u);
        // The tone is there: not a silent decode that happens to match nothing.
        int peak = 0;
        for (int16_t v : a)
            peak = std::max(peak, std::abs(int(v)));
        EXPECT_GT(peak, 8000);
    }
}

#ifdef _WIN32
TEST(AdpcmConverter, CompressionManagerMatchesOwnDecoder) {
    for (const char* name : {"adpcm_mono.wav", "adpcm_stereo.wav"}) {
        SCOPED_TRACE(name);
        TMediaInfo info;
        // Both decodes use the same request size, so their padding matches too and the full sizes
        // can be compared.
        TFixtureBytes ours = DecodeFixture(name, &OwnAdpcmCodecTowardZero(), info);
        TFixtureBytes system = DecodeFixture(name, &PlatformAdpcmCodec(), info);
        ASSERT_EQ(ours.size(), system.size());
        std::vector<int16_t> a = Samples(ours, ours.size() / 2);
        std::vector<int16_t> b = Samples(system, system.size() / 2);
        size_t differing = 0;
        std::string firstDifferences;
        // The counter moves on mismatches alone, so the first seven are spelled out while the rest
        // are still counted.
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i] && ++differing < 8)
                firstDifferences += " [" + std::to_string(i) + "] " + std::to_string(a[i]) + " / " +
                                    std::to_string(b[i]);
        EXPECT_EQ(differing, 0u) << firstDifferences;
        // The rounding does matter: the encoders' rounding gives other samples.
        TFixtureBytes down = DecodeFixture(name, &OwnAdpcmCodec(), info);
        EXPECT_NE(down, system);
    }
}
#endif

// Records what the converter hands to the codec, and converts with the own decoder.
class TRecordingCodec : public TAdpcmCodec {
public:
    std::vector<int32_t> Counts;
    int32_t OutputSize(const TMediaInfo& s, const TWaveFormat& p, int32_t n) override {
        return OwnAdpcmCodec().OutputSize(s, p, n);
    }
    bool Convert(const TMediaInfo& s, const TWaveFormat& p, const uint8_t* in, int32_t n,
                 uint8_t* out, int32_t cap, int32_t& consumed, int32_t& produced) override {
        Counts.push_back(n);
        return OwnAdpcmCodec().Convert(s, p, in, n, out, cap, consumed, produced);
    }
};

TEST(AdpcmConverter, ConvertsWholeBlocksAndKeepsTheRest) {
    struct TCase {
        const char* Shows;
        uint16_t Channels, BlockAlign;
        int32_t Blocks, TrailingBytes;
    };
    // 2048 is 6 x 300 + 248, so a read can leave 248 bytes of an unfinished block waiting, and a
    // block of 4096 needs two reads before anything can be converted.
    const TCase cases[] = {
        {"mono blocks of 256 that straddle the 2048-byte reads", 1, 300, 20, 0},
        {"stereo blocks larger than a read", 2, 4096, 3, 0},
        {"a partial last block is left out", 1, 256, 9, 100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TMediaInfo info;
        SetMsAdpcmFormat(info, c.Channels, 22050, c.BlockAlign);
        TMsAdpcmParams params;
        ASSERT_TRUE(ReadMsAdpcmParams(info, params));
        // Blocks of predictor 0 whose samples and nibbles count, so every block decodes to
        // its own values.
        TFixtureBytes data;
        for (int32_t b = 0; b < c.Blocks; ++b) {
            TFixtureBytes block(c.BlockAlign);
            for (int ch = 0; ch < c.Channels; ++ch) {
                // The header fields are grouped by kind, not by channel: in stereo the predictors
                // are bytes 0 and 1, the deltas 2 to 5, the first samples 6 to 9, the second
                // samples 10 to 13, and the nibbles start at 14. High bytes stay zero.
                block[ch] = 0;
                block[c.Channels + 2 * ch] = 16;                     // delta
                block[3 * c.Channels + 2 * ch] = uint8_t(b * 3);     // sample 1
                block[5 * c.Channels + 2 * ch] = uint8_t(b * 5 + 1); // sample 2
            }
            for (size_t i = 7u * c.Channels; i < block.size(); ++i)
                block[i] = uint8_t(i * 13 + b);
            data.insert(data.end(), block.begin(), block.end());
        }
        TFixtureBytes expected(size_t(MsAdpcmOutputBytes(params, int64_t(data.size()))));
        for (int32_t b = 0; b < c.Blocks; ++b)
            ASSERT_TRUE(DecodeMsAdpcmBlock(
                params, data.data() + size_t(b) * c.BlockAlign,
                reinterpret_cast<int16_t*>(expected.data() +
                                           size_t(b) * params.SamplesPerBlock * c.Channels * 2)));
        // Appended after the expected output was decoded, so that covers whole blocks alone; in
        // the last case DataSize becomes 9 x 256 + 100 = 2404.
        data.insert(data.end(), size_t(c.TrailingBytes), 0x77);
        TFixtureBytes file = BuildRiff("WAVE", {{"data", data}});
        TOwned<TMemoryStream> s = StreamOfBytes(file);
        // The RIFF header with its form type takes 12 bytes and the data chunk's own header 8.
        info.DataOffset = 12 + 8;
        info.DataSize = int32_t(data.size());
        TRecordingCodec codec;
        TAdpcmCodec* old = SetAdpcmCodec(&codec);
        TOwned<TWavConverter> conv = CreateConverter(info);
        SetAdpcmCodec(old);
        conv->Stream = s.get();
        ASSERT_TRUE(conv->Open(info));
        // 3000 does not divide evenly by a block's output (1176 bytes for mono blocks of 300), so
        // requests end inside blocks and the remainder must carry over.
        TFixtureBytes got = DrainConverter(*conv, 3000);
        for (int32_t n : codec.Counts)
            EXPECT_EQ(n % c.BlockAlign, 0) << n;
        ASSERT_GE(got.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
        // Zeros up to the end show that the partial block left no samples behind.
        for (size_t i = expected.size(); i < got.size(); ++i)
            ASSERT_EQ(got[i], 0) << i;
    }
}

TEST(AdpcmConverter, RefusesFormatsItCannotDecode) {
    struct TCase {
        const char* Shows;
        int Change;
    };
    const TCase cases[] = {{"block smaller than its header", 1},
                           {"no coefficients", 2},
                           {"eight coefficient pairs", 3},
                           {"three channels", 4}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TMediaInfo info;
        SetMsAdpcmFormat(info, 2, 22050, 512);
        // A stereo header needs 7 bytes per channel, 14 in all, so 13 is one byte short.
        if (c.Change == 1)
            info.Format.BlockAlign = 13;
        if (c.Change == 2)
            info.FormatExtra[2] = 0;
        // Eight pairs would take 4 + 8 x 4 = 36 bytes, more than the 32-byte extension holds.
        if (c.Change == 3)
            info.FormatExtra[2] = 8;
        if (c.Change == 4)
            info.Format.Channels = 3;
        TMsAdpcmParams params;
        EXPECT_FALSE(ReadMsAdpcmParams(info, params));
        EXPECT_EQ(OwnAdpcmCodec().OutputSize(info, Pcm16Format(2, 22050), 4096), 0);
    }
    // A predictor index past the coefficients fails the block.
    TMediaInfo info;
    SetMsAdpcmFormat(info, 1, 22050, 256);
    TMsAdpcmParams params;
    ASSERT_TRUE(ReadMsAdpcmParams(info, params));
    TFixtureBytes block(256, 0);
    // With seven coefficient pairs the valid indexes are 0 to 6, so 7 is the first one outside.
    block[0] = 7;
    std::vector<int16_t> out(size_t(params.SamplesPerBlock));
    EXPECT_FALSE(DecodeMsAdpcmBlock(params, block.data(), out.data()));
}

} // namespace
