/*
 * Delivers PCM bytes from a WAV stream by moving them unchanged from Input to Output. Fill repeats
 * ReadInput and Decode until Output holds enough, and pads it when the data runs out. Open comes
 * first, since it stores the record from which Seek and ReadInput take the data area's bounds.
 */
#include "KivLib2/Music/WavConverter.h"

#include <cmath>

TWavConverter::TWavConverter() = default;

void TWavConverter::Seek(uint32_t ms) {
    Input.Clear();
    Output.Clear();
    const TWaveFormat& f = MediaInfo.Format;
    if (f.BlockAlign == 0 || f.AvgBytesPerSec == 0 || !Stream)
        return;
    int64_t bytes = static_cast<int64_t>(std::nearbyint(ms / 1000.0 * f.AvgBytesPerSec));
    // Rounds down to a whole block so that channels and sample bytes stay aligned: 33 ms at 176400
    // bytes per second is 5821 bytes, which becomes 5820 with blocks of 4.
    int64_t position = MediaInfo.DataOffset + f.BlockAlign * (bytes / f.BlockAlign);
    StreamWrapper().Seek(Stream, 0, position);
}

bool TWavConverter::Decode(TLocalBuffer& source) {
    if (Output.FreeSpace() < source.Used())
        Output.Grow(source.Used() - Output.FreeSpace());
    Output.MoveFrom(source);
    return true;
}

bool TWavConverter::ReadInput() {
    if (!Stream)
        return false;
    return Input.FillFromStream(Stream, static_cast<int64_t>(MediaInfo.DataOffset) +
                                            static_cast<int64_t>(MediaInfo.DataSize));
}

bool TWavConverter::Open(const TMediaInfo& info) {
    if (!IsPlayableFormat(info.Format) || ChunkBytes <= 0)
        return false;
    Input.Format = info.Format;
    Output.Format = info.Format;
    Input.EnsureFree(ChunkBytes);
    Output.EnsureFree(ChunkBytes);
    MediaInfo = info;
    Seek(0);
    return true;
}

uint8_t TWavConverter::SilenceByte() const {
    return Input.Format.BitsPerSample == 8 ? 128 : 0;
}

bool TWavConverter::Fill(int32_t byteCount) {
    bool result = Output.Used() >= byteCount;
    while (Output.Used() < byteCount) {
        if (ReadInput()) {
            result = true;
            if (Decode(Input))
                continue;
            result = false;
            Output.EnsureFree(byteCount - Output.Used());
            Output.FillTo(byteCount, 0);
        } else {
            // A partly filled last request still counts as success; the next one finds Output
            // empty and returns false.
            result = Output.Used() > 0;
            Output.EnsureFree(byteCount - Output.Used());
            Output.FillTo(byteCount, SilenceByte());
        }
        break;
    }
    return result;
}
