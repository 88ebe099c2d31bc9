/*
 * Inflates raw deflate data from one stream into another with zlib's inflateBack, which fetches
 * input and delivers output through call-backs. Inflate puts the state of the call into the
 * object; ReadInput and WriteOutput run inside zlib and record trouble in m_failure or m_overflow,
 * which Inflate raises once zlib has returned. Because of that shared state, one object can run
 * only one Inflate at a time.
 */
#include "RixLib/Win32/tyrZlibUnpack.h"

#include <zlib.h>

#include <algorithm>

namespace {

// Also the window's size, which must be 2 to the power of MAX_WBITS (15).
constexpr int32_t kBlockSize = 32768;
constexpr const char* kZLibVersion = "1.2.3";

} // namespace

struct TInflatorCallbacks {
    static unsigned In(void* self, z_const unsigned char** block) {
        return static_cast<TInflator*>(self)->ReadInput(const_cast<unsigned char**>(block));
    }
    static int Out(void* self, unsigned char* block, unsigned length) {
        return static_cast<TInflator*>(self)->WriteOutput(block, length);
    }
};

TInflator::TInflator() : m_zstream(std::make_unique<z_stream_s>()) {}

TInflator::~TInflator() = default;

void TInflator::Progress() {
    if (m_onProgress)
        m_onProgress(this);
}

unsigned TInflator::ReadInput(unsigned char** block) {
    *block = m_input.data();
    if (m_failure)
        return 0;
    // An exception must not pass through zlib's C code, so it is kept; returning 0 makes
    // inflateBack stop.
    try {
        int32_t got = std::clamp(m_source->Read(m_input, kBlockSize, 0), 0, kBlockSize);
        Progress();
        return static_cast<unsigned>(got);
    } catch (...) {
        m_failure = std::current_exception();
        return 0;
    }
}

int TInflator::WriteOutput(const unsigned char* block, unsigned length) {
    if (m_failure)
        return 1;
    int64_t n = length;
    // With a maximum of 40000 and 32768 written, a block of 32768 is cut to 7232.
    if (m_maxSize >= 0 && n > m_maxSize - m_written) {
        // Write what fits, so the destination holds exactly the expected bytes.
        n = m_maxSize - m_written;
        m_overflow = true;
    }
    try {
        if (n > 0) {
            int32_t put =
                m_destination->Write(std::span<const uint8_t>(block, static_cast<size_t>(n)),
                                     static_cast<int32_t>(n), 0);
            m_written += std::max(put, 0);
            if (put != n)
                throw EStreamWriteError();
        }
        if (m_overflow)
            return 1;
        Progress();
        return 0;
    } catch (...) {
        m_failure = std::current_exception();
        return 1;
    }
}

int64_t TInflator::Inflate(TStream* source, TStream* destination, int64_t maxSize) {
    Assert(source != nullptr && destination != nullptr, "Inflating without streams");
    m_source = source;
    m_destination = destination;
    m_maxSize = maxSize;
    m_written = 0;
    m_overflow = false;
    m_failure = nullptr;
    m_input.assign(kBlockSize, 0);
    m_window.assign(kBlockSize, 0);
    *m_zstream = z_stream{};
    int result = inflateBackInit_(m_zstream.get(), MAX_WBITS, m_window.data(), kZLibVersion,
                                  static_cast<int>(sizeof(z_stream)));
    if (result == Z_OK) {
        result = inflateBack(m_zstream.get(), &TInflatorCallbacks::In, this,
                             &TInflatorCallbacks::Out, this);
        inflateBackEnd(m_zstream.get());
    }
    m_input = {};
    m_window = {};
    m_source = nullptr;
    m_destination = nullptr;
    // The order matters: a stopped call-back also makes inflateBack return Z_BUF_ERROR, so
    // checking the result first would hide the real cause.
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_overflow)
        throw EZDecompressionError("Inflated data exceeds the expected size");
    if (result != Z_OK && result != Z_STREAM_END)
        ZCheck(result);
    return m_written;
}
