// TWavConverter: the converter interface through which a streaming channel turns one source
// stream into PCM bytes on demand, and its own implementation for PCM WAV data (bytes pass
// through unchanged; nothing is resampled). Platform-neutral. The ADPCM, MPEG and plug-in
// converters derive from it; CreateConverter (Converters.h) picks the class for a media kind.
#pragma once

#include "KivLib2/Music/LocalBuffer.h"
#include "KivLib2/Music/MusicTypes.h"

#include <cstdint>

// Use by one streaming instance, on one thread at a time (its loader, then its refill
// thread): create, set Stream, Open, then Seek and Fill as needed, reading Output.Data()
// and dropping what was taken with Output.Consume. Every stream access goes through the
// decoder stream guard. Stream read errors (raising streams) propagate out of Fill and Seek.
class TWavConverter : public TCommonObject {
public:
    TWavConverter();

    TMediaInfo MediaInfo;      // copy of the source's record, set by Open
    TStream* Stream = nullptr; // the source, not owned; set before Open
    TLocalBuffer Input;        // undecoded bytes
    TLocalBuffer Output;       // decoded bytes in MediaInfo's output format
    int32_t ChunkBytes = 4096; // read size per ReadInput

    // Empties the buffers and positions the stream at the block holding ms.
    virtual void Seek(uint32_t ms);
    // Moves decoded bytes into Output (here: source itself, growing Output as needed).
    virtual bool Decode(TLocalBuffer& source);
    // Reads the next input, never past the end of the data area; false when none came.
    virtual bool ReadInput();
    // Takes the record; false when its format is not playable (nothing is then read).
    virtual bool Open(const TMediaInfo& info);
    // Makes Output hold at least byteCount bytes, padding with silence past the source's
    // end (zero bytes after a failed decode); every call leaves at least byteCount bytes.
    // False on the first call that starts with nothing decoded left, or after a failed
    // decode.
    virtual bool Fill(int32_t byteCount);

protected:
    // The silence byte of the output format (128 for 8-bit data).
    uint8_t SilenceByte() const;
};
