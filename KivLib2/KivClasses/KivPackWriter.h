// The show container writer: lays named entries (stored, raw-deflated or scrambled with the
// container key) into a stream, then the deflated INI directory with its "$protection$"
// record and a trailer of either form. Platform-neutral. The player never writes containers;
// the packer tool and the tests do.
#pragma once

#include "KivLib2/KivClasses/KivUnpack.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// A container that the format cannot express (an entry beyond the 32-bit positions, a name
// that cannot be a section name) or a stream that refused its bytes.
RIX_DECLARE_EXCEPTION(EKivPackError, Exception)

enum class TKivTrailerForm : uint8_t {
    // The directory offset and ".dne" end the file.
    AtEnd,
    // The directory offset, ".dne" and the container end as written.
    WithLength,
};

// What the "$protection$" section holds.
struct TKivProtection {
    // False: no "$protection$" section at all (then nothing below is written).
    bool WriteSection = true;
    // "strucpos": the directory's position as written, or StrucPosText when that is not empty.
    bool WriteStrucPos = true;
    WideString StrucPosText;
    // "allowmodify" with this value.
    bool WriteAllowModify = false;
    int32_t AllowModify = 0;
    // "kivversion"; not written when empty.
    WideString Version;
};

// Called with the directory just before it is deflated, and the directory's position, so
// that a caller may add, change or remove keys (the tests write malformed entries this way).
using TKivDirectoryEditor = std::function<void(TIniFile& directory, int64_t directoryPosition)>;

// Collects entries, then WriteTo lays the whole container out. One thread at a time.
class TKivPackWriter : public TCommonObject {
public:
    TKivPackWriter() = default;

    // The entry's bytes are copied. Pack mode KivPackStored, KivPackDeflated or
    // KivPackScrambled; another mode is written as stored bytes under that "_pm" value. An
    // entry of the same name (letter case ignored, as the reader looks names up) is
    // replaced. A name holding a line break raises EKivPackError.
    void AddEntry(const WideString& name, std::span<const uint8_t> data, uint8_t packMode);
    // The same with the bytes of an 8-bit text.
    void AddEntry(const WideString& name, const AnsiString& data, uint8_t packMode);

    void SetTrailerForm(TKivTrailerForm form) { m_form = form; }
    TKivProtection& Protection() { return m_protection; }
    void SetDirectoryEditor(TKivDirectoryEditor editor) { m_editor = std::move(editor); }

    // Writes the container at the stream's position; entry and directory positions are the
    // stream's own positions, so the stream is the whole file (an executable copied in
    // first is part of it). Returns the count of bytes written. Raises EKivPackError, and
    // what the stream raises.
    int64_t WriteTo(TStream* stream) const;

    int32_t Count() const { return static_cast<int32_t>(m_entries.size()); }

private:
    struct TEntry {
        WideString Name;
        std::vector<uint8_t> Data;
        uint8_t PackMode = KivPackStored;
    };

    std::vector<TEntry> m_entries;
    TKivTrailerForm m_form = TKivTrailerForm::AtEnd;
    TKivProtection m_protection;
    TKivDirectoryEditor m_editor;
};

// Raw deflate (no zlib or gzip wrapper, window bits -15) of the bytes at the level (zlib's
// 0 to 9; the best by default). Raises EKivPackError when zlib fails.
std::vector<uint8_t> DeflateRaw(std::span<const uint8_t> data, int level = 9);
// The bytes XORed with the key, byte i with key[i mod key length].
std::vector<uint8_t> ScrambleBytes(std::span<const uint8_t> data, const AnsiString& key);
