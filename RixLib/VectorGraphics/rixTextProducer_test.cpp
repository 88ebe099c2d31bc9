/*
 * Checks the text producer's pixels, rectangles and sizes on glyph outlines simple enough to work
 * the results out by hand. The fixture installs a square vectorizer as the hook before it creates
 * the producer; the tests then set lines and options, render or measure, and compare with worked
 * values. Letters advance 10 units, and a line is 20 high, 16 above the baseline and 4 below.
 * Stored outlines are made with the same vectorizer, so both sources of glyphs can be compared.
 */
#include "RixLib/VectorGraphics/rixTextProducer.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixStreams.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr TColorValue kRed = 0xFFFF0000u;
constexpr TColorValue kWhite = 0xFFFFFFFFu;
constexpr TColorValue kClearRed = 0x00FF0000u; // the red text's own colour, transparent

struct TPixels {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<TFColorA> Data;
    const TFColorA& At(int32_t x, int32_t y) const { return Data[size_t(y * Width + x)]; }
};

TPixels PixelsOf(const TImage& image) {
    TPixels p;
    TBitmap* bitmap = image.Store()->GetLevel(0);
    p.Width = bitmap->Width();
    p.Height = bitmap->Height();
    p.Data.resize(size_t(p.Width) * size_t(p.Height));
    for (int32_t y = 0; y < p.Height; ++y)
        bitmap->GetPixels32(std::span<TFColorA>(p.Data.data() + size_t(y) * p.Width, p.Width),
                            p.Width, y, 0, 0);
    return p;
}

void SetLines(TTextProducer& producer, std::initializer_list<const char16_t*> lines) {
    producer.GetLines()->Clear();
    for (const char16_t* line : lines)
        producer.GetLines()->Add(line);
}

// Each line as stored outlines, one text after the other, read from the start.
TOwned<TMemoryStream> OutlinesOf(std::initializer_list<const char16_t*> lines) {
    TOwned<TMemoryStream> stream(new TMemoryStream());
    TSquareVectorizer vectorizer;
    for (const char16_t* line : lines) {
        TVectorText text;
        vectorizer.Vectorize(DefaultTextFont(), line, text);
        text.SaveToStream(stream.get());
    }
    stream->SetPosition(0);
    return stream;
}

class TextProducer : public ::testing::Test {
protected:
    // Must stand before m_producer: members are constructed in this order, and the producer's
    // constructor fails without a vectorizer from the hook.
    TSquareVectorizerScope m_hook;
    TOwned<TTextProducer> m_producer{new TTextProducer()};
    TTextProducer& P() { return *m_producer; }
};

TEST_F(TextProducer, CentredLinesWithSpacingStandOneAndAHalfLinesApart) {
    SetLines(P(), {u"Ab", u"C"});
    P().SetAlignment(taCenter);
    P().SetLineSpacing(100);
    TOwned<TImage> image = P().RenderImage(kRed, kWhite, u"t", 1);
    ASSERT_TRUE(image);
    const TRectList& rects = P().LineRects();
    ASSERT_EQ(rects.Count, 2);
    const TRect& a = rects.Rects[0];
    const TRect& c = rects.Rects[1];
    EXPECT_EQ(c.Top - a.Top, 30); // line height 20, plus half of it
    EXPECT_EQ(a.Width(), 20);
    EXPECT_EQ(c.Width(), 10);
    // The wide line spans 1 to 21, and the narrow one is moved by 10 - 5 = 5 to span 6 to 16; both
    // sums are 22.
    EXPECT_EQ(a.Left + a.Right, c.Left + c.Right); // the same centre
    EXPECT_EQ(image->Width(), 22);
}

TEST_F(TextProducer, LineRectanglesHoldEveryDrawnPixel) {
    // 'j' reaches left of its pen and below the baseline, 'T' comes from a taller font: the
    // ink is shifted by the overhang and the top offset, and the rectangle must follow it.
    SetLines(P(), {u"jT", u"ab"});
    // The background is the text colour under alpha 0, so composition is skipped and an alpha
    // above 0 marks ink alone.
    TOwned<TImage> image = P().RenderImage(kRed, kClearRed, u"t", 1);
    ASSERT_TRUE(image);
    const TRectList& rects = P().LineRects();
    ASSERT_EQ(rects.Count, 2);
    // The pen stands at 4, margin 1 plus overhang 3; the ink reaches 3 back to 1, and the advance
    // of 20 ends at 24. The baseline is at 1 + 24 = 25, as 'T' stands 8 above the ascent of 16,
    // which gives top 1 and bottom 25 + 4 = 29.
    EXPECT_EQ(rects.Rects[0], MakeRect(1, 1, 24, 29));
    TPixels px = PixelsOf(*image);
    int32_t inked = 0;
    for (int32_t y = 0; y < px.Height; ++y)
        for (int32_t x = 0; x < px.Width; ++x)
            if (px.At(x, y).A > 0) {
                ++inked;
                EXPECT_TRUE(PointInRects(rects, x, y)) << x << "," << y;
            }
    EXPECT_GT(inked, 0);
}

TEST_F(TextProducer, BackgroundComposition) {
    struct TRow {
        const char* what;
        TColorValue text;
        TColorValue background;
        // The initializers run blue, green, red, alpha, so {0, 0, 255, 0} is red with alpha 0.
        TFColorA outside; // a pixel the glyphs leave alone
        TFColorA inside;  // a pixel the glyph covers fully
    };
    const TRow rows[] = {
        {"transparent background keeps alpha 0 around the glyphs",
         kRed,
         kClearRed,
         {0, 0, 255, 0},
         {0, 0, 255, 255}},
        {"opaque white background makes the picture opaque",
         kRed,
         kWhite,
         {255, 255, 255, 255},
         {0, 0, 255, 255}},
        {"half-transparent text is blended over the background",
         0x80FF0000u,
         kWhite,
         {255, 255, 255, 255},
         {127, 127, 255, 255}},
    };
    for (const TRow& r : rows) {
        SetLines(P(), {u"a"});
        TOwned<TImage> image = P().RenderImage(r.text, r.background, u"t", 1);
        ASSERT_TRUE(image) << r.what;
        TPixels px = PixelsOf(*image);
        // The glyph box spans x 2..9 and y 7..16 (baseline at 17).
        const TFColorA out = px.At(0, 0);
        const TFColorA in = px.At(5, 12);
        EXPECT_EQ(out, r.outside) << r.what;
        EXPECT_EQ(in.A, r.inside.A) << r.what;
        EXPECT_EQ(in.R, r.inside.R) << r.what;
        // Alpha 128 over white leaves about 255 x 127 / 255 = 127 of green and blue; the tolerance
        // of 2 takes up rounding in coverage and blending.
        EXPECT_NEAR(in.G, r.inside.G, 2) << r.what;
        EXPECT_NEAR(in.B, r.inside.B, 2) << r.what;
        if (r.background != WithAlpha(0, r.text)) {
            for (const TFColorA& p : px.Data)
                ASSERT_EQ(p.A, 255) << r.what;
        }
    }
}

TEST_F(TextProducer, UnderlineAndStrikeOutSpanTheWholeAdvance) {
    struct TRow {
        const char* what;
        uint8_t style;
        bool underline; // rows 19 and 20 (baseline 17, position -2, thickness 2)
        bool strike;    // rows 11 and 12 (position 6, thickness 2)
    };
    const TRow rows[] = {
        {"plain", 0, false, false},
        {"underline", fsUnderline, true, false},
        {"strike-out", fsStrikeOut, false, true},
        {"both", fsUnderline | fsStrikeOut, true, true},
    };
    for (const TRow& r : rows) {
        // Three characters give an advance of 30, and the blank in the middle covers columns 11 to
        // 20 after the left margin.
        SetLines(P(), {u"a a"});
        P().SetFontStyle(r.style);
        TOwned<TImage> image = P().RenderImage(kRed, kClearRed, u"t", 1);
        ASSERT_TRUE(image) << r.what;
        TPixels px = PixelsOf(*image);
        ASSERT_EQ(px.Width, 32) << r.what;
        for (int32_t x = 1; x <= 30; ++x) {
            EXPECT_EQ(px.At(x, 19).A == 255 && px.At(x, 20).A == 255, r.underline)
                << r.what << " x=" << x;
        }
        // Under the blank no glyph is drawn: only the strike-out can cover it.
        for (int32_t x = 11; x <= 20; ++x)
            EXPECT_EQ(px.At(x, 11).A == 255 && px.At(x, 12).A == 255, r.strike)
                << r.what << " x=" << x;
        EXPECT_EQ(px.At(0, 19).A, 0) << r.what; // nothing left of the advance
        EXPECT_EQ(px.At(31, 19).A, 0) << r.what;
    }
}

TEST_F(TextProducer, TooLargeTextIsNotDrawn) {
    struct TRow {
        const char* what;
        float scale;
        float spacing;
        bool drawn;
    };
    // std::max drops a NaN advance, so the computed width stays finite for this scale; the height
    // becomes NaN, and that gets the picture refused.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At scale 1 the first line is 100 wide and both lines together are 40 high. Scale 1000 makes
    // a side of about 100000; scale 100 gives 10002 x 4002, where only the area is too large;
    // scale 40 gives 4002 x 1602, which fits. Spacing 1e30 puts the second line about 1e29 pixels
    // down. Scale 0.001 still rounds the line's box up to 1, which makes the width 3.
    const TRow rows[] = {
        {"a scale that wraps a 32-bit width", 2e8f, 0, false},
        {"a side beyond the limit", 1000, 0, false},
        {"an area beyond the limit", 100, 0, false},
        {"a scale that is not a number", nan, 0, false},
        {"an infinite scale", std::numeric_limits<float>::infinity(), 0, false},
        {"a spacing that pushes the last line away", 1, 1e30f, false},
        {"a tiny scale still gives a picture", 0.001f, 0, true},
        {"a large picture within the limits", 40, 0, true},
    };
    for (const TRow& r : rows) {
        SetLines(P(), {u"abcdefghij", u"k"});
        P().SetLineSpacing(r.spacing);
        // The canvas test that callers choose their scale by agrees with Render.
        double w = 0;
        double h = 0;
        P().CanvasSize(nullptr, r.scale, w, h);
        EXPECT_EQ(TextCanvasFits(w, h), r.drawn) << r.what;
        TOwned<TImage> image = P().RenderImage(kRed, kWhite, u"t", r.scale);
        EXPECT_EQ(bool(image), r.drawn) << r.what;
        if (!image) {
            // Render clears the rectangles before it refuses, so none remain from the row before.
            EXPECT_EQ(P().LineRects().Count, 0) << r.what;
        }
        // The producer stays usable.
        P().SetLineSpacing(0);
        SetLines(P(), {u"ab"});
        EXPECT_TRUE(P().RenderImage(kRed, kWhite, u"t", 1)) << r.what;
    }
}

TEST_F(TextProducer, CanvasSizeIsThePictureSizeUpToTheLimits) {
    // Box glyphs advance 10 units; 'j' reaches 3 left of its pen, 'T' 8 above the ascent.
    struct TRow {
        const char* what;
        char16_t first;
        size_t letters;
        float scale;
        double width;
        double height;
        bool drawn;
    };
    // 3276 letters at scale 0.5 are 16380 wide; the overhang of 1.5 rounds up to 2 and the margins
    // add 2, which makes exactly 16384, and one letter more adds 5. The 'T' row is 8 + 20 + 2 = 30
    // high.
    const TRow rows[] = {
        {"the measured line plus a pixel of margin around it", u'a', 5, 2, 102, 42, true},
        {"a taller glyph adds its height above the ascent", u'T', 1, 1, 12, 30, true},
        {"a left overhang widens a line at the side limit to the limit", u'j', 3276, 0.5f, 16384,
         12, true},
        {"one letter more is beyond the limit", u'j', 3277, 0.5f, 16389, 12, false},
    };
    for (const TRow& r : rows) {
        WideString line(r.letters - 1, u'a');
        line.insert(line.begin(), r.first);
        P().GetLines()->Clear();
        P().GetLines()->Add(line);
        double w = 0;
        double h = 0;
        P().CanvasSize(nullptr, r.scale, w, h);
        EXPECT_EQ(w, r.width) << r.what;
        EXPECT_EQ(h, r.height) << r.what;
        TOwned<TImage> image = P().RenderImage(kRed, kWhite, u"t", r.scale);
        ASSERT_EQ(bool(image), r.drawn) << r.what;
        if (image) {
            EXPECT_EQ(image->Width(), r.width) << r.what;
            EXPECT_EQ(image->Height(), r.height) << r.what;
        }
    }
}

TEST(TextCanvas, FitsWithinTheSideAndPixelLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    // 16384 x 1024 is exactly the 16,777,216 pixels allowed, so one row more is refused although
    // both sides are within their limit.
    struct TRow {
        const char* what;
        double width;
        double height;
        bool fits;
    } rows[] = {
        {"the largest side", TextCanvasMaxSide, 1, true},
        {"a side beyond it", TextCanvasMaxSide + 1, 1, false},
        {"a height beyond it", 1, TextCanvasMaxSide + 1, false},
        {"all the pixels there may be", TextCanvasMaxSide, TextCanvasMaxPixels / TextCanvasMaxSide,
         true},
        {"one row more", TextCanvasMaxSide, TextCanvasMaxPixels / TextCanvasMaxSide + 1, false},
        {"a slightly negative size still draws a pixel", -1, 3, true},
        {"an infinite side", inf, 1, false},
        {"a side that is no number", std::nan(""), 1, false},
    };
    for (const TRow& r : rows)
        EXPECT_EQ(TextCanvasFits(r.width, r.height), r.fits) << r.what;
}

TEST_F(TextProducer, FailureWhileDrawingLeavesTheRasterHelperClosed) {
    struct TRow {
        const char* what;
        bool badOutline;   // a stored path with an unknown command
        // With one line, call 1 comes after the layout, call 2 after its glyphs are filled, and
        // the next ones after each background row. Call 2 therefore raises while the painting is
        // open, and call 4 after the second row, when EndPaint has already run.
        int32_t throwCall; // the progress call that raises (0: none)
    };
    const TRow rows[] = {
        {"unknown path command in the stored outlines", true, 0},
        {"progress handler raising while the glyphs are filled", false, 2},
        {"progress handler raising while the background is composed", false, 4},
    };
    for (const TRow& r : rows) {
        TOwned<TTextProducer> producer(new TTextProducer());
        SetLines(*producer, {u"ab"});
        TOwned<TMemoryStream> stream;
        if (r.badOutline) {
            stream.reset(new TMemoryStream());
            TVectorText text;
            TSquareVectorizer().Vectorize(DefaultTextFont(), u"ab", text);
            text.Glyph(1)->Path.Points[1].command = 7;
            text.SaveToStream(stream.get());
            stream->SetPosition(0);
        }
        int32_t calls = 0;
        if (r.throwCall)
            producer->SetOnProgress([&calls, &r](TTextProducer&, bool&) {
                if (++calls == r.throwCall)
                    throw EAbort("stop here");
            });
        EXPECT_THROW(producer->Render(stream.get(), kRed, u"t", {0, 0}, 1, kWhite), EAbort)
            << r.what;
        producer->SetOnProgress(nullptr);
        // A second picture starts with a new BeginPaintClear, which shows that the failed one was
        // closed.
        EXPECT_TRUE(producer->RenderImage(kRed, kWhite, u"t", 1)) << r.what;
        EXPECT_NO_THROW(producer.reset()) << r.what;
    }
}

TEST_F(TextProducer, StoredOutlinesReplaceTheVectorizer) {
    SetLines(P(), {u"jT", u"ab"});
    TOwned<TImage> direct = P().RenderImage(kRed, kWhite, u"t", 2);
    // Different lines in the producer: only the stored outlines may show.
    SetLines(P(), {u"xx", u"yy"});
    // This font would be replaced if the vectorizer were asked about it; the name still standing
    // at the end shows that the stored outlines were used instead.
    P().SetFontName(u"Bitmap Font");
    TOwned<TMemoryStream> outlines = OutlinesOf({u"jT", u"ab"});
    // The two processed lines only set how many texts are read from the stream; their own wording
    // is not used.
    TOwned<TImage> stored = P().Render(outlines.get(), kRed, u"t", {0, 0}, 2, kWhite);
    ASSERT_TRUE(direct && stored);
    TPixels a = PixelsOf(*direct);
    TPixels b = PixelsOf(*stored);
    EXPECT_EQ(a.Width, b.Width);
    EXPECT_EQ(a.Height, b.Height);
    EXPECT_TRUE(a.Data == b.Data);
    EXPECT_EQ(P().Font().Name, u"Bitmap Font"); // no font was consulted
}

TEST_F(TextProducer, FontThatIsNotTrueTypeBecomesTimesNewRoman) {
    SetLines(P(), {u"a"});
    P().SetFontName(u"Bitmap Font");
    ASSERT_TRUE(P().RenderImage(kRed, kWhite, u"t", 1));
    EXPECT_EQ(P().Font().Name, u"Times New Roman");
    EXPECT_EQ(TSquareVectorizer::LastFont().Name, u"Times New Roman");
}

TEST_F(TextProducer, Measures) {
    SetLines(P(), {u"ab"});
    EXPECT_FLOAT_EQ(P().LineHeight(nullptr, 2), 40);
    float w = 0;
    float h = 0;
    // Two letters of 10 units at scale 2 make the width 40. The height is 40 + 40 - 40: the
    // laid-out height plus the ink above and below the baseline, less one line height.
    P().MeasureBox(nullptr, w, h, 2);
    EXPECT_FLOAT_EQ(w, 40); // from the left of "a" to the right of "b"
    EXPECT_FLOAT_EQ(h, 40);
    TRectF r;
    P().Measure(nullptr, r, 2);
    EXPECT_FLOAT_EQ(r.left, 0);
    EXPECT_FLOAT_EQ(r.top, 0);
    EXPECT_FLOAT_EQ(r.right, 40);
    EXPECT_FLOAT_EQ(r.bottom, 40);
    SetLines(P(), {u"jT"});
    // The picture's one-pixel margin is not in the rectangle: 3 is the bare overhang, and 8 is the
    // 24 of the 'T' less the ascent of 16.
    P().Measure(nullptr, r, 1);
    EXPECT_FLOAT_EQ(r.left, 3); // the overhang of 'j'
    EXPECT_FLOAT_EQ(r.top, 8);  // the taller 'T' above the font's ascent
    TOwned<TMemoryStream> outlines = OutlinesOf({u"a"});
    EXPECT_FLOAT_EQ(P().LineHeight(outlines.get(), 0.5f), 10);
}

TEST_F(TextProducer, LineHandlerAndProgressStop) {
    SetLines(P(), {u"a", u"b", u"c"});
    P().SetOnProcessLine([](TTextProducer&, WideString& line) { line += u"!"; });
    P().ProcessLines();
    WideString second;
    P().GetProcessedLines()->Get(1, second);
    EXPECT_EQ(second, u"b!");
    int32_t calls = 0;
    // Only the first call asks to stop, which ends the layout after one line; drawing and
    // composition ask again, get false and run to their end.
    P().SetOnProgress([&calls](TTextProducer&, bool& stop) { stop = ++calls == 1; });
    ASSERT_TRUE(P().RenderImage(kRed, kWhite, u"t", 1));
    EXPECT_EQ(P().LineRects().Count, 1); // the pass ended after the first line
}

TEST(TextProducerHook, MissingVectorizerIsAnAssertion) {
    // The hook is shared beyond this test, so the old one is kept and put back at the end for the
    // tests that follow.
    TCreateVectorizerFunc previous = SetCreateVectorizerHook(nullptr);
    try {
        // The constructor throws inside new, so p is never set and C++ frees the memory itself;
        // the two lines below run only if the assertion does not fire.
        TTextProducer* p = new TTextProducer();
        p->Free();
        ADD_FAILURE() << "no assertion";
    } catch (const EAbort& e) {
        EXPECT_NE(std::string(e.what()).find("no vectorizer"), std::string::npos);
    }
    SetCreateVectorizerHook(previous);
}

} // namespace
