// The ADPCM converter over any format values and block bytes: the first 40 bytes give the
// channels, block align and the 32-byte extension; the rest is the data area. Every Fill must
// deliver the bytes asked for, and nothing may read outside the blocks.
#include "KivLib2/Music/AdpcmConverter.h"
#include "KivLib2/Music/Converters.h"

#include "tests/support/FuzzAssertions.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    if (size < 40)
        return 0;
    TMediaInfo info;
    info.Kind = MediaKindAdpcm;
    info.Format.FormatTag = WaveFormatMsAdpcm;
    info.Format.Channels = uint16_t(1 + data[0] % 3);
    info.Format.SamplesPerSec = 8000u + data[1] * 200u;
    info.Format.BlockAlign = uint16_t(data[2] | (data[3] & 0x1F) << 8);
    info.Format.BitsPerSample = 4;
    info.Format.AvgBytesPerSec = 4000u + data[4] * 100u;
    info.Format.ExtraSize = 32;
    std::memcpy(info.FormatExtra, data + 8, 32);
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(data + 40, static_cast<int32_t>(size - 40));
    info.DataOffset = 0;
    info.DataSize = static_cast<int32_t>(size - 40);
    TOwned<TWavConverter> c = CreateConverter(info);
    c->Stream = s.get();
    if (!c->Open(info))
        return 0;
    for (int i = 0; i < 256; ++i) {
        bool more = c->Fill(3000);
        if (c->Output.Used() < 3000)
            std::abort();
        c->Output.Consume(3000);
        if (!more)
            break;
    }
    c->Seek(data[5] * 10u);
    c->Fill(1000);
    return 0;
}
