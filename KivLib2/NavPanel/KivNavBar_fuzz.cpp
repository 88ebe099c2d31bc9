// Bar descriptions with small textures: any description text is read (a malformed one is an
// assertion and leaves the bar unloaded), then the bar is laid out, polled and driven by
// mouse events taken from the input. The bar never exceeds its side limit and every reported
// redraw lies inside its bitmap.
#include "KivLib2/NavPanel/KivNavBar.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/FuzzAssertions.h"
#include "tests/support/NavSkinFixture.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    constexpr size_t EventBytes = 24;
    if (size < EventBytes)
        return 0;
    bool playing = data[0] & 1;
    TOwned<TNavBar> bar(new TNavBar({u"home", u"backward", u"forward", u"pause", u"exit"},
                                    data[0] & 2, int8_t(data[1])));
    bool badRect = false;
    bar->OnRedrawn = [&](const TRect& r) {
        if (RectIsEmpty(r) || r.Left < 0 || r.Top < 0 || r.Right > bar->Width() ||
            r.Bottom > bar->Height())
            badRect = true;
    };
    bar->OnLoadTexture = [](const WideString& name) -> TOwned<TBitmap> {
        if (TOwned<TBitmap> known = SkinTexture(name))
            return known;
        return TOwned<TBitmap>(SkinSolid(3, 5, 0x80102030u).release());
    };
    bar->OnPlayState = [&] { return playing; };
    bar->OnClicked = [&](int32_t index) {
        if (index < 0 || index >= int32_t(bar->Objects().size()))
            std::abort();
    };
    TMemoryStream stream;
    stream.WriteData(data + EventBytes, int32_t(size - EventBytes));
    stream.SetPosition(0);
    try {
        bar->Load(&stream, u"skin\\bar.ini");
    } catch (const Exception&) {
        return 0;
    }
    if (bar->Width() > MaxNavBarSide || bar->Height() > MaxNavBarSide ||
        bar->Objects().size() > size_t(MaxNavObjects))
        std::abort();
    for (size_t i = 2; i + 2 < EventBytes; i += 3) {
        int32_t x = int8_t(data[i + 1]) + 20, y = int8_t(data[i + 2]) / 4 + 5;
        switch (data[i] % 4) {
        case 0:
            bar->MouseMove(data[i] & 8, x, y);
            break;
        case 1:
            bar->MouseDown(data[i] >> 6, data[i] & 8, y, x);
            break;
        case 2:
            bar->MouseUp(data[i] >> 6, data[i] & 8, y, x);
            break;
        default:
            playing = !playing;
            bar->Poll();
        }
    }
    for (TNavObject& o : bar->Objects())
        if (o.TrackBar && (o.TrackBar->Value < 0 || o.TrackBar->Value > NavTrackMax))
            std::abort();
    if (badRect)
        std::abort();
    return 0;
}
