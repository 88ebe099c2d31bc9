/*
 * Turns dialog descriptions into the bytes of a system dialog template and back. The header is
 * written first and the items after it to the same stream; items are padded by the stream's
 * position, so a template has to start at a multiple of 4 there. The item count is written as
 * given, so the caller must set it to the number of items that follow. Parsing moves a bounded
 * cursor through the same fields in the same order and gives up at the first one that is short or
 * unsupported.
 */
#include "RixLib/rixDialogTemplate.h"

#include "RixLib/rixStreams.h"

#include <cmath>

namespace {

// The style bit that says a font size and face follow the title; writer and parser both go by it.
constexpr uint32_t DsSetFont = 0x40;
// As the first unit of a text it tells the system that a resource number follows instead of
// characters.
constexpr char16_t ResourceNumberMark = 0xFFFF;
constexpr char16_t ReplacementCharacter = 0xFFFD;

void WriteZeroEndedText(TStream& stream, const WideString& text) {
    stream.WriteWideText(text);
    stream.WriteWord(0);
}

void WriteBounds(TStream& stream, int16_t x, int16_t y, int16_t cx, int16_t cy) {
    for (int16_t v : {x, y, cx, cy})
        stream.WriteSmallInt(v);
}

// Little-endian reading that fails instead of passing the end.
class TTemplateReader {
public:
    TTemplateReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Word(uint16_t& value) {
        // m_pos never passes m_size, so this unsigned difference cannot wrap.
        if (m_size - m_pos < 2)
            return false;
        value = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    bool Small(int16_t& value) {
        uint16_t w;
        if (!Word(w))
            return false;
        value = static_cast<int16_t>(w);
        return true;
    }
    bool Dword(uint32_t& value) {
        uint16_t low, high;
        // The low word comes first: 78 56 34 12 gives 0x12345678. A failure at the high word
        // leaves the cursor past the low one, which does no harm as the parser then stops.
        if (!Word(low) || !Word(high))
            return false;
        value = low | (static_cast<uint32_t>(high) << 16);
        return true;
    }
    bool Text(WideString& text) {
        text.clear();
        for (uint16_t c; Word(c);) {
            if (c == 0)
                return true;
            text.push_back(static_cast<char16_t>(c));
        }
        return false;
    }
    // Moves to the next multiple of 4 counted from the start of the data, 30 to 32 for example.
    // Padding other than zero bytes is refused.
    bool Align4() {
        size_t aligned = (m_pos + 3) & ~size_t(3);
        if (aligned > m_size)
            return false;
        for (; m_pos < aligned; ++m_pos)
            if (m_data[m_pos] != 0)
                return false;
        return true;
    }
    size_t Position() const { return m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace

int32_t ScaleToDpi(int32_t n, int32_t dpi) {
    // Working in double keeps the product from overflowing 32 bits. The default rounding mode
    // sends halves to the even neighbour.
    double scaled = std::nearbyint(static_cast<double>(n) * dpi / 96.0);
    // Results out of range are clamped first, because converting such a double to an integer is
    // undefined.
    if (!(scaled > INT32_MIN))
        return INT32_MIN;
    if (scaled > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(scaled);
}

uint16_t DialogFontSizeForDpi(int32_t dpiX, int32_t) {
    // A point size grows with the DPI by itself, as the scaled layout does: scaling the points
    // as well made the text grow faster than the items holding it, and cut it off.
    return dpiX == 120 ? 9 : 8;
}

WideString TemplateText(WideStringView text) {
    // Without a zero this is npos, and substr then takes the whole text.
    size_t zero = text.find(u'\0');
    return WideString(text.substr(0, zero));
}

void WriteDialogHeader(TStream& stream, const TDialogTemplateHeader& header) {
    stream.WriteUInt32(header.Style);
    stream.WriteUInt32(header.ExStyle);
    stream.WriteWord(header.ItemCount);
    WriteBounds(stream, header.X, header.Y, header.Cx, header.Cy);
    stream.WriteWord(0); // no menu
    stream.WriteWord(0); // the system's dialog class
    WriteZeroEndedText(stream, TemplateText(header.Title));
    if (header.Style & DsSetFont) {
        stream.WriteWord(header.FontSize);
        WriteZeroEndedText(stream, TemplateText(header.FontFace));
    }
}

void WriteDialogItem(TStream& stream, const TDialogTemplateItem& item) {
    static const uint8_t zeros[3] = {};
    // At position 30 this is 4 - 2 = 2. At 32 the difference is 4, which the outer mask turns into
    // 0.
    int32_t pad = static_cast<int32_t>((4 - (stream.Position() & 3)) & 3);
    if (pad)
        stream.WriteData(zeros, pad);
    stream.WriteUInt32(item.Style);
    stream.WriteUInt32(item.ExStyle);
    WriteBounds(stream, item.X, item.Y, item.Cx, item.Cy);
    stream.WriteWord(item.Id);
    // Says that the class is given by the atom in the next word and not by a name.
    stream.WriteWord(0xFFFF);
    stream.WriteWord(item.ClassAtom);
    WideString text = TemplateText(item.Text);
    if (!text.empty() && text[0] == ResourceNumberMark)
        text[0] = ReplacementCharacter;
    WriteZeroEndedText(stream, text);
    stream.WriteWord(0); // no creation data
}

std::optional<TDialogTemplate> ReadDialogTemplate(const uint8_t* data, size_t size) {
    TTemplateReader r(data, size);
    TDialogTemplate t;
    TDialogTemplateHeader& h = t.Header;
    uint16_t menu, cls;
    if (!r.Dword(h.Style) || !r.Dword(h.ExStyle) || !r.Word(h.ItemCount) || !r.Small(h.X) ||
        !r.Small(h.Y) || !r.Small(h.Cx) || !r.Small(h.Cy) || !r.Word(menu) || !r.Word(cls))
        return std::nullopt;
    if (menu != 0 || cls != 0 || !r.Text(h.Title))
        return std::nullopt;
    if ((h.Style & DsSetFont) && (!r.Word(h.FontSize) || !r.Text(h.FontFace)))
        return std::nullopt;
    // A count above the items present fails at the first missing one; bytes after the last counted
    // item are not looked at.
    for (uint16_t i = 0; i < h.ItemCount; ++i) {
        TDialogTemplateItem item;
        uint16_t classMark, creation;
        if (!r.Align4() || !r.Dword(item.Style) || !r.Dword(item.ExStyle) || !r.Small(item.X) ||
            !r.Small(item.Y) || !r.Small(item.Cx) || !r.Small(item.Cy) || !r.Word(item.Id) ||
            !r.Word(classMark) || classMark != 0xFFFF || !r.Word(item.ClassAtom))
            return std::nullopt;
        // The writer never stores such a text, and what follows the mark would be a number, not
        // characters.
        if (!r.Text(item.Text) || (!item.Text.empty() && item.Text[0] == ResourceNumberMark))
            return std::nullopt;
        if (!r.Word(creation) || creation != 0)
            return std::nullopt;
        t.Items.push_back(std::move(item));
    }
    return t;
}
