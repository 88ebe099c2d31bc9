// Fixtures of the audio back-end tests: raw PCM sources served by name through a player's
// stream handlers (memory streams, counted when opened and closed), the media record of such
// a source, and sample helpers. Header-only; pairs with FakeSoundDevice.h.
#pragma once

#include "KivLib2/Music/MusicPlayer.h"
#include "KivLib2/Music/MusicTypes.h"
#include "RixLib/rixStreams.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

// Frame f of a 16-bit stereo source: left is f mod 30000 (so positions can be read back),
// right a constant 10000 (so gains can be read back).
inline std::vector<uint8_t> StereoRamp16(int32_t frames) {
    std::vector<uint8_t> out(static_cast<size_t>(frames) * 4);
    for (int32_t f = 0; f < frames; ++f) {
        int16_t l = static_cast<int16_t>(f % 30000), r = 10000;
        std::memcpy(&out[f * 4], &l, 2);
        std::memcpy(&out[f * 4 + 2], &r, 2);
    }
    return out;
}

inline int16_t Sample16(const std::vector<uint8_t>& data, size_t frame, int channel,
                        int channels = 2) {
    int16_t s;
    std::memcpy(&s, &data[(frame * channels + channel) * 2], 2);
    return s;
}

// The record a probe would give for headerless PCM data of the given format.
inline TMediaInfo RawPcmInfo(const TWaveFormat& format, size_t bytes) {
    TMediaInfo info;
    info.Kind = MediaKindPcm;
    info.Format = format;
    info.DataOffset = 0;
    info.DataSize = static_cast<int32_t>(bytes);
    info.Duration = static_cast<int32_t>(int64_t(bytes) * 1000 / format.AvgBytesPerSec);
    return info;
}

// Named byte sources opened as memory streams through a player's handlers.
class TStreamSet {
public:
    std::map<WideString, std::vector<uint8_t>> Files;
    int Opened = 0;
    int Closed = 0;

    void Install(TMusicPlayer& player) {
        player.SetStreamOpenHandler(TStreamOpenHandler::Bind<&TStreamSet::Open>(this));
        player.SetStreamCloseHandler(TStreamCloseHandler::Bind<&TStreamSet::Close>(this));
    }
    TStream* Open(void*, const WideString& name) {
        auto it = Files.find(name);
        if (it == Files.end())
            return nullptr;
        auto* s = new TMemoryStream;
        s->WriteData(it->second.data(), static_cast<int32_t>(it->second.size()));
        s->SetPosition(0);
        ++Opened;
        return s;
    }
    void Close(void*, TStream* stream) {
        ++Closed;
        FreeObject(stream);
    }
};
