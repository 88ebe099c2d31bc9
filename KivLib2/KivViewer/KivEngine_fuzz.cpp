// Action records and the engine's slide-time searches over fuzzed timings: the first bytes
// make a show (slide ends, end actions, programs, repeat mode), the rest are search times and
// an action text. A search must return a time after its start (or nothing), never spin, and
// the action parser must keep its parameter inside the text.
#include "KivLib2/KivViewer/KivEngine.h"

#include "KivLib2/KivClasses/KivActionInfo.h"
#include "KivLib2/KivViewer/KivSlideLoader.h"
#include "tests/support/EngineRig.h"
#include "tests/support/SquareVectorizer.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct TReader {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    // Reads big-endian, so the bytes 1 and 44 give 300. Past the end it supplies zeros, so even an
    // empty input makes a complete show.
    uint32_t Next(uint32_t bytes) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < bytes; ++i)
            v = v << 8 | (At < Size ? Data[At++] : 0u);
        return v;
    }
};

// A controller without a drawer: the searches draw nothing.
bool AllocateController(TKivDrawController*, TOwned<TDrawController>& controller, int32_t retry,
                        bool&, int32_t, TSize, TOwned<TDeviceDrawer>&) {
    if (retry == 0)
        controller.reset(new TRigController(nullptr));
    return retry == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so it is set up on the first input and stays for all later ones.
    static TSquareVectorizerScope vectorizer;
    TReader in{data, size};
    // One to six slides: a byte of 8 gives 3.
    const uint32_t count = in.Next(1) % 6 + 1;
    const char* modes[] = {"repeat", "stop", "close"};
    std::string main = "[Main]\r\nopt_slidescount=" + std::to_string(count) +
                       "\r\nopt_repeat=" + modes[in.Next(1) % 3] + "\r\n";
    std::string slides;
    uint32_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Ends never decrease, as each adds 0 to 4999 ms; a step of 0 makes a slide without
        // length, which the searches must cope with.
        end += in.Next(2) % 5000;
        main += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(end) + "\r\n";
        // One bit per feature, freely combined: 1 sets an end action, 2 chooses loop over pause
        // for it, 4 adds a program, 8 a transition that may outlast its slide.
        const uint32_t flags = in.Next(1);
        slides += "\r\n[Slide" + std::to_string(i + 1) + "]\r\n";
        if (flags & 1)
            slides +=
                "UsePersonal=1\r\nPers_EndAction=" + std::string(flags & 2 ? "loop" : "pause") +
                "\r\n";
        if (flags & 4)
            slides += "UsePersonal=1\r\nPers_RunApp=1\r\nRunAppFN=app\r\n";
        if (flags & 8)
            slides += "UsePersonal=1\r\nPers_Effect=1\r\nEffect_Class=3\r\nEffectTime=" +
                      std::to_string(in.Next(2) % 3000) + "\r\n";
    }
    TRigQueue app;
    SetEngineMusicFactory([](TKivSource*) { return new TSteppedMusic; });
    {
        TOwned<TKivEngine> engine(new TKivEngine(
            &app, true, false, TDrawControllerAllocator::Function<&AllocateController>()));
        engine->Sleeper = [](uint32_t) {};
        TRigShowParts parts = MakeRigShowParts(main + slides);
        // No pass is run afterwards: the searches below work directly on the opened show.
        engine->OpenShow(parts.Accessor, parts.Ini, 0);
        for (int k = 0; k < 4; ++k) {
            // Start times cover the signed 32-bit range, negative ones included; the last is
            // scaled by 100000 to reach far beyond what an int32_t holds.
            const double x = double(int32_t(in.Next(4))) * (k == 3 ? 1e5 : 1.0);
            const TEngineBarrier barrier = engine->FindNextBarrier(x);
            // Negating the comparison makes a NaN time fail too, which a plain "less or equal"
            // would let through.
            if (barrier.Active && !(barrier.Time > x))
                std::abort();
            // Zero is allowed: a loop whose transition fills the slide has no still time to go
            // back over.
            if (barrier.LoopLength < 0)
                std::abort();
            const TEngineSlideProgram program = engine->FindNextSlideAction(x);
            if (!(program.Time > x) && program.Slide != 2147483646)
                std::abort();
            int32_t first = 0, last = 0;
            engine->Loader()->Producer().FindSlideRange(x, first, last);
            // The range is one slide or two neighbouring ones, never reversed.
            if (last < first || last > first + 1)
                std::abort();
        }
    }
    SetEngineMusicFactory(nullptr);

    const size_t rest = in.At < size ? size - in.At : 0;
    WideString text;
    // Each remaining byte becomes one character from 0 to 255, so the text's length equals the
    // number of bytes left.
    for (size_t i = 0; i < rest; ++i)
        text.push_back(char16_t(data[in.At + i]));
    const TKivActionInfo action = ParseActionText(text);
    // The parameter is cut out of the text, so it can't be longer than it, and the kind must stay
    // within the known actions.
    if (action.Kind > KivActionChangePrinter || action.Text.size() > text.size())
        std::abort();
    // Text that names no action must not leave a parameter behind.
    if (action.Kind == KivActionNone && !action.Text.empty())
        std::abort();
    return 0;
}
