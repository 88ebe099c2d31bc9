/*
 * Turns blocks of Microsoft ADPCM sound into 16-bit PCM and hands the result to the plain wave
 * converter it is built on. The converter picks its codec once, when it is made: the installed
 * one, else the platform's. Decode passes only whole blocks to the codec and leaves the rest in
 * the source for the next read.
 */
#include "KivLib2/Music/AdpcmConverter.h"

#include "KivLib2/Music/MsAdpcm.h"

#ifdef _WIN32
#include "KivLib2/Music/winAcmCodec.h"
#endif

#include <atomic>

namespace {

class TOwnAdpcmCodec : public TAdpcmCodec {
public:
    explicit TOwnAdpcmCodec(bool towardZero) : m_towardZero(towardZero) {}

    // A result of 0 means refusal, for unreadable parameters or too large an output; Decode then
    // fails. The size is compared in 64 bits before it is narrowed.
    int32_t OutputSize(const TMediaInfo& source, const TWaveFormat&, int32_t count) override {
        TMsAdpcmParams params;
        if (!ReadMsAdpcmParams(source, params))
            return 0;
        int64_t bytes = MsAdpcmOutputBytes(params, count);
        return bytes > MaxLocalBufferBytes ? 0 : static_cast<int32_t>(bytes);
    }

    bool Convert(const TMediaInfo& source, const TWaveFormat&, const uint8_t* input, int32_t count,
                 uint8_t* out, int32_t capacity, int32_t& consumed, int32_t& produced) override {
        consumed = produced = 0;
        TMsAdpcmParams params;
        if (!ReadMsAdpcmParams(source, params))
            return false;
        params.PredictionTowardZero = m_towardZero;
        const int32_t blockOut = params.SamplesPerBlock * params.Channels * 2;
        int32_t taken = 0, written = 0;
        // Stops at the first block that lacks input or room for its whole output: with blocks of
        // 1024 bytes, 2500 bytes of input give two blocks and 452 bytes stay. A bad block fails
        // the call with both counts still 0, even after good ones.
        while (count - taken >= params.BlockAlign && capacity - written >= blockOut) {
            if (!DecodeMsAdpcmBlock(params, input + taken,
                                    reinterpret_cast<int16_t*>(out + written)))
                return false;
            taken += params.BlockAlign;
            written += blockOut;
        }
        consumed = taken;
        produced = written;
        return true;
    }

private:
    bool m_towardZero;
};

std::atomic<TAdpcmCodec*> g_codec{nullptr};

} // namespace

TAdpcmCodec& OwnAdpcmCodec() {
    static TOwnAdpcmCodec codec(false);
    return codec;
}

TAdpcmCodec& OwnAdpcmCodecTowardZero() {
    static TOwnAdpcmCodec codec(true);
    return codec;
}

TAdpcmCodec& PlatformAdpcmCodec() {
#ifdef _WIN32
    return AcmAdpcmCodec();
#else
    return OwnAdpcmCodec();
#endif
}

// Returns the codec installed before, so that a caller can put it back; nil selects the
// platform's. Converters already made keep their own pointer, so a codec must outlive them.
TAdpcmCodec* SetAdpcmCodec(TAdpcmCodec* codec) {
    return g_codec.exchange(codec);
}

TAdpcmConverter::TAdpcmConverter() {
    ChunkBytes = 2048;
    TAdpcmCodec* codec = g_codec.load();
    m_codec = codec ? codec : &PlatformAdpcmCodec();
}

bool TAdpcmConverter::Open(const TMediaInfo& info) {
    // A read must be able to hold a whole block, or no block would ever be converted.
    if (info.Format.BlockAlign > ChunkBytes)
        ChunkBytes = info.Format.BlockAlign;
    if (!TWavConverter::Open(info))
        return false;
    Decoded.Format = Pcm16Format(info.Format.Channels, info.Format.SamplesPerSec);
    Decoded.EnsureFree(ChunkBytes);
    return true;
}

bool TAdpcmConverter::Decode(TLocalBuffer& source) {
    const int32_t blockAlign = MediaInfo.Format.BlockAlign;
    // Rounds down to whole blocks: 5000 bytes at 1024 a block give 4096. A block size of 0 gives 0
    // and avoids the division.
    const int32_t whole = blockAlign > 0 ? source.Used() / blockAlign * blockAlign : 0;
    if (whole == 0)
        return true; // a partial block waits for the next read
    int32_t size = m_codec->OutputSize(MediaInfo, Decoded.Format, whole);
    if (size <= 0)
        return false;
    if (!Decoded.EnsureFree(size))
        return false;
    int32_t consumed = 0, produced = 0;
    if (!m_codec->Convert(MediaInfo, Decoded.Format, source.Data(), whole, Decoded.FreeStart(),
                          Decoded.FreeSpace(), consumed, produced))
        return false;
    Decoded.Commit(produced);
    source.Consume(consumed);
    // A codec that neither takes nor gives anything would meet the same data again on the next
    // call, so this counts as failure.
    if (consumed == 0 && produced == 0)
        return false;
    return TWavConverter::Decode(Decoded);
}
