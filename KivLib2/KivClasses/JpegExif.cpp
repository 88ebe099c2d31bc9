#include "KivLib2/KivClasses/JpegExif.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>

namespace {

// Texts of more bytes are not Exif texts a show would print; they are left empty.
constexpr uint32_t MaxExifText = 10000;

void ReadExact(TStream& stream, uint8_t* bytes, int32_t count) {
    if (stream.ReadData(bytes, count) != count)
        throw EAbort("Exif data cut short");
}

// Trailing control characters and spaces removed.
AnsiString TrimRight(AnsiString text) {
    while (!text.empty() && uint8_t(text.back()) <= ' ')
        text.pop_back();
    return text;
}

AnsiString Trim(const AnsiString& text) {
    size_t start = 0;
    while (start < text.size() && uint8_t(text[start]) <= ' ')
        ++start;
    return TrimRight(text.substr(start));
}

} // namespace

void TExif::Clear() {
    m_description.clear();
    m_dateTime.clear();
    m_comment.clear();
    m_exifOffset = 0;
}

uint16_t TExif::Word16(const uint8_t* p) const {
    return m_motorola ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
}

uint32_t TExif::Word32(const uint8_t* p) const {
    return m_motorola
               ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
               : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                     (uint32_t(p[3]) << 24);
}

uint16_t TExif::ReadWord16() {
    uint8_t b[2];
    ReadExact(*m_cache, b, 2);
    return Word16(b);
}

TExif::TIfdEntry TExif::ReadIfdEntry() {
    uint8_t b[12];
    const int64_t start = m_cache->GetPosition();
    ReadExact(*m_cache, b, 12);
    return {Word16(b), Word16(b + 2), Word32(b + 4), Word32(b + 8), start + 8};
}

int64_t TExif::DataPosition(const TIfdEntry& entry) const {
    // The value field holds short data in file order; offsets are counted in 64 bits so that
    // no offset wraps back into the file.
    return entry.Count <= 4 ? entry.ValuePosition : m_base + int64_t(entry.Value);
}

void TExif::SpendTextBudget(uint32_t count) {
    // A directory may list the same long text thousands of times; the reading of one picture
    // ends once its texts add up to more than any picture carries.
    if (count > m_textBudget)
        throw EAbort("Exif texts beyond the budget of one picture");
    m_textBudget -= count;
}

AnsiString TExif::ReadBytes(const TIfdEntry& entry, bool& complete) {
    const int64_t at = DataPosition(entry);
    m_cache->SetPosition(at); // beyond the end: ends the whole reading
    // One block, cut at the stream's end: a text may end in a zero byte before it.
    const int64_t available = std::min<int64_t>(entry.Count, m_cache->GetSize() - at);
    AnsiString bytes(size_t(std::max<int64_t>(available, 0)), '\0');
    if (!bytes.empty())
        ReadExact(*m_cache, reinterpret_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
    complete = bytes.size() == entry.Count;
    return bytes;
}

AnsiString TExif::ReadText(const TIfdEntry& entry) {
    if (entry.Count > MaxExifText)
        return {};
    SpendTextBudget(entry.Count);
    const int64_t back = m_cache->GetPosition();
    AnsiString text;
    try {
        bool complete = false;
        text = ReadBytes(entry, complete);
        const size_t zero = text.find('\0');
        if (zero != AnsiString::npos)
            text.resize(zero);
        else if (!complete)
            text.clear(); // the stream ended before the text did
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception&) {
        text.clear();
    }
    m_cache->SetPosition(back);
    return TrimRight(text);
}

AnsiString TExif::ReadComment(const TIfdEntry& entry) {
    if (entry.Count > MaxExifText)
        return {};
    SpendTextBudget(entry.Count);
    const int64_t back = m_cache->GetPosition();
    AnsiString text;
    try {
        bool complete = false;
        text = ReadBytes(entry, complete);
        if (!complete)
            text.clear(); // the stream ended before the comment did
        for (char& c : text)
            if (c == 0)
                c = ' ';
        if (text.size() > 5 && text.compare(0, 5, "ASCII") == 0)
            text = Trim(text.substr(5));
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception&) {
        text.clear();
    }
    m_cache->SetPosition(back);
    return TrimRight(text);
}

void TExif::ReadDirectories() {
    TCacheStream& s = *m_cache;
    s.SetPosition(0);
    uint8_t soi[2];
    ReadExact(s, soi, 2);
    if (soi[0] != 0xFF || soi[1] != 0xD8)
        return;
    uint8_t record[9];
    ReadExact(s, record, 9);
    if (record[0] == 0xFF && record[1] == 0xE0) {
        // A JFIF segment of 16 bytes comes first: the Exif segment follows at 20.
        s.SetPosition(20);
        ReadExact(s, record, 9);
    }
    if (!(record[0] == 0xFF && record[1] == 0xE1)) {
        bool found = false;
        for (int64_t words = 0; words < 1001 && words < s.GetSize(); ++words) {
            uint8_t w[2];
            ReadExact(s, w, 2);
            if (w[0] == 0xFF && w[1] == 0xE1) {
                found = true;
                break;
            }
        }
        if (!found)
            return;
        s.SetPosition(s.GetPosition() - 2);
        ReadExact(s, record, 9);
    }
    if (!(record[0] == 0xFF && record[1] == 0xE1))
        return;
    m_base = s.GetPosition() + 1;
    uint8_t header[11];
    ReadExact(s, header, 11);
    m_motorola = header[1] == 'M' && header[2] == 'M';
    const uint32_t first = Word32(header + 5);
    uint32_t count = Word16(header + 9);
    if (first != 8) {
        uint8_t w[2];
        s.SetPosition(m_base + int64_t(first));
        ReadExact(s, w, 2);
        count = Word16(w);
    }
    if (count == 0)
        count = 100;
    for (uint32_t i = 0; i < count; ++i) {
        TIfdEntry e = ReadIfdEntry();
        if (e.Tag == 0)
            break;
        if (e.Tag == 270)
            m_description = ReadText(e);
        else if (e.Tag == 306)
            m_dateTime = ReadText(e);
        else if (e.Tag == 34665)
            m_exifOffset = e.Value;
    }
    if (m_exifOffset > 0) {
        s.SetPosition(m_base + int64_t(m_exifOffset));
        const uint32_t entries = ReadWord16();
        for (uint32_t i = 0; i < entries; ++i) {
            TIfdEntry e = ReadIfdEntry();
            if (e.Tag == 0)
                break;
            if (e.Tag == 37510)
                m_comment = ReadComment(e);
        }
    }
}

void TExif::ReadFromStream(TStream& stream) {
    TOwned<TCacheStream> cache(new TCacheStream(&stream));
    m_cache = cache.get();
    Clear();
    m_motorola = false;
    m_textBudget = MaxExifTextBudget;
    try {
        ReadDirectories();
    } catch (const std::exception&) {
        // Whatever was read before the fault (or a failed allocation) stays.
    }
    m_cache = nullptr;
}
