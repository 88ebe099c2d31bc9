// The audio subsystem's shared types: the wave-format record, the media-information record
// that describes one probed music file, the format checks a file must pass before anything
// divides by its values, and the decoder stream guard (one process-wide lock through which
// every audio stream is opened, read, positioned and closed) with the C stream callbacks
// handed to decoder plug-ins. Platform-neutral.
#pragma once

#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixMethod.h"
#include "RixLib/rixStreams.h"

#include <cstddef>
#include <cstdint>

// Plug-in entry points and callbacks use the C calling convention of the 32-bit target.
#ifdef _WIN32
#define KIV_CDECL __cdecl
#else
#define KIV_CDECL
#endif

#pragma pack(push, 1)
// The WAVEFORMATEX fields, 18 bytes, in the Windows layout.
struct TWaveFormat {
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint16_t ExtraSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormat) == 18);

constexpr uint16_t WaveFormatPcm = 1;
constexpr uint16_t WaveFormatMsAdpcm = 2;
constexpr uint16_t WaveFormatMpegLayer3 = 85;

// What a probed file holds.
enum TMediaKind : uint8_t {
    MediaKindUnknown = 0,
    MediaKindPcm = 1,
    MediaKindAdpcm = 2,
    MediaKindMpeg = 3,
    MediaKindMidi = 4,
    MediaKindWma = 5,
    MediaKindOgg = 6,
};

// One probed music file: which kind of audio, where its data lies, how long it plays and in
// which PCM format it is delivered (for MPEG the 16-bit output format, for WAV the file's own
// format, for plug-ins what the plug-in reports). Zero-filled before each probe; Kind 0 means
// the file is not playable. Format and FormatExtra are adjacent, so that together they form
// one packed 50-byte extended wave format (what the compression manager takes for ADPCM).
struct TMediaInfo {
    int32_t DataOffset = 0;     // position of the audio data in the file
    int32_t DataSize = 0;       // bytes of audio data from DataOffset
    int32_t Duration = 0;       // ms
    int32_t StreamDuration = 0; // MPEG: ms of the whole stream at the bit rate (VBR: Duration)
    int32_t FrameBytes = 0;     // MPEG: frame length
    double FrameMs = 0;         // MPEG: ms per frame (26.0 when it cannot be computed)
    uint8_t Kind = MediaKindUnknown;
    TWaveFormat Format;
    uint8_t FormatExtra[32] = {}; // ADPCM: samples per block, coefficient count, 7 pairs
    int32_t IsVbr = 0;            // MPEG: -1 when a Xing or VBRI header was found

    // The extended wave format (Format followed by FormatExtra).
    const void* ExtendedFormat() const { return &Format; }
};
static_assert(offsetof(TMediaInfo, FormatExtra) == offsetof(TMediaInfo, Format) + 18);

// Limits a wave format must keep before its values are used as divisors or sizes.
constexpr uint32_t MinPlayableRate = 100;
constexpr uint32_t MaxPlayableRate = 200000;
constexpr uint32_t MinPlayableAvgBytes = 100;

// True when the format can be streamed: 1 or 2 channels, a rate of 100 to 200000 Hz, a
// non-zero block align, at least 100 average bytes per second, and for PCM 8 or 16 bits.
bool IsPlayableFormat(const TWaveFormat& format);

// Rounds half to even (as the show's times are rounded), saturating at the int32 range;
// NaN gives 0.
int32_t RoundHalfEven(double x);

// The 16-bit PCM format of the given channels and rate.
TWaveFormat Pcm16Format(uint16_t channels, uint32_t rate);

// ---- Decoder stream guard ------------------------------------------------------------------

// Opens a stream on behalf of the owner (the show's file source); a set handler replaces
// the default file open / free.
using TStreamOpenHandler = TMethodOf<TStream*(void* owner, const WideString& name)>;
using TStreamCloseHandler = TMethodOf<void(void* owner, TStream* stream)>;

// Every access to an audio stream, from the loader, refill and player threads and from the
// plug-ins' callbacks, holds the one Lock; so the streams of one show file source can be
// shared without each knowing the others. Stream errors propagate to the caller (raising
// ones such as the file stream's), except in the C callbacks, which never raise.
class TStreamWrapper : public TCommonObject {
public:
    // With a handler: handler(owner, name); else the named file opened for reading (read
    // access, open existing, share read). Raises what the open raises.
    TStream* Open(void* owner, const WideString& name, TStreamOpenHandler handler = {});
    // With a handler: handler(owner, stream); else the stream is freed.
    void Close(void* owner, TStream* stream, TStreamCloseHandler handler = {});
    int64_t Position(TStream* stream);
    // origin 0 from the start, 1 from the position, 2 back from the end (size - offset); the
    // result is the new position.
    int64_t Seek(TStream* stream, int32_t origin, int64_t offset);
    int32_t Read(TStream* stream, void* buffer, int32_t count);
    int64_t Size(TStream* stream);

    TCriticalSection& Lock() { return m_lock; }

private:
    TCriticalSection m_lock;
};

// The process-wide guard (made on first use, never freed before exit).
TStreamWrapper& StreamWrapper();

// The stream callbacks handed to decoder plug-ins, in this order; the stream argument is the
// stream object handed to the plug-in. Each call holds the guard's lock.
struct TDecoderStreamCallbacks {
    int64_t(KIV_CDECL* Read)(void* stream, void* buffer, int32_t count);
    int64_t(KIV_CDECL* Position)(void* stream);
    int64_t(KIV_CDECL* Seek)(void* stream, int32_t offset, int32_t origin);
    int64_t(KIV_CDECL* Size)(void* stream);
};
const TDecoderStreamCallbacks* DecoderStreamCallbacks();
