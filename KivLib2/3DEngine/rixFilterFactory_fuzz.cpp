// The filter factory fed from show text: a one-slide show whose slide sets its own effect
// keys (class, variant, time and every effect parameter, as numbers or as any text), read
// by the show source; the transition it yields is made over a random content and clip
// rectangle, positioned at random progress (NaN and negative included) and drawn both into
// a recording controller, where every vertex must be finite, and through the render-target
// effecter of a fake Direct3D screen. Failed assertions are findings.
#include "KivLib2/3DEngine/kivD3DEffecter.h"
#include "KivLib2/3DEngine/rixDrawFilter5.h"
#include "KivLib2/3DEngine/rixFilterFactory.h"
#include "KivLib2/KivClasses/KivSource.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"
#include "tests/support/FakeD3DScreen.h"
#include "tests/support/FuzzAssertions.h"
#include "tests/support/FuzzBytes.h"
#include "tests/support/MemoryFileSource.h"
#include "tests/support/RecordingEffects.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

const char* const EffectKeys[] = {
    "EffectSmoothline", "EffectBroomOffset",  "EffectRollDiameter",     "EffectRollVariants",
    "EffectRoll3D",     "EffectRollCurving",  "EffectRollUseBackColor", "EffectRollBackColor",
    "EffectFlipCenter", "EffectFlipCurving",  "EffectFlipSmooth",       "EffectSwapDepth",
    "EffectSwapWidth",  "EffectSwapMaxAngle", "EffectCenterX",          "EffectCenterY",
    "EffectMosaicDX",   "EffectMosaicDY",     "EffectMosaicSC",
};

const char* const OddValues[] = {"nan",    "-nan",        "inf",        "-1e40", "1e40",
                                 "3.4e38", "-2147483648", "2147483647", "0",     "-1",
                                 "0.0001", "abc",         "",           "1,5",   "0x10"};

// A value text: a number from the bytes, an odd value, or a few printable bytes.
std::string Value(TFuzzBytes& in) {
    uint8_t kind = in.Byte();
    switch (kind % 4) {
    case 0:
        return std::to_string(int32_t(in.Word()) - 1000);
    case 1:
        return std::to_string(int32_t(in.Word() | (in.Word() << 16)));
    case 2:
        return OddValues[in.Byte() % (sizeof OddValues / sizeof *OddValues)];
    default: {
        std::string s;
        for (int i = in.Byte() % 8; i > 0; --i) {
            char c = char(in.Byte() % 95 + 32); // printable, so the line stays one line
            s += c == '[' ? '_' : c;
        }
        return s;
    }
    }
}

std::string ShowText(TFuzzBytes& in) {
    std::string t = "[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=10000\r\nopt_fx_enable=1\r\n"
                    "opt_fx_time=1000\r\n";
    if (in.Byte() & 1)
        t += "opt_fx_rollvariants=3\r\n";
    t += "[Slide1]\r\nUsePersonal=1\r\nPers_Effect=1\r\nEffectUseSmoothline=1\r\n";
    t += "Effect_Class=" + std::to_string(int32_t(in.Byte() % 21) - 1) + "\r\n";
    const char types[] = "12345678ABCDEFGHabcdefgh0z9";
    t += std::string("Effect_Type=") + types[in.Byte() % (sizeof types - 1)] + "\r\n";
    t += "EffectTime=" + Value(in) + "\r\n";
    for (const char* key : EffectKeys)
        if (in.Byte() & 1)
            t += std::string(key) + "=" + Value(in) + "\r\n";
    return t;
}

TRect RandomRect(TFuzzBytes& in, int32_t width, int32_t height) {
    int32_t l = in.Byte() * width / 512, t = in.Byte() * height / 512;
    int32_t r = width - in.Byte() * width / 512, b = height - in.Byte() * height / 512;
    if (in.Byte() % 16 == 0)
        return {r, b, l, t}; // empty
    return {l, t, r, b};
}

float Progress(TFuzzBytes& in, double duration) {
    switch (in.Byte() % 5) {
    case 0:
        return NAN;
    case 1:
        return -float(in.Word());
    case 2:
        return float(duration) + float(in.Word());
    default:
        return float(in.Word() / 65535.0 * duration);
    }
}

void Draw(TDrawFilter& f, TEffController* controller) {
    if (auto* two = dynamic_cast<TTwoSlidesEffect*>(&f)) {
        two->DrawPass(controller, 0);
        two->DrawPass(controller, 1);
    } else {
        f.Draw(controller);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    TFuzzBytes in{data, size};
    const std::string text = ShowText(in);

    TRef<TMemoryFileSource> files = MakeRef<TMemoryFileSource>();
    TOwned<TFileAccessor> accessor(new TFileAccessor(files.Get()));
    TOwned<TIniFile> ini(new TIniFile);
    TOwned<TStringStream> stream(new TStringStream(text));
    ini->LoadFromStream(stream.get());
    TOwned<TKivSource> source(new TKivSource(accessor.get(), false, ini.get(), 0));
    const TKivSlideEffect effect = source->GetSlideEffect(0);

    // Two cells of the effecter's grid; a small screen keeps each run quick.
    constexpr int32_t Width = 300, Height = 100;
    const TRect content = RandomRect(in, Width, Height);
    const TRect clip = RandomRect(in, Width, Height);
    TOwned<TDrawFilter> f = CreateSizedTransitionFilter(content, effect.Class, effect.Variant,
                                                        effect.Params, effect.Duration);
    if (!f)
        return 0;
    f->ClipRect = clip;

    TRecordingEffectController recorder({0, 128, 256, 300}, {0, 64, 100});
    recorder.Clip = clip;
    // One screen and effecter for the whole run, as the drawer keeps them for a show.
    static TFakeD3DScreen* rig = new TFakeD3DScreen(Width, Height, 256);
    static TRenderTargetD3DEffecter* effecter = [] {
        auto* e = new TRenderTargetD3DEffecter(rig->Screen.get());
        e->SetScreenRect({0, 0, Width, Height});
        return e;
    }();
    rig->Script->Calls.clear(); // the fake logs every call; a run needs only its own
    effecter->SetClipRect(clip);
    // Up to a million random cells take seconds a frame, longer than a fuzz run may take:
    // such a mosaic is only made and positioned here (the flat filters' target draws them).
    const auto* cells = dynamic_cast<const TRandomFilter*>(f.get());
    const int frames = cells && int64_t(cells->Columns) * cells->Rows > 64 * 64 ? 0 : 3;
    rig->Screen->BeginScene();
    for (int frame = 0; frame < frames; ++frame) {
        f->SetPosition(Progress(in, effect.Duration));
        recorder.ClearRecords();
        Draw(*f, &recorder);
        for (const TRecordedTriangle& t : recorder.AllTriangles())
            for (const TPoint4F& p : t.Positions)
                FuzzExpect(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        TD3DTriController* controller =
            effecter->RenderToTargets(f->EdgeMode != 0, [](TCustomD3DEffecter&, const TRect&) {});
        Draw(*f, controller);
    }
    rig->Screen->EndScene(false);
    return 0;
}
