// Drop shadows as generated pictures: the shadow description and its "Shadow: " picture name,
// the blur by B-spline shrink and enlargement with a contour curve, the colouring, and the
// generator that makes the picture for a name (from a picture's alpha or a rectangle, solid
// or with an alpha gradient). Platform-neutral. A generator serves one thread at a time (the
// one the picture cache produces on); drawing the shadow is the objects' part.
#pragma once

#include "KivLib2/KivClasses/KivCurves.h"
#include "KivLib2/KivClasses/KivFileAccess.h"
#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixImages.h"

#include <array>
#include <cstdint>

// The name of the picture a rectangle shadow stands for.
inline constexpr char16_t ShadowRectName[] = u"N\\A";
inline constexpr char16_t ShadowNamePrefix[] = u"Shadow: ";

// Sides a shadow source may have; beyond them no shadow picture is made.
constexpr int32_t MaxShadowSide = 32767;
constexpr int32_t MaxShadowMipLevel = 31;
// The blur factor's ceiling: its margins (2.5 x factor on every side) and the shrunk mask
// stay a bounded allocation whatever size a show asks for.
constexpr double MaxShadowBlurFactor = 256.0;

struct TShadowParams {
    WideString PictureName = ShadowRectName;
    int32_t Width = 0;
    int32_t Height = 0;
    float Size = 0;
    TFColor Color{0, 0, 0};
    float Opacity = 100; // percent
    int32_t SpreadIndex = 0;
    uint8_t StartAlpha = 255;
    uint8_t EndAlpha = 255;
    uint8_t GradientType = 8; // 0-7 directions, 8 solid
    int32_t MipLevel = 0;
    bool FollowsAxes = false; // not part of the name
};

// "Shadow: W:H:SIZE:SPREAD:TYPE:A1:A2:B:G:R:OPACITY:MIP:PICTURE", C-locale numbers: the size
// widened exactly with up to 16 decimals, the opacity with up to 2.
WideString ShadowNameFromParams(const TShadowParams& params);
// The fields of a shadow name (without the follows-axes flag); a field that is not a number
// reads as 0, the gradient type as 8; everything after the twelfth ":" is the picture name.
// False when the name does not begin with "Shadow: ".
bool ParseShadowName(const WideString& name, TShadowParams& params);

struct TShadowSize {
    int32_t Width;
    int32_t Height;
    int32_t Halvings; // the scale is 2^Halvings
};
// Halves both sides while the area exceeds 700000 pixels, then while a side exceeds 10000.
TShadowSize LimitShadowSize(int32_t width, int32_t height);
// An area of about 200 x 200 of the same shape. A height or width of 0 is left as it is (no
// box shadow is made from it).
void NormalizeBoxSize(TShadowParams& params);
// Black with the alpha of the gradient type (8: the start alpha everywhere), rows from the
// bottom up, asking the load callback after each row (stop leaves the rest).
void FillGradient(TSysBitmap& bitmap, uint8_t startAlpha, uint8_t type, uint8_t endAlpha);
// The 4096-entry output table of a contour: the curve interpolated between its entries; the
// last entry is the curve's last, so that the inside of a shadow keeps its alpha.
std::array<uint8_t, 4096> ContourOutputTable(const TCurvesData& curve);

// Blurs an alpha mask: padded by its margins, shrunk by the blur factor and enlarged back
// with the B-spline filter, through the contour when it is not the linear one.
class TDropShadow : public TCommonObject {
public:
    TDropShadow() { SetBlur(2); }
    // factor = blur + 1, at least 1 and at most MaxShadowBlurFactor.
    void SetBlur(double blur);
    double Factor() const { return m_factor; }
    TCurvesData& Contour() { return m_contour; }
    // Source of 1 or 4 bytes per pixel (failed assertion otherwise); false when the load
    // callback stopped it.
    bool Generate(const TSysBitmap& source);
    // Margin on every side: ceil(factor x 2.5).
    int32_t Margin() const;
    const TSysBitmap* Result() const { return m_result.get(); }

private:
    double m_factor = 3;
    TCurvesData m_contour;
    TOwned<TSysBitmap> m_shrunk;
    TOwned<TSysBitmap> m_result;
};

// Colours a blurred mask with the shadow colour and its alpha.
class TShadowProducer : public TCommonObject {
public:
    TDropShadow& Shadow() { return m_shadow; }
    void SetColor(TFColorA color) { m_color = color; }
    TFColorA Color() const { return m_color; }
    void SetBlur(double blur) { m_blur = blur; }
    double Blur() const { return m_blur; }
    // The shadow picture of the image's alpha, named like the image; nullptr when the load
    // callback stopped it.
    TOwned<TImage> Produce(TImage& image);

private:
    TDropShadow m_shadow;
    TFColorA m_color{0, 0, 0, 255};
    double m_blur = 2;
};

class TShadowGenerator : public TCommonObject {
public:
    // Blur and colour of the producer; the colour's alpha from the opacity (clamped to
    // 0..100); the contour is the spread preset.
    void Configure(int32_t spreadIndex, float opacity, double blur, TFColor color);
    // The picture of a shadow description; nullptr for sides outside 1..32767 or when the
    // load callback stopped the work. EPictureMemory when the picture it is made from stands
    // in for one refused for memory: a shadow of the error picture is never made.
    TOwned<TImage> Generate(const TShadowParams& params, TFileAccessor& accessor);
    TShadowProducer& Producer() { return m_producer; }

    // What a picture shadow's blur is beside its size (the objects' scale of the picture).
    void SetBlurScale(double scale) { m_blurScale = scale; }
    // The picture for a "Shadow: " name: configured from the name itself (a rectangle's blur
    // from its normalised sides, a picture's from its size times the blur scale), then
    // generated. nullptr for any other name.
    TOwned<TImage> GenerateFromName(const WideString& name, TFileAccessor& accessor);

private:
    // The picture carries the name it was asked for, byte for byte.
    TOwned<TImage> GenerateNamed(const TShadowParams& params, TFileAccessor& accessor,
                                 const WideString& name);

    TShadowProducer m_producer;
    double m_blurScale = 1;
};

// The blur a box shadow of these (normalised) sides is generated with.
double BoxShadowBlur(const TShadowParams& params);
