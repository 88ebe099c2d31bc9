// The main window's slide-time helpers over fuzzed timings: the first bytes make a show
// (slide ends, repeat mode), the rest are positions and slide numbers. Every helper must end
// (a hang fails), stay within 0 .. 2147483646, and next must move forward in a repeating
// show while the slide index of that time fits an int32; the print dialog's slide and the
// wheel's target stay in range. Inputs that begin with the byte 0xFF go to the open-show
// path helpers instead, and, taken whole as text (a byte a character), to the address prefix
// (the text comes out unchanged behind a prefix) and to the command line that reopens a show
// (it gives back its path and slide).
#include "KivLib2/KivViewer/KivMainActions.h"

#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "tests/support/EngineRig.h"

#include <cstdlib>
#include <string>

namespace {

uint32_t Next(const uint8_t*& data, size_t& size, uint32_t bytes) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        v = v << 8 | (size > 0 ? *data : 0u);
        if (size > 0) {
            ++data;
            --size;
        }
    }
    return v;
}

// Texts of the open-show helpers: three paths and a command line cut from the input at
// zero bytes. The path helpers must end and answer a path they were given or built from
// them; a file "exists" when its length is odd.
int FuzzPaths(const uint8_t* data, size_t size) {
    WideString texts[4];
    size_t t = 0;
    for (size_t i = 0; i < size && t < 4; ++i) {
        if (data[i] == 0)
            ++t;
        else if (data[i] == 1)
            texts[t] += u'\\';
        else
            texts[t] += char16_t(data[i]);
    }
    const TFileExists odd = [](const WideString& p) { return p.size() % 2 == 1; };
    const WideString& path = texts[0];
    WideString located = LocateOtherShow(path, texts[1], texts[2], odd);
    if (located != path && !odd(located))
        std::abort(); // only a file that is there replaces the path
    WideString resolved = ResolveShowExecutable(path, false, odd);
    if (resolved != path && resolved.compare(0, path.size(), path) != 0)
        std::abort();
    TStringList tokens;
    TCommandsStorage storage;
    ParseCommandLine(texts[3], tokens, storage);
    OwnerWindowArgument(tokens);
    GetStartSlide(storage);
    return 0;
}

void CheckTextHelpers(const uint8_t* data, size_t size) {
    const WideString text(data, data + size);
    static constexpr WideStringView prefixes[] = {u"http://", u"https://", u"ftp://"};
    const WideString url = EnsureUrlPrefix(prefixes, text);
    if (url.size() < text.size() || url.compare(url.size() - text.size(), text.size(), text) != 0)
        std::abort();
    const WideString lower = LowerCaseW(url);
    bool prefixed = false;
    for (WideStringView p : prefixes)
        prefixed = prefixed || lower.compare(0, p.size(), p) == 0;
    if (!prefixed)
        std::abort();
    // Any path the parser can take back whole: not empty, no quote of its own, not a switch.
    if (text.empty() || text.find(u'"') != text.npos || text[0] == u'-')
        return;
    const int32_t slide = int32_t(size % 100000) + 1;
    TStringList tokens;
    TCommandsStorage storage;
    ParseCommandLine(RunStackItemText(text, slide), tokens, storage);
    TCommandItem* path = storage.Value(u"", 0);
    if (!path || path->Value() != text || storage.Value(u"", 1) != nullptr)
        std::abort();
    if (GetStartSlide(storage) != slide - 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 0xFF) {
        CheckTextHelpers(data + 1, size - 1);
        return FuzzPaths(data + 1, size - 1);
    }
    const uint32_t count = Next(data, size, 1) % 8;
    const char* modes[] = {"repeat", "stop", "close"};
    std::string show = "[Main]\r\nopt_slidescount=" + std::to_string(count) +
                       "\r\nopt_repeat=" + modes[Next(data, size, 1) % 3] + "\r\n";
    uint32_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        end += Next(data, size, 2) % 4000;
        show += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(end) + "\r\n";
    }
    for (uint32_t i = 0; i < count; ++i)
        show += "[Slide" + std::to_string(i + 1) + "]\r\n";
    TOwned<TKivSource> source;
    try {
        source = MakeRigSource(show);
    } catch (const EAbort&) {
        return 0; // decreasing times are refused by the source
    }
    while (size > 0) {
        const uint32_t bits = Next(data, size, 4);
        const int32_t arg = static_cast<int32_t>(bits);
        const int32_t pos = static_cast<int32_t>(bits & 0x7FFFFFFFu);
        const int32_t results[] = {SlideStartTime(source.get(), arg),
                                   NextSlideTime(source.get(), pos),
                                   PrevSlideTime(source.get(), pos)};
        for (int32_t r : results)
            if (r < 0 || r > 2147483646)
                std::abort();
        if (source->CycleLength > 0 && source->EndMode == KivEndRepeat && pos < 2000000000 &&
            (pos / source->CycleLength + 1) * source->SlideCount < 2147483000.0 &&
            results[1] <= pos)
            std::abort();
        if (results[2] > pos)
            std::abort();
        // The print dialog's slide lies inside the show; a wheel turn of any size seeks
        // somewhere in range and a turn of 0 nowhere.
        const int32_t printed = PrintSlideIndex(source.get(), arg);
        if (printed < 0 || (count > 0 && printed >= int32_t(count)) || (count == 0 && printed))
            std::abort();
        const TWheelSeek wheel = WheelSeek(source.get(), pos, arg, (bits & 1) != 0);
        if (wheel.Seek != (arg != 0) || wheel.Target > 2147483646)
            std::abort();
    }
    return 0;
}
