/*
 * Makes drop shadows for pictures and plain boxes from parameters carried in a name.
 * GenerateFromName parses the name, configures blur, colour and contour, and has GenerateNamed
 * load or draw a source of limited size. TShadowProducer then takes the source's alpha, lets
 * TDropShadow blur it by shrinking and enlarging, and tints the mask. Blur, colour and contour
 * stay in the producer between calls, so Configure has to run before Generate or GenerateNamed.
 * Long loops poll a load callback, and a refusal there ends in a null image.
 */
#include "KivLib2/KivClasses/KivShadows.h"

#include "KivLib2/KivClasses/KivGeneratedNames.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "KivLib2/kivResample.h"
#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <cmath>

// ---- Names -----------------------------------------------------------------------------

WideString ShadowNameFromParams(const TShadowParams& p) {
    // Twelve fields, each closed by a colon, then the picture name. The order must match
    // ParseShadowName, and the name comes last so that colons inside it are not taken for
    // separators.
    WideString name = ShadowNamePrefix;
    auto add = [&name](const WideString& field) {
        name += field;
        name += u':';
    };
    add(IntToTextW(p.Width));
    add(IntToTextW(p.Height));
    add(FloatToTextW(double(p.Size), 16));
    add(IntToTextW(p.SpreadIndex));
    add(IntToTextW(p.GradientType));
    add(IntToTextW(p.StartAlpha));
    add(IntToTextW(p.EndAlpha));
    add(IntToTextW(p.Color.B));
    add(IntToTextW(p.Color.G));
    add(IntToTextW(p.Color.R));
    add(FloatToTextW(double(p.Opacity), 2));
    add(IntToTextW(p.MipLevel));
    name += p.PictureName;
    return name;
}

bool ParseShadowName(const WideString& name, TShadowParams& p) {
    WideStringView rest;
    // Without the prefix p is left as it was.
    if (!SplitNamePrefix(name, ShadowNamePrefix, rest))
        return false;
    std::vector<WideStringView> f = SplitNameFields(rest, 12);
    p.Width = NameFieldInt(f[0]);
    p.Height = NameFieldInt(f[1]);
    p.Size = NameFieldFloat(f[2]);
    p.SpreadIndex = NameFieldInt(f[3]);
    // 8 is a type FillGradient has no case for, which means a flat fill with the start alpha.
    p.GradientType = uint8_t(NameFieldInt(f[4], 8));
    p.StartAlpha = uint8_t(NameFieldInt(f[5]));
    p.EndAlpha = uint8_t(NameFieldInt(f[6]));
    p.Color.B = uint8_t(NameFieldInt(f[7]));
    p.Color.G = uint8_t(NameFieldInt(f[8]));
    p.Color.R = uint8_t(NameFieldInt(f[9]));
    p.Opacity = NameFieldFloat(f[10]);
    p.MipLevel = NameFieldInt(f[11]);
    p.PictureName = WideString(rest);
    return true;
}

// ---- Sizes and gradients ---------------------------------------------------------------

TShadowSize LimitShadowSize(int32_t width, int32_t height) {
    // Both sides are halved together to keep the proportions: 2000 by 1000 becomes 1000 by 500
    // with one halving. The count is kept so that the blur can be reduced to match.
    TShadowSize s{width, height, 0};
    while (int64_t(s.Width) * s.Height > 700000) {
        s.Width /= 2;
        s.Height /= 2;
        ++s.Halvings;
    }
    // Catches long thin shapes that pass the area test: 20000 by 10 becomes 10000 by 5. The short
    // side can reach 0 here, so GenerateNamed raises it to 1.
    while (s.Width > 10000 || s.Height > 10000) {
        s.Width /= 2;
        s.Height /= 2;
        ++s.Halvings;
    }
    return s;
}

void NormalizeBoxSize(TShadowParams& params) {
    if (params.Width <= 0 || params.Height <= 0)
        return;
    // Taken before Width is overwritten. The result keeps this ratio at an area of about 40000:
    // 800 by 200 has ratio 4 and becomes 400 by 100.
    double r = double(params.Width) / params.Height;
    params.Width = int32_t(std::nearbyint(std::sqrt(40000 * r)));
    params.Height = int32_t(std::nearbyint(std::sqrt(40000 / r)));
}

double BoxShadowBlur(const TShadowParams& params) {
    return std::sqrt(double(params.Width) * params.Height) * params.Size / 400 * 1.1;
}

void FillGradient(TSysBitmap& bitmap, uint8_t startAlpha, uint8_t type, uint8_t endAlpha) {
    const int64_t w = bitmap.Width(), h = bitmap.Height();
    // The difference is signed, so a gradient may also fall from a high start to a low end.
    const int64_t a = startAlpha, d = int64_t(endAlpha) - startAlpha;
    if (w <= 0 || h <= 0)
        return;
    for (int64_t y = h - 1; y >= 0; --y) {
        TFColorA* row = bitmap.Line32(int32_t(y));
        for (int64_t x = 0; x < w; ++x) {
            int64_t alpha;
            switch (type) {
            case 0:
                // The diagonal types divide by w + h although x + y ends at w + h - 2, so the far
                // corner stops short of the end alpha: 4 by 4 from 0 to 255 ends at 255 * 6 / 8 =
                // 191.
                alpha = a + d * (x + y) / (w + h);
                break;
            case 1:
                alpha = a + (w - 1 - x + y) * d / (w + h);
                break;
            case 2:
                alpha = a + (w + h - 2 - x - y) * d / (w + h);
                break;
            case 3:
                alpha = a + d * (x + h - 1 - y) / (w + h);
                break;
            case 4:
                // The straight types divide by the full side and stop one step short as well: with
                // h = 4 and alpha 0 to 255, row 3 gets 0 and row 0 gets 191.
                alpha = a + d * (h - 1 - y) / h;
                break;
            case 5:
                alpha = a + d * y / h;
                break;
            case 6:
                alpha = a + x * d / w;
                break;
            case 7:
                alpha = a + (w - 1 - x) * d / w;
                break;
            default:
                alpha = a;
                break;
            }
            // Colour stays black because the shadow reads just the alpha and brings its own tint.
            row[x] = {0, 0, 0, uint8_t(alpha)};
        }
        if (!CallLoadCallback(&bitmap))
            return;
    }
}

std::array<uint8_t, 4096> ContourOutputTable(const TCurvesData& curve) {
    const double toCurve = double(4095.0f / 255.0f), toOutput = double(255.0f / 4095.0f);
    std::array<uint8_t, 4096> table{};
    // Interpolates between neighbouring curve entries. For i = 2000, i * 255 / 4095 is 124.54, so
    // t is 124 and p is 125; entry 125 weighs about 0.54 and entry 124 about 0.46.
    for (int32_t i = 0; i < 4096; ++i) {
        int32_t t = i * 255 / 4095;
        int32_t p = std::min(t + 1, 255);
        double v = (curve.Value(uint8_t(p)) * (i - t * toCurve) +
                    curve.Value(uint8_t(t)) * (p * toCurve - i)) *
                   toOutput;
        double r = std::nearbyint(v);
        table[size_t(i)] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
    }
    // At full coverage both interpolation weights vanish; the curve's own last entry keeps
    // the inside of the shadow.
    table[4095] = curve.Value(255);
    return table;
}

// ---- Blur --------------------------------------------------------------------------------

void TDropShadow::SetBlur(double blur) {
    // The factor says how far the mask is shrunk and enlarged again. Blur 0 or less gives 1, so
    // the size is not reduced.
    double f = blur + 1;
    // Also a NaN: the comparisons fail and the factor becomes 1.
    m_factor = f >= 1 ? std::min(f, MaxShadowBlurFactor) : 1.0;
}

int32_t TDropShadow::Margin() const {
    // Room on each side for the blur to spread past the source: factor 4 gives 10 pixels.
    return int32_t(std::ceil(m_factor * 2.5));
}

bool TDropShadow::Generate(const TSysBitmap& source) {
    const int32_t bpp = source.BytesPerPixel();
    Assert(bpp == 1 || bpp == 4, "TDropShadow.Generate: not an alpha or 32-bit bitmap");
    const int32_t m = Margin();
    const int32_t w = source.Width() + 2 * m, h = source.Height() + 2 * m;
    TOwned<TSysBitmap> padded = CreateSysBitmap(w, h, PixelFormatA8());
    // The border is not covered by the copy below, so it has to be cleared here.
    for (int32_t y = 0; y < h; ++y)
        std::fill(padded->ScanLine(y), padded->ScanLine(y) + w, uint8_t(0));
    for (int32_t y = 0; y < source.Height(); ++y) {
        const uint8_t* from = source.ScanLine(y);
        uint8_t* to = padded->ScanLine(y + m) + m;
        // The alpha of a 32-bit pixel is its fourth byte.
        for (int32_t x = 0; x < source.Width(); ++x)
            to[x] = bpp == 1 ? from[x] : from[4 * x + 3];
        if (!CallLoadCallback(this))
            return false;
    }
    // A padded width of 120 at factor 4 gives 31 pixels. Shrinking and enlarging through the
    // B-spline filter is what blurs the mask.
    m_shrunk = CreateSysBitmap(int32_t(std::nearbyint(w / m_factor)) + 1,
                               int32_t(std::nearbyint(h / m_factor)) + 1, PixelFormatA8());
    m_result = CreateSysBitmap(w, h, PixelFormatA8());
    ResampleBitmap(*padded, *m_shrunk, &BSplineFilter, {}, this, float(1 / m_factor),
                   BSplineSupport);
    if (!CallLoadCallback(this))
        return false;
    // Declared outside the branch because output merely points into it and is read by the second
    // resample. Without a contour preset output stays empty.
    std::array<uint8_t, 4096> table{};
    std::span<const uint8_t> output;
    if (m_contour.PresetIndex() != 0) {
        m_contour.BuildTable();
        table = ContourOutputTable(m_contour);
        output = table;
    }
    ResampleBitmap(*m_shrunk, *m_result, &BSplineFilter, output, this, float(m_factor),
                   BSplineSupport);
    return CallLoadCallback(this);
}

// ---- Producer and generator ----------------------------------------------------------------

TOwned<TImage> TShadowProducer::Produce(TImage& image) {
    auto* level = dynamic_cast<TSysBitmap*>(
        image.Store()->GetLevel(0, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
    Assert(level != nullptr && level->BytesPerPixel() == 4,
           "TShadowProducer.Produce: no 32-bit level");
    m_shadow.SetBlur(m_blur);
    if (!m_shadow.Generate(*level))
        return nullptr;
    const TSysBitmap& mask = *m_shadow.Result();
    TOwned<TSysBitmap> out = CreateSysBitmap(mask.Width(), mask.Height(), PixelFormatA8R8G8B8());
    for (int32_t y = 0; y < mask.Height(); ++y) {
        const uint8_t* from = mask.ScanLine(y);
        TFColorA* to = out->Line32(y);
        for (int32_t x = 0; x < mask.Width(); ++x) {
            TFColorA c = m_color;
            uint8_t v = from[x];
            // Scales the tint's alpha by the mask: 128 with alpha 191 gives 24448 / 255 = 95. The
            // two shortcuts give the same values as the formula.
            c.A = v == 0 ? 0 : v == 255 ? m_color.A : uint8_t(v * m_color.A / 255);
            to[x] = c;
        }
        if (!CallLoadCallback(this))
            return nullptr;
    }
    return ImageHook(out.release(), true, image.Name());
}

void TShadowGenerator::Configure(int32_t spreadIndex, float opacity, double blur, TFColor color) {
    // A NaN fails the comparison and becomes 0, like a negative opacity. Opacity is a percentage,
    // so 75 gives 191.25, rounded to alpha 191.
    float o = opacity >= 0 ? std::min(opacity, 100.0f) : 0.0f;
    m_producer.SetBlur(blur);
    m_producer.SetColor({color.B, color.G, color.R, uint8_t(std::nearbyint(o * 255 / 100))});
    m_producer.Shadow().Contour().SelectPreset(spreadIndex);
}

TOwned<TImage> TShadowGenerator::Generate(const TShadowParams& params, TFileAccessor& accessor) {
    return GenerateNamed(params, accessor, ShadowNameFromParams(params));
}

TOwned<TImage> TShadowGenerator::GenerateNamed(const TShadowParams& params, TFileAccessor& accessor,
                                               const WideString& name) {
    // Checked before anything is allocated or loaded; a side out of range gives a null image.
    if (params.Width < 1 || params.Width > MaxShadowSide || params.Height < 1 ||
        params.Height > MaxShadowSide)
        return nullptr;
    const TShadowSize size = LimitShadowSize(params.Width, params.Height);
    const int32_t w = std::max(size.Width, 1), h = std::max(size.Height, 1);
    TOwned<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
    if (params.PictureName != ShadowRectName) {
        TOwned<TImage> picture = accessor.LoadImage(params.PictureName);
        if (!picture)
            return nullptr;
        // A shadow of the error picture would be kept for the picture's name.
        RequireNoStandIn(picture.get(), "Shadow");
        const int32_t mip = std::clamp(params.MipLevel, 0, MaxShadowMipLevel);
        auto* level = dynamic_cast<TSysBitmap*>(
            picture->Store()->GetLevel(mip, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
        Assert(level != nullptr, "TShadowGenerator.Generate: no 32-bit level");
        // Halved through bitmaps of the level's own size shifted right, then copied in
        // (clipped), whatever size the description gave.
        TOwned<TSysBitmap> halved;
        const TSysBitmap* current = level;
        for (int32_t i = 1; i <= size.Halvings; ++i) {
            TOwned<TSysBitmap> next =
                CreateSysBitmap(std::max(level->Width() >> i, 1), std::max(level->Height() >> i, 1),
                                PixelFormatA8R8G8B8());
            // current may still point into halved, so the old bitmap has to live until this call
            // has read it; the move below then frees it.
            HalveBitmap32(*current, *next);
            halved = std::move(next);
            current = halved.get();
        }
        bitmap->DrawBitmap(*current);
    } else {
        // With both alphas at 255 a gradient would change nothing, so type 8 selects the flat
        // fill.
        FillGradient(*bitmap, params.StartAlpha,
                     params.StartAlpha == 255 && params.EndAlpha == 255 ? 8 : params.GradientType,
                     params.EndAlpha);
    }
    // Produce copies this image's name to its result, which is how the shadow gets the requested
    // name.
    TOwned<TImage> wrapped = ImageHook(bitmap.release(), true, name);
    // The source shrank by this factor, so the blur must shrink with it: blur 12 after two
    // halvings is drawn as 3.
    const double scale = std::ldexp(1.0, size.Halvings);
    const double blur = m_producer.Blur();
    m_producer.SetBlur(blur / scale);
    TOwned<TImage> result;
    try {
        result = m_producer.Produce(*wrapped);
    } catch (...) {
        // Restored on failure too, or the next call would start from the reduced blur.
        m_producer.SetBlur(blur);
        throw;
    }
    m_producer.SetBlur(blur);
    return result;
}

TOwned<TImage> TShadowGenerator::GenerateFromName(const WideString& name, TFileAccessor& accessor) {
    TShadowParams params;
    if (!ParseShadowName(name, params))
        return nullptr;
    // A box derives its blur from the width and height in the name, a picture from Size and the
    // generator's own scale.
    double blur = params.PictureName == ShadowRectName ? BoxShadowBlur(params)
                                                       : double(params.Size) * m_blurScale;
    Configure(params.SpreadIndex, params.Opacity, blur, params.Color);
    // Passes the name as received instead of building it again, so the image carries exactly the
    // text that was asked for.
    return GenerateNamed(params, accessor, name);
}
