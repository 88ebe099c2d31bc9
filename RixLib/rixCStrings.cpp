/*
 * Walks zero-terminated strings byte by byte; StrCopy rests on StrECopy, whose returned end lets a
 * further copy append without a search.
 */
#include "RixLib/rixCStrings.h"

size_t StrLen(const char* text) {
    if (!text)
        return 0;
    const char* p = text;
    while (*p)
        ++p;
    return static_cast<size_t>(p - text);
}

char* StrCopy(char* dest, const char* source) {
    StrECopy(dest, source);
    return dest;
}

char* StrECopy(char* dest, const char* source) {
    while ((*dest = *source) != '\0') {
        ++dest;
        ++source;
    }
    return dest;
}
