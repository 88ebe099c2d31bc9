#include "KivLib2/KivClasses/KivUnpack.h"

#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrZLib.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixStreamUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Form A: D (8 bytes) and the marker; form B adds the recorded end (8 bytes) after them.
constexpr int64_t kTrailerSize = 12;
constexpr int64_t kLengthFieldSize = 8;
constexpr int32_t kInflateBlock = 65536;
// Room for the deflate stream's own overhead on top of the ratio bound.
constexpr int64_t kInflateSlack = 65536;

// What a deflate stream of storedSize bytes may inflate to, at most cap.
int64_t InflateLimit(int64_t storedSize, int64_t cap) {
    if (storedSize < 0 || storedSize > (cap - kInflateSlack) / KivMaxDeflateRatio)
        return cap;
    return storedSize * KivMaxDeflateRatio + kInflateSlack;
}

// A whole inflated entry. A counted one holds a charge on the picture memory for the room its
// bytes take while it lives: such an entry is the copy a reader needs whole (the show
// description, music, a plug-in), and the pictures must see the memory it takes.
class TInflatedEntry : public TMemoryStream {
public:
    explicit TInflatedEntry(bool counted) : m_counted(counted) {}
    void Dispose() override {
        TMemoryStream::Dispose();
        // Given back only once the bytes are gone.
        PictureMemory().Uncharge(std::exchange(m_charged, 0));
    }
    // Makes room for `bytes` more, charged before the room is made: the room doubles, so that
    // an entry of any length is copied a few times only, and the charge is what the room
    // takes, never only the bytes written into it.
    void MakeRoom(int64_t bytes) {
        const int64_t needed = Size() + bytes;
        if (needed <= Capacity())
            return;
        const int64_t room = std::max(needed, Capacity() * 2);
        Charge(room - Capacity());
        SetCapacity(room);
    }

private:
    // Asked as a picture asks, so that the releasers give back what nobody draws from; when
    // refused, taken all the same (the reader must not fail for want of picture memory), and
    // the rest of the entry then goes without asking again.
    void Charge(int64_t bytes) {
        if (!m_counted)
            return;
        if (m_forced || !PictureMemory().TryCharge(bytes)) {
            m_forced = true;
            TPictureMemoryExempt exempt;
            PictureMemory().TryCharge(bytes);
        }
        m_charged += bytes;
    }

    bool m_counted;
    bool m_forced = false;
    int64_t m_charged = 0;
};

// Reads the inflater to its end into memory at position 0. Raises what the inflater raises
// (EZDecompressionError for damaged data and beyond its bound).
TOwned<TMemoryStream> InflateWhole(TStream* inflater, bool counted) {
    TOwned<TInflatedEntry> memory(new TInflatedEntry(counted));
    std::vector<uint8_t> block(kInflateBlock);
    for (;;) {
        int32_t n = inflater->Read(block, kInflateBlock, 0);
        if (n <= 0)
            break;
        try {
            memory->MakeRoom(n);
        } catch (const EStreamError&) {
            throw EStreamWriteError("Inflated data does not fit in memory");
        }
        if (memory->Write(block, n, 0) != n)
            throw EStreamWriteError("Inflated data does not fit in memory");
    }
    memory->SetPosition(0);
    return memory;
}

// What a deflated range opens as.
enum class TDeflatedOpen : uint8_t {
    Uncounted, // a whole copy that is not charged (the directory, while the container opens)
    Counted,   // a whole copy charged to the picture memory
    AsRead,    // a bounded inflate stream that owns the range
};

TOwned<TStream> OpenPackedStreamLimited(TStream* fileStream, uint8_t packMode, bool ownsFileStream,
                                        const AnsiString& key, int64_t size, int64_t position,
                                        int64_t inflateCap, TDeflatedOpen deflated) {
    if (!fileStream)
        return nullptr;
    // The partial stream frees an owned source itself when it refuses the range.
    TOwned<TPartialStream> range(new TPartialStream(fileStream, ownsFileStream, position, size));
    switch (packMode) {
    case KivPackDeflated: {
        TOwned<TStream> inflater(
            new TInflateStream(TOwned<TStream>(std::move(range)), InflateLimit(size, inflateCap)));
        if (deflated == TDeflatedOpen::AsRead)
            return inflater;
        return InflateWhole(inflater.get(), deflated == TDeflatedOpen::Counted);
    }
    case KivPackScrambled: {
        TOwned<TStream> crypt(new TCryptStream(range.get(), key, true));
        range.release();
        return crypt;
    }
    default:
        return range;
    }
}

WideString WidenAscii(const std::string& text) {
    return WideString(text.begin(), text.end());
}

// A signed 64-bit decimal: an optional sign and at least one digit, nothing else.
bool ParseInt64(WideStringView text, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return false;
    int64_t result = 0;
    for (; i < text.size(); ++i) {
        WideChar c = text[i];
        if (c < u'0' || c > u'9')
            return false;
        int digit = c - u'0';
        // Accumulated negatively, so that the most negative value fits too.
        if (__builtin_mul_overflow(result, int64_t{10}, &result) ||
            __builtin_sub_overflow(result, int64_t{digit}, &result))
            return false;
    }
    if (!negative && result == std::numeric_limits<int64_t>::min())
        return false;
    value = negative ? result : -result;
    return true;
}

} // namespace

WideString EncodeEntrySectionName(WideStringView name) {
    WideString result(name);
    for (WideChar& c : result) {
        if (c == u'[')
            c = u'<';
        else if (c == u']')
            c = u'>';
    }
    return result;
}

bool FindContainerTrailer(TStream* fileStream, int64_t& containerEnd, int64_t& base) {
    int64_t end = fileStream->GetSize();
    uint8_t marker[4];
    if (end < 4)
        return false;
    fileStream->SetPosition(end - 4);
    if (fileStream->ReadData(marker, 4) == 4 && std::memcmp(marker, KivContainerMarker, 4) == 0) {
        containerEnd = end;
        base = 0;
        return true;
    }
    if (end < kTrailerSize)
        return false;
    fileStream->SetPosition(end - kTrailerSize);
    if (fileStream->ReadData(marker, 4) != 4 || std::memcmp(marker, KivContainerMarker, 4) != 0)
        return false;
    end -= kLengthFieldSize;
    int64_t recordedEnd = fileStream->ReadInt64();
    containerEnd = end;
    // A recorded end below 0 was never a file position; the lowest base sends every
    // directory position derived from it outside the file.
    base = recordedEnd < 0 ? std::numeric_limits<int64_t>::min() : end - recordedEnd;
    return true;
}

TOwned<TStream> OpenPackedStream(TStream* fileStream, uint8_t packMode, bool ownsFileStream,
                                 const AnsiString& key, int64_t size, int64_t position) {
    return OpenPackedStreamLimited(fileStream, packMode, ownsFileStream, key, size, position,
                                   KivMaxInflatedEntrySize, TDeflatedOpen::Counted);
}

TOwned<TStream> OpenPackedForwardStream(TStream* fileStream, uint8_t packMode, bool ownsFileStream,
                                        const AnsiString& key, int64_t size, int64_t position) {
    return OpenPackedStreamLimited(fileStream, packMode, ownsFileStream, key, size, position,
                                   KivMaxInflatedEntrySize, TDeflatedOpen::AsRead);
}

// ---- TUnpackStruc ----

TUnpackStruc::TUnpackStruc() : m_directory(new TIniFile) {}

TRef<TUnpackStruc> TUnpackStruc::Create(TStream* stream) {
    TRef<TUnpackStruc> result = MakeRef<TUnpackStruc>();
    result->m_directory->LoadFromStream(stream);
    return result;
}

void TUnpackStruc::Dispose() {
    m_directory.reset();
    TCommonRefObject::Dispose();
}

TIniSection* TUnpackStruc::FindSection(WideStringView name) const {
    return m_directory ? m_directory->FindSection(EncodeEntrySectionName(name)) : nullptr;
}

// ---- TKivUnpack ----

TKivUnpack::TKivUnpack(const WideString& fileName) : m_key(KivContainerKey) {
    try {
        m_fileStream =
            TFileStream::CreateOpen(fileName, FileOpenExisting, FileShareRead, FileGenericRead);
    } catch (const std::exception&) {
        m_errorText = KivErrorNotFound;
        return;
    }
    m_fileName = fileName;
    if (!ReadDirectory())
        Close();
}

void TKivUnpack::Dispose() {
    Close();
    TCommonObject::Dispose();
}

void TKivUnpack::Close() {
    m_directory.Reset();
    m_fileStream.reset();
}

bool TKivUnpack::ReadDirectory() {
    if (!m_fileStream)
        return false;
    int64_t directoryStart = 0;
    try {
        int64_t base = 0;
        if (!FindContainerTrailer(m_fileStream.get(), m_end, base))
            return false;
        if (m_end < kTrailerSize) {
            m_errorText = KivErrorDamaged;
            return false;
        }
        m_fileStream->SetPosition(m_end - kTrailerSize);
        int64_t written = m_fileStream->ReadInt64();
        if (__builtin_add_overflow(base, written, &directoryStart) || directoryStart < 0 ||
            directoryStart > m_end - kTrailerSize) {
            m_errorText = KivErrorDamaged;
            return false;
        }
    } catch (const std::exception&) {
        m_errorText = KivErrorDamaged;
        return false;
    }
    return LoadDirectory(directoryStart, m_end - kTrailerSize - directoryStart);
}

bool TKivUnpack::LoadDirectory(int64_t start, int64_t length) {
    try {
        TOwned<TStream> text =
            OpenPackedStreamLimited(m_fileStream.get(), KivPackDeflated, false, m_key, length,
                                    start, KivMaxDirectorySize, TDeflatedOpen::Uncounted);
        text->SetPosition(0);
        m_directory = TUnpackStruc::Create(text.get());
    } catch (const std::exception&) {
        m_errorText = KivErrorDamaged;
        return false;
    }
    TIniFile* directory = m_directory->Directory();
    WideString recorded = directory->ReadString(KivProtectionSection, KivStrucPosKey, u"");
    if (!recorded.empty() && recorded != WidenAscii(std::to_string(start))) {
        if (!directory->ReadBool(KivProtectionSection, KivAllowModifyKey, false)) {
            m_errorText = KivErrorModified;
            return false;
        }
        int64_t recordedStart = 0;
        // A negative position was never the directory's; one beyond the real one would
        // move entries before the start of the file.
        if (!ParseInt64(recorded, recordedStart) || recordedStart < 0 || recordedStart > start) {
            m_errorText = KivErrorDamaged;
            return false;
        }
        m_shift = start - recordedStart;
    }
    m_version = directory->ReadString(KivProtectionSection, KivVersionKey, u"");
    return true;
}

bool TKivUnpack::FindEntry(WideStringView name, int64_t& position, int64_t& size,
                           uint8_t& packMode) const {
    if (!IsOpen() || !m_directory)
        return false;
    TIniSection* section = m_directory->FindSection(name);
    if (!section)
        return false;
    int64_t stored = IniReadInteger(section, u"_ps", -1);
    int64_t length = IniReadInteger(section, u"_sz", -1);
    if (stored < 0 || length < 0)
        return false;
    int64_t start = 0;
    if (__builtin_add_overflow(stored, m_shift, &start) || start > m_end || length > m_end - start)
        return false;
    int32_t mode = IniReadInteger(section, u"_pm", KivPackStored);
    position = start;
    size = length;
    packMode = mode == KivPackDeflated || mode == KivPackScrambled ? static_cast<uint8_t>(mode)
                                                                   : KivPackStored;
    return true;
}

TOwned<TFileStream> TKivUnpack::ReopenFile() const {
    if (!IsOpen())
        return nullptr;
    try {
        return TFileStream::CreateOpen(m_fileName, FileOpenExisting, FileShareRead,
                                       FileGenericRead);
    } catch (const std::exception&) {
        return nullptr;
    }
}

TOwned<TStream> TKivUnpack::OpenRange(uint8_t packMode, int64_t size, int64_t position) {
    return OpenPackedStream(m_fileStream.get(), packMode, false, m_key, size, position);
}

bool ReadShowExeVersion(const WideString& fileName, WideString& version) {
    TOwned<TKivUnpack> reader(new TKivUnpack(fileName));
    if (!reader->IsOpen())
        return false;
    version = reader->Version();
    return true;
}
