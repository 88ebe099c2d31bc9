/*
 * Compares the blends this build and processor can run with a floating-point reference, then
 * checks how the hook picks among them. Implementations gathers the blends for the comparison
 * tests to loop over, and Expected gives the byte each must produce. The hook is state shared by
 * the whole process, so the test that forces it also puts the start-up choice back. The last test
 * calls the MMX blend directly and then uses floating point.
 */
#include "KivLib2/GdiEngine/GdiRowBlend.h"

#include "RixLib/Win32/FastDIB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// The floor matters when a is below b: a = 0, b = 1, weight 128 gives floor(-0.5) = -1 and so 0,
// where truncation would give 1. The double is exact, since the division is by a power of two.
uint8_t Expected(int a, int b, int weight) {
    return uint8_t(b + int(std::floor(double(weight) * double(a - b) / 256.0)));
}

struct TImpl {
    const char* Name;
    TBlendRowProc Proc;
};

// The integer blend is present in any build. The SSE2 one also needs the processor's flag, because
// its instructions would fault without it.
std::vector<TImpl> Implementations() {
    std::vector<TImpl> out = {{"integer", BlendRowInteger}};
    if (BlendRowMMX != nullptr)
        out.push_back({"mmx", BlendRowMMX});
    // Must run before the flags are read below.
    DetectCPUFeatures();
    if (BlendRowSSE2 != nullptr && (CPUFeatures().Flags & CPUFeatureSSE2) != 0)
        out.push_back({"sse2", BlendRowSSE2});
    return out;
}

// Every byte pair (a, b) at every weight 0..256, through each implementation; the pairs are
// laid out so that all lanes of the wide steps see every value.
TEST(GdiRowBlend, EveryWeightAndBytePairMatchesTheFloorFormula) {
    TBytes a(65536), b(65536), dst(65536);
    // 65536 entries are 256 x 256 pairs: the low byte of i goes to a and the high byte to b, so i
    // = 0x1234 gives a = 0x34, b = 0x12.
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = uint8_t(i);
        b[i] = uint8_t(i >> 8);
    }
    for (const TImpl& impl : Implementations()) {
        int wrong = 0;
        for (int w = 0; w <= 256; ++w) {
            impl.Proc(dst.data(), a.data(), b.data(), w, dst.size());
            // Comparing stops after five mismatches per implementation, so a broken blend does not
            // flood the log.
            for (size_t i = 0; i < dst.size() && wrong < 5; ++i)
                if (dst[i] != Expected(a[i], b[i], w)) {
                    ++wrong;
                    ADD_FAILURE() << impl.Name << " w=" << w << " a=" << int(a[i])
                                  << " b=" << int(b[i]) << " gave " << int(dst[i]);
                }
        }
        EXPECT_EQ(wrong, 0) << impl.Name;
    }
}

TEST(GdiRowBlend, ImplementationsAgreeOnOddLengthsOffsetsAndInPlace) {
    TBytes a(300), b(300);
    uint32_t seed = 7;
    for (size_t i = 0; i < a.size(); ++i) {
        // A fixed seed gives the same bytes on every run. They come from the upper bits, as the
        // low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        a[i] = uint8_t(seed >> 16);
        b[i] = uint8_t(seed >> 24);
    }
    struct TCase {
        size_t Offset, Count;
        int Weight;
    };
    // Counts lie below, just above and far beyond the 8- and 16-byte steps, and odd offsets give
    // unaligned starts. The last case ends exactly at the arrays' end: 7 + 293 = 300.
    const TCase cases[] = {{0, 0, 100},  {1, 1, 128},  {3, 7, 255}, {5, 9, 1},
                           {0, 17, 256}, {2, 250, 77}, {7, 293, 0}};
    for (const TImpl& impl : Implementations())
        for (const TCase& c : cases) {
            // A guard byte after the row must stay as it was.
            TBytes dst(c.Offset + c.Count + 1, 0xA5);
            impl.Proc(dst.data() + c.Offset, a.data() + c.Offset, b.data() + c.Offset, c.Weight,
                      c.Count);
            for (size_t i = 0; i < c.Count; ++i)
                ASSERT_EQ(dst[c.Offset + i], Expected(a[c.Offset + i], b[c.Offset + i], c.Weight))
                    << impl.Name << " offset " << c.Offset << " count " << c.Count;
            EXPECT_EQ(dst[c.Offset + c.Count], 0xA5) << impl.Name;
            for (size_t i = 0; i < c.Offset; ++i)
                EXPECT_EQ(dst[i], 0xA5) << impl.Name;
            // In place over b.
            TBytes inPlace(b.begin() + long(c.Offset), b.begin() + long(c.Offset + c.Count));
            // inPlace is both dst and b here, so the expected bytes are taken from the untouched
            // b.
            impl.Proc(inPlace.data(), a.data() + c.Offset, inPlace.data(), c.Weight, c.Count);
            for (size_t i = 0; i < c.Count; ++i)
                ASSERT_EQ(inPlace[i], Expected(a[c.Offset + i], b[c.Offset + i], c.Weight));
        }
}

TEST(GdiRowBlend, WeightsOutsideTheRangeAreHeld) {
    // Eleven bytes make one eight-byte step and three over, so the MMX blend must hold the weight
    // for both.
    const TBytes a = {10, 200, 0, 255, 30, 40, 50, 60, 70, 80, 90};
    const TBytes b = {250, 5, 255, 0, 31, 41, 51, 61, 71, 81, 91};
    struct TCase {
        int Weight;
        const TBytes* Gives;
    };
    const TCase cases[] = {{-1, &b}, {-100000, &b}, {257, &a}, {0x7FFFFFFF, &a}};
    for (const TImpl& impl : Implementations())
        for (const TCase& c : cases) {
            TBytes dst(a.size());
            impl.Proc(dst.data(), a.data(), b.data(), c.Weight, a.size());
            EXPECT_EQ(dst, *c.Gives) << impl.Name << " weight " << c.Weight;
        }
}

int g_calls = 0;
// Ignores its sources and writes 0x5A, which no blend of the small values in the hook test can
// give.
void Recording(uint8_t* dst, const uint8_t*, const uint8_t*, int32_t, size_t count) {
    ++g_calls;
    for (size_t i = 0; i < count; ++i)
        dst[i] = 0x5A;
}

TEST(GdiRowBlend, TheHookCanBeForcedAndGoesBackToTheStartupChoice) {
    DetectCPUFeatures();
    InitializeRowBlendUnit();
    const bool mmx = BlendRowMMX != nullptr && (CPUFeatures().Flags & CPUFeatureMMX) != 0;
    const bool sse2 = BlendRowSSE2 != nullptr && (CPUFeatures().Flags & CPUFeatureSSE2) != 0;
    const TBlendRowProc startup =
        sse2 ? BlendRowSSE2 : (mmx ? BlendRowMMX : TBlendRowProc(BlendRowInteger));
    EXPECT_EQ(BlendRowHook(), startup);
#if defined(__i386__) || defined(__x86_64__)
    // Every processor this runs on has MMX and SSE2; the start-up must then choose SSE2, and
    // the exhaustive tests above then cover both wide blends.
    EXPECT_TRUE(mmx);
    EXPECT_TRUE(sse2);
#endif
    const TBytes a = {1, 2, 3}, b = {4, 5, 6};
    TBytes dst(3);
    SetBlendRowHook(Recording);
    g_calls = 0;
    BlendRow(dst.data(), a.data(), b.data(), 128, dst.size());
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(dst, TBytes({0x5A, 0x5A, 0x5A}));
    for (const TImpl& impl : Implementations()) {
        SetBlendRowHook(impl.Proc);
        EXPECT_EQ(BlendRowHook(), impl.Proc);
        BlendRow(dst.data(), a.data(), b.data(), 128, dst.size());
        // At weight 128 the first byte is 4 + floor(128 x (1 - 4) / 256) = 4 - 2 = 2.
        EXPECT_EQ(dst, TBytes({2, 3, 4})) << impl.Name;
    }
    // Without this the last forced blend would stay installed for later tests.
    SetBlendRowHook(nullptr);
    EXPECT_EQ(BlendRowHook(), startup);
}

} // namespace

namespace {

// The target computes floats on the x87 stack, which shares its registers with MMX: without
// EMMS after the blend, the next float operations would produce NaN.
TEST(GdiRowBlend, FloatArithmeticWorksAfterTheMMXBlend) {
    if (BlendRowMMX == nullptr)
        GTEST_SKIP() << "no MMX blend in this build";
    const TBytes a(64, 200), b(64, 10);
    TBytes dst(64);
    BlendRowMMX(dst.data(), a.data(), b.data(), 100, dst.size());
    // volatile keeps the compiler from working out the result beforehand, so the arithmetic really
    // runs after the blend.
    volatile double x = 1.25;
    volatile long double y = 3.0L;
    const double r = x * double(y) + std::sqrt(x * 4.0);
    // x87 keeps extended precision, so only closeness is asked.
    EXPECT_NEAR(r, 1.25 * 3.0 + std::sqrt(5.0), 1e-12);
    // 10 + floor(100 x 190 / 256) = 10 + 74 = 84.
    EXPECT_EQ(dst[0], Expected(200, 10, 100));
}

} // namespace
