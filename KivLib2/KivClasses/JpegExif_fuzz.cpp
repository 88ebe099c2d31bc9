// Exif over a forward-only stream: any bytes are read without a fault escaping, without the
// source being moved backwards, and with texts no longer than the bound.
#include "KivLib2/KivClasses/JpegExif.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/FuzzAssertions.h"

#include <cstdlib>

namespace {

class TForwardOnlyStream : public TMemoryStream {
public:
    bool Forward = false;
    void SetPosition(int64_t position) override {
        if (Forward && position < GetPosition())
            std::abort();
        TMemoryStream::SetPosition(position);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    TForwardOnlyStream stream;
    stream.WriteData(data, int32_t(size));
    stream.SetPosition(0);
    stream.Forward = true;
    TExif exif;
    exif.ReadFromStream(stream);
    if (exif.DateTime().size() > 10000 || exif.ImageDescription().size() > 10000 ||
        exif.UserComment().size() > 10000)
        std::abort();
    return 0;
}
