#include "KivLib2/kivResample.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

TOwned<TSysBitmap> Mask(int32_t w, int32_t h, uint8_t fill = 0) {
    TOwned<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatY8());
    for (int32_t y = 0; y < h; ++y)
        std::fill(b->ScanLine(y), b->ScanLine(y) + w, fill);
    return b;
}

TBytes Row(const TSysBitmap& b, int32_t y) {
    return TBytes(b.ScanLine(y), b.ScanLine(y) + b.Width());
}

void Resample(const TBitmap& s, TBitmap& d, float scale, std::span<const uint8_t> table = {}) {
    ResampleBitmap(s, d, &BSplineFilter, table, nullptr, scale, BSplineSupport);
}

TEST(Resample, SourceTooSmall) {
    for (TSize size : {TSize{1, 10}, TSize{10, 1}}) {
        TOwned<TSysBitmap> src = Mask(size.cx, size.cy, 9);
        TOwned<TSysBitmap> dst = Mask(4, 4, 7);
        try {
            Resample(*src, *dst, 1.0f);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(typeid(e), typeid(Exception));
            EXPECT_EQ(e.Message(), "Source bitmap too small");
        }
        EXPECT_EQ(Row(*dst, 0), TBytes(4, 7)); // nothing written
    }
    TOwned<TSysBitmap> colour = CreateSysBitmap(4, 4, PixelFormatR8G8B8());
    TOwned<TSysBitmap> dst = Mask(4, 4);
    EXPECT_THROW(Resample(*colour, *dst, 1.0f), EAbort);
    TDirectBitmap direct(4, 4, PixelFormatY8());
    EXPECT_THROW(Resample(direct, *dst, 1.0f), EAbort);
}

TEST(Resample, BSplineAtScaleOne) {
    // One bright column: weights 1/6, 2/3, 1/6 give 42, 170, 42 on every row.
    TOwned<TSysBitmap> src = Mask(7, 4);
    for (int32_t y = 0; y < 4; ++y)
        src->ScanLine(y)[3] = 255;
    TOwned<TSysBitmap> dst = Mask(7, 4, 99);
    Resample(*src, *dst, 1.0f);
    for (int32_t y = 0; y < 4; ++y)
        EXPECT_EQ(Row(*dst, y), (TBytes{0, 0, 42, 170, 42, 0, 0})) << y;
}

struct TContributorRow {
    const char* Shows;
    int32_t Index, Length;
    float Scale;
    std::vector<int32_t> Pixels;
};

TEST(Resample, ContributorsMirrorAndClamp) {
    const TContributorRow rows[] = {
        {"left edge mirrors -1 to 1", 0, 5, 1.0f, {1, 0, 1}},
        {"right edge mirrors 5 to 4", 4, 5, 1.0f, {3, 4, 4}},
        // A centre of 2.5 in a 2-pixel source reaches j = 4, which mirrors to -1.
        {"mirror past the far edge is clamped", 50, 2, 20.0f, {1, 1, 0, 0}},
    };
    for (const TContributorRow& r : rows) {
        std::vector<TContributor> list =
            ResampleContributors(r.Index, r.Length, &BSplineFilter, r.Scale, BSplineSupport);
        std::vector<int32_t> pixels;
        for (const TContributor& c : list)
            pixels.push_back(c.Pixel);
        EXPECT_EQ(pixels, r.Pixels) << r.Shows;
    }
    // Shrinking a 2-pixel source by 10 spreads the filter over 41 positions, all of which
    // must land on the two pixels; the weights still add up to about 1.
    std::vector<TContributor> wide = ResampleContributors(0, 2, &BSplineFilter, 0.1f, 2.0f);
    ASSERT_GT(wide.size(), 30u);
    float sum = 0;
    for (const TContributor& c : wide) {
        EXPECT_GE(c.Pixel, 0);
        EXPECT_LE(c.Pixel, 1);
        sum += c.Weight;
    }
    EXPECT_NEAR(sum, 1.0f, 0.01f);
}

TEST(Resample, FiltersWiderThanTheSource) {
    for (float scale : {0.1f, 20.0f}) {
        TOwned<TSysBitmap> src = Mask(2, 2, 200);
        int32_t side = std::max(1, int32_t(std::lround(2 * scale)));
        TOwned<TSysBitmap> dst = Mask(side, side);
        Resample(*src, *dst, scale);
        for (int32_t y = 0; y < side; ++y)
            for (uint8_t v : Row(*dst, y))
                ASSERT_NEAR(v, 200, 1) << scale;
    }
}

TEST(Resample, TableMatchesPlainOutput) {
    std::vector<uint8_t> identity(4096);
    for (size_t k = 0; k < identity.size(); ++k)
        identity[k] = uint8_t(std::nearbyint(double(k) * 255.0 / 4095.0));
    TOwned<TSysBitmap> src = Mask(9, 7);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x)
            src->ScanLine(y)[x] = uint8_t((x * 53 + y * 97) & 0xFF);
    for (float scale : {0.5f, 1.0f, 2.0f}) {
        int32_t w = int32_t(9 * scale), h = int32_t(7 * scale);
        TOwned<TSysBitmap> plain = Mask(w, h), mapped = Mask(w, h);
        Resample(*src, *plain, scale);
        Resample(*src, *mapped, scale, identity);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_NEAR(plain->ScanLine(y)[x], mapped->ScanLine(y)[x], 1) << scale;
    }
    // A table of one value replaces every pixel with it.
    std::vector<uint8_t> constant(4096, 33);
    TOwned<TSysBitmap> dst = Mask(3, 3);
    Resample(*src, *dst, 0.5f, constant);
    EXPECT_EQ(Row(*dst, 2), TBytes(3, 33));
}

int g_calls = 0;
bool StopNow(void*, const void*) {
    ++g_calls;
    return false;
}
bool StopAt(void* data, const void*) {
    return ++g_calls < *static_cast<int*>(data);
}

TEST(Resample, LoadCallbackStops) {
    TOwned<TSysBitmap> src = Mask(6, 6, 120);
    TOwned<TSysBitmap> dst = Mask(6, 6, 0x77);
    TLoadCallback stop{&StopNow, nullptr};
    const TLoadCallback* before = SetLoadCallback(&stop);
    g_calls = 0;
    Resample(*src, *dst, 1.0f);
    SetLoadCallback(before);
    EXPECT_EQ(g_calls, 1);
    for (int32_t y = 0; y < 6; ++y)
        EXPECT_EQ(Row(*dst, y), TBytes(6, 0x77));

    // 6 column lists, 6 source rows, 6 row lists, then the first output column: stopping at
    // that call leaves only column 0 written.
    int limit = 19;
    TLoadCallback later{&StopAt, &limit};
    before = SetLoadCallback(&later);
    g_calls = 0;
    Resample(*src, *dst, 1.0f);
    SetLoadCallback(before);
    EXPECT_EQ(g_calls, 19);
    for (int32_t y = 0; y < 6; ++y) {
        EXPECT_NEAR(dst->ScanLine(y)[0], 120, 1);
        EXPECT_EQ(dst->ScanLine(y)[1], 0x77);
    }
}

TEST(Resample, NothingToDo) {
    TOwned<TSysBitmap> src = Mask(4, 4, 50);
    TSysBitmap empty(TSize{0, 0}, {}, PixelFormatY8());
    Resample(*src, empty, 1.0f); // an empty target neither divides nor loops
    TOwned<TSysBitmap> dst = Mask(2, 2, 7);
    for (float bad : {0.0f, -1.0f, INFINITY, NAN})
        Resample(*src, *dst, bad);
    EXPECT_EQ(Row(*dst, 0), TBytes(2, 7));

    // Windows no list could hold (at 1e-30 a step of one position no longer moves the
    // window's float counter at all) leave the target alone and come back.
    struct TWindow {
        float Scale;
        float Support;
        const char* Shows;
    } windows[] = {
        {1e-30f, BSplineSupport, "a shrink so deep the window never ends"},
        {1e-5f, BSplineSupport, "a window of 200000 positions"},
        {1.0f, 1e30f, "a huge support while enlarging"},
        {1.0f, NAN, "a support that is not a number"},
    };
    for (const TWindow& w : windows) {
        ResampleBitmap(*src, *dst, &BSplineFilter, {}, nullptr, w.Scale, w.Support);
        EXPECT_EQ(Row(*dst, 1), TBytes(2, 7)) << w.Shows;
        EXPECT_TRUE(ResampleContributors(0, 4, &BSplineFilter, w.Scale, w.Support).empty())
            << w.Shows;
    }
    // No support keeps the window narrow, but a tiny scale sends its centre past every
    // position: declined rather than walked through.
    ResampleBitmap(*src, *dst, &BSplineFilter, {}, nullptr, 1e-30f, 0.0f);
    EXPECT_EQ(Row(*dst, 1), TBytes(2, 7));
    EXPECT_TRUE(ResampleContributors(1, 4, &BSplineFilter, 1e-30f, 0.0f).empty());
    EXPECT_TRUE(ResampleContributors(1, 4, &BSplineFilter, 1e-20f, 1e-17f).empty());
    // The widest window taken on still works: every weight lands inside the source.
    float widest = BSplineSupport / MaxResampleWindow;
    std::vector<TContributor> list = ResampleContributors(0, 4, &BSplineFilter, widest, 2.0f);
    EXPECT_FALSE(list.empty());
    for (const TContributor& c : list)
        EXPECT_TRUE(c.Pixel >= 0 && c.Pixel < 4);
}

TEST(Resample, WiderThan32768) {
    TOwned<TSysBitmap> src = Mask(40000, 2);
    src->ScanLine(0)[33000] = src->ScanLine(1)[33000] = 255;
    TOwned<TSysBitmap> dst = Mask(40000, 2);
    Resample(*src, *dst, 1.0f);
    for (int32_t y = 0; y < 2; ++y) {
        TBytes row = Row(*dst, y);
        EXPECT_EQ(TBytes(row.begin() + 32998, row.begin() + 33003), (TBytes{0, 42, 170, 42, 0}));
    }
}

} // namespace
