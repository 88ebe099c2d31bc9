/*
 * Implements the numeric helpers as free functions without shared state. Both roundings truncate,
 * correct by one and pass through SaturateToInt; PowerOf settles its special cases first, hands
 * whole exponents to IntegerPower and leaves the rest to logarithms.
 */
#include "RixLib/Win32/tyrMath.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kInvalidOpKind = 6;

// Whole values beyond the 32-bit range would overflow the conversion.
int32_t SaturateToInt(double whole) {
    // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
    if (std::isnan(whole))
        return 0;
    if (whole >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (whole <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(whole);
}

} // namespace

double DegreesToRadians(double x) {
    return x * kPi / 180.0;
}

double IntegerPower(double base, int32_t n) {
    // Widened first: the magnitude of the smallest int32 does not fit an int32.
    int64_t e = n;
    bool negative = e < 0;
    uint64_t m = static_cast<uint64_t>(negative ? -e : e);
    double result = 1.0;
    double square = base;
    // Each set bit of m multiplies in the matching square. For 3 to the power 5 (binary 101),
    // result becomes 3, square goes 9, 81, and result ends as 3 * 81 = 243.
    while (m != 0) {
        if (m & 1u)
            result *= square;
        m >>= 1;
        if (m != 0)
            square *= square;
    }
    return negative ? 1.0 / result : result;
}

double PowerOf(double base, double exponent) {
    // Tested first, so a zero exponent gives 1 even for a base of 0 or NaN.
    if (exponent == 0.0)
        return 1.0;
    if (base == 0.0 && exponent > 0.0)
        return 0.0;
    // The magnitude limit keeps the cast in range and sends an infinite exponent, which also
    // equals its own truncation, to the logarithm.
    if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0)
        return IntegerPower(base, static_cast<int32_t>(exponent));
    if (base < 0.0 || std::isnan(base))
        RaiseRuntimeError(kInvalidOpKind);
    return std::exp(exponent * std::log(base));
}

double Tangent(double x) {
    return std::tan(x);
}

double Cotangent(double x) {
    return 1.0 / std::tan(x);
}

double Cot(double x) {
    return Cotangent(x);
}

double ArcCotangent(double x) {
    // Avoids dividing by zero; a tiny negative x gives plus pi / 2 as well.
    if (IsNearZero(x))
        return kPi / 2.0;
    return std::atan(1.0 / x);
}

int32_t CeilToInt(double x) {
    double whole = std::trunc(x);
    // -1.5 truncates to -1 with fraction -0.5, so nothing is added. For infinity the difference is
    // NaN, the test fails and the saturation decides.
    if (x - whole > 0.0)
        whole += 1.0;
    return SaturateToInt(whole);
}

int32_t FloorToInt(double x) {
    double whole = std::trunc(x);
    if (x - whole < 0.0)
        whole -= 1.0;
    return SaturateToInt(whole);
}

int32_t IntMin(int32_t a, int32_t b) {
    return a < b ? a : b;
}
int64_t Int64Min(int64_t a, int64_t b) {
    return a < b ? a : b;
}
int32_t IntMax(int32_t a, int32_t b) {
    return a > b ? a : b;
}
int64_t Int64Max(int64_t a, int64_t b) {
    return a > b ? a : b;
}
float SingleMin(float a, float b) {
    return a >= b ? b : a;
}
double DoubleMin(double a, double b) {
    return a >= b ? b : a;
}
long double ExtendedMin(long double a, long double b) {
    return a >= b ? b : a;
}
float SingleMax(float a, float b) {
    return a > b ? a : b;
}
double DoubleMax(double a, double b) {
    return a > b ? a : b;
}
long double ExtendedMax(long double a, long double b) {
    return a > b ? a : b;
}

int32_t SignOf(double x) {
    if (x < 0.0)
        return -1;
    if (x == 0.0)
        return 0;
    return 1;
}

bool IsNearZero(double x, double epsilon) {
    if (epsilon == 0.0)
        epsilon = 1e-16;
    return std::fabs(x) <= epsilon;
}
