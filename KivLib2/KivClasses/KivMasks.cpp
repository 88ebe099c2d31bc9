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
#include <vector>

namespace {

// Rounds a real number of pixels, saturating far outside the 32-bit range.
int32_t RoundPixels(double v) {
    if (!(v == v))
        return 0;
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
    if (d > r || !(s > 0))
        return 0;
    double t = (s + d - r) / s;
    double ease = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    return uint8_t(std::clamp(255 - std::nearbyint(255 * ease), 0.0, 255.0));
}

TOwned<TImage> TMaskGenerator::Generate(const TPresetMaskParams& p, const WideString* name,
                                        TSize view) {
    if (!SideOk(p.Width) || !SideOk(p.Height) || int64_t(p.Width) * p.Height > MaxGeneratedPixels)
        return nullptr;
    Assert(p.Shape == pmsRoundRect || p.Shape == pmsEllipse, "TMaskGenerator: unknown shape");
    // Softness and radius are percents of the size: the smaller mask has the same shape.
    const TSize made = FitGeneratedToView(p.Width, p.Height, view);
    const int32_t w = made.cx, h = made.cy;
    TOwned<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatR8G8B8());
    for (int32_t y = 0; y < h; ++y)
        std::fill(bitmap->ScanLine(y), bitmap->ScanLine(y) + 3 * size_t(w), uint8_t(0));
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double u = std::min(w / 2, h / 2);
    const double softness = p.Softness, radius = p.CornerRadius;
    const double s = p.Shape == pmsEllipse ? u * softness / 100 : 0;
    const int32_t R =
        p.Shape == pmsRoundRect ? int32_t(std::trunc(std::clamp(u * radius / 100, -1e9, 1e9))) : 0;
    const double rs = R * softness / 100 + 1;
    for (int32_t y = 0; y < h; ++y) {
        TFColor* row = bitmap->Line24(y);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t v;
            if (p.Shape == pmsEllipse) {
                double dx = x - cx, dy = (y - cy) * w / h;
                v = MaskValue(std::sqrt(dx * dx + dy * dy), cx, s);
            } else if (y < R || y > h - R - 1) {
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
        }
        if (!CallLoadCallback(this))
            return nullptr;
    }
    return ImageHook(bitmap.release(), true, name ? *name : PresetMaskName(p));
}

TOwned<TImage> GeneratePresetMask(const WideString& name, TSize view) {
    TPresetMaskParams params;
    if (!ParsePresetMaskName(name, params))
        return nullptr;
    TMaskGenerator generator;
    return generator.Generate(params, &name, view);
}

TOwned<TSysBitmap> ScaledPictureBitmap(TImage& image, int32_t w, int32_t h,
                                       TCommonPixelFormat* format) {
    Assert(format == PixelFormatR8G8B8() || format == PixelFormatA8R8G8B8(),
           "ScaledPictureBitmap: a 24- or 32-bit format");
    if (w < 1 || h < 1 || image.Width() < 1 || image.Height() < 1)
        return nullptr;
    const int32_t level = MipLevelForSize({image.Width(), image.Height()}, w, h);
    auto* from =
        dynamic_cast<TSysBitmap*>(image.Store()->GetLevel(level, format, TSysBitmap::ClassInfo()));
    if (!from)
        return nullptr;
    TOwned<TSysBitmap> scaled = CreateSysBitmap(w, h, format);
    scaled->SetProgress(from->Progress());
    if (format == PixelFormatR8G8B8())
        StretchBilinear24(*from, *scaled);
    else
        StretchBilinear32(*from, *scaled);
    return scaled;
}

// ---- Bordered pictures --------------------------------------------------------------------

WideString BorderImageName(const TBorderParams& p) {
    WideString name = BorderImagePrefix;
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
    p.PictureName = WideString(rest);
    return true;
}

bool SameBorderParams(const TBorderParams& a, const TBorderParams& b) {
    return a.BorderWidth == b.BorderWidth && a.BorderColor == b.BorderColor &&
           a.CropLeft == b.CropLeft && a.CropTop == b.CropTop && a.CropRight == b.CropRight &&
           a.CropBottom == b.CropBottom && a.BorderOn == b.BorderOn;
}

TRect BorderCropRect(const TBorderParams& p, int32_t w, int32_t h) {
    TRect r{RoundPixels(p.CropLeft / 100.0 * h), RoundPixels(p.CropTop / 100.0 * h),
            RoundPixels(w - double(RoundPixels(p.CropRight / 100.0 * h))),
            RoundPixels(h - double(RoundPixels(p.CropBottom / 100.0 * h)))};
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

TOwned<TImage> CreateBorderImage(TImage& image, const TBorderParams& p, const WideString* name,
                                 TSize view) {
    int32_t w = image.Width(), h = image.Height();
    int32_t a = BorderPixels(p, h);
    TRect crop = BorderCropRect(p, w, h);
    const int64_t fullW = FramedSide(crop.Width(), a), fullH = FramedSide(crop.Height(), a);
    if (!SideOk(fullW) || !SideOk(fullH) || fullW * fullH > MaxFramedPixels)
        return nullptr;
    TSysBitmap* source = nullptr;
    TOwned<TSysBitmap> scaled;
    const TSize fitted = FitGeneratedToView(int32_t(fullW), int32_t(fullH), view);
    if (fitted.cx < fullW || fitted.cy < fullH) {
        const double k = std::min(double(fitted.cx) / fullW, double(fitted.cy) / fullH);
        scaled = ScaledPictureBitmap(image, std::max(RoundPixels(w * k), 1),
                                     std::max(RoundPixels(h * k), 1), PixelFormatA8R8G8B8());
        source = scaled.get();
        if (source) {
            w = source->Width();
            h = source->Height();
            a = BorderPixels(p, h);
            crop = BorderCropRect(p, w, h);
        }
    } else {
        source = dynamic_cast<TSysBitmap*>(
            image.Store()->GetLevel(0, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
    }
    Assert(source != nullptr, "CreateBorderImage: no 32-bit level");
    const int64_t bw = FramedSide(crop.Width(), a), bh = FramedSide(crop.Height(), a);
    TOwned<TSysBitmap> bitmap = CreateSysBitmap(int32_t(bw), int32_t(bh), PixelFormatA8R8G8B8());
    bitmap->SetProgress(source->Progress());
    const TColorValue colour = (TColorValue(p.BorderColor.A) << 24) |
                               (TColorValue(p.BorderColor.R) << 16) |
                               (TColorValue(p.BorderColor.G) << 8) | p.BorderColor.B;
    const int32_t W = int32_t(bw), H = int32_t(bh);
    if (a > 0) {
        bitmap->FillRect({0, 0, W, a}, colour);
        bitmap->FillRect({0, a, a, H - a}, colour);
        bitmap->FillRect({W - a, a, W, H - a}, colour);
        bitmap->FillRect({0, H - a, W, H}, colour);
    }
    bitmap->CopyRect({a, a, a + crop.Width(), a + crop.Height()}, *source, {crop.Left, crop.Top});
    return ImageHook(bitmap.release(), true, name ? *name : BorderImageName(p));
}

TOwned<TImage> GenerateBorderImage(const WideString& name, TFileAccessor& accessor, TSize view) {
    TBorderParams params;
    if (!ParseBorderImageName(name, params))
        return nullptr;
    TOwned<TImage> picture = accessor.LoadImage(params.PictureName);
    if (!picture)
        return nullptr;
    return CreateBorderImage(*picture, params, &name, view);
}
