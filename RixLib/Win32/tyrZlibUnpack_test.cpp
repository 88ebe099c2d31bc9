/*
 * Checks TInflator against data packed on the spot by zlib's own deflate, so the expected output
 * is the plain bytes the test started from. RawDeflate packs, StreamOf wraps the result in a
 * rewound stream, Inflate unpacks it, and Content reads the bytes back for comparison. Failing
 * runs go through MessageOf, which turns a raised exception into a class-and-message text that a
 * table row can compare.
 */
#include "RixLib/Win32/tyrZlibUnpack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// The window bits of -15 ask zlib for raw deflate data, without its header and checksum, which is
// the form Inflate reads; the 15 gives the 32 KB window.
TBytes RawDeflate(const TBytes& plain) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is an upper limit for this state, so the single Z_FINISH call can complete and
    // return Z_STREAM_END.
    TBytes out(deflateBound(&z, static_cast<uLong>(plain.size())) + 16);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Mostly repeats with some noise: several window-fulls of output, several input blocks.
TBytes Plain() {
    TBytes v(300000);
    // A fixed seed gives the same bytes on each call, which lets a test call Plain again to
    // compare.
    std::mt19937 random(3);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (i % 97 < 60) ? static_cast<uint8_t>(i % 13) : static_cast<uint8_t>(random());
    return v;
}

TOwned<TMemoryStream> StreamOf(const TBytes& bytes) {
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing leaves the position at the end, and Inflate reads from the current position.
    s->SetPosition(0);
    return s;
}

TBytes Content(TMemoryStream& s) {
    return TBytes(s.Memory(), s.Memory() + s.Size());
}

std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        // The class name in front lets one comparison check both the kind of error and its text.
        return e.ClassName() + ": " + e.Message();
    }
    return "(nothing raised)";
}

// Takes at most Accept bytes in all.
class TLimitedStream : public TMemoryStream {
public:
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override {
        // The room left shrinks as Size grows: with Accept at 40000, a first block of 32768 fits
        // whole and a second one gets 7232. The short count returned is what Inflate must notice.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, Accept - Size()));
        return TMemoryStream::Write(array, std::max(n, 0), offset);
    }
    int64_t Accept = 0;
};

TEST(TInflator, InflatesIntoTheDestination) {
    TBytes plain = Plain();
    TBytes packed = RawDeflate(plain);
    TOwned<TMemoryStream> source = StreamOf(packed);
    TMemoryStream out;
    TInflator inflator;
    int calls = 0;
    inflator.SetOnProgress([&](TCommonObject* sender) {
        EXPECT_EQ(sender, &inflator);
        ++calls;
    });
    EXPECT_EQ(inflator.Inflate(source.get(), &out), int64_t(plain.size()));
    EXPECT_EQ(Content(out), plain);
    // At least one event per 32 KB input block and per 32 KB window written.
    EXPECT_GE(calls, int(packed.size() / 32768 + plain.size() / 32768));

    // The exact expected size is no overflow.
    source->SetPosition(0);
    TMemoryStream exact;
    EXPECT_EQ(inflator.Inflate(source.get(), &exact, int64_t(plain.size())), int64_t(plain.size()));
}

TEST(TInflator, FailuresRaise) {
    TBytes plain = Plain();
    TBytes packed = RawDeflate(plain);
    struct Row {
        const char* shows;
        TBytes data;
        int64_t maxSize;
        int64_t destinationTakes; // -1: everything
        std::string message;
        // The first bytes up to the limit are expected even on failure, so a limit of 100000
        // leaves exactly 100000 bytes, although it falls inside a window.
        int64_t written; // bytes in the destination afterwards; -1: not checked
    } rows[] = {
        {"more than the caller expects", packed, 100000, -1,
         "EZDecompressionError: Inflated data exceeds the expected size", 100000},
        {"expecting nothing", packed, 0, -1,
         "EZDecompressionError: Inflated data exceeds the expected size", 0},
        {"cut source", TBytes(packed.begin(), packed.begin() + long(packed.size() / 2)), -1, -1,
         "EZDecompressionError: buffer error", -1},
        {"empty source", {}, -1, -1, "EZDecompressionError: buffer error", 0},
        {"damaged data", {0xFF, 0x00, 0x12}, -1, -1, "EZDecompressionError: data error", 0},
        {"destination takes less", packed, -1, 40000, "EStreamWriteError: ", 40000},
    };
    for (const Row& r : rows) {
        TOwned<TMemoryStream> source = StreamOf(r.data);
        TLimitedStream out;
        out.Accept = r.destinationTakes < 0 ? INT64_MAX : r.destinationTakes;
        TInflator inflator;
        std::string message = MessageOf([&] { inflator.Inflate(source.get(), &out, r.maxSize); });
        // Just the start is compared, so a row may end at the class name, as the EStreamWriteError
        // row does, and accept any text after it.
        EXPECT_EQ(message.substr(0, r.message.size()), r.message) << r.shows << ": " << message;
        if (r.written >= 0) {
            EXPECT_EQ(out.Size(), r.written) << r.shows;
        }
        // Whatever arrived before the failure must be an unbroken beginning of the plain data.
        EXPECT_TRUE(std::equal(out.Memory(), out.Memory() + out.Size(), plain.begin())) << r.shows;
    }
}

TEST(TInflator, AnExceptionFromTheProgressEventPassesThrough) {
    TOwned<TMemoryStream> source = StreamOf(RawDeflate(Plain()));
    TMemoryStream out;
    TInflator inflator;
    int calls = 0;
    inflator.SetOnProgress([&](TCommonObject*) {
        if (++calls == 3)
            throw EAbort("stop");
    });
    EXPECT_EQ(MessageOf([&] { inflator.Inflate(source.get(), &out); }), "EAbort: stop");
    // Still 3 means that no further event fired once the third one had raised.
    EXPECT_EQ(calls, 3);
    // The inflator is fit for another run afterwards.
    inflator.SetOnProgress(nullptr);
    // The stopped run left the source partway through the data.
    source->SetPosition(0);
    TMemoryStream again;
    inflator.Inflate(source.get(), &again);
    EXPECT_EQ(Content(again), Plain());
}

} // namespace
