/*
 * Draws a shadow picture behind a slide object and makes that picture anew when needed. The Create
 * functions set up the shared generator under its lock, release the lock, then load the picture by
 * a name built from the same parameters. Those parameters stay with the shadow, for comparing it
 * with new wishes and for working out its place and scale. A shadow may lack a picture, and then
 * drawing and texture work do nothing.
 */
#include "KivLib2/KivClasses/KivObjectShadow.h"

#include <algorithm>
#include <cmath>

namespace {

double Length2D(TPoint3F p) {
    return std::hypot(double(p.x), double(p.y));
}

} // namespace

void TShadow::Dispose() {
    Picture.reset();
    TCommonObject::Dispose();
}

// PictureName takes no part, since the Create functions overwrite the caller's value before they
// store it.
bool TShadow::Matches(const TShadowParams& params) const {
    TShadowParams p = params;
    if (Box)
        NormalizeBoxSize(p);
    const TShadowParams& q = Params;
    return p.Color == q.Color && p.Width == q.Width && p.Height == q.Height && p.Size == q.Size &&
           p.SpreadIndex == q.SpreadIndex && p.Opacity == q.Opacity &&
           p.StartAlpha == q.StartAlpha && p.EndAlpha == q.EndAlpha &&
           p.GradientType == q.GradientType && p.MipLevel == q.MipLevel &&
           p.FollowsAxes == q.FollowsAxes;
}

void TShadow::Draw(TDeviceDrawer& drawer, TPoint3F corner, float opacity, double angle,
                   float distance, TPoint3F v, TPoint3F u) {
    // Written as a negation so that a NaN opacity is refused too.
    if (!(opacity > 0) || !Picture)
        return;
    TImageDrawParams params;
    params.Opacity = opacity;
    int32_t mip = std::clamp(Params.MipLevel, 0, MaxShadowMipLevel);
    double levelScale = std::ldexp(1.0, mip);
    if (Box) {
        if (Params.Width <= 0 || Params.Height <= 0)
            return;
        // A box hands in whole edges; dividing them by its sides gives the step per source pixel
        // used below.
        u = ScalePoint3(u, 1.0 / Params.Width);
        v = ScalePoint3(v, 1.0 / Params.Height);
    }
    double lu = Length2D(u);
    double lv = Length2D(v);
    // The distance follows the geometric mean of the axis lengths: lu = lv = 0.5, distance 1.5 and
    // reference 800 give 0.5 * 1.5 * 800 / 100 = 6.
    double d = std::sqrt(lu * lv) * distance * DistanceReference / 100.0;
    double radians = angle * 3.14159265358979323846 / 180.0;
    TPoint3F p = corner;
    // Dividing by lu and lv takes the axis scale out again, since d already holds it. An axis of
    // zero length cannot be divided by, so the move then runs along plain x and y.
    if (Params.FollowsAxes && lu > 0 && lv > 0) {
        p = AddPoint3(p, Combine3(u, v, Point3(0, 0, 0), std::cos(radians) * d / lu,
                                  std::sin(radians) * d / lv, 0));
    } else {
        p = Point3(p.x + std::cos(radians) * d, p.y + std::sin(radians) * d, p.z);
    }
    TShadowSize limited = LimitShadowSize(Params.Width, Params.Height);
    double s = std::ldexp(1.0, limited.Halvings);
    // Half of the picture's surplus over the limited size, in source pixels: 264 against 200 with
    // one halving and mip level 0 gives 32 * 2 = 64.
    double f = (Picture->Width() - limited.Width) / 2.0 * s * levelScale;
    double g = (Picture->Height() - limited.Height) / 2.0 * s * levelScale;
    p = SubPoint3(Combine3(u, v, Point3(0, 0, 0), f, g, 0), p);
    // One shadow-picture pixel covers s x L source pixels.
    TPoint3F axisX = ScalePoint3(u, s * levelScale);
    TPoint3F axisY = ScalePoint3(v, s * levelScale);
    drawer.DrawImage(Picture.get(), p, TPoint2F{0, 0}, axisX, axisY, params);
}

void TShadow::PrepareTextures(TDeviceDrawer& drawer) {
    if (Picture)
        drawer.PrepareImage(Picture.get(), TImageDrawParams{});
}

void TShadow::ReleaseTextures(TDeviceDrawer& drawer) {
    if (Picture)
        drawer.ReleaseImage(Picture.get());
}

TOwned<TShadow> CreateImageShadow(TShadowGenerator& generator, std::mutex& lock, TImage& image,
                                  TShadowParams params, TFileAccessor& accessor, double blurScale) {
    {
        std::lock_guard<std::mutex> guard(lock);
        generator.SetBlurScale(blurScale);
        // Only the generator gets the scaled blur; Params keep the plain size, which Matches
        // compares.
        generator.Configure(params.SpreadIndex, params.Opacity, params.Size * blurScale,
                            params.Color);
    }
    bool alpha = image.PixelFormat() == PixelFormatByName("A8R8G8B8") && !image.Name().empty();
    params.PictureName = alpha ? image.Name() : WideString(ShadowRectName);
    TOwned<TShadow> shadow(new TShadow);
    shadow->Picture = accessor.LoadImage(ShadowNameFromParams(params));
    shadow->Params = params;
    return shadow;
}

TOwned<TShadow> CreateBoxShadow(TShadowGenerator& generator, std::mutex& lock, TShadowParams params,
                                TFileAccessor& accessor) {
    NormalizeBoxSize(params);
    params.PictureName = ShadowRectName;
    TOwned<TShadow> shadow(new TShadow);
    // Stored before the early return, so that a box without area still answers Matches.
    shadow->Params = params;
    shadow->Box = true;
    // A box without area casts no shadow (a name the generator refuses would load as a
    // missing file's error picture).
    if (params.Width <= 0 || params.Height <= 0)
        return shadow;
    {
        std::lock_guard<std::mutex> guard(lock);
        generator.Configure(params.SpreadIndex, params.Opacity, BoxShadowBlur(params),
                            params.Color);
    }
    shadow->Picture = accessor.LoadImage(ShadowNameFromParams(params));
    return shadow;
}

void RetryRefusedShadow(TOwned<TShadow>& shadow, TStandInRetry& retry, TDeviceDrawer& drawer,
                        const std::function<TOwned<TShadow>()>& make) {
    if (!shadow)
        return;
    TOwned<TShadow> again;
    // The gate sees only the picture, so the lambda keeps its new owner in again. Unless Try
    // succeeds, the old shadow stays and the new one is dropped on return.
    if (retry.Try(shadow->Picture.get(), drawer, [&]() -> const TImage* {
            again = make();
            return again ? again->Picture.get() : nullptr;
        }))
        shadow = std::move(again);
}
