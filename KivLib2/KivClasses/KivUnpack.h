// The show container reader: finds a container of named files at the end of a file (an
// executable or a file of its own), reads its deflated INI directory, refuses a container
// that moved without permission, and opens entries stored, deflated or scrambled as streams
// (a deflated one whole, counted against the picture memory, or inflating as it is read).
// Platform-neutral (files through the file gate). Reading only: the writer is KivPackWriter.
#pragma once

#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"

#include <cstdint>

// The text XORed over scrambled entries; the writer scrambles with the same one.
inline constexpr char KivContainerKey[] = "8FAD2F880DB2795BD00B67D56A74FAB5";
inline constexpr int32_t KivContainerKeyLength = 32;
static_assert(sizeof(KivContainerKey) == KivContainerKeyLength + 1);

// The marker that ends both trailer forms.
inline constexpr char KivContainerMarker[] = ".dne";

// Pack modes of an entry's "_pm"; any other value is read as stored.
inline constexpr uint8_t KivPackStored = 0;
inline constexpr uint8_t KivPackDeflated = 1;
inline constexpr uint8_t KivPackScrambled = 2;

// Section and keys of the container's protection record.
inline constexpr WideChar KivProtectionSection[] = u"$protection$";
inline constexpr WideChar KivStrucPosKey[] = u"strucpos";
inline constexpr WideChar KivAllowModifyKey[] = u"allowmodify";
inline constexpr WideChar KivVersionKey[] = u"kivversion";

// The error texts of an open that failed.
inline constexpr WideChar KivErrorNotFound[] = u"Slideshow File not Found";
inline constexpr WideChar KivErrorModified[] = u"Slide-show File Modified";
inline constexpr WideChar KivErrorDamaged[] = u"Slide-show File Damaged";

// Bounds on what a container may make the reader allocate. A raw deflate stream cannot
// expand more than 1032-fold, so the bound by stored size never refuses sound data; the
// absolute caps keep a 32-bit process clear of allocations it cannot survive.
inline constexpr int64_t KivMaxDirectorySize = 16 * 1024 * 1024;
inline constexpr int64_t KivMaxInflatedEntrySize = 256 * 1024 * 1024;
inline constexpr int64_t KivMaxDeflateRatio = 1032;

// Section name of an entry name: every "[" becomes "<" and every "]" becomes ">".
WideString EncodeEntrySectionName(WideStringView name);

// The trailer at the end of the stream: form A (".dne" in the last four bytes, base 0) is
// tested before form B (".dne" 12 bytes before the end, followed by the container end as
// written; base = end - recorded end). False when neither marker is there. A stream too
// short to hold the four marker bytes has no trailer. A negative recorded end was never a
// file position: base is then the lowest 64-bit value, which places any directory outside
// the file. Raises what the stream raises.
bool FindContainerTrailer(TStream* fileStream, int64_t& containerEnd, int64_t& base);

// An entry's bytes as a stream the caller owns, for a reader that may seek anywhere and
// needs the entry's size; nil for a nil file stream. A window [position, position + size) of
// the file stream (owning it when asked; an owned stream is freed whatever happens) is made
// first, which raises EStreamError "Insufficient Source Size" when the range does not lie
// inside the file. Pack mode 1: the window is inflated into a memory stream (at position 0)
// and the window is freed; inflating raises EZDecompressionError for damaged data and for
// data that would inflate beyond min(KivMaxInflatedEntrySize, size x KivMaxDeflateRatio +
// 64 KB). Pack mode 2: a TCryptStream with the key over the window. Any other mode: the
// window itself.
//
// The memory of a whole inflated entry counts against the picture memory (PictureMemory()):
// the room its bytes take (its capacity, which grows by doubling) is charged before it is made
// and for as long as the stream lives, and given back when the stream goes, so the charge never
// understates what is held. The charge is asked for as a picture asks (so that the
// releasers give back what nobody draws from) and, when refused, taken all the same: the
// readers of such entries (the show description, texts, music, plug-ins) do not fail for want
// of picture memory, and the pictures see that the memory is taken. Only the directory's own
// copy, which lives while the container opens, is not counted.
TOwned<TStream> OpenPackedStream(TStream* fileStream, uint8_t packMode, bool ownsFileStream,
                                 const AnsiString& key, int64_t size, int64_t position);
// The same for a reader that reads forward (a picture decoder): pack mode 1 gives a
// TInflateStream over the window that owns it (and so the file stream when owned), of unknown
// size (-1), that inflates as it is read: reads and seeks go forward (skipping by inflating),
// SetPosition(0) rewinds, and only the inflater's buffers are held, never the entry. Damaged
// data raises EZDecompressionError from the read that meets it, and so does data that goes on
// beyond the bound OpenPackedStream applies, where a memory copy would have ended. The other
// modes open as OpenPackedStream opens them.
TOwned<TStream> OpenPackedForwardStream(TStream* fileStream, uint8_t packMode, bool ownsFileStream,
                                        const AnsiString& key, int64_t size, int64_t position);

// The container's directory: one INI section per entry. Shared by reference count; the
// directory is read by one thread at a time (the file source's lock).
class TUnpackStruc : public TCommonRefObject {
public:
    TUnpackStruc();
    // A directory loaded from the stream's position (TIniFile::LoadFromStream). Raises what
    // loading raises (EStreamReadError for an empty stream, EInvalidChar ...).
    static TRef<TUnpackStruc> Create(TStream* stream);

    void Dispose() override;
    // The section of an entry name (through EncodeEntrySectionName, letter case ignored);
    // nil when absent.
    TIniSection* FindSection(WideStringView name) const;
    TIniFile* Directory() const { return m_directory.get(); }

private:
    TOwned<TIniFile> m_directory;
};

// One container file. Create opens the file and reads the directory; an open that fails
// leaves the reader closed with its error text (empty when the file holds no trailer).
// Nothing read from the file raises out of the constructor: positions, sizes and the
// directory are checked in 64-bit arithmetic first, and what does not fit is "Slide-show
// File Damaged". The own file stream is used only while the constructor runs; FindEntry
// is called by one thread at a time; every entry is opened on its own handle
// (ReopenFile), so entry streams may be read on different threads at once.
class TKivUnpack : public TCommonObject {
public:
    explicit TKivUnpack(const WideString& fileName);

    // Close.
    void Dispose() override;
    // True while the file stream exists (the directory was read and accepted).
    bool IsOpen() const { return m_fileStream != nullptr; }
    // Releases the directory and the file stream; the error text stays.
    void Close();

    // False when closed or when the entry is absent: no section for the name, "_ps" or
    // "_sz" missing, not a number or negative (-1 is how the format marks absence), or a
    // range that does not lie inside the container. Otherwise the entry's file position
    // ("_ps" plus the position shift), its stored size and its pack mode ("_pm", 0 when
    // missing or not a number).
    bool FindEntry(WideStringView name, int64_t& position, int64_t& size, uint8_t& packMode) const;
    // A new read handle on the container file (existing file, others may read), owned by
    // the caller; nil when closed or when the open fails.
    TOwned<TFileStream> ReopenFile() const;
    // OpenPackedStream over the reader's own file stream, which stays the reader's. Nil
    // when closed.
    TOwned<TStream> OpenRange(uint8_t packMode, int64_t size, int64_t position);

    const WideString& FileName() const { return m_fileName; }
    const WideString& Version() const { return m_version; }
    const WideString& ErrorText() const { return m_errorText; }
    const AnsiString& Key() const { return m_key; }
    int64_t ContainerEnd() const { return m_end; }
    int64_t PositionShift() const { return m_shift; }
    // The directory; nil when closed.
    TUnpackStruc* Directory() const { return m_directory.Get(); }

private:
    bool ReadDirectory();
    // Reads the directory at [start, start + length) and the protection record.
    bool LoadDirectory(int64_t start, int64_t length);

    TOwned<TFileStream> m_fileStream;
    int64_t m_end = 0;
    int64_t m_shift = 0;
    TRef<TUnpackStruc> m_directory;
    WideString m_fileName;
    WideString m_version;
    WideString m_errorText;
    AnsiString m_key;
};

// True and the container's version text when the file holds a container that opens.
bool ReadShowExeVersion(const WideString& fileName, WideString& version);
