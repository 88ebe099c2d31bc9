/*
 * Checks the inflate streams against data that zlib's own deflate packs in memory, so the bytes,
 * positions and errors to expect are known exactly. Most tests pack a text with Deflate, wrap it
 * with StreamOf, run an inflate stream over it and compare what ReadAll or a load gives; MessageOf
 * turns an exception into text for the tables of cases. The inflate streams mostly borrow their
 * source, so the source is declared first and outlives them. A stream starts where its source
 * stands when it is built, which is why a source is positioned before each construction.
 */
#include "RixLib/Win32/tyrZLib.h"

#include "RixLib/rixStreamUtils.h"
#include "tests/support/InflatingEntry.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// windowBits -15 gives raw deflate, 15 the zlib format.
TBytes Deflate(const TBytes& plain, int windowBits, const TBytes& dictionary = {}) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The dictionary has to be set before the first deflate call. In the zlib format the header
    // then says that one is needed, which is what makes the inflating side ask for it.
    if (!dictionary.empty())
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    // Room for the whole output, because deflate is called once and must finish in that call.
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

// Text-like data that compresses well.
TBytes Compressible(size_t n) {
    // The fixed seed gives the same text for the same n, and the last word is cut so that the size
    // is exactly n.
    TBytes v(n);
    const char* words[] = {"slide ", "show ", "picture ", "music ", "frame "};
    std::mt19937 random(7);
    size_t i = 0;
    while (i < n) {
        const char* w = words[random() % 5];
        for (; *w && i < n; ++w)
            v[i++] = static_cast<uint8_t>(*w);
    }
    return v;
}

// Random bytes hardly shrink, so the packed data stays about as long as n and spans several input
// blocks. Two seeds give two contents that cannot be taken for each other.
TBytes Incompressible(size_t n, unsigned seed = 11) {
    TBytes v(n);
    std::mt19937 random(seed);
    for (auto& b : v)
        b = static_cast<uint8_t>(random());
    return v;
}

// Writing leaves the position at the end; it goes back to 0 because an inflate stream would
// otherwise start there and find no data.
TOwned<TMemoryStream> StreamOf(const TBytes& bytes) {
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
    s->SetPosition(0);
    return s;
}

// Copies from the start of the memory, wherever the stream's position is.
TBytes Content(TMemoryStream& s) {
    return TBytes(s.Memory(), s.Memory() + s.Size());
}

// Reads in steps of 1000 until a read gives 0. The step matters to the table of bounds below: a
// read that raises adds nothing, so the position then is a multiple of 1000.
TBytes ReadAll(TStream& s) {
    TBytes all;
    TBytes block(1000);
    while (int32_t n = s.Read(block, 1000, 0))
        all.insert(all.end(), block.begin(), block.begin() + n);
    return all;
}

// The whole inflated data, or nothing when reading it raises.
TBytes ReadAllOrNothing(TStream& s) {
    // Only the inflate error is turned into an empty result; another exception still fails the
    // test.
    try {
        return ReadAll(s);
    } catch (const EZDecompressionError&) {
        return {};
    }
}

// Class name and message go into one string, so a single comparison checks both. An exception not
// derived from Exception passes through.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.ClassName() + ": " + e.Message();
    }
    return "(nothing raised)";
}

// The 100000 in the tables below is this size; changing it means changing those rows.
const TBytes& Plain() {
    static const TBytes plain = Compressible(100000);
    return plain;
}

// Size stays -1 even after everything was read, so the load has to find the end from the data
// itself.
TEST(TInflateStream, UnknownSizeLoadsUntilTheDataEnds) {
    TOwned<TMemoryStream> packed = StreamOf(Deflate(Plain(), -15));
    TInflateStream inflate(packed.get(), -1);
    TMemoryStream out;
    out.LoadFromStream(&inflate);
    EXPECT_EQ(Content(out), Plain());
    EXPECT_EQ(inflate.Size(), -1);
}

TEST(TInflateStream, KnownSizeCapsWhatIsHandedOut) {
    struct Row {
        const char* shows;
        int64_t size;
        bool loads;
    } rows[] = {
        {"the true size", 100000, true},
        {"smaller than the data: the rest is never inflated", 1000, true},
        {"zero", 0, true},
        {"larger than the data: the copy comes up short", 100001, false},
    };
    TBytes packed = Deflate(Plain(), -15);
    for (const Row& r : rows) {
        TOwned<TMemoryStream> source = StreamOf(packed);
        TInflateStream inflate(source.get(), r.size);
        EXPECT_EQ(inflate.Size(), r.size) << r.shows;
        TMemoryStream out;
        if (r.loads) {
            out.LoadFromStream(&inflate);
            EXPECT_EQ(Content(out), TBytes(Plain().begin(), Plain().begin() + r.size)) << r.shows;
        } else {
            // The stream itself does not raise here; the data ends properly after 100000 bytes and
            // it is the load that misses the last one.
            EXPECT_THROW(out.LoadFromStream(&inflate), EStreamError) << r.shows;
        }
        // A rewind works after a full load and after a failed one. With the size 100001, plain
        // reads give 100000 bytes and then 0 without an error, hence the smaller of the two
        // numbers.
        inflate.SetPosition(0);
        EXPECT_EQ(ReadAll(inflate).size(), size_t(std::min<int64_t>(r.size, 100000))) << r.shows;
    }
}

TEST(TInflateStream, StartsAtTheSourcePositionAndGivesBackWhatFollows) {
    TBytes data = {'J', 'U', 'N', 'K'};
    TBytes packed = Deflate(Plain(), -15);
    data.insert(data.end(), packed.begin(), packed.end());
    data.insert(data.end(), {'T', 'A', 'I', 'L'});
    TOwned<TMemoryStream> source = StreamOf(data);
    // Skips "JUNK"; the stream keeps 4 as its start.
    source->SetPosition(4);
    TInflateStream inflate(source.get(), -1);
    EXPECT_EQ(ReadAll(inflate), Plain());
    // The whole source fits in one input block, so "TAIL" was read along with the packed data. The
    // stream has to set the source back by the input that zlib did not use.
    EXPECT_EQ(source->Position(), int64_t(4 + packed.size()));
    // Read with the low byte first: 'T' is 0x54, 'A' 0x41, 'I' 0x49 and 'L' 0x4C.
    EXPECT_EQ(source->ReadUInt32(), 0x4C494154u); // "TAIL"

    // The source now stands behind "TAIL"; rewinding must go back to 4, the start that was kept,
    // and not to the source's 0.
    inflate.SetPosition(0);
    EXPECT_EQ(ReadAll(inflate), Plain());
}

// With the size unknown, a read goes on until zlib sees the end of the last block, so each cut is
// noticed. With the size known, reading stops at that count. In the last row, the lowest bit of
// 0xFF marks a last block and the next two bits give block type 3, which deflate does not define.
TEST(TInflateStream, DamagedOrCutDataRaisesInsteadOfEndingShort) {
    TBytes packed = Deflate(Plain(), -15);
    const std::string cut = "EZDecompressionError: buffer error";
    struct Row {
        const char* shows;
        TBytes data;
        std::string unknownSize; // what loading raises with the size unknown
        std::string knownSize;   // and with the true size given
    } rows[] = {
        {"empty source", {}, cut, cut},
        {"cut in the middle", TBytes(packed.begin(), packed.begin() + long(packed.size() / 2)), cut,
         cut},
        // Every expected byte came before the cut; only the end marker is missing.
        {"last byte missing", TBytes(packed.begin(), packed.end() - 1), cut, "(nothing raised)"},
        {"invalid block type",
         {0xFF, 0xFF, 0xFF},
         "EZDecompressionError: data error",
         "EZDecompressionError: data error"},
    };
    for (const Row& r : rows) {
        TOwned<TMemoryStream> source = StreamOf(r.data);
        TInflateStream inflate(source.get(), -1);
        TMemoryStream out;
        EXPECT_EQ(MessageOf([&] { out.LoadFromStream(&inflate); }), r.unknownSize) << r.shows;
        // The first stream moved the source, and the second takes its start from the source's
        // position.
        source->SetPosition(0);
        TInflateStream sized(source.get(), 100000);
        EXPECT_EQ(MessageOf([&] { out.LoadFromStream(&sized); }), r.knownSize) << r.shows;
    }
}

// zlib looks at the next block's header as soon as a block ends: a read that got every byte
// before damage hands them out, and the read that would go on into the damage raises.
TEST(TInflateStream, BytesBeforeDamageAreHandedOutFirst) {
    // The size must fit in the 16 bits of a stored block's length. 5000 is 0x1388, so the header
    // below holds 88 13 and then the complement 77 EC, low byte first.
    const TBytes plain = Compressible(5000);
    // A stored block that is not the last, then an invalid block header.
    TBytes data{0x00, uint8_t(plain.size()), uint8_t(plain.size() >> 8), uint8_t(~plain.size()),
                uint8_t(~plain.size() >> 8)};
    data.insert(data.end(), plain.begin(), plain.end());
    data.insert(data.end(), {0xFF, 0xFF});
    TOwned<TMemoryStream> source = StreamOf(data);
    TInflateStream inflate(source.get(), -1);
    // Exactly as large as the stored block, so the read is full when zlib reaches the bad header
    // behind it.
    TBytes got(plain.size());
    EXPECT_EQ(inflate.Read(got, int32_t(got.size()), 0), int32_t(plain.size()));
    EXPECT_EQ(got, plain);
    // Even a read of a single byte raises now, since no good byte is left before the damage.
    EXPECT_EQ(MessageOf([&] { inflate.Read(got, 1, 0); }), "EZDecompressionError: data error");
    // Ten bytes more than there are before the damage, so this read cannot be filled and has to
    // come back short instead of raising. The rewind must also have cleared the earlier failure.
    TBytes more(plain.size() + 10);
    inflate.SetPosition(0);
    EXPECT_EQ(inflate.Read(more, int32_t(more.size()), 0), int32_t(plain.size()))
        << "a read asking past the damage gets what came before it";
    EXPECT_THROW(inflate.Read(more, 1, 0), EZDecompressionError);
}

// zlib that cannot have its memory raises EZOutOfMemory, an EOutOfMemory: nothing is wrong with
// the data, which reads whole once the memory is there.
TEST(TInflateStream, ZlibShortOfMemoryIsOutOfMemoryNotDamage) {
    // Code that catches EOutOfMemory to try again must catch this error, and code that catches
    // damaged data must not.
    static_assert(std::is_base_of_v<EOutOfMemory, EZOutOfMemory>);
    static_assert(!std::is_base_of_v<EZDecompressionError, EZOutOfMemory>);
    const TBytes packed = Deflate(Plain(), -15);
    TOwned<TMemoryStream> source = StreamOf(packed);
    std::string message;
    {
        // Refuses blocks of 32768 bytes and up, which hits the 32 KB window but lets zlib's
        // smaller state through. The constructor runs outside MessageOf, so it has to succeed; the
        // error is expected from the reads.
        TZAllocGateScope windowless([](size_t bytes) { return bytes < 32768; });
        TInflateStream inflate(source.get(), -1);
        message = MessageOf([&] { ReadAll(inflate); });
    }
    EXPECT_EQ(message, "EZOutOfMemory: insufficient memory") << "the window could not be had";
    // The failed stream may have read from the source, and the new one starts where the source
    // stands.
    source->SetPosition(0);
    TInflateStream inflate(source.get(), -1);
    EXPECT_EQ(ReadAll(inflate), Plain());
}

// A memory stream that notes when it is freed.
class TWatchedStream : public TMemoryStream {
public:
    // The flag belongs to the test and is held by reference, so it can still be read once the
    // stream is gone.
    explicit TWatchedStream(bool& freed) : m_freed(freed) {}
    // The inherited Dispose still has to run after the flag is set, or the base class would miss
    // its own clean-up.
    void Dispose() override {
        m_freed = true;
        TMemoryStream::Dispose();
    }

private:
    bool& m_freed;
};

// A bounded stream hands out what the data holds up to the bound, then raises from whatever
// would pass it (a read, a forward seek, a seek to the end) rather than ending there as if the
// data did; data that ends at or before the bound reads whole. The stream owns its source.
TEST(TInflateStream, ABoundRaisesForDataGoingOnBeyondIt) {
    const TBytes packed = Deflate(Plain(), -15);
    const std::string beyond = "EZDecompressionError: Inflated data exceeds the expected size";
    using TStep = std::function<void(TInflateStream&)>;
    // With a bound of 99999, 99 reads of 1000 bytes reach 99000; the next would reach 100000, so
    // it raises and the position stays. Skips go in blocks too: the one that would pass 50000 does
    // not count, which leaves 49152.
    const TStep readAll = [](TInflateStream& s) { ReadAll(s); };
    struct Row {
        const char* shows;
        int64_t bound;
        TStep step;
        std::string message;
        int64_t position; // where the stream stands afterwards
    } rows[] = {
        {"the data's own size", 100000, readAll, "(nothing raised)", 100000},
        {"more than the data", 200000, readAll, "(nothing raised)", 100000},
        // The read that would pass the bound hands out nothing of what it inflated.
        {"one byte less", 99999, readAll, beyond, 99000},
        {"no byte at all", 0, readAll, beyond, 0},
        {"a skip past it", 50000, [](TInflateStream& s) { s.SetPosition(60000); }, beyond, 49152},
        {"a skip to it", 50000, [](TInflateStream& s) { s.SetPosition(50000); }, "(nothing raised)",
         50000},
        {"a seek to the end", 50000,
         [](TInflateStream& s) { s.Seek(0, TZDecompressionStream::FromEnd); }, beyond, 49152},
    };
    for (const Row& r : rows) {
        bool freed = false;
        // Held as a TStream because the owning constructor takes a TOwned<TStream>; the move below
        // hands it over, so the test must not use it afterwards.
        TOwned<TStream> source(new TWatchedStream(freed));
        source->WriteData(packed.data(), int32_t(packed.size()));
        source->SetPosition(0);
        {
            TInflateStream inflate(std::move(source), r.bound);
            // A bound is not a size: the stream still reports its size as unknown.
            EXPECT_EQ(inflate.Size(), -1) << r.shows;
            EXPECT_EQ(MessageOf([&] { r.step(inflate); }), r.message) << r.shows;
            EXPECT_EQ(inflate.Position(), r.position) << r.shows;
            // The bound holds again after a rewind. Where it is below 100000 the second reading
            // raises as well, and ReadAllOrNothing then drops the bytes it had, so 0 is expected.
            inflate.SetPosition(0);
            const TBytes again = ReadAllOrNothing(inflate);
            const size_t whole = size_t(std::min<int64_t>(r.bound, 100000));
            EXPECT_EQ(again.size(), r.bound >= 100000 ? whole : 0) << r.shows << ": rewound";
            EXPECT_FALSE(freed) << r.shows;
        }
        // Checked after the inner block, since the source is freed together with the stream.
        EXPECT_TRUE(freed) << r.shows << ": the source is the stream's";
    }
}

TEST(TZDecompressionStream, ReadsTheZlibFormatAndRefusesADictionary) {
    TOwned<TMemoryStream> packed = StreamOf(Deflate(Plain(), 15));
    TZDecompressionStream z(packed.get());
    EXPECT_EQ(ReadAll(z), Plain());
    // The position counts inflated bytes, not the packed ones taken from the source.
    EXPECT_EQ(z.Position(), 100000);
    EXPECT_EQ(z.Size(), -1);

    TBytes dictionary = {'s', 'l', 'i', 'd', 'e'};
    TOwned<TMemoryStream> needy = StreamOf(Deflate(Plain(), 15, dictionary));
    TZDecompressionStream d(needy.get());
    uint8_t buf[16];
    // The header asks for the dictionary before there is any output, so the very first read
    // raises.
    EXPECT_EQ(MessageOf([&] { d.ReadData(buf, 16); }), "EZDecompressionError: need dictionary");

    // Raw data has no zlib header; read as the zlib format it must be reported as damage and not
    // handed out.
    TOwned<TMemoryStream> raw = StreamOf(Deflate(Plain(), -15));
    TZDecompressionStream wrongFormat(raw.get());
    EXPECT_EQ(MessageOf([&] { wrongFormat.ReadData(buf, 16); }),
              "EZDecompressionError: data error");
}

// Each row brings a fresh stream to a place with prepare and then tries one seek. A refused seek
// must leave the stream where it was, while a skip beyond the data stops at the data's end.
TEST(TZDecompressionStream, SeeksGoForwardOrBackToTheStart) {
    TBytes packed = Deflate(Plain(), -15);
    using TSeek = std::function<void(TInflateStream&)>;
    struct Row {
        const char* shows;
        TSeek prepare;
        TSeek seek;
        std::string message; // empty: the seek works
        int64_t position;
    } rows[] = {
        {"forward from the start", [](TInflateStream&) {},
         [](TInflateStream& s) { s.SetPosition(20000); }, "", 20000},
        {"forward from the current position", [](TInflateStream& s) { s.SetPosition(100); },
         [](TInflateStream& s) { s.Seek(50, TZDecompressionStream::FromCurrent); }, "", 150},
        {"back to 0", [](TInflateStream& s) { s.SetPosition(30000); },
         [](TInflateStream& s) { s.SetPosition(0); }, "", 0},
        {"to the end", [](TInflateStream&) {},
         [](TInflateStream& s) { s.Seek(0, TZDecompressionStream::FromEnd); }, "", 100000},
        {"the current position is no move", [](TInflateStream& s) { s.SetPosition(300); },
         [](TInflateStream& s) { s.SetPosition(300); }, "", 300},
        {"backward but not to 0", [](TInflateStream& s) { s.SetPosition(300); },
         [](TInflateStream& s) { s.SetPosition(299); },
         "EZDecompressionError: Invalid ZStream operation!", 300},
        {"backward from the current position", [](TInflateStream& s) { s.SetPosition(300); },
         [](TInflateStream& s) { s.Seek(-1, TZDecompressionStream::FromCurrent); },
         "EZDecompressionError: Invalid ZStream operation!", 300},
        {"the current position from the beginning", [](TInflateStream& s) { s.SetPosition(300); },
         [](TInflateStream& s) { s.Seek(300, TZDecompressionStream::FromBeginning); },
         "EZDecompressionError: Invalid ZStream operation!", 300},
        {"an unknown origin", [](TInflateStream&) {}, [](TInflateStream& s) { s.Seek(0, 3); },
         "EZDecompressionError: Invalid ZStream operation!", 0},
        {"beyond the data", [](TInflateStream&) {},
         [](TInflateStream& s) { s.SetPosition(100001); }, "EStreamReadError: ", 100000},
    };
    for (const Row& r : rows) {
        TOwned<TMemoryStream> source = StreamOf(packed);
        TInflateStream s(source.get(), -1);
        r.prepare(s);
        std::string message = MessageOf([&] { r.seek(s); });
        if (r.message.empty()) {
            EXPECT_EQ(message, "(nothing raised)") << r.shows;
        } else {
            // Compares only the beginning, so a row can name just the class, as the
            // EStreamReadError one does.
            EXPECT_EQ(message.substr(0, r.message.size()), r.message) << r.shows;
        }
        EXPECT_EQ(s.Position(), r.position) << r.shows;
        // The next byte shows that the stream really stands where it says: after the refused seek
        // from 300 to 299 it must be Plain()[300]. At 100000 there is no byte left to read.
        if (r.position < 100000) {
            EXPECT_EQ(s.ReadByte(), Plain()[size_t(r.position)]) << r.shows;
        }
    }

    TOwned<TMemoryStream> source = StreamOf(Deflate(Plain(), 15));
    TZDecompressionStream z(source.get());
    // Here SetPosition is a plain seek, so going to the current position is refused.
    // TInflateStream treats the same call as no move.
    z.SetPosition(10);
    EXPECT_EQ(MessageOf([&] { z.SetPosition(10); }),
              "EZDecompressionError: Invalid ZStream operation!");
    uint8_t b[1] = {0};
    EXPECT_EQ(MessageOf([&] { z.Write(b, 1, 0); }),
              "EZDecompressionError: Invalid ZStream operation!");
    TInflateStream i(source.get(), -1);
    EXPECT_EQ(MessageOf([&] { i.SetSize(5); }), "EZDecompressionError: Invalid ZStream operation!");
}

TEST(TInflateStream, ReadsOnWhenOthersMovedTheSource) {
    // Entries larger than one input block, so each stream refills from the shared source
    // after the other one moved it.
    TBytes first = Incompressible(150000, 1);
    TBytes second = Incompressible(150000, 2);
    TBytes a = Deflate(first, -15);
    TBytes b = Deflate(second, -15);
    TBytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    TOwned<TMemoryStream> source = StreamOf(both);

    // Both counts start at 1 to enter the loop, which ends when both reads give 0 in the same
    // round; a stream that is already done must go on returning 0.
    auto interleave = [](TStream& x, TStream& y, TBytes& gotX, TBytes& gotY) {
        TBytes block(7000);
        for (int32_t n = 1, m = 1; n > 0 || m > 0;) {
            n = x.Read(block, 7000, 0);
            gotX.insert(gotX.end(), block.begin(), block.begin() + n);
            m = y.Read(block, 7000, 0);
            gotY.insert(gotY.end(), block.begin(), block.begin() + m);
        }
    };

    TInflateStream directA(source.get(), 150000);
    // The second stream starts where the first one's packed data ends, so the source must stand
    // there when it is built.
    source->SetPosition(int64_t(a.size()));
    TInflateStream directB(source.get(), 150000);
    TBytes gotA, gotB;
    interleave(directA, directB, gotA, gotB);
    EXPECT_EQ(gotA, first);
    EXPECT_EQ(gotB, second);

    // Two windows onto one file, each entry inflated through its own window.
    TPartialStream windowA(source.get(), false, 0, int64_t(a.size()));
    TPartialStream windowB(source.get(), false, int64_t(a.size()), int64_t(b.size()));
    // Without sizes, each stream must find its end from the data in its own window.
    TInflateStream inflateA(&windowA, -1);
    TInflateStream inflateB(&windowB, -1);
    gotA.clear();
    gotB.clear();
    interleave(inflateA, inflateB, gotA, gotB);
    EXPECT_EQ(gotA, first);
    EXPECT_EQ(gotB, second);
}

TEST(TInflateStream, ProgressFiresForEveryInputBlock) {
    TBytes plain = Incompressible(200000);
    TOwned<TMemoryStream> source = StreamOf(Deflate(plain, -15));
    int64_t packedSize = source->Size();
    TInflateStream inflate(source.get(), int64_t(plain.size()));
    int calls = 0;
    inflate.SetOnProgress([&](TCommonObject* sender) {
        // The sender is the inflate stream, not the source it reads.
        EXPECT_EQ(sender, &inflate);
        ++calls;
    });
    TMemoryStream out;
    out.LoadFromStream(&inflate);
    EXPECT_EQ(Content(out), plain);
    // Rounded up, because the last block is usually not full: a little over 200000 packed bytes
    // make 4 blocks of 65536.
    EXPECT_EQ(calls, int((packedSize + 65535) / 65536));
}

} // namespace
