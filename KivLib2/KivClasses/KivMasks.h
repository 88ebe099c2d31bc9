// Two kinds of generated picture named by their whole description: preset masks
// ("PresetedMask: ", soft-edged white rounded rectangles or ellipses on black for view ports)
// and bordered pictures ("PictureWithBorder: ", a picture cropped and framed in one colour).
// Platform-neutral; made on the thread that asks the picture cache, yielding through the load
// callback after each row.
#pragma once

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "KivLib2/KivClasses/KivGeneratedNames.h"
#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixImages.h"

#include <cstdint>

inline constexpr char16_t MaskPrefix[] = u"Mask: ";
inline constexpr char16_t PresetMaskPrefix[] = u"PresetedMask: ";
inline constexpr char16_t BorderImagePrefix[] = u"PictureWithBorder: ";

enum : int32_t { pmsRoundRect = 0, pmsEllipse = 1 };

struct TPresetMaskParams {
    int32_t Shape = pmsRoundRect;
    float Softness = 0;     // percent
    float CornerRadius = 0; // percent
    int32_t Width = 0;
    int32_t Height = 0;
};

// "PresetedMask: W:H:SHAPE:SOFTNESS:RADIUS", the floats with up to 16 decimals.
WideString PresetMaskName(const TPresetMaskParams& params);
// False when the prefix is missing; a value that is not a number (or beyond a float) reads 0.
bool ParsePresetMaskName(const WideString& name, TPresetMaskParams& params);

// 255 inside d < r - s, 0 beyond r, eased in between; with s = 0 the edge d = r is 0.
uint8_t MaskValue(double d, double r, double s);

class TMaskGenerator : public TCommonObject {
public:
    // An "R8G8B8" picture of the mask, named PresetMaskName(params) unless a name is given (the
    // one the cache was asked for); nullptr for sides outside 1..32767, for more than
    // MaxGeneratedPixels pixels, or when the load callback stopped it. With a view the mask is
    // made at FitGeneratedToView of its size (the caps hold for the size asked). A shape other
    // than 0 or 1 is a failed assertion (EAbort).
    TOwned<TImage> Generate(const TPresetMaskParams& params, const WideString* name = nullptr,
                            TSize view = {});
};

struct TBorderParams {
    bool BorderOn = false;
    WideString PictureName;
    float BorderWidth = 0; // percent of the picture's height
    TFColorA BorderColor{0, 0, 0, 255};
    float CropLeft = 0; // each percent of the picture's height
    float CropTop = 0;
    float CropRight = 0;
    float CropBottom = 0;
};

// "PictureWithBorder: WIDTH:B:G:R:A:CL:CT:CR:CB:FLAG:PICTURE", the floats with up to 6
// decimals.
WideString BorderImageName(const TBorderParams& params);
// False when the prefix is missing; numbers that do not parse read 0, the flag is on when it
// parses and is not 0; everything after the tenth ":" is the picture name.
bool ParseBorderImageName(const WideString& name, TBorderParams& params);
// Width, colour, crops and flag equal; the names are not compared.
bool SameBorderParams(const TBorderParams& a, const TBorderParams& b);
// The crop of a w x h picture, each side a percent of the height, clipped to the picture; the
// whole picture when nothing would remain.
TRect BorderCropRect(const TBorderParams& params, int32_t w, int32_t h);
// The cropped picture in its border (a negative width counts as none), named
// BorderImageName(params) unless a name is given; nullptr when the result would have a side
// outside 1..32767 or more than MaxFramedPixels pixels. With a view, a result larger than
// FitGeneratedToView allows is made from the picture scaled down by as much, so that crop
// and border (percents of the height) keep their shape.
TOwned<TImage> CreateBorderImage(TImage& image, const TBorderParams& params,
                                 const WideString* name = nullptr, TSize view = {});

// Level 0 of the picture scaled to w x h as a new TSysBitmap in the format ("R8G8B8" or
// "A8R8G8B8"): stretched from the smallest mip level still larger than that, so a large
// picture is never taken at full size to make a small one. The caller owns it; nullptr
// when the picture has no such level.
TOwned<TSysBitmap> ScaledPictureBitmap(TImage& image, int32_t w, int32_t h,
                                       TCommonPixelFormat* format);

// The pictures for generated names, for the slide host's generator chain: nullptr for a name
// of another kind. The bordered picture loads its source through the accessor. Both are
// made no larger than the view allows (none for an empty view).
TOwned<TImage> GeneratePresetMask(const WideString& name, TSize view = {});
TOwned<TImage> GenerateBorderImage(const WideString& name, TFileAccessor& accessor,
                                   TSize view = {});
