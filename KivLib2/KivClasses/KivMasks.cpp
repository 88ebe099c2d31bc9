/*
 * Turns parameters into text names and back, and builds pictures whose pixels are worked out when
 * one of their levels is requested. A mask depends on nothing but its parameters and the level's
 * size, so its levels come straight from DrawPresetMask. A framed picture asks a getter for its
 * source when a level is made, and BorderedLevel crops and frames the same level of that source.
 * Sizes are checked against the side and area limits before a generated picture is set up. Shapes,
 * crops and borders are percentages, so a small level keeps the proportions of the full size.
 */
#include "KivLib2/KivClasses/KivMasks.h"

#include "KivLib2/KivClasses/KivGeneratedNames.h"
#include "KivLib2/KivClasses/KivShadows.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Rounds a real number of pixels, saturating far outside the 32-bit range.
int32_t RoundPixels(double v) {
    if (!(v == v))
        return 0;
    // Clamping comes before the cast, since converting a double outside the int32_t range is
    // undefined. In the default rounding mode halves go to the even neighbour: 2.5 gives 2.
    v = std::nearbyint(std::clamp(v, -2147483648.0, 2147483647.0));
    return int32_t(v);
}

bool SideOk(int64_t side) {
    return side >= 1 && side <= MaxShadowSide;
}

} // namespace

// ---- Preset masks ------------------------------------------------------------------------

WideString PresetMaskName(const TPresetMaskParams& p) {
    WideString name = PresetMaskPrefix;
    name += IntToTextW(p.Width) + u":" + IntToTextW(p.Height) + u":" + IntToTextW(p.Shape) + u":" +
            FloatToTextW(double(p.Softness), 16) + u":" + FloatToTextW(double(p.CornerRadius), 16);
    return name;
}

bool ParsePresetMaskName(const WideString& name, TPresetMaskParams& p) {
    WideStringView rest;
    if (!SplitNamePrefix(name, PresetMaskPrefix, rest))
        return false;
    // The indexing below relies on five entries coming back even for a short name; a missing field
    // then reads 0.
    std::vector<WideStringView> f = SplitNameFields(rest, 5);
    p.Width = NameFieldInt(f[0]);
    p.Height = NameFieldInt(f[1]);
    p.Shape = NameFieldInt(f[2]);
    p.Softness = NameFieldFloat(f[3]);
    p.CornerRadius = NameFieldFloat(f[4]);
    return true;
}

uint8_t MaskValue(double d, double r, double s) {
    if (d < r - s)
        return 255;
    // The negated test also catches a NaN softness, and it keeps a zero divisor from the line
    // below: with s = 0 a point exactly on the edge gets this far.
    if (d > r || !(s > 0))
        return 0;
    // t runs from 0 at d = r - s to 1 at d = r, and two parabolas joined at 0.5 flatten the fall
    // at both ends. For d = 9, r = 10, s = 2 both t and ease are 0.5, 127.5 rounds to the even
    // 128, and the result is 127.
    double t = (s + d - r) / s;
    double ease = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    // Once for every pixel of a soft edge.
    return uint8_t(255 - RoundHalfEven(std::clamp(255 * ease, 0.0, 255.0)));
}

TOwned<TSysBitmap> DrawPresetMask(const TPresetMaskParams& p, TSize size) {
    Assert(p.Shape == pmsRoundRect || p.Shape == pmsEllipse, "TMaskGenerator: unknown shape");
    const int32_t w = size.cx, h = size.cy;
    TOwned<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatR8G8B8());
    // On an even side the centre lies between two pixels: w = 100 gives 49.5, so x and w - 1 - x
    // are equally far from it, as the mirroring needs.
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double u = std::min(w / 2, h / 2);
    const double softness = p.Softness, radius = p.CornerRadius;
    const double s = p.Shape == pmsEllipse ? u * softness / 100 : 0;
    const int32_t R =
        p.Shape == pmsRoundRect ? int32_t(std::trunc(std::clamp(u * radius / 100, -1e9, 1e9))) : 0;
    // The added pixel leaves a band one pixel wide at softness 0. For 200 x 100 with radius 50 and
    // softness 40, u is 50, R is 25 and rs is 11.
    const double rs = R * softness / 100 + 1;
    // Both shapes are symmetric about the middle row and column: the top left quarter is
    // worked out and mirrored, the values being the same to the bit on either side.
    const int32_t half = (w + 1) / 2;
    for (int32_t y = 0; y < (h + 1) / 2; ++y) {
        TFColor* row = bitmap->Line24(y);
        for (int32_t x = 0; x < half; ++x) {
            uint8_t v;
            if (p.Shape == pmsEllipse) {
                // Scaling the vertical distance by w / h turns the ellipse into a circle of radius
                // cx. In a 100 x 50 mask the top row is 24.5 from the centre and counts as 49.
                double dx = x - cx, dy = (y - cy) * w / h;
                v = MaskValue(std::sqrt(dx * dx + dy * dy), cx, s);
            } else if (y < R || y > h - R - 1) {
                // In a corner the distance is taken from the centre of the arc, elsewhere in a
                // band from the middle line. Both fall short of r by the depth below the edge, so
                // arc and straight edge join without a step.
                if (x < R || x > w - R - 1) {
                    double ccx = x < R ? R : w - R - 1, ccy = y < R ? R : h - R - 1;
                    v = MaskValue(std::hypot(x - ccx, y - ccy), R, rs);
                } else {
                    v = MaskValue(std::fabs(y - cy), cy, rs);
                }
            } else if (x < R || x > w - R - 1) {
                v = MaskValue(std::fabs(x - cx), cx, rs);
            } else {
                v = 255;
            }
            row[x] = {v, v, v};
            row[w - 1 - x] = {v, v, v};
        }
        // The middle row of an odd height is its own mirror, and std::copy must not write into the
        // range it reads.
        if (h - 1 - y != y)
            std::copy(row, row + w, bitmap->Line24(h - 1 - y));
        if (!CallLoadCallback(bitmap.get()))
            return nullptr;
    }
    return bitmap;
}

TOwned<TImage> TMaskGenerator::Generate(const TPresetMaskParams& p, const WideString* name) {
    if (!SideOk(p.Width) || !SideOk(p.Height) || int64_t(p.Width) * p.Height > MaxGeneratedPixels)
        return nullptr;
    Assert(p.Shape == pmsRoundRect || p.Shape == pmsEllipse, "TMaskGenerator: unknown shape");
    // The lambda holds a copy of p because levels are drawn after this call has returned. It
    // ignores the level's index, as the size alone decides the drawing.
    return MakeGeneratedImage(
        name ? *name : PresetMaskName(p), PixelFormatR8G8B8(), {p.Width, p.Height},
        [p](int32_t, TSize size) { return TOwned<TBitmap>(DrawPresetMask(p, size).release()); });
}

TOwned<TImage> GeneratePresetMask(const WideString& name) {
    TPresetMaskParams params;
    if (!ParsePresetMaskName(name, params))
        return nullptr;
    TMaskGenerator generator;
    // Passing the name keeps the spelling asked for: a softness written 50.0 would come back from
    // PresetMaskName as 50.
    return generator.Generate(params, &name);
}

// ---- Bordered pictures --------------------------------------------------------------------

WideString BorderImageName(const TBorderParams& p) {
    WideString name = BorderImagePrefix;
    // A colon ends each of the ten fields, so the picture name after them may contain colons
    // itself.
    auto add = [&name](const WideString& field) {
        name += field;
        name += u':';
    };
    add(FloatToTextW(double(p.BorderWidth), 6));
    add(IntToTextW(p.BorderColor.B));
    add(IntToTextW(p.BorderColor.G));
    add(IntToTextW(p.BorderColor.R));
    add(IntToTextW(p.BorderColor.A));
    add(FloatToTextW(double(p.CropLeft), 6));
    add(FloatToTextW(double(p.CropTop), 6));
    add(FloatToTextW(double(p.CropRight), 6));
    add(FloatToTextW(double(p.CropBottom), 6));
    add(p.BorderOn ? u"1" : u"0");
    name += p.PictureName;
    return name;
}

bool ParseBorderImageName(const WideString& name, TBorderParams& p) {
    WideStringView rest;
    if (!SplitNamePrefix(name, BorderImagePrefix, rest))
        return false;
    std::vector<WideStringView> f = SplitNameFields(rest, 10);
    p.BorderWidth = NameFieldFloat(f[0]);
    p.BorderColor = {uint8_t(NameFieldInt(f[1])), uint8_t(NameFieldInt(f[2])),
                     uint8_t(NameFieldInt(f[3])), uint8_t(NameFieldInt(f[4]))};
    p.CropLeft = NameFieldFloat(f[5]);
    p.CropTop = NameFieldFloat(f[6]);
    p.CropRight = NameFieldFloat(f[7]);
    p.CropBottom = NameFieldFloat(f[8]);
    int32_t flag = 0;
    p.BorderOn = TryTextToInt(f[9], flag) == 0 && flag != 0;
    // SplitNameFields has moved rest past the ten fields by now; read before that call, it would
    // still hold the numbers.
    p.PictureName = WideString(rest);
    return true;
}

bool SameBorderParams(const TBorderParams& a, const TBorderParams& b) {
    return a.BorderWidth == b.BorderWidth && a.BorderColor == b.BorderColor &&
           a.CropLeft == b.CropLeft && a.CropTop == b.CropTop && a.CropRight == b.CropRight &&
           a.CropBottom == b.CropBottom && a.BorderOn == b.BorderOn;
}

TRect BorderCropRect(const TBorderParams& p, int32_t w, int32_t h) {
    // The subtractions are done in double because a saturated crop would overflow int32_t. With 30
    // percent off the right of a 400 x 100 picture, Right is 370.
    TRect r{RoundPixels(p.CropLeft / 100.0 * h), RoundPixels(p.CropTop / 100.0 * h),
            RoundPixels(w - double(RoundPixels(p.CropRight / 100.0 * h))),
            RoundPixels(h - double(RoundPixels(p.CropBottom / 100.0 * h)))};
    // The second test is needed because clipping can empty a rectangle lying beside the picture:
    // 60 to 150 in a width of 50 becomes 60 to 50.
    if (r.Left < r.Right && r.Top < r.Bottom) {
        r = {std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, w), std::min(r.Bottom, h)};
        if (r.Left < r.Right && r.Top < r.Bottom)
            return r;
    }
    return {0, 0, w, h};
}

namespace {

// The border width in pixels of a picture h high, and the size of the framed crop.
int32_t BorderPixels(const TBorderParams& p, int32_t h) {
    return p.BorderOn ? std::max(RoundPixels(double(h) * p.BorderWidth / 100), 0) : 0;
}

int64_t FramedSide(int32_t cropSide, int32_t border) {
    return int64_t(cropSide) + 2 * int64_t(border);
}

} // namespace

void BorderedSize(const TBorderParams& p, int32_t w, int32_t h, int64_t& width, int64_t& height) {
    const int32_t a = BorderPixels(p, h);
    const TRect crop = BorderCropRect(p, w, h);
    width = FramedSide(crop.Width(), a);
    height = FramedSide(crop.Height(), a);
}

TOwned<TSysBitmap> BorderedLevel(TSysBitmap& source, const TBorderParams& p, TSize size) {
    // Worked out afresh from this level's height. Level 2 of a 3000 x 2000 picture is 750 x 500,
    // so a 10 percent border takes 50 pixels and the frame is 850 x 600, a quarter of 3400 x 2400.
    const int32_t a = BorderPixels(p, source.Height());
    const TRect crop = BorderCropRect(p, source.Width(), source.Height());
    const int64_t bw = FramedSide(crop.Width(), a), bh = FramedSide(crop.Height(), a);
    if (!SideOk(bw) || !SideOk(bh))
        throw EPictureMemory("BorderedLevel: no framed level of that size");
    const int32_t W = int32_t(bw), H = int32_t(bh);
    TOwned<TSysBitmap> bitmap = CreateSysBitmap(W, H, PixelFormatA8R8G8B8());
    bitmap->SetProgress(source.Progress());
    const TColorValue colour = (TColorValue(p.BorderColor.A) << 24) |
                               (TColorValue(p.BorderColor.R) << 16) |
                               (TColorValue(p.BorderColor.G) << 8) | p.BorderColor.B;
    if (a > 0) {
        // The top and bottom strips span the full width and the side strips fit between them,
        // leaving exactly the rectangle that CopyRect fills.
        bitmap->FillRect({0, 0, W, a}, colour);
        bitmap->FillRect({0, a, a, H - a}, colour);
        bitmap->FillRect({W - a, a, W, H - a}, colour);
        bitmap->FillRect({0, H - a, W, H}, colour);
    }
    bitmap->CopyRect({a, a, a + crop.Width(), a + crop.Height()}, source, {crop.Left, crop.Top});
    if (W == size.cx && H == size.cy)
        return bitmap;
    // Crop and border rounded on a smaller level can leave it a pixel off its level's size.
    TOwned<TSysBitmap> exact = CreateSysBitmap(size.cx, size.cy, PixelFormatA8R8G8B8());
    exact->SetProgress(source.Progress());
    // A 320 x 240 source with a border of 1648.33 percent makes 514 x 509 at level 4, where the
    // full 8232 x 8152 calls for 515 x 510.
    StretchBilinear32(*bitmap, *exact);
    return exact;
}

TOwned<TImage> CreateBorderImageFrom(TPictureGetter source, TSize sourceSize,
                                     const TBorderParams& p, const WideString* name) {
    int64_t fullW = 0, fullH = 0;
    BorderedSize(p, sourceSize.cx, sourceSize.cy, fullW, fullH);
    // The sides are tested first because the product of two saturated sides would not fit 64 bits.
    if (!SideOk(fullW) || !SideOk(fullH) || fullW * fullH > MaxFramedPixels)
        return nullptr;
    auto make = [source = std::move(source), p](int32_t index, TSize size) -> TOwned<TBitmap> {
        TOwned<TImage> picture = source();
        Assert(picture && picture->Store(), "CreateBorderImage: no source picture");
        RequireNoStandIn(picture.get(), "Bordered level");
        // The level belongs to the picture's store, so picture has to live until BorderedLevel has
        // copied from it.
        auto* level = dynamic_cast<TSysBitmap*>(
            picture->Store()->GetLevel(index, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
        Assert(level != nullptr, "CreateBorderImage: no 32-bit level");
        return TOwned<TBitmap>(BorderedLevel(*level, p, size).release());
    };
    TOwned<TImage> framed =
        MakeGeneratedImage(name ? *name : BorderImageName(p), PixelFormatA8R8G8B8(),
                           {int32_t(fullW), int32_t(fullH)}, std::move(make));
    framed->Store()->GetDependents()->Add(new TPictureSourceSize(sourceSize));
    return framed;
}

TOwned<TImage> CreateBorderImage(TImage& image, const TBorderParams& p, const WideString* name) {
    RequireNoStandIn(&image, "Bordered picture");
    // std::function needs a copyable target, so the clone sits in a shared_ptr, freed with the
    // last copy of the lambda.
    std::shared_ptr<TImage> held(image.Clone().release(), [](TImage* i) { FreeObject(i); });
    return CreateBorderImageFrom([held] { return held->Clone(); }, {image.Width(), image.Height()},
                                 p, name);
}

TOwned<TImage> GenerateBorderImage(const WideString& name, TFileAccessor& accessor) {
    TBorderParams params;
    if (!ParseBorderImageName(name, params))
        return nullptr;
    TOwned<TImage> picture = accessor.LoadImage(params.PictureName);
    if (!picture)
        return nullptr;
    // Made while its source is refused, it would have the error picture's size, and be kept.
    RequireNoStandIn(picture.get(), "Bordered picture");
    // The source is loaded again for each level: between levels nothing of it is held, and
    // a photo is decoded straight at the level drawn. One that makes its levels on demand
    // costs little to keep, and serves the first level without being read again.
    TRef<TFileSource> source = TRef<TFileSource>::Share(accessor.Source());
    // Has to be read before picture is moved from below.
    const TSize size{picture->Width(), picture->Height()};
    auto first = std::make_shared<TOwned<TImage>>();
    if (picture->Store() && picture->Store()->MakesLevelsOnDemand())
        *first = std::move(picture);
    return CreateBorderImageFrom(
        [source, first, pictureName = params.PictureName] {
            // The move empties the shared slot, so the next level asked for loads the picture
            // again by name.
            if (TOwned<TImage> kept = std::move(*first))
                return kept;
            return LoadSharedImage(source.Get(), pictureName);
        },
        size, params, &name);
}
