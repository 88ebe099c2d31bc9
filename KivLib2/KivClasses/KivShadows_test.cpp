/*
 * Checks shadow making from the bottom up: names and their parsing, size limits, gradient fill,
 * contour table, the blur alone, and at last whole pictures from the generator. Expected values
 * are mostly worked out by hand from the margin and halving rules, and blurred pixels are compared
 * with tolerances. The generator tests share a fixture with an in-memory file source, to which
 * image providers add source pictures. Tests that install a stopping load callback put the earlier
 * one back, because it outlives the call under test.
 */
#include "KivLib2/KivClasses/KivShadows.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/MemoryFileSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

std::string Utf8(const WideString& w) {
    return WideToUTF8(w);
}

// The base description for the name tests, which change only the fields they are about.
TShadowParams Example() {
    TShadowParams p;
    p.PictureName = u"pics/a.png";
    p.Width = 320;
    p.Height = 240;
    p.Size = 2.5f;
    p.SpreadIndex = 0;
    p.GradientType = 8;
    p.StartAlpha = 255;
    p.EndAlpha = 255;
    p.Color = {0, 0, 0};
    p.Opacity = 60;
    p.MipLevel = 0;
    return p;
}

TEST(ShadowNames, Written) {
    struct TRow {
        const char* Shows;
        float Size, Opacity;
        const char* Name;
    } rows[] = {
        {"the example", 2.5f, 60, "Shadow: 320:240:2.5:0:8:255:255:0:0:0:60:0:pics/a.png"},
        {"size 16, opacity 59", 16, 59, "Shadow: 320:240:16:0:8:255:255:0:0:0:59:0:pics/a.png"},
        {"the float nearest 0.1 widened exactly", 0.1f, 59,
         "Shadow: 320:240:0.1000000014901161:0:8:255:255:0:0:0:59:0:pics/a.png"},
        {"more digits than a float shows", 1234.5678f, 33.3333f,
         "Shadow: 320:240:1234.5677490234375:0:8:255:255:0:0:0:33.33:0:pics/a.png"},
        {"negative size", -3, 0, "Shadow: 320:240:-3:0:8:255:255:0:0:0:0:0:pics/a.png"},
    };
    for (const TRow& r : rows) {
        // A fresh copy for the row keeps one row's size and opacity out of the next.
        TShadowParams p = Example();
        p.Size = r.Size;
        p.Opacity = r.Opacity;
        EXPECT_EQ(Utf8(ShadowNameFromParams(p)), r.Name) << r.Shows;
    }
    // Nearly all fields get different numbers here, so two fields written in swapped order would
    // change the text.
    TShadowParams p = Example();
    p.Color = {1, 2, 3}; // blue, green, red
    p.SpreadIndex = 7;
    p.GradientType = 4;
    p.StartAlpha = 10;
    p.EndAlpha = 20;
    p.MipLevel = 2;
    p.PictureName = ShadowRectName;
    EXPECT_EQ(Utf8(ShadowNameFromParams(p)), "Shadow: 320:240:2.5:7:4:10:20:1:2:3:60:2:N\\A");
}

TEST(ShadowNames, Parsed) {
    struct TRow {
        const char* Shows;
        const char16_t* Name;
        int32_t Width;
        float Size;
        uint8_t Type;
        uint8_t Red;
        float Opacity;
        const char16_t* Picture;
    } rows[] = {
        {"the example", u"Shadow: 320:240:2.5:0:8:255:255:0:0:0:60:0:pics/a.png", 320, 2.5f, 8, 0,
         60, u"pics/a.png"},
        {"a picture name with colons", u"Shadow: 1:2:3:0:1:0:0:0:0:9:50:0:c:/x:y.png", 1, 3, 1, 9,
         50, u"c:/x:y.png"},
        {"type not a number", u"Shadow: 5:5:1:0:x:0:0:0:0:0:50:0:p", 5, 1, 8, 0, 50, u"p"},
        {"other fields not numbers", u"Shadow: w:5:s:0:3:0:0:0:0:r:o:0:p", 0, 0, 3, 0, 0, u"p"},
        {"cut short", u"Shadow: 7:8", 7, 0, 8, 0, 0, u""},
        {"numbers beyond a float read as 0", u"Shadow: 1:1:1e39:0:0:0:0:0:0:0:-1e300:0:p", 1, 0, 0,
         0, 0, u"p"},
        {"empty picture name", u"Shadow: 1:1:1:0:0:0:0:0:0:0:1:0:", 1, 1, 0, 0, 1, u""},
    };
    for (const TRow& r : rows) {
        // A new description starts with opacity 100 and the rectangle's picture name. The
        // cut-short row expects 0 and an empty name, so it also shows that missing fields
        // overwrite these defaults rather than leave them.
        TShadowParams p;
        ASSERT_TRUE(ParseShadowName(r.Name, p)) << r.Shows;
        EXPECT_EQ(p.Width, r.Width) << r.Shows;
        EXPECT_EQ(p.Size, r.Size) << r.Shows;
        EXPECT_EQ(p.GradientType, r.Type) << r.Shows;
        EXPECT_EQ(p.Color.R, r.Red) << r.Shows;
        EXPECT_EQ(p.Opacity, r.Opacity) << r.Shows;
        EXPECT_EQ(p.PictureName, WideString(r.Picture)) << r.Shows;
    }
    TShadowParams p;
    // The prefix includes the space after the colon, so this name does not match it.
    EXPECT_FALSE(ParseShadowName(u"Shadow:1:2", p));
    EXPECT_FALSE(ParseShadowName(u"Text: x", p));
    // Written and read back: the same description, the same name.
    TShadowParams q = Example();
    // 0.1 has no exact float, so this shows that 16 decimals are enough to get the same float
    // back. The colons in the picture name must survive too, since splitting stops at the twelfth.
    q.Size = 0.1f;
    q.PictureName = u"a:b:c";
    WideString name = ShadowNameFromParams(q);
    ASSERT_TRUE(ParseShadowName(name, p));
    EXPECT_EQ(p.Size, q.Size);
    EXPECT_EQ(ShadowNameFromParams(p), name);
}

// Halving rounds down and repeats until the limits hold. 840 x 840 is 705600 pixels, just over
// 700000, so it is halved once, while 800 x 800 is 640000 and stays. 32767 passes through 16383,
// 8191, 4095, 2047 and 1023 (still 1046529 pixels) to 511, six halvings. 12000 x 10 has a small
// area and is halved only for its long side.
TEST(ShadowSizes, Limits) {
    struct TRow {
        int32_t W, H;
        TShadowSize Want;
    } rows[] = {
        {2000, 1000, {1000, 500, 1}}, {12000, 10, {6000, 5, 1}},     {840, 840, {420, 420, 1}},
        {800, 800, {800, 800, 0}},    {32767, 32767, {511, 511, 6}}, {1, 1, {1, 1, 0}},
    };
    for (const TRow& r : rows) {
        TShadowSize s = LimitShadowSize(r.W, r.H);
        EXPECT_EQ(s.Width, r.Want.Width) << r.W << "x" << r.H;
        EXPECT_EQ(s.Height, r.Want.Height) << r.W << "x" << r.H;
        EXPECT_EQ(s.Halvings, r.Want.Halvings) << r.W << "x" << r.H;
    }
    struct TBox {
        int32_t W, H, WantW, WantH;
    } boxes[] = {{400, 100, 400, 100}, {100, 100, 200, 200}, {50, 0, 50, 0}, {0, 9, 0, 9}};
    // The target area is 40000: 400 x 100 has it already, and 100 x 100 needs both sides doubled.
    // A zero side gives no area to scale by, so those boxes keep their sides.
    for (const TBox& b : boxes) {
        TShadowParams p;
        p.Width = b.W;
        p.Height = b.H;
        NormalizeBoxSize(p);
        EXPECT_EQ(p.Width, b.WantW) << b.W << "x" << b.H;
        EXPECT_EQ(p.Height, b.WantH) << b.W << "x" << b.H;
    }
}

// The alpha values of one row from left to right; the bitmap must have 4 bytes per pixel. Row 0 is
// the top one.
std::vector<int> Alphas(const TSysBitmap& b, int32_t y) {
    std::vector<int> out;
    for (int32_t x = 0; x < b.Width(); ++x)
        out.push_back(b.Line32(y)[x].A);
    return out;
}

TEST(ShadowGradients, Fill) {
    struct TRow {
        const char* Shows;
        int32_t W, H;
        uint8_t Type, A, B;
        std::vector<std::vector<int>> Rows;
    } rows[] = {
        {"type 6 on four columns", 4, 1, 6, 0, 255, {{0, 63, 127, 191}}},
        {"type 7 mirrors it", 4, 1, 7, 0, 255, {{191, 127, 63, 0}}},
        {"type 0 along the diagonal", 2, 2, 0, 0, 100, {{0, 25}, {25, 50}}},
        {"type 2 the other way", 2, 2, 2, 0, 100, {{50, 25}, {25, 0}}},
        {"type 4 from the bottom", 1, 2, 4, 0, 100, {{50}, {0}}},
        {"type 5 from the top", 1, 2, 5, 0, 100, {{0}, {50}}},
        {"type 8 solid start alpha", 2, 1, 8, 128, 0, {{128, 128}}},
        {"falling alpha", 4, 1, 6, 255, 0, {{255, 192, 128, 64}}},
    };
    for (const TRow& r : rows) {
        TOwned<TSysBitmap> b = CreateSysBitmap(r.W, r.H, PixelFormatA8R8G8B8());
        FillGradient(*b, r.A, r.Type, r.B);
        for (int32_t y = 0; y < r.H; ++y)
            EXPECT_EQ(Alphas(*b, y), r.Rows[size_t(y)]) << r.Shows << " row " << y;
        EXPECT_EQ(b->Line32(0)[0].R, 0) << r.Shows;
    }
    // Stopped after the first row done: the bottom row only.
    TOwned<TSysBitmap> b = CreateSysBitmap(1, 3, PixelFormatA8R8G8B8());
    // The callback is set by pointer, so this object has to live until the earlier one is back in
    // place.
    TLoadCallback stop{[](void*, const void*) { return false; }, nullptr};
    const TLoadCallback* before = SetLoadCallback(&stop);
    FillGradient(*b, 200, 8, 200);
    // Put back before the checks, so that later tests are not stopped by this callback.
    SetLoadCallback(before);
    EXPECT_EQ(b->Line32(2)[0].A, 200);
    EXPECT_EQ(b->Line32(0)[0].A, 0);
}

TEST(ShadowContour, OutputTable) {
    TCurvesData linear;
    std::array<uint8_t, 4096> t = ContourOutputTable(linear);
    // A step of 7 samples the whole range without testing every entry; a difference of 1 allows
    // for either way of rounding.
    for (int32_t i = 0; i < 4096; i += 7)
        EXPECT_NEAR(t[size_t(i)], i * 255.0 / 4095, 1.0) << i;
    EXPECT_EQ(t[4095], 255); // the inside keeps full alpha
    TCurvesData cone;
    cone.SelectPreset(1);
    t = ContourOutputTable(cone);
    EXPECT_EQ(t[4095], 0);
    EXPECT_EQ(t[0], 0);
    // Curve entry 128 of 0 to 255 falls at 128 x 4095 / 255 = 2055.5, so table entry 2056 is next
    // to the cone's peak.
    EXPECT_NEAR(t[2056], 255, 1); // curve[128]
    TCurvesData cove;
    cove.SelectPreset(3);
    EXPECT_EQ(ContourOutputTable(cove)[4095], 255);
}

TOwned<TSysBitmap> Opaque(int32_t w, int32_t h, int32_t bpp) {
    TOwned<TSysBitmap> b =
        CreateSysBitmap(w, h, bpp == 1 ? PixelFormatA8() : PixelFormatA8R8G8B8());
    // Filled row by row through ScanLine, so nothing is assumed about how rows follow each other
    // in memory.
    for (int32_t y = 0; y < h; ++y)
        std::fill(b->ScanLine(y), b->ScanLine(y) + w * bpp, uint8_t(255));
    return b;
}

TEST(DropShadow, BlurFactorsAndMargins) {
    struct TRow {
        double Blur, Factor;
        int32_t Margin;
    } rows[] = {{0, 1, 3},       {2, 3, 8},    {-5, 1, 3}, {std::nan(""), 1, 3},
                {1e9, 256, 640}, {0.5, 1.5, 4}};
    for (const TRow& r : rows) {
        TDropShadow d;
        d.SetBlur(r.Blur);
        EXPECT_EQ(d.Factor(), r.Factor) << r.Blur;
        EXPECT_EQ(d.Margin(), r.Margin) << r.Blur;
    }
    TDropShadow d;
    // Without a SetBlur call the constructor's blur of 2 applies.
    EXPECT_EQ(d.Factor(), 3);
}

TEST(DropShadow, BlursWithMarginsAndContour) {
    for (int32_t bpp : {1, 4}) {
        TDropShadow d;
        d.SetBlur(2); // factor 3, margin 8
        TOwned<TSysBitmap> src = Opaque(20, 10, bpp);
        ASSERT_TRUE(d.Generate(*src));
        const TSysBitmap& r = *d.Result();
        // 20 + 2 x 8 and 10 + 2 x 8. The source starts at column 8, so column 7 below is the first
        // pixel outside its left edge, and (18, 13) is the centre.
        EXPECT_EQ(r.Width(), 36);
        EXPECT_EQ(r.Height(), 26);
        EXPECT_EQ(r.ScanLine(0)[0], 0);     // far corner
        EXPECT_GT(r.ScanLine(13)[18], 240); // the middle stays nearly opaque
        EXPECT_GT(r.ScanLine(13)[7], 0);    // soft edge reaches into the margin
        EXPECT_LT(r.ScanLine(13)[7], r.ScanLine(13)[18]);
    }
    // The cone contour turns the opaque middle transparent and the edge bright.
    TDropShadow d;
    d.SetBlur(2);
    d.Contour().SelectPreset(1);
    TOwned<TSysBitmap> src = Opaque(40, 40, 1);
    ASSERT_TRUE(d.Generate(*src));
    // The result is 56 x 56 and its centre lies 20 pixels inside the square, where the blurred
    // mask is near 255. The cone's curve ends at 0, so full coverage becomes almost clear.
    EXPECT_LT(d.Result()->ScanLine(28)[28], 30);
    TOwned<TSysBitmap> rgb = CreateSysBitmap(4, 4, PixelFormatR8G8B8());
    // Three bytes per pixel is neither of the accepted layouts, and the failed assertion arrives
    // as EAbort.
    EXPECT_THROW(d.Generate(*rgb), EAbort);
}

class ShadowGenerator : public ::testing::Test {
protected:
    ShadowGenerator()
        : m_source(MakeRef<TMemoryFileSource>()), m_accessor(new TFileAccessor(m_source.Get())) {}
    // Declared before the accessor because members are initialised in this order and the accessor
    // is built from the source; it is also destroyed after the accessor.
    TRef<TMemoryFileSource> m_source;
    TOwned<TFileAccessor> m_accessor;
};

TEST_F(ShadowGenerator, RectangleShadow) {
    TShadowGenerator g;
    TShadowParams p;
    p.Width = 40;
    p.Height = 30;
    p.Size = 4;
    p.Color = {10, 20, 30};
    p.Opacity = 50;
    // The blur and colour come from Configure, while the picture's name is written from the
    // description, so the test gives both the same values.
    g.Configure(p.SpreadIndex, p.Opacity, 4, p.Color);
    // Half of 255 is 127.5, which rounds up.
    EXPECT_EQ(g.Producer().Color().A, 128);
    TOwned<TImage> image = g.Generate(p, *m_accessor);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Name(), ShadowNameFromParams(p));
    // Factor 5: margins of 13 on every side.
    EXPECT_EQ(image->Width(), 66);
    EXPECT_EQ(image->Height(), 56);
    auto* level = dynamic_cast<TSysBitmap*>(
        image->Store()->GetLevel(0, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
    // The cast gives null for another kind of level, so the test has to end here before the pixels
    // are read.
    ASSERT_NE(level, nullptr);
    TFColorA middle = level->Line32(28)[33];
    EXPECT_EQ(middle.B, 10);
    EXPECT_EQ(middle.R, 30);
    EXPECT_NEAR(middle.A, 128, 2);
    EXPECT_EQ(level->Line32(0)[0].A, 0);
}

TEST_F(ShadowGenerator, PictureShadowFollowsItsAlpha) {
    // A provider stands in for a picture file: a 64 x 64 picture opaque on its left half.
    TOwned<TCallbackHandle> provider =
        m_source->AddImageProvider([](TFileSource&, const WideString& name) -> TOwned<TImage> {
            if (name != u"pic")
                return nullptr;
            TOwned<TSysBitmap> b = CreateSysBitmap(64, 64, PixelFormatA8R8G8B8());
            for (int32_t y = 0; y < 64; ++y)
                for (int32_t x = 0; x < 64; ++x)
                    b->Line32(y)[x] = {0, 0, 0, uint8_t(x < 32 ? 255 : 0)};
            return ImageHook(b.release(), true, name);
        });
    TShadowGenerator g;
    // The size field is 2 and the blur scale is still 1, so the blur is 2 and the margin 8.
    WideString name = u"Shadow: 64:64:2:0:8:255:255:0:0:0:100:0:pic";
    TOwned<TImage> image = g.GenerateFromName(name, *m_accessor);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Name(), name);
    auto* level = dynamic_cast<TSysBitmap*>(
        image->Store()->GetLevel(0, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
    ASSERT_NE(level, nullptr);
    const int32_t m = (image->Width() - 64) / 2;
    // Columns 10 and 54 of the source both lie 22 pixels from the edge at column 32, well beyond
    // the reach of this blur, so they show the plain opaque and clear halves.
    EXPECT_GT(level->Line32(m + 32)[m + 10].A, 240);
    EXPECT_LT(level->Line32(m + 32)[m + 54].A, 10);
}

TEST_F(ShadowGenerator, LargePicturesAreHalvedWithTheirBlur) {
    // 2000 x 1000 is halved once: the shadow is made at 1000 x 500 with half the blur.
    TOwned<TCallbackHandle> provider =
        m_source->AddImageProvider([](TFileSource&, const WideString& name) -> TOwned<TImage> {
            if (name != u"big")
                return nullptr;
            TOwned<TSysBitmap> b = CreateSysBitmap(2000, 1000, PixelFormatA8R8G8B8());
            for (int32_t y = 0; y < 1000; ++y)
                for (int32_t x = 0; x < 2000; ++x)
                    b->Line32(y)[x] = {0, 0, 0, uint8_t(y < 500 ? 255 : 0)};
            return ImageHook(b.release(), true, name);
        });
    TShadowGenerator g;
    TShadowParams p;
    p.PictureName = u"big";
    p.Width = 2000;
    p.Height = 1000;
    // The description's size stays 0 here: Generate takes its blur from the producer.
    g.Configure(0, 100, 8, {0, 0, 0}); // blur 8 becomes 4: factor 5, margins 13
    TOwned<TImage> image = g.Generate(p, *m_accessor);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 1000 + 26);
    EXPECT_EQ(image->Height(), 500 + 26);
    EXPECT_EQ(g.Producer().Blur(), 8); // restored after the production
    auto* level = dynamic_cast<TSysBitmap*>(
        image->Store()->GetLevel(0, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
    ASSERT_NE(level, nullptr);
    // After halving, the opaque half ends at row 250. Rows 100 and 400 are both 150 rows away from
    // it, so the blur does not touch them.
    EXPECT_GT(level->Line32(13 + 100)[500].A, 240); // the opaque top half
    EXPECT_LT(level->Line32(13 + 400)[500].A, 10);  // the clear bottom half
}

TEST_F(ShadowGenerator, RefusalsAndStops) {
    TShadowGenerator g;
    struct TRow {
        int32_t W, H;
    } bad[] = {{0, 10}, {10, 0}, {-1, 5}, {32768, 5}, {5, 2147483647}};
    // The rows cover a zero and a negative side, the first value above 32767, and the largest
    // 32-bit integer, which has to be refused before any arithmetic on it can overflow.
    for (const TRow& r : bad) {
        TShadowParams p;
        p.Width = r.W;
        p.Height = r.H;
        EXPECT_EQ(g.Generate(p, *m_accessor), nullptr) << r.W << "x" << r.H;
    }
    // A huge blur stays a bounded picture.
    TShadowParams p;
    p.Width = 2;
    p.Height = 2;
    // The factor stops at 256, so the 2 x 2 source gets margins of 640 and the picture is 1282
    // wide.
    g.Configure(0, 100, 1e30, {0, 0, 0});
    TOwned<TImage> huge = g.Generate(p, *m_accessor);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->Width(), 2 + 2 * 640);
    TLoadCallback stop{[](void*, const void*) { return false; }, nullptr};
    const TLoadCallback* before = SetLoadCallback(&stop);
    // The same 2 x 2 description has just produced a picture, so a null result here comes from the
    // callback and not from the sides.
    g.Configure(0, 100, 2, {0, 0, 0});
    TOwned<TImage> stopped = g.Generate(p, *m_accessor);
    SetLoadCallback(before);
    EXPECT_EQ(stopped, nullptr);
    EXPECT_EQ(g.GenerateFromName(u"Mask: x", *m_accessor), nullptr);
}

TEST(ShadowBlur, BoxUsesTheNormalisedSides) {
    TShadowParams p;
    p.Width = 100;
    p.Height = 100;
    p.Size = 10;
    // The order matters: 100 x 100 becomes 200 x 200 first, giving 200 x 10 / 400 x 1.1 = 5.5. The
    // raw sides of 100 would give half of that.
    NormalizeBoxSize(p);
    EXPECT_DOUBLE_EQ(BoxShadowBlur(p), 200.0 * 10 / 400 * 1.1);
}

} // namespace
