/*
 * Checks the in-memory streams and the shared operations of TStream, largely through tables of
 * inputs and expected results. TProbeStream plays the sources and destinations that a well-behaved
 * memory stream cannot: it logs the count of every Read and Write and can misstate its size, cut
 * its deliveries, overstate its results or take only part of a write. The copy checks against such
 * sources are one template run for both in-memory classes, which holds them to the same
 * expectations. Where a row has a shows text, it is attached to the failure messages to tell which
 * case broke.
 */
#include "RixLib/rixStreams.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// Values count up from first and wrap after 255, so a copy displaced by a few bytes no longer
// compares equal.
std::vector<uint8_t> Bytes(int n, uint8_t first = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return v;
}

// Reads through Memory() instead of Read, so the position stays put and a fault in Read cannot
// hide one in Write. It is cut at Size(), because bytes beyond that have no defined value.
std::vector<uint8_t> Content(TMemoryStream& s) {
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// A stream over fixed bytes that records the size of every transfer asked of it and can
// lie about its size, hand out fewer bytes than it has, overstate what it read, or refuse
// to take bytes.
class TProbeStream : public TStream {
public:
    explicit TProbeStream(std::vector<uint8_t> data) : Data(std::move(data)) {}

    int64_t GetPosition() override { return Pos; }
    void SetPosition(int64_t p) override { Pos = p; }
    int64_t GetSize() override {
        // Three cases: -2 gives the true size, -1 plays a source of unknown size, and 0 or more is
        // a claim that need not match the data.
        return ReportedSize >= -1 ? ReportedSize : static_cast<int64_t>(Data.size());
    }
    void SetSize(int64_t) override {}
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override {
        // Logged before any limit applies, so a read that finds nothing shows up in the list too.
        Reads.push_back(count);
        int64_t n = std::min<int64_t>(count, static_cast<int64_t>(Data.size()) - Pos);
        // Deliver is a total over the life of the stream, not a limit per call: with 30 set, the
        // first read may bring 30 bytes and later ones return 0.
        n = std::min<int64_t>(n, Deliver - Delivered);
        if (n <= 0)
            return 0;
        std::memcpy(array.data() + offset, Data.data() + Pos, static_cast<size_t>(n));
        Pos += n;
        Delivered += n;
        // Only the returned number is inflated; Pos and Delivered advance by the true amount. A
        // read that moves nothing returned a plain 0 above, so copy loops still come to an end.
        return static_cast<int32_t>(n) + Overstate;
    }
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override {
        Writes.push_back(count);
        // Accept limits each call separately. The count asked is logged in full, but only the
        // accepted bytes reach Written.
        int32_t n = std::min(count, Accept);
        Written.insert(Written.end(), array.begin() + offset, array.begin() + offset + n);
        return n;
    }

    std::vector<uint8_t> Data;
    int64_t Pos = 0;
    int64_t ReportedSize = -2; // -2: the true size
    int64_t Deliver = INT64_MAX;
    int64_t Delivered = 0;
    int32_t Overstate = 0;
    int32_t Accept = INT32_MAX;
    std::vector<int32_t> Reads;
    std::vector<int32_t> Writes;
    std::vector<uint8_t> Written;
};

TEST(TMemoryStream, CapacityGrowsBy16Then64ThenDoubles) {
    // Rows come in pairs around a growth step: 16 bytes fit in 16, the 17th makes it 32. At 32 the
    // step is still 16, giving 48. At 240 it is still 64, giving 304, and from there the capacity
    // doubles to 608.
    struct Row {
        int bytes;
        int64_t capacity;
    } rows[] = {
        {1, 16},    {16, 16},   {17, 32},   {33, 48},    {49, 112},    {113, 176},
        {177, 240}, {241, 304}, {305, 608}, {609, 1216}, {1217, 2432},
    };
    TMemoryStream s;
    int written = 0;
    for (const Row& r : rows) {
        // One stream serves the whole table and is filled a byte at a time, so each growth starts
        // from the capacity the one before left. A single large write would also pass through
        // these steps, but only the last would be seen.
        while (written < r.bytes) {
            s.WriteByte(static_cast<uint8_t>(written));
            ++written;
        }
        EXPECT_EQ(s.Capacity(), r.capacity) << "after " << r.bytes << " bytes";
        EXPECT_EQ(s.Size(), r.bytes);
    }
    // Byte 1000 holds 232, which is 1000 modulo 256. It was written while the capacity was 1216,
    // so finding it after the growth to 2432 shows that growing keeps the content.
    EXPECT_EQ(Content(s)[1000], static_cast<uint8_t>(1000));
}

TEST(TMemoryStream, SetPositionClampsToTheContent) {
    // The extremes check that clamping precedes narrowing: INT64_MAX cut to 32 bits first would be
    // -1 and end at 0 instead of 10.
    struct Row {
        int64_t asked, expected;
    } rows[] = {{-5, 0}, {0, 0}, {7, 7}, {10, 10}, {20, 10}, {INT64_MAX, 10}, {INT64_MIN, 0}};
    TMemoryStream s;
    s.WriteData(Bytes(10).data(), 10);
    for (const Row& r : rows) {
        s.SetPosition(r.asked);
        EXPECT_EQ(s.Position(), r.expected) << r.asked;
    }
}

TEST(TMemoryStream, BlockTransfersStayInsideTheArrayAndTheContent) {
    // One row per bound: the caller's array, the offset into it, the content left.
    struct Row {
        const char* shows;
        int arraySize, count, offset, position;
        // Both the expected return value and the distance the position must travel.
        int32_t moved;
    } reads[] = {
        {"all that is asked", 8, 4, 0, 0, 4},
        {"offset at the array's end", 8, 4, 8, 0, 0},
        {"offset beyond the array", 8, 4, 9, 0, 0},
        {"negative offset", 8, 4, -1, 0, 0},
        {"count cut to the array's room", 8, INT32_MAX, 5, 0, 3},
        {"count cut to the content left", 8, 8, 0, 8, 2},
        {"nothing at the end", 8, 8, 0, 10, 0},
        {"negative count", 8, -3, 0, 0, 0},
    };
    for (const Row& r : reads) {
        TMemoryStream s;
        s.WriteData(Bytes(10, 100).data(), 10);
        s.SetPosition(r.position);
        // The fill value 0xEE (238) cannot be mistaken for content, which runs from 100 to 109, so
        // an untouched byte is recognisable.
        std::vector<uint8_t> array(static_cast<size_t>(r.arraySize), 0xEE);
        EXPECT_EQ(s.Read(array, r.count, r.offset), r.moved) << r.shows;
        EXPECT_EQ(s.Position(), r.position + r.moved) << r.shows;
        for (int i = 0; i < r.arraySize; ++i) {
            // With moved at 0 the range is empty, so the refused rows require the whole array to
            // keep its fill.
            bool inside = i >= r.offset && i < r.offset + r.moved;
            // Array index i receives content byte position + i - offset. For offset 5 and position
            // 0, array[5] must be 100.
            uint8_t expected =
                inside ? static_cast<uint8_t>(100 + r.position + i - r.offset) : 0xEE;
            EXPECT_EQ(array[static_cast<size_t>(i)], expected) << r.shows << " at " << i;
        }
    }

    Row writes[] = {
        {"all that is asked", 8, 4, 0, 0, 4},
        {"offset at the array's end", 8, 4, 8, 0, 0},
        {"negative offset", 8, 4, -2, 0, 0},
        {"count cut to the array's room", 8, INT32_MAX, 6, 0, 2},
        {"overwrites then extends", 8, 8, 0, 6, 8},
        {"zero count", 8, 0, 0, 0, 0},
    };
    for (const Row& r : writes) {
        TMemoryStream s;
        s.WriteData(Bytes(10, 100).data(), 10);
        s.SetPosition(r.position);
        // The array holds 1 to 8, clear of the content's 100 to 109, so written bytes can be told
        // from old ones.
        std::vector<uint8_t> array = Bytes(r.arraySize, 1);
        EXPECT_EQ(s.Write(array, r.count, r.offset), r.moved) << r.shows;
        EXPECT_EQ(s.Position(), r.position + r.moved) << r.shows;
        // Writing inside the content leaves the size at 10; only the row that puts 8 bytes at
        // position 6 raises it, to 14.
        EXPECT_EQ(s.Size(), std::max(10, r.position + r.moved)) << r.shows;
        std::vector<uint8_t> c = Content(s);
        // Array element offset + i has the value 1 + offset + i, so the row with offset 6 must
        // leave 7 and 8 in the stream.
        for (int i = 0; i < r.moved; ++i)
            EXPECT_EQ(c[static_cast<size_t>(r.position + i)], 1 + r.offset + i) << r.shows;
    }
}

TEST(TMemoryStream, RefusesToGrowToTheLimitAndTypedWritesThenRaise) {
    TMemoryStream s;
    s.WriteData("abc", 3);
    // The span claims more than the bytes behind it: growth must fail before any copy.
    uint8_t small[4] = {};
    std::span<const uint8_t> huge(small, 0x1FFFFFFF);
    // Three bytes held plus this count end exactly at 0x1FFFFFFF, the smallest end that is
    // refused. One byte less would pass the check and go on to allocate and copy.
    EXPECT_EQ(s.Write(huge, 0x1FFFFFFF - 3, 0), 0);
    EXPECT_EQ(s.Size(), 3);
    // 16 is what the first three bytes led to; the refusal must not have changed it.
    EXPECT_EQ(s.Capacity(), 16);
    EXPECT_THROW(s.SetSize(0x1FFFFFFF), EStreamError);
    // The low 32 bits of this size are zero, so narrowing it before the check would look like a
    // request to release the buffer.
    EXPECT_THROW(s.SetSize(int64_t(1) << 40), EStreamError);
    EXPECT_EQ(s.Size(), 3);

    TProbeStream refusing({});
    // One of the word's two bytes is taken, so the write is short rather than refused outright.
    refusing.Accept = 1;
    EXPECT_THROW(refusing.WriteWord(1), EStreamWriteError);
    refusing.Accept = 0;
    EXPECT_THROW(refusing.WriteByte(1), EStreamWriteError);
}

TEST(TMemoryStream, SetSizeShrinksReleasesAndRegrowsWithZeros) {
    TMemoryStream s;
    s.WriteData(Bytes(40, 1).data(), 40);
    // The content shrinks but the old values 11 to 40 stay in the buffer behind it, which sets up
    // the check that growing again clears them.
    s.SetSize(10);
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(s.Position(), 10);
    s.SetSize(20);
    // The 40 bytes had led to a capacity of 48; enlarging the size from 10 to 20 sets the capacity
    // to exactly 20.
    EXPECT_EQ(s.Capacity(), 20);
    std::vector<uint8_t> c = Content(s);
    EXPECT_EQ(c[9], 10);
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(c[static_cast<size_t>(i)], 0) << i;
    // A negative size takes the same path as 0 and releases the buffer.
    s.SetSize(-1);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(TStream, TypedTransfersAreLittleEndian) {
    TMemoryStream s;
    s.WriteByte(0x01);
    s.WriteWord(0x0302);
    EXPECT_EQ(s.WriteSmallInt(-2), 2);
    // In two's complement this is 0x85848383, stored as 83 83 84 85. The uneven digits make a
    // wrong byte order visible.
    s.WriteInt32(-0x7A7B7C7D);
    s.WriteUInt32(0xA1B2C3D4);
    std::vector<uint8_t> expected = {0x01, 0x02, 0x03, 0xFE, 0xFF, 0x83, 0x83,
                                     0x84, 0x85, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(Content(s), expected);

    // The first eight bytes are read back as an int64 and the last four as a float, 0x3FC00000,
    // which is 1.5.
    uint8_t more[] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81, 0x00, 0x00, 0xC0, 0x3F};
    s.WriteData(more, sizeof more);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadByte(), 0x01);
    EXPECT_EQ(s.ReadWord(), 0x0302);
    // The -2 written as a small int comes back through the unsigned read, hence 0xFFFE.
    EXPECT_EQ(s.ReadWord(), 0xFFFE);
    EXPECT_EQ(s.ReadInt32(), -0x7A7B7C7D);
    EXPECT_EQ(s.ReadUInt32(), 0xA1B2C3D4u);
    // The top byte 0x81 sets the sign bit, so this covers a negative value as well as the order of
    // the bytes.
    EXPECT_EQ(s.ReadInt64(), static_cast<int64_t>(0x8102030405060708ull));
    EXPECT_EQ(s.ReadSingle(), 1.5f);
    // The reads above used up all 25 bytes: 13 from the typed writes and 12 from the block.
    EXPECT_THROW(s.ReadByteOrFail(), EStreamReadError);
}

TEST(TStream, ShortTypedReadRaisesAndKeepsWhatMoved) {
    struct Row {
        const char* shows;
        int remaining;
        // Lambdas without captures convert to this plain function pointer; the casts to int give
        // the differing reads one return type.
        int (*read)(TStream&);
    } rows[] = {
        {"int32 with 3 left", 3, [](TStream& s) { return int(s.ReadInt32()); }},
        {"word with 1 left", 1, [](TStream& s) { return int(s.ReadWord()); }},
        {"uint32 with 0 left", 0, [](TStream& s) { return int(s.ReadUInt32()); }},
        {"int64 with 7 left", 7, [](TStream& s) { return int(s.ReadInt64()); }},
        {"single with 2 left", 2, [](TStream& s) { return int(s.ReadSingle()); }},
        {"byte with 0 left", 0, [](TStream& s) { return int(s.ReadByte()); }},
    };
    for (const Row& r : rows) {
        TMemoryStream s;
        s.WriteData(Bytes(5).data(), 5);
        s.SetPosition(5 - r.remaining);
        EXPECT_THROW(r.read(s), EStreamReadError) << r.shows;
        // A short read consumes what was there before it raises, so the position ends at the
        // content's end and not where the read began.
        EXPECT_EQ(s.Position(), 5) << r.shows;
    }
}

TEST(TStream, TextWritesGoThroughA1024ByteBuffer) {
    struct Row {
        const char* shows;
        bool wide;
        int length;
        // The exact sequence of Write sizes. For 512 wide characters a second entry of 0 would
        // reveal a needless flush after the buffer came out full.
        std::vector<int32_t> writes;
    } rows[] = {
        {"600 wide characters", true, 600, {1024, 176}},
        {"512 wide characters fill the buffer once", true, 512, {1024}},
        {"2500 bytes", false, 2500, {1024, 1024, 452}},
        {"empty text writes nothing", false, 0, {}},
    };
    for (const Row& r : rows) {
        TProbeStream s({});
        if (r.wide) {
            WideString text;
            // Starting at 0x4100 gives the first character the bytes 00 41 and the second 01 41,
            // so swapped halves would show at once.
            for (int i = 0; i < r.length; ++i)
                text += static_cast<WideChar>(0x4100 + i);
            s.WriteWideText(text);
            ASSERT_EQ(s.Written.size(), size_t(r.length) * 2) << r.shows;
            EXPECT_EQ(s.Written[0], 0x00);
            EXPECT_EQ(s.Written[1], 0x41);
            EXPECT_EQ(s.Written[2], 0x01);
        } else {
            AnsiString text(static_cast<size_t>(r.length), 'x');
            s.WriteAnsiText(text);
            EXPECT_EQ(s.Written.size(), size_t(r.length)) << r.shows;
        }
        EXPECT_EQ(s.Writes, r.writes) << r.shows;
    }

    TProbeStream refusing({});
    // The first block of 1024 is accepted only in part, so the write raises before the remaining
    // 476 bytes are offered.
    refusing.Accept = 1000;
    EXPECT_THROW(refusing.WriteAnsiText(AnsiString(1500, 'y')), EStreamWriteError);
}

TEST(TStream, ReadAnsiTextStepsAndStopsShort) {
    struct Row {
        const char* shows;
        int sourceBytes, textLength, position, count;
        int32_t result;
        // The counts asked of the source, not those received. In the first row the third request
        // is 6000 - 4096 = 1904 and brings 904, and no fourth request may follow.
        std::vector<int32_t> reads;
    } rows[] = {
        {"stops after a short step", 5000, 6000, 1, 6000, 5000, {2048, 2048, 1904}},
        {"position below 1 counts as 1", 100, 10, -4, 50, 10, {10}},
        {"never beyond the text's end", 100, 10, 8, 50, 3, {3}},
        {"position beyond the text", 100, 10, 12, 50, 0, {}},
        {"count limits", 5000, 6000, 1, 2049, 2049, {2048, 1}},
    };
    for (const Row& r : rows) {
        TProbeStream s(Bytes(r.sourceBytes, 'a'));
        AnsiString text(static_cast<size_t>(r.textLength), '.');
        EXPECT_EQ(s.ReadAnsiText(text, r.position, r.count), r.result) << r.shows;
        EXPECT_EQ(s.Reads, r.reads) << r.shows;
        // The same 0-based start that ReadAnsiText derives from its 1-based position: 8 becomes 7,
        // and -4 becomes 0.
        size_t start = static_cast<size_t>(std::max(r.position, 1) - 1);
        if (r.result > 0) {
            EXPECT_EQ(text[start], 'a') << r.shows;
        }
        // The byte before the start must keep its dot. The bounds leave out a start of 0, which
        // has no byte before it, and the row whose start of 11 lies beyond the text of 10.
        if (start > 0 && start <= text.size()) {
            EXPECT_EQ(text[start - 1], '.') << r.shows;
        }
    }
}

TEST(TStream, GenericCopyFromUses32KBlocksAndRaisesOnShortWrite) {
    TProbeStream source(Bytes(70000));
    // An unknown size sends TMemoryStream to the inherited block copy, which is the code under
    // test here.
    source.ReportedSize = -1;
    TMemoryStream dest;
    // A short read does not end this copy: the third brings 70000 - 65536 = 4464 bytes and only a
    // read of nothing stops it. Each request stays at the full 32768 because the count remains
    // huge.
    EXPECT_EQ(dest.CopyFrom(&source, INT64_MAX), 70000);
    // The fourth read finds the end.
    EXPECT_EQ(source.Reads, (std::vector<int32_t>{32768, 32768, 32768, 32768}));
    EXPECT_EQ(Content(dest), Bytes(70000));

    TProbeStream from(Bytes(100));
    TProbeStream to({});
    to.Accept = 60;
    EXPECT_THROW(to.CopyFrom(&from, 100), EStreamWriteError);
    // The bytes accepted before the exception stay in the destination.
    EXPECT_EQ(to.Written.size(), 60u);
}

TEST(TStream, AStreamCannotBeOpenedAgainUnlessItSaysHow) {
    TMemoryStream memory;
    TStringStream text("abc");
    // The casts give both list elements one type, without which the loop's list could not be
    // deduced.
    for (TStream* s : {static_cast<TStream*>(&memory), static_cast<TStream*>(&text)}) {
        EXPECT_FALSE(s->Opener());
        EXPECT_EQ(s->OpenAgain(), nullptr);
    }
}

TEST(TStream, AbstractOperationsRaise) {
    // The base class can be created directly because its operations raise instead of being pure
    // virtual.
    TStream s;
    uint8_t b[1];
    EXPECT_THROW(s.GetPosition(), EAbstractError);
    EXPECT_THROW(s.SetPosition(0), EAbstractError);
    EXPECT_THROW(s.GetSize(), EAbstractError);
    EXPECT_THROW(s.SetSize(0), EAbstractError);
    EXPECT_THROW(s.Read(b, 1, 0), EAbstractError);
    EXPECT_THROW(s.Write(b, 1, 0), EAbstractError);
}

// The in-memory CopyFrom trusts the source's size for room and reads straight into its
// buffer; a source that gives less, or claims more than it put there, must not leave bytes
// counted that were never written nor move anything outside the room made.
template <class TStreamClass>
void CheckCopyFromLyingSources() {
    struct Row {
        const char* shows;
        int64_t reportedSize;
        int64_t deliver;
        int32_t overstate;
        bool raises;
        // The size expected afterwards: the 4 bytes of "head" plus those that really arrived, also
        // in the rows that raise.
        int64_t size;
    } rows[] = {
        {"honest source", 100, INT64_MAX, 0, false, 104},
        {"delivers less than its size", 100, 30, 0, true, 34},
        {"delivers nothing", 100, 0, 0, true, 4},
        {"overstates every read", 100, INT64_MAX, 5, false, 104},
        {"size above the bytes it has", 150, INT64_MAX, 0, true, 104},
    };
    for (const Row& r : rows) {
        TStreamClass dest;
        // Puts the copy at position 4, so a mix-up between buffer start and stream position would
        // overwrite the head or shift the data.
        dest.WriteData("head", 4);
        TProbeStream source(Bytes(100, 1));
        source.ReportedSize = r.reportedSize;
        source.Deliver = r.deliver;
        source.Overstate = r.overstate;
        if (r.raises) {
            // The 1000 asked is first cut to the reported size; what raises is the source falling
            // short of that claim, not of the 1000.
            EXPECT_THROW(dest.CopyFrom(&source, 1000), EStreamReadError) << r.shows;
        } else {
            EXPECT_EQ(dest.CopyFrom(&source, 1000), 100) << r.shows;
        }
        EXPECT_EQ(dest.Size(), r.size) << r.shows;
        EXPECT_EQ(dest.Position(), r.size) << r.shows;
        // Room is made for the claimed size before reading, so the capacity may exceed the
        // content: the row that claims 150 needs room for 154 but counts 104.
        EXPECT_GE(dest.Capacity(), dest.Size()) << r.shows;
        std::vector<uint8_t> got(static_cast<size_t>(dest.Size()));
        dest.SetPosition(0);
        dest.ReadData(got.data(), static_cast<int32_t>(got.size()));
        // Skips the head; the source's values start at 1, so byte 4 must be 1.
        for (int64_t i = 4; i < r.size; ++i)
            EXPECT_EQ(got[static_cast<size_t>(i)], 1 + i - 4) << r.shows << " at " << i;
    }
}

TEST(TMemoryStream, CopyFromNeverCountsMoreThanTheSourceDelivered) {
    CheckCopyFromLyingSources<TMemoryStream>();
}

TEST(TStringStream, CopyFromNeverCountsMoreThanTheSourceDelivered) {
    CheckCopyFromLyingSources<TStringStream>();
}

TEST(TMemoryStream, CopyFromTakesOnlyWhatRemainsInTheSource) {
    TProbeStream source(Bytes(100));
    source.Pos = 90;
    TMemoryStream dest;
    EXPECT_EQ(dest.CopyFrom(&source, 50), 10);
    EXPECT_EQ(dest.Size(), 10);
    // The source now stands at its end, so nothing remains and 0 is returned without raising.
    EXPECT_EQ(dest.CopyFrom(&source, 50), 0);
    EXPECT_EQ(dest.CopyFrom(&source, -1), 0);
}

TEST(TStream, LoadFromStreamCopiesAllAndRestoresTheSource) {
    struct Row {
        const char* shows;
        int64_t reportedSize;
        int64_t deliver;
        bool raises;
    } rows[] = {
        {"known size", -2, INT64_MAX, false},
        {"unknown size", -1, INT64_MAX, false},
        {"known size, source gives less", -2, 50, true},
    };
    for (const Row& r : rows) {
        TProbeStream source(Bytes(300, 7));
        source.ReportedSize = r.reportedSize;
        source.Deliver = r.deliver;
        // Starting midway proves two things: the load still begins at the source's first byte, and
        // the position returns to 120 rather than to 0.
        source.Pos = 120;
        TMemoryStream dest;
        dest.WriteData("old content", 11);
        if (r.raises) {
            EXPECT_THROW(dest.LoadFromStream(&source), EStreamError) << r.shows;
        } else {
            dest.LoadFromStream(&source);
            EXPECT_EQ(Content(dest), Bytes(300, 7)) << r.shows;
        }
        // Checked outside the branch, so both positions must also be right after the load has
        // raised.
        EXPECT_EQ(source.Pos, 120) << r.shows;
        EXPECT_EQ(dest.Position(), 0) << r.shows;
    }

    TStringStream text("payload");
    TMemoryStream dest;
    text.SetPosition(3);
    dest.LoadFromStream(&text);
    EXPECT_EQ(dest.Size(), 7);
    EXPECT_EQ(text.Position(), 3);
}

TEST(TStringStream, HoldsItsBytesInTheString) {
    TStringStream s("hello");
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Position(), 0);
    uint8_t buf[3];
    EXPECT_EQ(s.ReadData(buf, 3), 3);
    EXPECT_EQ(std::memcmp(buf, "hel", 3), 0);
    // The read left the position at 3; moving it to the end makes the next text append instead of
    // overwriting "lo".
    s.SetPosition(5);
    s.WriteAnsiText(" world");
    EXPECT_EQ(s.DataString(), "hello world");
    EXPECT_EQ(s.Capacity(), 21); // 5, then +16
    // The string keeps its length of 21 when the stream shrinks, so DataString must cut at the
    // stream's size. The position is pulled back from 11 to 4.
    s.SetSize(4);
    EXPECT_EQ(s.DataString(), "hell");
    EXPECT_EQ(s.Position(), 4);
    s.Clear();
    EXPECT_EQ(s.DataString(), "");
    EXPECT_EQ(s.Capacity(), 0);

    TMemoryStream m;
    m.WriteAnsiText("0123456789");
    m.SetPosition(2);
    TStringStream copy;
    // With the source at position 2 of 10, the 100 asked is cut to 8, and the bytes arrive through
    // the source's ReadAnsiText.
    EXPECT_EQ(copy.CopyFrom(&m, 100), 8);
    EXPECT_EQ(copy.DataString(), "23456789");
}

} // namespace
