// Small RIFF WAVE fixtures built byte by byte for the audio tests and seed corpora: a "fmt "
// chunk from a wave format (with optional extra bytes), any other chunks, and PCM sample data
// of a sine or a counting ramp. Header-only.
#pragma once

#include "tests/support/BmpFixtures.h"

#include "KivLib2/Music/MusicTypes.h"

#include <cmath>
#include <cstring>
#include <string>

struct TRiffChunk {
    std::string Id;     // four characters
    TFixtureBytes Data; // the chunk's bytes
    int64_t Size = -1;  // the size field written; -1 means Data's size
    bool Pad = true;    // a pad byte after an odd-sized chunk
};

inline TFixtureBytes FmtChunkData(const TWaveFormat& f, const TFixtureBytes& extra = {},
                                  bool writeExtraSize = false) {
    TFixtureBytes out;
    FixturePut16(out, f.FormatTag);
    FixturePut16(out, f.Channels);
    FixturePut32(out, f.SamplesPerSec);
    FixturePut32(out, f.AvgBytesPerSec);
    FixturePut16(out, f.BlockAlign);
    FixturePut16(out, f.BitsPerSample);
    if (writeExtraSize || !extra.empty()) {
        FixturePut16(out, static_cast<uint32_t>(extra.size()));
        out.insert(out.end(), extra.begin(), extra.end());
    }
    return out;
}

// "RIFF", the size (computed unless riffSize >= 0), the form type and the chunks.
inline TFixtureBytes BuildRiff(const std::string& form, const std::vector<TRiffChunk>& chunks,
                               int64_t riffSize = -1) {
    TFixtureBytes body(form.begin(), form.end());
    for (const TRiffChunk& c : chunks) {
        body.insert(body.end(), c.Id.begin(), c.Id.end());
        FixturePut32(body, static_cast<uint32_t>(c.Size >= 0 ? c.Size : int64_t(c.Data.size())));
        body.insert(body.end(), c.Data.begin(), c.Data.end());
        if (c.Pad && c.Data.size() % 2 == 1)
            body.push_back(0);
    }
    TFixtureBytes out{'R', 'I', 'F', 'F'};
    FixturePut32(out, static_cast<uint32_t>(riffSize >= 0 ? riffSize : int64_t(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline TWaveFormat PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits) {
    TWaveFormat f;
    f.FormatTag = WaveFormatPcm;
    f.Channels = channels;
    f.SamplesPerSec = rate;
    f.BitsPerSample = bits;
    f.BlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.AvgBytesPerSec = f.BlockAlign * rate;
    return f;
}

// Byte i of the data is (i * 7 + 3) mod 251: every position is recognisable.
inline TFixtureBytes RampBytes(size_t n) {
    TFixtureBytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
    return out;
}

// A plain PCM WAV file of the given data.
inline TFixtureBytes BuildPcmWav(const TWaveFormat& f, const TFixtureBytes& data) {
    return BuildRiff("WAVE", {{"fmt ", FmtChunkData(f)}, {"data", data}});
}

#ifdef KIV_BINARY_DIR
// A path inside the build folder, as the program under test opens it: under Wine through
// the drive that maps the host's root.
inline WideString BuildTreePath(const std::string& relative) {
    std::string path = std::string(KIV_BINARY_DIR) + "/" + relative;
    WideString out;
#ifdef _WIN32
    out = u"Z:";
    for (char c : path)
        out.push_back(c == '/' ? u'\\' : static_cast<WideChar>(c));
#else
    for (char c : path)
        out.push_back(static_cast<WideChar>(c));
#endif
    return out;
}

// A fixture made at build time (<build>/fixtures/audio/name).
inline WideString AudioFixturePath(const std::string& name) {
    return BuildTreePath("fixtures/audio/" + name);
}

// Opens a build-time fixture through the stream guard (raises when it is missing).
inline TOwned<TStream> OpenAudioFixture(const std::string& name) {
    return TOwned<TStream>(StreamWrapper().Open(nullptr, AudioFixturePath(name)));
}

#endif

// The whole content of a stream.
inline TFixtureBytes StreamBytes(TStream* s) {
    TFixtureBytes out(static_cast<size_t>(s->Size()));
    s->SetPosition(0);
    if (!out.empty())
        s->ReadData(out.data(), static_cast<int32_t>(out.size()));
    return out;
}

// An MS ADPCM format with the standard seven coefficient pairs.
inline void SetMsAdpcmFormat(TMediaInfo& info, uint16_t channels, uint32_t rate,
                             uint16_t blockAlign) {
    static const int16_t coef[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                       {240, 0}, {460, -208}, {392, -232}};
    info.Kind = MediaKindAdpcm;
    info.Format.FormatTag = WaveFormatMsAdpcm;
    info.Format.Channels = channels;
    info.Format.SamplesPerSec = rate;
    info.Format.BlockAlign = blockAlign;
    info.Format.BitsPerSample = 4;
    info.Format.ExtraSize = 32;
    const uint32_t samplesPerBlock = 2 + (blockAlign - 7u * channels) * 2 / channels;
    info.Format.AvgBytesPerSec = rate * blockAlign / samplesPerBlock;
    uint8_t* x = info.FormatExtra;
    x[0] = uint8_t(samplesPerBlock);
    x[1] = uint8_t(samplesPerBlock >> 8);
    x[2] = 7;
    x[3] = 0;
    for (int i = 0; i < 7; ++i)
        for (int k = 0; k < 2; ++k) {
            x[4 + 4 * i + 2 * k] = uint8_t(coef[i][k]);
            x[5 + 4 * i + 2 * k] = uint8_t(uint16_t(coef[i][k]) >> 8);
        }
}
