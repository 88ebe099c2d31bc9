// Integer and float conversion of text with the library's error texts. Platform-neutral;
// the decimal point is always "." (no locale). Number-to-text forms live in tyrTypes.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <string_view>

// The whole text as a signed 32-bit integer: leading spaces, an optional sign, then
// decimal digits, or hexadecimal digits after "$" or "0x" (up to 8, taken as the 32-bit
// pattern). Raises EConvertError "\"<text>\" is not a valid integer value" otherwise,
// including a decimal value outside the 32-bit range.
// The decimal text of a whole number ("-12", "0").
WideString IntToTextW(int64_t value);

int32_t TextToInt(WideStringView text);
int32_t AnsiTextToInt(std::string_view text);
// The same conversion; the default when it fails.
int32_t TextToIntDef(WideStringView text, int32_t defaultValue);

// The whole text as a double: leading spaces, an optional sign, digits with an optional
// "." fraction (at least one digit in all), an optional exponent "e"/"E" with an optional
// sign and digits. Raises EConvertError "\"<text>\" is not a valid floating point value"
// otherwise, also for a value too large for a double.
double TextToFloat(WideStringView text);
double AnsiTextToFloat(std::string_view text);

// Strict integer parse: 0 and the value on success, else the 1-based position where the
// parse stopped with value untouched (an empty text sets value 0 and returns 1). Trailing
// control characters are ignored; no leading blanks and no "+"; "-" must be followed by a
// digit; the value must fit the signed 32-bit range (the position of the digit that
// leaves it is returned).
int32_t TryTextToInt(WideStringView text, int32_t& value);
// The float form of TextToFloat: 0 and the value on success, else the 1-based position
// of the first bad character (value untouched); 1 for an empty text or an overflow.
int32_t TryTextToFloat(WideStringView text, double& value);
