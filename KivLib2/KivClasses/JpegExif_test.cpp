#include "KivLib2/KivClasses/JpegExif.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Writes an Exif APP1 segment's TIFF part in either byte order.
class TTiffWriter {
public:
    explicit TTiffWriter(bool motorola) : m_motorola(motorola) {}
    void Word(TBytes& b, uint32_t v) const {
        if (m_motorola) {
            b.push_back(uint8_t(v >> 8));
            b.push_back(uint8_t(v));
        } else {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        }
    }
    void Long(TBytes& b, uint32_t v) const {
        if (m_motorola) {
            Word(b, v >> 16);
            Word(b, v & 0xFFFF);
        } else {
            Word(b, v & 0xFFFF);
            Word(b, v >> 16);
        }
    }
    bool m_motorola;
};

struct TEntry {
    uint16_t Tag;
    uint16_t Type;
    std::string Data;            // inline when 4 bytes or less
    uint32_t Count = 0xFFFFFFFF; // the data's size unless given
};

struct TExifSpec {
    bool Motorola = false;
    std::vector<TEntry> First;
    std::vector<TEntry> Exif; // its own directory when not empty
};

// The TIFF part: header, first directory, Exif directory, then the long data.
TBytes Tiff(const TExifSpec& spec) {
    TTiffWriter w(spec.Motorola);
    TBytes b = spec.Motorola ? TBytes{'M', 'M'} : TBytes{'I', 'I'};
    w.Word(b, 42);
    w.Long(b, 8);
    const bool exif = !spec.Exif.empty();
    const uint32_t firstCount = uint32_t(spec.First.size() + (exif ? 1 : 0));
    const uint32_t firstEnd = 8 + 2 + 12 * firstCount + 4;
    const uint32_t exifEnd = exif ? firstEnd + 2 + 12 * uint32_t(spec.Exif.size()) + 4 : firstEnd;
    TBytes data;
    auto entries = [&](const std::vector<TEntry>& list, TBytes& out) {
        for (const TEntry& e : list) {
            w.Word(out, e.Tag);
            w.Word(out, e.Type);
            w.Long(out, e.Count != 0xFFFFFFFF ? e.Count : uint32_t(e.Data.size()));
            if (e.Data.size() <= 4) {
                std::string field = e.Data;
                field.resize(4, '\0');
                out.insert(out.end(), field.begin(), field.end()); // file order
            } else {
                w.Long(out, exifEnd + uint32_t(data.size()));
                data.insert(data.end(), e.Data.begin(), e.Data.end());
            }
        }
    };
    w.Word(b, firstCount);
    entries(spec.First, b);
    if (exif) {
        w.Word(b, 34665);
        w.Word(b, 4);
        w.Long(b, 1);
        w.Long(b, firstEnd);
    }
    w.Long(b, 0);
    if (exif) {
        w.Word(b, uint32_t(spec.Exif.size()));
        entries(spec.Exif, b);
        w.Long(b, 0);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TBytes Segment(uint8_t marker, const TBytes& body) {
    TBytes s = {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

TBytes App1(const TExifSpec& spec) {
    TBytes body = {'E', 'x', 'i', 'f', 0, 0};
    TBytes tiff = Tiff(spec);
    body.insert(body.end(), tiff.begin(), tiff.end());
    return Segment(0xE1, body);
}

TBytes Jpeg(std::vector<TBytes> segments) {
    TBytes j = {0xFF, 0xD8};
    for (const TBytes& s : segments)
        j.insert(j.end(), s.begin(), s.end());
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

const std::string Date = std::string("2024:05:06 07:08:09") + '\0';

TExifSpec Typical(bool motorola) {
    TExifSpec spec;
    spec.Motorola = motorola;
    spec.First = {{270, 2, std::string("Cat") + '\0'}, {306, 2, Date}};
    spec.Exif = {{37510, 7, std::string("ASCII\0\0\0Hello", 13)}};
    return spec;
}

TExif Read(const TBytes& bytes) {
    TMemoryStream s;
    s.WriteData(bytes.data(), int32_t(bytes.size()));
    s.SetPosition(0);
    TExif exif;
    exif.ReadFromStream(s);
    return exif;
}

// A stream that only moves forward, as a container entry does.
class TForwardOnlyStream : public TMemoryStream {
public:
    bool Forward = false;
    void SetPosition(int64_t position) override {
        if (Forward && position < GetPosition())
            throw EAbort("backwards");
        TMemoryStream::SetPosition(position);
    }
};

TEST(Exif, BothByteOrdersAndSegmentLayouts) {
    const TBytes jfif = Segment(0xE0, TBytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    // 41 bytes: the scan reads whole words from the end of the first record and meets the APP1
    // marker on one of them.
    const TBytes other = Segment(0xE2, TBytes(41, 7));
    struct TRow {
        const char* Shows;
        bool Motorola;
        std::vector<TBytes> Before;
    } rows[] = {
        {"little-endian APP1 first", false, {}},
        {"big-endian APP1 first", true, {}},
        {"a 16-byte JFIF APP0 first", false, {jfif}},
        {"big-endian after JFIF", true, {jfif}},
        {"another segment first: found by the word scan", false, {other}},
    };
    for (const TRow& r : rows) {
        std::vector<TBytes> segments = r.Before;
        segments.push_back(App1(Typical(r.Motorola)));
        TExif exif = Read(Jpeg(segments));
        EXPECT_EQ(exif.DateTime(), "2024:05:06 07:08:09") << r.Shows;
        EXPECT_EQ(exif.ImageDescription(), "Cat") << r.Shows; // inline, not reversed
        EXPECT_EQ(exif.UserComment(), "Hello") << r.Shows;
        EXPECT_EQ(exif.Motorola(), r.Motorola) << r.Shows;
        EXPECT_GT(exif.ExifOffset(), 0u) << r.Shows;
    }
}

TEST(Exif, Texts) {
    struct TRow {
        const char* Shows;
        TEntry Entry;
        const char* Comment;
    } rows[] = {
        {"another code keeps its prefix, zeros as spaces",
         {37510, 7, std::string("UNICODE\0H\0i\0", 12)},
         "UNICODE H i"},
        {"ASCII alone is not cut", {37510, 7, "ASCII"}, "ASCII"},
        {"trailing blanks go", {37510, 7, "ASCII  Hi  \t"}, "Hi"},
        {"too long a count gives nothing", {37510, 7, "ASCIIxx", 10001}, ""},
    };
    for (const TRow& r : rows) {
        TExifSpec spec = Typical(false);
        spec.Exif = {r.Entry};
        TExif exif = Read(Jpeg({App1(spec)}));
        EXPECT_EQ(exif.UserComment(), r.Comment) << r.Shows;
        EXPECT_EQ(exif.DateTime(), "2024:05:06 07:08:09") << r.Shows;
    }
    // A too long description is left empty and the reading goes on.
    TExifSpec spec = Typical(true);
    spec.First[0].Count = 20000;
    spec.First[0].Data = "long enough text";
    TExif exif = Read(Jpeg({App1(spec)}));
    EXPECT_EQ(exif.ImageDescription(), "");
    EXPECT_EQ(exif.DateTime(), "2024:05:06 07:08:09");
    EXPECT_EQ(exif.UserComment(), "Hello");
}

TEST(Exif, FaultsKeepWhatWasRead) {
    TBytes full = Jpeg({App1(Typical(false))});
    struct TRow {
        const char* Shows;
        TBytes Bytes;
        const char* Description;
    } rows[] = {
        {"not a JPEG", TBytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}, ""},
        {"empty", TBytes{}, ""},
        {"no APP1 within the scan", Jpeg({Segment(0xE2, TBytes(3000, 0))}), ""},
        // Cut inside the Exif directory: the description read before stays; the date, whose
        // data lies past the cut, ends the reading.
        {"cut short", TBytes(full.begin(), full.begin() + 12 + 8 + 2 + 36 + 4 + 6), "Cat"},
    };
    for (const TRow& r : rows) {
        TExif exif = Read(r.Bytes);
        EXPECT_EQ(exif.ImageDescription(), r.Description) << r.Shows;
        EXPECT_EQ(exif.DateTime(), "") << r.Shows;
        EXPECT_EQ(exif.UserComment(), "") << r.Shows;
    }
    // An offset far past the file does not wrap round into it.
    TExifSpec spec = Typical(false);
    TBytes bytes = Jpeg({App1(spec)});
    // The Exif pointer's value is the last 4 bytes of the first directory's third entry.
    const size_t pointer = 2 + 10 + 8 + 2 + 12 * 2 + 8;
    bytes[pointer] = 0xF0;
    bytes[pointer + 1] = 0xFF;
    bytes[pointer + 2] = 0xFF;
    bytes[pointer + 3] = 0xFF;
    TExif exif = Read(bytes);
    EXPECT_EQ(exif.ExifOffset(), 0xFFFFFFF0u);
    EXPECT_EQ(exif.DateTime(), "2024:05:06 07:08:09");
    EXPECT_EQ(exif.UserComment(), "");
}

// An entry whose value field holds an offset the writer does not know of: its count says the
// data is longer than 4 bytes, so the reader takes the field as the data's offset.
TEntry Pointing(uint16_t tag, uint32_t offset, uint32_t count) {
    const char field[4] = {char(offset), char(offset >> 8), char(offset >> 16), char(offset >> 24)};
    return {tag, 2, std::string(field, 4), count};
}

TEST(Exif, TextsOfOnePictureHaveABudget) {
    const std::string longText(10000, 'A');
    struct TRow {
        const char* Shows;
        uint32_t Texts;    // descriptions of 10000 bytes before the date
        uint32_t Pointers; // more entries that point at the first description's bytes
        const char* Date;
    } rows[] = {
        {"seven long descriptions fit", 7, 0, "2024:05:06 07:08:09"},
        {"the ninth ends the reading before the date", 9, 0, ""},
        {"65535 entries of one 10000-byte text end at the budget", 1, 65533, ""},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TExifSpec spec;
        for (uint32_t i = 0; i < r.Texts; ++i)
            spec.First.push_back({270, 2, longText});
        // The first long data lies right after the first directory.
        const uint32_t entries = r.Texts + r.Pointers + 1;
        for (uint32_t i = 0; i < r.Pointers; ++i)
            spec.First.push_back(Pointing(270, 8 + 2 + 12 * entries + 4, 10000));
        spec.First.push_back({306, 2, Date});
        TExif exif = Read(Jpeg({App1(spec)}));
        EXPECT_EQ(exif.ImageDescription(), longText);
        EXPECT_EQ(exif.DateTime(), r.Date);
    }
}

// A source whose reads past its first step fail to allocate.
class TAllocFailingStream : public TMemoryStream {
public:
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override {
        if (GetPosition() >= TCacheStream::Step)
            throw std::bad_alloc();
        return TMemoryStream::Read(array, count, offset);
    }
};

TEST(Exif, FailedAllocationsEndInAnEmptyText) {
    TExifSpec spec;
    // The date's data comes first, within the cache's first step; the description's runs
    // beyond it.
    spec.First = {{306, 2, Date}, {270, 2, std::string(6000, 'D') + '\0'}};
    TBytes bytes = Jpeg({App1(spec)});
    TAllocFailingStream s;
    s.WriteData(bytes.data(), int32_t(bytes.size()));
    s.SetPosition(0);
    TExif exif;
    exif.ReadFromStream(s);
    EXPECT_EQ(exif.ImageDescription(), "");
    EXPECT_EQ(exif.DateTime(), "2024:05:06 07:08:09");
}

TEST(Exif, ForwardOnlySource) {
    TBytes bytes = Jpeg({App1(Typical(true))});
    bytes.resize(9000, 0);
    TForwardOnlyStream s;
    s.WriteData(bytes.data(), int32_t(bytes.size()));
    s.SetPosition(0);
    s.Forward = true;
    TExif exif;
    exif.ReadFromStream(s);
    EXPECT_EQ(exif.UserComment(), "Hello");
    EXPECT_EQ(s.GetPosition(), 4096); // one step copied
}

TEST(CacheStream, StepsAndBounds) {
    TBytes bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    TMemoryStream source;
    source.WriteData(bytes.data(), int32_t(bytes.size()));
    source.SetPosition(0);
    TCacheStream cache(&source);
    EXPECT_EQ(cache.GetSize(), 100000);
    EXPECT_EQ(cache.Filled(), 0);
    uint8_t ten[10];
    EXPECT_EQ(cache.ReadData(ten, 10), 10);
    EXPECT_EQ(cache.Filled(), 4096);
    EXPECT_EQ(source.GetPosition(), 4096);
    EXPECT_EQ(ten[9], uint8_t(63));
    cache.SetPosition(9000);
    EXPECT_EQ(cache.Filled(), 12288);
    uint8_t one;
    cache.ReadData(&one, 1);
    EXPECT_EQ(one, uint8_t(9000 * 7));
    cache.SetPosition(5);
    cache.ReadData(&one, 1);
    EXPECT_EQ(one, uint8_t(35));
    EXPECT_THROW(cache.SetPosition(100001), EAbort);
    cache.SetPosition(99999);
    EXPECT_THROW(cache.ReadData(ten, 2), EAbort);
    EXPECT_EQ(cache.ReadData(&one, 1), 1);
    EXPECT_EQ(one, uint8_t(99999 * 7));
}

} // namespace
