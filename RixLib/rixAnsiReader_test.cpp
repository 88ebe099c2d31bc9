/*
 * Runs ANSI text through the reader chain and compares the decoded UTF-16 with what each code page
 * should give. Bytes go into a memory stream that hands them out in limited chunks, a reader is
 * made on that stream, and the text is drawn from it in requests of chosen size. The forced code
 * page is global and is taken up when a reader is made, so it is set first and freed again after
 * each test. Beyond plain decoding, the cases cover split double-byte characters, line ends
 * through the parser, going back to a saved position, and a reader with a code page of its own.
 */
#include "RixLib/rixAnsiReader.h"

#include "RixLib/rixStreams.h"
#include "RixLib/rixTextReader.h"
#include "RixLib/Win32/tyrCharConvert.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A memory stream whose Read gives at most m_chunk bytes, so that short reads happen in the middle
// of the data and not just at its end: with a chunk of 3, a request for 4096 bytes gets 3.
class TChunkStream : public TMemoryStream {
public:
    TChunkStream(const Bytes& bytes, int32_t chunk) : m_chunk(chunk) {
        if (!bytes.empty())
            WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Writing leaves the position behind the last byte; without going back to 0 the reader
        // would find an empty text.
        SetPosition(0);
    }
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override {
        return TMemoryStream::Read(array, std::min(count, m_chunk), offset);
    }

private:
    int32_t m_chunk;
};

// The text of the bytes read through the chain (which must pick the ANSI reader) with
// the global code page forced to codePage.
WideString ReadAnsi(uint32_t codePage, const Bytes& bytes, int32_t chunk = 1 << 20,
                    int32_t count = 5000) {
    // Must come before FindTextReader, because a reader keeps the code page that is current when
    // it is made.
    SetAnsiCodePage(codePage);
    TChunkStream stream(bytes, chunk);
    TOwned<TTextReader> reader(FindTextReader(&stream));
    EXPECT_NE(dynamic_cast<TAnsiReader*>(reader.get()), nullptr);
    WideString all;
    WideString block(static_cast<size_t>(count), u'\0');
    for (;;) {
        // The start is 1-based, so 1 fills the block from its index 0.
        int32_t n = reader->Read(block, 1, count);
        // The block is used again for each request, so just the first n characters are new; the
        // rest may be left from the request before.
        all.append(block, 0, static_cast<size_t>(n));
        // A count below the request means the end of the text, even when the stream gives short
        // chunks. A text whose length is an exact multiple of count takes one more Read, which
        // gives 0.
        if (n < count)
            break;
    }
    return all;
}

class AnsiReaderTest : public ::testing::Test {
protected:
    // Runs after the test body, when the readers made there are gone, as the global code page has
    // to outlive them. It also keeps a forced page from reaching the next test.
    void TearDown() override { FreeAnsiCodePage(); }
};

TEST_F(AnsiReaderTest, CodePagesThroughForcedCodePage) {
    struct Row {
        const char* shows;
        uint32_t codePage;
        Bytes bytes;
        WideString text;
    };
    // Under 932 the bytes 82 and 83 are lead bytes that take the next byte with them, while B1
    // stands alone. So 83 5C 41 gives two characters, and so does B1 41.
    const Row rows[] = {
        {"Shift-JIS hiragana and kanji",
         932,
         {0x82, 0xA0, 0x93, 0xFA, 0x96, 0x7B},
         u"\u3042\u65E5\u672C"},
        {"Shift-JIS trail byte 5C is no backslash", 932, {0x83, 0x5C, 0x41}, u"\u30BDA"},
        {"Shift-JIS half-width katakana is a single byte", 932, {0xB1, 0x41}, u"\uFF71A"},
        {"Shift-JIS lead byte at the end of the text is dropped", 932, {0x41, 0x82}, u"A"},
        {"GBK", 936, {0xC4, 0xE3, 0xBA, 0xC3}, u"\u4F60\u597D"},
        {"Cyrillic", 1251, {0xCF, 0xF0, 0xE8}, u"\u041F\u0440\u0438"},
        {"Western", 1252, {0x80, 0xE9, 0x41}, u"\u20AC\u00E9A"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shows);
        EXPECT_EQ(ReadAnsi(r.codePage, r.bytes), r.text);
    }
}

TEST_F(AnsiReaderTest, DoubleByteCharacterSplitAcrossBlocks) {
    // The lead byte is the last byte of a 4096-byte block; its trail byte comes with the
    // next block. Reads of every small size and streams of odd chunks move the split.
    const size_t before = TAnsiReader::BlockSize - 1;
    // 4095 single bytes put the lead byte 82 at index 4095, the last place of the first full
    // block.
    Bytes bytes(before, 0x61);
    for (uint8_t b : {0x82, 0xA0, 0x42, 0x82, 0xA2})
        bytes.push_back(b);
    const WideString expected = WideString(before, u'a') + u"\u3042B\u3044";
    // A chunk of 4095 ends just before the lead byte and one of 1 splits every double-byte
    // character; the counts move the end of a request across the same place.
    for (int32_t chunk : {1 << 20, 4097, 4095, 3, 1})
        for (int32_t count : {5000, 4096, 4095, 7, 1}) {
            SCOPED_TRACE(testing::Message() << "chunk " << chunk << " count " << count);
            EXPECT_EQ(ReadAnsi(932, bytes, chunk, count), expected);
        }
}

TEST_F(AnsiReaderTest, ShiftJisLines) {
    SetAnsiCodePage(932);
    TChunkStream stream(
        {0x82, 0xA0, 0x0D, 0x0A, 0x83, 0x5C, 0x0A, 0x0D, 0x82, 0xA2, 0x0D, 0x0D, 0x41}, 2);
    TTextParser parser(&stream);
    struct Line {
        WideString text;
        TLineEnd end;
    };
    // CR LF and LF CR each count as one line end, but CR CR is two, which gives the empty line
    // between them. The last line has no end and is still delivered.
    const Line expected[] = {
        {u"\u3042", leCRLF}, {u"\u30BD", leLFCR}, {u"\u3044", leCR}, {u"", leCR}, {u"A", leNone}};
    bool more = parser.First();
    for (const auto& e : expected) {
        ASSERT_TRUE(more);
        EXPECT_EQ(parser.Text(), e.text);
        EXPECT_EQ(parser.LineEnd(), e.end);
        more = parser.ReadLine();
    }
    EXPECT_FALSE(more);
}

TEST_F(AnsiReaderTest, PositionReturnsToTheNextByte) {
    SetAnsiCodePage(932);
    TChunkStream stream({0x41, 0x82, 0xA0, 0x42, 0x43}, 2);
    TOwned<TTextReader> reader(FindTextReader(&stream));
    WideString two(2, u'-');
    ASSERT_EQ(reader->Read(two, 1, 2), 2);
    EXPECT_EQ(two, u"A\u3042");
    // Two characters took three bytes, 41 and 82 A0. With chunks of 2 the stream has by then been
    // read to byte 4 at least, so the place has to be that of the next character and not the
    // stream's own.
    TOwned<TTextPosition> place = reader->GetPosition();
    ASSERT_NE(dynamic_cast<TAnsiPosition*>(place.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TAnsiPosition*>(place.get())->BytePosition, 3);
    WideString rest(5, u'-');
    EXPECT_EQ(reader->Read(rest, 1, 5), 2);
    reader->SetPosition(*place);
    // Going back restores the character count as well: 2 again, not the 4 reached by reading on.
    EXPECT_EQ(reader->CharsDelivered(), 2);
    EXPECT_EQ(reader->Read(rest, 1, 5), 2);
    EXPECT_EQ(rest.substr(0, 2), u"BC");
}

TEST_F(AnsiReaderTest, ReaderKeepsItsCodePageTables) {
    // A reader made with an explicit code page converts with it, whatever the global one.
    SetAnsiCodePage(1252);
    // Declared before the reader, so that it is destroyed after it.
    TAnsiCodePage shiftJis(932);
    TChunkStream stream({0x82, 0xA0}, 100);
    TAnsiReader reader(&stream, shiftJis);
    WideString one(2, u'-');
    // Code page 1252 would make two characters of these bytes; a count of 1 shows that 932 was
    // used.
    EXPECT_EQ(reader.Read(one, 1, 2), 1);
    EXPECT_EQ(one[0], u'\u3042');
    EXPECT_EQ(reader.Converter().GetCodePage(), 932u);
}

} // namespace
