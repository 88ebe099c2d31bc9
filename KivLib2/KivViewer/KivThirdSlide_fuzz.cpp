// Overlay options from the input: the show's "Main" section (logo, panel, auto-hide keys) over
// a small skin and 40 x 40 textures, then mouse events and updates on a stepped clock. The
// layer never asserts on options, the panel opacity stays within 0..100 and the panel, when
// there is one, stays within the bar limits.
#include "KivLib2/KivViewer/KivThirdSlide.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniFile.h"
#include "tests/support/FuzzAssertions.h"
#include "tests/support/MemoryFileSource.h"
#include "tests/support/NavSkinFixture.h"

#include <cstdlib>

namespace {

// A clock moved by hand, so the same input gives the same fades on each run.
uint32_t g_now = 0;
uint32_t Tick() {
    return g_now;
}

const std::string Skin = "[Common]\nColsCount=1\nRowsCount=1\n[Cell(1:1)]\nBounds=0,0,40,20\n"
                         "[Objects]\nCount=3\n[Object2]\nLeft=10\n[Object3]\nLeft=20\n" +
                         SkinAction("home", "home") + SkinAction("forward", "trackbar") +
                         SkinAction("pause", "pause", "flnm_BtnTextureNormalPlay=play.bmp\n");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    constexpr size_t EventBytes = 32;
    // The event bytes are read without further checks, and the subtraction for the text length
    // would wrap on shorter input.
    if (size < EventBytes)
        return 0;
    TRef<TMemoryFileSource> files = MakeRef<TMemoryFileSource>();
    files->Put(u"skin.ini", Skin);
    TOwned<TCallbackHandle> provider =
        files->AddImageProvider([](TFileSource&, const WideString& name) -> TOwned<TImage> {
            TOwned<TBitmap> b = SkinTexture(name);
            if (!b)
                b.reset(SkinSolid(40, 40, 0xFF808080u).release());
            return ImageHook(b.release(), true, name);
        });
    TOwned<TFileAccessor> accessor(new TFileAccessor(files.Get()));
    std::string text = "[Main]\n";
    text.append(reinterpret_cast<const char*>(data + EventBytes), size - EventBytes);
    TStringStream stream(text);
    TOwned<TIniFile> ini(new TIniFile());
    // Only parsing may fail quietly; an exception from the layer itself escapes and is reported.
    try {
        ini->LoadFromStream(&stream);
    } catch (const Exception&) {
        return 0;
    }
    // The clock outlives a call, so it is reset before the layer is built.
    g_now = 1000;
    bool playing = true;
    const TRect view{0, 0, 64 + data[0], 48 + data[1]};
    // Declared after the accessor and the INI, so it is destroyed before them.
    TOwned<TThirdSlide> layer(new TThirdSlide(
        accessor.get(), ini.get(), view, [&] { return playing; }, nullptr, view.Width(), &Tick));
    // Bytes 0 and 1 set the view, leaving 2 to 31 for ten events of three bytes.
    for (size_t i = 2; i + 2 < EventBytes; i += 3) {
        bool handled = false;
        TKivObject* hit = nullptr;
        TKivActionInfo action;
        // One byte serves several fields: 0xA6 gives kind 2, shift 0x26, button 1 and, by its top
        // bit, a paused show.
        const uint8_t kind = data[i] % 4;
        layer->HandleMouse(data[i] & 0x7F, data[i + 1], handled, hit, action, kind,
                           (data[i] >> 4) % 3, data[i + 2]);
        // The y byte is also the time step, from 0 to 2040 ms.
        g_now += data[i + 2] * 8u;
        playing = (data[i] & 0x80) == 0;
        layer->Update();
        // Written as a negated range test so that NaN fails too.
        if (!(layer->PanelOpacity() >= 0 && layer->PanelOpacity() <= 100))
            std::abort();
    }
    if (TNavPanel* panel = layer->Panel())
        if (TNavBar* bar = panel->Bar())
            if (bar->Width() > MaxNavBarSide || bar->Height() > MaxNavBarSide)
                std::abort();
    return 0;
}
