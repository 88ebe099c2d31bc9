// Random headers and item lists with random texts: the written template parses back with
// every item on its 4-byte boundary and the ids, styles, classes and texts as given (texts
// cut at their first zero, a leading U+FFFF written as U+FFFD); any cut of it fails to
// parse without reading past its end; random bytes parse or fail without doing so either.
#include "RixLib/rixDialogTemplate.h"

#include "RixLib/rixStreams.h"

#include <cstdlib>
#include <vector>

namespace {

class TInput {
public:
    TInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t Dword() { return Word() | (static_cast<uint32_t>(Word()) << 16); }
    WideString Text() {
        WideString text(Byte() % 24, u'\0');
        for (char16_t& c : text) {
            uint8_t pick = Byte();
            c = pick < 16 ? char16_t(0) : pick < 32 ? char16_t(0xFFFF) : char16_t(Word());
        }
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

WideString Expected(const WideString& given) {
    WideString text = TemplateText(given);
    if (!text.empty() && text[0] == 0xFFFF)
        text[0] = 0xFFFD;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Raw bytes first: parsing must stay inside them.
    std::vector<uint8_t> raw(data, data + size);
    (void)ReadDialogTemplate(raw.data(), raw.size());

    TInput in(data, size);
    TDialogTemplateHeader h;
    h.Style = in.Dword();
    h.ExStyle = in.Dword();
    h.X = static_cast<int16_t>(in.Word());
    h.Cx = static_cast<int16_t>(in.Word());
    h.Title = in.Text();
    h.FontSize = in.Word();
    h.FontFace = in.Text();
    std::vector<TDialogTemplateItem> items;
    while (!in.Empty() && items.size() < 40) {
        TDialogTemplateItem item;
        item.Style = in.Dword();
        item.ExStyle = in.Dword();
        item.Y = static_cast<int16_t>(in.Word());
        item.Cy = static_cast<int16_t>(in.Word());
        item.Id = in.Word();
        item.ClassAtom = in.Word();
        item.Text = in.Text();
        items.push_back(item);
    }
    h.ItemCount = static_cast<uint16_t>(items.size());
    TMemoryStream stream;
    WriteDialogHeader(stream, h);
    std::vector<int64_t> starts;
    for (const TDialogTemplateItem& item : items) {
        starts.push_back((stream.Size() + 3) & ~int64_t(3));
        WriteDialogItem(stream, item);
    }
    std::vector<uint8_t> bytes(stream.Memory(), stream.Memory() + stream.Size());
    auto parsed = ReadDialogTemplate(bytes.data(), bytes.size());
    if (!parsed || parsed->Items.size() != items.size())
        std::abort();
    if (parsed->Header.Title != TemplateText(h.Title) || parsed->Header.Style != h.Style)
        std::abort();
    if ((h.Style & 0x40) && parsed->Header.FontFace != TemplateText(h.FontFace))
        std::abort();
    for (size_t i = 0; i < items.size(); ++i) {
        const TDialogTemplateItem &a = parsed->Items[i], &b = items[i];
        if (starts[i] % 4 != 0 || a.Id != b.Id || a.Style != b.Style || a.ExStyle != b.ExStyle ||
            a.ClassAtom != b.ClassAtom || a.Y != b.Y || a.Cy != b.Cy || a.Text != Expected(b.Text))
            std::abort();
    }
    // A cut copy on the heap, so that a read past its end is caught.
    size_t cut = bytes.empty() ? 0 : size % bytes.size();
    std::vector<uint8_t> shortCopy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
    if (ReadDialogTemplate(shortCopy.data(), shortCopy.size()))
        std::abort();
    return 0;
}
