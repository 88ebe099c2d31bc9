/*
 * Reads one named identifier's text and turns it into a typed value, in layers. FindValue copies
 * the text out of the section; scalar readers convert it as a whole, while list readers pass it
 * through SplitList, which hands each item that fits to a storing callback. Colours, pairs and
 * rectangles build on the list readers by demanding an exact item count. The helpers report
 * failure as false or a negative count, and the outer readers for single values, colours, pairs
 * and rectangles turn that into the caller's default. No state is kept between calls.
 */
#include "RixLib/rixIniUtils.h"

#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A null section and an absent name give the same false, so the readers need no null check of
// their own. On false, value is left untouched.
bool FindValue(TCommonIniSection* section, WideStringView name, WideString& value) {
    TIniIdent* ident = section ? section->FindIdent(name) : nullptr;
    if (!ident)
        return false;
    value = ident->ValueText();
    return true;
}

// A lone 0 is ambiguous, so the text is converted again with default 1: "0" gives 0 both times and
// is accepted, "x" gives 0 and then 1 and is refused. Any nonzero first result needs no second
// call.
bool TryInteger(WideStringView text, int32_t& value) {
    // Two different defaults tell a failed conversion from a converted default.
    int32_t first = TextToIntDef(text, 0);
    if (first == 0 && TextToIntDef(text, 1) == 1)
        return false;
    value = first;
    return true;
}

// TryTextToFloat answers 0 for success, hence the comparison.
bool TryFloat(WideStringView text, double& value) {
    return TryTextToFloat(text, value) == 0;
}

// Splits the value at ","; store(index, item) converts and keeps an item within the
// caller's array and answers false when it does not convert.
template <class TStore>
int32_t SplitList(const WideString& value, size_t room, TStore store) {
    // The added "," ends the last item like the others, so the loop needs no special case for it.
    // An empty value becomes "," and yields one empty item; "5," becomes "5,," and yields "5" and
    // an empty one.
    WideString text = value + u",";
    size_t position = 0;
    int32_t count = 0;
    while (position < text.size()) {
        while (position < text.size() && (text[position] == u' ' || text[position] == u'\t'))
            ++position;
        size_t comma = text.find(u',', position);
        if (comma == WideString::npos)
            break; // only blanks after the last ","
        // The room test comes first, so store never gets an index outside the array. Items past
        // the room are counted without being converted: "1,2,x" with room for 2 gives 3.
        if (static_cast<size_t>(count) < room &&
            !store(count, WideStringView(text).substr(position, comma - position)))
            return ~count;
        // Advances only after a successful store, so on failure count is still the index of the
        // bad item. Its bitwise NOT is negative even for index 0 (~0 is -1), which keeps it apart
        // from a count of 0.
        ++count;
        position = comma + 1;
    }
    return count;
}

// Items are converted straight into the caller's array. When a later item fails, the earlier ones
// are already stored: "1,2,x" leaves 1 and 2 behind and returns ~2, that is -3.
template <class T, class TConvert>
int32_t ReadNumberList(TCommonIniSection* section, WideStringView name, std::span<T> numbers,
                       TConvert convert) {
    WideString value;
    if (!FindValue(section, name, value))
        return 0;
    return SplitList(value, numbers.size(), [&](int32_t index, WideStringView item) {
        return convert(item, numbers[static_cast<size_t>(index)]);
    });
}

uint8_t ClampByte(int32_t value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Exactly values.size() numbers (at most four), each within a float's range: a larger one
// has no float form, so the list counts as unreadable.
bool ReadFloats(TCommonIniSection* section, WideStringView name, std::span<float> values) {
    // Reads into doubles first, so that the range can be checked before narrowing and values stays
    // unchanged on failure.
    double numbers[4] = {};
    std::span<double> room(numbers, std::min<size_t>(values.size(), 4));
    // The list result counts items beyond the room too, so one equality test refuses short lists,
    // long lists and the negative failure codes.
    if (IniReadFloatList(section, name, room) != static_cast<int32_t>(values.size()))
        return false;
    constexpr double largest = std::numeric_limits<float>::max();
    // Written as a negated "<=" so that a NaN, which compares false with everything, is refused
    // along with numbers that are too large. Converting an out-of-range double to float would be
    // undefined behaviour.
    for (double number : room)
        if (!(std::fabs(number) <= largest))
            return false;
    for (size_t i = 0; i < room.size(); ++i)
        values[i] = static_cast<float>(numbers[i]);
    return true;
}

} // namespace

int32_t IniReadInteger(TCommonIniSection* section, WideStringView name, int32_t defaultValue) {
    WideString value;
    return FindValue(section, name, value) ? TextToIntDef(value, defaultValue) : defaultValue;
}

int32_t IniReadIntegerDefault64(TCommonIniSection* section, WideStringView name,
                                int64_t defaultValue) {
    // Masking and going through uint32_t keeps the low half's bit pattern: 0x1FFFFFFFF gives -1,
    // and 0x100000007 gives 7.
    return IniReadInteger(section, name,
                          static_cast<int32_t>(static_cast<uint32_t>(defaultValue & 0xFFFFFFFF)));
}

double IniReadFloat(TCommonIniSection* section, WideStringView name, double defaultValue) {
    WideString value;
    double number = 0;
    // number is returned only after a successful conversion, so whatever a failed one leaves in it
    // cannot replace the default.
    if (FindValue(section, name, value) && TryFloat(value, number))
        return number;
    return defaultValue;
}

bool IniReadBool(TCommonIniSection* section, WideStringView name, bool defaultValue) {
    WideString value;
    int32_t number = 0;
    if (FindValue(section, name, value) && TryTextToInt(value, number) == 0)
        return number != 0;
    return defaultValue;
}

int32_t IniReadEnum(TCommonIniSection* section, WideStringView name,
                    std::span<const WideStringView> names, int32_t defaultValue) {
    WideString value;
    if (!FindValue(section, name, value))
        return defaultValue;
    // Names are tried in order, so with duplicates the lowest index wins. The returned index is
    // the position in names; reordering that list changes the meaning of the results.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == value)
            return static_cast<int32_t>(i);
    return defaultValue;
}

int32_t IniReadEnumText(TCommonIniSection* section, WideStringView name,
                        std::span<const WideStringView> names, int32_t defaultValue) {
    WideString value;
    if (!FindValue(section, name, value))
        return defaultValue;
    // ASCII texts compare through the case tables without converted copies; the others go
    // through the library's conversion.
    auto isAscii = [](WideStringView text) {
        return std::all_of(text.begin(), text.end(), [](WideChar c) { return c < 128; });
    };
    const bool asciiValue = isAscii(value);
    // Filled at the first comparison that needs it and reused for later names, so purely ASCII
    // input never pays for the conversion.
    WideString lower;
    for (size_t i = 0; i < names.size(); ++i) {
        if (asciiValue && isAscii(names[i])) {
            // The four-iterator form of std::equal also compares lengths, so "sto" does not match
            // "stop" and neither does "stopp".
            if (std::equal(
                    value.begin(), value.end(), names[i].begin(), names[i].end(),
                    [](WideChar a, WideChar b) { return AsciiLowerChar(a) == AsciiLowerChar(b); }))
                return static_cast<int32_t>(i);
            // For two ASCII texts the mismatch is final, so the slower comparison below is
            // skipped. A pair with only one ASCII text does reach it.
            continue;
        }
        if (lower.empty())
            lower = LowerCaseW(value);
        if (LowerCaseW(names[i]) == lower)
            return static_cast<int32_t>(i);
    }
    return defaultValue;
}

int32_t IniReadTextList(TCommonIniSection* section, WideStringView name,
                        std::span<WideString> texts) {
    WideString value;
    if (!FindValue(section, name, value))
        return 0;
    // The callback always answers true, so this reader never returns a negative number. Elements
    // past the last item keep their earlier contents.
    return SplitList(value, texts.size(), [&](int32_t index, WideStringView item) {
        texts[static_cast<size_t>(index)] = WideString(item);
        return true;
    });
}

int32_t IniReadIntList(TCommonIniSection* section, WideStringView name,
                       std::span<int32_t> numbers) {
    return ReadNumberList(section, name, numbers, TryInteger);
}

int32_t IniReadFloatList(TCommonIniSection* section, WideStringView name,
                         std::span<double> numbers) {
    return ReadNumberList(section, name, numbers, TryFloat);
}

void IniReadColor(TCommonIniSection* section, WideStringView name, TFColor& colour,
                  TColorValue defaultValue) {
    // A local array takes the items, so a list that fails halfway never leaves a partly changed
    // colour.
    int32_t rgb[3] = {};
    // Three places are enough to notice a fourth item: "10, 20, 30, 40" returns 4 and selects the
    // default.
    if (IniReadIntList(section, name, rgb) == 3) {
        MakeRGB(ClampByte(rgb[0]), ClampByte(rgb[1]), ClampByte(rgb[2]), colour);
        return;
    }
    // The record holds three bytes: only the default's blue, green and red reach it.
    colour.B = static_cast<uint8_t>(defaultValue);
    // The casts keep the lowest byte after each shift: 0x00112233 gives blue 0x33, green 0x22 and
    // red 0x11.
    colour.G = static_cast<uint8_t>(defaultValue >> 8);
    colour.R = static_cast<uint8_t>(defaultValue >> 16);
}

TColorValue IniReadColorAlpha(TCommonIniSection* section, WideStringView name,
                              TColorValue defaultValue) {
    int32_t rgba[4] = {};
    if (IniReadIntList(section, name, rgba) != 4)
        return defaultValue;
    // Clamping happens before packing, so no channel can spill into its neighbour: "-1, 256, 0,
    // 999" becomes 0, 255, 0, 255 and packs to 0xFF00FF00.
    return MakeARGB(ClampByte(rgba[0]), ClampByte(rgba[1]), ClampByte(rgba[2]), ClampByte(rgba[3]));
}

bool IniReadIntPair(TCommonIniSection* section, WideStringView name, TIntPair defaultValue,
                    TIntPair& pair) {
    int32_t values[2] = {};
    if (IniReadIntList(section, name, values) != 2) {
        // pair is assigned on both paths, so a caller may ignore the result and still use it.
        pair = defaultValue;
        return false;
    }
    pair = {values[0], values[1]};
    return true;
}

bool IniReadFloatPair(TCommonIniSection* section, WideStringView name, TPoint2F defaultValue,
                      TPoint2F& pair) {
    float values[2] = {};
    if (!ReadFloats(section, name, values)) {
        pair = defaultValue;
        return false;
    }
    pair.x = values[0];
    pair.y = values[1];
    return true;
}

bool IniReadFloatRect(TCommonIniSection* section, WideStringView name, TRectF defaultValue,
                      TRectF& rect) {
    float values[4] = {};
    if (!ReadFloats(section, name, values)) {
        rect = defaultValue;
        return false;
    }
    // The numbers are taken as they stand: left may exceed right, and top may exceed bottom.
    rect.left = values[0];
    rect.top = values[1];
    rect.right = values[2];
    rect.bottom = values[3];
    return true;
}
