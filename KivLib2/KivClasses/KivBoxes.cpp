/*
 * Creates slide objects from their type names and implements the box and the button. A box builds
 * a fresh drawing record from its fields for each draw or shadow preparation and keeps the
 * renderer's cached object between draws. A button is an image whose picture comes from a theme:
 * setters and theme loading mark it for reload, and EnsureImage later fits the width to the
 * caption and fetches the face for the current state. Both make their shadows while textures are
 * prepared, ahead of drawing.
 */
#include "KivLib2/KivClasses/KivBoxes.h"

#include "KivLib2/KivClasses/KivSlideHost.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixIniUtils.h"

#include <algorithm>
#include <cmath>

namespace {

// LoadFromIni casts the result of IniReadEnum straight to the fill mode, so the order here has to
// agree with the kbf values.
constexpr WideStringView FillModeNames[] = {u"Solid", u"HGradient", u"VGradient", u"TLBRGradient",
                                            u"TRBLGradient"};

TColorValue BoxColor(TFColor c, uint8_t alpha) {
    return MakeARGB(c.R, c.G, c.B, alpha);
}

} // namespace

// Any mode without a case of its own, kbfSolid included, is drawn solid.
uint8_t BoxFillType(uint8_t fillMode) {
    switch (fillMode) {
    case kbfHGradient:
        return BoxFillHorizontalRight;
    case kbfVGradient:
        return BoxFillVerticalDown;
    case kbfTLBRGradient:
        return BoxFillDiagonalTLtoBR;
    case kbfTRBLGradient:
        return BoxFillDiagonalTRtoBL;
    default:
        return BoxFillSolid;
    }
}

// ---- Factory --------------------------------------------------------------------------------

TKivObject* CreateObjectByType(const WideString& typeName, TKivObject* parent,
                               const WideString& guid) {
    // Two names share one class here and differ by a flag, as do "text" and "textcomment" below.
    // Names are compared exactly, letter case included.
    if (typeName == u"image" || typeName == u"mainimage") {
        auto* image = TKivObject::Create<TKivImage>(parent, guid);
        if (typeName == u"mainimage")
            image->SetMainImage(true);
        return image;
    }
    if (typeName == u"box")
        return TKivObject::Create<TKivBox>(parent, guid);
    if (typeName == u"text" || typeName == u"textcomment") {
        auto* text = TKivObject::Create<TKivText>(parent, guid);
        if (typeName == u"textcomment")
            text->SetTextComment(true);
        return text;
    }
    if (typeName == u"button")
        return TKivObject::Create<TKivButton>(parent, guid);
    if (typeName == u"frame")
        return TKivObject::Create<TKivFrame>(parent, guid);
    // An unknown name creates nothing, so the caller has to expect null.
    return nullptr;
}

// ---- TKivBox --------------------------------------------------------------------------------

TKivBox::TKivBox(TKivObject* parent, WideString guid) : TKivObject(parent, std::move(guid)) {}

// The box owns the renderer's cached object. The pointer is cleared after freeing, so a second
// call or a later record does not pick up a dead object.
void TKivBox::Dispose() {
    FreeObject(m_box.RendererCache);
    m_box.RendererCache = nullptr;
    m_shadowPicture.reset();
    TKivObject::Dispose();
}

// Changed is raised on a real difference and not lowered otherwise, so a change noted earlier is
// not lost.
void TKivBox::SetFill(uint8_t mode, TFColor color1, uint8_t alpha1, TFColor color2,
                      uint8_t alpha2) {
    if (mode != m_fillMode || !(color1 == m_color1) || !(color2 == m_color2) ||
        alpha1 != m_alpha1 || alpha2 != m_alpha2)
        Changed = true;
    m_fillMode = mode;
    m_color1 = color1;
    m_color2 = color2;
    m_alpha1 = alpha1;
    m_alpha2 = alpha2;
}

void TKivBox::LoadFromIni(TCommonIniSection* item) {
    TIntPair size;
    IniReadIntPair(item, u"Size", TIntPair{0, 0}, size);
    SetSize(size.x, size.y);
    uint8_t mode = uint8_t(IniReadEnum(item, u"FillMode", FillModeNames, kbfSolid));
    TFColor c1;
    TFColor c2;
    IniReadColor(item, u"Color1", c1, 0);
    IniReadColor(item, u"Color2", c2, 0);
    auto alpha = [&](WideStringView key) {
        // The clamp comes before the narrowing: 300 becomes 255, where a bare cast would wrap it
        // to 44. A missing key means opaque.
        return uint8_t(std::clamp(IniReadInteger(item, key, 255), 0, 255));
    };
    SetFill(mode, c1, alpha(u"Alpha1"), c2, alpha(u"Alpha2"));
    bool antiAliased = IniReadBool(item, u"Antialiased", false);
    if (antiAliased != m_antiAliased)
        Changed = true;
    m_antiAliased = antiAliased;
    TKivObject::LoadFromIni(item);
}

TBoxRecord TKivBox::MakeBoxRecord() {
    TBoxRecord box;
    // The record borrows the cached object; whoever passes it to the drawer must store the pointer
    // back afterwards, as DrawSelf does.
    box.RendererCache = m_box.RendererCache;
    box.Opacity = GetOpacity();
    // A box without height has no slant to give its diagonals.
    box.GradientRatio = m_height != 0 ? float(double(m_width) / m_height) : 1.0f;
    box.Color1 = BoxColor(m_color1, m_alpha1);
    box.Color2 = BoxColor(m_color2, m_alpha2);
    box.AntiAliased = m_antiAliased;
    box.FillType = BoxFillType(m_fillMode);
    // A solid box gets the same colour at both ends, whatever second colour is set.
    if (box.FillType == BoxFillSolid)
        box.Color2 = box.Color1;
    return box;
}

void TKivBox::DrawSelf(TDeviceDrawer& drawer) {
    if (!m_visible || !IsSideVisible())
        return;
    TPoint3F c[4];
    GetCorners(0, c);
    TPoint3F xEdge = SubPoint3(c[0], c[1]);
    TPoint3F yEdge = SubPoint3(c[0], c[3]);
    TBoxRecord box = MakeBoxRecord();
    if (ShadowEnabled()) {
        // The shadow is drawn before the box, so the box covers it. UpdateShadow also fills
        // ShadowParams, which the retry below reads again.
        UpdateShadow(box);
        if (TKivSlideHost* host = GetSlideHost())
            RetryRefusedShadow(m_shadowPicture, m_shadowRetry, drawer, [&] {
                return CreateBoxShadow(host->ShadowGenerator(), host->ShadowLock(), ShadowParams(),
                                       *host->Accessor());
            });
        if (m_shadowPicture) {
            // The geometric mean of the sides: a box of 400 by 100 gives 200.
            m_shadowPicture->DistanceReference = float(std::sqrt(double(m_width) * m_height));
            m_shadowPicture->Draw(drawer, c[0], box.Opacity, ShadowAngle(), ShadowDistance(), yEdge,
                                  xEdge);
        }
    }
    // The drawer may replace its cached object; the box keeps whatever it left.
    try {
        drawer.DrawBox(c[0], TPoint2F{0, 0}, xEdge, yEdge, box);
    } catch (...) {
        // The pointer is stored on failure too. Otherwise m_box could keep an object the drawer
        // has already replaced, and Dispose would free it again.
        m_box.RendererCache = box.RendererCache;
        throw;
    }
    m_box.RendererCache = box.RendererCache;
}

// A shadow still waiting for another attempt counts as a change, so the box asks to be drawn
// although none of its own values moved.
bool TKivBox::IsChanged() {
    return TKivObject::IsChanged() || (ShadowEnabled() && m_shadowPicture &&
                                       m_shadowRetry.WantsDraw(m_shadowPicture->Picture.get()));
}

void TKivBox::UpdateShadow(const TBoxRecord& box) {
    TKivSlideHost* host = GetSlideHost();
    if (!host)
        return;
    // This is a reference to the object's own parameters, so they stay filled for later use. The
    // shadow is made anew just when they no longer match the one held.
    TShadowParams& params = ShadowParams();
    params.Width = m_width;
    params.Height = m_height;
    params.StartAlpha = m_alpha1;
    params.EndAlpha = m_alpha2;
    params.GradientType = box.FillType;
    params.MipLevel = 0;
    if (!m_shadowPicture || !m_shadowPicture->Matches(params))
        m_shadowPicture =
            CreateBoxShadow(host->ShadowGenerator(), host->ShadowLock(), params, *host->Accessor());
}

void TKivBox::PrepareTextures(TDeviceDrawer& drawer) {
    if (drawer.Ready && ShadowEnabled()) {
        UpdateShadow(MakeBoxRecord());
        // Without a slide host UpdateShadow returns early, and there may be no shadow to prepare.
        if (m_shadowPicture)
            m_shadowPicture->PrepareTextures(drawer);
    }
    TKivObject::PrepareTextures(drawer);
}

void TKivBox::ReleaseTextures(TDeviceDrawer& drawer) {
    if (m_shadowPicture)
        m_shadowPicture->ReleaseTextures(drawer);
    TKivObject::ReleaseTextures(drawer);
}

// ---- TKivButton -----------------------------------------------------------------------------

TKivButton::TKivButton(TKivObject* parent, WideString guid) : TKivImage(parent, std::move(guid)) {}

void TKivButton::Dispose() {
    for (TOwned<TImage>& face : m_faces)
        face.reset();
    TKivImage::Dispose();
}

void TKivButton::InitDefaults() {
    TKivImage::InitDefaults();
    m_mipMapped = false;
}

// The caption is the first child, provided it is a text. Callers must handle null, as a button may
// have no children or another kind of child in front.
TKivText* TKivButton::Caption() const {
    if (ChildCount() == 0)
        return nullptr;
    return dynamic_cast<TKivText*>(Child(0));
}

void TKivButton::SetTheme(const WideString& name) {
    // The same name in another letter case is no change, but a theme that has not loaded yet is
    // tried again.
    if (LowerCaseW(name) == LowerCaseW(m_theme) && m_themeLoaded)
        return;
    m_theme = name;
    LoadTheme();
}

void TKivButton::SetState(uint8_t state) {
    if (state == m_state)
        return;
    // The picture is not fetched here; EnsureImage does that later. Stored faces stay valid, as
    // each belongs to one state.
    m_state = state;
    m_reloadTheme = true;
    Changed = true;
}

void TKivButton::SetHsl(int32_t hue, int32_t saturation, int32_t lightness) {
    if (hue == m_hue && saturation == m_saturation && lightness == m_lightness)
        return;
    m_hue = hue;
    m_saturation = saturation;
    m_lightness = lightness;
    // Faces of other colours are of no use any more.
    for (TOwned<TImage>& face : m_faces)
        face.reset();
    m_reloadTheme = true;
    Changed = true;
}

void TKivButton::SetOpacities(float button, float caption) {
    if (button != m_buttonOpacity || caption != m_captionOpacity)
        Changed = true;
    m_buttonOpacity = button;
    m_captionOpacity = caption;
}

// Besides returning the face's opacity this sets the caption's. With an own opacity of 80, a
// button value of 50 and a caption value of 100, the face gets 40 and the caption 80.
float TKivButton::GetDrawOpacity() {
    float own = GetOpacity();
    if (TKivText* caption = Caption())
        caption->Values().Opacity = own * m_captionOpacity / 100.0f;
    return own * m_buttonOpacity / 100.0f;
}

void TKivButton::LoadFromIni(TCommonIniSection* item) {
    SetOpacities(float(IniReadFloat(item, u"BtnOpacity", 100)),
                 float(IniReadFloat(item, u"TxtOpacity", 100)));
    SetHsl(IniReadInteger(item, u"Hue", 0), IniReadInteger(item, u"Saturation", 0),
           IniReadInteger(item, u"Lightness", 0));
    TKivImage::LoadFromIni(item);
    if (TKivText* caption = Caption())
        caption->AttachToButton();
    // The theme must be set before the minimum width is read: a first load puts the theme's own
    // minimum into m_minWidth, which then serves as the default for a missing key.
    SetTheme(item->ReadString(u"Theme", u""));
    float minWidth = float(IniReadFloat(item, u"BtnMinWidth", m_minWidth));
    float offset = float(IniReadFloat(item, u"BtnOffsetX", 100));
    if (minWidth != m_minWidth || offset != m_captionOffset)
        Changed = true;
    m_minWidth = minWidth;
    m_captionOffset = offset;
    SetMipMapped(false);
}

// Both axes scale by height, which keeps the face's proportions; the width passed in is ignored.
// With ch 600, a face height of 50 and ScaleY 10, k is 0.12 and the scale 1.2, so the face comes
// out 60 high, 10 percent of ch. No height gives scale 0.
void TKivButton::ComputeEffectiveScale(float, float ch) {
    double h = m_faceHeight;
    double k = h > 0 ? ch / (100.0 * h) : 0;
    m_scaleX = float(Values().ScaleX * k);
    m_scaleY = float(Values().ScaleY * k);
}

void TKivButton::UpdateTransform() {
    // The face comes first, since fitting the caption may change its width and the transform has
    // to work with the current picture.
    EnsureImage();
    TKivObject::UpdateTransform();
}

double TKivButton::ShadowDistanceReference() {
    return double(m_height) * 3;
}

double TKivButton::ShadowBlurScale() {
    // The clamp keeps the shift within a range defined for 64 bits. A height of 800 with shift 1
    // gives 400, and so 1.1.
    return double(int64_t(m_height) >> std::clamp(m_mipShift, 0, 31)) / 400.0 * 1.1;
}

void TKivButton::FitFaceWidth() {
    TKivText* caption = Caption();
    if (!caption)
        return;
    TPoint2F measured = caption->MeasuredSize();
    double w = measured.x;
    double h = measured.y;
    double H = m_faceHeight;
    // A caption not measured yet, or a theme not loaded, leaves the width as it is and avoids a
    // division by zero.
    if (!(h > 0) || !(H > 0))
        return;
    TKeyPoint* first = caption->KeyPoints().KeyPoint(0);
    double inset = first ? 100.0 - first->Values.ScaleX : 0;
    double minimum = std::round(H * m_minWidth / 100.0);
    // The caption's height is the face height less the inset, and its width follows in proportion.
    // For H 50, ScaleX 60 (inset 40), a text of 200 by 40 and offset 100: (50 - 20) * 200 / 40 +
    // 50 = 200.
    double fitted =
        std::round((H - std::round(inset * H / 100.0)) * w / h + H * m_captionOffset / 100.0);
    // The face is at least as wide as it is high and at most 16384.
    int32_t width = int32_t(std::clamp(std::max(H, std::max(minimum, fitted)), 0.0, 16384.0));
    if (width != m_faceWidth) {
        m_faceWidth = width;
        m_reloadTheme = true;
        // Stored faces were made for the old width.
        for (TOwned<TImage>& face : m_faces)
            face.reset();
    }
}

void TKivButton::LoadTheme() {
    TKivSlideHost* host = GetSlideHost();
    if (!host)
        return;
    auto open = [&](const WideString& theme) {
        return host->Accessor()->OpenStream(host->ThemePath() + theme + u"\\" + ButtonThemeFile);
    };
    TOwned<TStream> description = open(m_theme);
    if (!description) {
        // The fallback name replaces the requested one, so the face names built later refer to the
        // theme that was really opened.
        m_theme = u"aqua";
        description = open(m_theme);
    }
    if (!description)
        return;
    TKivButtonTheme theme;
    if (!host->ReadButtonTheme(m_theme, *description, theme))
        return;
    m_themeLoaded = true;
    // The height follows each theme, while a width already fitted to the caption is kept.
    m_faceHeight = theme.Height;
    if (m_faceWidth <= 0)
        m_faceWidth = theme.Width;
    SetFiltering(theme.Filtering);
    // These defaults are for a button without a picture; a theme change on a button that has one
    // keeps its minimum width and caption scale.
    if (!m_image) {
        m_captionOffset = 100;
        m_minWidth = theme.MinWidth;
        if (TKivText* caption = Caption()) {
            // The caption is read with one key point; its scale takes the theme's inset.
            if (TKeyPoint* first = caption->KeyPoints().KeyPoint(0)) {
                // An inset of 40 gives scale 60, from which FitFaceWidth works the inset back out
                // as 100 - 60.
                first->Values.ScaleX = 100 - theme.Inset;
                first->Values.ScaleY = 100 - theme.Inset;
                caption->KeyPoints().SetTime(caption->KeyPoints().CurrentTime());
            }
        }
    }
    if (TKivText* caption = Caption())
        caption->SetColors(theme.TextColor, theme.TextColor, theme.TextColor);
    m_reloadTheme = true;
    for (TOwned<TImage>& face : m_faces)
        face.reset();
    DropImage();
}

void TKivButton::EnsureImage() {
    // Fitting runs before the early return, because a changed caption can itself demand a new
    // face.
    FitFaceWidth();
    if (m_image && !m_reloadTheme)
        return;
    TKivSlideHost* host = GetSlideHost();
    if (!host || !m_themeLoaded || m_faceHeight <= 0 || m_faceWidth <= 0)
        return;
    TOwned<TImage> face;
    // The state is compared with ksClick before it is used as an index. A clone is taken because
    // the button gives its picture away and must keep the stored face.
    if (m_state <= ksClick && m_faces[m_state])
        face = m_faces[m_state]->Clone();
    else
        face = host->Accessor()->LoadImage(
            host->ButtonFaceName(m_theme, m_state, m_faceWidth, m_hue, m_saturation, m_lightness));
    // On failure the reload mark stays set, so the old picture remains and the next call tries
    // again.
    if (!face)
        return;
    AdoptPicture(std::move(face));
    m_reloadTheme = false;
}

void TKivButton::AdoptPicture(TOwned<TImage> face) {
    if (m_state <= ksClick && IsRefusedStandIn(m_faces[m_state].get()) &&
        !IsRefusedStandIn(face.get()))
        m_faces[m_state] = face->Clone();
    SetImage(std::move(face));
    Changed = true;
}

void TKivButton::PrepareTextures(TDeviceDrawer& drawer) {
    // The shadow is made here, on the loader thread, like a picture's: not in the first draw.
    PreparePicture(drawer);
    if (m_image && drawer.Ready && m_state <= ksClick)
        m_faces[m_state] = m_image->Clone();
    TKivObject::PrepareTextures(drawer);
}

void TKivButton::ReleaseTextures(TDeviceDrawer& drawer) {
    // The stored faces give up their textures but stay in memory, ready to be cloned.
    for (TOwned<TImage>& face : m_faces)
        if (face)
            drawer.ReleaseImage(face.get());
    TKivImage::ReleaseTextures(drawer);
}
