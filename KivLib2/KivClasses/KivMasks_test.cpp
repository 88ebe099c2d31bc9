/*
 * Checks the name formats, the mask and frame arithmetic, and that a generated picture allocates
 * no pixels until a level is requested. Expected values come from small tables or from a second
 * calculation set beside the drawing code. At and Pixel fetch level 0, which is what sets the
 * drawing going, and Picture supplies sources whose colours tell where a pixel came from. The
 * allocation tests open a TBitmapRequestScope around the calls and compare the largest area asked
 * for with a limit.
 */
#include "KivLib2/KivClasses/KivMasks.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/BitmapRequests.h"
#include "tests/support/MemoryFileSource.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>

namespace {

// One channel is enough, since DrawPresetMask writes the same value to all three. The cast relies
// on level 0 being a 24-bit TSysBitmap.
uint8_t At(TImage& image, int32_t x, int32_t y) {
    auto* b = dynamic_cast<TSysBitmap*>(image.Store()->GetLevel(0));
    return b->Line24(y)[x].G;
}

TEST(PresetMasks, Names) {
    TPresetMaskParams p;
    ASSERT_TRUE(ParsePresetMaskName(u"PresetedMask: 64:64:1:50:0", p));
    EXPECT_EQ(p.Width, 64);
    EXPECT_EQ(p.Height, 64);
    EXPECT_EQ(p.Shape, pmsEllipse);
    EXPECT_EQ(p.Softness, 50);
    EXPECT_EQ(p.CornerRadius, 0);
    EXPECT_EQ(WideToUTF8(PresetMaskName(p)), "PresetedMask: 64:64:1:50:0");
    // 0.1 has no exact float, so the name shows the nearest one widened to double, cut at sixteen
    // decimals.
    p.Softness = 0.1f;
    EXPECT_EQ(WideToUTF8(PresetMaskName(p)), "PresetedMask: 64:64:1:0.1000000014901161:0");
    // p still holds the earlier values, so the zeros prove that bad and missing fields are
    // overwritten: x is no number, 1e99 is no valid shape number, and the softness field is
    // absent.
    ASSERT_TRUE(ParsePresetMaskName(u"PresetedMask: x:5:1e99", p));
    EXPECT_EQ(p.Width, 0);
    EXPECT_EQ(p.Height, 5);
    EXPECT_EQ(p.Shape, 0);
    EXPECT_EQ(p.Softness, 0);
    EXPECT_FALSE(ParsePresetMaskName(u"Mask: 1:2", p));
}

// With r = 10 and s = 2 the soft band runs from 8 to 10. At 8.5, t is 0.25 and ease 0.125, so
// 31.875 rounds to 32 and leaves 223. The last two rows have no band: the edge itself is 0 and
// anything nearer is 255.
TEST(PresetMasks, MaskValue) {
    struct TRow {
        double D, R, S;
        int Value;
    } rows[] = {
        {0, 10, 2, 255},   {7.9, 10, 2, 255}, {10.1, 10, 2, 0},   {9, 10, 2, 127},
        {8.5, 10, 2, 223}, {10, 10, 0, 0},    {9.99, 10, 0, 255},
    };
    for (const TRow& r : rows)
        EXPECT_EQ(MaskValue(r.D, r.R, r.S), r.Value) << r.D << " " << r.R << " " << r.S;
}

TEST(PresetMasks, Ellipse) {
    TMaskGenerator g;
    // The initialiser follows the member order: shape, softness, radius, width, height. The
    // shorter half side is 25 and 20 percent of it is 5, so with cx = 49.5 the mask is white below
    // a distance of 44.5 and black beyond 49.5.
    TPresetMaskParams p{pmsEllipse, 20, 0, 100, 50}; // s = 5
    TOwned<TImage> m = g.Generate(p);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Name(), PresetMaskName(p));
    EXPECT_EQ(m->Width(), 100);
    struct TRow {
        int32_t X, Y;
        // The left edge is black by a hair: row 24 is half a row off the centre, which scaling
        // doubles to 1, and the distance becomes 49.51. The top edge at 49.003 still falls inside
        // the soft band.
        const char* Shows;
        bool White, Black;
    } rows[] = {
        {0, 24, "left edge, 49.5 away", false, true},
        {50, 0, "top edge: 49 away counted twice", false, false},
        {6, 24, "43.5 away", true, false},
        {49, 24, "the middle", true, false},
        {0, 0, "the corner", false, true},
    };
    for (const TRow& r : rows) {
        uint8_t v = At(*m, r.X, r.Y);
        if (r.White) {
            EXPECT_EQ(v, 255) << r.Shows;
        } else if (r.Black) {
            EXPECT_EQ(v, 0) << r.Shows;
        } else {
            EXPECT_GT(v, 0) << r.Shows;
            EXPECT_LT(v, 255) << r.Shows;
        }
    }
}

TEST(PresetMasks, RoundedRectangles) {
    TMaskGenerator g;
    // Corner radius 50 % of 200 x 100: R = 25, softness 40 %: s = 11.
    TOwned<TImage> m = g.Generate({pmsRoundRect, 40, 50, 200, 100});
    ASSERT_NE(m, nullptr);
    // The corner pixel is 35.4 from the arc's centre at (25, 25), well beyond the radius of 25.
    EXPECT_EQ(At(*m, 0, 0), 0);      // outside the corner arc
    EXPECT_EQ(At(*m, 100, 50), 255); // middle
    EXPECT_EQ(At(*m, 25, 25), 255);  // a corner centre
    EXPECT_EQ(At(*m, 100, 30), 255); // inside along the top band
    // Row 1 is 48.5 from the middle line, against r = 49.5 and s = 11. That gives t = 10 / 11, an
    // ease of about 0.983 and a value of 4.
    EXPECT_LT(At(*m, 100, 1), 128);  // the soft top edge
    EXPECT_EQ(At(*m, 7, 7), 0);      // 25.5 from the corner centre
    EXPECT_EQ(At(*m, 199, 99), 0);
    // Radius 0: white whatever the softness.
    TOwned<TImage> white = g.Generate({pmsRoundRect, 80, 0, 9, 7});
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(At(*white, x, y), 255) << x << "," << y;
}

// The mask worked out a quarter at a time and mirrored equals the mask worked out pixel by
// pixel, on even and odd sides of both shapes.
TEST(PresetMasks, MirroredQuartersEqualEveryPixelWorkedOut) {
    // The sizes mix even and odd sides, where the middle row or column is shared by both halves.
    // The 1 x 1 ellipse has radius and softness 0, so its one pixel lies on the edge and is black.
    const TPresetMaskParams shapes[] = {
        {pmsEllipse, 30, 0, 64, 48},   {pmsEllipse, 101, 0, 33, 17}, {pmsRoundRect, 20, 40, 50, 31},
        {pmsRoundRect, 0, 100, 7, 64}, {pmsEllipse, 0, 0, 1, 1},
    };
    for (const TPresetMaskParams& p : shapes) {
        SCOPED_TRACE(testing::Message() << p.Shape << " " << p.Width << "x" << p.Height);
        TOwned<TSysBitmap> made = DrawPresetMask(p, {p.Width, p.Height});
        ASSERT_NE(made, nullptr);
        const int32_t w = p.Width, h = p.Height;
        // Derived separately from the drawing code but by the same formulas, including the
        // whole-pixel halves in u: 33 x 17 gives u = 8, not 8.5.
        const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, u = std::min(w / 2, h / 2);
        const double s = p.Shape == pmsEllipse ? u * p.Softness / 100 : 0;
        // The plain cast truncates like the drawing code; its clamp makes no difference for radii
        // this small.
        const int32_t R = p.Shape == pmsRoundRect ? int32_t(u * p.CornerRadius / 100) : 0;
        const double rs = R * p.Softness / 100 + 1;
        int32_t differing = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t v = 255;
                // hypot stands where the drawing code takes the root of a sum of squares. The two
                // may differ in the last bits of a double, so the test compares the resulting
                // bytes.
                if (p.Shape == pmsEllipse)
                    v = MaskValue(std::hypot(x - cx, (y - cy) * w / h), cx, s);
                else if ((y < R || y > h - R - 1) && (x < R || x > w - R - 1))
                    v = MaskValue(
                        std::hypot(x - (x < R ? R : w - R - 1.0), y - (y < R ? R : h - R - 1.0)), R,
                        rs);
                else if (y < R || y > h - R - 1)
                    v = MaskValue(std::fabs(y - cy), cy, rs);
                else if (x < R || x > w - R - 1)
                    v = MaskValue(std::fabs(x - cx), cx, rs);
                // Mismatches are added up so that a broken shape reports one count instead of a
                // failure for each pixel.
                differing += made->Line24(y)[x].R != v;
            }
        EXPECT_EQ(differing, 0);
    }
}

TEST(PresetMasks, Refusals) {
    TMaskGenerator g;
    // A zero width, a negative height and a side one past 32767 are refused with a null picture,
    // while the unknown shape below is an assertion and throws.
    for (TPresetMaskParams p : {TPresetMaskParams{0, 0, 0, 0, 5}, TPresetMaskParams{1, 0, 0, 5, -1},
                                TPresetMaskParams{1, 0, 0, 32768, 5}})
        EXPECT_EQ(g.Generate(p), nullptr) << p.Width << "x" << p.Height;
    EXPECT_THROW(g.Generate({2, 0, 0, 4, 4}), EAbort);
    TLoadCallback stop{[](void*, const void*) { return false; }, nullptr};
    // The previous callback is kept so that it can be put back before the retry; with the stopping
    // one still installed the second GetLevel would be stopped as well.
    const TLoadCallback* before = SetLoadCallback(&stop);
    // A stop comes while a level is drawn: the level stays unmade for a later try.
    TOwned<TImage> stopped = g.Generate({1, 10, 0, 4, 4});
    ASSERT_NE(stopped, nullptr);
    // Generate succeeds under the stopping callback because it draws nothing. The stop shows up
    // here, when DrawPresetMask returns null after its first row.
    EXPECT_THROW(stopped->Store()->GetLevel(0), EAbort);
    SetLoadCallback(before);
    EXPECT_EQ(stopped->Store()->LevelBitmapCount(0), 0);
    EXPECT_NE(stopped->Store()->GetLevel(0), nullptr);
    EXPECT_EQ(GeneratePresetMask(u"Shadow: 1"), nullptr);
    // The spelling 50.0 differs from what PresetMaskName would write, so an equal name proves that
    // the requested text was kept.
    WideString asked = u"PresetedMask: 8:8:1:50.0:0";
    TOwned<TImage> named = GeneratePresetMask(asked);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->Name(), asked);
}

TEST(BorderImages, Names) {
    TBorderParams p;
    p.BorderOn = true;
    // The colon in the picture name checks that parsing stops splitting after the tenth field.
    p.PictureName = u"c:/pics:x.jpg";
    p.BorderWidth = 10;
    p.BorderColor = {1, 2, 3, 4};
    // 2.5 is exact in binary, so it survives the trip through text and the exact float comparison
    // in SameBorderParams holds.
    p.CropLeft = 2.5f;
    WideString name = BorderImageName(p);
    EXPECT_EQ(WideToUTF8(name), "PictureWithBorder: 10:1:2:3:4:2.5:0:0:0:1:c:/pics:x.jpg");
    TBorderParams q;
    ASSERT_TRUE(ParseBorderImageName(name, q));
    EXPECT_TRUE(SameBorderParams(p, q));
    EXPECT_EQ(q.PictureName, p.PictureName);
    // A flag of 2 counts as on because it is not 0, and one that is no number counts as off. An
    // unreadable width becomes 0 without making the name invalid.
    struct TRow {
        const char16_t* Name;
        bool On;
        float Width;
    } rows[] = {
        {u"PictureWithBorder: 5:0:0:0:0:0:0:0:0:2:p", true, 5},
        {u"PictureWithBorder: 5:0:0:0:0:0:0:0:0:x:p", false, 5},
        {u"PictureWithBorder: w:0:0:0:0:0:0:0:0:0:p", false, 0},
    };
    for (const TRow& r : rows) {
        ASSERT_TRUE(ParseBorderImageName(r.Name, q));
        EXPECT_EQ(q.BorderOn, r.On);
        EXPECT_EQ(q.BorderWidth, r.Width);
        EXPECT_EQ(q.PictureName, u"p");
    }
    q.CropTop = 1;
    EXPECT_FALSE(SameBorderParams(p, q));
    EXPECT_FALSE(ParseBorderImageName(u"PresetedMask: 1", q));
}

// Crops are percentages of the height even for left and right. On 100 x 100, 60 and 50 put the
// left side at 60 and the right at 50, so the whole picture is used. A crop of 1e30 saturates at
// 2147483647, past the right side, and ends the same way.
TEST(BorderImages, CropRects) {
    struct TRow {
        const char* Shows;
        float L, T, R, B;
        int32_t W, H;
        TRect Want;
    } rows[] = {
        {"10 % left of a 400 x 100 picture is 10 pixels", 10, 0, 0, 0, 400, 100, {10, 0, 400, 100}},
        {"all four sides", 10, 20, 30, 5, 400, 100, {10, 20, 370, 95}},
        {"crops adding up past the picture", 60, 0, 50, 0, 100, 100, {0, 0, 100, 100}},
        {"negative crops are clipped", -10, -10, 0, 0, 50, 40, {0, 0, 50, 40}},
        {"huge crops", 1e30f, 0, 0, 0, 50, 40, {0, 0, 50, 40}},
    };
    for (const TRow& r : rows) {
        TBorderParams p;
        p.CropLeft = r.L;
        p.CropTop = r.T;
        p.CropRight = r.R;
        p.CropBottom = r.B;
        EXPECT_EQ(BorderCropRect(p, r.W, r.H), r.Want) << r.Shows;
    }
}

// Blue holds the column and green the row, each modulo 256, while red is 77 throughout. A copied
// pixel thus shows its origin, and red stays recognisable after scaling.
TOwned<TImage> Picture(int32_t w, int32_t h) {
    TOwned<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b->Line32(y)[x] = {uint8_t(x), uint8_t(y), 77, 255};
    return ImageHook(b.release(), true, u"pic");
}
// Sizes a show's name can ask for: refused before any bitmap of that size is asked for, and
// made when they fit.
TEST(PresetMasks, AreaIsCappedBeforeAllocating) {
    // A 4096 square has 16,777,216 pixels. 32767 x 513 comes to 16,809,471 and is refused, while
    // one row less would give 16,776,704, below that square.
    struct TRow {
        const char* Name;
        bool Made;
        const char* Shows;
    } rows[] = {
        {"PresetedMask: 32767:32767:1:0:0", false, "both sides at their limit: 3.2 GB"},
        {"PresetedMask: 32767:513:0:50:50", false, "one row more than the cap"},
        {"PresetedMask: 4097:4096:1:10:0", false, "just above a 4096 square"},
        {"PresetedMask: 1920:1080:0:10:20", true, "a screen's size"},
        {"PresetedMask: 32767:16:1:0:0", true, "a long strip under the cap"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TBitmapRequestScope requests;
        TOwned<TImage> mask = GeneratePresetMask(UTF8ToWide(r.Name));
        EXPECT_EQ(mask != nullptr, r.Made);
        // Holds for the accepted names too, as no level is requested in this test.
        EXPECT_LE(requests.LargestArea(), MaxGeneratedPixels);
    }
}

// A mask reports the size its name asks for and makes each level only when it is asked for,
// at that level's size, never allocating the size asked; the cap holds for the size asked.
TEST(PresetMasks, MakeEachLevelAtItsOwnSize) {
    // Each level halves the sides and rounds up, so level 3 of 4000 x 4000 is 500 x 500 and level
    // 1 of 2001 x 641 is 1001 x 321.
    struct TRow {
        const char* Name;
        int32_t Level;
        bool Made;
        const char* Shows;
    } rows[] = {
        {"PresetedMask: 4000:4000:1:25:0", 3, true, "an ellipse drawn at an eighth"},
        {"PresetedMask: 4096:4096:0:30:40", 4, true, "a rounded square at the cap"},
        {"PresetedMask: 4097:4096:1:10:0", 0, false, "above the cap: still refused"},
        {"PresetedMask: 2001:641:0:10:20", 1, true, "odd sides round up"},
        {"PresetedMask: 1200:900:1:10:0", 0, true, "drawn as it is"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TBitmapRequestScope requests;
        const WideString name = UTF8ToWide(r.Name);
        TOwned<TImage> mask = GeneratePresetMask(name);
        if (!r.Made) {
            EXPECT_EQ(mask, nullptr);
            continue;
        }
        ASSERT_NE(mask, nullptr);
        TPresetMaskParams asked;
        ASSERT_TRUE(ParsePresetMaskName(name, asked));
        EXPECT_EQ(mask->Name(), name);
        EXPECT_EQ((TSize{mask->Width(), mask->Height()}), (TSize{asked.Width, asked.Height}));
        EXPECT_EQ(requests.LargestArea(), 0) << "nothing made before a level is asked for";
        auto* made = dynamic_cast<TSysBitmap*>(mask->Store()->GetLevel(r.Level));
        ASSERT_NE(made, nullptr);
        const TSize size = MipLevelSize({asked.Width, asked.Height}, r.Level);
        EXPECT_EQ((TSize{made->Width(), made->Height()}), size);
        // Bounding the largest request by the level's own area rules out drawing the mask bigger
        // and shrinking it.
        EXPECT_LE(requests.LargestArea(), int64_t(size.cx) * size.cy);
        // Pixel for pixel the mask drawn at that size.
        TOwned<TSysBitmap> want = DrawPresetMask(asked, size);
        ASSERT_NE(want, nullptr);
        int32_t differing = 0;
        // Compares three bytes for each pixel of a row and leaves out whatever padding follows
        // them.
        for (int32_t y = 0; y < size.cy; ++y)
            differing +=
                !std::equal(made->ScanLine(y), made->ScanLine(y) + 3 * size.cx, want->ScanLine(y));
        EXPECT_EQ(differing, 0) << "rows unlike the mask drawn at that size";
    }
}

// The counterpart of At for framed pictures, whose levels are 32-bit; it returns all four channels
// so that border colour and alpha can be checked.
TFColorA Pixel(TImage& image, int32_t x, int32_t y) {
    auto* b = dynamic_cast<TSysBitmap*>(image.Store()->GetLevel(0));
    return b->Line32(y)[x];
}

TEST(BorderImages, Create) {
    TOwned<TImage> pic = Picture(30, 20);
    TBorderParams p;
    p.BorderOn = true;
    p.BorderWidth = 10; // 2 pixels of the height 20
    p.BorderColor = {9, 8, 7, 200};
    p.CropLeft = 10;
    // The crop takes 10 percent of the height 20, which is 2 columns, leaving 28 x 20. A border of
    // 2 on both sides makes 32 x 24.
    TOwned<TImage> framed = CreateBorderImage(*pic, p);
    ASSERT_NE(framed, nullptr);
    EXPECT_EQ(framed->Name(), BorderImageName(p));
    EXPECT_EQ(framed->Width(), 28 + 4);
    EXPECT_EQ(framed->Height(), 24);
    EXPECT_EQ(Pixel(*framed, 0, 0), (TFColorA{9, 8, 7, 200}));
    EXPECT_EQ(Pixel(*framed, 31, 23), (TFColorA{9, 8, 7, 200}));
    EXPECT_EQ(Pixel(*framed, 1, 12), (TFColorA{9, 8, 7, 200}));
    // The frame's pixel (2, 2) is the first inside the border and shows source pixel (2, 0). The
    // last one, (29, 21), maps to (29, 19) because border and crop cancel out across.
    EXPECT_EQ(Pixel(*framed, 2, 2), (TFColorA{2, 0, 77, 255})); // crop starts at x = 2
    EXPECT_EQ(Pixel(*framed, 29, 21), (TFColorA{29, 19, 77, 255}));
    // 10 % of a 300 x 200 picture: 20 pixels on every side.
    TOwned<TImage> big = Picture(300, 200);
    TBorderParams ten;
    ten.BorderOn = true;
    ten.BorderWidth = 10;
    TOwned<TImage> b = CreateBorderImage(*big, ten);
    EXPECT_EQ(b->Width(), 340);
    EXPECT_EQ(b->Height(), 240);
    // Off, negative, or beyond the side limit.
    ten.BorderOn = false;
    EXPECT_EQ(CreateBorderImage(*big, ten)->Width(), 300);
    ten.BorderOn = true;
    ten.BorderWidth = -50;
    EXPECT_EQ(CreateBorderImage(*big, ten)->Width(), 300);
    // The border comes to 2,000,000,000 pixels, which fits int32_t, but twice that does not. The
    // 64-bit side carries it to the limit check, which refuses it.
    ten.BorderWidth = 1e9f;
    EXPECT_EQ(CreateBorderImage(*big, ten), nullptr);
}

// A border of the width, switched on.
TBorderParams Border(float width) {
    TBorderParams p;
    p.BorderOn = true;
    p.BorderWidth = width;
    return p;
}

TEST(BorderImages, AreaIsCappedBeforeAllocating) {
    // A border of 4096 percent on a height of 100 gives 8292 x 8292, or 68,757,264 pixels: both
    // sides are allowed and the area is not.
    struct TRow {
        int32_t Width, Height;
        float Border;
        bool Made;
        const char* Shows;
    } rows[] = {
        {100, 100, 16000, false, "a border of 160 times the height: 32100 x 32100, 4 GB"},
        {100, 100, 4096, false, "sides under the limit, area above the cap"},
        {1000, 1000, 400, false, "9000 x 9000: inside the sides' limit, above the cap"},
        {100, 100, 1000, true, "2100 x 2100 fits"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TOwned<TImage> pic = Picture(r.Width, r.Height);
        const TBorderParams p = Border(r.Border);
        // Opened after the source picture exists, so that its own bitmap is not counted.
        TBitmapRequestScope requests;
        TOwned<TImage> framed = CreateBorderImage(*pic, p);
        EXPECT_EQ(framed != nullptr, r.Made);
        EXPECT_LE(requests.LargestArea(), MaxFramedPixels);
    }
}

// A framed picture has the size of its frame around the whole picture, and each level is
// made from the same level of the picture, border and crop in the same proportions, at
// exactly its level's size, without the full-size frame ever being allocated.
TEST(BorderImages, LevelsAreMadeFromTheSameLevelOfThePicture) {
    // With 10 percent cropped off the left, 3000 x 2000 loses 200 columns and gains 400 of border,
    // hence 3200 x 2400. Its level 3 is made from 375 x 250 with crop and border of 25 each, which
    // gives 400 x 300.
    struct TRow {
        int32_t Width, Height;
        float Border, CropLeft;
        int32_t Level;
        TSize Full;
        const char* Shows;
    } rows[] = {
        {3000, 2000, 10, 0, 2, {3400, 2400}, "a photo framed 3400 x 2400 drawn at a quarter"},
        {3000, 2000, 10, 10, 3, {3200, 2400}, "cropped as well, drawn at an eighth"},
        {320, 240, 1648.333333f, 0, 4, {8232, 8152}, "just under the cap"},
        {301, 199, 10, 0, 1, {341, 239}, "odd sides: the level is stretched to its size"},
        {300, 200, 10, 0, 0, {340, 240}, "drawn as it is"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TOwned<TImage> pic = Picture(r.Width, r.Height);
        TBorderParams p = Border(r.Border);
        p.CropLeft = r.CropLeft;
        p.BorderColor = {1, 2, 3, 255};
        TBitmapRequestScope requests;
        TOwned<TImage> framed = CreateBorderImage(*pic, p);
        ASSERT_NE(framed, nullptr);
        EXPECT_EQ((TSize{framed->Width(), framed->Height()}), r.Full);
        auto* level = dynamic_cast<TSysBitmap*>(framed->Store()->GetLevel(r.Level));
        ASSERT_NE(level, nullptr);
        const TSize size = MipLevelSize(r.Full, r.Level);
        ASSERT_EQ((TSize{level->Width(), level->Height()}), size);
        // Level 0 is left out because it needs the full frame. For the others the limit is the
        // larger of a quarter of the source's area and the level's size with two pixels to spare
        // on each side, as a frame can be slightly off before it is stretched.
        if (r.Level > 0) {
            EXPECT_LE(requests.LargestArea(), std::max(int64_t(size.cx + 2) * (size.cy + 2),
                                                       int64_t(r.Width) * r.Height / 4))
                << "nothing of the full frame's size";
        }
        // Opposite corners must show the border colour, so a stretched level still has its frame
        // out to the edges.
        EXPECT_EQ(level->Line32(0)[0], (TFColorA{1, 2, 3, 255}));
        EXPECT_EQ(level->Line32(size.cy - 1)[size.cx - 1], (TFColorA{1, 2, 3, 255}));
        // Red is 77 all over the source and 3 in the border, so averaging and stretching cannot
        // blur the answer.
        EXPECT_EQ(level->Line32(size.cy / 2)[size.cx / 2].R, 77) << "the picture inside";
    }
}

TEST(BorderImages, FromTheName) {
    TRef<TMemoryFileSource> source = MakeRef<TMemoryFileSource>();
    TFileAccessor accessor(source.Get());
    // The provider answers to the name pic alone. It may be asked more than once, since
    // GenerateBorderImage loads the source for its size and possibly again for a level.
    TOwned<TCallbackHandle> provider =
        source->AddImageProvider([](TFileSource&, const WideString& name) -> TOwned<TImage> {
            return name == u"pic" ? Picture(10, 10) : nullptr;
        });
    // The colour fields run blue, green, red, alpha, so this border is opaque red. Ten percent of
    // the height 10 is one pixel on each side, hence the width of 12.
    WideString name = u"PictureWithBorder: 10.0:0:0:255:255:0:0:0:0:1:pic";
    TOwned<TImage> framed = GenerateBorderImage(name, accessor);
    ASSERT_NE(framed, nullptr);
    EXPECT_EQ(framed->Name(), name);
    EXPECT_EQ(framed->Width(), 12);
    EXPECT_EQ(Pixel(*framed, 0, 0), (TFColorA{0, 0, 255, 255}));
    EXPECT_EQ(GenerateBorderImage(u"Text: x", accessor), nullptr);
}

} // namespace
