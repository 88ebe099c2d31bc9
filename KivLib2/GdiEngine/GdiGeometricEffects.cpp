/*
 * Draws a transition between two source pictures, A and B, whose moving front can be a circle,
 * straight lines, a diamond, a rectangle, a clock hand or random blocks. A Create function
 * measures how far progress must get before each pixel turns and stores that in a map, together
 * with the smallest and largest value per cell and the range of progress. Draw turns progress into
 * a threshold on the same scale: pixels below it show A, pixels 256 or more above it show B, and
 * those between are blended by ComposeRun. Drawing is incremental, because Draw compares the
 * threshold with that of the previous call and works from the Changed flags in the cells of both
 * sources and the output.
 */
#include "KivLib2/GdiEngine/GdiGeometricEffects.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Degrees = 180.0 / Pi;

// Two parabolas joined in the middle: the lower half is filled upwards and the upper half is its
// mirror image. Entry 64 is 64 * 64 / 128 = 32 and its mirror, entry 191, is 255 - 32 = 223. The
// ends are exactly 0 and 255, and the middle steps from 126 to 129.
std::array<int32_t, 256> MakeEaseTable() {
    std::array<int32_t, 256> e{};
    for (int32_t i = 0; i < 128; ++i) {
        e[size_t(i)] = i * i / 128;
        e[size_t(255 - i)] = 255 - i * i / 128;
    }
    return e;
}

uint32_t ClockSeed() {
    const auto now = std::chrono::high_resolution_clock::now().time_since_epoch();
    const uint64_t ticks =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // Folding the high half into the low one keeps the slowly changing upper bits in the seed; the
    // low 32 bits of a nanosecond count alone repeat about every 4.3 seconds.
    return uint32_t(ticks ^ (ticks >> 32));
}

// Returned by reference so that SetRandomSeedSource can replace the stored function in place. The
// static is set to the clock on first use.
TRandomSeedSource& SeedSource() {
    static TRandomSeedSource source = ClockSeed;
    return source;
}

// The random generator of the blocks: a 32-bit linear congruence, Random(n) taking the high
// half of seed x n, so that every n gives values 0 .. n - 1 (0 for n <= 0).
class TBlockRandom {
public:
    explicit TBlockRandom(uint32_t seed) : m_seed(seed) {}
    int32_t Next(int32_t n) {
        // The state steps before n is tested, so a call with n <= 0 still uses up one number and
        // later draws do not depend on the ranges asked for earlier. The product wraps modulo
        // 2^32, as the congruence needs.
        m_seed = m_seed * 134775813u + 1u;
        if (n <= 0)
            return 0;
        return int32_t((uint64_t(m_seed) * uint64_t(n)) >> 32);
    }

private:
    uint32_t m_seed;
};

int32_t Clamp32(int64_t v, int64_t lo, int64_t hi) {
    return int32_t(std::clamp(v, lo, hi));
}

// The clock angle of (dx, dy) from a pivot in degrees: 0 at the top, growing clockwise.
double ClockAngle(double dx, double dy, double aspect, bool typeFour) {
    // Kept apart to avoid dividing by zero. Straight up gives 360 rather than 0, and so does the
    // pivot itself, where dy is 0 too.
    if (dx == 0)
        return dy > 0 ? 180.0 : 360.0;
    const double a = std::atan(dy / (aspect * dx)) * Degrees;
    // The right half normally gives 0 to 180 and the left half 180 to 360, so the angle jumps at
    // the top. With typeFour the right half is raised by a full turn, 45 becoming 405, and the
    // angle runs on from 270 to 450 across the top.
    if (dx > 0)
        return a + 90.0 + (typeFour ? 360.0 : 0.0);
    return a + 270.0;
}

// trunc(2 atan((s / 2) / r)) in degrees: the soft width seen from the pivot.
int32_t SweepBand(double s, double gx, double gy) {
    const double r = std::sqrt(gx * gx + gy * gy);
    return SaturatingTrunc(2.0 * std::atan((s / 2.0) / r) * Degrees);
}

int32_t TruncDegrees(double ratio) {
    return SaturatingTrunc(std::atan(ratio) * Degrees);
}

} // namespace

const std::array<int32_t, 256>& GeometricEaseTable() {
    static const std::array<int32_t, 256> table = MakeEaseTable();
    return table;
}

// A null source brings back the clock. A source returning a fixed number makes CreateRandom repeat
// its pattern for the same columns, rows and spread.
void SetRandomSeedSource(TRandomSeedSource source) {
    SeedSource() = source != nullptr ? source : ClockSeed;
}

// ---- Construction ---------------------------------------------------------------------------

TGdiManyEffects::TGdiManyEffects(int32_t s, int32_t cw, int32_t ch, TGdiEffSurface* output,
                                 TGdiEffSurface* a, TGdiEffSurface* b) {
    Output = output;
    SourceA = a;
    SourceB = b;
    // The blend is one progress unit wider than the softness, so a softness of 0 still gives a
    // band of 1 and the division below never meets zero.
    Band = std::max(s, 0) + 1;
    Scale = 1.0f / float(Band);
    m_columns = output->ColumnCount();
    m_rows = output->RowCount();
    // The common size of the three surfaces bounds the pixels that ComposeRun reads and writes, so
    // a smaller source is not read past its edge.
    m_width = std::min({output->Width(), a->Width(), b->Width()});
    m_height = std::min({output->Height(), a->Height(), b->Height()});
    const double W = output->Width();
    const double H = output->Height();
    // The content's proportions divided by the output's. Horizontal distances are multiplied by it
    // so that shapes get the content's proportions: content of 1600 x 900 on an output of 800 x
    // 600 gives 960000 / 720000 = 1.33.
    const double aspect = (double(cw) * H) / (double(ch) * W);
    // A content or output side of 0 would make the aspect undefined; such an effect draws
    // nothing visible anyway.
    Aspect = std::isfinite(aspect) && aspect > 0 ? float(aspect) : 1.0f;
    m_ranges.assign(size_t(m_columns) * size_t(m_rows), TCellRange{});
}

// One band of progress becomes 256 map units, whatever the softness: with a Band of 4, a measure
// of 10 becomes 10 * 256 / 4 = 640. Scale must have its final value before a map is filled, since
// Draw uses the same Scale for its thresholds.
int32_t TGdiManyEffects::ToMap(double m) const {
    return SaturatingRound(m * 256.0 * double(Scale));
}

// Calls measure(x, y) for each pixel, with y counted from the top. The map spans whole cells and
// may reach beyond the output; ComposeRun cuts that part off. The measure is used up before the
// function returns, so lambdas may capture locals by reference.
template <class TMeasure>
void TGdiManyEffects::FillMap(TMeasure measure) {
    m_mapWidth = m_columns * CellSize;
    m_mapHeight = m_rows * CellSize;
    m_map.resize(size_t(m_mapWidth) * size_t(m_mapHeight));
    for (int32_t y = 0; y < m_mapHeight; ++y) {
        int32_t* row = m_map.data() + size_t(y) * size_t(m_mapWidth);
        for (int32_t x = 0; x < m_mapWidth; ++x)
            row[x] = measure(x, y);
    }
    FillRanges();
}

// Needs the map and its sizes in place. Cells are clipped to the map because CreateRandom makes
// one whose sides need not be multiples of CellSize. Draw relies on these limits to classify a
// cell without reading its pixels, so they must be rebuilt whenever the map changes.
void TGdiManyEffects::FillRanges() {
    for (int32_t c = 0; c < m_columns; ++c)
        for (int32_t r = 0; r < m_rows; ++r) {
            TCellRange range;
            const int32_t x1 = std::min((c + 1) * CellSize, m_mapWidth);
            const int32_t y1 = std::min((r + 1) * CellSize, m_mapHeight);
            for (int32_t y = r * CellSize; y < y1; ++y)
                for (int32_t x = c * CellSize; x < x1; ++x) {
                    const int32_t v = MapValue(x, y);
                    range.Min = std::min(range.Min, v);
                    range.Max = std::max(range.Max, v);
                }
            m_ranges[size_t(r) * size_t(m_columns) + size_t(c)] = range;
        }
}

TOwned<TGdiManyEffects> TGdiManyEffects::CreateCircle(int32_t s, int32_t cw, int32_t ch,
                                                      TGdiEffSurface* output, TGdiEffSurface* a,
                                                      TGdiEffSurface* b, int32_t cx, int32_t cy) {
    TOwned<TGdiManyEffects> e(new TGdiCircle(s, cw, ch, output, a, b));
    // The constructor clamps only its own copy, so the softness is clamped again for the range
    // below.
    s = std::max(s, 0);
    const int32_t W = output->Width(), H = output->Height();
    e->CenterX = cx;
    e->CenterY = cy;
    const double aspect = e->Aspect;
    e->FillMap([&](int32_t x, int32_t y) {
        const double dx = aspect * (double(x) - cx), dy = double(y) - cy;
        return e->ToMap(std::sqrt(dx * dx + dy * dy));
    });
    // Distance from the centre to the nearest point of the output, 0 on an axis where the centre
    // lies within it. A centre at x = -30, level with the picture and with an aspect of 1, gives
    // 30, so the range skips the progress in which the circle has not yet reached the picture.
    const double dx = cx < 0 ? -double(cx) : (cx > W ? double(cx) - W : 0.0);
    const double dy = cy < 0 ? -double(cy) : (cy > H ? double(cy) - H : 0.0);
    const double dmin = std::sqrt((aspect * dx) * (aspect * dx) + dy * dy);
    const double fx = aspect * std::max<double>(cx, double(W) - cx);
    const double fy = std::max<double>(cy, double(H) - cy);
    // The end is the distance to the farthest corner. The start lies one whole band before the
    // nearest point, which puts the threshold 256 map units below it, so the picture begins as
    // pure B.
    e->SetRange(std::sqrt(fx * fx + fy * fy), dmin - s - 1);
    return e;
}

TOwned<TGdiManyEffects> TGdiManyEffects::CreateLine(int32_t s, int32_t cw, int32_t ch,
                                                    TGdiEffSurface* output, TGdiEffSurface* a,
                                                    TGdiEffSurface* b, int32_t type) {
    TOwned<TGdiManyEffects> e(new TGdiLine(s, cw, ch, output, a, b));
    s = std::max(s, 0);
    const double W = output->Width(), H = output->Height(), aspect = e->Aspect;
    // The measure is 0 where the front enters: the bottom right corner for type 1, the top right
    // corner for type 2, the top edge for type 3 and the left edge otherwise. The diagonal
    // measures are halved, and so is their range end.
    switch (type) {
    case 1:
        e->FillMap(
            [&](int32_t x, int32_t y) { return e->ToMap((aspect * (W - x) + (H - y)) / 2.0); });
        break;
    case 2:
        e->FillMap([&](int32_t x, int32_t y) { return e->ToMap((aspect * (W - x) + y) / 2.0); });
        break;
    case 3:
        e->FillMap([&](int32_t, int32_t y) { return e->ToMap(y); });
        break;
    default:
        // Unknown types are renamed to 4 so that the choice of the end below matches the map; a
        // type of 0 would otherwise get the diagonal end.
        type = 4;
        e->FillMap([&](int32_t x, int32_t) { return e->ToMap(aspect * x); });
        break;
    }
    // The range ends are unsigned shifts of the content sides, as the other renderer has them.
    const uint32_t diag = uint32_t(cw) + uint32_t(ch) - 2u;
    const double end = type <= 2 ? double(diag >> 1) : (type == 3 ? ch - 1.0 : cw - 1.0);
    e->SetRange(end, -s);
    return e;
}

TOwned<TGdiManyEffects> TGdiManyEffects::CreateDoubleLine(int32_t s, int32_t cw, int32_t ch,
                                                          TGdiEffSurface* output, TGdiEffSurface* a,
                                                          TGdiEffSurface* b, int32_t type) {
    TOwned<TGdiManyEffects> e(new TGdiDoubleLine(s, cw, ch, output, a, b));
    s = std::max(s, 0);
    e->CenterX = int32_t(uint32_t(output->Width()) >> 1);
    e->CenterY = int32_t(uint32_t(output->Height()) >> 1);
    const double cx = e->CenterX, cy = e->CenterY, aspect = e->Aspect;
    // The measure is the distance from a line through the centre, so two fronts move apart from
    // it. Type 1 starts on the diagonal rising to the right, type 2 on the falling one, type 3 on
    // the horizontal centre line and the rest on the vertical one.
    switch (type) {
    case 1:
        e->FillMap([&](int32_t x, int32_t y) {
            return e->ToMap(std::abs((y - cy) + aspect * (x - cx)) / 2.0);
        });
        break;
    case 2:
        e->FillMap([&](int32_t x, int32_t y) {
            return e->ToMap(std::abs((y - cy) - aspect * (x - cx)) / 2.0);
        });
        break;
    case 3:
        e->FillMap([&](int32_t, int32_t y) { return e->ToMap(std::abs(y - cy)); });
        break;
    default:
        type = 4;
        e->FillMap([&](int32_t x, int32_t) { return e->ToMap(aspect * std::abs(x - cx)); });
        break;
    }
    const uint32_t diag = uint32_t(cw) + uint32_t(ch) - 2u;
    // Starting from the middle halves the way once more compared with CreateLine: content of 640 x
    // 480 gives 1118 >> 2 = 279 for a diagonal and 479 >> 1 = 239 for type 3.
    const double end = type <= 2 ? double(diag >> 2)
                                 : double((type == 3 ? uint32_t(ch) - 1u : uint32_t(cw) - 1u) >> 1);
    e->SetRange(end, -s);
    return e;
}

TOwned<TGdiManyEffects> TGdiManyEffects::CreateSquare(int32_t s, int32_t cw, int32_t ch,
                                                      TGdiEffSurface* output, TGdiEffSurface* a,
                                                      TGdiEffSurface* b) {
    TOwned<TGdiManyEffects> e(new TGdiSquare(s, cw, ch, output, a, b));
    s = std::max(s, 0);
    e->CenterX = int32_t(uint32_t(output->Width()) >> 1);
    e->CenterY = int32_t(uint32_t(output->Height()) >> 1);
    const double cx = e->CenterX, cy = e->CenterY, aspect = e->Aspect;
    // Each term is rounded to map units on its own, then the two are added.
    e->FillMap([&](int32_t x, int32_t y) {
        return e->ToMap(aspect * std::abs(x - cx) / 2.0) + e->ToMap(std::abs(y - cy) / 2.0);
    });
    const uint32_t diag = uint32_t(cw) + uint32_t(ch) - 2u;
    e->SetRange(double(diag >> 2), -s);
    return e;
}

TOwned<TGdiManyEffects> TGdiManyEffects::CreateRectangle(int32_t s, int32_t cw, int32_t ch,
                                                         TGdiEffSurface* output, TGdiEffSurface* a,
                                                         TGdiEffSurface* b) {
    TOwned<TGdiManyEffects> e(new TGdiRectangle(s, cw, ch, output, a, b));
    s = std::max(s, 0);
    e->CenterX = int32_t(uint32_t(output->Width()) >> 1);
    e->CenterY = int32_t(uint32_t(output->Height()) >> 1);
    const double cx = e->CenterX, cy = e->CenterY, aspect = e->Aspect;
    // The distance to the nearest edge of the output, 0 at the border and largest in the middle,
    // so A closes in from all four sides.
    e->FillMap([&](int32_t x, int32_t y) {
        return e->ToMap(std::min(aspect * (cx - std::abs(x - cx)), cy - std::abs(y - cy)));
    });
    // The subtraction is done in 64 bits so that it cannot overflow. Content of 640 x 480 gives
    // 479 / 2 + 1 = 240.
    e->SetRange(double(std::min(int64_t(cw) - 1, int64_t(ch) - 1) / 2 + 1), -s);
    return e;
}

TOwned<TGdiManyEffects> TGdiManyEffects::CreateArrow(int32_t s, int32_t cw, int32_t ch,
                                                     TGdiEffSurface* output, TGdiEffSurface* a,
                                                     TGdiEffSurface* b) {
    TOwned<TGdiManyEffects> e(new TGdiArrow(s, cw, ch, output, a, b));
    s = std::max(s, 0);
    const uint32_t W = uint32_t(output->Width()), H = uint32_t(output->Height());
    e->CenterX = int32_t(W >> 1);
    e->CenterY = int32_t(H >> 1);
    // Progress is an angle here, so the softness in pixels is turned into degrees, as seen at a
    // quarter of the output's width and height from the centre. Band and Scale from the
    // constructor are replaced before FillMap, which reads Scale through ToMap.
    const int32_t f = std::max(SweepBand(s, double(W >> 2), double(H >> 2)), 0);
    e->Band = f + 1;
    e->Scale = 1.0f / float(e->Band);
    const double cx = e->CenterX, cy = e->CenterY, aspect = e->Aspect;
    e->FillMap(
        [&](int32_t x, int32_t y) { return e->ToMap(ClockAngle(x - cx, y - cy, aspect, false)); });
    e->SetRange(360.0, -(double(f) + 1));
    return e;
}

TOwned<TGdiManyEffects> TGdiManyEffects::CreateBroom(int32_t s, int32_t cw, int32_t ch,
                                                     TGdiEffSurface* output, TGdiEffSurface* a,
                                                     TGdiEffSurface* b, int32_t type,
                                                     int32_t broomWidth) {
    TOwned<TGdiManyEffects> e(new TGdiBroom(s, cw, ch, output, a, b));
    s = std::max(s, 0);
    if (type < 1 || type > 8)
        type = 1;
    const int64_t W = output->Width(), H = output->Height();
    // A pivot further out than 16 output widths gains nothing and would overflow the
    // arithmetic of the angles' ranges; a negative width would put the pivot on the far
    // side, where the type's range never reaches the picture.
    const int64_t bw = std::clamp<int64_t>(broomWidth, 0, 16 * std::max<int64_t>(W, 1));
    // The last pixel is W - 1, so a pivot at W + bw lies bw + 1 beyond it; this value lies just as
    // far before pixel 0, which makes opposite types mirror each other.
    const int64_t notB = -(bw + 1);
    int64_t px = 0, py = 0;
    // Types 1 to 4 put the pivot beyond the middle of the right, left, top and bottom edge. Types
    // 5 to 8 put it beyond the bottom right, top right, bottom left and top left corner.
    switch (type) {
    case 1:
        px = W + bw, py = H >> 1;
        break;
    case 2:
        px = notB, py = H >> 1;
        break;
    case 3:
        px = W >> 1, py = notB;
        break;
    case 4:
        px = W >> 1, py = H + bw;
        break;
    case 5:
        px = W + bw, py = H + bw;
        break;
    case 6:
        px = W + bw, py = notB;
        break;
    case 7:
        px = notB, py = H + bw;
        break;
    default:
        px = notB, py = notB;
        break;
    }
    e->CenterX = int32_t(px);
    e->CenterY = int32_t(py);
    const double aspect = e->Aspect;
    // For a pivot at the side the front moves mostly up or down the picture, and the softness is
    // divided by the aspect before it is measured against the distance from the pivot to the
    // middle of the output.
    const double soft = type <= 2 ? double(SaturatingRound(s / aspect)) : double(s);
    const int32_t f = std::max(SweepBand(soft, double(W / 2 - px), double(H / 2 - py)), 0);
    e->Band = f + 1;
    e->Scale = 1.0f / float(e->Band);
    const double dpx = double(px), dpy = double(py), db = double(bw);
    // The angles by which the picture falls short of the half or quarter turn in front of the
    // pivot, since the pivot stands off by bw. They are 0 for a width of 0. Truncation makes them
    // smaller, which widens the range rather than cutting it short.
    int32_t t = 0, o = 0;
    if (type <= 2)
        t = TruncDegrees(db / dpy);
    else if (type <= 4)
        t = TruncDegrees(db / dpx);
    else {
        t = TruncDegrees(db / (db + double(H)));
        o = TruncDegrees(db / (db + double(W)));
    }
    // One full band in degrees, taken off each start so that the front begins outside the
    // picture's angles.
    const double f1 = double(f) + 1;
    double start = 0, end = 0;
    // Each case is the turn facing the picture, narrowed by the margins. For type 1, a width of
    // 100 and a height of 400 give t = atan(100 / 200) = 26, so the range is 206 - f1 to 334. For
    // type 5, a width of 100 on a 300 x 100 output gives t = 26 and o = 14, so it is 284 - f1 to
    // 334.
    switch (type) {
    case 1:
        start = t - f1 + 180, end = 360 - t;
        break;
    case 2:
        start = t - f1, end = 180 - t;
        break;
    case 3:
        start = t - f1 + 90, end = 270 - t;
        break;
    case 4:
        start = t - f1 + 270, end = 450 - t;
        break;
    case 5:
        start = o - f1 + 270, end = 360 - t;
        break;
    case 6:
        start = t - f1 + 180, end = 270 - o;
        break;
    case 7:
        start = t - f1, end = 90 - o;
        break;
    default:
        start = o - f1 + 90, end = 180 - t;
        break;
    }
    // Only this pivot, below the picture, has the top of the clock in the middle of its sweep, so
    // only here must the angle run on past 360.
    const bool four = type == 4;
    e->FillMap(
        [&](int32_t x, int32_t y) { return e->ToMap(ClockAngle(x - dpx, y - dpy, aspect, four)); });
    e->SetRange(end, start);
    return e;
}

TOwned<TGdiManyEffects> TGdiManyEffects::CreateRandom(int32_t s, int32_t cw, int32_t ch,
                                                      TGdiEffSurface* output, TGdiEffSurface* a,
                                                      TGdiEffSurface* b, int32_t columns,
                                                      int32_t rows, int32_t spread) {
    TOwned<TGdiManyEffects> e(new TGdiRandomEffect(s, cw, ch, output, a, b));
    // With this Band, ToMap returns a delay unchanged, so progress counts in delay units. Each
    // block fades over 256 of them and the softness passed in has no effect.
    e->Band = 256;
    e->Scale = 1.0f / 256.0f;
    const int32_t W = std::max(output->Width(), 1), H = std::max(output->Height(), 1);
    columns = Clamp32(columns, 1, W);
    rows = Clamp32(rows, 1, H);
    spread = Clamp32(spread, 0, 100);
    // A spread of 0 gives a range of 0, for which Next returns 0, so all blocks fade together. Up
    // to 99 the delays stay below 100 * spread; 100 jumps to a million, so that the blocks turn
    // almost one at a time.
    const int32_t range = spread == 100 ? 1000000 : 100 * spread;
    // One less than the block's side, rounded so that the blocks cover the output: a width of 100
    // in 3 columns gives 99 / 3 = 33, so blocks of 34 and a map of 102. The last column is cut off
    // at the edge.
    const int32_t bw = (W - 1) / columns, bh = (H - 1) / rows;
    TBlockRandom random(SeedSource()());
    std::vector<int32_t> delays(size_t(columns) * size_t(rows));
    int32_t smallest = std::numeric_limits<int32_t>::max(), largest = 0;
    // Delays are drawn column by column but stored row by row. Swapping the loops would give
    // another pattern for the same seed.
    for (int32_t i = 0; i < columns; ++i)
        for (int32_t j = 0; j < rows; ++j) {
            const int32_t d = random.Next(range);
            delays[size_t(j) * size_t(columns) + size_t(i)] = d;
            smallest = std::min(smallest, d);
            largest = std::max(largest, d);
        }
    e->m_mapWidth = columns * (bw + 1);
    e->m_mapHeight = rows * (bh + 1);
    e->m_map.resize(size_t(e->m_mapWidth) * size_t(e->m_mapHeight));
    for (int32_t y = 0; y < e->m_mapHeight; ++y)
        for (int32_t x = 0; x < e->m_mapWidth; ++x)
            e->m_map[size_t(y) * size_t(e->m_mapWidth) + size_t(x)] =
                e->ToMap(delays[size_t(y / (bh + 1)) * size_t(columns) + size_t(x / (bw + 1))]);
    e->FillRanges();
    // At the start the earliest block is a full band away from turning, and at the end the latest
    // one has just reached weight 256, which is pure A.
    e->SetRange(largest, double(smallest) - 256);
    return e;
}

// ---- Drawing --------------------------------------------------------------------------------

namespace {

// Cell (c, r) of a source when its grid has it.
TCellRecord* CellIn(TGdiEffSurface* s, int32_t c, int32_t r) {
    if (c >= s->ColumnCount() || r >= s->RowCount())
        return nullptr;
    return &s->Cell(c, r);
}

} // namespace

void TGdiManyEffects::Draw(float progress) {
    if (Output == nullptr || SourceA == nullptr || SourceB == nullptr)
        return;
    // Progress moves in whole units: 12.9 draws the same frame as 12.
    CurrentProgress = SaturatingTrunc(progress);
    // Thresholds are held well inside 32 bits so that the band arithmetic cannot overflow.
    constexpr double limit = 1 << 30;
    const int32_t cur = SaturatingRound(std::clamp(CurrentProgress * 256.0 * Scale, -limit, limit));
    const int32_t prev =
        SaturatingRound(std::clamp(PreviousProgress * 256.0 * Scale, -limit, limit));
    // Together these enclose the map values the band touched in either frame or passed over in
    // between. The 256 is the width of the band above its threshold.
    const int32_t lo = std::min(cur, prev);
    const int32_t hi = std::max(cur, prev) + 256;

    // One pass over the cells, each taken through the steps in order: a cell that stays on one
    // side in both frames needs nothing from the other source; a marked source cell changes
    // the output cell; then the cell's class says what it needs this frame. Runs of cells the
    // front crosses are computed together.
    for (int32_t r = 0; r < m_rows; ++r) {
        int32_t runClass = -1, runStart = 0;
        // Goes one step past the last column, where the class stays -1 and differs from any real
        // class, so a run reaching the right edge is composed too.
        for (int32_t c = 0; c <= m_columns; ++c) {
            int32_t cls = -1;
            if (c < m_columns) {
                const TCellRange& range = Range(c, r);
                TCellRecord* ca = CellIn(SourceA, c, r);
                TCellRecord* cb = CellIn(SourceB, c, r);
                // A cell wholly above both bands shows B before and after, so changes in A do not
                // matter; a cell wholly below shows A, and changes in B do not matter.
                if (range.Min > hi && ca != nullptr)
                    ca->Changed = 0;
                else if (range.Max < lo && cb != nullptr)
                    cb->Changed = 0;
                TCellRecord& co = Output->Cell(c, r);
                if ((ca != nullptr && ca->Changed) || (cb != nullptr && cb->Changed) ||
                    (hi >= range.Min && range.Max >= lo))
                    co.Changed = 1;
                // The order of the tests counts. Once the first has failed, a cell passing the
                // second lies wholly below the threshold and one passing the third wholly above
                // the band. With a Band of 1 and progress going from 10 to 12, thresholds go from
                // 2560 to 3072, and a cell of 2600 to 3000 turns to A in one step.
                if (range.Min <= cur + 256 && range.Max >= cur)
                    cls = 3;
                else if (prev < cur && range.Min <= cur && range.Max >= prev)
                    cls = 1;
                else if (prev >= cur && range.Min <= prev + 256 && range.Max >= cur + 256)
                    cls = 2;
                else
                    cls = 0;
                // Class 1 turned to A since the last frame, class 2 to B; class 3 is computed.
                if (cls != 0) {
                    // For class 3 both flags become 0, which keeps blended cells out of the copies
                    // made after the loops.
                    if (ca != nullptr)
                        ca->Changed = cls == 1;
                    if (cb != nullptr)
                        cb->Changed = cls == 2;
                }
            }
            if (cls == runClass)
                continue;
            if (runClass == 3)
                ComposeRun(r, runStart, c, cur);
            runClass = cls;
            runStart = c;
        }
    }
    // Must follow the loop over the cells, which settles the flags both copies depend on.
    if (TFastDIB* out = Output->Bitmap()) {
        SourceA->CopyChangedTo(*out);
        SourceB->CopyChangedTo(*out);
    }
    // Stored last, because the next call measures the movement of the front from the frame just
    // drawn.
    PreviousProgress = CurrentProgress;
}

void TGdiManyEffects::ComposeRun(int32_t row, int32_t c0, int32_t c1, int32_t cur) {
    TFastDIB* out = Output->Bitmap();
    TFastDIB* a = SourceA->Bitmap();
    TFastDIB* b = SourceB->Bitmap();
    if (out == nullptr || a == nullptr || b == nullptr)
        return;
    // Weights of A, falling from 256 at the threshold to 1 at the upper end of the band. Built
    // once and shared by all effects.
    static const std::array<int32_t, 256> weights = [] {
        std::array<int32_t, 256> w{};
        for (size_t i = 0; i < 256; ++i)
            w[i] = 256 - GeometricEaseTable()[i];
        return w;
    }();
    const int32_t x0 = c0 * CellSize;
    // The run is cut to the common picture size and to the map, since the last cell may reach
    // beyond either.
    const int32_t x1 = std::min({c1 * CellSize, m_width, m_mapWidth});
    const int32_t y1 = std::min({row * CellSize + CellSize, m_height, m_mapHeight});
    for (int32_t y = row * CellSize; y < y1; ++y) {
        // Rows are stored bottom-up.
        uint8_t* po = out->ScanLine(out->RowCount() - 1 - y);
        const uint8_t* pa = a->ScanLine(a->RowCount() - 1 - y);
        const uint8_t* pb = b->ScanLine(b->RowCount() - 1 - y);
        const int32_t* map = m_map.data() + size_t(y) * size_t(m_mapWidth);
        // A run is a short piece of a long row, so the next row's pieces are fetched ahead;
        // without this every row starts with a wait for memory.
        if (y + 1 < y1) {
            const size_t step = size_t(64);
            const int64_t bytes = int64_t(x1 - x0) * 3;
            for (int64_t o = 0; o < bytes; o += int64_t(step)) {
                __builtin_prefetch(
                    out->ScanLine(out->RowCount() - 2 - y) + size_t(x0) * 3 + size_t(o), 1);
                __builtin_prefetch(a->ScanLine(a->RowCount() - 2 - y) + size_t(x0) * 3 + size_t(o));
                __builtin_prefetch(b->ScanLine(b->RowCount() - 2 - y) + size_t(x0) * 3 + size_t(o));
            }
            for (int64_t o = 0; o < int64_t(x1 - x0) * 4; o += int64_t(step))
                __builtin_prefetch(reinterpret_cast<const uint8_t*>(map + m_mapWidth + x0) + o);
        }
        for (int32_t x = x0; x < x1; ++x) {
            // Weight 256 gives A exactly and 0 gives B, so one formula covers both sides.
            const int64_t k = int64_t(map[x]) - cur;
            const int32_t w = k < 0 ? 256 : (k > 255 ? 0 : weights[size_t(k)]);
            const size_t i = size_t(x) * 3;
            // With A = 200, B = 100 and k = 64 the weight is 256 - 32 = 224, and 100 + (22400 >>
            // 8) = 187. The difference may be negative, so it is kept as a signed int until the
            // sum is back within a byte.
            po[i] = uint8_t(pb[i] + ((w * (pa[i] - pb[i])) >> 8));
            po[i + 1] = uint8_t(pb[i + 1] + ((w * (pa[i + 1] - pb[i + 1])) >> 8));
            po[i + 2] = uint8_t(pb[i + 2] + ((w * (pa[i + 2] - pb[i + 2])) >> 8));
        }
    }
}
