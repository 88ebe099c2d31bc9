/*
 * Turns text into numbers by two routes for integers and one for floats. ParseInt and ParseFloat
 * are templates over the character type, so the wide and the Ansi entry points obey the same
 * rules, and the wrappers differ only in how they report failure: an exception, a default or a
 * position. TryTextToInt has its own stricter scanner and does not go through ParseInt. The
 * parsers write the caller's value only once the text has been accepted, except that TryTextToInt
 * sets 0 for an empty text.
 */
#include "RixLib/rixNumberText.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixUTF8.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

template <class C>
bool IsDigit(C c) {
    return c >= '0' && c <= '9';
}

template <class C>
int HexValue(C c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// The runtime's integer form of a whole text; false when it is not one.
template <class C>
bool ParseInt(std::basic_string_view<C> text, int32_t& value) {
    size_t i = 0;
    size_t n = text.size();
    // Only the space character is skipped; a leading tab makes the text invalid.
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Catches an empty text, a lone sign and a bare prefix such as "$" or "0x".
    if (i >= n)
        return false;
    uint64_t acc = 0;
    if (hex) {
        // Leading zeros count too, so nine hexadecimal digits fail whatever their value.
        if (n - i > 8)
            return false;
        for (; i < n; ++i) {
            int d = HexValue(text[i]);
            if (d < 0)
                return false;
            acc = acc * 16 + static_cast<uint64_t>(d);
        }
        uint32_t bits = static_cast<uint32_t>(acc);
        // Negation is done on unsigned bits, where wrapping is defined: "-$10" gives 0xFFFFFFF0,
        // which is -16.
        value = static_cast<int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    // The negative side reaches one further, so "-2147483648" passes while "2147483648" does not.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    for (; i < n; ++i) {
        if (!IsDigit(text[i]))
            return false;
        acc = acc * 10 + static_cast<uint64_t>(text[i] - '0');
        // Testing after every digit keeps the accumulator far below 64 bits, however long the text
        // is.
        if (acc > limit)
            return false;
    }
    value = negative ? static_cast<int32_t>(0 - acc) : static_cast<int32_t>(acc);
    return true;
}

// The float form shared by TextToFloat and TryTextToFloat: 0 and the value, or the 1-based
// position of the first character that does not belong.
template <class C>
int32_t ParseFloat(std::basic_string_view<C> text, double& value) {
    size_t n = text.size();
    if (n == 0)
        return 1;
    size_t i = 0;
    while (i < n && text[i] == ' ')
        ++i;
    // A plain char copy for from_chars, which takes neither wide characters nor a leading "+"; the
    // plus is therefore dropped. Narrowing loses nothing, as only characters already recognised
    // are copied.
    std::string ascii;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        if (text[i] == '-')
            ascii += '-';
        ++i;
    }
    // Counts digits on both sides of the point, so "4." and ".25" pass but "." does not.
    size_t digits = 0;
    for (; i < n && IsDigit(text[i]); ++i, ++digits)
        ascii += static_cast<char>(text[i]);
    if (i < n && text[i] == '.') {
        ascii += '.';
        for (++i; i < n && IsDigit(text[i]); ++i, ++digits)
            ascii += static_cast<char>(text[i]);
    }
    // For "-." the scan stops at index 2, past the end, and the answer is 3.
    if (digits == 0)
        return static_cast<int32_t>(i + 1);
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ascii += 'e';
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+')) {
            ascii += static_cast<char>(text[i]);
            ++i;
        }
        size_t expDigits = 0;
        for (; i < n && IsDigit(text[i]); ++i, ++expDigits)
            ascii += static_cast<char>(text[i]);
        // Once an "e" is seen digits must follow: "1e+" returns 4, one past its end.
        if (expDigits == 0)
            return static_cast<int32_t>(i + 1);
    }
    if (i < n)
        return static_cast<int32_t>(i + 1);
    double result = 0;
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), result);
    // from_chars reports overflow and underflow alike and leaves the result unset, so strtod is
    // asked which it was: "1e999" becomes infinite and fails, "1e-999" becomes 0 and is accepted.
    if (ec == std::errc::result_out_of_range) {
        // Underflow gives zero or a denormal; only an overflow is an error.
        result = std::strtod(ascii.c_str(), nullptr);
        if (std::isinf(result))
            return 1;
    } else if (ec != std::errc() || end != ascii.data() + ascii.size()) {
        return 1;
    }
    value = result;
    return 0;
}

[[noreturn]] void RaiseNotInteger(const std::string& text) {
    throw EConvertError(
        FormatArgs(std::string_view("\"%1\" is not a valid integer value"), {text}));
}

[[noreturn]] void RaiseNotFloat(const std::string& text) {
    throw EConvertError(
        FormatArgs(std::string_view("\"%1\" is not a valid floating point value"), {text}));
}

} // namespace

int32_t TextToInt(WideStringView text) {
    int32_t value = 0;
    // The text is converted to UTF-8 only on failure, for the message.
    if (!ParseInt(text, value))
        RaiseNotInteger(WideToUTF8(text));
    return value;
}

int32_t AnsiTextToInt(std::string_view text) {
    int32_t value = 0;
    if (!ParseInt(text, value))
        RaiseNotInteger(std::string(text));
    return value;
}

int32_t TextToIntDef(WideStringView text, int32_t defaultValue) {
    int32_t value = 0;
    return ParseInt(text, value) ? value : defaultValue;
}

double TextToFloat(WideStringView text) {
    double value = 0;
    if (ParseFloat(text, value) != 0)
        RaiseNotFloat(WideToUTF8(text));
    return value;
}

double AnsiTextToFloat(std::string_view text) {
    double value = 0;
    if (ParseFloat(text, value) != 0)
        RaiseNotFloat(std::string(text));
    return value;
}

int32_t TryTextToInt(WideStringView text, int32_t& value) {
    if (text.empty()) {
        value = 0;
        return 1;
    }
    size_t n = text.size();
    // Everything below the space goes, such as a line feed; a trailing space stays and is rejected
    // later.
    while (n > 0 && text[n - 1] < u' ')
        --n;
    size_t i = 0;
    bool negative = false;
    // A minus without a digit after it is not consumed, so the error position is 1, the minus
    // itself.
    if (n >= 2 && text[0] == u'-' && IsDigit(text[1])) {
        negative = true;
        i = 1;
    }
    // Also covers a text of control characters only, where n has dropped to 0 and the result is 1.
    if (i >= n || !IsDigit(text[i]))
        return static_cast<int32_t>(i + 1);
    // The accumulator stops at the first digit that leaves the 32-bit range, so it can
    // never wrap however many digits follow.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t acc = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i]))
            return static_cast<int32_t>(i + 1);
        acc = acc * 10 + (text[i] - u'0');
        // For "2147483648" the first nine digits give 214748364; the tenth passes the limit, so 10
        // is returned.
        if (acc > limit)
            return static_cast<int32_t>(i + 1);
    }
    value = static_cast<int32_t>(negative ? -acc : acc);
    return 0;
}

int32_t TryTextToFloat(WideStringView text, double& value) {
    return ParseFloat(text, value);
}

WideString IntToTextW(int64_t value) {
    std::string digits = std::to_string(value);
    // The characters are ASCII digits and a minus, so widening them one by one is a correct
    // conversion.
    return WideString(digits.begin(), digits.end());
}
