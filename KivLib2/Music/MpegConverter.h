// TMpegConverter: the converter for MPEG audio layers II and III (files and layer III in
// WAV), decoding through libmpg123's feed interface to 16-bit PCM. Platform-neutral. Input
// is read six frames at a time and kept aligned on frames; a seek decodes a lead-in of up to
// 100 ms that is dropped, so layer III frames have the data of the frames before them.
// Layer I and free-format streams are not decoded.
#pragma once

#include "KivLib2/Music/MediaInfo.h"
#include "KivLib2/Music/WavConverter.h"

#include <cstdint>

// The decoder library keeps process-wide state: the one TMpg123 serialises every call into it
// under one lock, which also guards its creation, use count and release. Results keep the
// contract: 0 a frame (or more) delivered, 1 more input needed, -1 an error.
class TMpg123 : public TCommonObject {
public:
    using TState = void*;

    // The shared object, created on first use; each converter adds one use and releases it.
    static TMpg123* AddUse();
    static void ReleaseUse();
    static int32_t UseCount();

    // A fresh decoder state delivering 16-bit samples at the stream's own rate and channels
    // (nullptr when the library refuses).
    TState Init();
    void Exit(TState state);
    int32_t Decode(TState state, const uint8_t* input, int32_t inputCount, uint8_t* output,
                   int32_t outputCapacity, int32_t& produced);
};

class TMpegConverter : public TWavConverter {
public:
    TMpegConverter();
    ~TMpegConverter() override;

    TLocalBuffer Decoded;
    TMpg123::TState DecoderState = nullptr;
    TMpegInfo Info;
    int32_t NextHeader = 0;

    bool Open(const TMediaInfo& info) override;
    void Seek(uint32_t ms) override;
    bool ReadInput() override;
    bool Decode(TLocalBuffer& source) override;

private:
    bool DecodeStep();
    TMpg123* m_mpg;
    bool m_layerOne = false;
};
