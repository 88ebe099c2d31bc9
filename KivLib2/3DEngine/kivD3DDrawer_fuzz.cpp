// The Direct3D drawer over the fake device, driven by the input: device making, loss and
// release, viewports, clips and content sizes, pictures with any draw parameters (mip shifts,
// crops, opacities, NaN and huge axes), boxes of every fill type, off-screen slides with
// masked view ports in both fill modes, and transitions of any class, variant, parameters and
// progress. The contract's device exceptions are allowed; a failed assertion, a crash or a
// frame left unbalanced is a finding.
#include "KivLib2/3DEngine/kivD3DDrawer.h"
#include "KivLib2/KivClasses/KivFilter.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "tests/support/Fake3DEngine.h"
#include "tests/support/FuzzAssertions.h"
#include "tests/support/FuzzBytes.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Matches the factory type of Create3DEngineHook, so GetD3DApp can be made to build its
// application over the fake engine.
T3DEngine* MakeFakeEngine() {
    return new TFake3DEngine;
}

// One kind byte in eight picks a value from the odd table by a second byte. The others read a word
// and map it to steps of 1/64: 16448 gives (16448 - 16384) / 64 = 1.0, and a 16-bit word spans
// -256 to just under 768.
float Number(TFuzzBytes& in) {
    static const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                3.4e38f,
                                -1e9f,
                                0.0f,
                                -0.0f,
                                1e-30f};
    uint8_t kind = in.Byte();
    if (kind % 8 == 0)
        return odd[in.Byte() % 8];
    return float(int32_t(in.Word()) - 16384) / 64.0f;
}

TPoint3F Point(TFuzzBytes& in) {
    // The third coordinate stays 0 for three byte values in four, so flat placements are common
    // and tilted ones still occur.
    return {Number(in), Number(in), in.Byte() % 4 == 0 ? Number(in) : 0.0f};
}

TRect Rect(TFuzzBytes& in) {
    // Each edge is drawn on its own from -32 to 223, so empty and inverted rectangles come up as
    // well as ordinary ones; bytes 32, 32, 96, 80 give {0, 0, 64, 48}.
    auto v = [&] { return int32_t(in.Byte()) - 32; };
    return {v(), v(), v(), v()};
}

TImageDrawParams Params(TFuzzBytes& in) {
    TImageDrawParams p;
    uint8_t flags = in.Byte();
    p.AntiAliased = flags & 1;
    p.SimpleBlur = flags & 2;
    p.MipMapped = flags & 4;
    p.Colorize = flags & 8;
    p.Filtering = in.Byte() % 3;
    p.Opacity = Number(in);
    // Ranges from -2 to 9, so negative shifts are tried, and shifts larger than a picture of at
    // most 70 pixels a side has levels for.
    p.MipShift = int32_t(in.Byte() % 12) - 2;
    // The crop takes input bytes only when its flag is set; otherwise the default crop of
    // TImageDrawParams stands.
    if (flags & 16)
        p.Crop = Rect(in);
    return p;
}

TOwned<TImage> Picture(TFuzzBytes& in, bool rgb) {
    // The + 1 keeps both sides between 1 and 70, so no bitmap is made with an empty side.
    int32_t w = in.Byte() % 70 + 1, h = in.Byte() % 70 + 1;
    TOwned<TSysBitmap> b =
        CreateSysBitmap(w, h, rgb ? PixelFormatByName("R8G8B8") : PixelFormatA8R8G8B8());
    b->FillRect({0, 0, w, h}, 0x80000000u | (uint32_t(in.Byte()) << 16) | in.Byte());
    return MakeImageFromBitmap(b.release(), true, u"fuzz picture");
}

// A draw item whose content is a closure. The items below nest in one another this way while all
// read from the same input stream.
class TFuzzItem : public TDrawItem {
public:
    explicit TFuzzItem(std::function<void(TDeviceDrawer&)> body) : m_body(std::move(body)) {}
    void Draw(TDeviceDrawer& drawer) override { m_body(drawer); }

private:
    std::function<void(TDeviceDrawer&)> m_body;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    TFuzzBytes in{data, size};
    T3DEngineFactory saved = Create3DEngineHook;
    // The hook is needed only while GetD3DApp makes the application, and is put back straight
    // after. The cast of the engine below relies on this, and on the previous run having freed its
    // application.
    Create3DEngineHook = MakeFakeEngine;
    TD3DApp* app = GetD3DApp(true);
    Create3DEngineHook = saved;
    FuzzExpect(app != nullptr);
    auto* engine = static_cast<TFake3DEngine*>(app->Engine.get());
    auto script = engine->Script();
    std::vector<TOwned<TImage>> pictures;
    for (int i = 0; i < 3; ++i)
        pictures.push_back(Picture(in, i == 2));
    {
        // The inner scope destroys the drawer before FinalizeD3DDrawerUnit, which requires that no
        // drawer is left.
        TOwned<TD3DDrawer> drawer(new TD3DDrawer(app));
        drawer->SetDeviceEventHandler([](TDeviceDrawer&, TDrawItem*, int32_t) {});
        int window = 0;
        drawer->InitDevice(&window, {0, 0, 64, 48}, false);
        TOwned<TKivFilter> filter(new TKivFilter);
        std::vector<TMaskRecord> masks;

        // Runs up to `steps` drawing calls chosen by the input and stops early once the input is
        // used up. The items' closures share it.
        auto drawSome = [&](TDeviceDrawer& d, int32_t steps) {
            for (int32_t s = 0; s < steps && in.Size > 0; ++s) {
                switch (in.Byte() % 6) {
                case 0:
                    d.Clear(0xFF000000u | in.Byte());
                    break;
                case 1: {
                    TImage* p = pictures[in.Byte() % pictures.size()].get();
                    TImageDrawParams params = Params(in);
                    d.DrawImage(p, Point(in), {Number(in), Number(in)}, Point(in), Point(in),
                                params);
                    break;
                }
                case 2: {
                    TBoxRecord box;
                    box.AntiAliased = in.Byte() & 1;
                    box.FillType = in.Byte() % 9;
                    // Color1 is opaque, with the word in green and blue; Color2 has the word in
                    // alpha and red, so gradients also run between different alphas.
                    box.Color1 = 0xFF000000u | in.Word();
                    box.Color2 = uint32_t(in.Word()) << 16;
                    // Sizes run from -8 to 247, so zero and negative boxes are included.
                    box.Width = int32_t(in.Byte()) - 8;
                    box.Height = int32_t(in.Byte()) - 8;
                    box.Opacity = Number(in);
                    d.DrawBox(Point(in), {Number(in), Number(in)}, Point(in), Point(in), box);
                    break;
                }
                case 3:
                    d.FillRectF({Number(in), Number(in)}, {Number(in), Number(in)}, 0xFF00FF00u);
                    break;
                case 4:
                    d.SetOffset2D({Number(in), Number(in)});
                    break;
                default:
                    d.FillRect(0xFF0000FFu, Rect(in));
                    break;
                }
            }
        };
        TFuzzItem viewPort([&](TDeviceDrawer& d) { drawSome(d, 3); });
        TFuzzItem outgoing([&](TDeviceDrawer& d) {
            drawSome(d, 2);
            if (in.Byte() % 2)
                d.DrawMasked(&viewPort, masks, in.Byte() % 2, 0xFF808080u,
                             in.Byte() % 4 == 0 ? pictures[0].get() : nullptr);
        });
        TFuzzItem incoming([&](TDeviceDrawer& d) { drawSome(d, 2); });
        // The item drawn every round: a transition for one byte value in three, otherwise the
        // outgoing slide alone, which may be off-screen.
        TFuzzItem root([&](TDeviceDrawer& d) {
            if (in.Byte() % 3 == 0)
                d.DrawTransition(&outgoing, &incoming, filter.get(), in.Byte() % 5 == 0);
            else
                d.DrawItem(&outgoing);
            // drawSome may have moved the offset, so it is set back to zero before the next
            // round's drawing.
            d.SetOffset2D({0, 0});
        });

        // Each round makes one change and then draws once. The cap of 24 bounds the running time
        // on long inputs.
        for (int32_t round = 0; round < 24 && in.Size > 0; ++round) {
            switch (in.Byte() % 9) {
            case 0:
                drawer->InitDevice(&window, Rect(in), in.Byte() % 4 == 0);
                break;
            case 1:
                drawer->ReleaseDevice();
                break;
            case 2:
                drawer->SetViewport(Rect(in), {int32_t(in.Byte()) - 8, int32_t(in.Byte()) - 8});
                break;
            case 3:
                drawer->SetClipRect(Rect(in));
                drawer->SetContentSize(int32_t(in.Byte()) - 8, int32_t(in.Byte()) - 8);
                break;
            case 4: {
                masks.clear();
                for (int32_t m = in.Byte() % 4; m > 0; --m) {
                    TMaskRecord r;
                    // A plain pointer: the picture list owns the images and is cleared only after
                    // the last round.
                    r.Image = pictures[in.Byte() % pictures.size()].get();
                    r.Position = Point(in);
                    r.Pivot = {Number(in), Number(in)};
                    r.AxisX = Point(in);
                    r.AxisY = Point(in);
                    r.Params = Params(in);
                    masks.push_back(r);
                }
                outgoing.OffScreen = in.Byte() % 2;
                break;
            }
            case 5:
                // Runs from -3 to 20, and the variant from -4 to 43, so negative values reach the
                // filter too.
                filter->TransitionClass = int32_t(in.Byte() % 24) - 3;
                filter->Variant = int32_t(in.Byte() % 48) - 4;
                filter->Duration = Number(in);
                filter->Params.SoftEdgeWidth = Number(in);
                filter->Params.MosaicDX = int32_t(in.Word()) - 100;
                filter->Params.RollCurving = Number(in);
                break;
            case 6:
                // Progress is not limited to 0 to 1; NaN, infinities and negative values are
                // passed as well.
                filter->Progress = Number(in);
                break;
            case 7:
                // The scripted failure is meant for this round's draw, since ClearFailures ends
                // every round.
                script->Fail(in.Byte() % 2 ? "DrawVertexList" : "BeginScene",
                             in.Byte() % 2 ? ResultDeviceLost : ResultOther);
                break;
            default:
                drawer->PrepareImage(pictures[in.Byte() % pictures.size()].get(), Params(in));
                break;
            }
            if (drawer->Ready) {
                // Only the two contract exceptions are caught, and the device is released after
                // either. Anything else leaves the function and counts as a finding.
                try {
                    drawer->DrawItem(&root);
                } catch (const EDeviceLost&) {
                    drawer->ReleaseDevice();
                } catch (const EDeviceError&) {
                    drawer->ReleaseDevice();
                }
                // Checked after failed draws too: an exception must also unwind the nesting count
                // and the off-screen flag.
                FuzzExpect(drawer->Nesting() == 0);
                FuzzExpect(!drawer->RenderingOffscreen());
            }
            script->ClearFailures();
        }
        // The picture caches outlive the drawer half of the time.
        if (in.Byte() % 2)
            for (auto& p : pictures)
                drawer->ReleaseImage(p.get());
    }
    // Pictures may still hold cached textures here, so they go before the application does.
    pictures.clear();
    FinalizeD3DDrawerUnit();
    return 0;
}
