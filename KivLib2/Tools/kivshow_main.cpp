// kivshow: opens a show the way the player does and prints what the show model makes of it.
// Both builds (under Wine on the target), for tests and for looking at a show by hand.
//
//   kivshow [-filename FILE | -exename FILE] COMMAND ...
//     (no switch)           the container appended to this program's own file
//     times                 the slide table: one line per slide with its times and transition
//     picture NAME OUT.bmp  what the picture cache gives for NAME (generated names too, made
//                           by the show's slide host), written as a 32-bit BMP
//     draw MS...            per show time: the slide index and the drawing calls of that slide
//                           on a screen of the show's size ("opt_scr_width" x "opt_scr_height",
//                           800 x 600 when not given), eye at (w/2, h/2, -h)
//
// A show that does not open prints the locator's error text (or "Can`t Load .kiv File"), one
// that its checks refuse the failed check's text ("Incorrect time"); both end with exit code
// 2. Wrong arguments end with 1.
#include "KivLib2/KivClasses/KivRandomList.h"
#include "KivLib2/KivClasses/KivShowLocator.h"
#include "KivLib2/KivClasses/KivSlide.h"
#include "KivLib2/KivClasses/KivSlideHost.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixGfxImage.h"
#include "RixLib/Graphics/rixJpeg.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/RecordingDrawer.h"

#ifdef _WIN32
#include "RixLib/VectorGraphics/winTextVectorizer.h"
// The Windows headers name an API function so; this tool means the accessor's operation.
#undef LoadImage
#else
#include "tests/support/SquareVectorizer.h"
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* EndModeName(uint8_t mode) {
    return mode == KivEndClose ? "close" : mode == KivEndStop ? "stop" : "repeat";
}

int Times(TKivShowLocator& locator) {
    TKivSource* source = locator.Source();
    std::printf("slides %d cycle %s end %s\n", source->SlideCount,
                RecordNumber(source->CycleLength).c_str(), EndModeName(source->EndMode));
    for (int32_t i = 0; i < source->SlideCount; ++i) {
        TSlideTimes t;
        source->GetSlideTimes(i, t);
        const TKivSlideEffect e = source->GetSlideEffect(i);
        const TKivEndAction end = source->GetSlideEndAction(i);
        std::printf("slide %d start %s end %s in %s out %s gone %s effect %d variant %d "
                    "duration %s%s\n",
                    i, RecordNumber(t.Start).c_str(), RecordNumber(t.End).c_str(),
                    RecordNumber(t.Incoming).c_str(), RecordNumber(t.Outgoing).c_str(),
                    RecordNumber(t.Gone).c_str(), e.Class, e.Variant,
                    RecordNumber(e.Duration).c_str(),
                    end.HasAction ? (end.Loop ? " loop" : " pause") : "");
    }
    return 0;
}

// The screen of the show's size ("opt_scr_width" x "opt_scr_height", 800 x 600 when not
// given).
TSize ShowScreen(TKivSource& source) {
    TIniSection* main = source.Main();
    return {std::max(1, IniReadInteger(main, u"opt_scr_width", 800)),
            std::max(1, IniReadInteger(main, u"opt_scr_height", 600))};
}

// The slide host the player makes for a show: while it lives, the picture cache gets the
// generated pictures from it. Without a camera the host puts the eye at (w/2, h/2, -h).
TOwned<TKivSlideHost> MakeHost(TKivShowLocator& locator) {
    TKivSource* source = locator.Source();
    const TSize screen = ShowScreen(*source);
    TOwned<TKivSlideHost> host(new TKivSlideHost(
        locator.Accessor()->Clone().release(), TKivSlideHost::TCameraCallback(),
        [screen] { return screen; }, source->Main()->ReadString(u"PathToButtons", u""), true));
    host->SetSlideCount(source->SlideCount);
    return host;
}

int Picture(TKivShowLocator& locator, const WideString& name, const WideString& out) {
    TOwned<TKivSlideHost> host = MakeHost(locator);
    TOwned<TImage> image = locator.Accessor()->LoadImage(name);
    if (!image) {
        std::printf("no picture\n");
        return 3;
    }
    TCommonPixelFormat* format = PixelFormatByName("A8R8G8B8");
    TBitmap* level = image->Store()->GetLevel(0, format);
    TOwned<TFastDIB> dib(new TFastDIB);
    dib->SetSize(level->Width(), -level->Height(), 32);
    {
        TOwned<TDibBitmap> view(new TDibBitmap(dib.get(), format, false));
        view->CopyRect({0, 0, level->Width(), level->Height()}, *level, {0, 0});
    }
    dib->SaveToFile(out);
    std::printf("picture %s %dx%d\n", WideToUTF8(image->Name()).c_str(), image->Width(),
                image->Height());
    return 0;
}

int Draw(TKivShowLocator& locator, const std::vector<WideString>& times) {
    TKivSource* source = locator.Source();
    TIniSection* main = source->Main();
    const TSize screen = ShowScreen(*source);
    TOwned<TKivSlideHost> host = MakeHost(locator);
    for (const WideString& text : times) {
        double t = 0;
        if (TryTextToFloat(text, t) != 0) {
            std::printf("time %s not a number\n", WideToUTF8(text).c_str());
            continue;
        }
        const int32_t index = source->FindSlideAtTime(t);
        std::printf("time %s slide %d\n", RecordNumber(t).c_str(), index);
        if (index < 0)
            continue;
        TSlideTimes slideTimes;
        const int32_t cycle = source->GetSlideTimes(index, slideTimes);
        const int32_t own = index % source->SlideCount;
        TIniSection* section = GetSlideSection(source->ShowDescription(), own);
        if (!section)
            continue;
        TOwned<TKivSlide> slide(new TKivSlide(host.get()));
        slide->SetSize(screen.cx, screen.cy);
        slide->SetCenter(Point2(screen.cx / 2.0, screen.cy / 2.0));
        slide->LoadFromIni(main, section, own, slideTimes.Incoming, slideTimes.Outgoing);
        TOwned<TRecordingDrawer> drawer(new TRecordingDrawer(screen.cx, screen.cy));
        drawer->RecordItemEvents = false;
        slide->Update(t - (cycle > 0 ? cycle * source->CycleLength : 0));
        drawer->DrawItem(slide.get());
        for (const std::string& line : drawer->Lines())
            std::printf("  %s\n", line.c_str());
    }
    return 0;
}

int Run() {
    TStringList& tokens = CommandLineTokens();
    std::vector<WideString> args;
    for (int32_t i = 1; i < tokens.Count(); ++i)
        args.push_back(tokens.Strings(i));
    WideString fileName, exeName = ProgramFileName();
    size_t at = 0;
    while (at + 1 < args.size() && (args[at] == u"-filename" || args[at] == u"-exename")) {
        (args[at] == u"-filename" ? fileName : exeName) = args[at + 1];
        at += 2;
    }
    if (at >= args.size()) {
        std::fprintf(stderr, "usage: kivshow [-filename F | -exename F] times | draw MS... | "
                             "picture NAME OUT.bmp\n");
        return 1;
    }
    TOwned<TKivShowLocator> locator;
    if (!fileName.empty()) {
        locator = OpenShowFromFile(fileName);
        if (!locator) {
            std::printf("Can`t Load .kiv File\n");
            return 2;
        }
    } else {
        WideString error;
        locator = OpenShowFromExecutable(exeName, error);
        if (!locator) {
            std::printf("%s\n", WideToUTF8(error).c_str());
            return 2;
        }
    }
    try {
        // The show description is read and checked now: a show its checks refuse does not
        // open either.
        locator->Source();
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 2;
    }
    const WideString command = args[at];
    if (command == u"times")
        return Times(*locator);
    if (command == u"draw")
        return Draw(*locator, std::vector<WideString>(args.begin() + long(at) + 1, args.end()));
    if (command == u"picture" && at + 2 < args.size())
        return Picture(*locator, args[at + 1], args[at + 2]);
    std::fprintf(stderr, "unknown command\n");
    return 1;
}

} // namespace

int main() {
    InitializeTypesUnit();
    InitializeExceptionsUnit();
    InitializeAssertHook();
    RegisterGfxImageLoader();
    RegisterDibImageLoader();
    RegisterJpegLoader();
#ifdef _WIN32
    InitializeWinTextVectorizer();
#else
    SetCreateVectorizerHook(TSquareVectorizer::Create);
#endif
    int code = 1;
    try {
        code = Run();
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        code = 1;
    }
    std::fflush(stdout);
    FinalizeTypesUnit();
    return code;
}
