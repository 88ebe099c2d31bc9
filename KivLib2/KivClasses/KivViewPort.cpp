/*
 * Draws a viewport's content through the masks among its children. An outermost Draw loads the
 * mask pictures, turns each mask into a record and passes them to the drawer with the viewport
 * itself; a Draw that arrives while that one is running draws the children that are not masks. The
 * nesting counter tells the two apart, so it has to be balanced on every exit. UpdateTransform
 * switches the slide to off-screen rendering when there is masked content to compose.
 */
#include "KivLib2/KivClasses/KivViewPort.h"

#include "KivLib2/KivClasses/KivMasks.h"
#include "KivLib2/KivClasses/KivSlide.h"
#include "KivLib2/KivClasses/KivSlideHost.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniUtils.h"

#include <algorithm>

TKivObjectFactory ViewPortNextFactory();

// Names not handled here go to the next factory in the chain; the result is null when there is
// none.
TKivObject* CreateViewPortObject(const WideString& typeName, TKivObject* parent,
                                 const WideString& guid) {
    if (typeName == u"viewport")
        return TKivObject::Create<TKivViewPort>(parent, guid);
    if (typeName == u"mask")
        return TKivObject::Create<TKivMask>(parent, guid);
    TKivObjectFactory next = ViewPortNextFactory();
    return next ? next(typeName, parent, guid) : nullptr;
}

// ---- TKivViewPort ---------------------------------------------------------------------------

TKivViewPort::TKivViewPort(TKivObject* parent, WideString guid)
    : TKivObject(parent, std::move(guid)) {}

void TKivViewPort::InitDefaults() {
    SetBkFillMode(0);
    m_color = TFColor{0, 255, 0};
    SetSize(1, 1);
}

void TKivViewPort::SetBkFillMode(uint8_t mode) {
    if (mode == m_fillMode)
        return;
    m_fillMode = mode;
    Changed = true;
}

void TKivViewPort::LoadFromIni(TCommonIniSection* item) {
    // A missing key resets the fill mode to 0, whereas colour and size fall back to their present
    // values.
    SetBkFillMode(IniReadBool(item, u"BkFillMode", false) ? 1 : 0);
    TColorValue current = (uint32_t(m_color.R) << 16) | (uint32_t(m_color.G) << 8) | m_color.B;
    IniReadColor(item, u"BkColor", m_color, current);
    TIntPair size;
    IniReadIntPair(item, u"Size", TIntPair{m_width, m_height}, size);
    SetSize(size.x, size.y);
    TKivObject::LoadFromIni(item);
}

// Builds a new list on each call, in child order; the pointers stay owned elsewhere.
std::vector<TKivMask*> TKivViewPort::Masks() const {
    std::vector<TKivMask*> masks;
    for (TKivObject* child : Children())
        if (auto* mask = dynamic_cast<TKivMask*>(child))
            masks.push_back(mask);
    return masks;
}

bool TKivViewPort::AnyVisibleMask() {
    for (TKivMask* mask : Masks())
        if (mask->Visible() && mask->GetOpacity() > 0)
            return true;
    return false;
}

TMaskRecord TKivViewPort::MakeMaskRecord(TKivMask& mask) {
    TMaskRecord record;
    record.Image = mask.Image();
    record.Position = mask.Projection().origin;
    // The pivot changes sign: (10, 5) is recorded as (-10, -5).
    record.Pivot = Point2(-double(mask.Pivot().x), -double(mask.Pivot().y));
    record.AxisX = mask.Projection().axis1;
    record.AxisY = mask.Projection().axis2;
    record.Params = mask.GetDrawParams();
    // A hidden mask keeps its record at zero opacity, so records and masks still match one to one.
    if (!mask.Visible())
        record.Params.Opacity = 0;
    return record;
}

void TKivViewPort::Draw(TDeviceDrawer& drawer) {
    ++m_nesting;
    try {
        if (m_nesting == 1) {
            DrawSelf(drawer);
        } else {
            for (TKivObject* child : Children())
                if (!dynamic_cast<TKivMask*>(child))
                    drawer.DrawItem(child);
        }
    } catch (...) {
        // Without this decrement, an exception would leave the count raised and the next outermost
        // Draw would paint the children unmasked.
        --m_nesting;
        throw;
    }
    --m_nesting;
    MarkDrawnOpacity(GetOpacity());
    Changed = false;
}

void TKivViewPort::DrawSelf(TDeviceDrawer& drawer) {
    // With no visible mask nothing is drawn at all, not even the unmasked content.
    if (!m_visible || !(GetOpacity() > 0) || !AnyVisibleMask() || !IsSideVisible())
        return;
    const std::vector<TKivMask*> masks = Masks();
    // Every mask has its picture, and is placed by it, before any is handed over.
    for (TKivMask* mask : masks) {
        mask->EnsureImage();
        mask->RetryRefusedPicture(drawer);
    }
    std::vector<TMaskRecord> records;
    for (TKivMask* mask : masks) {
        records.push_back(MakeMaskRecord(*mask));
        // The nested Draw skips masks, so their drawn state is updated here.
        mask->MarkDrawn();
    }
    // Packed as 0xRRGGBB: the default 0, 255, 0 becomes 0x00FF00.
    TColorValue colour = (uint32_t(m_color.R) << 16) | (uint32_t(m_color.G) << 8) | m_color.B;
    drawer.DrawMasked(this, records, m_fillMode, colour, nullptr);
}

// The viewport must already belong to a slide. OffScreen is only ever raised here, so hiding the
// masks later does not clear it.
void TKivViewPort::UpdateTransform() {
    TKivObject::UpdateTransform();
    bool visibleMask = AnyVisibleMask();
    TKivSlide* slide = GetSlide();
    // Either fill mode: the masked content is composed only while the slide renders off
    // screen, so a filled background needs it as much as one that shows what lies below.
    if (!slide->OffScreen && m_visible && GetOpacity() > 0 && visibleMask)
        slide->OffScreen = true;
}

// ---- TKivMask -------------------------------------------------------------------------------

void TKivMask::InitDefaults() {
    m_antiAliased = false;
    m_simpleBlur = false;
    m_filtering = kflDefault;
    m_mipMapped = false;
}

void TKivMask::LoadFromIni(TCommonIniSection* item) {
    TKivImage::LoadFromIni(item);
    // These follow the base load so that they override whatever it read.
    SetAntiAliased(false);
    SetMipMapped(false);
    // A mask's picture never has a border: the border keys are read and left alone.
    TKivBorderParams border = BorderParams();
    if (border.BorderEnabled || border.CropEnabled) {
        border.BorderEnabled = false;
        border.CropEnabled = false;
        SetBorderParams(border);
    }
}

// Does nothing once a picture is held. After a failed load m_image stays null, so the next call
// tries again.
void TKivMask::EnsureImage() {
    if (m_image)
        return;
    TKivSlideHost* host = GetSlideHost();
    if (!host)
        return;
    TOwned<TImage> image = host->Accessor()->LoadImage(MaskPrefix + m_imageName);
    m_previousImage.reset();
    if (image)
        AdoptPicture(std::move(image));
}

// Opacities are percentages and multiply: a mask at 50 in a viewport at 40 gives 20.
float TKivMask::GetDrawOpacity() {
    if (auto* port = dynamic_cast<TKivViewPort*>(Parent()))
        return GetOpacity() * port->GetOpacity() / 100.0f;
    return GetOpacity();
}

void TKivMask::PrepareTextures(TDeviceDrawer& drawer) {
    EnsureImage();
    if (m_image && drawer.Ready)
        drawer.PrepareImage(m_image.get(), GetDrawParams());
    TKivImage::PrepareTextures(drawer);
}

// Unlike preparation, release does not depend on drawer.Ready.
void TKivMask::ReleaseTextures(TDeviceDrawer& drawer) {
    if (m_image)
        drawer.ReleaseImage(m_image.get());
    TKivImage::ReleaseTextures(drawer);
}

void TKivMask::MarkDrawn() {
    MarkDrawnOpacity(GetOpacity());
    Changed = false;
}
