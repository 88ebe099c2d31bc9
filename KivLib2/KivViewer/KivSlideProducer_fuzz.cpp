// View options: a fuzzed show description ("Main" and dialog sections) and screen sizes go
// through SetViewSize, GetViewRect, FindSlideRange and CreateDialog. The view rectangle must
// lie on the screen, sizes stay non-negative, and a far time must not make the search spin.
#include "KivLib2/KivViewer/KivSlideProducer.h"

#include "tests/support/EngineRig.h"
#include "tests/support/SquareVectorizer.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TSquareVectorizerScope vectorizer;
    if (size < 10)
        return 0;
    auto word = [&](size_t at) { return int32_t(data[at] | data[at + 1] << 8); };
    const TSize screen{word(0) % 5000, word(2) % 5000};
    const bool cover = data[4] & 1;
    const float scale = float(data[5] % 200 + 1);
    std::string text =
        "[Main]\r\nopt_slidescount=2\r\nopt_synchpos1=1000\r\nopt_synchpos2=2500\r\n";
    text.append(reinterpret_cast<const char*>(data + 10), size - 10);
    text += "\r\n[Slide1]\r\n\r\n[Slide2]\r\n";
    TOwned<TKivSource> source;
    try {
        source = MakeRigSource(text);
    } catch (const EAbort&) {
        return 0; // decreasing times are refused by the source
    }
    TOwned<TSlideProducer> producer(new TSlideProducer(source.get(), false));
    producer->SetViewSize(screen, cover, scale, scale);
    const TSize view = producer->ViewSize();
    if (view.cx < 0 || view.cy < 0)
        std::abort();
    const TRect r = producer->GetViewRect();
    const bool empty = r == TRect{0, 0, 0, 0};
    if (!empty && (r.Left < 0 || r.Top < 0 || r.Right > screen.cx || r.Bottom > screen.cy ||
                   r.Right <= r.Left || r.Bottom <= r.Top))
        std::abort();
    const double times[] = {double(word(6)) * 1000.0, -1e9, 1e15, double(word(8))};
    for (double t : times) {
        int32_t first = 0, last = 0;
        producer->FindSlideRange(t, first, last);
        if (last < first || last > first + 1)
            std::abort();
    }
    TRef<TTiming> timing = TRef<TTiming>::Adopt(new TTiming);
    producer->SetCurrentTiming(timing.Get());
    TOwned<TKivDialog> dialog(producer->CreateDialog(u"help"));
    return 0;
}
