/*
 * Checks how texts split into font runs, how fallback fonts are chosen and sized, and how the font
 * handle cache is bounded. One group of tests uses the process's replacer with the installed
 * fonts; the other builds a replacer over made-up coverage, so that its expected runs can be
 * written out by hand. Most tests pass a text through Split, which records the reported runs, and
 * then check that no character was lost or doubled before looking at fonts and positions. The
 * second fixture derives from the first, so the process-wide set-up also surrounds its tests. The
 * last test follows a mixed line through the vectorizer into pixels.
 */
#include "RixLib/TextOut/winFontSubstitute.h"

#include "RixLib/TextOut/UnicodeCharInfo.h"
#include "RixLib/VectorGraphics/rixTextProducer.h"
#include "RixLib/VectorGraphics/winTextVectorizer.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// One call of the run handler. Start is 1-based, as the handler gets it, and the font is copied
// because the handler's reference need not outlive the call.
struct TRun {
    int32_t Start;
    int32_t Count;
    TFontParams Font;
};

// Cuts each UTF-16 unit down to one char, so text beyond ASCII comes out garbled. That is enough
// for failure messages, its sole use here.
std::string Narrow(const WideString& w) {
    return std::string(w.begin(), w.end());
}

// Black text. The size is in points; the default of 20 differs from the 10 that the fallback fonts
// are registered with, so a run that kept the requested size can be told from one that did not.
TFontParams Font(const WideString& name, float size = 20, uint8_t style = 0) {
    TFontParams f;
    MakeFontParams(name, style, 0, size, TFColor{0, 0, 0}, TFColor{0, 0, 0}, f);
    return f;
}

// Splits the whole text and returns the runs in the order reported. The recording handler replaces
// the replacer's own for the length of the call.
std::vector<TRun> Split(TFontReplacer& replacer, const WideString& text, const TFontParams& font) {
    std::vector<TRun> runs;
    TFontReplacer::TRunHandler previous = replacer.OnFindFont();
    replacer.SetOnFindFont(
        [&runs](const WideString&, int32_t start, const TFontParams& f, int32_t count) {
            runs.push_back({start, count, f});
        });
    // The recording handler refers to the local list, so it has to be taken out on the failing
    // path too; left in place, a later split would write to a list that no longer exists.
    try {
        replacer.SplitRuns(text, 1, font, int32_t(text.size()));
    } catch (...) {
        replacer.SetOnFindFont(previous);
        throw;
    }
    replacer.SetOnFindFont(previous);
    return runs;
}

// Every character of the text is in exactly one run.
void ExpectEachCharacterOnce(const std::vector<TRun>& runs, size_t length, const char* what) {
    std::vector<int> hits(length, 0);
    for (const TRun& r : runs)
        for (int32_t k = 0; k < r.Count; ++k) {
            // From 1-based to an index: a run with Start 4 and Count 6 marks indexes 3 to 8.
            const int32_t at = r.Start - 1 + k;
            // Must come before the count is raised, since it keeps the index inside the vector. A
            // failure here leaves this helper only; the calling test goes on.
            ASSERT_TRUE(at >= 0 && size_t(at) < length) << what;
            ++hits[size_t(at)];
        }
    for (size_t i = 0; i < length; ++i)
        EXPECT_EQ(hits[i], 1) << what << " at " << i;
}

// Measures independently of the replacer: the font is made here, not taken from the handle cache,
// and so is deleted here.
int32_t AscentOf(const TFontParams& font) {
    HFONT f = CreateFontFromParams(font);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, f);
    int32_t ascent = GetFontTextMetrics(dc).Ascent;
    // GDI does not properly delete a font still selected into a device context, so the old one
    // goes back first.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(f);
    return ascent;
}

// Coverage made up by face name, so that the fallback rules can be shown character by
// character. The characters chosen (Devanagari signs and letters, private use) are in none of
// the Latin fonts Wine substitutes for unknown names, so the glyph check agrees with the sets.
void FakeCoverage(HFONT font, TBitSet& set, WideChar, uint16_t) {
    // The logical font holds the face name that was asked for, even when the system draws with a
    // substitute, so made-up names can select the coverage.
    LOGFONTW lf{};
    GetObjectW(font, sizeof lf, &lf);
    const WideString name(reinterpret_cast<const WideChar*>(lf.lfFaceName));
    // One bit for each possible UTF-16 unit, set before the bits are written.
    set.SetSize(65536);
    auto cover = [&set](std::initializer_list<WideChar> chars) {
        for (WideChar c : chars)
            set.PutBit(c, true);
    };
    // Each face gets the small Latin letters, whatever its name. A fallback font can therefore
    // take a Latin base letter along with its mark, while BaseFont has nothing but these letters.
    for (WideChar c = u'a'; c <= u'z'; ++c)
        cover({c});
    if (name == u"MarkFont")
        cover({u'\u093F', u'\u0915'});
    // Everything MarkFont has plus U+0916. Text both fonts cover shows that order decides; U+0916
    // shows the search going past the first font.
    if (name == u"OtherFont")
        cover({u'\u093F', u'\u0915', u'\u0916'});
    // Fills one character before throwing, so a test can tell whether the partly filled set was
    // kept.
    if (name == u"BadFont") {
        cover({u'\u0917'});
        throw EAbort("FontCoverage: character reported twice");
    }
}

class FontSubstitute : public ::testing::Test {
protected:
    // Runs once per suite, not per test. The vectorizer comes before the font substitution because
    // the latter plugs its replacer into it.
    static void SetUpTestSuite() {
        BuildUnicodeTable();
        InitializeWinTextVectorizer();
        InitializeFontSubstitute();
    }
    // The reverse order: the replacer is unplugged while the vectorizer is still set up.
    static void TearDownTestSuite() {
        FinalizeFontSubstitute();
        FinalizeWinTextVectorizer();
    }
    TFontReplacer& Global() { return *GlobalFontReplacer(); }
};

// A replacer of the test's own over the made-up coverage, with two fallback fonts.
class OwnReplacer : public FontSubstitute {
protected:
    // Registration order is search order, so MarkFont is asked before OtherFont. Tests that
    // register more fonts find theirs behind these two.
    void SetUp() override {
        m_replacer = new TFontReplacer(FakeCoverage);
        m_replacer->RegisterFont(Font(u"MarkFont", 10), true);
        m_replacer->RegisterFont(Font(u"OtherFont", 10), true);
    }
    // Freeing asserts unless the finishing flag is set. The flag is shared by the whole process,
    // so it is cleared again to keep the check working for the tests that follow.
    void TearDown() override {
        SetFontReplacerFinishing(true);
        m_replacer->Free();
        SetFontReplacerFinishing(false);
    }
    TFontReplacer* m_replacer = nullptr;
};

TEST_F(FontSubstitute, DefaultFallbackFontsAreRegisteredInOrder) {
    ASSERT_NE(GlobalFontReplacer(), nullptr);
    ASSERT_EQ(Global().FallbackCount(), 14);
    for (int32_t i = 0; i < 14; ++i)
        EXPECT_EQ(Global().Fallback(i)->Font.Name, DefaultFallbackFonts()[size_t(i)]);
    // Looking up by name must give the very item in the fallback list, not a second one for the
    // same font.
    EXPECT_EQ(Global().FindFont(u"Arial"), Global().Fallback(9));
    try {
        Global().RegisterFont(Font(u"Arial", 10), true);
        ADD_FAILURE() << "registered twice";
    } catch (const EAbort& e) {
        EXPECT_NE(std::string(e.what()).find("Font has been registered already!"),
                  std::string::npos);
    }
}

TEST_F(FontSubstitute, CoveredTextIsOneRunInTheRequestedFont) {
    const WideString texts[] = {u"Hello, world!", u"0123456789", u"Gr\u00FC\u00DFe"};
    for (const WideString& text : texts) {
        std::vector<TRun> runs = Split(Global(), text, Font(u"Arial"));
        ASSERT_EQ(runs.size(), 1u) << Narrow(text);
        EXPECT_EQ(runs[0].Start, 1);
        EXPECT_EQ(runs[0].Count, int32_t(text.size()));
        EXPECT_TRUE(SameFont(runs[0].Font, Font(u"Arial")));
    }
}

// The greeting has 3 characters, the word 6 and the mark of exclamation 1, so the runs start at 1,
// 4 and 10. The word's vowel sign and virama must not break it into more runs.
TEST_F(FontSubstitute, DevanagariInArialGoesToTheFirstFallbackThatCoversIt) {
    const WideString word = u"\u0928\u092E\u0938\u094D\u0924\u0947"; // namaste
    const WideString text = u"Hi " + word + u"!";
    const TFontParams arial = Font(u"Arial", 20);
    std::vector<TRun> runs = Split(Global(), text, arial);
    ExpectEachCharacterOnce(runs, text.size(), "mixed line");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Font.Name, u"Arial");
    EXPECT_EQ(runs[1].Start, 4);
    EXPECT_EQ(runs[1].Count, int32_t(word.size()));
    EXPECT_EQ(runs[2].Font.Name, u"Arial");

    // The first fallback font whose coverage holds the whole word.
    WideString expected;
    // Works out the expected font from the coverage sets alone. The loop ends at the first font
    // holding the whole word, as later ones do not matter.
    for (int32_t i = 0; i < Global().FallbackCount() && expected.empty(); ++i) {
        TFontItem* item = Global().Fallback(i);
        bool all = true;
        for (WideChar c : word)
            all = all && item->Glyphs[0]->GetBit(c);
        if (all)
            expected = item->Font.Name;
    }
    ASSERT_FALSE(expected.empty()) << "no installed fallback font covers Devanagari";
    EXPECT_EQ(runs[1].Font.Name, expected);
    EXPECT_NE(runs[1].Font.Name, u"Arial");
    // Sized so that its ascent just exceeds Arial's: one pixel less would not.
    const int32_t arialAscent = AscentOf(arial);
    TFontParams fallback = runs[1].Font;
    EXPECT_GT(AscentOf(fallback), arialAscent);
    // One pixel expressed in points: at 96 dpi that is 72 / 96 = 0.75. The smaller size must no
    // longer exceed Arial's ascent, which proves the match is the smallest that does.
    fallback.Size -= 72.0f / Global().ScreenDpiY();
    EXPECT_LE(AscentOf(fallback), arialAscent);
}

TEST_F(FontSubstitute, AbsurdSizesStillSplitIntoRuns) {
    // Text sizes come from shows; none of these may overflow or keep the size search going.
    const WideString text = u"a\u0928\u092E";
    const float sizes[] = {1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity()};
    for (float size : sizes) {
        // The Devanagari letters are what leads to a size match, as Arial lacks them. Only
        // completeness is checked, since no useful size can be expected for such input.
        std::vector<TRun> runs = Split(Global(), text, Font(u"Arial", size));
        ExpectEachCharacterOnce(runs, text.size(), "absurd size");
    }
}

// A size match makes a handful of fonts whatever size is asked for, and still finds the size
// whose ascent just exceeds the requested font's.
TEST_F(FontSubstitute, SizeMatchMakesFewFontsForAnySize) {
    TFontItem* item = Global().Fallback(0);
    ASSERT_NE(item, nullptr);
    const float sizes[] = {
        8, 20, 200, 2000, 12000, 1e30f, -1e30f, -5, std::numeric_limits<float>::quiet_NaN()};
    // Two binary searches over at most MatchSizeMaxPixels + 1 and 256 steps, and one probe
    // before each.
    const int32_t bound = 2 + 15 + 9;
    for (float size : sizes) {
        const TFontParams wanted = Font(u"Arial", size);
        // Works on a copy, because the item's own parameters are shared by every user of the
        // replacer.
        TFontParams matched = item->Font;
        matched.Style = wanted.Style;
        matched.Size = float(Global().MatchSize(item, wanted));
        EXPECT_LE(Global().MatchSizeTrials(), bound) << size;
        // Holds for 8, 20 and 200. The other sizes are checked for the number of fonts made, not
        // for the ascent reached.
        if (size > 0 && size <= 200) {
            const int32_t ascent = AscentOf(wanted);
            EXPECT_GT(AscentOf(matched), ascent) << size;
            matched.Size -= 72.0f / Global().ScreenDpiY();
            EXPECT_LE(AscentOf(matched), ascent) << size;
        }
    }
}

// Runs arrive in display order, so their starts need not rise and neighbours in the list need not
// be neighbours in the text. Counting hits per character does not depend on that order.
TEST_F(FontSubstitute, RightToLeftTextKeepsEveryCharacter) {
    const WideString texts[] = {
        u"ab \u05E9\u05DC\u05D5\u05DD cd",
        u"\u05E9\u05DC\u05D5\u05DD 123 \u05D0\u05D1",
        u"\u0645\u0631\u062D\u0628\u0627 x",
    };
    for (const WideString& text : texts) {
        std::vector<TRun> runs = Split(Global(), text, Font(u"Arial"));
        ExpectEachCharacterOnce(runs, text.size(), Narrow(text).c_str());
    }
}

TEST_F(OwnReplacer, RunsByCoverage) {
    struct TRow {
        const char* what;
        WideString text;
        std::vector<std::pair<int32_t, const char16_t*>> runs; // start and font name
    };
    // In the first row the text has 5 units: BaseFont takes 1 and 2, the letter at 3 goes with its
    // mark at 4 to MarkFont, and 5 returns to BaseFont. In the second, the uncovered character
    // stays a run of its own although its neighbours have the same font.
    const TRow rows[] = {
        {"a base and its mark move together to the font that has both",
         u"ab"
         u"a\u093F"
         u"c",
         {{1, u"BaseFont"}, {3, u"MarkFont"}, {5, u"BaseFont"}}},
        {"a character no font covers is reported with the requested font",
         u"a\uE000b",
         {{1, u"BaseFont"}, {2, u"BaseFont"}, {3, u"BaseFont"}}},
        {"the first fallback that covers wins", u"\u0915", {{1, u"MarkFont"}}},
        {"a later fallback takes what the first lacks",
         u"\u0915\u0916",
         {{1, u"MarkFont"}, {2, u"OtherFont"}}},
    };
    for (const TRow& r : rows) {
        std::vector<TRun> runs = Split(*m_replacer, r.text, Font(u"BaseFont"));
        ExpectEachCharacterOnce(runs, r.text.size(), r.what);
        ASSERT_EQ(runs.size(), r.runs.size()) << r.what;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].Start, r.runs[i].first) << r.what;
            EXPECT_EQ(runs[i].Font.Name, r.runs[i].second) << r.what;
            // A fallback run carries a matched size; the requested font keeps its own.
            if (runs[i].Font.Name == u"BaseFont") {
                EXPECT_EQ(runs[i].Font.Size, 20) << r.what;
            }
        }
    }
}

// The handler throws before recording, so the failed attempt leaves no entry. OtherFont covers
// U+0915 too, yet the expected result is the requested font: a failure ends the search instead of
// moving on to the next fallback.
TEST_F(OwnReplacer, FailedFallbackSearchFallsBackToTheRequestedFont) {
    const WideString text = u"a\u0915b";
    std::vector<TRun> runs;
    m_replacer->SetOnFindFont(
        [&runs](const WideString&, int32_t start, const TFontParams& f, int32_t count) {
            if (f.Name == u"MarkFont")
                throw EAbort("cannot draw with this font");
            runs.push_back({start, count, f});
        });
    // Called directly, since Split would replace the throwing handler with its own.
    m_replacer->SplitRuns(text, 1, Font(u"BaseFont"), int32_t(text.size()));
    ExpectEachCharacterOnce(runs, text.size(), "failed fallback");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].Font.Name, u"BaseFont");
}

TEST_F(OwnReplacer, CoverageFailureDoesNotStopTheSetUp) {
    TFontItem* bad = m_replacer->RegisterFont(Font(u"BadFont", 10), true);
    TFontItem* after = m_replacer->RegisterFont(Font(u"AfterFont", 10), true);
    ASSERT_NE(bad, nullptr);
    ASSERT_NE(after, nullptr);
    for (int s = 0; s < 4; ++s) {
        ASSERT_TRUE(bad->Glyphs[s]);
        EXPECT_TRUE(bad->Glyphs[s]->GetBit(0x0917)); // what was filled before the failure
        EXPECT_TRUE(after->Glyphs[s]->GetBit('a'));
    }
    // The two fonts of the set-up and the two added here; the failure removed neither.
    EXPECT_EQ(m_replacer->FallbackCount(), 4);
    // Neither MarkFont nor OtherFont has U+0917, so the search reaches BadFont and must use what
    // its set holds.
    std::vector<TRun> runs = Split(*m_replacer, u"\u0917", Font(u"BaseFont"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Font.Name, u"BadFont");
}

TEST_F(OwnReplacer, HandleCacheIsBounded) {
    HFONT first = m_replacer->GetFontHandle(Font(u"Arial", 8));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m_replacer->GetFontHandle(Font(u"Arial", 8)), first); // a hit
    HFONT last = nullptr;
    // Makes 192 requests, three times the limit. The sizes run from 9 to 104.5 without repeating,
    // so each one needs a new font and the 8-point font is pushed out on the way.
    for (int i = 0; i < 3 * FontHandleCacheLimit; ++i) {
        last = m_replacer->GetFontHandle(Font(u"Arial", 9 + i * 0.5f, uint8_t(i & 3)));
        ASSERT_NE(last, nullptr) << i;
        EXPECT_LE(m_replacer->FontHandleCount(), FontHandleCacheLimit) << i;
    }
    LOGFONTW lf{};
    EXPECT_GT(GetObjectW(last, sizeof lf, &lf), 0); // the newest is alive
    // The first handle was deleted when it was pushed out and must not be used any more. It is not
    // compared with the new one either, because GDI may give out the same value again.
    HFONT again = m_replacer->GetFontHandle(Font(u"Arial", 8));
    ASSERT_NE(again, nullptr);
    EXPECT_GT(GetObjectW(again, sizeof lf, &lf), 0);
    // A negative height asks GDI for the character height without internal leading. At 96 dpi, 8
    // points are 10.67 pixels, rounded to 11, so the field holds -11.
    EXPECT_EQ(lf.lfHeight, -std::lround(8.0 * m_replacer->ScreenDpiY() / 72));
}

TEST_F(OwnReplacer, Assertions) {
    struct TRow {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    TFontItem* item = m_replacer->FindFont(u"MarkFont");
    const WideString abc = u"abc";
    // The order matters: the first row relies on no handler being set, and a later row sets one
    // that stays. The disposal row has to be last, for the search of the debugger output below.
    const TRow rows[] = {
        {"no run handler", [this] { m_replacer->SplitRuns(u"ab", 1, Font(u"BaseFont"), 2); },
         "Event OnFindFont has not assigned yet"},
        {"a position before the text", [&] { m_replacer->CoveredLength(item, 0, abc, 0, 1); },
         "APos is out of Range, APos < 1"},
        {"a range past the text", [&] { m_replacer->CoveredLength(item, 0, abc, 2, 5); },
         "Indexes of the String: APos = 2; ACount = 5; String = abc"},
        {"a negative count to cover", [&] { m_replacer->CoveredLength(item, 0, abc, 1, -1); },
         "Indexes of the String: APos = 1; ACount = -1; String = abc"},
        {"a negative count to split",
         [&] {
             // Without a handler the call would fail on the missing handler, and the count would
             // not be what is tested.
             m_replacer->SetOnFindFont(
                 [](const WideString&, int32_t, const TFontParams&, int32_t) {});
             m_replacer->SplitRuns(abc, 1, Font(u"BaseFont"), -2000000000);
         },
         "Indexes of the String: APos = 1; ACount = -2000000000; String = abc"},
        {"freeing before the program finishes",
         [] {
             TFontReplacer* r = new TFontReplacer(FakeCoverage);
             SetFontReplacerFinishing(false);
             try {
                 r->Free();
             } catch (...) {
                 // The refused Free left the object alive, so it is freed here with the flag set.
                 // Rethrowing passes the first failure on to the check in the loop.
                 SetFontReplacerFinishing(true);
                 r->Free();
                 SetFontReplacerFinishing(false);
                 throw;
             }
         },
         "Disposing"},
    };
    for (const TRow& r : rows) {
        // The result is dropped so that a row starts without the output of the rows before it.
        TakeCapturedDebugOutput();
        try {
            r.call();
            ADD_FAILURE() << r.what;
        } catch (const EAbort& e) {
            EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos)
                << r.what << ": " << e.what();
        }
    }
    // The disposal's own assertion went to the debugger output before it was wrapped.
    bool found = false;
    for (const std::u16string& line : TakeCapturedDebugOutput())
        found = found || line.find(u"Can't dispose FontRegister Before Finishing Program") !=
                             std::u16string::npos;
    EXPECT_TRUE(found);
}

// The text has 5 units: a letter with two accents, then a letter with a vowel sign. The third
// argument counts from the position given, not from the start of the text.
TEST_F(OwnReplacer, ClusterLength) {
    BuildUnicodeTable();
    const WideString text = u"e\u0301\u0302x\u093F";
    EXPECT_EQ(TFontReplacer::ClusterLength(text, 1, 5), 3); // e and two marks
    EXPECT_EQ(TFontReplacer::ClusterLength(text, 1, 2), 2); // cut at the run's end
    EXPECT_EQ(TFontReplacer::ClusterLength(text, 4, 2), 2); // x and a vowel sign
    EXPECT_EQ(TFontReplacer::ClusterLength(text, 2, 4), 2); // a leading mark is a cluster
}

// The whole path: a mixed Latin and Devanagari line becomes a picture with the ink of both.
TEST_F(FontSubstitute, MixedLatinAndDevanagariLineIsDrawn) {
    const WideString line = u"Hx \u0928\u092E\u0938\u094D\u0924\u0947";
    TOwned<TVectorizer> vectorizer = CreateVectorizer();
    ASSERT_TRUE(vectorizer);
    TVectorText text;
    vectorizer->Vectorize(Font(u"Arial", 72), line, text);
    // Indexes 0 to 3 are H, x, the space and the first Devanagari glyph. Shaping may join the rest
    // of the word, so the exact number is not fixed.
    ASSERT_GE(text.GlyphCount(), 4);
    const TVectorGlyph* h = text.Glyph(0);
    const TVectorGlyph* space = text.Glyph(2);
    const TVectorGlyph* deva = text.Glyph(3);
    EXPECT_FALSE(h->Path.Points.empty());
    EXPECT_FALSE(deva->Path.Points.empty());
    // Drawn by the fallback font, whose ascent was matched to exceed Arial's.
    EXPECT_GT(deva->Ascent, h->Ascent);

    TOwned<TTextProducer> producer(new TTextProducer());
    producer->SetFontName(u"Arial");
    producer->GetLines()->Add(line);
    const float scale = 0.5f;
    TOwned<TImage> image = producer->RenderImage(0xFF000000u, 0x00000000u, u"t", scale);
    ASSERT_TRUE(image);
    TBitmap* bitmap = image->Store()->GetLevel(0);
    const TVectorBounds b = text.GetBounds();
    // One pixel of margin, plus room for ink left of the origin: with b.Left at -4 and a scale of
    // 0.5, the origin lies at column 3.
    const float left = 1 + std::max(0.0f, -b.Left * scale);
    // The Latin part ends where the space begins, and the Devanagari part starts one column after
    // its rounded-down origin. Ink in between counts for neither, so one script cannot pass for
    // the other.
    const int32_t latinEnd = int32_t(left + space->XOrigin * scale);
    const int32_t devaStart = int32_t(left + deva->XOrigin * scale) + 1;
    int32_t latinInk = 0;
    int32_t devaInk = 0;
    std::vector<TFColorA> row(size_t(bitmap->Width()));
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
        bitmap->GetPixels32(row, bitmap->Width(), y, 0, 0);
        for (int32_t x = 0; x < bitmap->Width(); ++x)
            if (row[size_t(x)].A > 128) {
                if (x < latinEnd)
                    ++latinInk;
                else if (x >= devaStart)
                    ++devaInk;
            }
    }
    EXPECT_GT(latinInk, 20);
    EXPECT_GT(devaInk, 20);
}

} // namespace
