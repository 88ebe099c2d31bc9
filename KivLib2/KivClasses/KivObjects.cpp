/*
 * Keeps a slide's objects as a tree and times, places, hit-tests, measures and draws them.
 * LoadFromIni fills a node and its children from an ini section, keeping existing children whose
 * GUID comes back. For a given moment SetTime settles key values and visibility, then
 * UpdateTransform builds the frames from the parent down, since a child reads its parent's size,
 * matrix and projection. Drawing, hit tests and corners rest on those frames. Required sizes take
 * three passes in order: reset, measure, compute. The Changed flag gathers differences until the
 * next drawing clears it.
 */
#include "KivLib2/KivClasses/KivObjects.h"

#include "KivLib2/KivClasses/KivSlide.h"
#include "KivLib2/KivClasses/KivSlideHost.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixIniUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>

namespace {

constexpr double DegToRad = 3.14159265358979323846 / 180.0;

// The key names of the object keys, fit and position modes, key-point origins.
constexpr WideStringView FitModeNames[] = {u"none", u"placeinto", u"cover"};
// Serves both PosMode and CenterMode.
constexpr WideStringView PosModeNames[] = {u"absolute", u"percent"};
constexpr WideStringView OriginNames[] = {u"slidebegin", u"preveffectend", u"nexteffectbegin",
                                          u"slideend"};

// The products are taken in double, so that the differences lose less to cancellation than they
// would in float.
TPoint3F Cross(TPoint3F a, TPoint3F b) {
    return Point3(double(a.y) * b.z - double(a.z) * b.y, double(a.z) * b.x - double(a.x) * b.z,
                  double(a.x) * b.y - double(a.y) * b.x);
}

double Dot(TPoint3F a, TPoint3F b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// A unit vector along v; the default axis when v is too short to have a direction.
TPoint3F UnitOr(TPoint3F v, TPoint3F fallback) {
    double length = Length3(v);
    if (length < 1e-6)
        return fallback;
    return ScalePoint3(v, 1.0 / length);
}

// Null means that no factory is installed; ObjectFactory then puts the default in place.
TKivObjectFactory& FactoryCell() {
    static TKivObjectFactory factory = nullptr;
    return factory;
}

TKivObjectFactory& PreviousFactoryCell() {
    static TKivObjectFactory previous = nullptr;
    return previous;
}

} // namespace

// ---- TKivParams -----------------------------------------------------------------------------

TKivParams::TKivParams() : m_keyPoints(new TKeyPoints(this)) {}

// LoadItems only adds key points, so an object that is read again needs an empty set first, or the
// old points would stay beside the new ones.
void TKivParams::ResetKeyPoints() {
    m_keyPoints.reset(new TKeyPoints(this));
}

void TKivParams::Dispose() {
    // The key points were given this object when made, so they go before the base part is torn
    // down.
    m_keyPoints.reset();
    TDrawItem::Dispose();
}

WideString NewGuidText() {
    static std::mt19937_64 generator(
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static std::atomic<uint64_t> serial{0};
    uint64_t a = generator() ^ serial.fetch_add(1);
    uint64_t b = generator();
    TGuid guid;
    guid.Data1 = uint32_t(a);
    guid.Data2 = uint16_t(a >> 32);
    // Twelve random bits under the version digit 4 of a random GUID: 0xABCD becomes 0x4BCD.
    guid.Data3 = uint16_t(((a >> 48) & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = uint8_t(b >> (8 * i));
    // The top two bits become binary 10, the standard GUID variant: 0xFF becomes 0xBF.
    guid.Data4[0] = uint8_t((guid.Data4[0] & 0x3F) | 0x80);
    return GuidToTextW(guid);
}

// ---- Factory --------------------------------------------------------------------------------

TKivObjectFactory ObjectFactory() {
    // The default is a chain of two: the view port factory in front and CreateObjectByType as the
    // one it can pass on to. It is set up on first use, and again after a null factory was set.
    TKivObjectFactory& factory = FactoryCell();
    if (!factory) {
        PreviousFactoryCell() = &CreateObjectByType;
        factory = &CreateViewPortObject;
    }
    return factory;
}

TKivObjectFactory SetObjectFactory(TKivObjectFactory factory) {
    // Asking through ObjectFactory installs the default first, so the caller gets a usable factory
    // to chain to or restore, not null.
    TKivObjectFactory previous = ObjectFactory();
    FactoryCell() = factory;
    return previous;
}

TKivObjectFactory ViewPortNextFactory() {
    // Called only for its side effect: before the first use the previous cell is still null.
    ObjectFactory();
    return PreviousFactoryCell();
}

// ---- TKivObject -----------------------------------------------------------------------------

TKivObject::TKivObject(TKivObject* parent, WideString guid)
    : m_guid(std::move(guid)), m_parent(parent) {
    // The same values LoadFromIni falls back on, so an object that was never read has the same
    // shadow size and opacity.
    m_shadow.Size = 16;
    m_shadow.Opacity = 59;
    if (m_parent)
        m_parent->AddChild(this);
}

void TKivObject::Dispose() {
    // The loop relies on a freed child's own Dispose taking it off this list through RemoveChild;
    // a child that stayed listed would keep it running forever.
    while (!m_children.empty())
        m_children.back()->Free();
    if (m_parent) {
        m_parent->RemoveChild(this);
        m_parent = nullptr;
    }
    m_ownedItems.clear();
    TKivParams::Dispose();
}

// Takes the child off the list without freeing it; one that is not listed is ignored.
void TKivObject::RemoveChild(TKivObject* child) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end())
        m_children.erase(it);
}

bool TKivObject::IsChanged() {
    if (Changed)
        return true;
    for (TKivObject* child : m_children)
        if (child->IsChanged())
            return true;
    return false;
}

// Children are drawn after their parent and in list order, so later ones lie on top; FindObjectAt
// searches in the opposite order to match.
void TKivObject::Draw(TDeviceDrawer& drawer) {
    DrawSelf(drawer);
    for (TKivObject* child : m_children)
        drawer.DrawItem(child);
    // Remembered so that PlaceFrame can notice a change of opacity, which leaves the geometry as
    // it was.
    m_lastDrawnOpacity = GetOpacity();
    Changed = false;
}

void TKivObject::DrawSelf(TDeviceDrawer&) {}

// Combines the slide's base opacity with the object's own percentage; parents in between do not
// count. A base of 50 and an own value of 40 give 20.
float TKivObject::GetOpacity() {
    TKivObject* root = this;
    while (root->m_parent)
        root = root->m_parent;
    auto* slide = dynamic_cast<TKivSlide*>(root);
    float base = slide ? slide->GetBaseOpacity() : 100.0f;
    return base * Values().Opacity / 100.0f;
}

double TKivObject::GetAnchorTime(uint8_t origin) const {
    const TKivObject* root = this;
    while (root->m_parent)
        root = root->m_parent;
    // A root that gets here answers 0, which also keeps the call below from recursing into itself.
    if (root == this)
        return 0;
    return root->GetAnchorTime(origin);
}

// Both deltas shrink the slide's span inwards: for a slide from 10 to 18, deltas of 1 and 2 show
// the object from 11 to 16.
double TKivObject::GetStartTime() const {
    return GetAnchorTime(koSlideBegin) + m_deltaStart;
}

double TKivObject::GetEndTime() const {
    return GetAnchorTime(koSlideEnd) - m_deltaEnd;
}

// A root has no parent to measure against and serves as its own container.
void TKivObject::GetContainerSize(float& width, float& height) {
    if (m_parent) {
        width = float(m_parent->m_width);
        height = float(m_parent->m_height);
    } else {
        width = float(m_width);
        height = float(m_height);
    }
}

const TKivProjection& TKivObject::GetContainerTransform() {
    return m_parent ? m_parent->m_projection : m_projection;
}

TKivSlideHost* TKivObject::GetSlideHost() {
    return m_parent ? m_parent->GetSlideHost() : nullptr;
}

TKivSlide* TKivObject::GetSlide() {
    TKivObject* root = this;
    while (root->m_parent)
        root = root->m_parent;
    auto* slide = dynamic_cast<TKivSlide*>(root);
    Assert(slide != nullptr, "TKivObject: the root of the tree is no slide");
    return slide;
}

TPoint3F TKivObject::Eye() {
    TKivSlideHost* host = GetSlideHost();
    return host ? host->GetEye() : Point3(0, 0, -1);
}

// Only notes the size; scale and pivot follow at the next UpdateTransform.
void TKivObject::SetSize(int32_t width, int32_t height) {
    if (width != m_width || height != m_height)
        Changed = true;
    m_width = width;
    m_height = height;
}

// Children get the time even while this object is hidden, so their values stay current. The result
// speaks for this object alone, and both ends of its span count as visible.
bool TKivObject::SetTime(double t) {
    KeyPoints().SetTime(t);
    for (TKivObject* child : m_children)
        child->SetTime(t);
    bool visible = GetStartTime() <= t && t <= GetEndTime();
    if (visible != m_visible)
        Changed = true;
    m_visible = visible;
    return visible;
}

void TKivObject::Update(double t) {
    // The time comes first, because the transform reads the values that the key points yield for
    // it.
    SetTime(t);
    UpdateTransform();
}

// Turns the fit mode and the percentage scale into factors. A 400 x 200 object in an 800 x 600
// container gets k = min(2, 3) = 2 when placed into it and k = 3 when covering it; ScaleX 50 then
// halves the horizontal factor.
void TKivObject::ComputeEffectiveScale(float cw, float ch) {
    double k = 1;
    double w = m_width;
    double h = m_height;
    switch (m_fitMode) {
    case kfmPlaceInto:
        // An object without area gets scale 0 instead of a division by zero; cover also divides by
        // the container's sides and so tests those too.
        k = (w > 0 && h > 0) ? std::min(cw / w, ch / h) : 0;
        break;
    case kfmCover:
        k = (w > 0 && h > 0 && cw > 0 && ch > 0) ? 1.0 / std::min(w / cw, h / ch) : 0;
        break;
    default: // "None": the object keeps its own size
        k = 1;
        break;
    }
    m_scaleX = float(Values().ScaleX * k / 100.0);
    m_scaleY = float(Values().ScaleY * k / 100.0);
}

// Builds the object's frame in its container from the current key values. ComputeEffectiveScale
// must have run, since its factors go into the axes.
void TKivObject::PlaceFrame() {
    const TKeyValues& v = Values();
    const TKivProjection& c = GetContainerTransform();
    float cw = 0;
    float ch = 0;
    GetContainerSize(cw, ch);

    double angles[3] = {v.AngleX, v.AngleY, v.Angle};
    for (int i = 0; i < 3; ++i) {
        m_sin[i] = std::sin(angles[i]);
        m_cos[i] = std::cos(angles[i]);
    }
    double sxa = m_sin[0], cxa = m_cos[0], sya = m_sin[1], cya = m_cos[1], sz = m_sin[2],
           cz = m_cos[2];
    double sx = m_scaleX;
    double sy = m_scaleY;
    // Rows are the object's scaled axes after the three rotations. Without rotation they are (sx,
    // 0, 0), (0, sy, 0) and (0, 0, sy), so depth takes the vertical scale.
    double own[9] = {
        sx * cya * cz,
        sx * cya * sz,
        sx * sya,
        sy * (sxa * sya * cz - cxa * sz),
        sy * (sxa * sya * sz + cxa * cz),
        sy * (-sxa * cya),
        sy * (-cxa * sya * cz - sxa * sz),
        sy * (-cxa * sya * sz + sxa * cz),
        sy * (cxa * cya),
    };
    // Own rows times the parent's matrix: the parent's rotation and scale carry over to the child,
    // which is why the parent must be placed first.
    if (m_parent) {
        const float* p = m_parent->m_matrix;
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                m_matrix[r * 3 + col] = float(own[r * 3] * p[col] + own[r * 3 + 1] * p[3 + col] +
                                              own[r * 3 + 2] * p[6 + col]);
    } else {
        for (int i = 0; i < 9; ++i)
            m_matrix[i] = float(own[i]);
    }
    double depthFactor = 1;
    if (TKivObject* root = this; root) {
        while (root->m_parent)
            root = root->m_parent;
        if (auto* slide = dynamic_cast<TKivSlide*>(root))
            depthFactor = slide->DepthFactor();
    }
    // The depth factor goes into the axes only. Left in m_matrix, it would be applied again at
    // each level of children.
    TPoint3F axes[3];
    for (int r = 0; r < 3; ++r)
        axes[r] = Point3(m_matrix[r * 3], m_matrix[r * 3 + 1], m_matrix[r * 3 + 2] * depthFactor);

    double ox = v.X;
    double oy = v.Y;
    // In percent mode 100 means half the container: X = 50 in a width of 800 moves the origin by
    // 200.
    if (m_posMode == kpmPercent) {
        ox = v.X * cw * 0.005;
        oy = v.Y * ch * 0.005;
    }
    // Depth is relative to the container's height in both position modes: Z = 100 in a height of
    // 600 gives 300.
    double oz = double(v.Z) * ch / 200.0;
    // For a root, c can be m_projection itself, so the origin must be worked out before
    // InitTransform3 overwrites it.
    TPoint3F origin = Combine3(c.axis1, c.axis2, c.axis3, ox, oy, oz);
    origin = AddPoint3(c.origin, origin);

    TKivProjection before = m_projection;
    TPoint2F pivotBefore = m_pivot;
    m_frameValid = InitTransform3(m_projection, origin, axes[0], axes[1], axes[2]);
    double w = m_width;
    double h = m_height;
    // The pivot is the rectangle's top-left corner as seen from the frame's origin. With w = 400,
    // CenterX = 0 gives -200, the origin in the middle; CenterX = 100 gives -400, the origin on
    // the right edge.
    if (m_centerMode == kpmPercent)
        m_pivot = Point2(-v.CenterX * w * 0.005 - w / 2, -v.CenterY * h * 0.005 - h / 2);
    else
        m_pivot = Point2(-double(v.CenterX) - w / 2, -double(v.CenterY) - h / 2);

    // Runs ahead of the comparison, so that a frame or pivot it adjusts is compared in its final
    // form.
    AfterFrame();

    // Only raises the flag, never lowers it, so an earlier change still waiting to be drawn is not
    // lost.
    if (GetOpacity() != m_lastDrawnOpacity || !SameProjection(before, m_projection) ||
        !SamePoint2(pivotBefore, m_pivot))
        Changed = true;
}

// Compares exactly, without a tolerance, so slow movement still counts as change; a NaN equals
// nothing and counts as change too.
bool SameProjection(const TKivProjection& a, const TKivProjection& b) {
    auto same = [](TPoint3F p, TPoint3F q) { return p.x == q.x && p.y == q.y && p.z == q.z; };
    return same(a.origin, b.origin) && same(a.axis1, b.axis1) && same(a.axis2, b.axis2) &&
           same(a.axis3, b.axis3);
}

void TKivObject::UpdateOwnTransform() {
    float cw = 0;
    float ch = 0;
    GetContainerSize(cw, ch);
    // The scale must be settled before PlaceFrame, which multiplies it into the axes.
    ComputeEffectiveScale(cw, ch);
    PlaceFrame();
}

void TKivObject::UpdateChildren() {
    for (TKivObject* child : m_children)
        child->UpdateTransform();
}

void TKivObject::UpdateTransform() {
    UpdateOwnTransform();
    UpdateChildren();
}

bool TKivObject::IsSideVisible() {
    TPoint3F normal = Cross(m_projection.axis1, m_projection.axis2);
    TPoint3F toEye = SubPoint3(m_projection.origin, Eye());
    // The sign tells which side of the plane the eye is on. A product of exactly 0, the plane seen
    // edge-on, is treated as the back.
    if (Dot(toEye, normal) >= 0)
        return !m_hideBack;
    return !m_hideFront;
}

// Sends a ray from the eye through the screen point (x, y, 0) and meets it with the object's
// plane. On a miss beside the rectangle, own still holds the point in the plane; on the early
// returns it is zero.
bool TKivObject::HitTest(float x, float y, TPoint2F& own) {
    own = {};
    if (!m_frameValid)
        return false;
    TPoint3F e = Eye();
    if (e.z == 0)
        return false;
    const TPoint3F& o = m_projection.origin;
    TPoint3F n = Cross(m_projection.axis1, m_projection.axis2);
    double toScreen = -double(e.z);
    double denominator =
        n.z + n.x * (double(x) - e.x) / toScreen + n.y * (double(y) - e.y) / toScreen;
    // A zero denominator means that the ray runs parallel to the plane and there is no single
    // meeting point.
    if (denominator == 0 || !std::isfinite(denominator))
        return false;
    double z =
        (n.x * (double(o.x) - x) + n.y * (double(o.y) - y) + double(n.z) * o.z) / denominator;
    double t = z / toScreen;
    // With the eye at (0, 0, -1000) and an unrotated plane at z = 500, t is 0.5, so screen x = 100
    // meets the plane at 150.
    TPoint3F hit = Point3(x + (double(x) - e.x) * t, y + (double(y) - e.y) * t, z);
    TPoint3F local = TransformToLocal3(m_projection, hit);
    own = {local.x, local.y};
    return m_pivot.x <= local.x && local.x <= m_pivot.x + m_width && m_pivot.y <= local.y &&
           local.y <= m_pivot.y + m_height;
}

// Returns the topmost match: later children before earlier ones, and children before this object.
// Children are tried even when the point lies outside this rectangle, and an object the filter
// turns down lets the search go on beneath it.
TKivObject* TKivObject::FindObjectAt(float x, float y, TKivObjectFilter filter, TPoint2F& own) {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        if (TKivObject* found = (*it)->FindObjectAt(x, y, filter, own))
            return found;
    if (HitTest(x, y, own) && (!filter || filter(this)))
        return this;
    return nullptr;
}

TKivObject* TKivObject::HitTestAt(float x, float y, bool deep, TPoint2F& own) {
    if (deep)
        return FindObjectAt(x, y, nullptr, own);
    return HitTest(x, y, own) ? this : nullptr;
}

// Gives the corners as top left, top right, bottom right, bottom left; MeasureCorners relies on
// this order.
void TKivObject::GetCorners(float inflate, TPoint3F corners[4]) const {
    const double w = m_width;
    const double h = m_height;
    const double u[4] = {m_pivot.x, m_pivot.x + w, m_pivot.x + w, m_pivot.x};
    const double v[4] = {m_pivot.y, m_pivot.y, m_pivot.y + h, m_pivot.y + h};
    // Unit axes make inflate a distance in space, independent of the object's scale; an axis
    // shrunk to nothing gets a default direction.
    TPoint3F unitX = UnitOr(m_projection.axis1, Point3(1, 0, 0));
    TPoint3F unitY = UnitOr(m_projection.axis2, Point3(0, 1, 0));
    // Outward: left corners move against X, top corners against Y.
    const double sx[4] = {-1, 1, 1, -1};
    const double sy[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        TPoint3F p = AddPoint3(m_projection.origin, Combine3(m_projection.axis1, m_projection.axis2,
                                                             m_projection.axis3, u[i], v[i], 0));
        if (inflate != 0)
            p = AddPoint3(
                p, Combine3(unitX, unitY, Point3(0, 0, 0), sx[i] * inflate, sy[i] * inflate, 0));
        corners[i] = p;
    }
}

// Projects the corners onto the plane z = 0 as seen from the eye, the reverse of HitTest: from the
// eye at (0, 0, -1000), x = 150 at z = 500 lands on 100.
void TKivObject::GetScreenCorners(TPoint2F corners[4]) {
    TPoint3F world[4];
    GetCorners(0, world);
    TPoint3F e = Eye();
    for (int i = 0; i < 4; ++i) {
        double dz = double(world[i].z) - e.z;
        // A corner level with the eye would divide by zero, so it gets a tiny distance instead.
        if (std::fabs(dz) < 1e-6)
            dz = 1e-6;
        corners[i] = Point2(e.x + e.z * (double(e.x) - world[i].x) / dz,
                            e.y + e.z * (double(e.y) - world[i].y) / dz);
    }
}

// Appends to what times already holds, skipping times that are exactly equal; the list is left
// unsorted.
void TKivObject::CollectKeyPoints(std::vector<double>& times) {
    for (int32_t i = 0; i < KeyPoints().Count(); ++i) {
        double t = KeyPoints().KeyPoint(i)->GetTime();
        if (std::find(times.begin(), times.end(), t) == times.end())
            times.push_back(t);
    }
    for (TKivObject* child : m_children)
        child->CollectKeyPoints(times);
}

void TKivObject::ResetRequiredSizes() {
    m_largestWidth = 0;
    m_largestHeight = 0;
    // A start value far behind the screen, so that ordinary corners replace it at the first
    // measuring.
    m_smallestDepth = 1000000.0;
    for (TKivObject* child : m_children)
        child->ResetRequiredSizes();
}

// Widens the record with the current frame, so it can be called at several moments between a reset
// and ComputeRequiredSizes. Smaller z is nearer to the eye.
void TKivObject::MeasureCorners() {
    TPoint3F c[4];
    GetCorners(0, c);
    m_largestWidth = std::max<double>(m_largestWidth, Distance3(c[0], c[1]));
    m_largestHeight = std::max<double>(m_largestHeight, Distance3(c[0], c[3]));
    for (const TPoint3F& p : c)
        m_smallestDepth = std::min<double>(m_smallestDepth, p.z);
    for (TKivObject* child : m_children)
        child->MeasureCorners();
}

void TKivObject::ComputeRequiredSizes() {
    if (!m_parent) {
        SetRequiredSize(float(Values().ScaleX * m_width / 100.0),
                        float(Values().ScaleY * m_height / 100.0));
    } else {
        double eyeZ = Eye().z;
        Assert(eyeZ < 0, "TKivObject: the eye must lie in front of the screen");
        // Perspective scale at the nearest depth measured: with the eye at -1000, a depth of 1000
        // gives 0.5 and -500 gives 2. At or behind the eye the formula has no sensible value, so 1
        // is used.
        double factor = m_smallestDepth > eyeZ ? 1.0 / (1.0 - m_smallestDepth / eyeZ) : 1.0;
        SetRequiredSize(float(m_largestWidth * factor), float(m_largestHeight * factor));
    }
    for (TKivObject* child : m_children)
        child->ComputeRequiredSizes();
}

void TKivObject::PrepareTextures(TDeviceDrawer& drawer) {
    // Children are not asked either while the drawer is not ready; ReleaseTextures has no such
    // condition.
    if (!drawer.Ready)
        return;
    for (TKivObject* child : m_children)
        child->PrepareTextures(drawer);
}

void TKivObject::ReleaseTextures(TDeviceDrawer& drawer) {
    for (TKivObject* child : m_children)
        child->ReleaseTextures(drawer);
}

// ---- Reading --------------------------------------------------------------------------------

void TKivObject::ReadKeyPointValues(TCommonIniSection* item) {
    TKeyValues& v = Values();
    // Starts from defaults, because Values still holds the key point read before this one.
    v = TKeyValues{};
    v.Opacity = float(IniReadFloat(item, u"Opacity", 100));
    // The ini gives angles in degrees; the key values hold radians, as PlaceFrame feeds them
    // straight to sin and cos.
    v.Angle = float(IniReadFloat(item, u"Angle", 0) * DegToRad);
    v.ScaleX = float(IniReadFloat(item, u"ScaleX", 100));
    v.ScaleY = float(IniReadFloat(item, u"ScaleY", 100));
    TPoint2F position;
    IniReadFloatPair(item, u"Position", TPoint2F{0, 0}, position);
    v.X = position.x;
    v.Y = position.y;
    TPoint2F centre;
    IniReadFloatPair(item, u"CenterPos", TPoint2F{0, 0}, centre);
    v.CenterX = centre.x;
    v.CenterY = centre.y;
    v.AngleX = float(IniReadFloat(item, u"AngleX", 0) * DegToRad);
    v.AngleY = float(IniReadFloat(item, u"AngleY", 0) * DegToRad);
    v.Z = float(IniReadFloat(item, u"ZPos", 0));
}

// Reads key points and child objects in one pass. The old children are set aside and matched by
// GUID, so a reload keeps the objects that are still listed, in the new order, and frees the rest.
void TKivObject::LoadItems(TCommonIniSection* item) {
    std::vector<TKivObject*> old;
    old.swap(m_children);
    for (TIniObject* sub = item ? item->FirstObject() : nullptr; sub; sub = item->NextObject(sub)) {
        WideString type = LowerCaseW(sub->GetTypeName());
        if (type == u"keypoint") {
            int32_t origin = IniReadEnumText(sub, u"Origin", OriginNames, koSlideBegin);
            TKeyPoint* point =
                KeyPoints().AddKeyPoint(uint8_t(origin), IniReadFloat(sub, u"Time", 0));
            // Values serves as the scratch area: filled from the section here, then stored into
            // the new point by the next call.
            ReadKeyPointValues(sub);
            KeyPoints().StoreCurrentValues(*point);
            continue;
        }
        WideString guid = sub->ReadString(u"GUID", u"");
        // A section without a GUID gets a fresh one, so its object cannot be matched at the next
        // reload and is made anew.
        if (guid.empty())
            guid = NewGuidText();
        auto match = std::find_if(old.begin(), old.end(),
                                  [&](TKivObject* child) { return child->m_guid == guid; });
        if (match != old.end()) {
            TKivObject* child = *match;
            // Taken off the old list, so that the final loop does not free it and a second section
            // with the same GUID cannot claim it.
            old.erase(match);
            child->ResetKeyPoints();
            m_children.push_back(child);
            child->LoadFromIni(sub);
            continue;
        }
        // A new child needs no push_back: its constructor adds it to the parent it is given. A
        // null result skips the section.
        if (TKivObject* child = ObjectFactory()(type, this, guid))
            child->LoadFromIni(sub);
    }
    for (TKivObject* child : old) {
        // These children are no longer in m_children, so their Dispose has nothing to remove from
        // this object.
        child->m_parent = nullptr;
        child->Free();
    }
}

// Reads the object's settings, then its key points and children. It does not clear existing key
// points; whoever reloads an object calls ResetKeyPoints first, as LoadItems does.
void TKivObject::LoadFromIni(TCommonIniSection* item) {
    if (!item)
        return;
    m_name = item->GetName();
    m_fitMode = uint8_t(IniReadEnumText(item, u"FitMode", FitModeNames, kfmPlaceInto));
    m_posMode = uint8_t(IniReadEnumText(item, u"PosMode", PosModeNames, kpmPercent));
    m_centerMode = uint8_t(IniReadEnumText(item, u"CenterMode", PosModeNames, kpmPercent));
    m_deltaStart = IniReadFloat(item, u"DeltaTime1", 0);
    m_deltaEnd = IniReadFloat(item, u"DeltaTime2", 0);
    m_transparentForClick = IniReadBool(item, u"TranspForClick", false);
    KeyPoints().SetPerspectiveCorrection(IniReadBool(item, u"PerspectiveCorrection", false));
    // The current value is the default, so a missing key leaves the shadow switched as it was.
    m_shadowEnabled = IniReadBool(item, u"ShadowEnable", m_shadowEnabled);
    m_shadow.Size = float(IniReadFloat(item, u"ShadowSize", 16));
    IniReadColor(item, u"ShadowColor", m_shadow.Color, 0);
    m_shadow.Opacity = float(IniReadFloat(item, u"ShadowOpacity", 59));
    m_shadowDistance = float(IniReadFloat(item, u"ShadowDistance", 1.5));
    m_shadowAngle = IniReadFloat(item, u"ShadowAngle", 45);
    m_shadow.SpreadIndex = IniReadInteger(item, u"ShadowSpreadIndex", 0);
    m_shadow.FollowsAxes = IniReadBool(item, u"3DShadow", false);
    // Mode 0 hides neither side, 1 the back, 2 the front and 3 both.
    int32_t hide = IniReadInteger(item, u"HideMode", 0);
    m_hideBack = (hide & 1) != 0;
    m_hideFront = hide >= 2;
    m_action = item->ReadString(u"Action", u"");

    LoadItems(item);

    const struct {
        const WideChar* Key;
        TSpeedKind Kind;
    } speeds[] = {
        {u"PanSpeed", TSpeedKind::Pan},
        {u"RotateSpeed", TSpeedKind::Rotate},
        {u"ZoomSpeed", TSpeedKind::Zoom},
    };
    for (const auto& speed : speeds) {
        TSpeedStorage* profile = KeyPoints().SpeedStorage(speed.Kind);
        if (!profile)
            continue;
        // The profile's own text is the default; it is made only when the key is missing,
        // since formatting its numbers costs more than the rest of the object's reading.
        TIniIdent* ident = item->FindIdent(speed.Key);
        const WideString text = ident ? ident->ValueText() : profile->SaveToText();
        KeyPoints().LoadSpeedText(speed.Kind, text);
    }
    // Newly read settings may leave the frame unchanged, so PlaceFrame alone would not notice
    // them.
    Changed = true;
}
