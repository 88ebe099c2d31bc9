// Any bytes as an MP3 file: the scanner probes it, the MPEG converter decodes it (its reads
// resynchronised on frames), seeks to a time from the first byte (so the frame walk and the
// synchronised search run) and decodes again.
#include "KivLib2/Music/Converters.h"
#include "KivLib2/Music/MediaInfo.h"

#include "tests/support/FuzzAssertions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    if (size < 2)
        return 0;
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(data + 1, static_cast<int32_t>(size - 1));
    TMediaInfo info;
    if (!ExtractMediaInfo(s.get(), ".mp3", info))
        return 0;
    TOwned<TWavConverter> c = CreateConverter(info);
    c->Stream = s.get();
    if (!c->Open(info))
        return 0;
    for (int i = 0; i < 32; ++i) {
        bool more = c->Fill(8192);
        if (c->Output.Used() < 8192)
            std::abort();
        c->Output.Consume(8192);
        if (!more)
            break;
    }
    c->Seek(uint32_t(data[0]) * 40);
    c->Fill(8192);
    return 0;
}
