// The few Exif facts of a JPEG picture the text macros show: image description, date and
// time, user comment. Read from the picture stream's start through a cache stream, so a
// forward-only stream works. Platform-neutral. The reader never fails: anything wrong (a
// failed allocation and texts beyond the picture's budget included) ends the reading and
// keeps what was found.
#pragma once

#include "KivLib2/KivClasses/CacheStream.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

// The text bytes one picture's reading may take in all: every text a picture has, several
// times over.
constexpr uint32_t MaxExifTextBudget = 80000;

class TExif {
public:
    TExif() { Clear(); }
    void Clear();
    // Reads from the stream's current position (its start). The stream stays the caller's.
    void ReadFromStream(TStream& stream);

    const AnsiString& ImageDescription() const { return m_description; }
    const AnsiString& DateTime() const { return m_dateTime; }
    const AnsiString& UserComment() const { return m_comment; }
    uint32_t ExifOffset() const { return m_exifOffset; }
    bool Motorola() const { return m_motorola; }

private:
    struct TIfdEntry {
        uint16_t Tag;
        uint16_t Type;
        uint32_t Count;
        uint32_t Value;
        int64_t ValuePosition; // where the value field lies in the stream
    };
    uint16_t Word16(const uint8_t* p) const;
    uint32_t Word32(const uint8_t* p) const;
    uint16_t ReadWord16();
    TIfdEntry ReadIfdEntry();
    // The data's place: the entry itself for 4 bytes or less, else base + offset.
    int64_t DataPosition(const TIfdEntry& entry) const;
    // Takes count bytes off what is left of the picture's text budget; beyond it raises
    // EAbort, which ends the reading.
    void SpendTextBudget(uint32_t count);
    // The entry's data as one block, cut at the stream's end (complete is false then).
    AnsiString ReadBytes(const TIfdEntry& entry, bool& complete);
    AnsiString ReadText(const TIfdEntry& entry);
    AnsiString ReadComment(const TIfdEntry& entry);
    void ReadDirectories();

    AnsiString m_description;
    AnsiString m_dateTime;
    AnsiString m_comment;
    uint32_t m_exifOffset = 0;
    TCacheStream* m_cache = nullptr; // only while reading
    bool m_motorola = false;
    int64_t m_base = 0;
    uint32_t m_textBudget = MaxExifTextBudget;
};
