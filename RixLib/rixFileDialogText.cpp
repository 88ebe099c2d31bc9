/*
 * Translates a program's save-dialog settings into the flag word and zero-separated buffers of the
 * Windows dialog, and splits the buffer that comes back into file names. The functions keep no
 * state; multiple selection affects the flags, the buffer length and the splitting alike.
 */
#include "RixLib/rixFileDialogText.h"

#include "RixLib/Win32/tyrFileUtils.h"

#include <algorithm>

namespace {

constexpr uint32_t OfnExplorer = 0x80000;
// Indexed by option bit, and not a plain shift: bit 4 gives 0x10 but bit 5 gives 0x100.
constexpr uint32_t FlagOfBit[SaveOptionBitCount] = {
    0x1,     0x2,     0x4,      0x8,      0x10,     0x100,     0x200,
    0x400,   0x800,   0x1000,   0x2000,   0x4000,   0x8000,    0x10000,
    0x20000, 0x40000, 0x100000, 0x400000, 0x800000, 0x2000000, 0x10000000};

} // namespace

uint32_t SaveDialogFlags(uint32_t options) {
    uint32_t flags = OfnExplorer;
    for (int32_t bit = 0; bit < SaveOptionBitCount; ++bit)
        if (options & (1u << bit))
            flags |= FlagOfBit[bit];
    return flags;
}

WideString DialogFilterText(WideStringView filter) {
    if (filter.empty())
        return {};
    WideString text(filter);
    std::replace(text.begin(), text.end(), u'|', u'\0');
    // One zero ends the last string and the second ends the list, so "a|b" becomes 5 characters.
    text.append(2, u'\0');
    return text;
}

int32_t FileBufferLength(uint32_t options) {
    return (options & SaveOptionAllowMultiSelect) ? 65519 : 260;
}

WideString FileBufferFor(WideStringView fileName, int32_t length) {
    // For 260 this makes 262 characters; a name of 300 is cut to 259, leaving zeros in the last
    // three.
    WideString buffer(static_cast<size_t>(length) + 2, u'\0');
    // One character is kept for the zero that ends the name inside the dialog's length.
    size_t n = std::min(fileName.size(), static_cast<size_t>(std::max(length - 1, 0)));
    std::copy(fileName.begin(), fileName.begin() + static_cast<ptrdiff_t>(n), buffer.begin());
    return buffer;
}

WideString DefaultExtensionFor(WideStringView defaultExt, const WideString& fileName) {
    if (!defaultExt.empty())
        return WideString(defaultExt);
    WideString ext = ExtensionOfPath(fileName);
    if (!ext.empty() && ext[0] == u'.')
        ext.erase(0, 1);
    return ext;
}

std::vector<WideString> FileNamesOfBuffer(const char16_t* buffer, size_t size, bool multiSelect) {
    std::vector<WideString> strings;
    size_t pos = 0;
    while (pos < size && buffer[pos] != 0) {
        size_t end = pos;
        while (end < size && buffer[end] != 0)
            ++end;
        strings.emplace_back(buffer + pos, end - pos);
        // Steps over the zero; when the buffer ends without one, pos passes size and the loop
        // stops.
        pos = end + 1;
        if (!multiSelect)
            break;
    }
    // With one string there is no separate folder, so it is returned unchanged.
    if (strings.size() <= 1)
        return strings;
    std::vector<WideString> names;
    WideString folder = WithTrailingSlash(strings[0]);
    for (size_t i = 1; i < strings.size(); ++i)
        names.push_back(folder + NameOfPath(strings[i]));
    return names;
}
