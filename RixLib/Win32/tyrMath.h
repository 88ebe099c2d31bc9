// Numeric helpers of geometry, text layout and the renderers: angles, powers, tangents,
// rounding to integers, minima and maxima, sign and the near-zero test. Platform-neutral,
// pure and thread-safe. Rounding to integers saturates at the 32-bit range (NaN gives 0)
// rather than overflowing.
#pragma once

#include <cstdint>

// x * pi / 180.
double DegreesToRadians(double x);
// base to the power n by repeated squaring: 1 for n = 0, 1 / base^-n for a negative n.
double IntegerPower(double base, int32_t n);
// 1 for a zero exponent; 0 for a zero base and a positive exponent; IntegerPower for a
// whole exponent of magnitude up to 2,147,483,647; else exp (exponent * ln base), which
// raises EInvalidOp ("Invalid floating point operation") for a negative base.
double PowerOf(double base, double exponent);

double Tangent(double x);
// 1 / tan x (two entry points).
double Cotangent(double x);
double Cot(double x);
// pi / 2 when IsNearZero (x), else arctan (1 / x).
double ArcCotangent(double x);

// The integer part of x, plus 1 when the fraction is above 0 (CeilToInt) or minus 1 when
// it is below 0 (FloorToInt); saturated to the signed 32-bit range, 0 for NaN.
int32_t CeilToInt(double x);
int32_t FloorToInt(double x);

int32_t IntMin(int32_t a, int32_t b);
int64_t Int64Min(int64_t a, int64_t b);
int32_t IntMax(int32_t a, int32_t b);
int64_t Int64Max(int64_t a, int64_t b);
// Floating minima give b when a >= b, else a; maxima a when a > b, else b: b on equal
// values either way.
float SingleMin(float a, float b);
double DoubleMin(double a, double b);
long double ExtendedMin(long double a, long double b);
float SingleMax(float a, float b);
double DoubleMax(double a, double b);
long double ExtendedMax(long double a, long double b);

// -1 for a negative value, 0 for +-0, 1 otherwise (NaN included).
int32_t SignOf(double x);
// |x| <= epsilon, with 1e-16 in place of an epsilon of 0.
bool IsNearZero(double x, double epsilon = 0);
