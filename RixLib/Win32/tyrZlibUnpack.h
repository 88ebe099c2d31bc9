// TInflator: inflates raw deflate data from one stream into another with zlib's call-back
// interface (a 32 KB window and 32 KB input blocks), as the GFX picture container needs.
// Platform-neutral. Inflating only; the streams are not owned.
#pragma once

#include "RixLib/rixStreams.h"
#include "RixLib/Win32/tyrZLib.h"

#include <exception>
#include <memory>
#include <vector>

struct z_stream_s;

// One Inflate call at a time, on the calling thread; the progress event fires after each
// input block read and each output block written.
class TInflator : public TCommonObject {
public:
    TInflator();
    ~TInflator() override;

    void SetOnProgress(TZProgressEvent event) { m_onProgress = std::move(event); }

    // Inflates all raw deflate data from the source's position into the destination's
    // position. Raises EZDecompressionError with zlib's text when the data is damaged ("data
    // error"), when the source ends before the data does ("buffer error"), and with
    // "Inflated data exceeds the expected size" when maxSize is 0 or more and the data would
    // inflate to more than maxSize bytes (nothing beyond maxSize is written). Raises
    // EStreamWriteError when the destination takes fewer bytes than handed over; an
    // exception from a stream or the progress event passes out unchanged.
    // Returns the count of bytes written.
    int64_t Inflate(TStream* source, TStream* destination, int64_t maxSize = -1);

private:
    friend struct TInflatorCallbacks;
    // The call-backs of zlib; they never let an exception pass into zlib.
    unsigned ReadInput(unsigned char** block);
    int WriteOutput(const unsigned char* block, unsigned length);
    void Progress();

    std::unique_ptr<z_stream_s> m_zstream;
    TStream* m_source = nullptr;
    TStream* m_destination = nullptr;
    TZProgressEvent m_onProgress;
    std::vector<uint8_t> m_input;
    std::vector<uint8_t> m_window;
    int64_t m_written = 0;
    int64_t m_maxSize = -1;
    bool m_overflow = false;
    std::exception_ptr m_failure;
};
