/*
 * Checks the numeric helpers at the points where they change behaviour: the ends of the 32-bit
 * range, NaN and infinity, signed zeros, special exponents and the near-zero limit. Rounding runs
 * from a table; the other tests call the functions directly, with a tolerance where the result is
 * rounded.
 */
#include "RixLib/Win32/tyrMath.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One input with both expected roundings; what is printed when a case fails.
struct RoundCase {
    double x;
    int32_t ceil;
    int32_t floor;
    const char* what;
};

TEST(tyrMath, CeilAndFloorRoundTowardTheirSideAndSaturate) {
    const double inf = std::numeric_limits<double>::infinity();
    const RoundCase cases[] = {
        {2.0, 2, 2, "whole values stay"},
        {-1.5, -1, -2, "negative fractions"},
        {1.25, 2, 1, "positive fractions"},
        {-0.0, 0, 0, "negative zero"},
        {2147483646.5, 2147483647, 2147483646, "just below the top"},
        {2147483647.5, 2147483647, 2147483647, "ceiling past the top saturates"},
        {-2147483648.5, -2147483648, -2147483648, "floor past the bottom saturates"},
        {1e300, 2147483647, 2147483647, "huge values saturate"},
        {-inf, -2147483648, -2147483648, "minus infinity saturates"},
        {std::nan(""), 0, 0, "NaN gives 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CeilToInt(c.x), c.ceil) << c.what;
        EXPECT_EQ(FloorToInt(c.x), c.floor) << c.what;
    }
}

TEST(tyrMath, Powers) {
    EXPECT_DOUBLE_EQ(IntegerPower(2, -2), 0.25);
    EXPECT_DOUBLE_EQ(IntegerPower(3, 5), 243);
    EXPECT_DOUBLE_EQ(IntegerPower(7, 0), 1);
    // The smallest exponent has no positive int32 twin; it must not wrap.
    EXPECT_DOUBLE_EQ(IntegerPower(1, std::numeric_limits<int32_t>::min()), 1);
    // The exponent is even, so -1 gives 1; an odd magnitude from a wrong conversion would give -1.
    EXPECT_DOUBLE_EQ(IntegerPower(-1, std::numeric_limits<int32_t>::min()), 1);
    EXPECT_DOUBLE_EQ(PowerOf(-2, 3), -8);
    EXPECT_DOUBLE_EQ(PowerOf(5, 0), 1);
    EXPECT_DOUBLE_EQ(PowerOf(0, 2.5), 0);
    EXPECT_NEAR(PowerOf(8, 1.0 / 3.0), 2.0, 1e-12);
    // 3e9 is whole but beyond the int32 limit, so this goes through exp and log and overflows to
    // infinity.
    EXPECT_DOUBLE_EQ(PowerOf(2, 3e9), std::numeric_limits<double>::infinity());
    // Caught by hand rather than with EXPECT_THROW, so that the message can be checked too. FAIL
    // leaves the test if nothing is raised.
    try {
        PowerOf(-8, 1.0 / 3.0);
        FAIL() << "the logarithm of a negative base must fail";
    } catch (const EInvalidOp& e) {
        EXPECT_EQ(e.Message(), "Invalid floating point operation");
    }
}

TEST(tyrMath, MinMaxPickBOnEqualValues) {
    EXPECT_EQ(IntMin(3, -4), -4);
    EXPECT_EQ(IntMax(3, -4), 3);
    EXPECT_EQ(Int64Min(1ll << 40, 5), 5);
    EXPECT_EQ(Int64Max(1ll << 40, 5), 1ll << 40);
    // +0 and -0 are equal, so the sign of the result shows which argument came back.
    EXPECT_TRUE(std::signbit(DoubleMin(0.0, -0.0)));
    EXPECT_FALSE(std::signbit(DoubleMin(-0.0, 0.0)));
    EXPECT_TRUE(std::signbit(DoubleMax(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(SingleMin(0.0f, -0.0f)));
    EXPECT_TRUE(std::signbit(SingleMax(0.0f, -0.0f)));
    EXPECT_TRUE(std::signbit(static_cast<double>(ExtendedMin(0.0L, -0.0L))));
    EXPECT_TRUE(std::signbit(static_cast<double>(ExtendedMax(0.0L, -0.0L))));
    EXPECT_DOUBLE_EQ(DoubleMin(1.5, 2.5), 1.5);
    EXPECT_DOUBLE_EQ(DoubleMax(1.5, 2.5), 2.5);
}

TEST(tyrMath, SignNearZeroAndAngles) {
    EXPECT_EQ(SignOf(-0.0), 0);
    EXPECT_EQ(SignOf(-3.0), -1);
    // Far below the near-zero limit, yet still positive: SignOf compares with exact zero and
    // applies no epsilon.
    EXPECT_EQ(SignOf(1e-300), 1);
    // The limit itself counts as near zero, because the comparison is <=.
    EXPECT_TRUE(IsNearZero(1e-16));
    EXPECT_FALSE(IsNearZero(2e-16));
    EXPECT_TRUE(IsNearZero(0.05, 0.1));
    // acos(-1) supplies pi independently of the constant in the implementation.
    EXPECT_DOUBLE_EQ(ArcCotangent(0), std::acos(-1.0) / 2);
    EXPECT_NEAR(ArcCotangent(1), std::acos(-1.0) / 4, 1e-15);
    EXPECT_NEAR(DegreesToRadians(180), std::acos(-1.0), 1e-15);
    EXPECT_NEAR(Cotangent(0.5), 1 / std::tan(0.5), 1e-15);
    EXPECT_DOUBLE_EQ(Cot(0.5), Cotangent(0.5));
    EXPECT_DOUBLE_EQ(Tangent(0.5), std::tan(0.5));
}

} // namespace
