/*
 * Checks the 3D transition effects at two levels. First the effects draw into a recording
 * controller, whose tiles keep the batches and triangles they receive, so that geometry, opacity
 * and shade can be compared with expected figures. Then one table of pixel probes runs the effects
 * through the render-target effecter, on a fake screen and, under Windows, on a Direct3D 9 device.
 * In both parts a filter gets Init, its clip rectangle and a position before it draws. The meaning
 * of z depends on the triangle kind: opacity in the Positions of an alpha triangle, depth in those
 * of a 3D one, whose grey level sits in the z of its Sources.
 */
#include "KivLib2/3DEngine/rixDrawFilter5.h"

#include "KivLib2/3DEngine/kivD3DEffecter.h"
#include "tests/support/FakeD3DScreen.h"
#include "tests/support/RecordingEffects.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "tests/support/D3D9Screen.h"

#include <cstdlib>
#endif

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr float Duration = 1000;
// The sides differ, so an effect that mixed up x and y would miss the expected values. The centre
// is (200, 150), which the half-way checks of the overturn rely on.
const TRect Content{0, 0, 400, 300};

// A 2 x 2 grid over the content, cut where render targets would be.
TRecordingEffectController Grid() {
    // The cuts at 256 leave cells of unequal size, 256 and 144 wide, 256 and 44 high, so triangles
    // that cross a cut have to be split or placed correctly in four tiles.
    return TRecordingEffectController({0, 256, 400}, {0, 256, 300});
}

// Settings that a test assigns to the filter's own fields, such as a roll's radius, have to be in
// place before the first Draw, not before this call.
void Prepare(TDrawFilter& f, const TRect& clip = Content, float soft = 20) {
    f.Init(Content, soft, Duration);
    f.ClipRect = clip;
}

// t is the progress from 0 to 1; 0.25 becomes position 250 of 1000. The records are cleared first,
// so a test that draws repeatedly with one controller judges the last draw alone.
void DrawAt(TDrawFilter& f, TRecordingEffectController& c, double t) {
    c.ClearRecords();
    f.SetPosition(float(t * Duration));
    f.Draw(&c);
}

TEST(Ease2, SlowFastSlow) {
    // The rows take both halves of the curve and their joint: 0.25 gives 2 * 0.0625 = 0.125, 0.75
    // gives 1 - 2 * 0.0625 = 0.875, and at 0.5 both formulas give 0.5.
    struct Row {
        float x, y;
    } rows[] = {{0, 0}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1, 1}};
    for (const Row& r : rows)
        EXPECT_FLOAT_EQ(Ease2(r.x), r.y) << r.x;
}

// With the centre at (200, 150), a quarter turn brings the hand from straight up to straight
// right, so (350, 50) is swept and (350, 250) is not. The probes lie well inside the quadrants,
// away from the hand's edge, so they expect full opacity or none.
TEST(TClockEffect, SweepsClockwiseOrMirrored) {
    struct Row {
        bool ccw;
        double t;
        double x, y;
        double alpha;
        const char* shows;
    } rows[] = {
        {false, 0.25, 350, 50, 255, "a quarter has swept the upper right in"},
        {false, 0.25, 350, 250, 0, "but not the lower right"},
        {false, 0.25, 50, 50, 0, "nor the upper left"},
        {false, 0.75, 50, 250, 255, "three quarters have the lower left"},
        {false, 0.75, 50, 50, 0, "but not the upper left"},
        {true, 0.25, 50, 50, 255, "counter-clockwise takes the upper left first"},
        {true, 0.25, 350, 50, 0, "and leaves the upper right"},
        {false, 1.0, 200, 280, 255, "the end shows everything"},
        {true, 1.0, 10, 10, 255, "mirrored too"},
    };
    for (const Row& r : rows) {
        TClockEffect clock(r.ccw, 0.5f, 0.5f);
        Prepare(clock);
        TRecordingEffectController c = Grid();
        DrawAt(clock, c, r.t);
        EXPECT_NEAR(c.AlphaAt(r.x, r.y), r.alpha, 0.5) << r.shows;
        for (const TRecordedTriangle& t : c.AllTriangles()) {
            EXPECT_EQ(t.Kind, TRecordedKind::Alpha);
            // Zero is allowed because cutting along the grid can leave slivers without area; a
            // clearly negative value would mean a triangle wound the other way.
            EXPECT_GE(t.Cross(), -1e-6) << "every triangle runs clockwise: " << r.shows;
        }
        // The whole sweep must reach a tile as a single batch, textured and without modulation,
        // since the opacity travels in the vertices and no shade is applied.
        for (int32_t col = 0; col < 2; ++col)
            for (int32_t row = 0; row < 2; ++row) {
                ASSERT_EQ(c.Tile(col, row)->Batches.size(), 1u) << r.shows;
                EXPECT_TRUE(c.Tile(col, row)->Batches[0].Textured);
                EXPECT_FALSE(c.Tile(col, row)->Batches[0].Modulate);
            }
    }
}

TEST(TClockEffect, StartDrawsNothingAndClipScales) {
    TClockEffect clock(false, 0.5f, 0.5f);
    Prepare(clock);
    TRecordingEffectController c = Grid();
    DrawAt(clock, c, 0);
    EXPECT_TRUE(c.AllTriangles().empty()) << "nothing is swept at the start";

    // Content half the clip's size: the same picture, scaled into the clip.
    TClockEffect small(false, 0.5f, 0.5f);
    // The content is 200 x 150 and the clip 400 x 300, a scale of 2. The probes are therefore
    // given in clip coordinates and expect the same result as the unscaled quarter turn.
    small.Init({0, 0, 200, 150}, 10, Duration);
    small.ClipRect = Content;
    DrawAt(small, c, 0.25);
    EXPECT_NEAR(c.AlphaAt(350, 50), 255, 0.5);
    EXPECT_NEAR(c.AlphaAt(350, 250), 0, 0.5);
}

// Variants 9 to 16 share the directions of 1 to 8 and set Reverse: variant 11 is direction 3 run
// backwards, so it starts at opacity 255 and ends at 0.
TEST(TBroomEffect, EveryDirectionSweepsInAndReverseSweepsBack) {
    for (int32_t variant = 1; variant <= 16; ++variant) {
        TBroomEffect broom(variant, 40);
        Prepare(broom);
        EXPECT_EQ(broom.Reverse, variant > 8 ? 1 : 0);
        EXPECT_EQ(broom.Direction, variant > 8 ? variant - 8 : variant);
        TRecordingEffectController c = Grid();
        const double atStart = variant > 8 ? 255 : 0;
        DrawAt(broom, c, 0);
        EXPECT_NEAR(c.AlphaAt(200, 150), atStart, 0.5) << "variant " << variant;
        DrawAt(broom, c, 1);
        EXPECT_NEAR(c.AlphaAt(200, 150), 255 - atStart, 0.5) << "variant " << variant;
        DrawAt(broom, c, 0.5);
        // Half way, a vertex at 0 and one at 255 must both turn up, which shows that the broom's
        // edge lies inside the picture; values outside that range would not be valid opacities.
        bool seen0 = false, seen255 = false;
        for (const TRecordedTriangle& t : c.AllTriangles())
            for (const TPoint4F& p : t.Positions) {
                seen0 = seen0 || p.z == 0;
                seen255 = seen255 || p.z == 255;
                EXPECT_GE(p.z, 0);
                EXPECT_LE(p.z, 255);
            }
        EXPECT_TRUE(seen0 && seen255) << "half way both sides show, variant " << variant;
    }
}

TEST(TBroomEffect, UnknownDirectionDrawsNothing) {
    TBroomEffect broom(0, 40);
    Prepare(broom);
    TRecordingEffectController c = Grid();
    DrawAt(broom, c, 0.5);
    EXPECT_TRUE(c.AllTriangles().empty());
    // A direction outside the range must be turned away before the generator is made, so the
    // pointer is still null after a Draw.
    EXPECT_EQ(broom.Broom, nullptr);
}

// The reversed variants reuse the types of the forward ones in another order: 5, 6, 7 and 8 have
// the types of 3, 4, 1 and 2. Variant 5 thus gives type 2 for class 14 and type 8 for class 15, as
// variant 3 does.
TEST(TRollEffect2, DirectionTable) {
    struct Row {
        int32_t variant, axis, diagonal;
    } rows[] = {{1, 1, 5}, {2, 4, 7}, {3, 2, 8}, {4, 3, 6},
                {5, 2, 8}, {6, 3, 6}, {7, 1, 5}, {8, 4, 7}};
    for (const Row& r : rows) {
        EXPECT_EQ(TRollEffect2::RollType(14, r.variant), r.axis) << r.variant;
        EXPECT_EQ(TRollEffect2::RollType(15, r.variant), r.diagonal) << r.variant;
    }
    // Type 0 is the answer for a variant below or above 1..8 as well as for a class other than 14
    // and 15.
    EXPECT_EQ(TRollEffect2::RollType(14, 0), 0);
    EXPECT_EQ(TRollEffect2::RollType(15, 9), 0);
    EXPECT_EQ(TRollEffect2::RollType(13, 1), 0);
}

void SetUpRoll(TRollEffect2& roll, bool is3D, bool backColour) {
    roll.Radius = 40;
    roll.Roll3D = is3D ? 1 : 0;
    roll.Curving = 0.125f;
    roll.RollVariants = 1;
    roll.UseBackColour = backColour ? 1 : 0;
    // The components run blue, green, red, so the last one is the red that the curl test looks for
    // in bits 16 to 23 of a vertex colour.
    roll.BackColour = {0, 0, 255}; // red
}

// Adds up the triangle areas in the source picture as half the cross product of two edges. The
// absolute value keeps triangles of opposite winding from cancelling out. A gap lowers the sum and
// an overlap raises it: two halves of a 400 x 300 page give 60000 each, 120000 together.
double SourceArea(const std::vector<TRecordedTriangle>& tris) {
    double a = 0;
    for (const TRecordedTriangle& t : tris) {
        const TPoint3F &p = t.Sources[0], &q = t.Sources[1], &r = t.Sources[2];
        a += std::fabs((double(q.x) - p.x) * (double(r.y) - p.y) -
                       (double(q.y) - p.y) * (double(r.x) - p.x)) /
             2;
    }
    return a;
}

// A flat page is the state in which nothing may differ from the plain picture: each vertex sits on
// its source point at depth 0, fully lit, and the source area equals the whole clip. The 3D
// setting must make no difference here.
TEST(TRollEffect2, FlatAtTheEndOfEveryRoll) {
    for (int32_t cls : {14, 15})
        for (int32_t variant = 1; variant <= 8; ++variant)
            for (bool is3D : {false, true}) {
                TRollEffect2 roll(cls, variant);
                SetUpRoll(roll, is3D, false);
                Prepare(roll);
                EXPECT_EQ(roll.EdgeMode, 1);
                EXPECT_EQ(roll.Reverse, variant > 4 ? 1 : 0);
                TRecordingEffectController c = Grid();
                // Reversed rolls start flat; the others end flat.
                DrawAt(roll, c, variant > 4 ? 0 : 1);
                std::vector<TRecordedTriangle> tris = c.AllTriangles();
                ASSERT_FALSE(tris.empty()) << cls << "/" << variant;
                for (const TRecordedTriangle& t : tris) {
                    EXPECT_EQ(t.Kind, TRecordedKind::Grey3D);
                    for (int i = 0; i < 3; ++i) {
                        EXPECT_NEAR(t.Positions[size_t(i)].x, t.Sources[size_t(i)].x, 1e-3);
                        EXPECT_NEAR(t.Positions[size_t(i)].y, t.Sources[size_t(i)].y, 1e-3);
                        EXPECT_EQ(t.Positions[size_t(i)].z, 0);
                        EXPECT_NEAR(t.Sources[size_t(i)].z, 255, 1e-3) << "flat is lit";
                    }
                }
                EXPECT_NEAR(SourceArea(tris), 400.0 * 300.0, 1) << cls << "/" << variant;
            }
}

// Within a tile the front faces come as the first batch and the back faces as the second, so the
// curled part is drawn over the page it rises from. Batch 1 is textured with grey levels, or
// untextured with solid colours if the back colour is in use.
TEST(TRollEffect2, CurlShowsShadedBacksAfterTheFronts) {
    for (int32_t cls : {14, 15})
        for (bool backColour : {false, true}) {
            TRollEffect2 roll(cls, 1);
            SetUpRoll(roll, true, backColour);
            Prepare(roll);
            TRecordingEffectController c = Grid();
            DrawAt(roll, c, 0.5);
            int32_t backs = 0, fronts = 0;
            // Starts at 0, the depth of the flat page, so the final check passes only if some
            // back-face vertex was found at a negative depth, which is nearer to the viewer.
            double minDepth = 0;
            for (int32_t col = 0; col < 2; ++col)
                for (int32_t row = 0; row < 2; ++row) {
                    const auto& batches = c.Tile(col, row)->Batches;
                    ASSERT_EQ(batches.size(), 2u) << "one front and one back batch";
                    EXPECT_TRUE(batches[0].Textured && batches[0].Modulate);
                    EXPECT_EQ(batches[1].Textured, !backColour);
                    for (const TRecordedTriangle& t : batches[0].Triangles) {
                        ++fronts;
                        EXPECT_EQ(t.Kind, TRecordedKind::Grey3D);
                    }
                    for (const TRecordedTriangle& t : batches[1].Triangles) {
                        ++backs;
                        EXPECT_EQ(t.Kind,
                                  backColour ? TRecordedKind::Solid3D : TRecordedKind::Grey3D);
                        for (int i = 0; i < 3; ++i) {
                            minDepth = std::min(minDepth, double(t.Positions[size_t(i)].z));
                            if (backColour) {
                                // Red scaled by the shade, 50 to 255.
                                uint32_t colour = t.Colours[size_t(i)];
                                EXPECT_EQ(colour >> 24, 255u);
                                EXPECT_EQ(colour & 0xFFFFu, 0u) << "only red in the colour";
                                // The shade multiplies the colour and is shifted down by 8 bits,
                                // so full red does not stay 255: shade 50 gives 12750 >> 8 = 49
                                // and shade 255 gives 65025 >> 8 = 254.
                                EXPECT_GE((colour >> 16) & 255, 255u * 50 >> 8);
                                EXPECT_LE((colour >> 16) & 255, 255u * 255 >> 8);
                            } else {
                                EXPECT_GE(t.Sources[size_t(i)].z, 50 - 1e-3);
                                EXPECT_LE(t.Sources[size_t(i)].z, 255 + 1e-3);
                            }
                        }
                    }
                }
            EXPECT_GT(fronts, 0);
            EXPECT_GT(backs, 0) << "half way the curl shows its back";
            EXPECT_LT(minDepth, 0) << "a 3D curl comes towards the viewer";
        }
}

// The strip width is a tenth of the radius in whole numbers, at least 3, and a fixed 8 from radius
// 100: 40 gives 4, 99 gives 9, and 2 gives 0, raised to 3. The angles are 3/2 pi with the roll
// variants and pi without.
TEST(TRollEffect2, RollerSettings) {
    struct Row {
        int32_t radius;
        uint8_t variants;
        int32_t usedRadius, band;
        float maxAngle;
        const char* shows;
    } rows[] = {
        {40, 1, 40, 4, 4.712389f, "the roll variants curl three quarters of a turn"},
        {40, 0, 40, 4, 3.1415927f, "without them half a turn"},
        {0, 0, 2, 3, 3.1415927f, "a radius below 2 is 2, strips at least 3 wide"},
        {-7, 0, 2, 3, 3.1415927f, "a negative radius too"},
        {99, 0, 99, 9, 3.1415927f, "strips a tenth of the radius"},
        {100, 0, 100, 8, 3.1415927f, "but 8 from a radius of 100"},
    };
    for (const Row& r : rows) {
        TRollEffect2 roll(14, 1);
        roll.Radius = r.radius;
        roll.RollVariants = r.variants;
        Prepare(roll);
        TRecordingEffectController c = Grid();
        DrawAt(roll, c, 0.5);
        ASSERT_TRUE(roll.Roller) << r.shows;
        // The raised radius is written back to the filter's own field, so a caller that set 0 or
        // -7 reads 2 after the first Draw.
        EXPECT_EQ(roll.Radius, r.usedRadius) << r.shows;
        EXPECT_EQ(roll.Roller->Radius, float(r.usedRadius)) << r.shows;
        EXPECT_EQ(roll.Roller->BandWidth, r.band) << r.shows;
        EXPECT_FLOAT_EQ(roll.Roller->MaxAngle, r.maxAngle) << r.shows;
        // These two levels bound the shades in the curl test, which expects its back faces between
        // 50 and 255.
        EXPECT_EQ(roll.Roller->Light, 255);
        EXPECT_EQ(roll.Roller->Dark, 50);
    }
}

// One filter object is kept through three grids, so separators left over from an earlier grid
// would show up as wrong maps or areas. The area follows the controller's Clip; the filter's own
// ClipRect stays at 400 x 300 throughout. Progress 1 is used because the page is then flat and its
// source area can be compared with the clip.
TEST(TRollEffect2, NewGridOrClipBuildsTheSeparatorsAgain) {
    TRollEffect2 roll(14, 1);
    SetUpRoll(roll, false, false);
    Prepare(roll);
    TRecordingEffectController c({0, 256, 512, 640}, {0, 256, 480});
    c.Clip = {0, 0, 640, 480};
    DrawAt(roll, c, 1);
    EXPECT_EQ(roll.ColumnMap.size(), 3u);
    // The screen shrinks: one column, a smaller clip.
    c.Regrid({0, 256}, {0, 256});
    c.Clip = {10, 10, 200, 250};
    DrawAt(roll, c, 1);
    EXPECT_EQ(roll.ColumnMap.size(), 1u);
    // The clip from (10, 10) to (200, 250) measures 190 x 240 and lies inside the single 256 x 256
    // cell.
    EXPECT_NEAR(SourceArea(c.AllTriangles()), 190.0 * 240.0, 1) << "the new clip is covered";
    // A clip that misses the first row and column still keeps the cells it covers.
    c.Regrid({0, 256, 512}, {0, 256, 512});
    c.Clip = {300, 300, 500, 500};
    DrawAt(roll, c, 1);
    // The clip begins at 300, past the cut at 256, so just the second column and row are kept. The
    // map must hold the controller's index 1, not the index 0 that the kept column has among the
    // separators; otherwise the triangles would go to the wrong tile.
    EXPECT_EQ(roll.ColumnMap, (std::vector<int32_t>{1}));
    EXPECT_EQ(roll.RowMap, (std::vector<int32_t>{1}));
    EXPECT_NEAR(SourceArea(c.AllTriangles()), 200.0 * 200.0, 1);
}

// The placed corners of the overturn's textured batches.
std::vector<TRecordedTriangle> Panel(TRecordingEffectController& c) {
    // The black fill is untextured, so the test on Textured leaves it out and the item's own
    // triangles remain.
    std::vector<TRecordedTriangle> out;
    for (int32_t col = 0; col < c.ColumnCount; ++col)
        for (int32_t row = 0; row < c.RowCount; ++row)
            for (const TRecordedBatch& b : c.Tile(col, row)->Batches)
                if (b.Textured)
                    out.insert(out.end(), b.Triangles.begin(), b.Triangles.end());
    return out;
}

// The item gives two triangles for each of the four cells, hence 8. Edge-on, variants 1 and 2
// collapse onto x = 200 and variants 3 and 4 onto y = 150, with the shade down at 100. The
// expected values are the same with and without smoothing, and for both kinds of centre.
TEST(TOverturnEffect, FaceOnAtBothEndsEdgeOnHalfWay) {
    struct Row {
        double t;
        float grey;
        bool sameAsSources;
        const char* shows;
    } rows[] = {
        {0, 255, true, "the start is face-on"},
        {0.5, 100, false, "half way is edge-on"},
        {1, 255, true, "the end is face-on again and not mirrored"},
    };
    for (int32_t variant = 1; variant <= 4; ++variant)
        for (bool centre : {false, true})
            for (bool smooth : {false, true})
                for (const Row& r : rows) {
                    TOverturnEffect flip(variant, 0.5f, centre, smooth);
                    Prepare(flip);
                    TRecordingEffectController c = Grid();
                    DrawAt(flip, c, r.t);
                    // Every tile is first filled black.
                    for (int32_t col = 0; col < 2; ++col)
                        for (int32_t row = 0; row < 2; ++row) {
                            const TRecordedBatch& fill = c.Tile(col, row)->Batches.at(0);
                            EXPECT_FALSE(fill.Textured);
                            ASSERT_EQ(fill.Triangles.size(), 2u);
                            for (uint32_t colour : fill.Triangles[0].Colours)
                                EXPECT_EQ(colour, 0xFF000000u);
                        }
                    std::vector<TRecordedTriangle> panel = Panel(c);
                    ASSERT_EQ(panel.size(), 8u) << r.shows;
                    for (const TRecordedTriangle& t : panel)
                        for (int i = 0; i < 3; ++i) {
                            const TPoint4F& p = t.Positions[size_t(i)];
                            const TPoint3F& s = t.Sources[size_t(i)];
                            EXPECT_EQ(s.z, r.grey) << r.shows;
                            // Position equal to source at the end as well as at the start is what
                            // rules out a mirrored picture: after a plain half turn, a corner at x
                            // = 0 would lie at x = 400.
                            if (r.sameAsSources) {
                                EXPECT_NEAR(p.x, s.x, 1e-3) << r.shows << " " << variant;
                                EXPECT_NEAR(p.y, s.y, 1e-3) << r.shows << " " << variant;
                                EXPECT_NEAR(p.z, 0, 1e-3) << r.shows;
                            } else if (variant <= 2) {
                                EXPECT_NEAR(p.x, 200, 1e-3) << "zero width";
                            } else {
                                EXPECT_NEAR(p.y, 150, 1e-3) << "zero height";
                            }
                        }
                }
}

// Compares the nearest and farthest vertex with the sine of the turn, scaled by half the turning
// side and the curving of 0.5. Smoothing is off, so progress and angle stay proportional. For
// variant 1 at 0.3, s is 0.809 * 200 * 0.5 = 80.9: the depths run from -80.9 to 80.9 about the
// centre, or from 0 to 161.8 with one edge held at depth 0.
TEST(TOverturnEffect, DepthOfTheTurningEdges) {
    for (int32_t variant = 1; variant <= 4; ++variant)
        for (bool centre : {false, true})
            for (double t : {0.1, 0.3, 0.45, 0.6, 0.9}) {
                TOverturnEffect flip(variant, 0.5f, centre, false);
                Prepare(flip);
                TRecordingEffectController c = Grid();
                DrawAt(flip, c, t);
                double lo = 1e9, hi = -1e9;
                for (const TRecordedTriangle& tri : Panel(c))
                    for (const TPoint4F& p : tri.Positions) {
                        lo = std::min(lo, double(p.z));
                        hi = std::max(hi, double(p.z));
                    }
                double half = variant <= 2 ? 200 : 150;
                double s = std::fabs(std::sin(t * Pi)) * half * 0.5;
                if (centre) {
                    EXPECT_NEAR(lo, -s, 1e-2) << "one edge comes forward";
                    EXPECT_NEAR(hi, s, 1e-2) << "the other goes back";
                } else {
                    EXPECT_NEAR(lo, 0, 1e-3) << "no edge comes in front of depth 0";
                    EXPECT_NEAR(hi, 2 * s, 1e-2);
                }
            }
}

// Pass is given by the caller and not counted inside the effect, so a repeated frame cannot swap
// the two items. Pass 0 brings the fill and the item behind, pass 1 the front item alone.
TEST(TTwoSlidesEffect, DrawPassChoosesTheItemNotACount) {
    const float depth = 4, maxAngle = 60;
    for (int32_t direction = 1; direction <= 4; ++direction) {
        TTwoSlidesEffect slides(direction, depth, 1, maxAngle);
        Prepare(slides);
        TRecordingEffectController c = Grid();
        // The same pass drawn twice (a frame that failed and was drawn again) draws the
        // same thing both times.
        for (int repeat = 0; repeat < 2; ++repeat) {
            c.ClearRecords();
            slides.SetPosition(0);
            slides.DrawPass(&c, 0);
            const TRecordedBatch& fill = c.Tile(0, 0)->Batches.at(0);
            EXPECT_FALSE(fill.Textured) << "the first draw fills black";
            const TRecordedBatch& behind = c.Tile(0, 0)->Batches.at(1);
            ASSERT_GE(behind.Triangles.size(), 2u);
            // At the start the first item lies deep and turned, not moved sideways.
            for (int i = 0; i < 3; ++i) {
                const TPoint4F& p = behind.Triangles[0].Positions[size_t(i)];
                const TPoint3F& s = behind.Triangles[0].Sources[size_t(i)];
                EXPECT_NEAR(p.x, s.x, 1e-3);
                EXPECT_NEAR(p.y, s.y, 1e-3);
                // The item behind lies at least the picture height times the depth factor away:
                // 300 * 4 = 1200.
                EXPECT_GE(p.z, 300 * depth - 1e-2) << "direction " << direction;
            }
        }
        c.ClearRecords();
        // The position is still 0 from the loop above; clearing the records does not touch the
        // filter.
        slides.DrawPass(&c, 1);
        const auto& batches = c.Tile(0, 0)->Batches;
        ASSERT_EQ(batches.size(), 1u) << "the second draw does not fill";
        EXPECT_TRUE(batches[0].Textured && batches[0].Modulate);
        for (int i = 0; i < 3; ++i) {
            const TPoint4F& p = batches[0].Triangles[0].Positions[size_t(i)];
            const TPoint3F& s = batches[0].Triangles[0].Sources[size_t(i)];
            EXPECT_NEAR(p.x, s.x, 1e-3);
            EXPECT_NEAR(p.y, s.y, 1e-3);
            EXPECT_NEAR(p.z, 0, 1e-3) << "the front item lies in place";
            EXPECT_EQ(s.z, 255);
        }
        // Two triangles are the item's part in this cell; directions 1 and 2 add two more for its
        // mirror image.
        EXPECT_EQ(batches[0].Triangles.size(), direction <= 2 ? 4u : 2u)
            << "horizontal slides add their reflection";
    }
}

TEST(TTwoSlidesEffect, ReflectionFadesDownwards) {
    TTwoSlidesEffect slides(1, 4, 1, 60);
    Prepare(slides);
    TRecordingEffectController c = Grid();
    slides.SetPosition(0);
    slides.DrawPass(&c, 1);
    // Both rows' reflections: the level falls from 128 at the bottom line to about 0 a
    // third of the way down the picture.
    float top = 1e9f;
    // Row 0 has to be read first. Each new smallest y must already be nearly black, and row 1
    // reaches up no farther than the cut at 256, where the level is still about 99.8.
    for (int32_t row = 0; row < 2; ++row) {
        const auto& tris = c.Tile(0, row)->Batches.at(0).Triangles;
        ASSERT_EQ(tris.size(), 4u);
        // Triangles 0 and 1 are the item itself; 2 and 3 are its reflection.
        for (size_t k = 2; k < 4; ++k)
            for (int i = 0; i < 3; ++i) {
                const TPoint3F& s = tris[k].Sources[size_t(i)];
                const TPoint4F& p = tris[k].Positions[size_t(i)];
                EXPECT_NEAR(s.z, std::max(0.0f, s.y * 192 / 300 - 64), 1e-3);
                EXPECT_NEAR(p.y, 600 - s.y, 1e-3) << "mirrored below the clip";
                if (s.y == 300) {
                    EXPECT_NEAR(s.z, 128, 1e-3);
                }
                if (s.y < top) {
                    top = s.y;
                    EXPECT_LT(s.z, 1) << "about 0 where the reflection starts";
                }
            }
    }
    EXPECT_NEAR(top, 99, 1e-3);
}

// The 3D effects drawn at fixed progress through the render-target effecter: a red item
// rendered into the cells, drawn through the effect onto a black back buffer of 512 x 256.
// One table for the fake screen and the real device.
struct TPixelProbe {
    int32_t x, y;
    // Red, green and blue without alpha, red in the high byte.
    uint32_t rgb;
};

struct TPixelRow {
    const char* shows;
    // Returns a new filter that the caller owns. Making one per run keeps state built at an
    // earlier Draw, or for another screen, out of the next run.
    std::function<TDrawFilter*()> make;
    double t;
    std::vector<TPixelProbe> probes;
};

constexpr uint32_t Red = 0xFF0000u, Black = 0;

// The source picture is plain red and the back buffer black, so a probe tells whether the effect
// has shown the item at that point. On the 512 x 256 screen the clock's centre is (256, 128), and
// the probes keep clear of the hand and of the line y = 128 onto which the edge-on overturn
// collapses.
std::vector<TPixelRow> PixelRows() {
    return {
        {"a quarter of the clock shows the upper right",
         [] { return new TClockEffect(false, 0.5f, 0.5f); },
         0.25,
         {{400, 30, Red}, {400, 220, Black}, {100, 30, Black}, {100, 220, Black}}},
        {"three quarters of the mirrored clock leave the upper right",
         [] { return new TClockEffect(true, 0.5f, 0.5f); },
         0.75,
         {{100, 30, Red}, {100, 220, Red}, {400, 220, Red}, {400, 30, Black}}},
        {"a finished broom shows everything",
         [] { return new TBroomEffect(2, 30); },
         1,
         {{5, 5, Red}, {506, 250, Red}, {256, 128, Red}}},
        {"an unstarted broom shows nothing",
         [] { return new TBroomEffect(6, 30); },
         0,
         {{5, 5, Black}, {506, 250, Black}, {256, 128, Black}}},
        {"a flat page at the end of the roll",
         [] {
             // Left at its default of 0, the radius would be raised to 2 at the first Draw.
             auto* r = new TRollEffect2(14, 2);
             r->Radius = 30;
             return r;
         },
         1,
         {{5, 5, Red}, {300, 128, Red}, {506, 250, Red}}},
        {"the overturn starts face-on",
         [] { return new TOverturnEffect(1, 0.5f, false, true); },
         0,
         {{5, 5, Red}, {300, 128, Red}, {506, 250, Red}}},
        {"and is edge-on half way",
         [] { return new TOverturnEffect(3, 0.5f, false, true); },
         0.5,
         {{5, 5, Black}, {300, 60, Black}, {506, 250, Black}}},
        {"the front one of two slides lies in place at the start",
         [] { return new TTwoSlidesEffect(3, 4, 1, 60); },
         0,
         {{5, 5, Red}, {300, 128, Red}, {506, 250, Red}}},
    };
}

// Paints two triangles that meet along the diagonal and cover the whole 512 x 256 screen,
// whichever rectangle is asked for, so no render target is left partly unpainted.
void DrawRed(TCustomD3DEffecter& eff, const TRect&) {
    eff.Screen->DrawColoredTriangle2D({0, 0}, {512, 0}, {512, 256}, 0xFFFF0000u, 0xFFFF0000u,
                                      0xFFFF0000u);
    eff.Screen->DrawColoredTriangle2D({0, 0}, {512, 256}, {0, 256}, 0xFFFF0000u, 0xFFFF0000u,
                                      0xFFFF0000u);
}

// One frame of the row's effect on the screen, both draws for the two slides.
void DrawRow(TD3DScreen* screen, const TPixelRow& r) {
    const TRect all{0, 0, 512, 256};
    // The effecter needs its screen and clip rectangles before it renders to its targets. Both it
    // and the filter are owned here and end with the function, while the screen belongs to the
    // caller and outlives them.
    TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(screen));
    e->SetScreenRect(all);
    e->SetClipRect(all);
    TOwned<TDrawFilter> f(r.make());
    f->Init(all, 8, Duration);
    f->ClipRect = all;
    f->SetPosition(float(r.t * Duration));
    screen->BeginScene();
    screen->Clear(0xFF000000u);
    // Only the two slides need to be told which draw of the frame this is; for the other filters
    // the cast gives null and the loop runs once.
    auto* two = dynamic_cast<TTwoSlidesEffect*>(f.get());
    for (int32_t pass = 0; pass < (two ? 2 : 1); ++pass) {
        // The item is rendered into the cells anew for each pass, with the filter's own edge mode
        // deciding the first argument.
        TD3DTriController* c = e->RenderToTargets(f->EdgeMode != 0, DrawRed);
        if (two)
            two->DrawPass(c, pass);
        else
            f->Draw(c);
    }
    screen->EndScene(false);
}

TEST(Effects3D, PixelsAtFixedProgress) {
    for (const TPixelRow& r : PixelRows()) {
        // A new screen for each row keeps pixels of the previous effect out of the probes. The
        // mask drops the alpha byte, which the table does not hold, and the colours must match
        // exactly.
        TFakeD3DScreen rig(512, 256, 256);
        DrawRow(rig.Screen.get(), r);
        for (const TPixelProbe& p : r.probes)
            EXPECT_EQ(rig.BackBuffer().Pixel(p.x, p.y) & 0xFFFFFF, p.rgb)
                << r.shows << " at " << p.x << ", " << p.y;
    }
}

#ifdef _WIN32
TEST(Effects3DDirect3D9, PixelsAtFixedProgress) {
    // With this environment variable set, the test is skipped instead of failing at the screen's
    // creation.
    if (std::getenv("KIV_EXPECT_NO_D3D"))
        GTEST_SKIP() << "d3d9.dll hidden";
    for (const TPixelRow& r : PixelRows()) {
        TD3D9Screen rig(512, 256);
        ASSERT_TRUE(rig.Screen);
        DrawRow(rig.Screen.get(), r);
        // The picture is read back from the render target once DrawRow has ended the scene. A
        // device may round differently, so a channel may be off by 3; green is expected near 0 in
        // either case, since both red and black have none.
        TOwned<TSysDirectWrapper> bitmap = ReadSurface(*rig.Screen->Renderer->GetRenderTarget());
        for (const TPixelProbe& p : r.probes) {
            const TFColorA c = bitmap->Line32(p.y)[p.x];
            EXPECT_NEAR(c.R, (p.rgb >> 16) & 255, 3) << r.shows << " at " << p.x << ", " << p.y;
            EXPECT_NEAR(c.G, 0, 3) << r.shows << " at " << p.x << ", " << p.y;
        }
    }
}
#endif

} // namespace
