/*
 * Implements the root of a slide's object tree: it holds the slide's place on the show's time
 * line, draws its background and passes mouse events to the objects on it. Loading fills in times
 * and background first, then the items. Updating sets the time and recomputes transforms, and
 * before that samples the tree at its key times so that pictures get sizes fit for the whole
 * animation. The background picture is loaded lazily and kept reduced to about tile size, both
 * when textures are prepared and when tiles are drawn. Setters raise Changed, which Update checks
 * before skipping a repeated time.
 */
#include "KivLib2/KivClasses/KivSlide.h"

#include "KivLib2/KivClasses/KivBoxes.h"
#include "KivLib2/KivClasses/KivImages.h"
#include "KivLib2/KivClasses/KivSlideHost.h"
#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <cmath>

namespace {

// tan 30 degrees in single precision, computed once.
const float Tan30 = float(std::tan(3.14159265358979323846 / 6));

// A show may ask for tiles far smaller than a pixel; the tiles drawn stay within this many
// per row and column.
constexpr int32_t MaxTilesPerSide = 64;

// The slide count as the show gives it, cut to the range the show source accepts.
constexpr int32_t MaxSlideCount = 16384;

TColorValue Opaque(TFColor c) {
    return MakeARGB(c.R, c.G, c.B, 255);
}

// Keeps the current colour when the key is missing, empty or not a number. The fallback -1 marks a
// failed parse, so a stored -1 is told apart by comparing the text itself: "-1" is converted,
// while "abc" leaves the colour alone.
TFColor WindowsColor(TCommonIniSection* section, const WideString& key, TFColor current) {
    WideString text = section ? section->ReadString(key, u"") : WideString();
    if (text.empty())
        return current;
    int32_t value = IniReadInteger(section, key, -1);
    if (value == -1 && text != u"-1")
        return current;
    TFColor colour;
    ColorToRGB(TColorValue(value), colour);
    return colour;
}

// Recurses from the given object downwards; objects other than buttons and texts are passed
// through for the sake of their children.
void ResetTreeStates(TKivObject* object) {
    if (auto* button = dynamic_cast<TKivButton*>(object))
        button->SetState(ksNormal);
    else if (auto* text = dynamic_cast<TKivText*>(object))
        text->SetState(ksNormal);
    for (TKivObject* child : object->Children())
        ResetTreeStates(child);
}

} // namespace

// Filter that HandleMouse gives to FindObjectAt, so objects marked transparent for clicks are
// passed over.
bool AcceptsClicks(TKivObject* object) {
    return !object->TransparentForClick();
}

// The slide has no parent object. The host must not be null, because later methods use it
// unchecked, and Dispose does not release it.
TKivSlide::TKivSlide(TKivSlideHost* host) : TKivObject(nullptr, NewGuidText()), m_host(host) {
    Assert(host != nullptr, "TKivSlide: no slide host");
    SetPosMode(kpmAbsolute);
    SetFitMode(kfmNone);
    InitTransform3(m_centerFrame, Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0),
                   Point3(0, 0, 1));
}

void TKivSlide::Dispose() {
    // The cache is a raw pointer filled in by drawing, so it is freed by hand and cleared before
    // the base class disposes of the rest.
    FreeObject(m_planeCache);
    m_planeCache = nullptr;
    m_backImage.reset();
    m_previousBackImage.reset();
    m_transition.reset();
    TKivObject::Dispose();
}

// Incoming and outgoing are durations, not moments. With start 10, end 15, incoming 2 and outgoing
// 3, the four origins give 10, 12, 15 and 18, so the outgoing transition runs after the end time.
double TKivSlide::GetAnchorTime(uint8_t origin) const {
    switch (origin) {
    case koSlideBegin:
        return m_start;
    case koTransitionInEnd:
        return m_start + m_incoming;
    case koTransitionOutBegin:
        return m_end;
    case koSlideEnd:
        return m_end + m_outgoing;
    default:
        AssertFailed("TKivSlide: unknown key-point origin");
    }
}

void TKivSlide::GetContainerSize(float& width, float& height) {
    width = float(m_width);
    height = float(m_height);
}

const TKivProjection& TKivSlide::GetContainerTransform() {
    return m_centerFrame;
}

// The slide's own surface never counts as hit, so a click on bare background finds no object here.
bool TKivSlide::HitTest(float, float, TPoint2F& own) {
    own = {};
    return false;
}

void TKivSlide::SetCenter(TPoint2F centre) {
    m_center = centre;
    InitTransform3(m_centerFrame, Point3(centre.x, centre.y, 0), Point3(1, 0, 0), Point3(0, 1, 0),
                   Point3(0, 0, 1));
    // Without this, an Update for the same time would return early and leave the objects at the
    // old centre.
    Changed = true;
}

void TKivSlide::SetPosition(float x, float y) {
    Values().X = x;
    Values().Y = y;
}

void TKivSlide::SetTimes(double start, double end, double incoming, double outgoing) {
    m_start = start;
    m_end = end;
    m_incoming = incoming;
    m_outgoing = outgoing;
    Changed = true;
}

bool TKivSlide::SetTime(double t) {
    // Negative while t lies before the slide's start.
    m_timeSinceStart = t - m_start;
    return TKivObject::SetTime(t);
}

void TKivSlide::Update(double t) {
    // The first call has no earlier time to compare with, hence the separate flag.
    if (m_everUpdated && t == m_lastUpdate && !Changed)
        return;
    SetTime(t);
    UpdateTransform();
    m_lastUpdate = t;
    m_everUpdated = true;
}

void TKivSlide::UpdateTransform() {
    OffScreen = false;
    // The eye lies on the negative z side, so its distance is the negated z. With z at -1200 and a
    // height of 600 the factor is 2 times tan 30, about 1.155. A distance or height that is not
    // positive falls back to plain tan 30, which also avoids dividing by zero.
    double eyeDistance = -double(m_host->GetEye().z);
    m_depthFactor =
        (eyeDistance > 0 && m_height > 0) ? float(eyeDistance * Tan30 / m_height) : Tan30;
    // Measuring updates the tree itself; the flag keeps an update made during it from starting
    // another measurement.
    if (!m_measuring)
        SizePictures();
    UpdateOwnTransform();
    UpdateChildren();
}

// Plays the tree through its key times, lets the children record their corners at each, then
// returns to the time it started from. The required sizes thus cover the whole animation and not
// just the current moment.
void TKivSlide::SizePictures() {
    m_keyTimes.clear();
    CollectKeyPoints(m_keyTimes);
    ResetRequiredSizes();
    m_measuring = true;
    // Must be read before the loop, since each update below moves the current time.
    m_savedTime = KeyPoints().CurrentTime();
    try {
        for (double t : m_keyTimes) {
            // The base version is called by name to go round this class's Update, with its early
            // return and its record of the last time.
            TKivObject::Update(t);
            for (TKivObject* child : Children())
                child->MeasureCorners();
            if (!TKivSlideHost::ContinueLoading())
                break;
        }
        TKivObject::Update(m_savedTime);
    } catch (...) {
        // Left set, the flag would stop all later measuring of this slide.
        m_measuring = false;
        throw;
    }
    m_measuring = false;
    // Reached also when loading was told to stop early; the sizes then rest on the key times
    // measured so far.
    ComputeRequiredSizes();
}

// ---- Reading --------------------------------------------------------------------------------

void TKivSlide::LoadFromIni(TCommonIniSection* main, TCommonIniSection* slide, int32_t index,
                            double incoming, double outgoing) {
    m_index = index;
    int32_t count = std::clamp(IniReadInteger(main, u"opt_slidescount", 0), 0, MaxSlideCount);
    auto synch = [&](int32_t n, double fallback) {
        return double(IniReadIntegerDefault64(main, u"opt_synchpos" + IntToTextW(n),
                                              int64_t(std::trunc(fallback))));
    };
    // Slide n runs from synch position n to n + 1, and slide 0 starts at 0. With a count of 3,
    // slide 2 runs from opt_synchpos2 to opt_synchpos3. A missing end position falls back to the
    // start, giving a slide of no length, as does an index outside the range.
    double start = (index > 0 && index <= count) ? synch(index, 0) : 0;
    double end = (index >= 0 && index < count) ? synch(index + 1, start) : start;
    SetTimes(start, end, incoming, outgoing);
    LoadBackground(main, slide);
    if (slide)
        SetName(slide->GetName());
    LoadItems(slide);
}

void TKivSlide::LoadBackground(TCommonIniSection* main, TCommonIniSection* slide) {
    // Defaults are set first because the reader below changes just what the section gives.
    m_backSizePercent = 100;
    m_backStyle = kbsSolid;
    m_backColor1 = TFColor{0, 0, 0};
    m_backColor2 = TFColor{0, 0, 0};
    // Both flags must be exactly "1" for the slide's own background; otherwise the show-wide keys
    // with the opt_ prefix apply.
    if (slide && slide->ReadString(u"UsePersonal", u"") == u"1" &&
        slide->ReadString(u"Pers_Fon", u"") == u"1")
        ReadBackgroundParams(slide, u"");
    else
        ReadBackgroundParams(main, u"opt_");
    Changed = true;
}

void TKivSlide::ReadBackgroundParams(TCommonIniSection* section, const WideString& prefix) {
    if (!section)
        return;
    int32_t style = IniReadInteger(section, prefix + u"bstyle", 0);
    switch (style) {
    case 1:
        m_backStyle = kbsSolid;
        m_backColor1 = WindowsColor(section, prefix + u"bname", m_backColor1);
        break;
    case 2: {
        // The current name is the fallback for a missing key. An empty name leaves the style as it
        // was, so no picture background is set up without a picture.
        WideString name = section->ReadString(prefix + u"bname", m_backName);
        SetBackgroundName(name);
        if (!name.empty())
            m_backStyle = kbsPicture;
        m_backSizePercent = float(IniReadFloat(section, prefix + u"bsize", m_backSizePercent));
        break;
    }
    case 3: {
        int32_t colorStyle = IniReadInteger(section, prefix + u"bcolorstyle", 0);
        // An unknown direction leaves style and colours untouched.
        if (colorStyle != 1 && colorStyle != 2)
            break;
        m_backStyle = colorStyle == 1 ? kbsVGradient : kbsHGradient;
        m_backColor1 = WindowsColor(section, prefix + u"bcolor1", m_backColor1);
        m_backColor2 = WindowsColor(section, prefix + u"bcolor2", m_backColor2);
        break;
    }
    default:
        break;
    }
}

void TKivSlide::SetBackground(uint8_t style, TFColor color1, TFColor color2) {
    // Compared before the assignments below overwrite the old values.
    if (style != m_backStyle || !(color1 == m_backColor1) || !(color2 == m_backColor2))
        Changed = true;
    m_backStyle = style;
    m_backColor1 = color1;
    m_backColor2 = color2;
}

void TKivSlide::SetBackgroundName(const WideString& name) {
    if (name == m_backName)
        return;
    m_backName = name;
    // Moving the image out leaves m_backImage empty, which makes EnsureBackImage load the new
    // name. The old image stays alive until then.
    if (m_backImage)
        m_previousBackImage = std::move(m_backImage);
    Changed = true;
}

void TKivSlide::SetBackgroundSizePercent(float percent) {
    if (percent != m_backSizePercent)
        Changed = true;
    m_backSizePercent = percent;
}

// ---- Background -----------------------------------------------------------------------------

void TKivSlide::EnsureBackImage() {
    // The prepared image depends on the size percentage, so a changed percentage forces a reload
    // from the source and not a rescaling of the reduced copy.
    if (m_backImage && m_preparedSizePercent == m_backSizePercent)
        return;
    m_previousBackImage.reset();
    m_backImage.reset();
    m_preparedSizePercent = m_backSizePercent;
    AdoptBackImage(m_host->Accessor()->LoadImage(m_backName));
}

// Takes ownership of the image, works out the tile size in slide units and keeps either the image
// or a reduced copy. An image without a store is dropped and m_backImage stays as it was.
void TKivSlide::AdoptBackImage(TOwned<TImage> image) {
    if (!image || !image->Store())
        return;
    const int32_t fw = image->Width(), fh = image->Height();
    if (fw <= 0 || fh <= 0) {
        m_backImage = std::move(image);
        return;
    }
    double pw = fw;
    double ph = fh;
    double w = m_width;
    double h = m_height;
    double tw = 0;
    double th = 0;
    // At 100 percent one tile covers the slide with its proportions kept. For a slide of 800 by
    // 600, a square picture gives a tile of 800 by 800, and a picture twice as wide as high gives
    // 1200 by 600.
    if (h > 0 && w / h >= pw / ph) {
        tw = m_backSizePercent / 100.0 * w;
        th = ph / pw * tw;
    } else {
        th = m_backSizePercent / 100.0 * h;
        tw = pw / ph * th;
    }
    // A tile is at least one slide unit, so the tiles drawn stay countable.
    tw = std::max(1.0, std::isfinite(tw) ? tw : 1.0);
    th = std::max(1.0, std::isfinite(th) ? th : 1.0);
    m_tileSize = Point2(tw, th);
    // Halves the picture while both sides stay at least as large as the tile. For 4000 by 3000 and
    // a tile of 800 by 600 it passes 2000 by 1500 and stops at 1000 by 750, since another step
    // would fall below the tile.
    int32_t nw = fw;
    int32_t nh = fh;
    // Halving stops at one pixel, however small the tile.
    while (!(tw * 2 > nw) && !(th * 2 > nh) && (nw > 1 || nh > 1)) {
        nw = (nw + 1) / 2;
        nh = (nh + 1) / 2;
    }
    if ((nw == fw && nh == fh) || IsRefusedStandIn(image.get())) {
        m_backImage = std::move(image);
        return;
    }
    // Stretched from the smallest level above the tile's size: a photo is decoded no larger
    // than that, and nothing of it is kept but the tile.
    try {
        // The image is not moved from until a result exists, so the handler below can still keep
        // it. A level of another type casts to null and also keeps the original.
        auto* level = dynamic_cast<TSysBitmap*>(
            image->Store()->GetLevel(MipLevelForSize({fw, fh}, nw, nh), PixelFormatByName("R8G8B8"),
                                     TSysBitmap::ClassInfo()));
        if (!level) {
            m_backImage = std::move(image);
            return;
        }
        TOwned<TSysBitmap> scaled = CreateSysBitmap(nw, nh, PixelFormatByName("R8G8B8"));
        StretchBilinear24(*level, *scaled);
        m_backImage = ImageHook(scaled.release(), true, m_backName);
    } catch (const EPictureMemory&) {
        // Short of memory: the picture as it is, which its drawer then draws as it can.
        m_backImage = std::move(image);
    }
}

void TKivSlide::DrawTiles(TDeviceDrawer& drawer, const TPoint2F c[4]) {
    EnsureBackImage();
    if (TOwned<TImage> real = m_backRetry.Retry(m_backImage.get(), *m_host->Accessor(), drawer)) {
        // Cleared first because AdoptBackImage may return without storing anything, which would
        // leave the replaced image in use.
        m_backImage.reset();
        AdoptBackImage(std::move(real));
    }
    if (!m_backImage || m_width <= 0 || m_height <= 0)
        return;
    double bw = m_backImage->Width();
    double bh = m_backImage->Height();
    if (bw <= 0 || bh <= 0 || m_tileSize.x <= 0 || m_tileSize.y <= 0)
        return;
    double W = std::round(std::hypot(double(c[1].x) - c[0].x, double(c[1].y) - c[0].y));
    double H = std::round(std::hypot(double(c[3].x) - c[0].x, double(c[3].y) - c[0].y));
    double w = m_width;
    double h = m_height;
    // Converts the tile from slide units to screen units. With a slide 800 wide shown at 1600, a
    // tile of 400 steps by 800, and a picture 500 pixels wide is stretched by 1.6.
    double stepX = W * m_tileSize.x / w;
    double stepY = H * m_tileSize.y / h;
    TPoint3F axisX = Point3(stepX / bw, 0, 0);
    TPoint3F axisY = Point3(0, stepY / bh, 0);
    double cx0 = (double(c[0].x) + c[2].x) / 2;
    double cy0 = (double(c[0].y) + c[2].y) / 2;
    // Tiles spread evenly around one centred on the slide, so the half-count is limited to 31,
    // giving at most 63 per side. A slide 800 wide with tiles of 400 gets a half-count of 1, that
    // is three tiles across.
    int32_t limit = (MaxTilesPerSide - 1) / 2;
    int32_t cx = std::min<int32_t>(limit, int32_t(std::ceil(w / m_tileSize.x / 2)));
    int32_t cy = std::min<int32_t>(limit, int32_t(std::ceil(h / m_tileSize.y / 2)));
    TImageDrawParams params;
    for (int32_t j = -cy; j <= cy; ++j)
        for (int32_t i = -cx; i <= cx; ++i)
            drawer.DrawImage(m_backImage.get(), Point3(cx0 + i * stepX, cy0 + j * stepY, 0),
                             Point2(bw / 2, bh / 2), axisX, axisY, params);
}

bool TKivSlide::IsChanged() {
    // Asks for redrawing while the retry still wants a draw, since the retry itself runs inside
    // DrawTiles.
    return TKivObject::IsChanged() ||
           (m_backStyle == kbsPicture && m_backRetry.WantsDraw(m_backImage.get()));
}

void TKivSlide::DrawSelf(TDeviceDrawer& drawer) {
    if (!m_visible)
        return;
    TPoint2F c[4];
    GetScreenCorners(c);
    // Pushes the edges out by one unit so the background reaches past the slide's border.
    c[0] = AddPoint2Offset(c[0], -1, -1);
    c[1] = AddPoint2Offset(c[1], 1, -1);
    c[3] = AddPoint2Offset(c[3], -1, 1);
    switch (m_backStyle) {
    case kbsSolid:
        DrawPlaneQuad(drawer, c[0], c[1], m_planeCache, Opaque(m_backColor1), c[3]);
        break;
    case kbsHGradient:
    case kbsVGradient: {
        TBoxRecord box;
        box.FillType = m_backStyle == kbsHGradient ? BoxFillHorizontalRight : BoxFillVerticalDown;
        box.Color1 = Opaque(m_backColor1);
        box.Color2 = Opaque(m_backColor2);
        box.RendererCache = m_planeCache;
        TPoint2F xEdge = SubPoint2(c[0], c[1]);
        TPoint2F yEdge = SubPoint2(c[0], c[3]);
        try {
            drawer.DrawBox(Point2To3(c[0], 0), TPoint2F{0, 0}, Point2To3(xEdge, 0),
                           Point2To3(yEdge, 0), box);
        } catch (...) {
            // The drawer may have replaced the cache before failing, so it is taken back on this
            // path as well; otherwise Dispose could free a stale pointer.
            m_planeCache = box.RendererCache;
            throw;
        }
        m_planeCache = box.RendererCache;
        break;
    }
    case kbsPicture:
        DrawTiles(drawer, c);
        break;
    default:
        break;
    }
}

void TKivSlide::PrepareTextures(TDeviceDrawer& drawer) {
    // Work is done once per device serial.
    if (!drawer.Ready || drawer.Serial() == m_preparedFor)
        return;
    // Shadows are made here, on whichever thread prepares the slide.
    try {
        // Transforms come first because they also settle the picture sizes.
        UpdateTransform();
        if (m_backStyle == kbsPicture) {
            EnsureBackImage();
            if (m_backImage)
                drawer.PrepareImage(m_backImage.get(), TImageDrawParams{});
        }
        TKivObject::PrepareTextures(drawer);
    } catch (...) {
        // A slide that cannot be prepared is drawn with what it has.
    }
    // Recorded after a failure too, so the slide is not prepared again for this device until
    // ReleaseTextures clears the mark.
    m_preparedFor = drawer.Serial();
}

void TKivSlide::ReleaseTextures(TDeviceDrawer& drawer) {
    if (m_backImage)
        drawer.ReleaseImage(m_backImage.get());
    TKivObject::ReleaseTextures(drawer);
    m_preparedFor = 0;
}

// ---- Mouse ----------------------------------------------------------------------------------

void TKivSlide::ResetStates() {
    ResetTreeStates(this);
}

// Returns the object under the pointer, or null. The action is filled in just when a release finds
// the object still marked as pressed; in other cases it stays empty.
TKivObject* TKivSlide::HandleMouse(uint8_t shift, float x, float y, int32_t button, uint8_t kind,
                                   bool enabled, TKivActionInfo& action) {
    // Done before any early return, so a control the pointer has left goes back to its normal
    // look.
    ResetStates();
    action = TKivActionInfo{};
    if (!enabled || (shift != 0 && shift != 8))
        return nullptr;
    TPoint2F own;
    TKivObject* o = FindObjectAt(x, y, &AcceptsClicks, own);
    if (!o)
        return nullptr;
    TKivActionInfo parsed = ParseActionText(o->Action());
    // Exact types are compared, so classes derived from these take the plain path below. It also
    // makes the static cast to text further down valid.
    bool stateful = typeid(*o) == typeid(TKivButton) || typeid(*o) == typeid(TKivText);
    if (stateful && parsed.Kind != KivActionNone) {
        uint8_t state = ksNormal;
        if (kind == kmeMove) {
            state = shift == 8 ? ksClick : ksHover;
        } else if (kind == kmePress && button == 1) {
            state = ksClick;
            o->SetPressed(true);
        } else if (kind == kmeRelease && button == 1) {
            state = ksHover;
            // Must be read before the mark is cleared two lines on.
            if (o->Pressed())
                action = parsed;
            o->SetPressed(false);
        }
        if (auto* b = dynamic_cast<TKivButton*>(o)) {
            b->SetState(state);
            // The caption is an object with its own state and has to follow its button.
            if (TKivText* caption = b->Caption())
                caption->SetState(state);
        } else {
            static_cast<TKivText*>(o)->SetState(state);
        }
        return o;
    }
    // Objects without a visual state, or without an action, track the press for whichever button
    // is used, unlike the branch above, which requires button 1.
    if (kind == kmePress) {
        o->SetPressed(true);
    } else if (kind == kmeRelease) {
        if (o->Pressed())
            action = parsed;
        o->SetPressed(false);
    }
    return o;
}
