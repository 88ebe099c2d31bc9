/*
 * Draws transition filters into controllers that record triangles, then compares the opacity at
 * sample points with distances and fades worked out separately here. Most tests build a filter,
 * call Init with the content rectangle, soft width and duration, set ClipRect, move it with
 * SetPosition and call Draw on a fresh controller. The shape tables pair a filter factory with a
 * distance function, so the same loops serve circles, strips, rhombs, squares and diagonals.
 * Further tests hold bad parameters to defined results, and the last one sends real pictures
 * through a fake device and reads pixels back.
 */
#include "KivLib2/3DEngine/rixDrawFilter.h"

#include "KivLib2/3DEngine/kivD3DEffecter.h"
#include "tests/support/FakeD3DScreen.h"
#include "tests/support/RecordingEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// NaN compares unequal even to itself, so the tables below use it as an input and not as an
// expected value.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// The shared recording controller, with the views these tests read.
class TRecController : public TRecordingEffectController {
public:
    // The vectors hold grid lines, not sizes: three lines such as 0, 256, 400 give two columns.
    // Clip is inherited, so it has to be assigned in the body and cannot stand in the initialiser
    // list.
    TRecController(const std::vector<float>& columns, const std::vector<float>& rows,
                   const TRect& clip)
        : TRecordingEffectController(columns, rows) {
        Clip = clip;
    }
    // Leaves out the grey triangles that slides and pushes emit, so a caller sees just those whose
    // z is an opacity.
    std::vector<TRecordedTriangle> AlphaTriangles() {
        std::vector<TRecordedTriangle> out;
        for (const TRecordedTriangle& t : AllTriangles())
            if (t.Kind == TRecordedKind::Alpha)
                out.push_back(t);
        return out;
    }
    // The opacity the recorded triangles give the point, 0 where none holds it.
    float OpacityAt(float x, float y) { return float(std::max(0.0, AlphaAt(x, y))); }
    // Goes row by row, and Tile takes the column first. For the 2 x 2 grid the order is top left,
    // top right, bottom left, bottom right.
    std::vector<TRecordingEffectTile*> Cells() {
        std::vector<TRecordingEffectTile*> out;
        for (int32_t r = 0; r < RowCount; ++r)
            for (int32_t c = 0; c < ColumnCount; ++c)
                out.push_back(Tile(c, r));
        return out;
    }
};

// A 400 x 300 content drawn into a 2 x 2 grid of the same area.
std::unique_ptr<TRecController> Grid400x300(const TRect& clip = {0, 0, 400, 300}) {
    // The cells are unequal: 256 and 144 wide, 256 and 44 high. A shape that crosses x 256 or y
    // 256 is therefore spread over several tiles.
    return std::make_unique<TRecController>(std::vector<float>{0, 256, 400},
                                            std::vector<float>{0, 256, 300}, clip);
}

// Takes ownership of the raw pointer and returns the concrete type, so a test can read members
// such as Segments or Delays. ClipRect is set equal to the content, which makes content and clip
// coordinates the same; a test that wants another clip overwrites it before Draw.
template <class F>
TOwned<F> Made(F* f, const TRect& rect, float soft, float duration = 1000) {
    TOwned<F> owned(f);
    owned->Init(rect, soft, duration);
    owned->ClipRect = rect;
    return owned;
}

// A duration that is zero, negative, NaN or infinite leaves InvDuration at 0 and holds the
// position at 0. With a usable duration the position is held in 0..Duration: 2000 of 1000 is kept
// as 1000, and NaN becomes 0 while infinity becomes the full duration.
TEST(DrawFilter, DurationAndPosition) {
    struct Row {
        float Duration;
        float Position;
        double Inv;
        float Kept;
        float Progress;
    } rows[] = {
        {1000, 250, 0.001, 250, 0.25f},
        {1000, -5, 0.001, 0, 0},
        {1000, 2000, 0.001, 1000, 1},
        {1000, NaN, 0.001, 0, 0},
        {1000, Inf, 0.001, 1000, 1},
        {0, 300, 0, 0, 0},
        {-50, 300, 0, 0, 0},
        {NaN, 300, 0, 0, 0},
        {Inf, 300, 0, 0, 0},
        {4, 1, 0.25, 1, 0.25f},
    };
    for (const Row& r : rows) {
        TAlphaFilter f;
        f.SetPosition(7); // Init starts over
        f.Init({0, 0, 10, 10}, 0, r.Duration);
        EXPECT_EQ(f.Position, 0) << r.Duration;
        EXPECT_DOUBLE_EQ(f.InvDuration, r.Inv) << r.Duration;
        f.SetPosition(r.Position);
        EXPECT_FLOAT_EQ(f.Position, r.Kept) << r.Duration << " " << r.Position;
        EXPECT_FLOAT_EQ(f.Progress(), r.Progress) << r.Duration << " " << r.Position;
    }
}

// One differing edge in either rectangle is enough for a mismatch: first the content's bottom, 301
// against 300, then the clip's left, 0 against 10.
TEST(DrawFilter, MatchesItsContentAndClip) {
    TAlphaFilter f;
    f.Init({0, 0, 400, 300}, 0, 10);
    f.ClipRect = {10, 10, 410, 310};
    EXPECT_TRUE(f.Matches({0, 0, 400, 300}, {10, 10, 410, 310}));
    EXPECT_FALSE(f.Matches({0, 0, 400, 301}, {10, 10, 410, 310}));
    EXPECT_FALSE(f.Matches({0, 0, 400, 300}, {0, 10, 410, 310}));
}

// Fifteen points bound fourteen pieces, evenly spaced in X at 255 / 14, about 18.2. Y must rise
// strictly, so that no soft band is flat or runs backwards.
TEST(DrawFilter, EaseCurve) {
    const TEaseCurve& c = SoftEdgeCurve();
    EXPECT_FLOAT_EQ(c.X[0], 0);
    EXPECT_FLOAT_EQ(c.X[14], 255);
    EXPECT_FLOAT_EQ(c.Y[0], 0);
    EXPECT_FLOAT_EQ(c.Y[14], 255);
    for (int i = 1; i < 15; ++i) {
        EXPECT_FLOAT_EQ(c.X[i], float(i) * 255.0f / 14.0f);
        EXPECT_GT(c.Y[i], c.Y[i - 1]);
    }
    // Slow at both ends, half way in the middle.
    EXPECT_FLOAT_EQ(EaseLevel(64), 32);
    // The curve is symmetric: 191 is 255 - 64, and 64 * 64 / 128 is 32, so the level here is 223.
    EXPECT_FLOAT_EQ(EaseLevel(191), 255 - 32);
    // The middle takes the upper half's formula: 127.5 * 127.5 / 128 is about 127.002, which gives
    // 127.998. The tolerance is tight enough to tell this from the lower half's 127.002.
    EXPECT_NEAR(EaseLevel(127.5f), 255 - 127.5 * 127.5 / 128, 1e-4);
}

// The content is 200 x 100 and the clip 400 x 100, so x doubles and y keeps its scale. The
// fractions name a centre in both rectangles: for 0.25, 0.75 it is (150, 175) in the content and
// (100, 75) in the clip, so the point (200, 150), which is (50, -25) away, lands at (200, 50). As
// the map is linear, the choice of centre does not change the result, and z passes through
// untouched.
TEST(DrawFilter, MapToClipScalesAboutTheCentre) {
    TAlphaFilter f;
    f.Init({100, 100, 300, 200}, 0, 10);
    f.ClipRect = {0, 0, 400, 100};
    struct Row {
        TPoint3F In;
        float Fx, Fy;
        TPoint3F Out;
    } rows[] = {{{100, 100, 9}, 0.5f, 0.5f, {0, 0, 9}},
                {{300, 200, 1}, 0.5f, 0.5f, {400, 100, 1}},
                {{200, 150, 0}, 0.25f, 0.75f, {200, 50, 0}},
                {{150, 125, 0}, 0, 0, {100, 25, 0}}};
    for (const Row& r : rows) {
        const TPoint3F o = f.MapToClip(r.In, r.Fx, r.Fy);
        EXPECT_FLOAT_EQ(o.x, r.Out.x);
        EXPECT_FLOAT_EQ(o.y, r.Out.y);
        EXPECT_FLOAT_EQ(o.z, r.Out.z);
    }
}

TEST(DrawFilter, CrossFadeOpacityFollowsTheProgress) {
    // Position 250 of 1000 must give 63.75 and 600 must give 153. The three probes lie in
    // different cells, so the fade has to agree across the grid.
    for (float pos : {0.0f, 250.0f, 600.0f, 1000.0f}) {
        auto c = Grid400x300();
        auto f = Made(new TAlphaFilter, {0, 0, 400, 300}, 0);
        f->SetPosition(pos);
        f->Draw(c.get());
        for (auto [x, y] : {std::pair{5.0f, 5.0f}, {300.0f, 100.0f}, {399.0f, 299.0f}})
            EXPECT_NEAR(c->OpacityAt(x, y), 255 * pos / 1000, 0.01) << pos;
        // Every cell is drawn in one batch of the tile's own picture.
        for (TRecordingEffectTile* t : c->Cells()) {
            // This is an ASSERT because the lines below index Batches[0].
            ASSERT_EQ(t->Batches.size(), 1u);
            EXPECT_FALSE(t->Open);
            EXPECT_TRUE(t->Batches[0].Textured);
            EXPECT_FALSE(t->Batches[0].Modulate);
        }
    }
    TAlphaFilter f;
    // Draw has to return on a null controller, here even for a filter that never went through
    // Init.
    f.Draw(nullptr);
}

// The distance from the centre that each shape grows along, for a 400 x 300 content.
struct TShape {
    const char* Name;
    // Returns a new object whose ownership passes to the caller. The tests wrap it in a TOwned at
    // once and build a fresh filter for each combination they draw.
    std::function<TCommonFilter*()> Make;
    // Works in content pixels and is written without using the filter's own geometry, so it serves
    // as an independent reference. A point counts as covered when its distance is below the
    // current radius.
    std::function<float(float x, float y)> Distance;
    float MaxRadius; // without the soft width
};

// Distance is measured along x, not at right angles to the edge. The starting line meets the top
// of the content at x = top and its bottom at x = bottom. Mode 0 starts at a left corner:
// unswapped, d is x + y, which is 0 at (0, 0) and 700 at (400, 300). Mode 1 starts from the line
// through the centre and grows both ways: at (200, 150) the line is at x = 350 - 150 = 200, so d
// is 0.
float DiagDistance(int mode, bool swap, float x, float y) {
    float top = mode == 0 ? 0.0f : mode == 1 ? 350.0f : 700.0f, bottom = top - 300;
    // Swapping the ends leans the line the other way and moves the start to the other corner on
    // the same side. For mode 0 the distance becomes x + 300 - y, which is 0 at (0, 300).
    if (swap)
        std::swap(top, bottom);
    const float d = x - top - y * (bottom - top) / 300;
    // In mode 2 the content lies to the left of the starting line, where d is negative, so the
    // sign is turned to make the distance grow from 0.
    return mode == 0 ? d : mode == 2 ? -d : std::fabs(d);
}

// MaxRadius is the distance of the farthest content point: a centred circle needs hypot(200, 150)
// = 250 to reach the corners. The outside circle has its centre at x = 1.5 * 400 = 600 and counts
// from the content's right edge, hence the 200 taken off. The square divides y by 0.75, the
// content's 300 / 400, so it reaches all four sides together at 200. THLines moves its edges along
// x and TVLines along y.
std::vector<TShape> Shapes() {
    return {
        {"circle", [] { return new TCircleFilter(0.5f, 0.5f); },
         [](float x, float y) { return std::hypot(x - 200, y - 150); }, 250},
        {"circle outside", [] { return new TCircleFilter(1.5f, 0.5f); },
         [](float x, float y) { return std::hypot(x - 600, y - 150) - 200; },
         std::hypot(600.0f, 150.0f) - 200},
        {"circle off centre", [] { return new TCircleFilter(0.2f, 0.9f); },
         [](float x, float y) { return std::hypot(x - 80, y - 270); }, std::hypot(320.0f, 270.0f)},
        {"vertical strips", [] { return new THLines(0.5f, 0.5f); },
         [](float x, float) { return std::fabs(x - 200); }, 200},
        {"from the left", [] { return new THLines(0, 0); }, [](float x, float) { return x; }, 400},
        {"from the right", [] { return new THLines(1, 0); }, [](float x, float) { return 400 - x; },
         400},
        {"horizontal strips", [] { return new TVLines(0.5f, 0.5f); },
         [](float, float y) { return std::fabs(y - 150); }, 150},
        {"from the bottom", [] { return new TVLines(0, 1); },
         [](float, float y) { return 300 - y; }, 300},
        {"rhomb", [] { return new TRhombFilter(0.5f, 0.5f); },
         [](float x, float y) { return std::fabs(x - 200) + std::fabs(y - 150); }, 350},
        {"square", [] { return new TSquareFilter(0.5f, 0.5f); },
         [](float x, float y) { return std::max(std::fabs(x - 200), std::fabs(y - 150) / 0.75f); },
         200},
    };
}

// Kept apart from Shapes(), so the soft edge and solid core tests do not run on diagonals. Modes 0
// and 2 cross the whole content, 400 + 300 = 700, while mode 1 starts in the middle and needs half
// of that.
std::vector<TShape> DiagShapes() {
    std::vector<TShape> out;
    for (int mode = 0; mode < 3; ++mode)
        for (bool swap : {false, true})
            out.push_back(
                {"diagonal", [mode, swap] { return new TDiagLines(uint8_t(mode), swap); },
                 [mode, swap](float x, float y) { return DiagDistance(mode, swap, x, y); },
                 mode == 1 ? 350.0f : 700.0f});
    return out;
}

// Sixteen shapes, five progress values and both directions give 160 drawings. With no soft width
// the opacity must be 255 inside the edge and 0 outside, with nothing between.
TEST(DrawFilter, ShapeWipesShowTheIncomingItemInsideTheShape) {
    std::vector<TShape> shapes = Shapes();
    for (const TShape& s : DiagShapes())
        shapes.push_back(s);
    for (const TShape& s : shapes)
        for (float t : {0.0f, 0.2f, 0.55f, 0.9f, 1.0f})
            for (bool reverse : {false, true}) {
                auto c = Grid400x300();
                TOwned<TCommonFilter> f(s.Make());
                f->Reverse = reverse;
                f->Init({0, 0, 400, 300}, 0, 1000);
                f->ClipRect = {0, 0, 400, 300};
                // Checked first, because the edge R below is computed from the filter's own
                // MaxRadius; a wrong radius would otherwise shift the expectation along with the
                // picture.
                ASSERT_NEAR(f->MaxRadius, s.MaxRadius, 0.5) << s.Name;
                f->SetPosition(t * 1000);
                f->Draw(c.get());
                // Reverse makes the shape shrink from full size, but the incoming item still shows
                // inside it. For the circle of 250 at t = 0.2, R is 50 forwards and 200 in
                // reverse.
                const float R = reverse ? f->MaxRadius * (1 - t) : f->MaxRadius * t;
                int32_t checked = 0;
                for (float y = 1; y < 300; y += 13)
                    for (float x = 1; x < 400; x += 17) {
                        // Points within 3 pixels of the edge are passed over, since a circle is
                        // drawn as a polygon that cuts slightly inside the true curve: about 0.3
                        // pixels at radius 250 with 64 sides.
                        const float d = s.Distance(x, y);
                        if (std::fabs(d - R) < 3)
                            continue;
                        ++checked;
                        EXPECT_NEAR(c->OpacityAt(x, y), d < R ? 255 : 0, 0.01)
                            << s.Name << " t " << t << " reverse " << reverse << " at " << x << ","
                            << y << " d " << d << " R " << R;
                    }
                // The steps give 23 x 24 = 552 samples. The count makes sure that skipping points
                // near the edge has not emptied the check.
                EXPECT_GT(checked, 100);
            }
}

TEST(DrawFilter, SoftEdgesFallAlongTheEaseCurve) {
    const float soft = 100;
    for (const TShape& s : Shapes()) {
        // Name is a const char*, so it is turned into a std::string to compare the text and not
        // the addresses.
        if (std::string(s.Name) == "circle outside")
            continue;
        auto c = Grid400x300();
        TOwned<TCommonFilter> f(s.Make());
        f->Init({0, 0, 400, 300}, soft, 1000);
        f->ClipRect = {0, 0, 400, 300};
        // The soft width is added to the travel, so that at the end the solid core, which trails
        // the outer edge by that width, has reached the farthest point.
        EXPECT_NEAR(f->MaxRadius, s.MaxRadius + soft, 0.5) << s.Name;
        // Half way, so that the whole soft band lies in the content for every shape.
        f->SetPosition(500);
        f->Draw(c.get());
        // R is the outer edge, where the opacity reaches 0, and r0 is the rim of the solid core,
        // where it is 255. For the centred circle MaxRadius is 350, so the band runs from 75 to
        // 175.
        const float R = f->MaxRadius * 0.5f, r0 = R - soft;
        float worst = 0;
        int32_t inBand = 0;
        for (float y = 1; y < 300; y += 3)
            for (float x = 1; x < 400; x += 3) {
                const float d = s.Distance(x, y);
                if (d < r0 + 1 || d > R - 1)
                    continue;
                ++inBand;
                // The place in the band is scaled to 0..255 before the curve is applied. With r0 =
                // 75, a point at d = 100 is a quarter of the way in: EaseLevel(63.75) is about
                // 31.75, so the expected opacity is about 223.
                const float expected = 255 - EaseLevel((d - r0) * 255 / soft);
                worst = std::max(worst, std::fabs(c->OpacityAt(x, y) - expected));
            }
        // Without this a band that held no sample would leave worst at 0 and pass.
        EXPECT_GT(inBand, 20) << s.Name;
        // Fourteen linear pieces follow the curve closely; a straight ramp would be off by
        // more than 60 a quarter of the way in.
        EXPECT_LT(worst, 10) << s.Name;
    }
}

TEST(DrawFilter, NoSoftWidthDrawsOnlyTheSolidCore) {
    for (const TShape& s : Shapes()) {
        auto c = Grid400x300();
        TOwned<TCommonFilter> f(s.Make());
        f->Init({0, 0, 400, 300}, 0, 1000);
        f->ClipRect = {0, 0, 400, 300};
        f->SetPosition(400);
        f->Draw(c.get());
        const auto all = c->AlphaTriangles();
        // The loop below would pass on an empty list, so first something must have been drawn.
        EXPECT_FALSE(all.empty()) << s.Name;
        for (const auto& t : all)
            for (const TPoint4F& p : t.Positions)
                ASSERT_EQ(p.z, 255) << s.Name;
    }
}

// One huge cell: every triangle the filter emits arrives whole.
std::unique_ptr<TRecController> OneCell() {
    return std::make_unique<TRecController>(std::vector<float>{-1e5f, 1e5f},
                                            std::vector<float>{-1e5f, 1e5f}, TRect{0, 0, 400, 300});
}

// Inset is the gap between an outside centre and the nearest side of the content: 1.5 * 400 - 400
// = 200 on the right, and 100 for a centre at x = -100. From outside, the core is a ring that
// starts at that gap; from inside, Inset is 0 and the core is a fan around the centre.
TEST(DrawFilter, CircleRingsShareVerticesAndUseMoreSegmentsFromOutside) {
    struct Row {
        float Fx;
        int32_t Segments;
        float Inset;
    } rows[] = {{0.5f, 128, 0}, {1.5f, 256, 200}, {-0.25f, 256, 100}};
    for (const Row& r : rows) {
        auto c = OneCell();
        auto f = Made(new TCircleFilter(r.Fx, 0.5f), {0, 0, 400, 300}, 60);
        EXPECT_EQ(f->Segments, r.Segments);
        EXPECT_FLOAT_EQ(f->Inset, r.Inset);
        f->SetPosition(300);
        f->Draw(c.get());
        const auto all = c->AlphaTriangles();
        const float R = f->MaxRadius * 0.3f, r0 = R - 60;
        // The core must exist, or there would be no rim to look for. For the centred circle R is
        // 310 * 0.3 = 93, so r0 is 33.
        ASSERT_GT(r0, 0);
        const TPoint2F centre = f->Centre;
        const float step = 2 * 3.14159265f / float(r.Segments);
        int32_t fan = 0, onCore = 0;
        for (const auto& t : all) {
            for (const TPoint4F& p : t.Positions) {
                // Inset is taken off so that the radius counts from the same zero as R and r0.
                const float radius = std::hypot(p.x - centre.x, p.y - centre.y) - r.Inset;
                if (r.Inset == 0 && radius < 1e-3f)
                    ++fan;
                // Where the core meets the first band, vertices lie on the even angles.
                if (std::fabs(radius - r0) < 1e-2f) {
                    ++onCore;
                    // atan2 returns -pi..pi. Negative angles are moved up by a full turn, so that
                    // the index k below runs from 0 upwards.
                    float a = std::atan2(p.y - centre.y, p.x - centre.x);
                    if (a < 0)
                        a += 2 * 3.14159265f;
                    const long k = std::lround(a / step);
                    EXPECT_NEAR(a, float(k) * step, 1e-3) << r.Fx;
                    EXPECT_EQ(k % 2, 0) << r.Fx << " angle index " << k;
                }
            }
        }
        // Guards the angle checks above, which would pass unseen if no vertex had been found on
        // the rim.
        EXPECT_GT(onCore, r.Segments / 2);
        // Inside, the core is a fan of half the segments around the centre.
        EXPECT_EQ(fan, r.Inset == 0 ? r.Segments / 2 : 0) << r.Fx;
        // Every band is a whole strip of Segments triangles.
        const size_t core = r.Inset == 0 ? size_t(r.Segments / 2) : size_t(r.Segments);
        // What remains after the core must divide evenly into rings. A remainder would mean a band
        // with a missing or extra triangle.
        EXPECT_EQ((all.size() - core) % size_t(r.Segments), 0u) << r.Fx;
    }
}

TEST(DrawFilter, CircleFromOutsideStartsAtTheContentEdge) {
    auto c = Grid400x300();
    auto f = Made(new TCircleFilter(1.5f, 0.5f), {0, 0, 400, 300}, 0);
    f->SetPosition(50); // R is about 21 pixels
    f->Draw(c.get());
    const float R = f->MaxRadius * 0.05f;
    ASSERT_GT(R, 10);
    EXPECT_NEAR(c->OpacityAt(399, 150), 255, 0.01);
    // The edge has travelled R inwards from x = 400, to about 379. This probe and the next stand 4
    // pixels on either side of it.
    EXPECT_NEAR(c->OpacityAt(400 - R + 4, 150), 255, 0.01);
    EXPECT_NEAR(c->OpacityAt(400 - R - 4, 150), 0, 0.01);
    // The edge is an arc and not a straight front: this point is hypot(201, 145) - 200, about 48,
    // from the start, well beyond R.
    EXPECT_NEAR(c->OpacityAt(399, 5), 0, 0.01);
}

TEST(DrawFilter, WipesLandInTheClipRectangle) {
    // The content is 400 x 300; the drawer clips to a rectangle twice as large, moved.
    const TRect clip{50, 20, 850, 620};
    // The grid lines at 512 pass through the clip, so the wipe is also split between tiles while
    // it is being scaled.
    auto c = std::make_unique<TRecController>(std::vector<float>{0, 512, 1024},
                                              std::vector<float>{0, 512, 768}, clip);
    auto f = Made(new THLines(0, 0), {0, 0, 400, 300}, 0);
    // Replaces the clip that Made set to the content. The scale is 2 and the origin moves to (50,
    // 20), so the edge at content x 200 must land at 50 + 2 * 200 = 450; the probes at 440 and 460
    // stand on either side of it.
    f->ClipRect = clip;
    f->SetPosition(500); // content x 0..200 shows, clip x 50..450
    f->Draw(c.get());
    EXPECT_NEAR(c->OpacityAt(60, 300), 255, 0.01);
    EXPECT_NEAR(c->OpacityAt(440, 600), 255, 0.01);
    EXPECT_NEAR(c->OpacityAt(460, 300), 0, 0.01);
}

// Two filters with equal arguments must produce equal delays, and the picture is then checked cell
// by cell against those delays.
TEST(DrawFilter, RandomCellsRepeatForASeedAndFadeInOverTheirDelay) {
    struct Row {
        int32_t Columns, Rows, Seed;
        float Spread;
    } rows[] = {{4, 3, 12345, 10}, {10, 10, 7, 1000}, {1, 1, 0, 0}, {6, 2, 99, 2.5f}};
    for (const Row& r : rows) {
        auto a = Made(new TRandomFilter(r.Columns, r.Rows, r.Seed, r.Spread), {0, 0, 400, 300}, 0);
        auto b = Made(new TRandomFilter(r.Columns, r.Rows, r.Seed, r.Spread), {0, 0, 400, 300}, 0);
        ASSERT_EQ(a->Delays.size(), size_t(r.Columns * r.Rows));
        EXPECT_EQ(a->Delays, b->Delays) << "same seed, same order";
        // Delays are drawn from 0 up to Spread * 100, so a spread of 2.5 allows 0..249. A spread
        // of 0 gives an empty range; the max with 1 below then requires each delay to be 0.
        const int32_t range = int32_t(r.Spread * 100);
        std::set<int32_t> distinct;
        for (int32_t d : a->Delays) {
            EXPECT_GE(d, 0);
            EXPECT_LT(d, std::max(range, 1));
            distinct.insert(d);
        }
        // Small ranges or few cells may repeat values by chance, so the spread is judged only from
        // a range of 1000 and ten cells upwards.
        if (range >= 1000 && a->Delays.size() >= 10) {
            EXPECT_GT(distinct.size(), a->Delays.size() / 2) << "delays are spread";
        }
        for (float t : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f}) {
            auto c = Grid400x300();
            a->SetPosition(t * 1000);
            a->Draw(c.get());
            // The threshold runs from -256 at the start to Spread * 100 at the end, past the
            // largest delay. With a spread of 10 and t = 0.5 it is 0.5 * 1256 - 256 = 372.
            const int32_t d = int32_t(t * (r.Spread * 100 + 256) - 256);
            const float cw = 400.0f / float(r.Columns), ch = 300.0f / float(r.Rows);
            for (int32_t row = 0; row < r.Rows; ++row)
                for (int32_t col = 0; col < r.Columns; ++col) {
                    const int32_t diff = a->Delay(col, row) - d;
                    // A cell fades in over 255 steps of the threshold. At d = 372 a delay of 100
                    // is already opaque, 400 gives 255 - 28 = 227, and 700 has not begun.
                    const float expected = diff < 0      ? 255.0f
                                           : diff >= 255 ? 0.0f
                                                         : float(255 - diff);
                    EXPECT_NEAR(c->OpacityAt((float(col) + 0.5f) * cw, (float(row) + 0.5f) * ch),
                                expected, 1e-3)
                        << "seed " << r.Seed << " t " << t << " cell " << col << "," << row;
                }
            // At the start even a delay of 0 is 256 steps ahead, so no cell shows. Invisible cells
            // must emit no triangles, not transparent ones.
            if (t == 0) {
                EXPECT_TRUE(c->AlphaTriangles().empty());
            }
        }
    }
    // Another seed, another order.
    auto x = Made(new TRandomFilter(8, 8, 1, 50), {0, 0, 400, 300}, 0);
    auto y = Made(new TRandomFilter(8, 8, 2, 50), {0, 0, 400, 300}, 0);
    EXPECT_NE(x->Delays, y->Delays);
}

// The constructor holds the values, with no Init needed: counts in 1..MaxRandomCells and the
// spread in 0..1000. A huge finite spread is cut to 1000, whereas NaN and infinity become 0.
TEST(DrawFilter, RandomCellCountsAndSpreadAreHeld) {
    struct Row {
        int32_t Columns, Rows;
        float Spread;
        int32_t KeptColumns, KeptRows;
        float KeptSpread;
    } rows[] = {
        {0, 0, 0, 1, 1, 0},
        {-7, 3, -5, 1, 3, 0},
        {5000, 1000, 1e9f, MaxRandomCells, MaxRandomCells, 1000},
        {MaxRandomCells, MaxRandomCells + 1, 10, MaxRandomCells, MaxRandomCells, 10},
        {3, std::numeric_limits<int32_t>::max(), NaN, 3, MaxRandomCells, 0},
        {std::numeric_limits<int32_t>::min(), 2, Inf, 1, 2, 0},
    };
    for (const Row& r : rows) {
        TRandomFilter f(r.Columns, r.Rows, 5, r.Spread);
        EXPECT_EQ(f.Columns, r.KeptColumns);
        EXPECT_EQ(f.Rows, r.KeptRows);
        EXPECT_EQ(f.Spread, r.KeptSpread);
    }
}

// Slide is the shift of the incoming picture and Push that of the outgoing one. For variant 1 at
// 0.25 of 400 pixels they are -300 and 100: always one width apart, so the pictures stay edge to
// edge. Variants outside 1..4 move nothing.
TEST(DrawFilter, SlideAndPushMoveTheTilesByTheirVariant) {
    struct Row {
        int32_t Variant;
        float T;
        TPoint2F Slide, Push;
    } rows[] = {
        {1, 0.25f, {-300, 0}, {100, 0}}, {2, 0.25f, {300, 0}, {-100, 0}},
        {3, 0.5f, {0, -150}, {0, 150}},  {4, 0.5f, {0, 150}, {0, -150}},
        {1, 1.0f, {0, 0}, {400, 0}},     {4, 0.0f, {0, 300}, {0, 0}},
        {0, 0.5f, {0, 0}, {0, 0}},       {9, 0.5f, {0, 0}, {0, 0}},
    };
    for (const Row& r : rows)
        for (bool push : {false, true}) {
            auto c = Grid400x300();
            TOwned<TDrawFilter> f(push ? static_cast<TDrawFilter*>(new TPushFilter(r.Variant))
                                       : new TSlideFilter(r.Variant));
            EXPECT_EQ(f->EdgeMode, 1);
            f->Init({0, 0, 400, 300}, 0, 1000);
            f->ClipRect = {0, 0, 400, 300};
            f->SetPosition(r.T * 1000);
            f->Draw(c.get());
            float covered = 0;
            for (TRecordingEffectTile* t : c->Cells()) {
                ASSERT_EQ(t->Batches.size(), 1u);
                EXPECT_TRUE(t->Batches[0].Textured);
                EXPECT_FALSE(t->Batches[0].Modulate);
                const std::vector<TRecordedTriangle>& grey = t->Batches[0].Triangles;
                ASSERT_EQ(grey.size(), 2u);
                for (const TRecordedTriangle& g : grey)
                    for (size_t i = 0; i < 3; ++i) {
                        EXPECT_EQ(g.Kind, TRecordedKind::Grey);
                        EXPECT_EQ(g.Sources[i].z, 255);
                        // A position minus its source is the shift applied to the tile. Slide is
                        // expected for the push filter too, since its Draw moves the incoming
                        // picture in the same way; the outgoing shift comes from PushOffset.
                        EXPECT_FLOAT_EQ(g.Positions[i].x - g.Sources[i].x, r.Slide.x)
                            << r.Variant << " at " << r.T;
                        EXPECT_FLOAT_EQ(g.Positions[i].y - g.Sources[i].y, r.Slide.y)
                            << r.Variant << " at " << r.T;
                        EXPECT_GE(g.Sources[i].x, float(t->Rect.Left));
                        EXPECT_LE(g.Sources[i].x, float(t->Rect.Right));
                    }
                // Half the cross product of two edges is the triangle's area, and fabs makes it
                // independent of winding. The four tiles add up to 65536 + 36864 + 11264 + 6336 =
                // 120000, so a gap or an overlap would change the sum.
                for (const TRecordedTriangle& g : grey)
                    covered +=
                        std::fabs(
                            (g.Sources[1].x - g.Sources[0].x) * (g.Sources[2].y - g.Sources[0].y) -
                            (g.Sources[2].x - g.Sources[0].x) * (g.Sources[1].y - g.Sources[0].y)) /
                        2;
            }
            EXPECT_FLOAT_EQ(covered, 400 * 300) << "the tiles cover the area once";
            if (push) {
                const TPoint2F o = static_cast<TPushFilter&>(*f).PushOffset({0, 0, 400, 300});
                EXPECT_FLOAT_EQ(o.x, r.Push.x) << r.Variant;
                EXPECT_FLOAT_EQ(o.y, r.Push.y) << r.Variant;
            }
        }
}

// The 200 x 200 rectangle lies wholly in the top left cell, so that tile alone is drawn and its
// sources are cut at 200. The filter gets no ClipRect here: the limit comes from the controller.
TEST(DrawFilter, SlideDrawsOnlyTilesInsideTheControllerRectangle) {
    auto c = Grid400x300({0, 0, 200, 200});
    TSlideFilter f(1);
    f.Init({0, 0, 400, 300}, 0, 1000);
    f.SetPosition(500);
    f.Draw(c.get());
    int32_t drawn = 0;
    for (TRecordingEffectTile* t : c->Cells())
        for (const TRecordedBatch& b : t->Batches) {
            ++drawn;
            for (const TRecordedTriangle& g : b.Triangles)
                for (const TPoint3F& s : g.Sources) {
                    EXPECT_LE(s.x, 200);
                    EXPECT_LE(s.y, 200);
                }
        }
    EXPECT_EQ(drawn, 1);
    f.Draw(nullptr);
}

// Filters made from bad show values: each draws at every position without raising, and
// every vertex it emits is finite with an opacity in 0..255.
TEST(DrawFilter, BadParametersGiveADefinedPicture) {
    // Name appears in the failure messages, as one loop runs all the rows.
    struct Row {
        const char* Name;
        std::function<TDrawFilter*()> Make;
        TRect Rect;
        float Soft;
        float Duration;
    };
    std::vector<Row> rows = {
        {"NaN soft width",
         [] { return new TCircleFilter(0.5f, 0.5f); },
         {0, 0, 400, 300},
         NaN,
         1000},
        {"infinite soft width",
         [] { return new THLines(0.5f, 0.5f); },
         {0, 0, 400, 300},
         Inf,
         1000},
        {"negative soft width",
         [] { return new TRhombFilter(0.5f, 0.5f); },
         {0, 0, 400, 300},
         -80,
         1000},
        {"huge soft width",
         [] { return new TSquareFilter(0.5f, 0.5f); },
         {0, 0, 400, 300},
         1e30f,
         1000},
        {"NaN centre", [] { return new TCircleFilter(NaN, Inf); }, {0, 0, 400, 300}, 10, 1000},
        {"far centre", [] { return new TCircleFilter(1e9f, -1e9f); }, {0, 0, 400, 300}, 10, 1000},
        {"empty content", [] { return new TSquareFilter(0.5f, 0.5f); }, {0, 0, 0, 0}, 10, 1000},
        {"inverted content", [] { return new TDiagLines(1, true); }, {400, 300, 0, 0}, 10, 1000},
        {"unknown diagonal mode",
         [] { return new TDiagLines(9, false); },
         {0, 0, 400, 300},
         10,
         1000},
        {"no duration", [] { return new TVLines(0.5f, 0.5f); }, {0, 0, 400, 300}, 10, 0},
        {"NaN duration", [] { return new TAlphaFilter; }, {0, 0, 400, 300}, 10, NaN},
        {"random, bad counts",
         [] { return new TRandomFilter(-1, 1 << 30, -9, NaN); },
         {0, 0, 400, 300},
         0,
         1000},
        {"slide, bad variant", [] { return new TSlideFilter(-3); }, {0, 0, 400, 300}, 0, 1000},
    };
    for (const Row& r : rows) {
        TOwned<TDrawFilter> f(r.Make());
        f->Init(r.Rect, r.Soft, r.Duration);
        f->ClipRect = {0, 0, 400, 300};
        // One filter goes through all the positions in turn, so a NaN or huge position must leave
        // it fit for the next call. The controller is new each time, so the triangles belong to a
        // single position.
        for (float pos : {0.0f, 1.0f, 500.0f, 1000.0f, NaN, -1.0f, 1e30f}) {
            auto c = Grid400x300();
            f->SetPosition(pos);
            EXPECT_NO_THROW(f->Draw(c.get())) << r.Name << " at " << pos;
            for (const TRecordedTriangle& t : c->AllTriangles())
                for (const TPoint4F& p : t.Positions) {
                    ASSERT_TRUE(t.Kind == TRecordedKind::Alpha || t.Kind == TRecordedKind::Grey)
                        << r.Name;
                    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << r.Name;
                    // Written as conditions that must hold, so a NaN opacity fails as well,
                    // because both comparisons are then false.
                    ASSERT_TRUE(p.z >= 0 && p.z <= 255) << r.Name << " z " << p.z;
                }
        }
    }
}

// The whole path on the fake device: the incoming picture (red left of x 500, blue from
// there) is rendered into a 768 x 256 screen's two cells, the outgoing one is black, and the
// filter draws the cells back; pixels show which picture is where.
TEST(DrawFilter, FiltersDrawTheRenderedCellsOntoTheScreen) {
    // Colours carry no alpha, because the probes below mask the pixel to its lower 24 bits.
    const uint32_t red = 0xFF0000u, blue = 0x0000FFu, black = 0;
    struct Probe {
        int32_t X, Y;
        uint32_t Colour;
    };
    struct Row {
        const char* Name;
        std::function<TDrawFilter*()> Make;
        float T;
        // Screen points chosen by hand from the geometry. For the slide from the left at 0.5 the
        // picture sits 384 pixels to the left: x 50 shows its column 434, red, x 200 shows 584,
        // blue, and x 500 is past its end, so black.
        std::vector<Probe> Probes;
    } rows[] = {
        {"slide from the left",
         [] { return new TSlideFilter(1); },
         0.5f,
         {{50, 128, red}, {200, 128, blue}, {350, 128, blue}, {500, 128, black}}},
        {"slide from the right",
         [] { return new TSlideFilter(2); },
         0.5f,
         {{100, 128, black}, {400, 128, red}, {700, 128, red}}},
        {"push from the top",
         [] { return new TPushFilter(3); },
         0.25f,
         {{100, 30, red}, {600, 30, blue}, {100, 100, black}, {600, 200, black}}},
        {"cross-fade, start", [] { return new TAlphaFilter; }, 0, {{100, 128, black}}},
        {"cross-fade, end",
         [] { return new TAlphaFilter; },
         1,
         {{100, 128, red}, {600, 128, blue}}},
        {"random cell, end",
         [] { return new TRandomFilter(1, 1, 3, 0); },
         1,
         {{100, 128, red}, {700, 200, blue}}},
        {"cross-fade, half way",
         [] { return new TAlphaFilter; },
         0.5f,
         {{100, 128, 0x7F0000u}, {600, 128, 0x00007Fu}}},
        {"random cells without spread, half way",
         [] { return new TRandomFilter(4, 2, 11, 0); },
         0.5f,
         {{100, 30, 0x7F0000u}, {600, 200, 0x00007Fu}}},
        {"circle",
         [] { return new TCircleFilter(0.5f, 0.5f); },
         0.5f,
         {{384, 128, red}, {560, 128, blue}, {604, 128, black}, {10, 10, black}}},
        {"circle, reverse",
         [] {
             // A block body is needed to set Reverse before the filter is handed over, ahead of
             // Init. The full radius is hypot(384, 128), about 405, so at 0.25 about 304 remains:
             // x 650 is 266 from the centre and inside, x 700 is 316 and outside.
             auto* f = new TCircleFilter(0.5f, 0.5f);
             f->Reverse = 1;
             return f;
         },
         0.25f,
         {{384, 128, red}, {650, 128, blue}, {700, 128, black}}},
        {"rhomb",
         [] { return new TRhombFilter(0.5f, 0.5f); },
         0.5f,
         {{384, 128, red}, {560, 128, blue}, {584, 228, black}, {250, 20, red}}},
        {"square",
         [] { return new TSquareFilter(0.5f, 0.5f); },
         0.5f,
         {{384, 128, red}, {560, 128, blue}, {384, 20, black}, {590, 128, black}}},
        {"horizontal strips",
         [] { return new TVLines(0.5f, 0.5f); },
         0.5f,
         {{100, 128, red}, {100, 70, red}, {100, 50, black}, {600, 180, blue}}},
        {"diagonal from the left corner",
         [] { return new TDiagLines(0, false); },
         0.25f,
         {{100, 100, red}, {200, 100, black}, {10, 200, red}}},
        {"diagonal from the left corner, leaning the other way",
         [] { return new TDiagLines(0, true); },
         0.25f,
         {{10, 250, red}, {200, 10, black}, {100, 200, red}}},
        {"diagonal from the opposite corner",
         [] { return new TDiagLines(2, false); },
         0.25f,
         {{700, 200, blue}, {600, 100, black}}},
        {"diagonal from the centre",
         [] { return new TDiagLines(1, false); },
         0.25f,
         {{384, 128, red}, {520, 100, blue}, {300, 50, black}}},
        {"push from the right",
         [] { return new TPushFilter(2); },
         0.5f,
         {{100, 128, black}, {400, 128, red}}},
        {"push from the bottom",
         [] { return new TPushFilter(4); },
         0.5f,
         {{100, 50, black}, {100, 200, red}, {600, 200, blue}}},
        {"slide from the top",
         [] { return new TSlideFilter(3); },
         0.5f,
         {{100, 50, red}, {100, 200, black}}},
        {"wipe from the left",
         [] { return new THLines(0, 0); },
         0.5f,
         {{100, 128, red}, {300, 128, red}, {450, 128, black}, {700, 128, black}}},
    };
    for (const Row& r : rows) {
        // Declared before the effecter, which is built on its screen, so that the screen is
        // destroyed after it.
        TFakeD3DScreen rig(768, 256);
        TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
        e->SetScreenRect({0, 0, 768, 256});
        e->SetClipRect({0, 0, 768, 256});
        TOwned<TDrawFilter> f(r.Make());
        f->Init({0, 0, 768, 256}, 0, 1000);
        f->ClipRect = {0, 0, 768, 256};
        f->SetPosition(r.T * 1000);
        // The callback paints the incoming picture into the cells, and the returned controller is
        // what the filter draws from. The flag is true for slides and pushes, whose constructors
        // set EdgeMode to 1.
        TD3DTriController* controller =
            e->RenderToTargets(f->EdgeMode != 0, [](TCustomD3DEffecter& eff, const TRect&) {
                // Fills a full-height rectangle with two triangles that share the diagonal from
                // its top left to its bottom right.
                auto band = [&](float l, float rr, uint32_t c) {
                    eff.Screen->DrawColoredTriangle2D({l, 0}, {rr, 0}, {rr, 256}, c, c, c);
                    eff.Screen->DrawColoredTriangle2D({l, 0}, {rr, 256}, {l, 256}, c, c, c);
                };
                band(0, 500, 0xFFFF0000u);
                band(500, 768, 0xFF0000FFu);
            });
        // Black plays the outgoing picture. It has to be laid down before Draw, which blends the
        // cells over it; clearing later would wipe the result.
        rig.Screen->Clear(0xFF000000u);
        f->Draw(controller);
        // At half opacity a full channel comes back as 0x7F, or 127. The cross-fade has 127.5
        // there, and random cells with no spread have a threshold of -128, which gives 255 - 128 =
        // 127.
        for (const Probe& p : r.Probes)
            EXPECT_EQ(rig.BackBuffer().Pixel(p.X, p.Y) & 0xFFFFFF, p.Colour)
                << r.Name << " at " << p.X << "," << p.Y;
    }
}

} // namespace
