/*
 * Builds and reads the names that carry a text's parameters as fields joined by colons behind a
 * prefix. Both kinds are read the same way: the prefix is dropped, a fixed number of fields is
 * cut, and the uncut remainder holds the packed lines, which is why the lines come last and may
 * contain colons. Number fields that cannot be read take a default instead of failing.
 * VectorizeTextKey puts a vector name through the same parser and writes the outlines of its lines
 * to a stream.
 */
#include "RixLib/VectorGraphics/rixTextNames.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixNumberText.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr WideStringView kTextPrefix = u"Text: ";
constexpr WideStringView kVectTextPrefix = u"VectText: ";
constexpr WideStringView kStyleNames[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
constexpr uint8_t kStyleBits[4] = {fsBold, fsItalic, fsUnderline, fsStrikeOut};

// Drops as many characters as the prefix has. A name no longer than the prefix gives an empty
// view, from which the parsers then read nothing but defaults.
WideStringView After(WideStringView name, WideStringView prefix) {
    return name.size() > prefix.size() ? name.substr(prefix.size()) : WideStringView();
}

// The first `count` fields of text cut at ":", and in `rest` whatever follows the colon that
// ends the last of them (empty when the text has fewer colons).
std::vector<WideStringView> SplitFields(WideStringView text, size_t count, WideStringView& rest) {
    std::vector<WideStringView> fields;
    rest = WideStringView();
    size_t start = 0;
    while (fields.size() < count) {
        size_t colon = text.find(u':', start);
        if (colon == WideStringView::npos) {
            // Missing fields are filled with empty views, so callers may index up to count - 1
            // without a check: "A:2" cut for four fields gives "A", "2" and two empty ones.
            fields.push_back(text.substr(start));
            while (fields.size() < count)
                fields.emplace_back();
            return fields;
        }
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    rest = text.substr(start);
    return fields;
}

// The field as a number that fits a float, or the default.
float FieldFloat(WideStringView field, float defaultValue) {
    double value = 0;
    // A finite double can still be too large for a float, as 1e300 is, and converting it would be
    // undefined, so the range is tested before the cast.
    if (TryTextToFloat(field, value) != 0 || !std::isfinite(value) ||
        std::fabs(value) > double(std::numeric_limits<float>::max()))
        return defaultValue;
    return float(value);
}

uint8_t FieldByte(WideStringView field, uint8_t defaultValue) {
    int32_t value = 0;
    // Testing the wide value first keeps the cast from wrapping: 300 would become 44 and -1 would
    // become 255.
    if (TryTextToInt(field, value) != 0 || value < 0 || value > 255)
        return defaultValue;
    return uint8_t(value);
}

WideString ProcessedLinesPacked(TTextProducer& producer) {
    return JoinLinesQuoted(producer.GetProcessedLines());
}

} // namespace

WideString BoolToDigit(bool value) {
    return value ? u"1" : u"0";
}

WideString FloatToText6(double value) {
    return FloatToTextW(value, 6);
}

std::array<uint8_t, 3> ColorToRGBBytes(TColorValue colour) {
    return {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
}

WideString FontStyleToText(uint8_t style) {
    WideString text;
    for (int i = 0; i < 4; ++i)
        if (style & kStyleBits[i]) {
            if (!text.empty())
                text += u',';
            text += kStyleNames[i];
        }
    return text;
}

uint8_t TextToFontStyle(WideStringView text) {
    uint8_t style = 0;
    size_t start = 0;
    // After a trailing comma start equals text.size(); find and substr accept that position and
    // give an empty name, which matches no style. The loop counts items, not recognised names, so
    // unknown names use up the limit of four too.
    for (int item = 0; item < 4 && start <= text.size(); ++item) {
        while (start < text.size() && (text[start] == u' ' || text[start] == u'\t'))
            ++start;
        size_t comma = text.find(u',', start);
        WideStringView name = text.substr(
            start, comma == WideStringView::npos ? WideStringView::npos : comma - start);
        for (int i = 0; i < 4; ++i)
            if (name == kStyleNames[i])
                style |= kStyleBits[i];
        if (comma == WideStringView::npos)
            break;
        start = comma + 1;
    }
    return style;
}

uint8_t IniReadFontStyle(TCommonIniSection* section, WideStringView key, uint8_t defaultStyle) {
    WideString names[4];
    uint8_t style = defaultStyle;
    int32_t count = IniReadTextList(section, key, names);
    // The bound of 4 keeps k inside names whatever count comes back. Bits are only added, so a
    // list cannot switch off a style of the default.
    for (int32_t k = 0; k < count && k < 4; ++k)
        for (int i = 0; i < 4; ++i)
            if (names[k] == kStyleNames[i])
                style |= kStyleBits[i];
    return style;
}

WideString JoinLinesQuoted(IStringList* lines) {
    WideString text = u"\"";
    // A null or empty list leaves just the two quotes, which SplitLinesQuoted reads back as one
    // line holding a blank.
    const int32_t count = lines ? lines->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        WideString line;
        lines->Get(i, line);
        if (i > 0)
            text += u"^&";
        text += line;
    }
    text += u'"';
    return text;
}

void SplitLinesQuoted(WideStringView text, IStringList* lines) {
    lines->Clear();
    if (text.size() > 1) {
        if (text.front() == u'"')
            text.remove_prefix(1);
        if (!text.empty() && text.back() == u'"')
            text.remove_suffix(1);
    }
    // Declared outside the if because text becomes a view of it and is still read by the loop
    // below.
    WideString blank;
    if (text.empty()) {
        blank = u" ";
        text = blank;
    }
    WideString line;
    for (size_t i = 0; i < text.size(); ++i) {
        // A caret is handled together with the character after it: in "x^y^&z" the pair "^y" is
        // copied whole and "^&" ends the line "x^y". A caret in last place has no partner and is
        // copied like any other character.
        if (text[i] == u'^' && i + 1 < text.size()) {
            if (text[i + 1] == u'&') {
                lines->Add(line);
                line.clear();
            } else {
                line += text[i];
                line += text[i + 1];
            }
            ++i;
            continue;
        }
        line += text[i];
    }
    // The last line has no cut behind it and is added even when empty, so the list ends up with at
    // least one line.
    lines->Add(line);
}

WideString MakeTextKey(TTextProducer& producer, TColorValue colour, TPoint2F offset, float scale) {
    const WideChar sep = u':';
    WideString key(kTextPrefix);
    key += producer.Font().Name;
    key += sep;
    key += FloatToText6(scale);
    key += sep;
    key += FloatToText6(offset.x);
    key += sep;
    key += FloatToText6(offset.y);
    key += sep;
    key += FontStyleToText(producer.Font().Style);
    key += sep;
    key += IntToTextW(producer.Alignment());
    key += sep;
    key += FloatToTextW(producer.LineSpacing(), 2);
    // Writes four separate fields, lowest byte first, which ParseTextKey expects at positions 7 to
    // 10. Changing the order or number here means changing the parser and TextKeyToVectTextKey as
    // well.
    for (int shift = 0; shift < 32; shift += 8) {
        key += sep;
        key += IntToTextW((colour >> shift) & 0xFF);
    }
    key += sep;
    key += ProcessedLinesPacked(producer);
    return key;
}

void ParseTextKey(WideStringView name, TTextProducer& producer, std::array<uint8_t, 4>& colour,
                  TPoint2F& offset, float& scale) {
    WideStringView rest;
    // Eleven is the seven fields before the colour plus its four bytes. The packed lines are not
    // counted but arrive in rest, so their colons are not cut.
    std::vector<WideStringView> f = SplitFields(After(name, kTextPrefix), 11, rest);
    producer.SetFontName(WideString(f[0]));
    scale = FieldFloat(f[1], 1.0f);
    offset.x = FieldFloat(f[2], 0.0f);
    offset.y = FieldFloat(f[3], 0.0f);
    producer.SetFontStyle(TextToFontStyle(f[4]));
    producer.SetAlignment(FieldByte(f[5], taCenter));
    producer.SetLineSpacing(FieldFloat(f[6], 0.0f));
    for (int i = 0; i < 4; ++i)
        colour[size_t(i)] = FieldByte(f[size_t(7 + i)], 255);
    SplitLinesQuoted(rest, producer.GetLines());
}

void ParseTextKeyHead(WideStringView name, TPoint2F& offset) {
    WideStringView rest;
    // Positions and defaults must match those in ParseTextKey, so that both read the same offset
    // from a name.
    std::vector<WideStringView> f = SplitFields(After(name, kTextPrefix), 4, rest);
    offset.x = FieldFloat(f[2], 0.0f);
    offset.y = FieldFloat(f[3], 0.0f);
}

float TextKeyScale(float scale) {
    // Uses the same default as ParseTextKey, so a scale rounded here equals the one later read
    // from the name: 0.1234567 becomes 0.123457.
    return FieldFloat(FloatToText6(scale), 1.0f);
}

WideString MakeVectTextKey(TTextProducer& producer) {
    WideString key(kVectTextPrefix);
    key += producer.Font().Name;
    key += u':';
    key += FontStyleToText(producer.Font().Style);
    key += u':';
    key += ProcessedLinesPacked(producer);
    return key;
}

void ParseVectTextKey(WideStringView name, IStringList* lines, TFontParams& font) {
    WideStringView rest;
    std::vector<WideStringView> f = SplitFields(After(name, kVectTextPrefix), 2, rest);
    font.Name = WideString(f[0]);
    font.Style = TextToFontStyle(f[1]);
    SplitLinesQuoted(rest, lines);
}

WideString TextKeyToVectTextKey(WideStringView textName) {
    WideStringView rest;
    // Cuts the same eleven fields as ParseTextKey, so rest is again the packed lines. Style names
    // and lines are copied as written, without being parsed and rebuilt.
    std::vector<WideStringView> f = SplitFields(After(textName, kTextPrefix), 11, rest);
    WideString key(kVectTextPrefix);
    key += f[0];
    key += u':';
    key += f[4];
    key += u':';
    key += rest;
    return key;
}

TOwned<TMemoryStream> VectorizeTextKey(WideStringView vectorName) {
    TOwned<TVectorizer> vectorizer = CreateVectorizer();
    Assert(vectorizer != nullptr, "VectorizeTextKey: no vectorizer");
    // The name carries only a font name and style; everything else, such as the size, comes from
    // this default, so it has to be set before parsing.
    TFontParams font = DefaultTextFont();
    TRef<TStrings> lines = TRef<TStrings>::Adopt(new TStrings());
    ParseVectTextKey(vectorName, lines.Get(), font);
    if (!vectorizer->IsTrueType(font))
        font.Name = u"Times New Roman";
    TOwned<TMemoryStream> stream(new TMemoryStream());
    for (int32_t i = 0; i < lines->Count(); ++i) {
        WideString line;
        lines->Get(i, line);
        TVectorText text;
        vectorizer->Vectorize(font, line, text);
        text.SaveToStream(stream.get());
    }
    // Writing left the position behind the last text; a reader must begin at the first.
    stream->SetPosition(0);
    return stream;
}
