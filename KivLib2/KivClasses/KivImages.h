// Picture objects: TKivImage draws a picture (a photograph or any generated picture) placed
// by the object base, from the mip level its measured on-screen size needs; TKivText is a
// picture made from its text lines (macros expanded) by the host's text producer at a scale
// chosen from how large the text appears, coloured by the pointer state. Platform-neutral.
#pragma once

#include "KivLib2/KivClasses/JpegExif.h"
#include "KivLib2/KivClasses/KivMasks.h"
#include "KivLib2/KivClasses/KivObjectShadow.h"
#include "KivLib2/KivClasses/KivObjects.h"
#include "KivLib2/KivClasses/KivStandInRetry.h"
#include "KivLib2/KivClasses/Kiv_MacrosToTextParser.h"
#include "RixLib/VectorGraphics/rixTextProducer.h"

#include <cstdint>

// Filtering values ("Filtering").
enum : uint8_t { kflNearest = 0, kflBilinear = 1, kflDefault = 2 };

// The border and crop of a picture, as a "PictureWithBorder: " name carries them.
struct TKivBorderParams {
    bool BorderEnabled = false;
    bool CropEnabled = false;
    WideString SourceName;
    float BorderWidth = 3.4f;
    TColorValue BorderColor = 0xFFFFFFFFu;
    TRectF CropRect{};
    bool operator==(const TKivBorderParams& o) const {
        return BorderEnabled == o.BorderEnabled && CropEnabled == o.CropEnabled &&
               SourceName == o.SourceName && BorderWidth == o.BorderWidth &&
               BorderColor == o.BorderColor && CropRect.left == o.CropRect.left &&
               CropRect.top == o.CropRect.top && CropRect.right == o.CropRect.right &&
               CropRect.bottom == o.CropRect.bottom;
    }
};

// The "PictureWithBorder: " description of an object's border and crop (the crop only when
// it is enabled).
TBorderParams BorderDescription(const TKivBorderParams& border);

class TKivImage : public TKivObject {
public:
    TKivImage(TKivObject* parent, WideString guid);
    void Dispose() override;

    void InitDefaults() override;
    void LoadFromIni(TCommonIniSection* item) override;
    // Also true, once, when a picture (or shadow) that stood in for one refused for memory
    // may be asked for again: a still slide is drawn again for it.
    bool IsChanged() override;
    void UpdateTransform() override;
    void DrawSelf(TDeviceDrawer& drawer) override;
    void PrepareTextures(TDeviceDrawer& drawer) override;
    void ReleaseTextures(TDeviceDrawer& drawer) override;

    // Loads the picture when none is held.
    virtual void EnsureImage();
    // While the object is drawn (engine thread; the slide loader no longer touches a slide
    // the engine draws): a picture that stood in for one refused for memory is asked for
    // again when its retry gate is due (TStandInRetry). When the real picture comes, it takes
    // the stand-in's place as though it had been had at the prepare (size, fit, mip level:
    // the tree is placed again at its current time), and the drawer lets the stand-in's
    // copies go. True then.
    bool RetryRefusedPicture(TDeviceDrawer& drawer);
    virtual float GetDrawOpacity() { return GetOpacity(); }
    // The defaults of the contract with this object's choices.
    virtual TImageDrawParams GetDrawParams();

    // Marks this object the main image of its slide (clearing the mark elsewhere in the
    // tree first).
    void SetMainImage(bool on);
    bool MainImage() const { return m_mainImage; }
    void SetAntiAliased(bool on);
    void SetSimpleBlur(bool on);
    void SetMipMapped(bool on);
    void SetFiltering(uint8_t filtering);
    void SetImageName(const WideString& name);
    void SetBorderParams(const TKivBorderParams& params);
    bool AntiAliased() const { return m_antiAliased; }
    bool SimpleBlur() const { return m_simpleBlur; }
    bool MipMapped() const { return m_mipMapped; }
    uint8_t Filtering() const { return m_filtering; }
    int32_t MipShift() const { return m_mipShift; }
    const WideString& ImageName() const { return m_imageName; }
    TImage* Image() const { return m_image.get(); }
    TSize SourceSize() const { return {m_sourceWidth, m_sourceHeight}; }
    const TKivBorderParams& BorderParams() const { return m_border; }
    TShadow* Shadow() const { return m_shadowPicture.get(); }

protected:
    void AfterFrame() override;
    // The keys of a picture item: smoothing, blur, mip levels, filtering, border and crop,
    // and the picture's name when `withName`.
    void ReadPictureKeys(TCommonIniSection* item, bool withName);
    // The picture and its shadow made and handed to the drawer (when it is ready); the
    // children are left to the caller.
    void PreparePicture(TDeviceDrawer& drawer);
    // The shadow made again when its description or the picture changed.
    void UpdateShadow();
    // Draws the shadow behind the picture drawn with the pivot.
    void DrawShadow(TDeviceDrawer& drawer, TPoint2F pivot);
    // What a shadow's offset distance scales with, and its blur scale.
    virtual double ShadowDistanceReference();
    virtual double ShadowBlurScale();
    // Moves the picture to the previous picture, so that EnsureImage loads a new one.
    void DropImage();
    void SetImage(TOwned<TImage> image);
    // Takes a picture from the cache as the object's own: what EnsureImage does with what it
    // loaded, and RetryRefusedPicture with the real picture of a stand-in.
    virtual void AdoptPicture(TOwned<TImage> image);
    // The shadow of a picture that is had, asked for again while it stands in for one refused
    // for memory (the shadow of a stand-in is made again with the real picture instead).
    void RetryRefusedShadow(TDeviceDrawer& drawer);

    bool m_mainImage = false;
    TKivBorderParams m_border;
    bool m_antiAliased = true;
    bool m_simpleBlur = false;
    bool m_mipMapped = false;
    uint8_t m_filtering = kflDefault;
    int32_t m_mipShift = 0;
    int32_t m_sourceWidth = 0;
    int32_t m_sourceHeight = 0;
    WideString m_imageName;
    TOwned<TImage> m_image;
    TOwned<TImage> m_previousImage;
    TOwned<TShadow> m_shadowPicture;
    bool m_imageChanged = false;
    TStandInRetry m_pictureRetry;
    TStandInRetry m_shadowRetry;
};

// Pointer states of texts and buttons.
enum : uint8_t { ksNormal = 0, ksHover = 1, ksClick = 2 };

class TKivText : public TKivImage {
public:
    TKivText(TKivObject* parent, WideString guid);
    void Dispose() override;

    void InitDefaults() override;
    void LoadFromIni(TCommonIniSection* item) override;
    void UpdateTransform() override;
    void EnsureImage() override;
    bool HitTest(float x, float y, TPoint2F& own) override;
    void PrepareTextures(TDeviceDrawer& drawer) override;
    TImageDrawParams GetDrawParams() override;

    void SetText(const WideString& joined);
    void SetState(uint8_t state);
    uint8_t State() const { return m_state; }
    void SetColors(TFColor normal, TFColor hover, TFColor click);
    void SetTextComment(bool on);
    bool TextComment() const { return m_comment; }
    void SetFontName(const WideString& name);
    void SetFontStyle(uint8_t style);
    void SetLineSpacing(int32_t spacing);
    void SetAlignment(uint8_t alignment);
    // A text that is the first child of a button becomes its caption.
    void AttachToButton();
    // Rendered again at the next update, at the scale the object's place then asks for.
    void RenderAgain() { m_renderAgain = true; }
    bool IsCaption() const;

    // The macro expansion of one line (the producer calls it for every line).
    WideString ExpandMacros(const WideString& line);
    WideString GetMacroValue(TMTParser* parser, WideStringView macro);

    // The picture point drawn at the object's centre: moved by the text's shift and
    // sub-pixel offset.
    TPoint2F DrawPivot(TPoint2F pivot) const;
    // Measures the lines at scale 1 (without rendering); the measured size.
    TPoint2F MeasuredSize();
    float RasterScale() const { return m_rasterScale; }
    float LineHeight() const { return m_lineHeight; }
    bool Rasterized() const { return m_rasterized; }
    TFColor StateColor(uint8_t state) const { return m_colors[state < 3 ? state : 0]; }
    IStringList* Lines() const { return m_producer->GetLines(); }

protected:
    void ComputeEffectiveScale(float cw, float ch) override;
    double ShadowDistanceReference() override;
    double ShadowBlurScale() override;
    // A rendered text keeps the size its bounds gave; a rasterized one takes the picture's
    // unless it had a size before its picture came.
    void AdoptPicture(TOwned<TImage> image) override;
    void RenderText();
    bool AllColorsEqual() const;
    // The glyph-outline stream of the text's "VectText: " name (stored or made).
    TOwned<TStream> OpenOutlines();
    void Measure();

private:
    TOwned<TTextProducer> m_producer;
    TMTParser m_parser;
    TExif m_exif;
    double m_currentTime = 0;
    bool m_renderAgain = true;
    bool m_textEmpty = true;
    bool m_comment = false;
    uint8_t m_state = ksNormal;
    TFColor m_colors[3] = {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}};
    WideString m_fontName = u"Times New Roman";
    uint8_t m_fontStyle = 0;
    uint8_t m_alignment = 1;
    int32_t m_lineSpacing = 0;
    bool m_rasterized = false;
    TSize m_rasterizedSize{}; // the size before the picture came (0 x 0: the picture's)
    WideString m_rasterizedGuid;
    TPoint2F m_measured{};
    float m_sizeRatio = 1;
    float m_rasterScale = 1;
    float m_lineHeight = 0;
    TPoint2F m_shift{};
    TPoint2F m_subPixel{};
    TRectF m_bounds{};
    WideString m_renderedKey;
};

// The main image of a tree: the first object (an object before its children) of exactly
// the class TKivImage whose main-image mark is set.
TKivImage* FindMainImage(TKivObject* root);
