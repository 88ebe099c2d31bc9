/*
 * Runs the GDI vectorizer against installed fonts and against replaced GDI readers. The fixture
 * sets the unit up once for the whole suite, so the tests share its DC, lock and font cache. Tests
 * that swap in a substitution or a failing reader put the defaults back before they check results,
 * because that state is process-wide and would leak into the next test. Expected values are often
 * relations between results, such as pen positions against widths, or loose bounds in pixels, and
 * not exact font data.
 */
#include "RixLib/VectorGraphics/winTextVectorizer.h"

#include "RixLib/VectorGraphics/rixRasterizer.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/winFontUtils.h"
#include "RixLib/Win32/winTextApi.h"

#include <gtest/gtest.h>

#include "RixLib/rixStreams.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <numeric>
#include <thread>

namespace {

class WinVectorizer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeWinTextVectorizer(); }
    static void TearDownTestSuite() { FinalizeWinTextVectorizer(); }

    static TFontParams Font(const char16_t* name, float size = 72, uint8_t style = 0) {
        TFontParams f;
        MakeFontParams(name, style, 0, size, {0, 0, 0}, {255, 255, 255}, f);
        return f;
    }
};

TEST_F(WinVectorizer, HookMakesAWindowsVectorizer) {
    // Goes through the general creation function, so it passes only when
    // InitializeWinTextVectorizer has installed its hook.
    TOwned<TVectorizer> v = CreateVectorizer();
    ASSERT_TRUE(v);
    EXPECT_NE(dynamic_cast<TWinVectorizer*>(v.get()), nullptr);
}

TEST_F(WinVectorizer, GlyphsOfAWordInTheInstalledFonts) {
    for (const char16_t* name : {u"Arial", u"Times New Roman", u"Courier New"}) {
        // The trace shows the length of the name in place of its char16_t text: 5, 15 and 11 tell
        // the three fonts apart.
        SCOPED_TRACE(::testing::PrintToString(std::u16string(name).size()));
        TWinVectorizer v;
        TVectorText text;
        ASSERT_TRUE(v.Vectorize(Font(name), u"Ab x", text));
        ASSERT_EQ(text.GlyphCount(), 4);
        EXPECT_GT(text.Metrics.Ascent, 40);
        EXPECT_GT(text.Metrics.Descent, 5);
        EXPECT_GT(text.Metrics.UnderlineThickness, 0);
        float pen = 0;
        for (int32_t i = 0; i < 4; ++i) {
            const TVectorGlyph* g = text.Glyph(i);
            // Ties two GDI sources together: XOrigin comes from the summed placement advances,
            // while pen is the previous origin plus that glyph's A, B and C widths.
            EXPECT_FLOAT_EQ(g->XOrigin, pen) << i;
            EXPECT_FLOAT_EQ(g->Ascent, text.Metrics.Ascent) << "drawn by the requested font";
            pen = g->XOrigin + g->A + g->B + g->C;
        }
        const TVectorGlyph* space = text.Glyph(2);
        EXPECT_EQ(space->Path.Count(), 0) << "a space has no outline";
        EXPECT_GT(text.Glyph(3)->XOrigin, text.Glyph(2)->XOrigin) << "but an advance";
        for (int32_t i : {0, 1, 3}) {
            const TPath& p = text.Glyph(i)->Path;
            ASSERT_GT(p.Count(), 3) << i;
            EXPECT_EQ(p.Points[0].command, pcMoveTo);
            // Above the baseline means negative y; the capital reaches well up.
            float top = 0;
            for (const TPathPoint& q : p.Points)
                top = std::min(top, q.y);
            EXPECT_LT(top, i == 0 ? -40.0f : -25.0f) << i;
        }
    }
}

TEST_F(WinVectorizer, MonospacedAdvancesAreEqual) {
    TWinVectorizer v;
    TVectorText text;
    ASSERT_TRUE(v.Vectorize(Font(u"Courier New", 20), u"il.W", text));
    ASSERT_EQ(text.GlyphCount(), 4);
    // In a fixed-pitch font narrow and wide characters advance alike, so the step between the
    // first two glyphs must hold for the other two.
    float step = text.Glyph(1)->XOrigin - text.Glyph(0)->XOrigin;
    EXPECT_GT(step, 5);
    EXPECT_FLOAT_EQ(text.Glyph(2)->XOrigin - text.Glyph(1)->XOrigin, step);
    EXPECT_FLOAT_EQ(text.Glyph(3)->XOrigin - text.Glyph(2)->XOrigin, step);
}

TEST_F(WinVectorizer, RasterizedCapitalCoversItsBlackBox) {
    // Liberation Sans's "I" is one rectangle: its coverage is the black box's area.
    TWinVectorizer v;
    TVectorText text;
    ASSERT_TRUE(v.Vectorize(Font(u"Arial", 48), u"I", text));
    ASSERT_EQ(text.GlyphCount(), 1);
    const TPath& path = text.Glyph(0)->Path;
    ASSERT_GE(path.Count(), 4);
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (const TPathPoint& p : path.Points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    TOutline outline;
    TSmoother smoother;
    TRasterizer rasterizer;
    int64_t total = 0;
    // The callback gets one row's coverage with an inclusive range of columns; 256 stands for a
    // fully covered pixel, which is why the sum is divided by 256 below.
    outline.SetRowCallback([&](int32_t, const uint16_t* c, int32_t last, int32_t first) {
        for (int32_t x = first; x <= last; ++x)
            total += c[x];
    });
    ASSERT_TRUE(BuildPathOutline(
        path, frNonZero,
        [](TPoint2F p) {
            // The capital stands above the baseline at negative y; adding 50 to a glyph of size 48
            // brings it into the 64 by 64 raster.
            return TPoint2F{p.x, p.y + 50};
        },
        outline, smoother));
    rasterizer.Rasterize(outline, 64, 64);
    // Each edge lands on the 1/16-pixel grid: the area may differ by a sixteenth of a pixel
    // along the perimeter.
    EXPECT_NEAR(total / 256.0, (x1 - x0) * (y1 - y0), (x1 - x0 + y1 - y0) / 16);
    EXPECT_NEAR(x1 - x0, text.Glyph(0)->B, 1.5) << "the black box is about the B width";
}

TEST_F(WinVectorizer, TrueTypeAndLineMetrics) {
    TWinVectorizer v;
    EXPECT_TRUE(v.IsTrueType(Font(u"Arial")));
    TLineMetrics serif, mono;
    v.GetLineMetrics(Font(u"Times New Roman", 36), serif);
    v.GetLineMetrics(Font(u"Courier New", 36, fsBold), mono);
    EXPECT_GT(serif.Ascent, 20);
    EXPECT_GT(mono.Ascent, 20);
    // Line metrics measure upward from the baseline, opposite to the path coordinates, so
    // strike-out is positive here and the underline negative.
    EXPECT_GT(serif.StrikeOutPosition, 0) << "strike-out lies above the baseline";
    EXPECT_LT(serif.UnderlinePosition, 0) << "underline below it";
}

TEST_F(WinVectorizer, RunsComeFromTheFontSubstitution) {
    // A substitution that draws the second half in another font: the glyphs carry that font's
    // ascent while the line metrics stay those of the requested font.
    SetFontSubstitution(
        [](const WideString& text, const TFontParams& font, std::vector<TFontRun>& runs) {
            TFontParams other = font;
            other.Name = u"Courier New";
            other.Size = font.Size * 2;
            // The first character keeps the requested font. The second run starts at 2, as Start
            // is 1-based, and takes the one character of "ab" that is left.
            runs.push_back({1, 1, font});
            runs.push_back({2, int32_t(text.size()) - 1, other});
        },
        nullptr);
    TWinVectorizer v;
    TVectorText text;
    bool ok = v.Vectorize(Font(u"Arial", 20), u"ab", text);
    // Reset before the ASSERTs: a failed one leaves the function at once, and the substitution
    // would stay in force for later tests.
    SetFontSubstitution(nullptr, nullptr);
    ASSERT_TRUE(ok);
    ASSERT_EQ(text.GlyphCount(), 2);
    TLineMetrics arial;
    v.GetLineMetrics(Font(u"Arial", 20), arial);
    EXPECT_EQ(text.Metrics, arial);
    EXPECT_FLOAT_EQ(text.Glyph(0)->Ascent, arial.Ascent);
    EXPECT_GT(text.Glyph(1)->Ascent, arial.Ascent * 1.5f);
}

TEST_F(WinVectorizer, SeveralThreadsGetTheSameGlyphs) {
    // The shared DC carries one selected font at a time; without the lock the threads would
    // read each other's fonts.
    const char16_t* fonts[] = {u"Arial", u"Times New Roman", u"Courier New", u"Arial"};
    const float sizes[] = {30, 12, 45, 8};
    std::vector<std::vector<uint8_t>> expected(4), got(4);
    auto run = [&](int k, std::vector<uint8_t>& out) {
        TWinVectorizer v;
        TVectorText text;
        v.Vectorize(Font(fonts[k], sizes[k]), u"Wavy glyphs", text);
        TMemoryStream stream;
        text.SaveToStream(&stream);
        out.assign(stream.Memory(), stream.Memory() + stream.Size());
    };
    // The reference bytes are made on one thread before the others start, and from then on they
    // are just read.
    for (int k = 0; k < 4; ++k)
        run(k, expected[size_t(k)]);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // k is captured by value because the loop goes on changing it while the threads run. 15 passes
    // in each of 4 threads, 60 in all, give them many chances to meet at the shared DC.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int pass = 0; pass < 15; ++pass) {
                std::vector<uint8_t> bytes;
                run(k, bytes);
                if (bytes != expected[size_t(k)])
                    ++mismatches;
            }
        });
    // Joined before the counter is read and before the locals captured by reference go out of
    // scope.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(WinVectorizer, UnreadableGlyphGivesAnEmptyPath) {
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontForDpi(u"Arial", 96, 0, 20);
    HGDIOBJ old = SelectObject(dc, font);
    TPath path;
    // A point put in beforehand makes the empty path below proof that ReadGlyphOutline cleared it.
    path.Add(1, 1, pcMoveTo);
    // A glyph index far past the font's glyphs: GDI answers GDI_ERROR, which is no size.
    EXPECT_FALSE(ReadGlyphOutline(dc, 0xFFFE, path));
    EXPECT_EQ(path.Count(), 0);
    TPath a;
    WORD index = 0;
    ASSERT_NE(GetGlyphIndicesW(dc, L"A", 1, &index, 0), GDI_ERROR);
    EXPECT_TRUE(ReadGlyphOutline(dc, index, a));
    EXPECT_GT(a.Count(), 3);
    // The font has to leave the DC before DeleteObject, and the DC goes back with its original
    // font.
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
}

// What one failing GDI read does to the text "AV": the glyphs stay, one per character.
DWORD WINAPI FailingPlacement(HDC, LPCWSTR, int, int, LPGCP_RESULTSW, DWORD) {
    return 0;
}
// Leaves one point in the path before throwing, so an empty path in the result shows that
// FillGlyph dropped the partial outline.
bool OutOfMemoryOutline(HDC, uint16_t, TPath& path) {
    path.Add(1, 1, pcMoveTo); // part of it read already
    throw std::bad_alloc();
}
bool LibraryErrorOutline(HDC, uint16_t, TPath& path) {
    path.Add(1, 1, pcMoveTo);
    throw Exception("outline");
}
bool NoWidths(HDC, const WideChar*, const uint16_t*, int32_t, int32_t, ABC*) {
    return false;
}

TEST_F(WinVectorizer, AFailingReadLeavesEveryGlyphInPlace) {
    // Each row replaces one reader, and nullptr keeps the default. In result, just the failing
    // widths give false, since FillGlyph and AddRun absorb outline and placement failures.
    struct Row {
        const char* what;
        TCharacterPlacementFunc placement;
        TGlyphOutlineReader outline;
        TGlyphABCWidthsFunc widths;
        bool result;
        bool outlines;  // the glyphs keep their outlines
        bool advancing; // the second glyph stands after the first
    } rows[] = {
        {"outline out of memory", nullptr, OutOfMemoryOutline, nullptr, true, false, true},
        {"outline error", nullptr, LibraryErrorOutline, nullptr, true, false, true},
        // Glyph 0 with advance 0 for each character: all at the pen's start.
        {"placement fails", FailingPlacement, nullptr, nullptr, true, true, false},
        {"widths fail", nullptr, nullptr, NoWidths, false, true, true},
    };
    for (const Row& r : rows) {
        SetVectorizerReaders(r.placement, r.outline);
        SetTextApiForms(nullptr, r.widths);
        TWinVectorizer v;
        TVectorText text;
        bool result = false;
        // EXPECT_NO_THROW lets the test go on after an exception, so the two resets below run in
        // that case too.
        EXPECT_NO_THROW(result = v.Vectorize(Font(u"Arial", 40), u"AV", text)) << r.what;
        SetVectorizerReaders(nullptr, nullptr);
        SetTextApiForms(nullptr, nullptr);
        EXPECT_EQ(result, r.result) << r.what;
        ASSERT_EQ(text.GlyphCount(), 2) << r.what;
        for (int32_t i = 0; i < 2; ++i)
            EXPECT_EQ(text.Glyph(i)->Path.Count() > 0, r.outlines) << r.what << " " << i;
        EXPECT_EQ(text.Glyph(0)->XOrigin, 0) << r.what;
        EXPECT_EQ(text.Glyph(1)->XOrigin > 0, r.advancing) << r.what;
    }
}

} // namespace
