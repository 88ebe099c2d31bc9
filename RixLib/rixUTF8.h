// Conversion between UTF-8 bytes and UTF-16 text, and the split of a code point into a
// surrogate pair. Platform-neutral; no code-page conversion (the text readers do that).
// Decoding accepts overlong two- and three-byte forms and encoded surrogates, so that the
// output of WideToUTF8 (each UTF-16 unit encoded on its own) always reads back unchanged.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Splits a code point of 10000..10FFFF into its high and low surrogate; a code point
// above 10FFFF is the failed assertion "Illegal char range for surrogates" (EAbort).
void SplitSurrogates(uint32_t codePoint, WideChar& high, WideChar& low);

// The number of UTF-16 units the bytes decode to. Raises EInvalidUTF8Char for a lead
// byte that starts no sequence (80..BF, F5..FF) and for a last sequence cut short by the
// end of the bytes. Continuation bytes are not checked here (UTF8ToWide checks them).
size_t UTF8Length(std::string_view bytes);
size_t UTF8Length(const void* bytes, size_t count);

// Decodes one-, two-, three- and four-byte sequences. Raises EInvalidUTF8Char for the
// cases of UTF8Length, for a continuation byte outside 80..BF and for a four-byte
// sequence whose code point lies outside 10000..10FFFF (it has no surrogate pair).
WideString UTF8ToWide(std::string_view bytes);
WideString UTF8ToWide(const void* bytes, size_t count);

// Encodes each UTF-16 unit on its own in one to three bytes; a surrogate pair becomes two
// three-byte sequences (six bytes), not one four-byte sequence. Never raises.
AnsiString WideToUTF8(WideStringView text);

// Standard UTF-8 for the outside world (host file names, consoles): a surrogate pair
// becomes one four-byte sequence; a lone surrogate is encoded on its own. Never raises.
AnsiString WideToStandardUTF8(WideStringView text);

// UTF8ToWide of count bytes taken at offset from an 8-bit buffer; the range must lie
// within the buffer (a range outside it is a failed assertion).
WideString AnsiRangeToWide(std::string_view bytes, size_t offset, size_t count);
