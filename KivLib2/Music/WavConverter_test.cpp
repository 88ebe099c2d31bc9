/*
 * Exercises the byte buffer and the PCM converter that carry sound data from a stream to an output
 * buffer. The buffer is tested by itself first. The converter tests then build a WAV image in
 * memory, open a converter over it, call Seek or Fill, and read the result from the stream's
 * position or from Output. Where a test runs over a table, the row's Shows text goes into the
 * failure trace.
 */
#include "KivLib2/Music/Converters.h"
#include "KivLib2/Music/WavConverter.h"

#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A PCM converter over a data area inside a memory stream: the data starts at offset 44
// and is followed by trailing bytes that must never be delivered.
struct TPcmFixture {
    // Members are destroyed in reverse order, so the converter goes before the stream it only
    // points to. Keep Stream declared above Converter.
    TOwned<TMemoryStream> Stream;
    TMediaInfo Info;
    TOwned<TWavConverter> Converter;

    TPcmFixture(const TWaveFormat& f, const TFixtureBytes& data, size_t trailing = 64) {
        TFixtureBytes file = BuildPcmWav(f, data);
        // These bytes lie in the stream but outside DataSize. A converter that read to the
        // stream's end would deliver 0xEE where the Fill test expects silence.
        file.insert(file.end(), trailing, 0xEE);
        Stream = StreamOfBytes(file);
        Info.Kind = MediaKindPcm;
        Info.Format = f;
        Info.DataOffset = 44;
        Info.DataSize = static_cast<int32_t>(data.size());
        Converter = CreateConverter(Info);
        // The converter borrows the stream here; Open is left to the tests because its result is
        // what some of them check.
        Converter->Stream = Stream.get();
    }
};

TEST(LocalBuffer, GrowMoveConsumeAndLimits) {
    TLocalBuffer a, b;
    EXPECT_FALSE(a.Grow(0));
    EXPECT_FALSE(a.Grow(-5));
    EXPECT_TRUE(a.Grow(8));
    EXPECT_EQ(a.Capacity(), 8);
    // A refused growth must leave the existing room alone, so the capacity is still 8 afterwards.
    EXPECT_FALSE(a.Grow(MaxLocalBufferBytes));
    EXPECT_EQ(a.Capacity(), 8);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(b.Append(bytes, 5));
    EXPECT_TRUE(a.MoveFrom(b));
    EXPECT_EQ(b.Used(), 0);
    EXPECT_FALSE(a.MoveFrom(b)); // nothing moved
    // Consuming takes bytes from the front: 1 2 3 4 5 becomes 3 4 5, and Data() then begins at the
    // 3.
    a.Consume(2);
    ASSERT_EQ(a.Used(), 3);
    EXPECT_EQ(a.Data()[0], 3);
    EXPECT_EQ(a.Data()[2], 5);
    // Asking for more than the three bytes held empties the buffer; the count must not go below
    // zero.
    a.Consume(100);
    EXPECT_EQ(a.Used(), 0);
    // Too little room is the internal check, not a write past the end.
    TLocalBuffer small, big;
    small.Grow(2);
    const uint8_t four[] = {9, 9, 9, 9};
    big.Append(four, 4);
    // Four bytes do not fit in a capacity of two. The check has to come before any byte or count
    // changes, so both buffers keep their old state.
    EXPECT_THROW(small.MoveFrom(big), EAbort);
    EXPECT_EQ(small.Used(), 0);
    EXPECT_EQ(big.Used(), 4);
}

TEST(LocalBuffer, FillFromStreamStopsAtTheLimit) {
    struct TCase {
        const char* Shows;
        int64_t Position, Limit;
        int32_t Free;
        bool Result;
        int32_t Used;
    };
    // The read is the smallest of three amounts: limit minus position, free space, and what the
    // stream still has. The rows make each one decide in turn: 30 - 10 = 20, then 16 free, then
    // 100 - 90 = 10. A read of nothing gives false.
    const TCase cases[] = {
        {"reads up to the limit", 10, 30, 100, true, 20},
        {"cut to the free space", 10, 90, 16, true, 16},
        {"position at the limit reads nothing", 30, 30, 100, false, 0},
        {"position past the limit gives false", 40, 30, 100, false, 0},
        {"the stream's end cuts the read", 90, 200, 100, true, 10},
    };
    TOwned<TMemoryStream> s = StreamOfBytes(RampBytes(100));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TLocalBuffer b;
        b.Grow(c.Free);
        // The cases share one stream, so each must set its own start; the byte comparison below
        // counts from it.
        s->SetPosition(c.Position);
        EXPECT_EQ(b.FillFromStream(s.get(), c.Limit), c.Result);
        EXPECT_EQ(b.Used(), c.Used);
        for (int32_t i = 0; i < b.Used(); ++i)
            ASSERT_EQ(b.Data()[i], RampBytes(100)[c.Position + i]);
    }
}

TEST(WavConverter, OpenRefusesUnplayableFormats) {
    struct TCase {
        const char* Shows;
        uint16_t Channels;
        uint32_t Rate;
        uint16_t Bits;
        // Zero is itself a tested block align and cannot also mean "as computed". No row tests
        // average bytes of 0, so there 0 can be the marker.
        uint16_t BlockAlign; // 0xFFFF: as computed
        bool Opens;
        uint32_t AvgBytes = 0; // 0: as computed
    };
    // The bad rates sit one step outside the accepted range. The last two rows use 100 Hz mono
    // 8-bit, whose computed average is exactly 100 bytes per second, so changing it to 99 tests
    // that limit alone.
    const TCase cases[] = {
        {"16-bit stereo", 2, 44100, 16, 0xFFFF, true},
        {"8-bit mono", 1, 8000, 8, 0xFFFF, true},
        {"no channels", 0, 44100, 16, 0xFFFF, false},
        {"three channels", 3, 44100, 16, 0xFFFF, false},
        {"rate below 100", 1, 99, 16, 0xFFFF, false},
        {"rate above 200000", 1, 200001, 16, 0xFFFF, false},
        {"block align 0", 2, 44100, 16, 0, false},
        {"24-bit PCM", 2, 44100, 24, 0xFFFF, false},
        {"average bytes below 100", 1, 100, 8, 0xFFFF, false, 99},
        {"average bytes of exactly 100", 1, 100, 8, 0xFFFF, true, 100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TWaveFormat f = PcmFormat(c.Channels, c.Rate, c.Bits);
        if (c.BlockAlign != 0xFFFF)
            f.BlockAlign = c.BlockAlign;
        if (c.AvgBytes)
            f.AvgBytesPerSec = c.AvgBytes;
        TPcmFixture fx(f, RampBytes(400));
        EXPECT_EQ(fx.Converter->Open(fx.Info), c.Opens);
    }
}

TEST(WavConverter, SeekLandsOnBlockBoundaries) {
    struct TCase {
        const char* Shows;
        TWaveFormat Format;
        uint32_t Ms;
        int64_t Offset; // from the data start
    };
    // The offset is bytes per second times milliseconds over 1000, cut down to a whole block.
    // Stereo 16-bit at 44100 Hz is 176400 bytes per second; 1 ms gives 176.4, cut to 176, which is
    // 44 blocks of 4. Landing inside a block would mix up channels or sample halves.
    const TCase cases[] = {
        {"44100 Hz stereo 16-bit at 1000 ms", PcmFormat(2, 44100, 16), 1000, 176400},
        {"0 ms is the data start", PcmFormat(2, 44100, 16), 0, 0},
        {"11025 Hz mono 16-bit at 1 ms rounds 22.05 down to 22", PcmFormat(1, 11025, 16), 1, 22},
        {"stereo 16-bit at 1 ms: 176.4 bytes, cut to a block", PcmFormat(2, 44100, 16), 1, 176},
        {"8-bit mono at 3 ms", PcmFormat(1, 8000, 8), 3, 24},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        // The data must be longer than the farthest target, 176400 bytes, or the end of the data
        // could affect the result.
        TPcmFixture fx(c.Format, RampBytes(200000));
        ASSERT_TRUE(fx.Converter->Open(fx.Info));
        fx.Converter->Seek(c.Ms);
        EXPECT_EQ(fx.Stream->Position(), 44 + c.Offset);
        EXPECT_EQ(c.Offset % c.Format.BlockAlign, 0);
    }
}

TEST(WavConverter, FillPassesBytesAndPadsAtTheEnd) {
    struct TCase {
        const char* Shows;
        uint16_t Bits;
        size_t DataBytes;
        int32_t Request;
        uint8_t Silence;
    };
    // Silence is the middle of the sample range: 0 for signed 16-bit samples, 128 for unsigned
    // 8-bit ones.
    const TCase cases[] = {
        {"16-bit: 1000 bytes left, 4096 asked", 16, 1000, 4096, 0},
        {"8-bit is padded with 128", 8, 1000, 4096, 128},
        {"a request spanning several chunks", 16, 20000, 10000, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TFixtureBytes data = RampBytes(c.DataBytes);
        TPcmFixture fx(PcmFormat(1, 22050, c.Bits), data);
        ASSERT_TRUE(fx.Converter->Open(fx.Info));
        TFixtureBytes got;
        int calls = 0;
        bool more = true;
        // The cap of 100 calls ends the test if Fill never reports the end.
        while (more && calls < 100) {
            more = fx.Converter->Fill(c.Request);
            // Even the last call must supply the full request, padded if needed. Output may hold
            // more than that; only the request is consumed, so the rest stays for the next call.
            ASSERT_GE(fx.Converter->Output.Used(), c.Request);
            const uint8_t* p = fx.Converter->Output.Data();
            got.insert(got.end(), p, p + c.Request);
            fx.Converter->Output.Consume(c.Request);
            ++calls;
        }
        // Every data byte once, in order, then only silence: no trailing byte after the
        // data area, and the end is reported by the first call that has nothing left.
        size_t fullCalls = (c.DataBytes + c.Request - 1) / c.Request;
        EXPECT_EQ(calls, static_cast<int>(fullCalls) + 1);
        ASSERT_GE(got.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
        for (size_t i = data.size(); i < got.size(); ++i)
            ASSERT_EQ(got[i], c.Silence) << i;
    }
}

TEST(WavConverter, FactoryChoosesByKind) {
    TMediaInfo info;
    // Only Kind changes on the shared info, so the differing results come from it alone.
    for (uint8_t kind : {MediaKindUnknown, MediaKindMidi}) {
        info.Kind = kind;
        EXPECT_EQ(CreateConverter(info), nullptr) << int(kind);
    }
    info.Kind = MediaKindPcm;
    EXPECT_NE(CreateConverter(info), nullptr);
}

} // namespace
