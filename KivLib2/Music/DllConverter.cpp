/*
 * Lets a plug-in pull its own input from the stream and push PCM into Decoded. Open ties that
 * buffer to the decoder, and each Decode runs the plug-in once before the base class takes the
 * bytes over. While Handle is 0, decoding and seeking do nothing.
 */
#include "KivLib2/Music/DllConverter.h"

#include <algorithm>
#include <climits>

void KIV_CDECL DllDecoderWrite(void* userData, const void* data, uint32_t count) {
    auto* buffer = static_cast<TLocalBuffer*>(userData);
    // Refusing counts above the limit first keeps the cast below from turning negative.
    if (!buffer || !data || count == 0 || count > uint32_t(MaxLocalBufferBytes))
        return;
    const int32_t n = static_cast<int32_t>(count);
    if (buffer->FreeSpace() < n && !buffer->Grow(n))
        return;
    buffer->Append(data, n);
}

TDllConverter::TDllConverter(TDllDec* plugin) : Plugin(plugin) {
    ChunkBytes = 4096;
}

TDllConverter::~TDllConverter() {
    if (Handle && Plugin)
        Plugin->DestroyDecoder(Handle);
    Handle = 0;
}

bool TDllConverter::Open(const TMediaInfo& info) {
    bool result = TWavConverter::Open(info);
    if (!Plugin)
        Plugin = info.Kind == MediaKindOgg   ? OggDecoder()
                 : info.Kind == MediaKindWma ? WmaDecoder()
                                             : nullptr;
    Decoded.Format = Pcm16Format(info.Format.Channels, info.Format.SamplesPerSec);
    Decoded.EnsureFree(ChunkBytes);
    if (result && Plugin && Stream)
        Handle = Plugin->CreateDecoder(Stream, &DllDecoderWrite, &Decoded);
    return result;
}

void TDllConverter::Seek(uint32_t ms) {
    if (!Handle)
        return;
    // Bytes decoded before the jump would otherwise play after it.
    Input.Clear();
    Decoded.Clear();
    Output.Clear();
    int32_t position = static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX));
    Plugin->SetPosition(Handle, position);
}

bool TDllConverter::ReadInput() {
    return true;
}

bool TDllConverter::Decode(TLocalBuffer&) {
    if (!Handle)
        return false;
    Plugin->Decode(Handle);
    // Nothing written by this call and nothing left over counts as the end of the data.
    if (Decoded.Used() == 0)
        return false;
    return TWavConverter::Decode(Decoded);
}
