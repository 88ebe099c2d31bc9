// A decoder plug-in for the tests: it decodes the tiny "KTON" tone format (a 16-byte header:
// "KTON", rate, channels, sample frames; then signed 8-bit samples) to 16-bit PCM, reading
// only through the player's stream callbacks. It records each call in a text that the
// export TonePluginCalls hands out. Variants, chosen when it is built: TONE_NO_SETPOSITION
// leaves that export out, TONE_FAIL_CREATE makes CreateDecoder fail, TONE_SILENT delivers
// nothing from Decode.
#include <cstdint>
#include <cstring>
#include <string>

#ifdef _WIN32
#define TONE_EXPORT extern "C" __declspec(dllexport)
#define TONE_CDECL __cdecl
#else
#define TONE_EXPORT extern "C" __attribute__((visibility("default")))
#define TONE_CDECL
#endif

namespace {

struct TCallbacks {
    int64_t(TONE_CDECL* Read)(void* stream, void* buffer, int32_t count);
    int64_t(TONE_CDECL* Position)(void* stream);
    int64_t(TONE_CDECL* Seek)(void* stream, int32_t offset, int32_t origin);
    int64_t(TONE_CDECL* Size)(void* stream);
};
using TWrite = void(TONE_CDECL*)(void* userData, const void* data, uint32_t count);

#pragma pack(push, 1)
struct TFormat {
    uint16_t Tag, Channels;
    uint32_t Rate, AvgBytes;
    uint16_t BlockAlign, Bits, Extra;
};
#pragma pack(pop)

struct THeader {
    uint32_t Rate = 0;
    uint16_t Channels = 0;
    uint32_t Frames = 0;
};

constexpr int32_t HeaderBytes = 16;
constexpr int32_t DecodeBytes = 1000; // input bytes per Decode call

std::string g_calls;

void Log(const std::string& text) {
    g_calls += text;
    g_calls += ';';
}

bool ReadHeader(void* stream, const TCallbacks* cb, THeader& h) {
    uint8_t b[HeaderBytes];
    if (cb->Seek(stream, 0, 0) != 0 || cb->Read(stream, b, HeaderBytes) != HeaderBytes)
        return false;
    if (std::memcmp(b, "KTON", 4) != 0)
        return false;
    std::memcpy(&h.Rate, b + 4, 4);
    std::memcpy(&h.Channels, b + 8, 2);
    std::memcpy(&h.Frames, b + 12, 4);
    return h.Rate > 0 && h.Channels > 0;
}

struct TDecoder {
    void* Stream;
    const TCallbacks* Callbacks;
    TWrite Write;
    void* UserData;
    THeader Header;
};

} // namespace

TONE_EXPORT const char* TONE_CDECL TonePluginCalls() {
    return g_calls.c_str();
}

TONE_EXPORT void TONE_CDECL TonePluginClearCalls() {
    g_calls.clear();
}

TONE_EXPORT uint8_t TONE_CDECL GetMediaInfo(void* stream, const TCallbacks* cb, int32_t* ms,
                                            int32_t* value, TFormat* format) {
    THeader h;
    bool ok = ReadHeader(stream, cb, h);
    Log(std::string("GetMediaInfo ") + (ok ? "ok" : "fail"));
    if (!ok)
        return 0;
    *ms = static_cast<int32_t>(uint64_t(h.Frames) * 1000 / h.Rate);
    *value = HeaderBytes;
    // Reported as 8-bit: the player must deliver 16-bit PCM whatever a plug-in reports.
    format->Tag = 1;
    format->Channels = h.Channels;
    format->Rate = h.Rate;
    format->Bits = 8;
    format->BlockAlign = h.Channels;
    format->AvgBytes = h.Rate * h.Channels;
    format->Extra = 0;
    return 1;
}

TONE_EXPORT uintptr_t TONE_CDECL CreateDecoder(void* stream, const TCallbacks* cb, TWrite write,
                                               void* userData, int32_t reserved) {
    Log("CreateDecoder " + std::to_string(reserved));
#ifdef TONE_FAIL_CREATE
    (void)stream, (void)cb, (void)write, (void)userData;
    return 0;
#else
    TDecoder* d = new TDecoder{stream, cb, write, userData, {}};
    if (!ReadHeader(stream, cb, d->Header)) {
        delete d;
        return 0;
    }
    return reinterpret_cast<uintptr_t>(d);
#endif
}

TONE_EXPORT void TONE_CDECL DestroyDecoder(uintptr_t handle) {
    Log("DestroyDecoder");
    delete reinterpret_cast<TDecoder*>(handle);
}

TONE_EXPORT int32_t TONE_CDECL Decode(uintptr_t handle) {
    TDecoder* d = reinterpret_cast<TDecoder*>(handle);
    int8_t in[DecodeBytes];
    int32_t got = static_cast<int32_t>(d->Callbacks->Read(d->Stream, in, DecodeBytes));
    Log("Decode " + std::to_string(got));
#ifdef TONE_SILENT
    return 0;
#else
    if (got <= 0)
        return 0;
    int16_t out[DecodeBytes];
    for (int32_t i = 0; i < got; ++i)
        out[i] = static_cast<int16_t>(in[i] * 256);
    // Two writes, so the player's buffer is seen growing across calls.
    int32_t half = got / 2;
    d->Write(d->UserData, out, uint32_t(half * 2));
    d->Write(d->UserData, out + half, uint32_t((got - half) * 2));
    return 1;
#endif
}

#ifndef TONE_NO_SETPOSITION
TONE_EXPORT int32_t TONE_CDECL SetPosition(uintptr_t handle, int32_t* ms) {
    TDecoder* d = reinterpret_cast<TDecoder*>(handle);
    int64_t frame = int64_t(*ms) * d->Header.Rate / 1000;
    if (frame > d->Header.Frames)
        frame = d->Header.Frames;
    d->Callbacks->Seek(d->Stream, static_cast<int32_t>(HeaderBytes + frame * d->Header.Channels),
                       0);
    *ms = static_cast<int32_t>(frame * 1000 / d->Header.Rate);
    Log("SetPosition " + std::to_string(*ms));
    return 1;
}
#endif
