/*
 * Works out the kind, format, length and data position of a media file from its bytes.
 * ExtractMediaInfo calls Probe, which tries the RIFF tag first and then goes by the extension to
 * the MPEG scanner, the MIDI reader or a decoder plug-in. The scans here read through
 * StreamWrapper, mostly by way of TStreamWindow, which caches a block. MpegSeekToTime later relies
 * on the record that the scan filled in, above all on DataOffset, FrameBytes and FrameMs. A probe
 * that fails or throws leaves an empty record.
 */
#include "KivLib2/Music/MediaInfo.h"

#include "KivLib2/Music/DllDecoder.h"
#include "KivLib2/Music/MidiFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Indexed by version group, then by 3 minus the raw layer bits, then by the bit rate index; values
// are in kbit/s. The zeros at index 0 and 15 never become divisors, because IsMpegFrameHeader
// refuses both.
constexpr int16_t BitRates[2][3][16] = {
    // MPEG-1: layer I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG-2 and 2.5: layer I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

// Indexed by the raw version bits and the rate index. Row 1 belongs to a version value that
// IsMpegFrameHeader refuses.
constexpr int32_t SampleRates[4][3] = {
    {11025, 12000, 8000}, // MPEG-2.5
    {0, 0, 0},
    {22050, 24000, 16000}, // MPEG-2
    {44100, 48000, 32000}, // MPEG-1
};

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t Little32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int32_t ClampMs(int64_t ms) {
    return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

// Reads the stream forward through the guard in blocks, so that the byte-by-byte scans of
// the probe cost one guarded read per block. Restores nothing; callers position afterwards.
class TStreamWindow {
public:
    explicit TStreamWindow(TStream* stream)
        : m_stream(stream), m_size(StreamWrapper().Size(stream)) {}

    int64_t Size() const { return m_size; }

    // Copies up to n bytes from pos; returns the count available.
    int32_t Peek(int64_t pos, uint8_t* out, int32_t n) {
        if (pos < 0 || pos >= m_size || n <= 0)
            return 0;
        // The block is reloaded from pos unless it holds the whole range, so a step back before
        // m_start costs a new read.
        if (pos < m_start || pos + n > m_start + int64_t(m_bytes.size())) {
            m_start = pos;
            m_bytes.resize(std::max<size_t>(BlockBytes, size_t(n)));
            StreamWrapper().Seek(m_stream, 0, pos);
            int32_t got = StreamWrapper().Read(m_stream, m_bytes.data(), int32_t(m_bytes.size()));
            m_bytes.resize(size_t(std::max(got, 0)));
        }
        int64_t available = m_start + int64_t(m_bytes.size()) - pos;
        int32_t take = static_cast<int32_t>(std::clamp<int64_t>(available, 0, n));
        if (take > 0)
            std::memcpy(out, m_bytes.data() + (pos - m_start), size_t(take));
        return take;
    }

    // The header at pos, when four bytes there form one.
    bool HeaderAt(int64_t pos, TMpegHeader& h) {
        uint8_t b[4];
        if (Peek(pos, b, 4) < 4)
            return false;
        h = ParseMpegHeader(b);
        return h.Valid;
    }

private:
    static constexpr size_t BlockBytes = 65536;
    TStream* m_stream;
    int64_t m_size;
    int64_t m_start = 0;
    std::vector<uint8_t> m_bytes;
};

bool SameId(const uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

} // namespace

// ---- MPEG frame headers ----------------------------------------------------------------------

int32_t TMpegHeader::SamplesPerFrame() const {
    // Layer holds the raw header bits, which count down: 3 is layer I, 2 is layer II and 1 is
    // layer III. Likewise Version 3 is MPEG-1.
    if (Layer == 3)
        return 384;
    if (Layer == 2 || Version == 3)
        return 1152;
    return 576;
}

bool IsMpegFrameHeader(const uint8_t* b) {
    // After the eleven sync bits, this refuses the reserved version, layer, sample rate and
    // emphasis values, and the bit rate indexes 0 and 15, for which the table has no rate.
    return b[0] == 0xFF && b[1] >= 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
           (b[2] >> 4) != 0 && (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3 && (b[3] & 3) != 2;
}

TMpegHeader ParseMpegHeader(const uint8_t* b) {
    TMpegHeader h;
    std::memcpy(h.Raw, b, 4);
    h.Valid = IsMpegFrameHeader(b);
    if (!h.Valid)
        return h;
    h.Version = (b[1] >> 3) & 3;
    h.Layer = (b[1] >> 1) & 3;
    h.Protection = b[1] & 1;
    h.BitRateIndex = b[2] >> 4;
    // Example: the bytes FF FB 90 00 give version 3, layer bits 1 and index 9, so
    // BitRates[0][2][9] = 128 kbit/s; rate index 0 gives 44100 Hz.
    h.BitRate = BitRates[h.Version == 3 ? 0 : 1][3 - h.Layer][h.BitRateIndex];
    h.SampleRateIndex = (b[2] >> 2) & 3;
    h.SampleRate = SampleRates[h.Version][h.SampleRateIndex];
    h.Padding = ((b[2] >> 1) & 1) ? (h.Layer == 3 ? 4 : 1) : 0;
    h.Private = b[2] & 1;
    h.Mode = b[3] >> 6;
    h.ModeExtension = (b[3] >> 4) & 3;
    h.Copyright = (b[3] >> 3) & 1;
    h.Original = (b[3] >> 2) & 1;
    h.Emphasis = b[3] & 3;
    return h;
}

int32_t MpegFrameLength(const TMpegHeader& h) {
    if (h.SampleRate == 0)
        return 0;
    int32_t coefficient = h.Layer == 3 ? 48 : (h.Layer == 2 || h.Version == 3) ? 144 : 72;
    // For MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 * 128 * 1000 / 44100 = 417 after
    // cutting the fraction, or 418 with padding.
    return static_cast<int32_t>(int64_t(coefficient) * h.BitRate * 1000 / h.SampleRate) + h.Padding;
}

// ---- MPEG scanner ------------------------------------------------------------------------------

bool TMpegInfo::ReadInfo(TStream* stream, TMediaInfo& info, int32_t bitRateHint) {
    TStreamWindow w(stream);
    const int64_t size = w.Size();
    // The hint is cut to kbit/s further down; below 1000 that would give a divisor of zero.
    if (bitRateHint < 1000)
        bitRateHint = 0;
    AudioBytes = size;
    DataStart = 0;
    uint8_t id3[10];
    if (w.Peek(0, id3, 10) == 10 && std::memcmp(id3, "ID3", 3) == 0 && id3[3] != 0xFF &&
        id3[4] != 0xFF) {
        // The tag size has seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, so the scan
        // starts at 267. A set high bit means the size is not in this form, and only the ten
        // header bytes are skipped.
        int64_t tag = 0;
        for (int i = 6; i < 10; ++i)
            tag = (tag << 7) | (id3[i] & 0x7F);
        if ((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80)
            tag = 0;
        DataStart = 10 + tag;
    }
    int64_t pos = DataStart;
    TMpegHeader h;
    while (!w.HeaderAt(pos, h)) {
        if (++pos + 4 > size)
            return false;
    }
    DataStart = pos;
    AudioBytes = size - DataStart;
    Header = h;

    uint8_t first[1729] = {};
    int32_t got = w.Peek(pos, first, int32_t(sizeof(first)));
    ZeroSideInfo =
        got >= 10 && std::all_of(first + 4, first + 10, [](uint8_t v) { return v == 0; });
    // Offset of the "Xing" tag from the frame start: the four header bytes plus the side
    // information, whose size depends on the version and on whether the frame is mono (Mode 3).
    int32_t side = h.Version == 3 ? (h.Mode == 3 ? 21 : 36) : (h.Mode == 3 ? 13 : 21);
    HasVbrHeader = false;
    VbrFrames = VbrBytes = 0;
    if (side + 16 <= got && SameId(first + side, "Xing")) {
        // The flags say which fields follow; each present field takes the next four bytes.
        uint32_t flags = BigEndian32(first + side + 4);
        int32_t at = side + 8;
        HasVbrHeader = true;
        std::memcpy(VbrTag, "Xing", 5);
        if (flags & 1) {
            VbrFrames = static_cast<int32_t>(BigEndian32(first + at) & 0x7FFFFFFF);
            at += 4;
        }
        // Without the frames field, at has not moved and the bytes field sits in its place.
        if ((flags & 2) && at + 4 <= got)
            VbrBytes = static_cast<int32_t>(BigEndian32(first + at) & 0x7FFFFFFF);
    } else if (36 + 18 <= got && SameId(first + 36, "VBRI")) {
        HasVbrHeader = true;
        std::memcpy(VbrTag, "VBRI", 5);
        VbrBytes = static_cast<int32_t>(BigEndian32(first + 36 + 10) & 0x7FFFFFFF);
        VbrFrames = static_cast<int32_t>(BigEndian32(first + 36 + 14) & 0x7FFFFFFF);
    }
    IsVbr = HasVbrHeader;

    uint8_t tail[3];
    if (size >= 128 && w.Peek(size - 128, tail, 3) == 3 && std::memcmp(tail, "TAG", 3) == 0 &&
        AudioBytes >= 128)
        AudioBytes -= 128;

    int64_t duration;
    int64_t streamDuration;
    if (HasVbrHeader && VbrFrames > 0) {
        // 1000 frames of 1152 samples at 44100 Hz make 26122 ms.
        duration = RoundHalfEven(double(h.SamplesPerFrame()) * VbrFrames / h.SampleRate * 1000);
        streamDuration = duration;
    } else {
        // Bits divided by kbit/s give milliseconds: 160000 bytes at 128 kbit/s last 10000 ms.
        if (bitRateHint > 0)
            duration = AudioBytes * 8 / (bitRateHint / 1000);
        else
            duration = AudioBytes * 8 / h.BitRate;
        streamDuration = HasVbrHeader ? duration : size * 8 / h.BitRate;
    }
    Duration = ClampMs(duration);

    info.Kind = MediaKindMpeg;
    info.Format = Pcm16Format(uint16_t(h.Channels()), uint32_t(h.SampleRate));
    info.DataOffset = static_cast<int32_t>(std::min<int64_t>(DataStart, INT32_MAX));
    info.DataSize = static_cast<int32_t>(std::min<int64_t>(AudioBytes, INT32_MAX));
    info.Duration = Duration;
    info.StreamDuration = ClampMs(streamDuration);
    info.IsVbr = HasVbrHeader ? -1 : 0;
    info.FrameBytes = MpegFrameLength(h);

    if (HasVbrHeader) {
        info.FrameMs = VbrFrames > 0 ? double(Duration) / VbrFrames : 26.0;
    } else if (AudioBytes == 0) {
        info.FrameMs = 26.0;
    } else {
        // The largest of the first three frames: a padded one is a byte longer.
        int64_t p = info.DataOffset;
        int found = 0;
        const int64_t end = std::min<int64_t>(size, p + 3 * 1729 + 4096);
        while (found < 3 && p + 4 <= end) {
            TMpegHeader f;
            if (w.HeaderAt(p, f)) {
                int32_t len = MpegFrameLength(f);
                info.FrameBytes = std::max(info.FrameBytes, len);
                p += std::max(len, 1);
                ++found;
            } else {
                ++p;
            }
        }
        // Time per byte times frame size: 10000 ms / 160000 bytes * 418 gives 26.125 ms.
        info.FrameMs = double(Duration) / double(AudioBytes) * info.FrameBytes;
    }
    return true;
}

int32_t MpegSeekToTime(TMpegInfo&, TStream* stream, uint32_t ms, const TMediaInfo& record) {
    TStreamWindow w(stream);
    const int64_t size = w.Size();
    if (record.IsVbr) {
        int64_t pos = record.DataOffset;
        int32_t result = 0;
        if (ms >= record.FrameMs && record.FrameMs > 0) {
            double remaining = ms;
            // Each frame found takes FrameMs off. For 100 ms at 26 ms a frame the walk passes four
            // frames and ends at -4, meaning the stream stands 4 ms past the wanted time. If the
            // file ends first, the rest is positive.
            while (remaining > 0 && pos + 4 <= size) {
                TMpegHeader h;
                if (w.HeaderAt(pos, h)) {
                    pos += std::max(MpegFrameLength(h), 1);
                    remaining -= record.FrameMs;
                } else {
                    ++pos;
                }
            }
            result = RoundHalfEven(remaining);
        }
        StreamWrapper().Seek(stream, 0, std::min(pos, size));
        return result;
    }
    if (record.Duration <= 0 || record.FrameBytes <= 0) {
        StreamWrapper().Seek(stream, 0, record.DataOffset);
        return 0;
    }
    int64_t start =
        record.DataOffset + int64_t(std::nearbyint(double(record.DataSize) / record.Duration * ms));
    int64_t pos = start;
    while (pos + 4 <= size) {
        TMpegHeader h, next;
        if (w.HeaderAt(pos, h)) {
            int32_t len = MpegFrameLength(h);
            // FrameBytes is the padded length, so an unpadded frame may be one byte shorter.
            // Requiring another header right behind it weeds out audio bytes that only look like a
            // header.
            if ((len == record.FrameBytes || len == record.FrameBytes - 1) &&
                w.HeaderAt(pos + len, next))
                break;
        }
        ++pos;
    }
    pos = std::min(pos, size);
    StreamWrapper().Seek(stream, 0, pos);
    // Negative because the search only moves forward: 209 skipped bytes, with 418-byte frames of
    // 26.125 ms, return -13.
    return -RoundHalfEven(double(pos - start) / record.FrameBytes * record.FrameMs);
}

int32_t MpegResyncBuffer(TMpegInfo&, TStream* stream, uint8_t* data, int32_t& next, int32_t count) {
    // On entry next is the offset of the first frame in data, and the stream must stand just
    // behind the count bytes, because the seeks below are relative to that point.
    int32_t i = std::max(next, 0);
    while (count - i >= 4) {
        TMpegHeader h = ParseMpegHeader(data + i);
        int32_t len = h.Valid ? MpegFrameLength(h) : 0;
        if (h.Valid && len >= 4 && len <= count) {
            i += len;
            continue;
        }
        // Junk from i: find the next header (or keep the last three bytes, which may begin
        // one), then read the stream again over the junk from that point on.
        int32_t j = i + 1;
        while (j + 4 <= count) {
            TMpegHeader g = ParseMpegHeader(data + j);
            if (g.Valid && MpegFrameLength(g) >= 4)
                break;
            ++j;
        }
        j = std::min(j, count);
        int32_t keep = count - j;
        // With count 4096, junk at 1000 and a header at 1200, keep is 2896: the stream goes back
        // that far and 3096 bytes are read to offset 1000, so the header lands at i and the walk
        // goes on there.
        StreamWrapper().Seek(stream, 1, -int64_t(keep));
        int32_t want = count - i;
        int32_t got = StreamWrapper().Read(stream, data + i, want);
        if (got < want) {
            next = 0;
            return i + std::max(got, 0);
        }
    }
    // The number of bytes by which the last frame passes the buffer, to be skipped in the next
    // one. Ten frames of 417 bytes in 4096 give 74.
    next = i - count;
    if (next < 0) {
        // The walk stopped inside the last bytes: peek whether a header starts there.
        uint8_t b[4];
        int64_t back = StreamWrapper().Position(stream);
        StreamWrapper().Seek(stream, 1, next);
        int32_t got = StreamWrapper().Read(stream, b, 4);
        StreamWrapper().Seek(stream, 0, back);
        if (got == 4) {
            TMpegHeader h = ParseMpegHeader(b);
            if (h.Valid)
                next += MpegFrameLength(h);
        }
    }
    next = std::max(next, 0);
    return count;
}

// ---- RIFF files ----------------------------------------------------------------------------

bool TRiffInfo::ReadInfo(TStream* stream, TMediaInfo& info) {
    TStreamWindow w(stream);
    const int64_t size = w.Size();
    uint8_t h[28] = {};
    // h starts at file offset 8: form type, first chunk id, chunk size, then the chunk's content
    // from h + 12, which is offset 20.
    if (w.Peek(8, h, 28) < 8)
        return false;
    if (SameId(h, "RMID") && SameId(h + 4, "data")) {
        uint8_t sz[4];
        if (w.Peek(16, sz, 4) < 4)
            return false;
        info.Kind = MediaKindMidi;
        info.DataOffset = 20;
        info.DataSize = static_cast<int32_t>(
            std::clamp<int64_t>(Little32(sz), 0, std::max<int64_t>(size - 20, 0)));
        if (info.DataSize != 0)
            info.Duration = TMidiInfo(stream).GetDuration(20);
        return true;
    }
    if (!SameId(h, "WAVE") || !SameId(h + 4, "fmt "))
        return false;
    const int64_t fmtSize = Little32(h + 8);
    // The first Peek may have come back short, so this makes sure that all 16 format bytes exist.
    if (fmtSize < 16 || w.Peek(20, h + 12, 16) < 16)
        return false;
    TWaveFormat f;
    std::memcpy(static_cast<void*>(&f), h + 12, 16);
    f.ExtraSize = 0;
    if (f.FormatTag == WaveFormatMpegLayer3) {
        TMpegInfo mpeg;
        // Starts over from offset 0: the scanner passes the RIFF header as junk, and the format's
        // bytes per second times 8 serve as the bit rate hint.
        return mpeg.ReadInfo(
            stream, info,
            static_cast<int32_t>(std::min<uint64_t>(uint64_t(f.AvgBytesPerSec) * 8, INT32_MAX)));
    }
    if (f.FormatTag == WaveFormatPcm) {
        info.Kind = MediaKindPcm;
    } else if (f.FormatTag == WaveFormatMsAdpcm) {
        info.Kind = MediaKindAdpcm;
        f.ExtraSize = 32;
        // The 32 extra bytes follow the 16 format bytes and a 2-byte size field, hence 20 + 18 =
        // 38.
        if (fmtSize < 18 + 32 || w.Peek(38, info.FormatExtra, 32) < 32)
            return false;
    } else {
        return false;
    }
    info.Format = f;
    if (!IsPlayableFormat(f))
        return false;
    // The walk only moves forward: sizes are unsigned and added in 64 bits.
    // An odd chunk is followed by a pad byte, though some writers leave it out: a "data"
    // chunk right after the unpadded end is taken as it stands.
    auto after = [&](int64_t end, int64_t chunkSize) {
        // A 5-byte chunk at 100 ends at 113, so the next one is looked for at 114, unless "data"
        // already stands at 113.
        uint8_t id[4];
        if ((chunkSize & 1) && !(w.Peek(end, id, 4) == 4 && SameId(id, "data")))
            return end + 1;
        return end;
    };
    int64_t pos = after(20 + fmtSize, fmtSize);
    while (pos + 8 <= size) {
        uint8_t c[8];
        if (w.Peek(pos, c, 8) < 8)
            break;
        const int64_t chunk = Little32(c + 4);
        if (SameId(c, "data")) {
            info.DataOffset = static_cast<int32_t>(std::min<int64_t>(pos + 8, INT32_MAX));
            // A declared size beyond the end of the file is cut to the bytes present, so a
            // truncated file gets the duration it can play.
            info.DataSize = static_cast<int32_t>(
                std::clamp<int64_t>(chunk, 0, std::min<int64_t>(size - (pos + 8), INT32_MAX)));
            info.Duration = ClampMs(RoundHalfEven(double(info.DataSize) / f.AvgBytesPerSec * 1000));
            return true;
        }
        pos = after(pos + 8 + chunk, chunk);
    }
    return false;
}

// ---- The probe ---------------------------------------------------------------------------

namespace {

bool SameExtension(const std::string& a, const char* b) {
    // b must be given in lower case; only the ASCII letters of a are folded.
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (x != b[i])
            return false;
    }
    return true;
}

bool Probe(TStream* stream, const std::string& extension, TMediaInfo& info) {
    StreamWrapper().Seek(stream, 0, 0);
    uint8_t head[8];
    if (StreamWrapper().Read(stream, head, 8) < 8)
        return false;
    // Content goes before the name: a RIFF file is read as one even if it is called .mp3.
    if (SameId(head, "RIFF"))
        return TRiffInfo::ReadInfo(stream, info);
    if (SameExtension(extension, ".mp3") || SameExtension(extension, ".mp2") ||
        SameExtension(extension, ".mp1")) {
        TMpegInfo mpeg;
        return mpeg.ReadInfo(stream, info, 0);
    }
    if (SameExtension(extension, ".mid") || SameExtension(extension, ".kar")) {
        info.Duration = TMidiInfo(stream).GetDuration(0);
        info.Kind = MediaKindMidi;
        return true;
    }
    if (SameExtension(extension, ".ogg") || SameExtension(extension, ".wma")) {
        bool ogg = SameExtension(extension, ".ogg");
        TDllDec* plugin = ogg ? OggDecoder() : WmaDecoder();
        if (!plugin || !plugin->GetMediaInfo(stream, info, DecoderStreamCallbacks()))
            return false;
        // Plug-ins deliver 16-bit PCM whatever they report, and the reported channels and rate
        // must pass the checks every other format passes.
        info.Format = Pcm16Format(info.Format.Channels, info.Format.SamplesPerSec);
        if (!IsPlayableFormat(info.Format))
            return false;
        // Set only now, because GetMediaInfo resets the whole record.
        info.Kind = ogg ? MediaKindOgg : MediaKindWma;
        return true;
    }
    return false;
}

} // namespace

bool ExtractMediaInfo(TStream* stream, const std::string& extension, TMediaInfo& info) {
    info = TMediaInfo{};
    bool ok = false;
    try {
        ok = Probe(stream, extension, info);
    } catch (...) {
        ok = false;
    }
    // Probe may have filled in Kind or Format before it failed.
    if (!ok)
        info = TMediaInfo{};
    return ok;
}
