#include "KivLib2/kivResample.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cmath>

float BSplineFilter(float x) {
    float a = std::fabs(x);
    if (a < 1.0f)
        return 0.5f * a * a * a - a * a + 2.0f / 3.0f;
    if (a < 2.0f) {
        float t = 2.0f - a;
        return t * t * t / 6.0f;
    }
    return 0.0f;
}

namespace {

// The kernel's half width in source positions at the scale.
float WindowWidth(float scale, float support) {
    return scale < 1.0f ? support / scale : support;
}

// Beyond this a double no longer holds every whole position, so stepping through a window
// by whole positions would stop making progress.
constexpr double MaxWindowEnd = 4503599627370496.0; // 2^52

// The window fits, and so does every window up to output index last: a tiny scale with a
// tiny support keeps the window narrow but sends its centre past every position.
bool WindowFits(float scale, float support, int32_t last) {
    double width = WindowWidth(scale, support);
    double centre = double(last) / double(scale);
    return width <= MaxResampleWindow && std::fabs(centre) + width < MaxWindowEnd;
}

} // namespace

std::vector<TContributor> ResampleContributors(int32_t i, int32_t n, TResampleFilter kernel,
                                               float scale, float support) {
    std::vector<TContributor> list;
    if (!WindowFits(scale, support, i))
        return list;
    float centre = float(i) / scale;
    bool shrinking = scale < 1.0f;
    float width = WindowWidth(scale, support);
    double first = std::floor(double(centre) - width);
    double last = std::ceil(double(centre) + width);
    list.reserve(size_t(std::max(0.0, last - first + 1)));
    for (double jd = first; jd <= last; jd += 1.0) {
        float distance = float(double(centre) - jd);
        float weight = shrinking ? kernel(distance * scale) * scale : kernel(distance);
        if (weight == 0.0f)
            continue;
        // Mirror once at the edges, then clamp: with a filter wider than the source the
        // mirrored position can still lie outside it.
        int64_t j = int64_t(jd);
        if (j < 0)
            j = -j;
        else if (j >= n)
            j = 2 * int64_t(n) - 1 - j;
        j = std::clamp<int64_t>(j, 0, n - 1);
        list.push_back({int32_t(j), weight});
    }
    return list;
}

namespace {

// The 32-bit float nearest to 65525 / 255: 255 becomes 65525 in the intermediate.
constexpr float ToIntermediate = 65525.0f / 255.0f;
constexpr float FromIntermediate = 1.0f / 257.0f;

// Round to nearest, ties to even (the default floating-point rounding mode), once a pixel:
// the value is held as a float first, as the argument of a call would be.
int32_t RoundEven(float v) {
    volatile float held = v;
    return RoundHalfEven(held);
}

} // namespace

void ResampleBitmap(const TBitmap& source, TBitmap& dest, TResampleFilter kernel,
                    std::span<const uint8_t> table, const void* sender, float scale,
                    float support) {
    const auto* src = dynamic_cast<const TSysBitmap*>(&source);
    auto* dst = dynamic_cast<TSysBitmap*>(&dest);
    Assert(src != nullptr && dst != nullptr);
    Assert(src->BytesPerPixel() == 1 && dst->BytesPerPixel() == 1);
    Assert(table.empty() || table.size() == 4096);
    Assert(kernel != nullptr);
    int32_t sw = src->Width(), sh = src->Height();
    if (sw < 2 || sh < 2)
        throw Exception("Source bitmap too small");
    int32_t dw = dst->Width(), dh = dst->Height();
    if (dw <= 0 || dh <= 0 || !(scale > 0.0f) || !std::isfinite(scale) || !std::isfinite(support) ||
        !WindowFits(scale, support, std::max(dw, dh) - 1))
        return;

    // The intermediate is kept column by column (dw columns of sh values) so that the second
    // pass, which walks output columns, reads it in order.
    std::vector<uint16_t> work(size_t(dw) * size_t(sh));
    std::vector<std::vector<TContributor>> columns(static_cast<size_t>(dw));
    for (int32_t i = 0; i < dw; ++i) {
        columns[size_t(i)] = ResampleContributors(i, sw, kernel, scale, support);
        if (!CallLoadCallback(sender))
            return;
    }
    for (int32_t y = 0; y < sh; ++y) {
        const uint8_t* row = src->ScanLine(y);
        for (int32_t i = 0; i < dw; ++i) {
            float sum = 0.0f;
            for (const TContributor& c : columns[size_t(i)])
                sum += c.Weight * float(row[c.Pixel]);
            sum = std::clamp(sum, 0.0f, 255.0f);
            work[size_t(i) * size_t(sh) + size_t(y)] = uint16_t(RoundEven(sum * ToIntermediate));
        }
        if (!CallLoadCallback(sender))
            return;
    }
    columns.clear();

    std::vector<std::vector<TContributor>> rows(static_cast<size_t>(dh));
    for (int32_t j = 0; j < dh; ++j) {
        rows[size_t(j)] = ResampleContributors(j, sh, kernel, scale, support);
        if (!CallLoadCallback(sender))
            return;
    }
    for (int32_t i = 0; i < dw; ++i) {
        const uint16_t* column = work.data() + size_t(i) * size_t(sh);
        for (int32_t j = 0; j < dh; ++j) {
            float sum = 0.0f;
            for (const TContributor& c : rows[size_t(j)])
                sum += c.Weight * float(column[c.Pixel]);
            sum = std::clamp(sum, 0.0f, 65535.0f);
            uint8_t out;
            if (table.empty())
                out = uint8_t(std::min(RoundEven(sum * FromIntermediate), 255));
            else
                out = table[size_t(RoundEven(sum * 4095.0f / 65535.0f))];
            dst->ScanLine(j)[i] = out;
        }
        if (!CallLoadCallback(sender))
            return;
    }
}
