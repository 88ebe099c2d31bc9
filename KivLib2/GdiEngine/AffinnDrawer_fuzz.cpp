// Random frames through the software drawer: pictures (24 and 32 bits, crops, mip shifts,
// anti-aliased edges, blur, colourise) and boxes of every fill type in random places, the
// overlay, transitions of any class and variant with held pairs and any progress, invalid
// parameter records, invalidations, clip changes, captures and pictures released between
// and inside frames. Any fault the sanitizers see is a finding; so is a window device context
// left open.
#include "KivLib2/GdiEngine/AffinnDrawer.h"
#include "KivLib2/KivViewer/KivRootItem.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/FuzzBytes.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

struct TReader : TFuzzBytes {
    // Spreads one byte from -0.25 to 0.75 of the range, so that things land outside the frame as
    // well as in it, and keeps the two top bytes for NaN and a huge value. With a range of 80,
    // byte 0 gives -20 and byte 253 gives 60.
    float Coord(float range) {
        const uint8_t k = Byte();
        if (k == 255)
            return std::numeric_limits<float>::quiet_NaN();
        if (k == 254)
            return 1e9f;
        return (float(k) / 253.0f - 0.25f) * range;
    }
};

TOwned<TImage> Picture(TReader& in) {
    // Separate declarators are evaluated from left to right, so w takes the first byte and h the
    // second, and an input decodes to the same picture on each run. Both sizes lie in 1 to 20.
    const int w = 1 + in.Byte() % 20, h = 1 + in.Byte() % 20;
    const int bits = in.Byte() & 1 ? 32 : 24;
    TFastDIB* dib = new TFastDIB;
    dib->SetSize(w, h, bits);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * bits / 8; ++i)
            dib->ScanLine(y)[i] = uint8_t(in.Byte() + i);
    return MakeImageFromBitmap(dib->CreateBitmapWrapper(true).release(), true, u"p");
}

// The items borrow the frame loop's own reader, so drawing consumes the same bytes that steer the
// frames, and one slide can draw different things in each frame. The picture and box lists are
// borrowed too; the loop may empty a picture slot between frames.
struct TFuzzItem : TDrawItem {
    TReader* In = nullptr;
    std::vector<TOwned<TImage>>* Pictures = nullptr;
    std::vector<TBoxRecord>* Boxes = nullptr;
    void Draw(TDeviceDrawer& d) override {
        const int count = In->Byte() % 5;
        for (int i = 0; i < count; ++i) {
            // The low bit picks box or picture, and the same byte picks which one. With three
            // entries in each list, 5 is odd and takes box 2, while 4 is even and takes picture 1.
            const uint8_t kind = In->Byte();
            TPoint3F pos{In->Coord(80), In->Coord(60), 0};
            // The second byte is read only when the first is not zero. The scale runs from 0 to
            // just under 4; at 0 both axes shrink to nothing.
            const float scale = In->Byte() == 0 ? 0.0f : float(In->Byte()) / 64.0f;
            const float angle = float(In->Byte()) / 40.0f;
            TPoint3F ax{scale * std::cos(angle), scale * std::sin(angle), 0};
            TPoint3F ay{-scale * std::sin(angle), scale * std::cos(angle), 0};
            if (kind & 1) {
                TBoxRecord& box = (*Boxes)[kind % Boxes->size()];
                box.FillType = In->Byte() % 10;
                box.Color1 = 0x01010101u * In->Byte() | (uint32_t(In->Byte()) << 24);
                box.Color2 = 0x01010101u * In->Byte();
                box.Width = int8_t(In->Byte());
                box.Height = In->Byte() % 40;
                box.Opacity = float(In->Byte()) - 20.0f;
                box.GradientRatio = In->Coord(4);
                d.DrawBox(pos, {0, 0}, ax, ay, box);
            } else if (!Pictures->empty()) {
                TOwned<TImage>& pic = (*Pictures)[kind % Pictures->size()];
                if (!pic)
                    continue;
                TImageDrawParams p;
                // The two top bits serve twice: they ask for a crop and a release, and they also
                // enter the filter number. Flags of 64 give a crop and (64 >> 3) % 3 = 2 as
                // Filtering.
                const uint8_t flags = In->Byte();
                p.AntiAliased = flags & 1;
                p.SimpleBlur = flags & 2;
                p.Colorize = flags & 4;
                p.Filtering = (flags >> 3) % 3;
                // The remainder keeps the sign of the signed byte, so shifts of -5 to 5 come up,
                // below the first level as well as above it.
                p.MipShift = int8_t(In->Byte()) % 6;
                p.Opacity = float(In->Byte()) / 2.0f;
                if (flags & 64)
                    p.Crop = {int8_t(In->Byte()) % 24, int8_t(In->Byte()) % 24,
                              int8_t(In->Byte()) % 24, int8_t(In->Byte()) % 24};
                d.DrawImage(pic.get(), pos, {In->Coord(10), In->Coord(10)}, ax, ay, p);
                if (flags & 128)
                    d.ReleaseImage(pic.get()); // released while its frame is drawn
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    TReader in{{data, size}};
    // The device is 8 to 97 pixels wide and 8 to 77 high. The window is 10 larger each way, so the
    // drawer's rectangle does not fill it.
    const int w = 8 + in.Byte() % 90, h = 8 + in.Byte() % 70;
    TMemoryWindow window(w + 10, h + 10);
    std::vector<TOwned<TImage>> pictures;
    std::vector<TBoxRecord> boxes(3);
    {
        TOwned<TAffinnDrawer> drawer(new TAffinnDrawer(window));
        drawer->SetDeviceEventHandler([](TDeviceDrawer&, TDrawItem*, int32_t) {});
        drawer->InitDevice(nullptr, MakeRect(0, 0, w, h), false);
        const int picCount = in.Byte() % 4;
        for (int i = 0; i < picCount; ++i)
            pictures.push_back(Picture(in));
        TFuzzItem slides[3], overlay;
        for (TFuzzItem* item : {&slides[0], &slides[1], &slides[2], &overlay}) {
            item->In = &in;
            item->Pictures = &pictures;
            item->Boxes = &boxes;
        }
        TKivFilter filter;
        TRootItem root(true);
        for (int frame = 0; frame < 12 && in.Size > 0; ++frame) {
            // One byte steers the frame: the low four bits choose at most one extra action, 16
            // adds the overlay, 32 makes it a transition and 64 holds the pair. 0x72 frees a
            // picture, then draws a held transition under the overlay.
            const uint8_t op = in.Byte();
            if (op % 16 == 0)
                drawer->SetClipRect(MakeRect(in.Byte() % 16, in.Byte() % 16, w - in.Byte() % 16,
                                             h - in.Byte() % 16));
            if (op % 16 == 1)
                drawer->InvalidateRect(
                    MakeRect(int8_t(in.Byte()), int8_t(in.Byte()), in.Byte(), in.Byte()));
            if (op % 16 == 2 && !pictures.empty())
                pictures[in.Byte() % pictures.size()].reset(); // freed between frames
            if (op % 16 == 3)
                drawer->SetContentSize(int8_t(in.Byte()), int8_t(in.Byte()));
            // Assigned in each frame, so a capture lasts for one frame unless the next byte asks
            // for it again.
            drawer->Capture = op % 16 == 4;
            TDrawItem* a = &slides[in.Byte() % 3];
            TDrawItem* b = &slides[in.Byte() % 3];
            TDrawItem* top = op & 16 ? &overlay : nullptr;
            if (op & 32) {
                filter.TransitionClass = in.Byte() % 21;
                filter.Variant = in.Byte() % 18;
                filter.Duration = in.Byte() % 4 == 0 ? 0 : 100;
                filter.Progress = double(in.Byte()) - 20;
                filter.Params.RollDiameter = in.Coord(2);
                // Worked out in 64 bits because byte 255 times 16777216 is beyond 32 bits. Byte 0
                // gives -2000000000 and byte 247 gives 2143972352, both close to the ends of the
                // field's range.
                filter.Params.CenterX = int32_t(int64_t(in.Byte()) * 16777216 - 2000000000);
                filter.Params.MosaicDX = int8_t(in.Byte());
                filter.Params.MosaicDY = int32_t(uint32_t(in.Byte()) << 23);
                filter.Params.MosaicSC = int8_t(in.Byte());
                filter.Params.BroomOffset = in.Coord(100);
                filter.Params.SoftEdgeWidth = in.Coord(2);
                root.SetComposition({a, b, top}, &filter, op & 64);
            } else {
                root.SetComposition({a, top}, nullptr, false);
            }
            drawer->DrawItem(&root);
            if (drawer->Capture) {
                TOwned<TSysBitmap> grab = CreateSysBitmap(w, h, PixelFormatByName("R8G8B8"));
                drawer->CopyToBitmap(grab.get());
            }
            // Checked after the frame and after the capture's copy, so that either one leaving a
            // device context open stops the run on the input that caused it.
            if (window.OpenDCs() != 0)
                std::abort();
        }
    }
    // Pictures and box records outlive the drawer here: picture wrappers must have been taken
    // out, box wrappers left detached for their holder, which frees them now.
    pictures.clear();
    for (TBoxRecord& box : boxes)
        FreeObject(box.RendererCache);
    return 0;
}
