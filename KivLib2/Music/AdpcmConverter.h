// TAdpcmConverter: the converter for MS ADPCM WAV data, decoding to 16-bit PCM through a
// codec seam: the Windows compression manager on the target, the project's own block decoder
// on the host. Platform-neutral. Only whole blocks are converted; a partial block waits in
// the input for the next read.
#pragma once

#include "KivLib2/Music/WavConverter.h"

#include <cstdint>

// One conversion of whole ADPCM blocks to 16-bit PCM. Called from refill threads, one
// converter at a time per codec call; implementations keep no state between calls.
class TAdpcmCodec {
public:
    virtual ~TAdpcmCodec() = default;
    // PCM bytes that count input bytes convert to (0: nothing can be converted).
    virtual int32_t OutputSize(const TMediaInfo& source, const TWaveFormat& pcm, int32_t count) = 0;
    // Converts the whole blocks of input into out (capacity bytes, at least OutputSize);
    // consumed and produced receive the bytes taken and written. False when the conversion
    // failed (nothing is then counted).
    virtual bool Convert(const TMediaInfo& source, const TWaveFormat& pcm, const uint8_t* input,
                         int32_t count, uint8_t* out, int32_t capacity, int32_t& consumed,
                         int32_t& produced) = 0;
};

// The project's own decoder; the second one rounds predictions as the Windows codec does.
TAdpcmCodec& OwnAdpcmCodec();
TAdpcmCodec& OwnAdpcmCodecTowardZero();
// The codec converters use: the compression manager on the target, OwnAdpcmCodec on the host.
TAdpcmCodec& PlatformAdpcmCodec();
// Replaces the codec new converters use (nullptr: the platform's); returns the previous one.
TAdpcmCodec* SetAdpcmCodec(TAdpcmCodec* codec);

class TAdpcmConverter : public TWavConverter {
public:
    TAdpcmConverter();

    TLocalBuffer Decoded; // 16-bit PCM of the source's channels and rate

    bool Open(const TMediaInfo& info) override;
    bool Decode(TLocalBuffer& source) override;

private:
    TAdpcmCodec* m_codec;
};
