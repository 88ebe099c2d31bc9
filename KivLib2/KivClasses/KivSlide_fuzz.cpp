// Any show description: every slide (at most eight) loads, is updated at its key times and
// around them, drawn through the recording drawer and clicked, without raising anything but
// failed assertions of the tree's own checks, and without a hang or a huge allocation.
#include "KivLib2/KivClasses/KivSlide.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFixturePictureScope pictures;
    static TSquareVectorizerScope vectorizer;
    // A small screen keeps the texts' and shadows' pixel work short.
    TFixtureShow show({160, 120}, u"themes\\");
    show.Source().Put(u"a.pic", "PIC 64 48");
    show.Source().Put(u"b.pic", "RGB 30 20");
    show.Source().Put(u"m.pic", "PIC 16 16 128");
    show.Source().Put(u"themes\\aqua\\btn.ini", "[NormalState]\r\n");
    if (size == 0 || size > (1u << 20))
        return 0;
    try {
        if (!show.SetProject(std::string(reinterpret_cast<const char*>(data), size)))
            return 0;
    } catch (const Exception&) {
        // Text the INI reader refuses (a stream it cannot decode) makes no show.
        return 0;
    }
    TRecordingDrawer drawer(160, 120);
    drawer.RecordItemEvents = false;
    for (int32_t index = 0; index < 8; ++index) {
        TOwned<TKivSlide> slide;
        try {
            slide = show.MakeSlide("Slide" + std::to_string(index + 1), index, 500, 500);
        } catch (const EAbort&) {
            continue;
        }
        if (!slide)
            continue;
        slide->PrepareTextures(drawer);
        const double times[] = {slide->Start() - 1, slide->Start(), slide->Start() + 700,
                                (slide->Start() + slide->End()) / 2, slide->End() + 600};
        for (double t : times) {
            try {
                slide->Update(t);
                drawer.DrawItem(slide.get());
                TKivActionInfo action;
                for (float x : {0.0f, 80.0f, 120.0f})
                    for (uint8_t kind : {kmeMove, kmePress, kmeRelease})
                        slide->HandleMouse(kind == kmeMove ? 0 : 8, x, x * 0.75f, 1, kind, true,
                                           action);
            } catch (const EAbort&) {
            }
            drawer.TakeLines();
        }
        slide->ReleaseTextures(drawer);
    }
    return 0;
}
