// Any bytes probed under every extension, then, for a playable result, its converter run over
// the probed data range with a seek into it. A crash, an overflow, a failed check, a hang or
// a huge allocation is a finding; a probe that fails must leave the record zero-filled.
#include "KivLib2/Music/Converters.h"
#include "KivLib2/Music/MediaInfo.h"

#include "tests/support/FuzzAssertions.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(data, static_cast<int32_t>(size));
    for (const char* ext : {".wav", ".mp3", ".MP2", ".mp1", ".mid", ".kar", ".ogg", ".wma", ".x"}) {
        TMediaInfo info;
        if (!ExtractMediaInfo(s.get(), ext, info)) {
            if (info.Kind != MediaKindUnknown || info.DataSize != 0 || info.Duration != 0)
                std::abort();
            continue;
        }
        if (info.DataOffset < 0 || info.DataSize < 0 || info.Duration < 0 ||
            int64_t(info.DataOffset) + info.DataSize > int64_t(size) + 0)
            if (info.Kind != MediaKindMidi)
                std::abort();
        TOwned<TWavConverter> c = CreateConverter(info);
        if (!c)
            continue;
        c->Stream = s.get();
        if (!c->Open(info))
            continue;
        const int32_t request = 4096;
        for (int i = 0; i < 64; ++i) {
            bool more = c->Fill(request);
            if (c->Output.Used() < request)
                std::abort();
            c->Output.Consume(request);
            if (!more)
                break;
        }
        c->Seek(info.Duration > 0 ? uint32_t(info.Duration / 2) : 0);
        c->Fill(request);
    }
    return 0;
}
