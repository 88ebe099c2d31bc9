// Inflate streams over zlib: TZDecompressionStream reads zlib-format data from a source
// stream, TInflateStream raw deflate data (no header) with a known or unknown size, over a
// source it borrows or owns, optionally bounded. Platform-neutral. Read-only: there is no
// compressing stream, and seeks go forward or to 0.
#pragma once

#include "RixLib/rixStreams.h"

#include <functional>
#include <memory>

struct z_stream_s;

RIX_DECLARE_EXCEPTION(EZLibError, Exception)
RIX_DECLARE_EXCEPTION(EZDecompressionError, EZLibError)
// zlib could not have the memory it asked for ("insufficient memory"): nothing is wrong with
// the data, and the same read may succeed once memory is back. An EOutOfMemory, so that whoever
// retries work refused for memory (the picture cache, the drawers) retries this too.
RIX_DECLARE_EXCEPTION(EZOutOfMemory, EOutOfMemory)

// Fired on the reading thread after each block of input was read from the source.
using TZProgressEvent = std::function<void(TCommonObject* sender)>;

// Input side shared by the inflate streams. The source is not owned (unless a derived
// stream says so) and must outlive the stream; the stream remembers where its input stands
// in the source and puts the source back there before reading on, so the source may be used
// by others between reads.
class TCustomZStream : public TStream {
public:
    explicit TCustomZStream(TStream* source);
    ~TCustomZStream() override;

    void SetOnProgress(TZProgressEvent event) { m_onProgress = std::move(event); }
    // The stream the compressed data is read from.
    TStream* Source() const { return m_source; }

protected:
    virtual void DoProgress();

    TStream* m_source;
    int64_t m_savedPosition;
    int64_t m_startPosition;
    TZProgressEvent m_onProgress;
    std::unique_ptr<z_stream_s> m_zstream;
    std::vector<uint8_t> m_input;
};

// Inflates zlib-format data read from the source's position at construction.
// Read fills the array with inflated bytes and returns how many; it raises
// EZDecompressionError with zlib's text for the failure when the data is damaged ("data
// error" ...), when the data asks for a preset dictionary ("need dictionary") and when the
// source ends before the compressed data does ("buffer error"), and EZOutOfMemory when
// zlib's memory fails. The bytes inflated before a failure are handed out first: the read
// that meets it returns them, and the next read raises. After such an error only a rewind to
// 0 makes the stream usable again. Write raises "Invalid ZStream operation!".
class TZDecompressionStream : public TCustomZStream {
public:
    // Origins of Seek.
    static constexpr int32_t FromBeginning = 0;
    static constexpr int32_t FromCurrent = 1;
    static constexpr int32_t FromEnd = 2;

    explicit TZDecompressionStream(TStream* source);
    ~TZDecompressionStream() override;

    // The count of bytes produced so far.
    int64_t GetPosition() override { return m_produced; }
    // A seek from the beginning.
    void SetPosition(int64_t position) override { Seek(position, FromBeginning); }
    int64_t GetSize() override { return -1; }
    void SetSize(int64_t) override {}
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override;
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override;

    // Seeks: to 0 from the beginning rewinds; forward (from the current position, or from
    // the beginning to beyond the bytes produced) skips by inflating and dropping, raising
    // EStreamReadError when the data ends first; to the end (offset 0) inflates everything.
    // Anything else raises EZDecompressionError "Invalid ZStream operation!". Returns the
    // count of bytes produced.
    int64_t Seek(int64_t offset, int32_t origin);

protected:
    struct TDeferInit {};
    // For derived streams whose constructor runs their own InitStream.
    TZDecompressionStream(TStream* source, TDeferInit);
    // Prepares the z_stream for the format read (empty input).
    virtual void InitStream();
    // Inflating stops here: a stream of known size never hands out more than it.
    int64_t m_limit = -1;
    // Data that would inflate beyond this many bytes is damage (EZDecompressionError); -1
    // for no bound.
    int64_t m_bound = -1;
    int64_t m_produced = 0;
    bool m_initialized = false;

private:
    // Raises the error of a zlib result (Z_NEED_DICT included).
    [[noreturn]] static void RaiseFailure(int code);
    void Rewind();
    void Skip(int64_t count);
    bool m_ended = false;
    // The failure met after the bytes the last read handed out, raised by the next read.
    int m_failure = 0;
};

// Raw deflate data (no zlib or gzip wrapper) from the source's current position, which is
// kept as the start. GetSize is the size given (-1 when unknown); reads never go beyond a
// known size, so the inflated size is capped by what the caller expects. SetPosition does
// nothing for the current position, otherwise seeks from the beginning; SetSize raises
// "Invalid ZStream operation!".
class TInflateStream : public TZDecompressionStream {
public:
    TInflateStream(TStream* source, int64_t size);
    // Over a source the stream owns (freed with it, also when the constructor raises), of
    // unknown size. With a bound of 0 or more, data that goes on inflating beyond `bound`
    // bytes raises EZDecompressionError "Inflated data exceeds the expected size" from the
    // read that would pass it (a read, a forward seek or a seek to the end), instead of
    // handing those bytes out: whoever bounds what a file may inflate to learns that a file
    // broke it, rather than seeing it end early. Data that ends at the bound reads whole.
    TInflateStream(TOwned<TStream> source, int64_t bound);

    int64_t GetSize() override { return m_size; }
    void SetPosition(int64_t position) override;
    void SetSize(int64_t size) override;

protected:
    void InitStream() override;

private:
    int64_t m_size;
    TOwned<TStream> m_ownedSource;
};

// Raises EZOutOfMemory for Z_MEM_ERROR and EZDecompressionError with zlib's text for any
// other negative code; other codes pass.
void ZCheck(int code);

// The allocations zlib makes for the inflate streams (their state and window) ask the gate
// first when one is set; an answer of false fails that allocation as an exhausted heap would.
// For tests; any thread. Returns the gate set before (nullptr for none).
using TZAllocGate = bool (*)(size_t bytes);
TZAllocGate SetZAllocGate(TZAllocGate gate);
