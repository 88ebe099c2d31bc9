/*
 * Implements the picture and text objects of a slide: their settings, the loading of their
 * pictures, their shadows and their drawing. Setters mostly just record a change and drop the
 * picture; EnsureImage obtains it again when the object is next placed, prepared or drawn, asking
 * the slide host's accessor for it by name. A text is a picture too, but unless it is stored as a
 * raster its name is a key built from measured lines, colour and scale. Pictures and shadows that
 * were refused are retried while drawing, and a picture that arrives late causes the whole tree to
 * be placed again.
 */
#include "KivLib2/KivClasses/KivImages.h"

#include "KivLib2/KivClasses/KivBoxes.h"
#include "KivLib2/KivClasses/KivMasks.h"
#include "KivLib2/KivClasses/KivSlide.h"
#include "KivLib2/KivClasses/KivSlideHost.h"
#include "RixLib/VectorGraphics/rixTextNames.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/Win32/tyrCharConvert.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr WideStringView FilteringNames[] = {u"nearest", u"bilinear", u"default"};
constexpr WideStringView AlignNames[] = {u"left", u"center", u"right"};

// The bounds of a rendered text: no side beyond the text producer's and no area beyond this.
// The producer refuses larger canvases; halving the raster scale first keeps the text drawn,
// only coarser.
constexpr double RasterMaxSide = double(TextCanvasMaxSide);
constexpr double RasterMaxArea = 10000000;
static_assert(RasterMaxArea <= double(TextCanvasMaxPixels));
// The canvas is the measured size plus the ink's overhangs and a margin, so a few more
// halvings may be needed; past this many the outlines reach absurdly far (a damaged stored
// text) and nothing sensible can be drawn.
constexpr int CanvasMaxHalvings = 64;

// The root need not be a slide, so callers that want one must test its type.
TKivObject* RootOf(TKivObject* object) {
    while (object->Parent())
        object = object->Parent();
    return object;
}

void ClearMainImage(TKivObject* object) {
    if (auto* image = dynamic_cast<TKivImage*>(object))
        image->SetMainImage(false);
    for (TKivObject* child : object->Children())
        ClearMainImage(child);
}

// The texts below an object: each rendered again (its size was measured in the object).
void RenderTextsBelowAgain(TKivObject* object) {
    // The object itself is not marked, just the texts beneath it.
    for (TKivObject* child : object->Children()) {
        if (auto* text = dynamic_cast<TKivText*>(child))
            text->RenderAgain();
        RenderTextsBelowAgain(child);
    }
}

void ClearTextComment(TKivObject* object) {
    if (auto* text = dynamic_cast<TKivText*>(object))
        text->SetTextComment(false);
    for (TKivObject* child : object->Children())
        ClearTextComment(child);
}

// The largest scale x or y magnitude among the key points.
float LargestKeyScale(TKivObject& object) {
    // Magnitudes are compared because a mirrored object has a negative scale. Without key points
    // the result is 0, which RenderText treats as nothing to draw.
    float m = 0;
    for (int32_t i = 0; i < object.KeyPoints().Count(); ++i) {
        const TKeyValues& v = object.KeyPoints().KeyPoint(i)->Values;
        m = std::max({m, std::fabs(v.ScaleX), std::fabs(v.ScaleY)});
    }
    return m;
}

TColorValue Opaque(TFColor c) {
    return MakeARGB(c.R, c.G, c.B, 255);
}

} // namespace

TBorderParams BorderDescription(const TKivBorderParams& border) {
    TBorderParams params;
    params.BorderOn = border.BorderEnabled;
    params.PictureName = border.SourceName;
    params.BorderWidth = border.BorderWidth;
    // The packed colour is taken apart from its lowest byte as blue, green, red, alpha: 0x80FF4020
    // gives blue 0x20, green 0x40, red 0xFF and alpha 0x80.
    params.BorderColor =
        TFColorA{uint8_t(border.BorderColor), uint8_t(border.BorderColor >> 8),
                 uint8_t(border.BorderColor >> 16), uint8_t(border.BorderColor >> 24)};
    // With cropping off the crop values keep their defaults, so a stale rectangle does not get
    // into the picture's name.
    if (border.CropEnabled) {
        params.CropLeft = border.CropRect.left;
        params.CropTop = border.CropRect.top;
        params.CropRight = border.CropRect.right;
        params.CropBottom = border.CropRect.bottom;
    }
    return params;
}

// ---- TKivImage ------------------------------------------------------------------------------

TKivImage::TKivImage(TKivObject* parent, WideString guid) : TKivObject(parent, std::move(guid)) {}

void TKivImage::Dispose() {
    m_shadowPicture.reset();
    m_image.reset();
    m_previousImage.reset();
    TKivObject::Dispose();
}

void TKivImage::InitDefaults() {
    m_antiAliased = true;
    m_simpleBlur = false;
    m_mipMapped = false;
    m_filtering = kflDefault;
    m_border = TKivBorderParams{};
}

// The whole tree is cleared before this flag is set, this object included, which keeps at most one
// main image per tree. Clearing calls this method with false, which does not search again.
void TKivImage::SetMainImage(bool on) {
    if (on)
        ClearMainImage(RootOf(this));
    m_mainImage = on;
}

// This and the three setters below affect how the picture is drawn, not its pixels, so the picture
// is kept and a redraw is requested only on a real change.
void TKivImage::SetAntiAliased(bool on) {
    if (on != m_antiAliased)
        Changed = true;
    m_antiAliased = on;
}

void TKivImage::SetSimpleBlur(bool on) {
    if (on != m_simpleBlur)
        Changed = true;
    m_simpleBlur = on;
}

void TKivImage::SetMipMapped(bool on) {
    if (on != m_mipMapped)
        Changed = true;
    m_mipMapped = on;
}

void TKivImage::SetFiltering(uint8_t filtering) {
    if (filtering != m_filtering)
        Changed = true;
    m_filtering = filtering;
}

void TKivImage::DropImage() {
    // When two setters drop the picture in a row, the second finds m_image empty; without this
    // test it would overwrite the kept previous picture with null.
    if (m_image)
        m_previousImage = std::move(m_image);
}

void TKivImage::SetImageName(const WideString& name) {
    if (name == m_imageName)
        return;
    m_imageName = name;
    Changed = true;
    DropImage();
}

void TKivImage::SetBorderParams(const TKivBorderParams& params) {
    if (params == m_border)
        return;
    m_border = params;
    Changed = true;
    DropImage();
}

// Takes ownership. The object takes on the size of the new picture, while a null picture leaves
// the size as it was. The flag set at the end makes UpdateShadow build a new shadow even if the
// size is the same.
void TKivImage::SetImage(TOwned<TImage> image) {
    m_image = std::move(image);
    m_previousImage.reset();
    if (m_image)
        SetSize(m_image->Width(), m_image->Height());
    m_imageChanged = true;
}

// Does nothing while a picture is held. Without a host, or after a failed load, m_image stays
// empty and the next call tries again.
void TKivImage::EnsureImage() {
    if (m_image)
        return;
    TKivSlideHost* host = GetSlideHost();
    if (!host)
        return;
    TOwned<TImage> image;
    if (m_border.BorderEnabled || m_border.CropEnabled) {
        // The name is copied in at the last moment, so the bordered picture is made from the
        // current one whichever of the name and the border was set last.
        m_border.SourceName = m_imageName;
        image = host->Accessor()->LoadImage(BorderImageName(BorderDescription(m_border)));
    } else {
        image = host->Accessor()->LoadImage(m_imageName);
    }
    // Reset before the result is known, so that a failed load does not leave the size of an
    // earlier source.
    m_sourceWidth = 0;
    m_sourceHeight = 0;
    if (image)
        AdoptPicture(std::move(image));
}

void TKivImage::AdoptPicture(TOwned<TImage> image) {
    if (m_border.BorderEnabled || m_border.CropEnabled) {
        // A border or crop changes the size, so the size of the source is read from the data
        // attached to the made picture; it is 0 x 0 when there is none.
        auto* source = FindStoreDependent<TPictureSourceSize>(image.get());
        m_sourceWidth = source ? source->Size.cx : 0;
        m_sourceHeight = source ? source->Size.cy : 0;
    } else {
        m_sourceWidth = image->Width();
        m_sourceHeight = image->Height();
    }
    SetImage(std::move(image));
}

bool TKivImage::IsChanged() {
    if (TKivObject::IsChanged() || m_pictureRetry.WantsDraw(m_image.get()))
        return true;
    return ShadowEnabled() && m_shadowPicture && !IsRefusedStandIn(m_image.get()) &&
           m_shadowRetry.WantsDraw(m_shadowPicture->Picture.get());
}

// Answers true only when a real picture has replaced the current one; otherwise the object stays
// as it is.
bool TKivImage::RetryRefusedPicture(TDeviceDrawer& drawer) {
    TKivSlideHost* host = GetSlideHost();
    if (!host)
        return false;
    TOwned<TImage> real = m_pictureRetry.Retry(m_image.get(), *host->Accessor(), drawer);
    if (!real)
        return false;
    AdoptPicture(std::move(real));
    // Placed as the slide's update would have placed it, had the picture come at the prepare:
    // the whole tree at its current time, picture sizing included, before it is drawn; the
    // texts inside were rendered at a scale measured in the stand-in.
    RenderTextsBelowAgain(this);
    RootOf(this)->UpdateTransform();
    return true;
}

void TKivImage::RetryRefusedShadow(TDeviceDrawer& drawer) {
    TKivSlideHost* host = GetSlideHost();
    if (!host || !m_image || IsRefusedStandIn(m_image.get()))
        return;
    ::RetryRefusedShadow(m_shadowPicture, m_shadowRetry, drawer, [&] {
        // The parameters are those UpdateShadow has just filled in, which is why DrawShadow calls
        // it before the retry.
        return CreateImageShadow(host->ShadowGenerator(), host->ShadowLock(), *m_image,
                                 ShadowParams(), *host->Accessor(), ShadowBlurScale());
    });
}

void TKivImage::LoadFromIni(TCommonIniSection* item) {
    ReadPictureKeys(item, true);
    TKivObject::LoadFromIni(item);
}

void TKivImage::ReadPictureKeys(TCommonIniSection* item, bool withName) {
    SetAntiAliased(IniReadBool(item, u"Antialiased", true));
    SetSimpleBlur(IniReadBool(item, u"SimpleBlure", false));
    SetMipMapped(IniReadBool(item, u"MipLevels", false));
    SetFiltering(uint8_t(IniReadEnumText(item, u"Filtering", FilteringNames, kflDefault)));
    // The values are gathered in a copy and set at once, so one load drops the picture for its
    // border at most once instead of once per key.
    TKivBorderParams border = m_border;
    border.BorderEnabled = IniReadBool(item, u"EnableBorder", false);
    border.CropEnabled = IniReadBool(item, u"EnableCrop", false);
    border.BorderWidth = float(IniReadFloat(item, u"BorderWidth", 3.4));
    border.BorderColor = IniReadColorAlpha(item, u"BorderColor", 0xFFFFFFFFu);
    IniReadFloatRect(item, u"CropRect", TRectF{}, border.CropRect);
    if (border.BorderEnabled || border.CropEnabled)
        border.SourceName = item->ReadString(u"ImageName", u"");
    SetBorderParams(border);
    if (withName)
        SetImageName(item->ReadString(u"ImageName", u""));
}

void TKivImage::UpdateTransform() {
    // The picture comes first, since its arrival sets the width and height from which the
    // placement is worked out.
    EnsureImage();
    TKivObject::UpdateTransform();
}

void TKivImage::AfterFrame() {
    if (!m_image || RequiredWidth() <= 0 || RequiredHeight() <= 0)
        return;
    TKivSlideHost* host = GetSlideHost();
    double factor = host ? host->MipOversampling() : KivMipOversampling;
    auto wanted = [&](double required) {
        // A required size of 0.2 would round to 0 and is raised to 1; the upper bound keeps the
        // value within 32 bits for the cast.
        double v = std::round(factor * required);
        return int32_t(std::clamp(v, 1.0, 1e9));
    };
    m_mipShift = MipLevelForSize({m_image->Width(), m_image->Height()}, wanted(RequiredWidth()),
                                 wanted(RequiredHeight()));
}

TImageDrawParams TKivImage::GetDrawParams() {
    TImageDrawParams params;
    params.AntiAliased = m_antiAliased;
    params.SimpleBlur = m_simpleBlur;
    params.Opacity = GetDrawOpacity();
    params.Filtering = m_filtering;
    params.MipMapped = m_mipMapped;
    params.MipShift = m_mipShift;
    return params;
}

double TKivImage::ShadowDistanceReference() {
    // The side of a square of equal area: 400 x 100 gives 200.
    return std::sqrt(double(m_width) * m_height);
}

double TKivImage::ShadowBlurScale() {
    // Each mip level halves both sides and so quarters the area, hence twice the shift. For 1600 x
    // 900 at level 1 the area is 360000, its root 600 and the result 1.5.
    double area = (double(m_width) * m_height) / std::ldexp(1.0, 2 * m_mipShift);
    return std::sqrt(area) / 400.0;
}

void TKivImage::DrawSelf(TDeviceDrawer& drawer) {
    if (!m_visible || !IsSideVisible())
        return;
    EnsureImage();
    // Comes before the size test because a picture that arrives now changes the size as well.
    RetryRefusedPicture(drawer);
    if (m_width < 1 || m_height < 1 || !m_image)
        return;
    // A main image of at most 2 x 2 pixels is not drawn, and neither is its shadow; other pictures
    // of that size are.
    if (m_mainImage && m_image->Width() <= 2 && m_image->Height() <= 2)
        return;
    // Pivot() is the offset from the pivot to the top-left corner; the drawer takes the opposite,
    // the place of the pivot within the picture.
    TPoint2F pivot = Point2(-double(Pivot().x), -double(Pivot().y));
    if (auto* text = dynamic_cast<TKivText*>(this))
        pivot = text->DrawPivot(pivot);
    // The shadow goes first so that the picture covers it.
    if (ShadowEnabled())
        DrawShadow(drawer, pivot);
    drawer.DrawImage(m_image.get(), Projection().origin, pivot, Projection().axis1,
                     Projection().axis2, GetDrawParams());
}

void TKivImage::PrepareTextures(TDeviceDrawer& drawer) {
    PreparePicture(drawer);
    TKivObject::PrepareTextures(drawer);
}

void TKivImage::PreparePicture(TDeviceDrawer& drawer) {
    EnsureImage();
    if (m_width >= 1 && m_height >= 1 && m_image && drawer.Ready) {
        drawer.PrepareImage(m_image.get(), GetDrawParams());
        UpdateShadow();
        if (m_shadowPicture)
            m_shadowPicture->PrepareTextures(drawer);
    }
}

// Gives back what the drawer holds but keeps the pictures, so preparing again needs no new load.
void TKivImage::ReleaseTextures(TDeviceDrawer& drawer) {
    if (m_image)
        drawer.ReleaseImage(m_image.get());
    if (m_shadowPicture)
        m_shadowPicture->ReleaseTextures(drawer);
    TKivObject::ReleaseTextures(drawer);
}

void TKivImage::UpdateShadow() {
    TKivSlideHost* host = GetSlideHost();
    if (!ShadowEnabled() || !m_image || m_width <= 0 || m_height <= 0 || !host)
        return;
    // A reference: the values written here stay in the object for a later retry of the shadow.
    TShadowParams& params = ShadowParams();
    int32_t shift = std::clamp(m_mipShift, 0, MaxShadowMipLevel);
    params.StartAlpha = 255;
    params.EndAlpha = 255;
    params.GradientType = 8;
    // The shadow is sized for the mip level in use: a width of 1001 at level 2 becomes 250.
    params.Width = m_image->Width() >> shift;
    params.Height = m_image->Height() >> shift;
    params.MipLevel = shift;
    // Matching parameters are not enough, since another picture of equal size has the same ones;
    // m_imageChanged covers that case. The early return above leaves the flag set, so a change is
    // not forgotten while the shadow is off.
    if (!m_shadowPicture || !m_shadowPicture->Matches(params) || m_imageChanged)
        m_shadowPicture = CreateImageShadow(host->ShadowGenerator(), host->ShadowLock(), *m_image,
                                            params, *host->Accessor(), ShadowBlurScale());
    m_imageChanged = false;
}

void TKivImage::DrawShadow(TDeviceDrawer& drawer, TPoint2F pivot) {
    UpdateShadow();
    RetryRefusedShadow(drawer);
    if (!m_shadowPicture)
        return;
    m_shadowPicture->DistanceReference = float(ShadowDistanceReference());
    // The picture's top-left corner as it is drawn.
    const TKivProjection& p = Projection();
    // With a pivot of (50, 30) the corner lies 50 units back along axis1 and 30 back along axis2
    // from the origin.
    TPoint3F corner = AddPoint3(
        p.origin, Combine3(p.axis1, p.axis2, p.axis3, -double(pivot.x), -double(pivot.y), 0));
    m_shadowPicture->Draw(drawer, corner, GetDrawOpacity(), ShadowAngle(), ShadowDistance(),
                          p.axis2, p.axis1);
}

TKivImage* FindMainImage(TKivObject* root) {
    if (!root)
        return nullptr;
    // The exact type is asked for, so a text, though derived from TKivImage, is passed over even
    // if its flag is set. The search goes depth first and ends at the first match.
    if (typeid(*root) == typeid(TKivImage)) {
        auto* image = static_cast<TKivImage*>(root);
        if (image->MainImage())
            return image;
    }
    for (TKivObject* child : root->Children())
        if (TKivImage* found = FindMainImage(child))
            return found;
    return nullptr;
}

// ---- TKivText -------------------------------------------------------------------------------

TKivText::TKivText(TKivObject* parent, WideString guid)
    : TKivImage(parent, std::move(guid)), m_producer(new TTextProducer) {
    // Each line goes through the macros as the producer processes it. The callback holds this
    // object's address, and Dispose releases the producer before the rest.
    m_producer->SetOnProcessLine(
        [this](TTextProducer&, WideString& line) { line = ExpandMacros(line); });
}

void TKivText::Dispose() {
    m_producer.reset();
    TKivImage::Dispose();
}

void TKivText::InitDefaults() {
    TKivImage::InitDefaults();
    m_parser.SetCallback(TMacroValueCallback::Bind<&TKivText::GetMacroValue>(this));
    m_antiAliased = false;
    m_mipMapped = true;
    SetShadowEnabled(true);
    m_alignment = taCenter;
}

bool TKivText::IsCaption() const {
    auto* button = dynamic_cast<TKivButton*>(Parent());
    // A text placed inside a button without being its caption does not count.
    return button && button->Caption() == this;
}

void TKivText::AttachToButton() {
    auto* button = dynamic_cast<TKivButton*>(Parent());
    if (!button)
        return;
    // Clicks on the text must reach the button beneath it.
    SetTransparentForClick(true);
    SetMipMapped(button->MipMapped());
}

// Decides where the colour goes. With one colour for all states it is part of the rendered
// picture; otherwise the picture is rendered white and tinted on drawing, so a change of state
// needs no new rendering.
bool TKivText::AllColorsEqual() const {
    return m_colors[0] == m_colors[1] && m_colors[1] == m_colors[2];
}

void TKivText::SetText(const WideString& joined) {
    TRef<TStrings> lines = MakeRef<TStrings>();
    SplitLinesQuoted(joined, lines.Get());
    IStringList* own = m_producer->GetLines();
    // Equal line counts are required first, then the loop ends at the first difference. Setting
    // the same text again therefore costs no rendering.
    bool same = own->Count() == lines->Count();
    for (int32_t i = 0; same && i < own->Count(); ++i) {
        WideString a;
        WideString b;
        own->Get(i, a);
        lines->Get(i, b);
        same = a == b;
    }
    if (same)
        return;
    own->Clear();
    // Stays true when there are no lines or all of them are blank.
    m_textEmpty = true;
    for (int32_t i = 0; i < lines->Count(); ++i) {
        WideString line;
        lines->Get(i, line);
        if (!TrimW(line).empty())
            m_textEmpty = false;
        own->Add(line);
    }
    m_renderAgain = true;
    Changed = true;
}

void TKivText::SetState(uint8_t state) {
    if (state == m_state)
        return;
    m_state = state;
    Changed = true;
}

void TKivText::SetColors(TFColor normal, TFColor hover, TFColor click) {
    bool equalBefore = AllColorsEqual();
    TFColor before = m_colors[0];
    m_colors[0] = normal;
    m_colors[1] = hover;
    m_colors[2] = click;
    // Changing red, green, blue to red, green, black keeps the white picture. Going from three
    // reds to three blues, or between equal and differing colours, changes the rendered pixels.
    if (equalBefore != AllColorsEqual() || (AllColorsEqual() && !(before == normal)))
        m_renderAgain = true;
    Changed = true;
}

void TKivText::SetTextComment(bool on) {
    // One comment per slide, like the main image.
    if (on)
        ClearTextComment(RootOf(this));
    m_comment = on;
}

void TKivText::SetFontName(const WideString& name) {
    if (name == m_fontName)
        return;
    m_fontName = name;
    DropImage();
    m_renderAgain = true;
}

void TKivText::SetFontStyle(uint8_t style) {
    if (style == m_fontStyle)
        return;
    m_fontStyle = style;
    DropImage();
    m_renderAgain = true;
}

void TKivText::SetLineSpacing(int32_t spacing) {
    if (spacing == m_lineSpacing)
        return;
    m_lineSpacing = spacing;
    DropImage();
    m_renderAgain = true;
}

void TKivText::SetAlignment(uint8_t alignment) {
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    m_renderAgain = true;
}

void TKivText::LoadFromIni(TCommonIniSection* item) {
    SetText(item->ReadString(u"Text", u""));
    TFColor normal;
    IniReadColor(item, u"TextColor", normal, 0x00FFFFFFu);
    // The normal colour, packed as 0xRRGGBB, is the default for the two others. A section that
    // gives just TextColor thus ends with three equal colours.
    TColorValue normalValue = (uint32_t(normal.R) << 16) | (uint32_t(normal.G) << 8) | normal.B;
    TFColor hover;
    TFColor click;
    IniReadColor(item, u"TextColorHover", hover, normalValue);
    IniReadColor(item, u"TextColorClick", click, normalValue);
    SetColors(normal, hover, click);
    SetFontName(item->ReadString(u"FontName", u"Times New Roman"));
    SetFontStyle(IniReadFontStyle(item, u"FontStyle", 0));
    SetAlignment(uint8_t(IniReadEnumText(item, u"TextAlign", AlignNames, taCenter)));
    SetLineSpacing(IniReadInteger(item, u"LineSpacing", 0));
    m_rasterized = IniReadBool(item, u"Rasterize", false);
    m_rasterizedGuid = item->ReadString(u"RasterizedGUID", u"");
    TIntPair box;
    IniReadIntPair(item, u"BlackBoxSize", TIntPair{0, 0}, box);
    // The stored size serves until there is a picture; after that it would overwrite the size
    // already worked out.
    if (!m_image)
        SetSize(box.x, box.y);
    m_shift = Point2(IniReadFloat(item, u"ShiftX", 0), IniReadFloat(item, u"ShiftY", 0));
    // The picture's name would be taken as a file to load: only a rasterized text has one.
    ReadPictureKeys(item, m_rasterized);
    TKivObject::LoadFromIni(item);
    // ReadPictureKeys has just read this key with a default of true, so it is switched off again
    // afterwards.
    SetAntiAliased(false);
}

WideString TKivText::ExpandMacros(const WideString& line) {
    return m_parser.Parse(line);
}

WideString TKivText::GetMacroValue(TMTParser*, WideStringView macro) {
    TKivObject* root = RootOf(this);
    // Compares the exact type: under a root derived from TKivSlide the index and count macros are
    // empty.
    bool plainSlide = typeid(*root) == typeid(TKivSlide);
    // The index counts from 0, so the first slide shows 1.
    if (macro == KivMacroSlideIndex)
        return plainSlide ? IntToTextW(static_cast<TKivSlide*>(root)->SlideIndex() + 1)
                          : WideString();
    if (macro == KivMacroSlidesCount) {
        TKivSlideHost* host = GetSlideHost();
        return plainSlide && host ? IntToTextW(host->SlideCount()) : WideString();
    }
    TKivImage* main = FindMainImage(root);
    if (!main)
        return {};
    if (macro == KivMacroPathNameExt)
        return main->ImageName();
    if (macro == KivMacroWidth)
        return main->Image() ? IntToTextW(main->Image()->Width()) : WideString();
    if (macro == KivMacroHeight)
        return main->Image() ? IntToTextW(main->Image()->Height()) : WideString();
    bool date = macro == KivMacroExifDate || macro == KivMacroExifTime;
    bool comment = macro == KivMacroExifComment;
    if (!date && !comment && macro != KivMacroExifDescription)
        return {};
    // Read again for every occurrence: the picture's file is the one source of the facts.
    try {
        TKivSlideHost* host = GetSlideHost();
        TOwned<TStream> stream = host ? host->Accessor()->OpenStream(main->ImageName()) : nullptr;
        if (!stream)
            return {};
        // Cleared first, otherwise a picture lacking a field could show the one read from an
        // earlier picture.
        m_exif.Clear();
        m_exif.ReadFromStream(*stream);
        // Exif texts are written in the picture maker's ANSI code page, not in UTF-8.
        if (date)
            return AnsiCodePageToWide(m_exif.DateTime());
        return TrimW(
            AnsiCodePageToWide(comment ? m_exif.UserComment() : m_exif.ImageDescription()));
    } catch (const std::exception&) {
        // A failed allocation included: a macro's value is never worth the show.
        return {};
    }
}

TOwned<TStream> TKivText::OpenOutlines() {
    TKivSlideHost* host = GetSlideHost();
    if (!host)
        return nullptr;
    // The key is made from the producer's present settings, so Measure must have run before this
    // is called.
    return host->OpenTextOutlines(MakeVectTextKey(*m_producer));
}

// Hands the text's settings to the producer and expands its lines. EnsureImage compares these same
// settings to find out whether the text must be rendered again.
void TKivText::Measure() {
    m_producer->SetFontName(m_fontName);
    m_producer->SetFontStyle(m_fontStyle);
    m_producer->SetAlignment(m_alignment);
    m_producer->SetLineSpacing(float(m_lineSpacing));
    m_producer->ProcessLines();
}

TPoint2F TKivText::MeasuredSize() {
    // The size at scale 1 is kept once it has a height; RenderText replaces it whenever the text
    // is rendered.
    if (m_measured.y <= 0) {
        Measure();
        TOwned<TStream> outlines = OpenOutlines();
        TRectF rect;
        m_producer->Measure(outlines.get(), rect, 1);
        m_measured = Point2(double(rect.right) - rect.left, double(rect.bottom) - rect.top);
    }
    return m_measured;
}

void TKivText::RenderText() {
    // Cleared before the work, so that a request raised during it is not lost.
    m_renderAgain = false;
    TKivSlide* slide = dynamic_cast<TKivSlide*>(RootOf(this));
    // A text depends on the sizes of the objects around it, so the slide sizes its pictures first,
    // unless that pass is already running.
    if (slide && !slide->Measuring())
        slide->SizePictures();
    Measure();
    TOwned<TStream> outlines = OpenOutlines();
    TRectF rect;
    m_producer->Measure(outlines.get(), rect, 1);
    double width = double(rect.right) - rect.left;
    double height = double(rect.bottom) - rect.top;
    // Written as negations so that NaN also ends here. Both pictures are released, since an empty
    // text must not go on showing its old one.
    if (!(height > 0) || !(width > 0)) {
        DropImage();
        m_previousImage.reset();
        return;
    }
    bool caption = IsCaption();
    // A text that grows from 20 to 40 units has a ratio of 2. The key points are multiplied by it
    // below, so the letters keep their size although the scale refers to the height of the whole
    // text. A caption is measured against its button and needs no such correction.
    m_sizeRatio = (m_measured.y > 0 && !caption) ? float(height / m_measured.y) : 1.0f;
    m_measured = Point2(width, height);

    double scale = 0;
    if (caption) {
        auto* button = static_cast<TKivButton*>(Parent());
        double m = LargestKeyScale(*button);
        // Two percentages are multiplied, hence 10000. With 50 for the caption, 100 for the
        // button, a required height of 80 and a measured height of 20 the scale is 2.
        scale = std::fabs(Values().ScaleY) * m * button->RequiredHeight() / 10000.0 / height;
    } else {
        // The largest key scale is taken, so one rendering has enough pixels for the moment when
        // the text is biggest.
        double m = LargestKeyScale(*this);
        // Before the first measuring pass has seen the text placed, its required height is
        // unknown: a text at scale 100 is as high as its container on screen.
        double required = RequiredHeight();
        if (!(required > 0)) {
            float cw = 0;
            float ch = 0;
            GetContainerSize(cw, ch);
            required = ch * Length3(GetContainerTransform().axis2);
        }
        scale = m * m_sizeRatio * required / 100.0 / height;
    }
    // A scale that is no positive number would draw nothing sensible (and the halving below
    // would never end): no text.
    if (!std::isfinite(scale) || !(scale > 0)) {
        DropImage();
        m_previousImage.reset();
        return;
    }
    // Each halving quarters the area: 5000 x 4000 is 20,000,000 pixels and becomes 2500 x 2000, or
    // 5,000,000, which meets the area bound.
    while (scale * height > RasterMaxSide || scale * width > RasterMaxSide ||
           width * height * scale * scale > RasterMaxArea)
        scale /= 2;
    // The picture is drawn at the scale its name carries; its canvas must fit at that scale.
    for (int halvings = 0;; ++halvings) {
        double canvasWidth = 0;
        double canvasHeight = 0;
        m_producer->CanvasSize(outlines.get(), TextKeyScale(float(scale)), canvasWidth,
                               canvasHeight);
        if (TextCanvasFits(canvasWidth, canvasHeight))
            break;
        if (halvings == CanvasMaxHalvings) {
            DropImage();
            m_previousImage.reset();
            return;
        }
        scale /= 2;
    }
    m_rasterScale = float(scale);

    TColorValue colour = AllColorsEqual() ? Opaque(m_colors[0]) : 0xFFFFFFFFu;

    TRectF bounds;
    // Measured again at the final scale. ComputeEffectiveScale divides by the height of these
    // bounds, so they must be set before UpdateOwnTransform below.
    m_producer->Measure(outlines.get(), bounds, m_rasterScale);
    m_bounds = bounds;
    SetSize(int32_t(std::lround(double(bounds.right) - bounds.left)),
            int32_t(std::lround(double(bounds.bottom) - bounds.top)));
    // DrawPivot takes the added 1 off again.
    m_shift = Point2(double(bounds.left) + 1, double(bounds.top) + 1);
    if (m_sizeRatio != 1) {
        for (int32_t i = 0; i < KeyPoints().Count(); ++i) {
            TKeyValues& v = KeyPoints().KeyPoint(i)->Values;
            v.ScaleX *= m_sizeRatio;
            v.ScaleY *= m_sizeRatio;
        }
        m_sizeRatio = 1;
        // The time stays the same; setting it again brings the current values in line with the
        // rescaled key points.
        KeyPoints().SetTime(KeyPoints().CurrentTime());
    }
    if (!caption && m_height != 0) {
        float cw = 0;
        float ch = 0;
        GetContainerSize(cw, ch);
        // Either choice makes the height decide. In a 1600 x 900 container a 400 x 100 text is
        // relatively wider, and covering scales it by 900 / 100 = 9; a 100 x 100 text is narrower,
        // and placing it inside also gives 9.
        bool wider = ch > 0 && m_height > 0 && double(cw) / ch >= double(m_width) / m_height;
        SetFitMode(wider ? kfmPlaceInto : kfmCover);
    }
    // The origin read below depends on the new size and fit mode.
    UpdateOwnTransform();
    m_lineHeight = m_producer->LineHeight(outlines.get(), m_rasterScale);

    TPoint3F origin = Projection().origin;
    double px = double(origin.x) + Pivot().x;
    double py = double(origin.y) + Pivot().y;
    // The part of the corner's position below a whole pixel: 100.25 gives 0.25, and with floor
    // -0.25 gives 0.75. It is rendered into the picture through the key, and DrawPivot takes it
    // off the position, so it does not count twice.
    m_subPixel = Point2(px - std::floor(px), py - std::floor(py));
    WideString key = MakeTextKey(*m_producer, colour, m_subPixel, m_rasterScale);
    // An equal key means equal pixels, so the picture is kept. After DropImage there is none, and
    // it is loaded again in spite of the equal key.
    if (m_image && key == m_renderedKey)
        return;
    m_renderedKey = key;
    TKivSlideHost* host = GetSlideHost();
    if (!host)
        return;
    TOwned<TImage> image = host->Accessor()->LoadImage(key);
    if (image)
        AdoptPicture(std::move(image));
}

void TKivText::AdoptPicture(TOwned<TImage> image) {
    if (!m_rasterized) {
        // The rendered canvas also holds overhangs and a margin, so the measured size is put back
        // after SetImage has taken the canvas size.
        const int32_t w = m_width;
        const int32_t h = m_height;
        SetImage(std::move(image));
        SetSize(w, h);
        return;
    }
    SetImage(std::move(image));
    // The size stored with the text takes precedence over the pixel size of its picture.
    if (m_rasterizedSize.cx != 0 || m_rasterizedSize.cy != 0)
        SetSize(m_rasterizedSize.cx, m_rasterizedSize.cy);
    int32_t lines = std::max(1, Lines()->Count());
    // The line height is worked back from the total. Three lines with a spacing of 50 count as 2 x
    // 50 / 200 + 3 = 3.5 lines, so a height of 350 gives 100. A strongly negative spacing can
    // bring the divisor to 0 or below, and then the whole height is used.
    double divisor = (lines - 1) * double(m_lineSpacing) / 200.0 + lines;
    m_lineHeight = divisor > 0 ? float(m_height / divisor) : float(m_height);
}

TPoint2F TKivText::DrawPivot(TPoint2F pivot) const {
    if (m_rasterized)
        return pivot;
    return Point2(double(pivot.x) + m_shift.x - 1 + m_subPixel.x,
                  double(pivot.y) + m_shift.y - 1 + m_subPixel.y);
}

void TKivText::EnsureImage() {
    if (m_rasterized) {
        if (m_image)
            return;
        TKivSlideHost* host = GetSlideHost();
        if (!host)
            return;
        TOwned<TImage> image = host->Accessor()->LoadImage(m_imageName);
        if (!image)
            return;
        // Saved before AdoptPicture, because SetImage inside it overwrites the width and height.
        m_rasterizedSize = {m_width, m_height};
        AdoptPicture(std::move(image));
        return;
    }
    const TFontParams& font = m_producer->Font();
    // The setters change just the object's own fields; the producer still holds what was last
    // measured, and a difference between the two calls for a rendering.
    bool differs = font.Name != m_fontName || font.Style != m_fontStyle ||
                   m_producer->Alignment() != m_alignment ||
                   m_producer->LineSpacing() != float(m_lineSpacing);
    if (!m_image || differs || m_renderAgain)
        RenderText();
}

void TKivText::ComputeEffectiveScale(float cw, float ch) {
    double t = double(m_bounds.bottom) - m_bounds.top;
    // A rasterized text, or one not rendered yet, fits like any picture.
    if (m_rasterized || !(t > 0)) {
        TKivObject::ComputeEffectiveScale(cw, ch);
        return;
    }
    // Both factors use the height, so the letters keep their proportions. A scale of 50 in a
    // container 600 high, with bounds 300 high, gives 50 x 600 / (100 x 300) = 1.
    m_scaleX = float(Values().ScaleX * ch / (100.0 * t));
    m_scaleY = float(Values().ScaleY * ch / (100.0 * t));
}

void TKivText::UpdateTransform() {
    if (m_rasterized) {
        TKivImage::UpdateTransform();
        return;
    }
    TKivSlide* slide = dynamic_cast<TKivSlide*>(RootOf(this));
    // During the measuring pass the text is left out: its rendering needs the sizes which that
    // pass is still finding.
    if (slide && slide->Measuring())
        return;
    EnsureImage();
    UpdateOwnTransform();
    UpdateChildren();
}

bool TKivText::HitTest(float x, float y, TPoint2F& own) {
    if (!TKivObject::HitTest(x, y, own))
        return false;
    if (m_rasterized)
        return true;
    // The picture may carry the rectangles of its lines, and then a click between or beside them
    // misses. Without them the whole box counts as hit.
    auto* lines = FindStoreDependent<TRectListWrapper>(m_image.get());
    if (!lines)
        return true;
    // Subtracting Pivot() turns a point relative to the pivot into one relative to the corner:
    // with a pivot offset of -50, an x of 10 becomes 60.
    return PointInRects(lines->Rects, int32_t(std::lround(own.x - Pivot().x)),
                        int32_t(std::lround(own.y - Pivot().y)));
}

void TKivText::PrepareTextures(TDeviceDrawer& drawer) {
    // While textures are prepared the host can stop a long rendering. The callback is removed on
    // both ways out, so that text work outside this call does not consult it.
    m_producer->SetOnProgress(
        [](TTextProducer&, bool& stop) { stop = !TKivSlideHost::ContinueLoading(); });
    try {
        TKivImage::PrepareTextures(drawer);
    } catch (...) {
        m_producer->SetOnProgress(nullptr);
        throw;
    }
    m_producer->SetOnProgress(nullptr);
}

TImageDrawParams TKivText::GetDrawParams() {
    TImageDrawParams params = TKivImage::GetDrawParams();
    // Tinting goes together with the white rendering; with equal colours the picture already has
    // its colour.
    params.Colorize = !AllColorsEqual();
    params.Color = StateColor(m_state);
    return params;
}

double TKivText::ShadowDistanceReference() {
    // Based on the line height instead of the area, so a longer text does not throw its shadow
    // further.
    return std::round(m_lineHeight * 3);
}

double TKivText::ShadowBlurScale() {
    // The rounded line height is reduced to the mip level in use: 40 at level 1 is 20, and 20 /
    // 400 x 1.1 = 0.055. The clamp rules out a negative shift count, which C++ leaves undefined.
    return double(int64_t(std::lround(m_lineHeight)) >> std::clamp(m_mipShift, 0, 31)) / 400.0 *
           1.1;
}
