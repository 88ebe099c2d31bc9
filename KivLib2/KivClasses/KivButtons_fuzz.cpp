// btn.ini themes at random widths: any description text is read, and buttons of widths and
// states taken from the input are composed from a fixed 24 x 16 piece picture without any
// out-of-bounds access, overflow or endless loop; a button picture always has the asked
// width and the theme's height.
#include "KivLib2/KivClasses/KivButtons.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/FuzzAssertions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    if (size < 4)
        return 0;
    const int32_t width = (data[0] | (data[1] << 8)) % 600 - 20;
    const uint8_t state = data[2] % 4;
    const int32_t hue = int8_t(data[3]);
    TMemoryStream stream;
    stream.WriteData(data + 4, int32_t(size - 4));
    stream.SetPosition(0);
    TButtonProducer producer(
        [](const WideString& full) -> TOwned<TImage> {
            TOwned<TSysBitmap> b = CreateSysBitmap(24, 16, PixelFormatA8R8G8B8());
            return ImageHook(b.release(), true, full);
        },
        7);
    try {
        if (!producer.LoadTheme(stream, u"t"))
            return 0;
    } catch (const Exception&) {
        return 0;
    }
    const TBtnIniFile& theme = producer.Theme();
    TOwned<TImage> image = producer.Produce(state, width, hue, 0, 0);
    const bool fits = theme.Width == 24 && theme.Height == 16 && state <= 2 && width >= 1;
    if (image && fits && image->Name().rfind(u"Button: ", 0) == 0 &&
        (image->Width() != width || image->Height() != 16))
        std::abort();
    return 0;
}
