/*
 * Checks the exact bytes both writers put on a stream, and when they put them there. The encoding
 * tests go through Written, which runs one text through a fresh writer and reads the stream once
 * that writer has closed. The buffering and failure tests hold the writer themselves, so that they
 * can look at Buffered between Write, Flush and Close. The last test sends lines through a writer
 * and back through TTextParser.
 */
#include "RixLib/rixTextWriter.h"

#include "RixLib/rixStreams.h"
#include "RixLib/rixTextReader.h"
#include "RixLib/Win32/tyrCharConvert.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Records the size of every write; accepts at most Accept bytes per write.
class TRecordingStream : public TMemoryStream {
public:
    // Notes the count asked for, before the limit is applied: with Accept at 3 and 6 bytes
    // flushed, Writes gets 6 although the memory stream is offered only 3.
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override {
        Writes.push_back(count);
        return TMemoryStream::Write(array, std::min(count, Accept), offset);
    }
    Bytes Content() { return Bytes(Memory(), Memory() + GetSize()); }

    std::vector<int32_t> Writes;
    // Far above the 32,768-byte buffer, so no write is cut short until a test lowers it.
    int32_t Accept = 1 << 30;
};

template <class Writer>
Bytes Written(const WideString& text, int32_t lineEnd) {
    TRecordingStream stream;
    {
        // The inner scope ends the writer before Content is read; until then a short text sits in
        // the writer's buffer and the stream is still empty. The stream is declared outside
        // because it must outlive the writer.
        TOwned<TTextWriter> writer(new Writer(&stream));
        writer->Write(text, lineEnd);
    }
    return stream.Content();
}

TEST(TTextWriter, MarksAndLineEnds) {
    struct Row {
        int32_t kind;
        Bytes utf16;
        Bytes utf8;
    };
    // Each row is mark, letter, line end. The two-character kinds differ only in order, so leLFCR
    // and leCRLF would catch a swap.
    const Row rows[] = {
        {leLF, {0xFF, 0xFE, 0x41, 0x00, 0x0A, 0x00}, {0xEF, 0xBB, 0xBF, 0x41, 0x0A}},
        {leCR, {0xFF, 0xFE, 0x41, 0x00, 0x0D, 0x00}, {0xEF, 0xBB, 0xBF, 0x41, 0x0D}},
        {leLFCR,
         {0xFF, 0xFE, 0x41, 0x00, 0x0A, 0x00, 0x0D, 0x00},
         {0xEF, 0xBB, 0xBF, 0x41, 0x0A, 0x0D}},
        {leCRLF,
         {0xFF, 0xFE, 0x41, 0x00, 0x0D, 0x00, 0x0A, 0x00},
         {0xEF, 0xBB, 0xBF, 0x41, 0x0D, 0x0A}},
        {leNone, {0xFF, 0xFE, 0x41, 0x00}, {0xEF, 0xBB, 0xBF, 0x41}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        EXPECT_EQ(Written<TUnicodeWriter>(u"A", r.kind), r.utf16);
        EXPECT_EQ(Written<TUTF8Writer>(u"A", r.kind), r.utf8);
    }
}

TEST(TTextWriter, LinesEndInCRLFByDefault) {
    TRecordingStream stream;
    {
        TOwned<TTextWriter> writer(new TUTF8Writer(&stream));
        // An empty text still gets its line end, so this call and WriteEmptyLine each add 0D 0A
        // and nothing else.
        writer->WriteLine(u"");
        writer->WriteEmptyLine();
        writer->WriteLine(u"x");
    }
    EXPECT_EQ(stream.Content(),
              (Bytes{0xEF, 0xBB, 0xBF, 0x0D, 0x0A, 0x0D, 0x0A, 0x78, 0x0D, 0x0A}));
}

TEST(TUTF8Writer, Encoding) {
    struct Row {
        const char* shows;
        WideString text;
        Bytes bytes;
    };
    // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, hence four bytes.
    // Alone, DE00 is encoded as its own value: ED B8 80.
    const Row rows[] = {
        {"a pair becomes four bytes", u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},
        {"two and three bytes", u"\u00E9\u20AC", {0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
        {"highest pair", u"\U0010FFFF", {0xF4, 0x8F, 0xBF, 0xBF}},
        {"lone low surrogate as three bytes", WideString(1, WideChar(0xDE00)), {0xED, 0xB8, 0x80}},
        {"high surrogate at the end as three bytes",
         WideString(u"A") + WideChar(0xD83D),
         {0x41, 0xED, 0xA0, 0xBD}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shows);
        Bytes expected = {0xEF, 0xBB, 0xBF};
        expected.insert(expected.end(), r.bytes.begin(), r.bytes.end());
        EXPECT_EQ(Written<TUTF8Writer>(r.text, leNone), expected);
    }
}

TEST(TUTF8Writer, BrokenPairRaisesAfterBufferingWhatCameBefore) {
    TRecordingStream stream;
    TOwned<TUTF8Writer> writer(new TUTF8Writer(&stream));
    WideString text = u"AB";
    text += WideChar(0xD83D);
    text += u'C';
    EXPECT_THROW(writer->Write(text, leCRLF), EInvalidChar);
    EXPECT_EQ(writer->Buffered(), 5); // mark and "AB"
    // The failed Write leaves the writer usable: Close still delivers the five buffered bytes.
    // Neither the C nor the line end was reached, so neither appears.
    writer->Close();
    EXPECT_EQ(stream.Content(), (Bytes{0xEF, 0xBB, 0xBF, 0x41, 0x42}));
}

TEST(TUnicodeWriter, NilStreamWritesNoMarkAndFailsToFlush) {
    for (int utf8 = 0; utf8 < 2; ++utf8) {
        SCOPED_TRACE(utf8);
        TOwned<TUnicodeWriter> writer(utf8 ? new TUTF8Writer(nullptr)
                                           : new TUnicodeWriter(nullptr));
        EXPECT_EQ(writer->Buffered(), 0);
        // Write only fills the buffer here, so the missing stream goes unnoticed until something
        // flushes.
        writer->Write(u"A", leNone);
        EXPECT_THROW(writer->Flush(), EStreamWriteError);
        EXPECT_THROW(writer->Close(), EStreamWriteError);
        // One letter is two bytes in UTF-16 and one in UTF-8, so the check asks only that the
        // failed flushes kept something.
        EXPECT_GT(writer->Buffered(), 0);
        // Free would run Close again and turn its failure into an assertion.
        delete writer.release();
    }
}

TEST(TUnicodeWriter, LargeTextReachesStreamInFullBuffers) {
    TRecordingStream stream;
    TOwned<TUnicodeWriter> writer(new TUnicodeWriter(&stream));
    // 2 mark bytes + 40,000 text bytes = 40,002. The buffer fills once during Write and goes out
    // as 32,768; the other 7,234 wait for Close.
    writer->Write(WideString(20000, u'x'), leNone);
    EXPECT_EQ(stream.Writes, (std::vector<int32_t>{32768}));
    writer->Close();
    EXPECT_EQ(stream.Writes, (std::vector<int32_t>{32768, 7234}));
    EXPECT_EQ(stream.GetSize(), 40002);
    EXPECT_EQ(writer->Stream(), nullptr);
}

TEST(TUTF8Writer, FlushesBeforeACharacterThatMightNotFit) {
    // 3 mark bytes + 32,760 letters = 32,763 buffered, more than 32,762: the four bytes of
    // the pair go into a fresh buffer instead of being split between two writes.
    TRecordingStream stream;
    TOwned<TUTF8Writer> writer(new TUTF8Writer(&stream));
    writer->Write(WideString(32760, u'a') + u"\U0001F600", leNone);
    EXPECT_EQ(stream.Writes, (std::vector<int32_t>{32763}));
    EXPECT_EQ(writer->Buffered(), 4);
    writer->Close();
}

TEST(TUnicodeWriter, ShortWriteRaisesAndKeepsBuffer) {
    TRecordingStream stream;
    // Mark and two letters make 6 bytes, so a limit of 3 turns the flush into a short write.
    stream.Accept = 3;
    TOwned<TUnicodeWriter> writer(new TUnicodeWriter(&stream));
    writer->Write(u"AB", leNone);
    EXPECT_THROW(writer->Flush(), EStreamWriteError);
    EXPECT_EQ(writer->Buffered(), 6);
    // The limit must be lifted before Close, which would otherwise raise again. The retry sends
    // all 6 bytes, not just the 3 left over.
    stream.Accept = 1 << 30;
    writer->Close();
    EXPECT_EQ(stream.Writes.back(), 6);
}

TEST(TTextWriter, WrittenTextReadsBack) {
    // What either writer writes, the reader chain reads back unchanged, lines and pairs
    // included.
    SetAnsiCodePage(1252);
    const WideString lines[] = {u"first \u00E9\u20AC", u"", u"\U0001F600 pair", u"last"};
    for (int utf8 = 0; utf8 < 2; ++utf8) {
        SCOPED_TRACE(utf8);
        TMemoryStream stream;
        {
            TOwned<TTextWriter> writer(utf8 ? static_cast<TTextWriter*>(new TUTF8Writer(&stream))
                                            : new TUnicodeWriter(&stream));
            for (const auto& l : lines)
                writer->WriteLine(l);
        }
        // Writing left the position at the end of the data; the parser has to start at the mark.
        stream.SetPosition(0);
        TTextParser parser(&stream);
        size_t i = 0;
        for (bool more = parser.First(); more; more = parser.ReadLine(), ++i) {
            // Guards the index into lines, should the parser deliver more lines than were written.
            ASSERT_LT(i, std::size(lines));
            EXPECT_EQ(parser.Text(), lines[i]);
            EXPECT_EQ(parser.LineEnd(), leCRLF);
        }
        // Catches lost lines. The line end after the last text must not count as a fifth, empty
        // line.
        EXPECT_EQ(i, std::size(lines));
    }
    FreeAnsiCodePage();
}

} // namespace
