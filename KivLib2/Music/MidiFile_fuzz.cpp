// Any bytes as a Standard MIDI File: load, seek to a time from the first byte, and fill
// stream buffers to the end. Every fill stays inside its 50000 bytes and makes progress.
#include "KivLib2/Music/MidiFile.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(data + 1, static_cast<int32_t>(size - 1));
    TMidiFile file(s.get(), 0);
    try {
        file.Load();
    } catch (const EMidiError&) {
        return 0;
    }
    file.SeekTo(double(data[0]) * 50);
    std::vector<uint8_t> buffer(MidiBufferBytes);
    bool atEnd = false;
    for (int i = 0; i < 100000 && !atEnd; ++i) {
        int32_t before = file.NextEvent;
        int32_t used = file.FillBuffer(buffer.data(), atEnd);
        if (used < 0 || used > MidiBufferBytes || (!atEnd && file.NextEvent == before))
            std::abort();
    }
    if (!atEnd)
        std::abort();
    return 0;
}
