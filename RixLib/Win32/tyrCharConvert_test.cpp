/*
 * Checks the tables of known code pages, the converter's array and index handling, block-wise
 * conversion, and the life of the global code page. The first tests build their own TAnsiCodePage
 * and leave the global one alone. The AnsiCodePage tests replace or free the global one and end by
 * freeing it, so the next user starts from the system's code page again.
 */
#include "RixLib/Win32/tyrCharConvert.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(TAnsiCodePage, LeadBytesOfDoubleByteCodePages) {
    struct Row {
        const char* shows;
        uint32_t codePage;
        uint8_t byte;
        bool lead;
    };
    // The rows sit on the edges of the lead ranges and just outside them: 0x80 and 0xA1 must not
    // be leads in 932, where 0x81 and 0x9F are.
    const Row rows[] = {
        {"Shift-JIS first lead range starts at 81", 932, 0x81, true},
        {"Shift-JIS first lead range ends at 9F", 932, 0x9F, true},
        {"Shift-JIS second lead range", 932, 0xE0, true},
        {"Shift-JIS half-width katakana", 932, 0xA1, false},
        {"Shift-JIS ASCII", 932, 0x41, false},
        {"Shift-JIS 80", 932, 0x80, false},
        {"GBK lead", 936, 0x81, true},
        {"GBK lead FE", 936, 0xFE, true},
        {"GBK ASCII", 936, 0x7F, false},
        {"Western has none", 1252, 0x81, false},
        {"Cyrillic has none", 1251, 0xE0, false},
        {"UTF-8 as a code page has none", 65001, 0xC3, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shows);
        TAnsiCodePage page(r.codePage);
        EXPECT_EQ(page.IsLeadByte(r.byte), r.lead);
    }
}

TEST(TAnsiCodePage, TablesHoldTheCharacters) {
    TAnsiCodePage sjis(932);
    EXPECT_EQ(sjis.SingleChar(0x41), u'A');
    // A byte above 0x7F that is no lead byte still has a character of its own in the single-byte
    // table.
    EXPECT_EQ(sjis.SingleChar(0xB1), u'\uFF71');
    EXPECT_EQ(sjis.DoubleChar(0x82, 0xA0), u'\u3042');
    EXPECT_EQ(sjis.DoubleChar(0x41, 0x41), 0); // no lead byte
    TAnsiCodePage cyrillic(1251);
    EXPECT_EQ(cyrillic.SingleChar(0xC0), u'\u0410');
    TAnsiCodePage unknown(12345); // no such code page: tables without characters
    EXPECT_EQ(unknown.SingleChar(0x41), 0);
    EXPECT_FALSE(unknown.IsLeadByte(0x81));
}

TEST(TCharConverter, IndexAndBytes) {
    TAnsiCodePage page(1252);
    TOwned<TCharConverter> c = page.CreateConverter();
    EXPECT_EQ(c->GetCodePage(), 1252u);
    c->SetData("abcd");
    struct Row {
        int32_t set;
        int32_t is;
    };
    // Four bytes allow the indexes 0 to 3, so 4 and 100 both end at 3 and -3 at 0.
    for (const Row& r : {Row{-3, 0}, Row{2, 2}, Row{3, 3}, Row{4, 3}, Row{100, 3}}) {
        c->SetIndex(r.set);
        EXPECT_EQ(c->Index(), r.is) << r.set;
    }
    const Bytes source = {1, 2, 3, 4, 5};
    c->SetBytes(source, 2, 2); // keeps "ab", copies 1 2
    EXPECT_EQ(c->Bytes(), (Bytes{'a', 'b', 1, 2}));
    c->SetBytes(source, -3, 5); // drops the first three source bytes
    EXPECT_EQ(c->Bytes(), (Bytes{4, 5}));
    c->SetBytes(source, 0, 99); // count cut to the source
    EXPECT_EQ(c->Bytes(), source);
}

TEST(TAnsiConverter, ConvertStopsBeforeLoneLeadByte) {
    TAnsiCodePage page(932);
    TOwned<TCharConverter> c = page.CreateConverter();
    // Holds A, the pair 82 A0, B and a lead byte without its trail byte. The explicit length fixes
    // the text at five bytes.
    c->SetData(AnsiString("\x41\x82\xA0\x42\x82", 5));
    WideString text(10, u'-');
    // Position 3 is 1-based, so the first two dashes stay. Two characters use three bytes, which
    // puts the index at 3.
    EXPECT_EQ(c->Convert(text, 3, 2), 2); // count respected
    EXPECT_EQ(text.substr(0, 4), u"--A\u3042");
    EXPECT_EQ(c->Index(), 3);
    EXPECT_EQ(c->Convert(text, 1, 10), 1); // the lead byte at the end stays
    EXPECT_EQ(text[0], u'B');
    // The index stays on the lone lead byte, which is how a caller knows what to carry over.
    EXPECT_EQ(c->Index(), 4);
    EXPECT_EQ(c->Convert(text, 10, 5), 0); // cut to the room left, nothing to convert
    // Position 11 is one past the end of a text of 10.
    EXPECT_THROW(c->Convert(text, 11, 1), EAbort);
}

TEST(AnsiCodePage, ForcedCodePageReplacesGlobalTables) {
    EXPECT_EQ(SetAnsiCodePage(932), 932u);
    EXPECT_EQ(AnsiCodePage().CodePage(), 932u);
    EXPECT_TRUE(AnsiCodePage().IsLeadByte(0x82));
    FreeAnsiCodePage();
    // After the free the next call builds from the system's code page, not from the forced 932.
    EXPECT_EQ(AnsiCodePage().CodePage(), InitSystemCodePage());
    FreeAnsiCodePage();
}

TEST(AnsiCodePage, FirstUseFromManyThreadsMakesOneCodePage) {
    constexpr int threads = 8;
    for (int round = 0; round < 20; ++round) {
        // Each round starts without a code page, so the threads compete for its creation again.
        FreeAnsiCodePage();
        std::atomic<int> waiting{threads};
        // Sized beforehand, so each thread writes its own element and no lock is needed.
        std::vector<const TAnsiCodePage*> seen(threads, nullptr);
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&, i] {
                waiting.fetch_sub(1);
                // Spins until the last thread has counted down, which makes the calls below start
                // as close together as possible.
                while (waiting.load() > 0) {
                }
                seen[size_t(i)] = &AnsiCodePage();
                EXPECT_EQ(seen[size_t(i)]->CodePage(), InitSystemCodePage());
            });
        for (std::thread& t : pool)
            t.join();
        // A second creation would show up as a thread holding a pointer other than the final one.
        for (const TAnsiCodePage* p : seen)
            ASSERT_EQ(p, &AnsiCodePage()) << "round " << round;
    }
    FreeAnsiCodePage();
}

TEST(AnsiCodePage, TextOfTheSystemCodePage) {
    struct TRow {
        uint32_t CodePage;
        AnsiString Bytes;
        WideString Text;
        const char* Shows;
    } rows[] = {
        {1252, "Caf\xE9", u"Caf\u00E9", "an accented letter of Western Europe"},
        {1252, "\x80 \x9F", u"\u20AC \u0178", "the euro sign and other letters of 0x80..0x9F"},
        {1251, "\xCC\xEE\xF1\xEA\xE2\xE0", u"\u041C\u043E\u0441\u043A\u0432\u0430", "Cyrillic"},
        {932, "\x82\xA0x\x82", u"\u3042x", "a double-byte character; a lone lead byte at the end"},
        {1252, "", u"", "nothing"},
    };
    for (const TRow& r : rows) {
        // Must come before the conversion, since AnsiCodePageToWide takes no code page and reads
        // the global one.
        SetAnsiCodePage(r.CodePage);
        EXPECT_EQ(AnsiCodePageToWide(r.Bytes), r.Text) << r.Shows;
    }
    FreeAnsiCodePage();
}

} // namespace
