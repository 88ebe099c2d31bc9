// A file read forward at an unknown size, as an inflating entry is read, whose bytes go on for
// ever after its own (TForwardBytes with a filler), that can be opened again and counts every
// byte read from it: for readers that must stop where their data ends. Header only;
// platform-neutral.
#pragma once

#include "tests/support/ForwardBytes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TEndlessFile : public TForwardBytes {
public:
    // The bytes, then the filler without end; opened again through Opener when reopenable.
    TEndlessFile(const std::vector<uint8_t>& bytes, uint8_t filler, bool reopenable)
        : TEndlessFile(std::string(bytes.begin(), bytes.end()), filler, reopenable,
                       std::make_shared<std::atomic<int64_t>>(0)) {}
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override {
        const int32_t n = TForwardBytes::Read(array, count, offset);
        *m_read += std::max(n, 0);
        return n;
    }
    TStreamOpener Opener() const override {
        if (!m_reopenable)
            return {};
        return [bytes = m_bytes, filler = m_filler, read = m_read] {
            return TOwned<TStream>(new TEndlessFile(bytes, filler, true, read));
        };
    }
    // The bytes read from this stream and from every stream opened again from it.
    int64_t BytesRead() const { return *m_read; }

private:
    TEndlessFile(std::string bytes, uint8_t filler, bool reopenable,
                 std::shared_ptr<std::atomic<int64_t>> read)
        : TForwardBytes(bytes, filler), m_bytes(std::move(bytes)), m_filler(filler),
          m_reopenable(reopenable), m_read(std::move(read)) {}

    std::string m_bytes;
    uint8_t m_filler;
    bool m_reopenable;
    std::shared_ptr<std::atomic<int64_t>> m_read;
};
