// Any bytes: decoding either succeeds with the counted length or raises EInvalidUTF8Char;
// the bytes read as UTF-16 units always survive encoding and decoding.
#include "RixLib/rixUTF8.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        size_t length = UTF8Length(data, size);
        WideString text = UTF8ToWide(data, size);
        if (text.size() != length)
            std::abort();
        if (UTF8ToWide(WideToUTF8(text)) != text)
            std::abort();
    } catch (const EInvalidUTF8Char&) {
    }
    WideString units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * sizeof(WideChar));
    AnsiString bytes = WideToUTF8(units);
    if (UTF8Length(bytes) != units.size() || UTF8ToWide(bytes) != units)
        std::abort();
    return 0;
}
