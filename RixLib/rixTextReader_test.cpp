/*
 * Bytes are decoded through FindTextReader and cut into lines through TTextParser, and both
 * results are compared with expected text. Most tests wrap their bytes in a TChunkStream, let the
 * mark select the reader and gather the characters with ReadAll; the line tests put a parser on
 * top and gather its lines with Lines. Capping the bytes per read moves the refill boundaries,
 * while the expected text stays the same. The fixture fixes the code page on which the results for
 * unmarked bytes depend. Local streams are declared before the readers and parsers that use them,
 * so they are destroyed after them.
 */
#include "RixLib/rixTextReader.h"

#include "RixLib/rixAnsiReader.h"
#include "RixLib/rixStreams.h"
#include "RixLib/Win32/tyrCharConvert.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An in-memory stream that hands out at most Chunk bytes per read, so that every
// character of a text can be made to straddle a refill.
class TChunkStream : public TMemoryStream {
public:
    TChunkStream(const Bytes& bytes, int32_t chunk) : m_chunk(chunk) {
        // An empty vector may give a null data pointer, so nothing is written for it. The rewind
        // below lets the first read begin at the first byte.
        if (!bytes.empty())
            WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
        SetPosition(0);
    }
    // The request is capped, not the result: with a chunk of 3, a request for 1000 bytes becomes
    // one for 3. A reader must therefore take a short read as normal and not as the end of the
    // stream.
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override {
        return TMemoryStream::Read(array, std::min(count, m_chunk), offset);
    }

private:
    int32_t m_chunk;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Repeat(uint8_t byte, size_t count) {
    // The parentheses matter: braces would select the list constructor and give two bytes instead
    // of count copies.
    return Bytes(count, byte);
}

// Reads the whole text through the chain, count characters per Read.
WideString ReadAll(TStream& stream, int32_t count = 1000) {
    TOwned<TTextReader> reader(FindTextReader(&stream));
    EXPECT_NE(reader, nullptr);
    WideString all;
    WideString block(static_cast<size_t>(count), u'\0');
    for (;;) {
        // The start is 1-based, so 1 means block[0].
        int32_t n = reader->Read(block, 1, count);
        all.append(block, 0, static_cast<size_t>(n));
        // A short Read ends the loop, so Read is held to filling the whole count while text
        // remains, even if the stream gives one byte at a time. Six characters read by threes take
        // three calls, returning 3, 3 and 0.
        if (n < count)
            break;
    }
    // The reader counts UTF-16 units, so a surrogate pair adds two and the mark adds nothing.
    EXPECT_EQ(reader->CharsDelivered(), static_cast<int64_t>(all.size()));
    return all;
}

// The second argument is the chunk in bytes here, but the count in characters in the overload for
// a stream.
WideString ReadAll(const Bytes& bytes, int32_t chunk = 1 << 20, int32_t count = 1000) {
    TChunkStream stream(bytes, chunk);
    return ReadAll(stream, count);
}

std::string ReaderName(const Bytes& bytes) {
    TChunkStream stream(bytes, 1 << 20);
    TOwned<TTextReader> reader(FindTextReader(&stream));
    return reader ? reader->ClassName() : "none";
}

// Keeps the tests independent of the machine's code page.
class TextReaderTest : public ::testing::Test {
protected:
    // The code page is shared state, so it is set before each test and freed after it. Expected
    // values such as E9 giving U+00E9 hold for 1252.
    void SetUp() override { SetAnsiCodePage(1252); }
    void TearDown() override { FreeAnsiCodePage(); }
};

TEST_F(TextReaderTest, ChainChoosesReaderByMark) {
    struct Row {
        const char* shows;
        Bytes bytes;
        const char* reader;
        WideString text;
    };
    const Row rows[] = {
        {"FF FE is UTF-16 LE", {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x04}, "TUnicodeReader", u"A\u0442"},
        {"FE FF is UTF-16 BE",
         {0xFE, 0xFF, 0x04, 0x42, 0x00, 0x41},
         "TUnicodeBEReader",
         u"\u0442A"},
        {"EF BB BF is UTF-8", {0xEF, 0xBB, 0xBF, 0xC3, 0xA9}, "TUTF8Reader", u"\u00E9"},
        {"no mark is ANSI", {0x41, 0xE9}, "TAnsiReader", u"A\u00E9"},
        {"UTF-8 without its mark is ANSI: one letter becomes two",
         {0xC3, 0xA9},
         "TAnsiReader",
         u"\u00C3\u00A9"},
        {"a mark cut at its third byte is ANSI from the start",
         {0xEF, 0xBB, 0x41},
         "TAnsiReader",
         u"\u00EF\u00BBA"},
        {"FF without FE is ANSI from the start", {0xFF, 0x41}, "TAnsiReader", u"\u00FFA"},
        {"one byte that starts no mark", {0x41}, "TAnsiReader", u"A"},
        {"a mark alone is an empty text", {0xEF, 0xBB, 0xBF}, "TUTF8Reader", u""},
    };
    // Name and text are taken from separate streams, each opened at its start. The rows with a
    // broken mark also show that bytes used up by the mark test come back: EF BB 41 must give
    // three characters, not just the last.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shows);
        EXPECT_EQ(ReaderName(r.bytes), r.reader);
        EXPECT_EQ(ReadAll(r.bytes), r.text);
    }
}

TEST_F(TextReaderTest, StreamEndingInsideMarkTestRaisesReadError) {
    // Not an assertion (which would end a load silently): the caller learns that the text
    // could not be opened.
    const Bytes rows[] = {{}, {0xFF}, {0xFE}, {0xEF}, {0xEF, 0xBB}};
    // The rows are the empty text and every proper prefix of the three marks. A single 0x41 can
    // start no mark, so it opens as ANSI in the test above.
    for (const auto& bytes : rows) {
        SCOPED_TRACE(bytes.size());
        TChunkStream stream(bytes, 100);
        EXPECT_THROW(FindTextReader(&stream), EStreamReadError);
        // After the failure the stream stands at its start again, so the caller can still read it
        // in another way.
        EXPECT_EQ(stream.GetPosition(), 0);
        TChunkStream again(bytes, 100);
        EXPECT_THROW(TTextParser parser(&again), EStreamReadError);
    }
}

// The overlong and surrogate rows pin down a lenient decoder; a stricter one would fail them. F8
// 80 80 81 81 carries the payload bits 1 and 1 in its last two bytes, giving 1 * 64 + 1 = 0x41,
// and ED A0 BD gives 0xD000 + 0x800 + 0x3D = 0xD83D. A sequence that is merely cut by the end
// raises nothing.
TEST_F(TextReaderTest, UTF8Decoding) {
    const Bytes bom = {0xEF, 0xBB, 0xBF};
    struct Row {
        const char* shows;
        Bytes bytes;
        WideString text;
    };
    const Row rows[] = {
        {"four bytes give a surrogate pair", {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
        {"two and three bytes", {0xC3, 0xA9, 0xE2, 0x82, 0xAC}, u"\u00E9\u20AC"},
        {"overlong two-byte form passes", {0xC0, 0x81}, WideString(1, WideChar(1))},
        {"an encoded surrogate passes", {0xED, 0xA0, 0xBD}, WideString(1, WideChar(0xD83D))},
        {"five-byte overlong form passes", {0xF8, 0x80, 0x80, 0x81, 0x81}, u"A"},
        {"six-byte overlong form passes", {0xFC, 0x80, 0x80, 0x80, 0x81, 0x81}, u"A"},
        {"highest code point", {0xF4, 0x8F, 0xBF, 0xBF}, u"\U0010FFFF"},
        {"a sequence cut by the end is dropped", {0x41, 0xE2, 0x82}, u"A"},
        {"a lead byte cut by the end is dropped", {0x41, 0xF0}, u"A"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shows);
        EXPECT_EQ(ReadAll(Concat({bom, r.bytes})), r.text);
    }
}

TEST_F(TextReaderTest, BadUTF8RaisesInvalidChar) {
    const Bytes bom = {0xEF, 0xBB, 0xBF};
    struct Row {
        const char* shows;
        Bytes bytes;
    };
    // E2 41 is both incomplete and wrong; the wrong byte decides, whereas E2 82 at the end is
    // silently dropped. F4 90 80 80 stands for 0x110000, the first value past the reach of a
    // surrogate pair.
    const Row rows[] = {
        {"continuation byte as lead", {0x41, 0x80}},
        {"lead byte BF", {0xBF}},
        {"lead byte FE", {0xFE}},
        {"lead byte FF", {0xFF}},
        {"bad continuation", {0xC3, 0x41}},
        {"bad continuation before the end cuts the sequence", {0xE2, 0x41}},
        // Lead bytes whose sequences leave the reach of UTF-16 are bytes of no character,
        // reported like any other bad byte instead of as an internal assertion.
        {"four bytes above 10FFFF", {0xF4, 0x90, 0x80, 0x80}},
        {"lead F7", {0xF7, 0xBF, 0xBF, 0xBF}},
        {"five bytes above 10FFFF", {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {"six bytes above 10FFFF", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shows);
        EXPECT_THROW(ReadAll(Concat({bom, r.bytes})), EInvalidChar);
    }
}

TEST_F(TextReaderTest, UTF16OddFinalByteIsDropped) {
    EXPECT_EQ(ReadAll(Bytes{0xFF, 0xFE, 0x41, 0x00, 0x42}), u"A");
    EXPECT_EQ(ReadAll(Bytes{0xFE, 0xFF, 0x00, 0x41, 0x00}), u"A");
}

// The same text in every encoding, read with reads of every small size, so that every
// multibyte character lands on a refill boundary somewhere.
TEST_F(TextReaderTest, CharactersSplitAcrossRefills) {
    // The text has 8 UTF-16 units, so reads of 2 also cut the first pair: the second read returns
    // the euro sign and D83D, the third DE00 and z. Chunks up to 7 bytes include sizes both below
    // and above the longest sequence, which has 4 bytes.
    const WideString text = u"a\u00E9\u20AC\U0001F600z\U0010FFFF";
    const Bytes utf16le = {0xFF, 0xFE, 0x61, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D,
                           0xD8, 0x00, 0xDE, 0x7A, 0x00, 0xFF, 0xDB, 0xFF, 0xDF};
    const Bytes utf16be = {0xFE, 0xFF, 0x00, 0x61, 0x00, 0xE9, 0x20, 0xAC, 0xD8,
                           0x3D, 0xDE, 0x00, 0x00, 0x7A, 0xDB, 0xFF, 0xDF, 0xFF};
    const Bytes utf8 = {0xEF, 0xBB, 0xBF, 0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC,
                        0xF0, 0x9F, 0x98, 0x80, 0x7A, 0xF4, 0x8F, 0xBF, 0xBF};
    for (const Bytes* bytes : {&utf16le, &utf16be, &utf8})
        for (int32_t chunk = 1; chunk <= 7; ++chunk)
            for (int32_t count : {1, 2, 3, 1000}) {
                SCOPED_TRACE(testing::Message() << "chunk " << chunk << " count " << count);
                EXPECT_EQ(ReadAll(*bytes, chunk, count), text);
            }
}

TEST_F(TextReaderTest, CharactersOnTheBufferBoundary) {
    // The byte buffer holds 32,768 bytes: the pair / sequence starts two bytes before its
    // end and finishes in the refill.
    const size_t before = TUnicodeReader::BufferSize - 2;
    Bytes le = Concat({{0xFF, 0xFE}, Repeat(0, before), {0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00}});
    // Little-endian puts the low byte first, so after the two-byte mark the letters go to the even
    // indexes and the zeros between them stay as high bytes. In the big-endian text below they go
    // to the odd indexes, from 3 on.
    for (size_t i = 2; i < 2 + before; i += 2)
        le[i] = 0x61;
    Bytes be = Concat({{0xFE, 0xFF}, Repeat(0, before), {0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x41}});
    for (size_t i = 3; i < 2 + before; i += 2)
        be[i] = 0x61;
    Bytes utf8 = Concat({{0xEF, 0xBB, 0xBF}, Repeat(0x61, before), {0xF0, 0x9F, 0x98, 0x80, 0x41}});
    // Two bytes make one unit here, so 32,766 filler bytes are 16,383 letters; in UTF-8 each byte
    // is a letter.
    const WideString expectedUtf16 = WideString(before / 2, u'a') + u"\U0001F600A";
    const WideString expectedUtf8 = WideString(before, u'a') + u"\U0001F600A";
    EXPECT_EQ(ReadAll(le), expectedUtf16);
    EXPECT_EQ(ReadAll(be), expectedUtf16);
    EXPECT_EQ(ReadAll(utf8), expectedUtf8);
}

TEST_F(TextReaderTest, PairWithRoomForOneUnitIsDeliveredAcrossReads) {
    TChunkStream stream({0xEF, 0xBB, 0xBF, 0x41, 0xF0, 0x9F, 0x98, 0x80, 0x42}, 100);
    TOwned<TTextReader> reader(FindTextReader(&stream));
    WideString text(3, u'-');
    EXPECT_EQ(reader->Read(text, 2, 5), 2); // cut to the room left: "A" and the high half
    // The first place keeps its dash because writing starts at 2, and the string is not lengthened
    // for the five characters asked for.
    EXPECT_EQ(text, WideString(u"-A\xD83D"));
    WideString one(1, u'-');
    // The low half waits in the reader and must come out before anything decoded later, otherwise
    // B would land between the halves.
    EXPECT_EQ(reader->Read(one, 1, 1), 1);
    EXPECT_EQ(one[0], WideChar(0xDE00));
    EXPECT_EQ(reader->Read(one, 1, 1), 1);
    EXPECT_EQ(one, u"B");
    EXPECT_EQ(reader->Read(one, 1, 1), 0);
    EXPECT_EQ(reader->CharsDelivered(), 4);
}

TEST_F(TextReaderTest, ReadStartOutsideTextIsAssertion) {
    TChunkStream stream({0xFF, 0xFE, 0x41, 0x00}, 100);
    TOwned<TTextReader> reader(FindTextReader(&stream));
    WideString text(2, u'-');
    // Valid starts run from 1 to the length of the text, here 1 and 2. An empty text has no valid
    // start, so even 1 is refused.
    EXPECT_THROW(reader->Read(text, 0, 1), EAbort);
    EXPECT_THROW(reader->Read(text, 3, 1), EAbort);
    WideString empty;
    EXPECT_THROW(reader->Read(empty, 1, 1), EAbort);
}

TEST_F(TextReaderTest, ReadTextDropsCharacters) {
    Bytes bytes = Concat({{0xEF, 0xBB, 0xBF}, Repeat(0x61, 5000), {0x42}});
    TChunkStream stream(bytes, 1 << 20);
    TOwned<TTextReader> reader(FindTextReader(&stream));
    // The result is the number of characters dropped. At the end of the text it is 0, without an
    // exception, as the last check shows.
    EXPECT_EQ(reader->ReadText(5000), 5000);
    WideString rest(4, u'-');
    EXPECT_EQ(reader->Read(rest, 1, 4), 1);
    EXPECT_EQ(rest[0], u'B');
    EXPECT_EQ(reader->ReadText(10), 0);
}

// A position taken anywhere, the pending half of a pair included, returns to the same
// character; in every encoding.
TEST_F(TextReaderTest, PositionsReturnToTheSameCharacter) {
    // Each text has four UTF-16 units, so taken from 0 to 3 stops before each of them in turn. In
    // the three marked texts, 2 stops between the halves of the pair.
    const Bytes texts[] = {
        {0xFF, 0xFE, 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x42, 0x00},
        {0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x42},
        {0xEF, 0xBB, 0xBF, 0x41, 0xF0, 0x9F, 0x98, 0x80, 0x42},
        {0x41, 0x62, 0x63, 0x42},
    };
    for (const auto& bytes : texts)
        for (int32_t taken = 0; taken <= 3; ++taken) {
            SCOPED_TRACE(testing::Message() << bytes.size() << " bytes, taken at " << taken);
            TChunkStream stream(bytes, 3);
            TOwned<TTextReader> reader(FindTextReader(&stream));
            WideString head(static_cast<size_t>(std::max(taken, 1)), u'-');
            if (taken > 0) {
                ASSERT_EQ(reader->Read(head, 1, taken), taken);
            }
            TOwned<TTextPosition> place = reader->GetPosition();
            WideString first(10, u'-');
            int32_t n = reader->Read(first, 1, 10);
            reader->SetPosition(*place);
            // The count must go back along with the place in the stream; otherwise it would count
            // the characters read twice.
            EXPECT_EQ(reader->CharsDelivered(), taken);
            WideString second(10, u'-');
            // Both blocks start out filled with dashes, so equal blocks mean the same characters
            // and the same untouched rest.
            EXPECT_EQ(reader->Read(second, 1, 10), n);
            EXPECT_EQ(second, first);
        }
}

TEST_F(TextReaderTest, PositionOfAnotherReaderIsRejected) {
    TChunkStream a({0xFF, 0xFE, 0x41, 0x00}, 100);
    TChunkStream b({0xFF, 0xFE, 0x41, 0x00}, 100);
    TChunkStream c({0x41}, 100);
    TOwned<TTextReader> ra(FindTextReader(&a));
    TOwned<TTextReader> rb(FindTextReader(&b));
    TOwned<TTextReader> rc(FindTextReader(&c));
    TOwned<TTextPosition> pa = ra->GetPosition();
    TOwned<TTextPosition> pc = rc->GetPosition();
    // The streams behind ra and rb hold identical bytes, so the position is refused for belonging
    // to another reader and not for its value. The other two checks mix reader classes.
    EXPECT_THROW(rb->SetPosition(*pa), EIncorrectPositionValue);
    EXPECT_THROW(ra->SetPosition(*pc), EIncorrectPositionValue);
    EXPECT_THROW(rc->SetPosition(*pa), EIncorrectPositionValue);
}

// A stream that cannot seek beyond a limit, to show the seek check.
class TShortSeekStream : public TChunkStream {
public:
    using TChunkStream::TChunkStream;
    // The override moves to the limit without reporting anything, so the reader has to notice the
    // miss itself. The base constructor's SetPosition(0) does not come here: during base
    // construction the call goes to the base version, so Limit is not read before it is set.
    void SetPosition(int64_t position) override {
        TChunkStream::SetPosition(std::min<int64_t>(position, Limit));
    }
    int64_t Limit = 1 << 30;
};

TEST_F(TextReaderTest, SeekThatMissesRaisesSeekError) {
    TShortSeekStream stream({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00}, 100);
    TOwned<TTextReader> reader(FindTextReader(&stream));
    WideString one(1, u'-');
    reader->Read(one, 1, 1);
    TOwned<TTextPosition> place = reader->GetPosition();
    reader->Read(one, 1, 1);
    // The limit drops only now, so opening and reading work as usual. The saved place lies behind
    // the mark and the A, beyond byte 2, and a seek to it stops short.
    stream.Limit = 2;
    EXPECT_THROW(reader->SetPosition(*place), EStreamSeekError);
}

TEST_F(TextReaderTest, PendingHalfThatCannotBeReadAgainRaisesSeekError) {
    TChunkStream stream({0xEF, 0xBB, 0xBF, 0xF0, 0x9F, 0x98, 0x80, 0x42}, 100);
    TOwned<TTextReader> reader(FindTextReader(&stream));
    WideString one(1, u'-');
    reader->Read(one, 1, 1); // the high half; the low one is pending
    TOwned<TTextPosition> place = reader->GetPosition();
    reader->Read(one, 1, 1);
    reader->Read(one, 1, 1);
    // Index 3 is the lead byte F0, right after the three-byte mark. With 0x41 there the bytes no
    // longer decode to a pair, so no low half can be recovered. The caller must get a seek error,
    // not a wrong character.
    stream.Memory()[3] = 0x41; // the pair's bytes are no longer there
    EXPECT_THROW(reader->SetPosition(*place), EStreamSeekError);
}

struct TLine {
    WideString text;
    TLineEnd end;
    // The end takes part in the comparison, so the same text closed by CR and by LF counts as
    // different lines.
    bool operator==(const TLine&) const = default;
};

std::vector<TLine> Lines(TStream& stream) {
    TTextParser parser(&stream);
    std::vector<TLine> lines;
    // First delivers the first line itself, so the body runs before any ReadLine. Numbers start at
    // 0, which makes each equal to the count of lines gathered so far.
    for (bool more = parser.First(); more; more = parser.ReadLine()) {
        EXPECT_EQ(parser.LineNumber(), static_cast<int32_t>(lines.size()));
        lines.push_back({parser.Text(), parser.LineEnd()});
    }
    return lines;
}

Bytes EncodeUtf16(const WideString& text, bool bigEndian) {
    Bytes out = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    // Surrogates are written unit by unit like other characters. U+0442 becomes 42 04 in
    // little-endian and 04 42 in big-endian.
    for (WideChar c : text) {
        uint8_t lo = static_cast<uint8_t>(c & 0xFF), hi = static_cast<uint8_t>(c >> 8);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

// ASCII text only, so that the same bytes serve as UTF-8 (after its mark) and ANSI.
Bytes EncodeAscii(const WideString& text, bool mark) {
    Bytes out = mark ? Bytes{0xEF, 0xBB, 0xBF} : Bytes{};
    for (WideChar c : text)
        out.push_back(static_cast<uint8_t>(c));
    return out;
}

TEST_F(TextReaderTest, LineEndsInEveryEncoding) {
    struct Row {
        const char* shows;
        WideString text;
        std::vector<TLine> lines;
    };
    // A line end takes in the next character only if that is the other one of CR and LF. Text
    // after the last end forms a line of its own only if it has at least one character.
    const Row rows[] = {
        {"every kind, CR CR makes two ends",
         u"A\r\nB\n\rC\r\rD",
         {{u"A", leCRLF}, {u"B", leLFCR}, {u"C", leCR}, {u"", leCR}, {u"D", leNone}}},
        {"CR LF at the end makes no empty last line", u"X\r\n", {{u"X", leCRLF}}},
        {"LF LF makes two ends", u"A\n\n", {{u"A", leLF}, {u"", leLF}}},
        {"LF CR LF is LF CR then a text-ending LF",
         u"A\n\r\nB",
         {{u"A", leLFCR}, {u"", leLF}, {u"B", leNone}}},
        {"a lone LF is one empty line", u"\n", {{u"", leLF}}},
        {"a lone CR is one empty line", u"\r", {{u"", leCR}}},
        {"no line end", u"abc", {{u"abc", leNone}}},
    };
    for (const auto& r : rows)
        for (int encoding = 0; encoding < 4; ++encoding) {
            SCOPED_TRACE(testing::Message() << r.shows << ", encoding " << encoding);
            // Encodings 0 to 3 are UTF-16 little-endian, UTF-16 big-endian, UTF-8 with its mark,
            // and ANSI. All must give the same lines.
            Bytes bytes = encoding < 2 ? EncodeUtf16(r.text, encoding == 1)
                                       : EncodeAscii(r.text, encoding == 2);
            TChunkStream stream(bytes, 3);
            EXPECT_EQ(Lines(stream), r.lines);
        }
}

// The lines a text is cut into, worked out one character at a time.
std::vector<TLine> SplitLines(const WideString& text) {
    std::vector<TLine> lines;
    WideString line;
    for (size_t i = 0; i < text.size();) {
        const WideChar c = text[i];
        if (c != u'\r' && c != u'\n') {
            line.push_back(c);
            ++i;
            continue;
        }
        const WideChar other = c == u'\r' ? u'\n' : u'\r';
        TLineEnd end = c == u'\r' ? leCR : leLF;
        ++i;
        // For LF CR LF the first LF meets a CR and both are used up as leLFCR; the last LF then
        // finds no partner and closes an empty line. The bounds test covers an end that is the
        // text's last character.
        if (i < text.size() && text[i] == other) {
            end = c == u'\r' ? leCRLF : leLFCR;
            ++i;
        }
        lines.push_back({line, end});
        line.clear();
    }
    if (!line.empty())
        lines.push_back({line, leNone});
    return lines;
}

TEST_F(TextReaderTest, LongMixedUTF8TextReadsInAnyPieces) {
    // Long ASCII runs (read many bytes at a time) broken by multi-byte characters, a pair,
    // line ends and other control characters below 14, over several byte and character
    // buffers. Each piece is given with its UTF-8 bytes.
    struct Piece {
        WideString text;
        Bytes utf8;
    };
    const Piece pieces[] = {{u"\u00E9", {0xC3, 0xA9}},
                            {u"\u20AC", {0xE2, 0x82, 0xAC}},
                            {u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},
                            {u"\r", {0x0D}},
                            {u"\n", {0x0A}},
                            {u"\r\n", {0x0D, 0x0A}},
                            {u"\t", {0x09}},
                            {u"\x0B", {0x0B}},
                            {u"\x01", {0x01}},
                            {u"\x0E", {0x0E}}};
    // The fixed seed gives the same text on every run, so a failure can be repeated.
    std::mt19937 random(7);
    WideString text;
    Bytes bytes = {0xEF, 0xBB, 0xBF};
    while (bytes.size() < 3 * TUnicodeReader::BufferSize) {
        const int run = static_cast<int>(random() % 40);
        for (int k = 0; k < run; ++k) {
            // The range is 0x20 to 0x7E, where a character is one UTF-8 byte, so the same value
            // can go into both text and bytes.
            const auto c = static_cast<uint8_t>(0x20 + random() % 0x5F);
            text.push_back(c);
            bytes.push_back(c);
        }
        // After a run of length 0 two pieces touch, so a CR piece followed by an LF piece becomes
        // one CR LF end. That is why the expected lines are computed from the finished text and
        // not gathered here.
        const Piece& piece = pieces[random() % std::size(pieces)];
        text += piece.text;
        bytes.insert(bytes.end(), piece.utf8.begin(), piece.utf8.end());
    }
    // 4093 and 7 do not divide the 32,768-byte buffer, so the cuts fall at changing places within
    // the characters.
    for (int32_t chunk : {1 << 20, 4093, 7})
        for (int32_t count : {1000, 4096, 5}) {
            SCOPED_TRACE(testing::Message() << "chunk " << chunk << " count " << count);
            EXPECT_EQ(ReadAll(bytes, chunk, count), text);
        }
    for (int32_t chunk : {1 << 20, 3}) {
        SCOPED_TRACE(testing::Message() << "lines, chunk " << chunk);
        TChunkStream stream(bytes, chunk);
        EXPECT_EQ(Lines(stream), SplitLines(text));
    }
}

TEST_F(TextReaderTest, TextWithoutCharactersHasNoLines) {
    TChunkStream stream({0xEF, 0xBB, 0xBF}, 100);
    TTextParser parser(&stream);
    EXPECT_FALSE(parser.First());
    EXPECT_FALSE(parser.ReadLine());
    // The number stays at -1 as long as there is no line; the first line has number 0.
    EXPECT_EQ(parser.LineNumber(), -1);
}

TEST_F(TextReaderTest, LineEndSplitAcrossCharacterBuffer) {
    // The parser's buffer holds 4096 characters: CR is its last, LF the first of the next
    // fill, and a long line spans several fills.
    const int32_t n = TTextParser::BufferChars;
    // With n = 4096 the letters fill indexes 0 to 4094, CR is at 4095 and LF at 4096. The b line
    // therefore starts at 4097, which is the n + 1 checked below: a line start counts both
    // characters of the end before it.
    WideString text = WideString(static_cast<size_t>(n - 1), u'a') + u"\r\n" +
                      WideString(static_cast<size_t>(2 * n + 10), u'b') + u"\n" + u"c";
    TChunkStream stream(EncodeUtf16(text, false), 1 << 20);
    TTextParser parser(&stream);
    ASSERT_TRUE(parser.First());
    EXPECT_EQ(parser.Text(), WideString(static_cast<size_t>(n - 1), u'a'));
    EXPECT_EQ(parser.LineEnd(), leCRLF);
    ASSERT_TRUE(parser.ReadLine());
    EXPECT_EQ(parser.Length(), 2 * n + 10);
    EXPECT_EQ(parser.LineStart(), n + 1);
    EXPECT_EQ(parser.LineEnd(), leLF);
    ASSERT_TRUE(parser.ReadLine());
    EXPECT_EQ(parser.Text(), u"c");
    EXPECT_EQ(parser.LineNumber(), 2);
    EXPECT_FALSE(parser.ReadLine());
}

TEST_F(TextReaderTest, FirstRestartsInEveryEncoding) {
    const WideString text = u"one\r\ntwo\nthree";
    for (int encoding = 0; encoding < 4; ++encoding) {
        SCOPED_TRACE(encoding);
        Bytes bytes =
            encoding < 2 ? EncodeUtf16(text, encoding == 1) : EncodeAscii(text, encoding == 2);
        TChunkStream stream(bytes, 5);
        TTextParser parser(&stream);
        ASSERT_TRUE(parser.First());
        // Running to the end first makes the second First go back over text already consumed, and
        // it must reset the line number as well.
        while (parser.ReadLine()) {
        }
        EXPECT_EQ(parser.LineNumber(), 2);
        ASSERT_TRUE(parser.First());
        EXPECT_EQ(parser.Text(), u"one");
        EXPECT_EQ(parser.LineNumber(), 0);
        ASSERT_TRUE(parser.ReadLine());
        EXPECT_EQ(parser.Text(), u"two");
    }
}

TEST_F(TextReaderTest, ParserWithoutReader) {
    // Lacking a reader, the parser acts like one at the end of an empty text instead of failing.
    TTextParser parser;
    EXPECT_TRUE(parser.EndOfText());
    EXPECT_EQ(parser.LineEnd(), leNone);
    EXPECT_FALSE(parser.First());
    EXPECT_FALSE(parser.ReadLine());
}

TEST_F(TextReaderTest, ParserOwnershipAndDetach) {
    // An owned stream and reader are freed by the parser (the sanitizer build reports a
    // leak otherwise); a detached reader is the caller's.
    auto* stream = new TChunkStream({0x41, 0x0A, 0x42}, 100);
    {
        TTextParser parser;
        // Passing true hands the stream over, so it has to come from new and must not be deleted
        // here.
        parser.SetStream(stream, true);
        ASSERT_TRUE(parser.First());
        EXPECT_EQ(parser.Text(), u"A");
    }
    TChunkStream kept({0x41, 0x0A, 0x42}, 100);
    TTextParser parser;
    // The reader is handed over, but the stream is a local variable and must stay with the test,
    // hence true and then false.
    parser.SetReader(FindTextReader(&kept), true, false);
    ASSERT_TRUE(parser.First());
    TOwned<TTextReader> reader(parser.DetachReader());
    EXPECT_EQ(parser.Reader(), nullptr);
    EXPECT_FALSE(parser.First());
    EXPECT_EQ(parser.DetachStream(), &kept);
    // Only the line A was asked for, yet all three characters count as delivered. A detached
    // reader goes on behind the parser's buffer, not behind the current line, so the read below
    // finds nothing.
    EXPECT_EQ(reader->CharsDelivered(), 3); // the parser had buffered the whole text
    WideString rest(5, u'-');
    EXPECT_EQ(reader->Read(rest, 1, 5), 0);
}

TEST_F(TextReaderTest, InvalidCharLeavesTheParser) {
    TChunkStream stream({0xEF, 0xBB, 0xBF, 0x41, 0x0A, 0xFF}, 100);
    TTextParser parser(&stream);
    // The bad byte belongs to the second line, but the parser fills its buffer ahead, so First
    // already throws and the line A is not delivered.
    EXPECT_THROW(parser.First(), EInvalidChar);
}

} // namespace
