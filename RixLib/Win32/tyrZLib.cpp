#include "RixLib/Win32/tyrZLib.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

constexpr int32_t kInputSize = 65536;
constexpr int32_t kSkipBlock = 8192;
// zlib only compares the major version; the record size is that of the z_stream this unit
// was compiled with (56 bytes on the 32-bit target).
constexpr const char* kZLibVersion = "1.2.3";
constexpr const char* kInvalidOperation = "Invalid ZStream operation!";
constexpr const char* kBeyondBound = "Inflated data exceeds the expected size";

const char* ZText(int code) {
    switch (code) {
    case Z_NEED_DICT:
        return "need dictionary";
    case Z_ERRNO:
        return "file error";
    case Z_STREAM_ERROR:
        return "stream error";
    case Z_DATA_ERROR:
        return "data error";
    case Z_MEM_ERROR:
        return "insufficient memory";
    case Z_BUF_ERROR:
        return "buffer error";
    case Z_VERSION_ERROR:
        return "incompatible version";
    default:
        return "";
    }
}

} // namespace

void ZCheck(int code) {
    if (code == Z_MEM_ERROR)
        throw EZOutOfMemory(ZText(code));
    if (code < 0)
        throw EZDecompressionError(ZText(code));
}

namespace {

std::atomic<TZAllocGate> g_allocGate{nullptr};

voidpf ZAlloc(voidpf, uInt items, uInt size) {
    const size_t bytes = size_t(items) * size_t(size);
    if (size != 0 && bytes / size != items)
        return Z_NULL;
    if (TZAllocGate gate = g_allocGate.load(std::memory_order_acquire); gate && !gate(bytes))
        return Z_NULL;
    return std::malloc(bytes);
}

void ZFree(voidpf, voidpf address) {
    std::free(address);
}

// A fresh record whose allocations go through the gate.
z_stream FreshZStream() {
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    return z;
}

} // namespace

TZAllocGate SetZAllocGate(TZAllocGate gate) {
    return g_allocGate.exchange(gate, std::memory_order_acq_rel);
}

// ---- TCustomZStream ----

TCustomZStream::TCustomZStream(TStream* source)
    : m_source(source), m_zstream(std::make_unique<z_stream_s>()),
      m_input(static_cast<size_t>(kInputSize)) {
    Assert(source != nullptr, "Inflate stream without a source");
    m_savedPosition = source->GetPosition();
    m_startPosition = m_savedPosition;
}

TCustomZStream::~TCustomZStream() = default;

void TCustomZStream::DoProgress() {
    if (m_onProgress)
        m_onProgress(this);
}

// ---- TZDecompressionStream ----

TZDecompressionStream::TZDecompressionStream(TStream* source) : TCustomZStream(source) {
    InitStream();
}

TZDecompressionStream::TZDecompressionStream(TStream* source, TDeferInit)
    : TCustomZStream(source) {}

TZDecompressionStream::~TZDecompressionStream() {
    if (m_initialized)
        inflateEnd(m_zstream.get());
}

void TZDecompressionStream::InitStream() {
    *m_zstream = FreshZStream();
    ZCheck(inflateInit_(m_zstream.get(), kZLibVersion, static_cast<int>(sizeof(z_stream))));
    m_initialized = true;
}

int32_t TZDecompressionStream::Read(std::span<uint8_t> array, int32_t count, int32_t offset) {
    int64_t arraySize = static_cast<int64_t>(array.size());
    if (count <= 0 || offset < 0 || offset >= arraySize || m_ended)
        return 0;
    if (m_failure != 0)
        RaiseFailure(m_failure);
    int64_t want = std::min<int64_t>(count, arraySize - offset);
    if (m_limit >= 0)
        want = std::min(want, m_limit - m_produced);
    if (want <= 0)
        return 0;
    // One byte beyond the bound is asked for, so that data going on past it is told from data
    // that ends there; that byte lands inside the caller's range and is never handed out.
    if (m_bound >= 0)
        want = std::min(want, m_bound - m_produced + 1);
    if (m_source->GetPosition() != m_savedPosition)
        m_source->SetPosition(m_savedPosition);

    z_stream& z = *m_zstream;
    z.next_out = array.data() + offset;
    z.avail_out = static_cast<uInt>(want);
    // Once the source has nothing more, zlib may still finish from the bits it holds.
    bool sourceDry = false;
    while (z.avail_out > 0) {
        if (z.avail_in == 0 && !sourceDry) {
            int32_t got = std::min(m_source->Read(m_input, kInputSize, 0), kInputSize);
            if (got > 0) {
                z.next_in = m_input.data();
                z.avail_in = static_cast<uInt>(got);
                m_savedPosition = m_source->GetPosition();
                DoProgress();
            } else {
                sourceDry = true;
            }
        }
        int result = inflate(&z, Z_NO_FLUSH);
        // Input that stops before the deflate data ends is damage, not a short stream; no
        // dictionary is ever set, so asking again for one would only repeat the answer.
        if (result < 0 || result == Z_NEED_DICT) {
            // zlib may look past the bytes it hands out (at the next block's header) and
            // fail there: what came before the damage is handed out first, and the failure
            // raised by the read that would go on into it.
            if (z.avail_out < want) {
                m_failure = result;
                break;
            }
            RaiseFailure(result);
        }
        if (result == Z_STREAM_END) {
            m_ended = true;
            if (z.avail_in > 0) {
                // Give back what follows the compressed data.
                m_savedPosition -= z.avail_in;
                m_source->SetPosition(m_savedPosition);
                z.avail_in = 0;
            }
            break;
        }
    }
    int32_t produced = static_cast<int32_t>(want - z.avail_out);
    if (m_bound >= 0 && produced > m_bound - m_produced)
        throw EZDecompressionError(kBeyondBound);
    m_produced += produced;
    return produced;
}

int32_t TZDecompressionStream::Write(std::span<const uint8_t>, int32_t, int32_t) {
    throw EZDecompressionError(kInvalidOperation);
}

void TZDecompressionStream::RaiseFailure(int code) {
    ZCheck(code);
    throw EZDecompressionError(ZText(code));
}

void TZDecompressionStream::Rewind() {
    ZCheck(inflateReset(m_zstream.get()));
    m_failure = 0;
    m_zstream->avail_in = 0;
    m_zstream->next_in = nullptr;
    m_savedPosition = m_startPosition;
    m_source->SetPosition(m_startPosition);
    m_produced = 0;
    m_ended = false;
}

void TZDecompressionStream::Skip(int64_t count) {
    uint8_t buffer[kSkipBlock];
    while (count > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kSkipBlock));
        if (Read(buffer, n, 0) != n)
            throw EStreamReadError();
        count -= n;
    }
}

int64_t TZDecompressionStream::Seek(int64_t offset, int32_t origin) {
    if (origin == FromBeginning && offset == 0) {
        Rewind();
    } else if (origin == FromCurrent && offset >= 0) {
        Skip(offset);
    } else if (origin == FromBeginning && offset > m_produced) {
        Skip(offset - m_produced);
    } else if (origin == FromEnd && offset == 0) {
        uint8_t buffer[kSkipBlock];
        while (Read(buffer, kSkipBlock, 0) > 0) {
        }
    } else {
        throw EZDecompressionError(kInvalidOperation);
    }
    return m_produced;
}

// ---- TInflateStream ----

TInflateStream::TInflateStream(TStream* source, int64_t size)
    : TZDecompressionStream(source, TDeferInit{}), m_size(size < 0 ? -1 : size) {
    m_limit = m_size;
    InitStream();
}

TInflateStream::TInflateStream(TOwned<TStream> source, int64_t bound)
    : TZDecompressionStream(source.get(), TDeferInit{}), m_size(-1),
      m_ownedSource(std::move(source)) {
    m_bound = bound < 0 ? -1 : bound;
    InitStream();
}

void TInflateStream::InitStream() {
    *m_zstream = FreshZStream();
    ZCheck(inflateInit2_(m_zstream.get(), -MAX_WBITS, kZLibVersion,
                         static_cast<int>(sizeof(z_stream))));
    m_initialized = true;
}

void TInflateStream::SetPosition(int64_t position) {
    if (position != m_produced)
        Seek(position, FromBeginning);
}

void TInflateStream::SetSize(int64_t) {
    throw EZDecompressionError(kInvalidOperation);
}
