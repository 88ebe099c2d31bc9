// Bytes held in memory read as a forward stream of unknown size, as an inflating stream is
// read: GetSize answers -1, seeks go forward or back to 0 only (others raise EStreamError),
// writes move nothing and the reads and the bytes they gave are counted. Endless, it answers
// the filler byte for ever after its bytes. With ReadUpTo, which reads streams of any size.
// Header only; platform-neutral.
#pragma once

#include "RixLib/rixStreams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

class TForwardBytes : public TStream {
public:
    explicit TForwardBytes(std::string bytes) : m_bytes(std::move(bytes)) {}
    // After the bytes, `filler` without end.
    TForwardBytes(std::string bytes, uint8_t filler)
        : m_bytes(std::move(bytes)), m_endless(true), m_filler(filler) {}

    int64_t GetPosition() override { return m_position; }
    void SetPosition(int64_t position) override {
        if (position != 0 && position < m_position)
            throw EStreamError("backward seek of a forward stream");
        m_position = position;
    }
    int64_t GetSize() override { return -1; }
    void SetSize(int64_t) override { throw EStreamError("forward stream"); }
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override {
        if (count <= 0 || offset < 0 || size_t(offset) >= array.size())
            return 0;
        const int64_t known = int64_t(m_bytes.size());
        int64_t n = std::min<int64_t>(count, int64_t(array.size()) - offset);
        if (!m_endless)
            n = std::min(n, known - m_position);
        if (n <= 0)
            return 0;
        ++m_reads;
        m_bytesRead += n;
        uint8_t* out = array.data() + offset;
        const int64_t fromBytes = std::clamp<int64_t>(known - m_position, 0, n);
        if (fromBytes > 0)
            std::memcpy(out, m_bytes.data() + m_position, size_t(fromBytes));
        std::memset(out + fromBytes, m_filler, size_t(n - fromBytes));
        m_position += n;
        return int32_t(n);
    }
    int32_t Write(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }

    int64_t Reads() const { return m_reads; }
    int64_t BytesRead() const { return m_bytesRead; }

private:
    std::string m_bytes;
    bool m_endless = false;
    uint8_t m_filler = 0;
    int64_t m_position = 0;
    int64_t m_reads = 0;
    int64_t m_bytesRead = 0;
};

// Up to count bytes from the stream's position, in as many reads as the stream needs: for
// streams of any size, known or not.
inline std::string ReadUpTo(TStream* stream, size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
        const int32_t n =
            stream->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), count),
                         int32_t(count - got), int32_t(got));
        if (n <= 0)
            break;
        got += size_t(n);
    }
    bytes.resize(got);
    return bytes;
}
