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
#include <functional>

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

// The mask drawn at the given size (its sides in 1..32767), softness and radius being percents
// of the size; nullptr when the load callback stopped it. A shape other than 0 or 1 is a
// failed assertion (EAbort); EPictureMemory when its pixels cannot be had.
TOwned<TSysBitmap> DrawPresetMask(const TPresetMaskParams& params, TSize size);

class TMaskGenerator : public TCommonObject {
public:
    // An "R8G8B8" picture of the mask, named PresetMaskName(params) unless a name is given (the
    // one the cache was asked for), of the size the parameters give; nullptr for sides outside
    // 1..32767 or more than MaxGeneratedPixels pixels. Nothing is drawn here: each level is
    // drawn at its own size when it is first asked for, so a mask drawn small never exists at
    // full size. A shape other than 0 or 1 is a failed assertion (EAbort).
    TOwned<TImage> Generate(const TPresetMaskParams& params, const WideString* name = nullptr);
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
// The size of the picture a bordered picture was made from, kept among the bordered
// picture's store dependents in place of the picture itself (objects size their crop by it).
class TPictureSourceSize : public TCommonObject {
public:
    explicit TPictureSourceSize(TSize size) : Size(size) {}
    TSize Size;
};

// The picture a bordered picture is made from, asked for again for each level it makes:
// nullptr when it cannot be had.
using TPictureGetter = std::function<TOwned<TImage>()>;

// The cropped picture in its border (a negative width counts as none), named
// BorderImageName(params) unless a name is given; nullptr when the result would have a side
// outside 1..32767 or more than MaxFramedPixels pixels. It has the size the source's full size
// gives, but each level is made when it is first asked for, from the same level of the
// source (crop and border being percents of the height), so a picture drawn small is made
// from a small level of its source and never exists at full size. The first form keeps a
// handle on the image; the second asks the getter for the source for each level and keeps
// nothing of it in between. A source that stands in for a picture refused for memory
// (IsRefusedStandIn) raises EPictureMemory, at the making (the first form) or at a level, so
// that nothing is built from the error picture.
TOwned<TImage> CreateBorderImage(TImage& image, const TBorderParams& params,
                                 const WideString* name = nullptr);
TOwned<TImage> CreateBorderImageFrom(TPictureGetter source, TSize sourceSize,
                                     const TBorderParams& params, const WideString* name = nullptr);
// The bordered picture of a source level, made at exactly `size` (the framed level is
// stretched to it when rounding made it a pixel off). EPictureMemory when its pixels cannot
// be had.
TOwned<TSysBitmap> BorderedLevel(TSysBitmap& source, const TBorderParams& params, TSize size);
// The size of the bordered picture of a w x h source, sides possibly outside the bitmap
// range (the caller checks them).
void BorderedSize(const TBorderParams& params, int32_t w, int32_t h, int64_t& width,
                  int64_t& height);

// The pictures for generated names, for the slide host's generator chain: nullptr for a name
// of another kind. The bordered picture loads its source through the accessor's source
// whenever it makes a level; EPictureMemory while the source is refused for memory (the
// cache then keeps nothing of the bordered picture and tries it again on the next request).
TOwned<TImage> GeneratePresetMask(const WideString& name);
TOwned<TImage> GenerateBorderImage(const WideString& name, TFileAccessor& accessor);
