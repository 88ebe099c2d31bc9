// A stream that copies a forward-only source into memory in 4096-byte steps as far as it is
// read or positioned, so that the source can be read at random places. Platform-neutral; one
// thread at a time. Reading or positioning past the source's size raises EAbort.
#pragma once

#include "RixLib/rixStreams.h"

#include <cstdint>
#include <vector>

class TCacheStream : public TMemoryStream {
public:
    static constexpr int32_t Step = 4096;

    // Nothing is copied yet; the source (not owned) is read forward from its position, and
    // its size is taken now.
    explicit TCacheStream(TStream* source);

    int64_t GetPosition() override { return m_position; }
    // FillTo(position), then positioned there.
    void SetPosition(int64_t position) override;
    int64_t GetSize() override { return m_sourceSize; }
    // The offset must be 0 (failed assertion otherwise); FillTo(position + count) first.
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override;
    // Copies whole steps until at least n bytes are held; n beyond the source's size raises
    // EAbort.
    void FillTo(int64_t n);
    int64_t Filled() const { return m_filled; }

private:
    TStream* m_source;
    int64_t m_filled = 0;
    int64_t m_sourceSize;
    int64_t m_position = 0;
    // Grows geometrically: a reader that walks far into a large source copies it once.
    std::vector<uint8_t> m_cache;
};
