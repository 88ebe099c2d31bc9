/*
 * Decodes UTF-8 into UTF-16 and encodes it back in two forms, one taking each unit alone and one
 * joining surrogate pairs. Counting and decoding walk the bytes alike: SequenceLength judges the
 * lead byte, AllAscii8 lets plain text pass eight bytes at a time, and RaiseInvalid ends the call
 * on bad input. The two walks must stay in step, because both have to arrive at the same number of
 * units for input that decodes. No state is kept between calls.
 */
#include "RixLib/rixUTF8.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <cstring>

namespace {

// Bytes a sequence takes, from its lead byte; 0 for a byte that starts none.
inline int SequenceLength(uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if (lead < 0xC0)
        return 0;
    // C0 and C1 pass as leads although they can only begin overlong forms: C0 81 decodes to 1.
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    // F5 would start at 0x140000, past the last code point. F4 can still exceed it (F4 90 80 80 is
    // 0x110000), which UTF8ToWide rejects by value.
    if (lead < 0xF5)
        return 4;
    return 0;
}

// Eight bytes at once: true when none of them has its high bit set.
inline bool AllAscii8(const uint8_t* p) {
    uint64_t v;
    // The copy avoids an unaligned read, as p may point anywhere in the text; eight bytes must be
    // left there. The mask is the same for each byte, so byte order does not matter.
    std::memcpy(&v, p, sizeof v);
    return (v & 0x8080808080808080ull) == 0;
}

[[noreturn]] void RaiseInvalid(const char* what) {
    throw EInvalidUTF8Char(what);
}

} // namespace

void SplitSurrogates(uint32_t codePoint, WideChar& high, WideChar& low) {
    Assert(codePoint <= 0x10FFFF, "Illegal char range for surrogates");
    // The subtraction is unsigned and wraps below 0x10000, so callers must rule that out first, as
    // UTF8ToWide does. For 0x1F600, v is 0xF600: the top ten bits 0x3D give D83D, the low ten bits
    // 0x200 give DE00.
    uint32_t v = codePoint - 0x10000;
    high = static_cast<WideChar>(0xD800 + (v >> 10));
    low = static_cast<WideChar>(0xDC00 + (v & 0x3FF));
}

size_t UTF8Length(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t units = 0;
    size_t i = 0;
    while (i < count) {
        uint8_t b = p[i];
        if (b < 0x80) {
            // Text is mostly ASCII: skip it a word at a time.
            while (count - i >= 8 && AllAscii8(p + i)) {
                units += 8;
                i += 8;
            }
            // Takes one byte when the next eight hold a non-ASCII byte or fewer than eight remain.
            // The test is repeated because the loop above may have moved i to the end or onto a
            // lead byte.
            if (i < count && p[i] < 0x80) {
                ++units;
                ++i;
            }
            continue;
        }
        int n = SequenceLength(b);
        if (n == 0)
            RaiseInvalid("Invalid UTF-8 lead byte");
        // Since i < count here, the subtraction cannot wrap, while i + n could in principle
        // overflow.
        if (count - i < static_cast<size_t>(n))
            RaiseInvalid("UTF-8 sequence cut short");
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

size_t UTF8Length(std::string_view bytes) {
    return UTF8Length(bytes.data(), bytes.size());
}

WideString UTF8ToWide(const void* bytes, size_t count) {
    // One pass into room for the worst case (a unit per byte), then cut to what was made:
    // the same checks as UTF8Length, without reading the text twice.
    WideString result(count, u'\0');
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Writing cannot outrun the buffer: one to three bytes make one unit, and four bytes make two.
    WideChar* out = result.data();
    size_t i = 0;
    while (i < count) {
        uint8_t b = p[i];
        if (b < 0x80) {
            while (count - i >= 8 && AllAscii8(p + i)) {
                for (int k = 0; k < 8; ++k)
                    out[k] = p[i + k];
                out += 8;
                i += 8;
            }
            if (i < count && p[i] < 0x80)
                *out++ = p[i++];
            continue;
        }
        int n = SequenceLength(b);
        if (n == 0)
            RaiseInvalid("Invalid UTF-8 lead byte");
        if (count - i < static_cast<size_t>(n))
            RaiseInvalid("UTF-8 sequence cut short");
        // The shift leaves the payload bits of the lead: 1F for two bytes, 0F for three, 07 for
        // four. E2 82 AC starts with 2, becomes 0x82 after the second byte and 0x20AC after the
        // third.
        uint32_t cp = b & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            uint8_t c = p[i + k];
            if ((c & 0xC0) != 0x80)
                RaiseInvalid("Invalid UTF-8 continuation byte");
            cp = (cp << 6) | (c & 0x3F);
        }
        i += n;
        if (n == 4) {
            // UTF8Length counts this sequence as two units, so it must make a
            // supplementary code point; anything else has no surrogate pair.
            if (cp > 0x10FFFF)
                RaiseInvalid("UTF-8 code point beyond the Unicode range");
            if (cp < 0x10000)
                RaiseInvalid("Overlong four-byte UTF-8 sequence");
            SplitSurrogates(cp, out[0], out[1]);
            out += 2;
        } else {
            *out++ = static_cast<WideChar>(cp);
        }
    }
    // Measured before the resize, which may invalidate out.
    size_t made = static_cast<size_t>(out - result.data());
    result.resize(made);
    // Text of mostly multi-byte characters would otherwise keep up to three times its room.
    if (made < count / 2)
        result.shrink_to_fit();
    return result;
}

WideString UTF8ToWide(std::string_view bytes) {
    return UTF8ToWide(bytes.data(), bytes.size());
}

AnsiString WideToUTF8(WideStringView text) {
    // Sizes the result exactly, so the thresholds here must match those of the writing loop below,
    // which does no bounds check.
    size_t size = 0;
    for (WideChar c : text)
        size += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    AnsiString result(size, '\0');
    char* out = result.data();
    for (WideChar c : text) {
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return result;
}

AnsiString WideToStandardUTF8(WideStringView text) {
    AnsiString out;
    // One byte per unit is the least the text can take; anything beyond ASCII makes the string
    // grow.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // The bound on i + 1 comes before the reads of the next unit, so a high surrogate at the
        // very end falls through and is encoded alone in three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i then keeps
            // the low half from being encoded again.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

WideString AnsiRangeToWide(std::string_view bytes, size_t offset, size_t count) {
    // The offset is tested first so that the subtraction cannot wrap. An offset equal to the size
    // is allowed with a count of 0.
    Assert(offset <= bytes.size() && count <= bytes.size() - offset, "Range outside the buffer");
    return UTF8ToWide(bytes.data() + offset, count);
}
