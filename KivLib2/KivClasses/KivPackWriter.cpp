/*
 * Lays a container out front to back: entry bytes, a raw-deflated INI directory, then a trailer
 * with the directory's position and a marker. AddEntry just collects copies; WriteTo packs them by
 * mode and notes position, size and mode in a directory section per entry. The protection section
 * and the editor callback come next, and the directory is deflated last. Positions are read from
 * the stream as it advances, so nothing is patched afterwards. An exception leaves the bytes
 * written so far in the stream.
 */
#include "KivLib2/KivClasses/KivPackWriter.h"

#include "RixLib/rixNumberText.h"

#include "RixLib/Win32/tyrStringUtils.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr size_t kWriteBlock = 1 << 20;

void WriteAll(TStream* stream, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        auto n = static_cast<int32_t>(std::min(kWriteBlock, bytes.size() - done));
        if (stream->Write(bytes.subspan(done), n, 0) != n)
            throw EKivPackError("The container stream refused its bytes");
        done += static_cast<size_t>(n);
    }
}

void WriteInt64(TStream* stream, int64_t value) {
    uint8_t bytes[8];
    // Low byte first, whatever the machine's own byte order.
    auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    WriteAll(stream, bytes);
}

int32_t CheckedInt32(int64_t value, const char* what) {
    if (value < 0 || value > std::numeric_limits<int32_t>::max())
        throw EKivPackError(std::string(what) + " does not fit the container's 32-bit fields");
    return static_cast<int32_t>(value);
}

} // namespace

std::vector<uint8_t> DeflateRaw(std::span<const uint8_t> data, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EKivPackError("deflateInit2 failed");
    // The bound depends on the settings given to deflateInit2, so it is asked after it. With this
    // much room a single Z_FINISH call can complete, which is why a result other than Z_STREAM_END
    // counts as failure.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&z, Z_FINISH);
    size_t produced = out.size() - z.avail_out;
    // Runs before the result is tested, so zlib's state is freed on failure too.
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        throw EKivPackError("deflate failed");
    out.resize(produced);
    return out;
}

std::vector<uint8_t> ScrambleBytes(std::span<const uint8_t> data, const AnsiString& key) {
    std::vector<uint8_t> out(data.begin(), data.end());
    // An empty key would make the modulo below divide by zero.
    if (key.empty())
        return out;
    // XOR undoes itself, so a second call with the same key restores the data.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] ^= static_cast<uint8_t>(key[i % key.size()]);
    return out;
}

void TKivPackWriter::AddEntry(const WideString& name, std::span<const uint8_t> data,
                              uint8_t packMode) {
    if (name.find_first_of(u"\r\n") != WideString::npos)
        throw EKivPackError("An entry name cannot hold a line break");
    // Section names match without regard to letter case, so such names are one entry.
    WideString key = LowerCaseW(EncodeEntrySectionName(name));
    // Compares the encoded section names, because two entries with one section would overwrite
    // each other's keys in WriteTo.
    auto same = std::find_if(m_entries.begin(), m_entries.end(), [&](const TEntry& entry) {
        return LowerCaseW(EncodeEntrySectionName(entry.Name)) == key;
    });
    TEntry entry{name, std::vector<uint8_t>(data.begin(), data.end()), packMode};
    // A replacement keeps the old entry's place in the write order.
    if (same != m_entries.end())
        *same = std::move(entry);
    else
        m_entries.push_back(std::move(entry));
}

void TKivPackWriter::AddEntry(const WideString& name, const AnsiString& data, uint8_t packMode) {
    AddEntry(name,
             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
             packMode);
}

int64_t TKivPackWriter::WriteTo(TStream* stream) const {
    // Serves the returned count alone. With the stream at 1000, the first entry's "_ps" is 1000,
    // not 0.
    const int64_t origin = stream->GetPosition();
    TOwned<TIniFile> directory(new TIniFile);
    for (const TEntry& entry : m_entries) {
        std::vector<uint8_t> stored;
        switch (entry.PackMode) {
        case KivPackDeflated:
            stored = DeflateRaw(entry.Data);
            break;
        case KivPackScrambled:
            stored = ScrambleBytes(entry.Data, KivContainerKey);
            break;
        default:
            stored = entry.Data;
            break;
        }
        // Position and size are taken before the write, which moves the position; an entry too
        // large is refused before its bytes go out.
        int32_t position = CheckedInt32(stream->GetPosition(), "An entry position");
        int32_t size = CheckedInt32(static_cast<int64_t>(stored.size()), "An entry size");
        WriteAll(stream, stored);
        TIniSection* section = directory->GetOrAddSection(EncodeEntrySectionName(entry.Name));
        section->WriteString(u"_ps", IntToTextW(position));
        section->WriteString(u"_sz", IntToTextW(size));
        section->WriteString(u"_pm", IntToTextW(entry.PackMode));
    }

    // Known before the directory is deflated, so the directory can hold its own position.
    const int64_t directoryPosition = stream->GetPosition();
    if (m_protection.WriteSection) {
        TIniSection* section = directory->GetOrAddSection(KivProtectionSection);
        if (m_protection.WriteStrucPos) {
            section->WriteString(KivStrucPosKey, m_protection.StrucPosText.empty()
                                                     ? IntToTextW(directoryPosition)
                                                     : m_protection.StrucPosText);
        }
        if (m_protection.WriteAllowModify)
            section->WriteString(KivAllowModifyKey, IntToTextW(m_protection.AllowModify));
        if (!m_protection.Version.empty())
            section->WriteString(KivVersionKey, m_protection.Version);
    }
    // Runs after the other keys are set, so the editor can override them.
    if (m_editor)
        m_editor(*directory, directoryPosition);

    TOwned<TMemoryStream> text(new TMemoryStream);
    if (!directory->SaveToStream(text.get()))
        throw EKivPackError("The directory could not be written");
    WriteAll(stream, DeflateRaw(std::span<const uint8_t>(text->Memory(),
                                                         static_cast<size_t>(text->GetSize()))));
    WriteInt64(stream, directoryPosition);
    WriteAll(stream,
             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(KivContainerMarker), 4));
    // The argument is read before the eight bytes go out: if the marker ends at 5000, the field
    // holds 5000 and the file ends at 5008.
    if (m_form == TKivTrailerForm::WithLength)
        WriteInt64(stream, stream->GetPosition());
    return stream->GetPosition() - origin;
}
