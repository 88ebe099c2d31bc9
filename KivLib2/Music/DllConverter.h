// TDllConverter: the converter for WMA and OGG files, driving a decoder plug-in that reads the
// show's file through the stream callbacks and hands decoded 16-bit PCM to DllDecoderWrite.
// Platform-neutral. A plug-in whose decoder cannot be made leaves a converter that delivers
// nothing, so the channel plays silence and ends at once.
#pragma once

#include "KivLib2/Music/DllDecoder.h"
#include "KivLib2/Music/WavConverter.h"

// The write callback: appends count bytes to the TLocalBuffer given as userData, first
// growing its capacity by count when fewer bytes are free. A count the buffer can never
// hold is dropped. Called on the refill thread inside the plug-in's Decode.
void KIV_CDECL DllDecoderWrite(void* userData, const void* data, uint32_t count);

class TDllConverter : public TWavConverter {
public:
    // The plug-in is not owned; nullptr picks the loaded one for the record's kind at Open.
    explicit TDllConverter(TDllDec* plugin = nullptr);
    ~TDllConverter() override;

    TLocalBuffer Decoded;
    TDllDec* Plugin;
    TPluginHandle Handle = 0;

    bool Open(const TMediaInfo& info) override;
    void Seek(uint32_t ms) override;
    bool ReadInput() override;
    bool Decode(TLocalBuffer& source) override;
};
