/*
 * Draws picture A as a sheet that lies flat up to a line p, wraps round a cylinder there and folds
 * back over itself, with B showing beyond the roll. Draw turns progress into p, marks the grid
 * cells touched since the last call, copies the flat parts of both sources and then paints the
 * curl over them. Lines are columns, rows or diagonals depending on m_mode, and CurlTarget gives
 * for all three the place where a source line lands. m_previous and m_bound carry the last
 * position and the sheet's rear extent into the next Draw, so the marks cover what the old roll
 * left behind.
 */
#include "KivLib2/GdiEngine/GdiRollEffect.h"

#include "KivLib2/GdiEngine/GdiGeometricEffects.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Sqrt2 = 1.4142136;
// Neighbouring diagonal lines differ by one pixel in x and one in row, so they lie the square root
// of two apart. This factor turns a count of lines into a length of sheet.
constexpr double DiagonalStep = 1.414214;
// Beyond this angle the sheet leans back over itself and its reverse side faces the viewer.
constexpr double QuarterTurn = 1.5707963267948966;
// Three quarter turns, the most the sheet may wrap before it goes on straight.
constexpr float MaxSweep = 4.712389f;

uint8_t Shade(uint8_t v, int32_t k) {
    // Level 255 is not quite neutral: 200 * 255 >> 8 is 199. Zero stays zero.
    return uint8_t((int32_t(v) * k) >> 8);
}

int64_t Round64(double x) {
    // NaN fails the comparison with itself and gives 0. Clamping would let it through, and casting
    // it to an integer is undefined.
    if (!(x == x))
        return 0;
    return int64_t(std::nearbyint(std::clamp(x, -1e15, 1e15)));
}

// Cell (c, r) of a surface when the grid has it.
TCellRecord* CellOf(TGdiEffSurface* s, int32_t c, int32_t r) {
    if (c < 0 || r < 0 || c >= s->ColumnCount() || r >= s->RowCount())
        return nullptr;
    return &s->Cell(c, r);
}

} // namespace

TGdiRollEffect::TGdiRollEffect(const TRollParams& params, int32_t type, TGdiEffSurface* first,
                               TGdiEffSurface* second, TGdiEffSurface* output)
    : m_params(params) {
    Output = output;
    SourceA = second;
    SourceB = first;
    m_width = std::min({output->Width(), first->Width(), second->Width()});
    m_height = std::min({output->Height(), first->Height(), second->Height()});
    const double W = output->Width(), H = output->Height();
    // The default roll diameter 0 gives a radius of 0, which every step divides by; a huge
    // one would size ranges and loops beyond any picture.
    double R = params.Radius;
    if (!std::isfinite(R) || R < 1)
        R = 1;
    R = std::min(R, 16.0 * std::max({W, H, 1.0}));
    m_radius = float(R);
    // Read back from the float, so the ranges below use exactly the radius that the drawing
    // divides by.
    R = m_radius;
    m_type = type >= 1 && type <= 8 ? type : 1;
    switch (m_type) {
    case 1:
        // Mode 2 rolls over columns, mode 1 over rows. SetRange takes the end first: W = 100 and R
        // = 10 give steps from -10 to 100, so at the start the cylinder's foremost point, p + R,
        // only just reaches column 0.
        m_mode = 2, m_direction = 1, SetRange(W, -R);
        break;
    case 2:
        m_mode = 2, m_direction = -1, SetRange(W + R, 0);
        break;
    case 3:
        m_mode = 1, m_direction = -1, SetRange(H + R, 0);
        break;
    case 4:
        m_mode = 1, m_direction = 1, SetRange(H, -R);
        break;
    default:
        m_mode = 0;
        // The direction chooses between the two slopes in LineRow and the orientation mirrors rows
        // in DiagPixel; together they give four distinct diagonals for types 5 to 8.
        m_direction = m_type <= 6 ? 1 : -1;
        m_orientation = (m_type == 5 || m_type == 7) ? 1 : -1;
        if (m_direction > 0)
            SetRange(W - 1, (W - H) / 2 - R / Sqrt2);
        else
            SetRange(-R / Sqrt2 - (H - W) / 2, W - 1);
        break;
    }
    // A sweep that is not finite falls back to half a turn, which lays the loose end flat and
    // pointing backward.
    float sweep = params.Sweep;
    if (!std::isfinite(sweep))
        sweep = 3.1415927f;
    m_sweep = std::min(sweep, MaxSweep);
    // The length of sheet that fits on the cylinder: radius 10 and half a turn take up about 31.4
    // pixels.
    m_rolled = double(m_radius) * double(m_sweep);
    if (m_mode == 0) {
        // Targets are counted in diagonal lines but the sheet is measured in pixels, so both the
        // slope of the loose end and the radius shrink by the square root of two.
        m_slope = std::cos(double(m_sweep)) / Sqrt2;
        m_lineRadius = double(m_radius) / Sqrt2;
    } else {
        m_slope = std::cos(double(m_sweep));
        m_lineRadius = m_radius;
    }
    m_previous = RangeStart;
    m_bound = RangeEnd;
}

int32_t TGdiRollEffect::CurlTarget(int32_t p, double f, double angle) const {
    // On the cylinder a point projects to the radius times the sine of its angle. With p = 50,
    // radius 10 and direction 1, f = 5 is angle 0.5 and lands on 55. With half a turn, f = 40 lies
    // 8.6 past the wrapped length and lands on 41, behind p.
    int64_t x = p + m_direction * Round64(m_lineRadius * std::sin(angle));
    if (f > m_rolled)
        x += m_direction * Round64((f - m_rolled) * m_slope);
    // The limit leaves room for the int32 sums that callers build from a target.
    return int32_t(std::clamp<int64_t>(x, -(int64_t(1) << 30), int64_t(1) << 30));
}

void TGdiRollEffect::UpdateBound(int32_t x) {
    // Keeps the rearmost line the sheet has reached, which is the smallest for direction 1 and the
    // largest for -1.
    m_bound = m_direction < 0 ? std::max(m_bound, x) : std::min(m_bound, x);
}

void TGdiRollEffect::Draw(float progress) {
    if (Output == nullptr || SourceA == nullptr || SourceB == nullptr || m_width <= 0 ||
        m_height <= 0 || Output->Bitmap() == nullptr || SourceA->Bitmap() == nullptr ||
        SourceB->Bitmap() == nullptr)
        return;
    // Outside its range the roll has nothing more to show; holding the step there keeps every
    // line number small.
    const int32_t t = std::clamp(SaturatingTrunc(progress), std::min(RangeStart, RangeEnd),
                                 std::max(RangeStart, RangeEnd));
    const int32_t s = m_direction;
    int32_t p = 0;
    double d = 0;
    if (m_mode == 0) {
        p = s > 0 ? t : m_width - t - 1;
        d = std::abs(double(RangeEnd) - p) * DiagonalStep;
    } else {
        // Direction -1 counts down: with a RangeEnd of 110, step 0 puts p at 109 and step 110 puts
        // it at -1.
        p = s > 0 ? t : RangeEnd - t - 1;
        d = s < 0 ? std::abs(double(RangeStart) - p) : std::abs(double(RangeEnd) - p - 1);
    }
    // At this point m_bound still holds the extent painted by the previous Draw. Adding the target
    // of the free edge makes the marking cover both the old and the new roll.
    UpdateBound(d > m_rolled ? CurlTarget(p, d, m_sweep) : CurlTarget(p, d, d / m_radius));
    if (m_mode == 0)
        MarkDiagonal(m_previous, p);
    else
        MarkStraight(m_previous, p);
    // The flat copies have to come before the curl, since they would otherwise overwrite it.
    MarkAndCopySources();
    // Restarted far ahead in the direction of travel, so the targets met while drawing replace it
    // and the next Draw finds the extent of this one.
    m_bound = s * 10000;
    if (m_mode == 0)
        DrawDiagonal(p);
    else
        DrawStraight(p);
    m_previous = p;
}

void TGdiRollEffect::MarkStraight(int32_t a, int32_t b) {
    const int32_t s = m_direction;
    const int64_t lead = s < 0 ? std::min(a, b) : std::max(a, b);
    const int64_t trail = s < 0 ? std::max({m_bound, a, b}) : std::min({m_bound, a, b});
    // True when the roll has moved against its direction since the last call, so that B must be
    // restored where A had lain.
    const bool backStep = int64_t(s) * (int64_t(a) - b) > 0;
    const double reach = m_lineRadius + 8;
    const int32_t lines = m_mode == 2 ? Output->ColumnCount() : Output->RowCount();
    const int32_t across = m_mode == 2 ? Output->RowCount() : Output->ColumnCount();
    for (int32_t line = 0; line < lines; ++line) {
        const int64_t x = int64_t(line) * CellSize;
        const int64_t o = s * (x - b);
        const int64_t fromLead = s * (x - lead);
        const bool clearA = o >= 8;
        const bool clearB = double(fromLead) < reach;
        // With direction 1, radius 10, a = 40, b = 50 and bound 41, this marks cells whose x is
        // from 32 to 67: eight pixels behind the rearmost line up to the radius plus eight ahead
        // of the foremost.
        const bool markOut = clearB && s * (x - trail) >= -8;
        // After a forward step the flat part of A is copied again from the sheet's rear extent up
        // to p, which wipes the old curl from it.
        const bool markA = o < 8 && s * (x - m_bound) >= -8 && !backStep;
        const bool markB = double(s * (x - a)) < reach && o >= 16 && backStep;
        for (int32_t k = 0; k < across; ++k) {
            const int32_t c = m_mode == 2 ? line : k, r = m_mode == 2 ? k : line;
            TCellRecord* ca = CellOf(SourceA, c, r);
            TCellRecord* cb = CellOf(SourceB, c, r);
            // Clearing comes before marking because a B cell can meet both conditions on a
            // backward step, and the mark must win. The null checks serve sources with a smaller
            // grid than the output.
            if (ca != nullptr && clearA)
                ca->Changed = 0;
            if (cb != nullptr && clearB)
                cb->Changed = 0;
            if (markOut)
                Output->Cell(c, r).Changed = 1;
            if (ca != nullptr && markA)
                ca->Changed = 1;
            if (cb != nullptr && markB)
                cb->Changed = 1;
        }
    }
}

void TGdiRollEffect::MarkDiagonal(int32_t a, int32_t b) {
    const int64_t s = m_direction;
    const int64_t lead = s < 0 ? std::min(a, b) : std::max(a, b);
    const int64_t trail = s < 0 ? std::max({m_bound, a, b}) : std::min({m_bound, a, b});
    const double reach = m_lineRadius + 8;
    const int64_t W = m_width, H = m_height;
    for (int32_t c = 0; c < Output->ColumnCount(); ++c)
        for (int32_t r = 0; r < Output->RowCount(); ++r) {
            const int64_t x = int64_t(c) * CellSize, y = int64_t(r) * CellSize;
            const int64_t q = m_orientation < 0 ? H - y - 1 : y;
            // The number of the diagonal through the cell's corner, comparable with a and b. For W
            // = H = 100, direction 1 and orientation 1, the cell at x = 40, y = 20 gives (20 + 0 +
            // 40) / 2 = 30.
            const int64_t g = ((s < 0 ? H - q - 1 : q + W - H) + x) / 2;
            if (double(s * (g - lead)) < reach && s * (g - trail) >= -8)
                Output->Cell(c, r).Changed = 1;
            const bool aSide = s * (g - b) <= 8;
            if (TCellRecord* ca = CellOf(SourceA, c, r)) {
                // A's marks count only on A's side of the line, B's only on the other.
                if (!aSide)
                    ca->Changed = 0;
                // An unchanged position counts as forward: A's cells are marked when a equals b,
                // while B's need a backward step of at least one line.
                if (s * (g - b) < 8 && s * (g - m_bound) >= -8 && s * (int64_t(a) - b) <= 0)
                    ca->Changed = 1;
            }
            if (TCellRecord* cb = CellOf(SourceB, c, r)) {
                if (aSide)
                    cb->Changed = 0;
                if (double(s * (g - a)) < reach && s * (g - b) >= 8 && s * (int64_t(a) - b) >= 1)
                    cb->Changed = 1;
            }
        }
}

void TGdiRollEffect::MarkAndCopySources() {
    for (int32_t c = 0; c < Output->ColumnCount(); ++c)
        for (int32_t r = 0; r < Output->RowCount(); ++r) {
            // The output's own marks must include whatever the sources are about to copy,
            // including changes in them that have nothing to do with the roll.
            const TCellRecord* ca = CellOf(SourceA, c, r);
            const TCellRecord* cb = CellOf(SourceB, c, r);
            if ((ca != nullptr && ca->Changed) || (cb != nullptr && cb->Changed))
                Output->Cell(c, r).Changed = 1;
        }
    SourceA->CopyChangedTo(*Output->Bitmap());
    SourceB->CopyChangedTo(*Output->Bitmap());
}

// ---- Straight rolls -------------------------------------------------------------------------

void TGdiRollEffect::CopyStraightLine(const TGdiEffSurface& source, int32_t from, int32_t to,
                                      int32_t shade, bool backColour) {
    const TFastDIB& src = *source.Bitmap();
    const TFastDIB& out = *Output->Bitmap();
    const uint8_t back[3] = {m_params.BackBlue, m_params.BackGreen, m_params.BackRed};
    if (m_mode == 2) {
        // Writing a column at once would touch a different scan line for each pixel. Columns are
        // queued instead, and FlushColumns replays them row by row.
        m_columns.push_back({from, to, shade, &source == SourceA, backColour});
    } else {
        const uint8_t* ps = src.ScanLine(src.RowCount() - 1 - from);
        uint8_t* po = out.ScanLine(out.RowCount() - 1 - to);
        // The index modulo 3 walks blue, green, red, the byte order of a pixel.
        for (int32_t i = 0; i < m_width * 3; ++i)
            po[i] = Shade(backColour ? back[i % 3] : ps[i], shade);
    }
}

void TGdiRollEffect::DrawStraight(int32_t p) {
    const int32_t s = m_direction;
    const int32_t lines = m_mode == 2 ? m_width : m_height;
    const double Rs = m_lineRadius;
    // The band the cylinder just uncovered shows B again.
    const int64_t bandEnd = std::min<int64_t>(RangeEnd, lines);
    // Repaints B from the front of the cylinder on: p = 50, radius 10 and direction 1 give columns
    // 60 to 84.
    for (int64_t x = p + int64_t(s * Rs); s * (double(x) - (s * Rs + p)) <= 3 * 8; x += s)
        if (x >= 0 && x < bandEnd)
            CopyStraightLine(*SourceB, int32_t(x), int32_t(x), 255, false);

    // One flag per output line. The scan begins at the free edge, whose layer lies on top, so the
    // first source line to reach a target keeps it and the layers below are skipped.
    m_written.assign(size_t(lines), 0);
    const auto& ease = GeometricEaseTable();
    // Reversed shade limits give a span of 0, which makes the shading uniform.
    const int32_t shadeSpan = std::clamp(
        SaturatingRound(double(m_params.ShadeTop) - double(m_params.ShadeBottom)), 0, 255);
    const int64_t edge = s > 0 ? int64_t(RangeEnd) - 1 : RangeStart;
    // The scan runs from the free edge toward p; source lines outside the picture give nothing.
    int64_t first = edge, last = p;
    if (s > 0) {
        first = std::min<int64_t>(first, lines - 1);
        last = std::max<int64_t>(last, 0);
    } else {
        first = std::max<int64_t>(first, 0);
        last = std::min<int64_t>(last, lines - 1);
    }
    for (int64_t xs = first; s > 0 ? xs >= last : xs <= last; xs -= s) {
        const double f = std::abs(double(xs - p));
        const double angle = std::min(f / m_radius, double(m_sweep));
        const bool back = angle > QuarterTurn;
        const int32_t target = CurlTarget(p, f, angle);
        // A line that curls to a place outside the picture is dropped, yet the scan goes on
        // because lines nearer p may land inside.
        if (target < 0 || target >= lines)
            continue;
        // Done before the check for a written line, so the extent counts hidden layers too.
        if (int64_t(s) * (int64_t(m_bound) - target) > 0)
            m_bound = target;
        if (m_written[size_t(target)])
            continue;
        m_written[size_t(target)] = 1;
        // The sine is 0 where the sheet lies flat and 1 at the quarter turn, so the table index
        // grows toward the cylinder's side. A span of 100 at 30 degrees reads entry 50.
        const int32_t k =
            255 - ease[size_t(
                      std::clamp(SaturatingRound(std::abs(std::sin(angle)) * shadeSpan), 0, 255))];
        CopyStraightLine(*SourceA, int32_t(xs), target, k, back && m_params.BackInColour);
    }
    // The queue holds B's band first and the curl after it, and needs to be emptied before this
    // Draw ends.
    FlushColumns();
}

void TGdiRollEffect::FlushColumns() {
    if (m_columns.empty())
        return;
    const TFastDIB& a = *SourceA->Bitmap();
    const TFastDIB& b = *SourceB->Bitmap();
    const TFastDIB& out = *Output->Bitmap();
    const uint8_t back[3] = {m_params.BackBlue, m_params.BackGreen, m_params.BackRed};
    // The lowest and highest columns in use limit the prefetching to bytes that the queued copies
    // read or write.
    int32_t fromLo = m_width, fromHi = 0, toLo = m_width, toHi = 0;
    for (const TColumnCopy& c : m_columns) {
        fromLo = std::min(fromLo, c.From), fromHi = std::max(fromHi, c.From);
        toLo = std::min(toLo, c.To), toHi = std::max(toHi, c.To);
    }
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* pa = a.ScanLine(a.RowCount() - 1 - y);
        const uint8_t* pb = b.ScanLine(b.RowCount() - 1 - y);
        uint8_t* po = out.ScanLine(out.RowCount() - 1 - y);
        // The copies of a row reach across it in no order the processor foresees; the next
        // row's spans are fetched ahead.
        if (y + 1 < m_height) {
            const uint8_t* na = a.ScanLine(a.RowCount() - 2 - y);
            const uint8_t* nb = b.ScanLine(b.RowCount() - 2 - y);
            const uint8_t* no = out.ScanLine(out.RowCount() - 2 - y);
            for (int32_t x = fromLo * 3; x <= fromHi * 3 + 2; x += 64) {
                __builtin_prefetch(na + x);
                __builtin_prefetch(nb + x);
            }
            for (int32_t x = toLo * 3; x <= toHi * 3 + 2; x += 64)
                __builtin_prefetch(no + x, 1);
        }
        // In the order collected: a later copy onto the same column wins, as it would have.
        for (const TColumnCopy& c : m_columns) {
            // A copy in the back colour reads three fixed bytes and ignores its source column.
            const uint8_t* ps = c.Colour ? back : (c.FromA ? pa : pb) + size_t(c.From) * 3;
            uint8_t* d = po + size_t(c.To) * 3;
            d[0] = Shade(ps[0], c.Shade);
            d[1] = Shade(ps[1], c.Shade);
            d[2] = Shade(ps[2], c.Shade);
        }
    }
    // Left in place, these copies would be painted again by the next Draw.
    m_columns.clear();
}

// ---- Diagonal rolls -------------------------------------------------------------------------

int32_t TGdiRollEffect::LineRow(int32_t n, int32_t i) const {
    // Pixel i of line n has x = n + i and this row. For W = 100, n = 30 and i = 10, x is 40 and
    // the row is 20 with direction -1 or 80 with direction 1. Moving to the next line skips one
    // diagonal of pixels, which CopyDiagonalLine fills in.
    return m_direction < 0 ? n - i : m_width - n + i;
}

uint8_t* TGdiRollEffect::DiagPixel(const TGdiEffSurface& s, int32_t x, int32_t l) const {
    const TFastDIB& dib = *s.Bitmap();
    // Row l counts from the bottom for orientation 1 and from the top otherwise, within the common
    // area at the top of each bitmap.
    const int32_t row = m_orientation > 0 ? l : m_height - 1 - l;
    return dib.ScanLine(dib.RowCount() - m_height + row) + size_t(x) * 3;
}

bool TGdiRollEffect::UsedRange(int32_t u, int32_t w, int32_t& i0, int32_t& i1) const {
    const int64_t W = m_width, H = m_height;
    // Finds the values of i for which both the source line u and the target line w lie inside the
    // picture, first by x and then by row.
    int64_t lo = std::max<int64_t>(-int64_t(u), -int64_t(w));
    int64_t hi = std::min<int64_t>(W - 1 - u, W - 1 - w);
    for (int64_t n : {int64_t(u), int64_t(w)}) {
        if (m_direction < 0) {
            lo = std::max(lo, n - H + 1);
            // Row 0 is left out for both directions, because the gap pixel that goes with a line
            // pixel sits one row lower. For W = H = 10, direction 1 and u = w = 4, i runs from -4
            // to 3, which is rows 2 to 9.
            hi = std::min(hi, n - 1);
        } else {
            lo = std::max(lo, n - W + 1);
            hi = std::min(hi, n - W + H - 1);
        }
    }
    i0 = int32_t(std::clamp<int64_t>(lo, -(int64_t(1) << 30), int64_t(1) << 30));
    i1 = int32_t(std::clamp<int64_t>(hi, -(int64_t(1) << 30), int64_t(1) << 30));
    return i0 <= i1;
}

void TGdiRollEffect::CopyDiagonalLine(const TGdiEffSurface& source, int32_t u, int32_t w, bool back,
                                      int32_t shade, bool backColour, int32_t first, int32_t last) {
    int32_t i0 = 0, i1 = -1;
    if (!UsedRange(u, w, i0, i1))
        return;
    i0 = std::max(i0, first);
    i1 = std::min(i1, last);
    if (i0 > i1)
        return;
    const int32_t s = m_direction, W = m_width, H = m_height;
    const uint8_t colour[3] = {m_params.BackBlue, m_params.BackGreen, m_params.BackRed};
    auto inside = [&](int64_t x, int64_t l) { return x >= 0 && x < W && l >= 0 && l < H; };
    auto put = [&](int32_t ox, int32_t ol, int32_t sx, int32_t sl, bool useColour) {
        uint8_t* po = DiagPixel(*Output, ox, ol);
        const uint8_t* ps = useColour ? colour : DiagPixel(source, sx, sl);
        for (int ch = 0; ch < 3; ++ch)
            po[ch] = Shade(ps[ch], shade);
    };
    const bool useColour = back && backColour;
    // First pass: the pixels exactly on the line.
    for (int32_t i = i0; i <= i1; ++i)
        put(w + i, LineRow(w, i), u + i, LineRow(u, i), useColour);
    if (!back) {
        // Second pass for the front: the gap pixel one row below each line pixel, taken from the
        // same side of the source line. The index may run one past the range when that reaches the
        // top row H - 1.
        for (int32_t i = i0; i <= i1; ++i) {
            const int32_t j = i + s;
            const bool used = j >= i0 && j <= i1;
            const int32_t ol = LineRow(w, j) - 1, sl = LineRow(u, j) - 1;
            if ((used || ol == H - 1) && inside(u + j, sl) && inside(w + j, ol))
                put(w + j, ol, u + j, sl, false);
        }
        // The shifted loop misses one end of the line. Its gap pixel is added only where the
        // target touches the side border, as no other index supplies it there.
        const int32_t m = s > 0 ? i0 : i1;
        const int32_t ol = LineRow(w, m) - 1, sl = LineRow(u, m) - 1;
        if (w + m == (s < 0 ? W - 1 : 0) && inside(w + m, ol) && inside(u + m, sl))
            put(w + m, ol, u + m, sl, false);
    } else {
        // Past the quarter turn targets run against the order of their source lines. The gap pixel
        // before the source line therefore belongs after the target line: one row up in the
        // output, one row down in the source.
        for (int32_t i = i0; i <= i1; ++i) {
            const int32_t j = i + s;
            if (j < i0 || j > i1)
                continue;
            const int32_t ol = LineRow(w, i) + 1, sl = LineRow(u, j) - 1;
            if (inside(w + i, ol) && (useColour || inside(u + j, sl)))
                put(w + i, ol, u + j, sl, useColour);
        }
    }
}

void TGdiRollEffect::DrawDiagonal(int32_t p) {
    const int32_t s = m_direction;
    const int64_t W = m_width, H = m_height;
    // A picture taller than wide has more diagonals than columns: W = 100 and H = 130 give lines
    // -30 to 99 for direction 1 and 0 to 129 for -1.
    const int64_t extra = std::max<int64_t>(H - W, 0);
    const int64_t minLine = s > 0 ? -extra : 0;
    const int64_t maxLine = s > 0 ? W - 1 : W - 1 + extra;
    const double Rs = m_lineRadius;
    const int32_t all0 = -(1 << 30), all1 = 1 << 30;
    for (int64_t n = p + s * Round64(Rs); s * (double(n) - (s * Rs + p)) <= 2 * 8; n += s)
        if (n >= minLine && n <= maxLine)
            CopyDiagonalLine(*SourceB, int32_t(n), int32_t(n), false, 255, false, all0, all1);

    m_lines.assign(size_t(maxLine - minLine + 1), TDiagLine{});
    const auto& ease = GeometricEaseTable();
    const int32_t shadeSpan = std::clamp(
        SaturatingRound(double(m_params.ShadeTop) - double(m_params.ShadeBottom)), 0, 255);
    int64_t first = s > 0 ? RangeEnd : 0, last = p;
    if (s > 0) {
        first = std::min(first, maxLine);
        last = std::max(last, minLine);
    } else {
        first = std::max(first, minLine);
        last = std::min(last, maxLine);
    }
    for (int64_t ns = first; s > 0 ? ns >= last : ns <= last; ns -= s) {
        // Converted from line numbers to pixels, as the radius and the wrapped length are measured
        // in pixels.
        const double f = std::abs(double(ns - p)) * DiagonalStep;
        const double angle = std::min(f / m_radius, double(m_sweep));
        const bool back = angle > QuarterTurn;
        const int32_t target = CurlTarget(p, f, angle);
        if (target < minLine || target > maxLine)
            continue;
        if (int64_t(s) * (int64_t(m_bound) - target) > 0)
            m_bound = target;
        TDiagLine& line = m_lines[size_t(target - minLine)];
        const int32_t k =
            255 - ease[size_t(
                      std::clamp(SaturatingRound(std::abs(std::sin(angle)) * shadeSpan), 0, 255))];
        const bool colour = m_params.BackInColour != 0;
        // As in the straight roll, the first line to reach a target lies on top. Diagonals differ
        // in length, though, so a back-facing line may leave the ends of its target uncovered, and
        // the range it did cover is remembered.
        if (!line.Written) {
            line.Written = true;
            line.Back = back;
            line.Source = int32_t(ns);
            CopyDiagonalLine(*SourceA, int32_t(ns), target, back, k, colour, all0, all1);
            // Zero to -1 stands for an empty range and sends a later front line down the unclipped
            // path.
            if (back && !UsedRange(int32_t(ns), target, line.BackFirst, line.BackLast))
                line.BackFirst = 0, line.BackLast = -1;
        } else if (line.Back && !back) {
            // The back-facing pixels stay; the front reaches only the ends the back missed.
            if (line.BackFirst <= line.BackLast) {
                // If the back covered i from -4 to 3, the front draws up to -5 here and from 4 on
                // in the next call.
                CopyDiagonalLine(*SourceA, int32_t(ns), target, false, k, colour, all0,
                                 line.BackFirst - 1);
                CopyDiagonalLine(*SourceA, int32_t(ns), target, false, k, colour, line.BackLast + 1,
                                 all1);
            } else
                CopyDiagonalLine(*SourceA, int32_t(ns), target, false, k, colour, all0, all1);
            // The target now has its front layer too, so further lines that land on it change
            // nothing.
            line.Back = false;
        }
    }
}
