// The slide object base: TKivParams (key-point animation of a drawable item) and TKivObject
// (placement in 3D, visibility, side visibility, drawing through the device, hit tests
// through the eye, reading from the show description with children matched by GUID, and
// the measuring of how large each picture will be on screen), and the factory hook that
// makes objects by type name. Platform-neutral. The classes that draw something are in
// KivImages, KivBoxes, KivSlide and KivViewPort.
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/KivClasses/KivKeyPoints.h"
#include "KivLib2/KivClasses/KivShadows.h"
#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Composite/rixRectUtils.h"
#include "RixLib/rixIniStorage.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

class TKivObject;
class TKivSlide;
class TKivSlideHost;

// Fit modes ("FitMode"), position and centre modes ("PosMode", "CenterMode").
enum : uint8_t { kfmNone = 0, kfmPlaceInto = 1, kfmCover = 2 };
enum : uint8_t { kpmAbsolute = 0, kpmPercent = 1 };

// An item that animates along key points. The key points ask this object for their anchors.
class TKivParams : public TDrawItem, public IKeyPointOwner {
public:
    TKivParams();
    void Dispose() override;

    // The opacity to draw with, percent.
    virtual float GetOpacity() { return Values().Opacity; }
    virtual void UpdateTransform() = 0;
    double GetAnchorTime(uint8_t origin) const override = 0;

    TKeyPoints& KeyPoints() { return *m_keyPoints; }
    const TKeyValues& Values() const { return m_keyPoints->Current(); }
    TKeyValues& Values() { return m_keyPoints->Current(); }

protected:
    // Drops the key points and their speed profiles (an object read again).
    void ResetKeyPoints();

private:
    TOwned<TKeyPoints> m_keyPoints;
};

// A new GUID in registry text form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
WideString NewGuidText();

// A point of the screen through which the eye looks: the projection record of an object.
using TKivProjection = TFrame3;

// Filter of FindObjectAt: true when the object may be found.
using TKivObjectFilter = bool (*)(TKivObject* object);

// A slide object. Objects of one tree are built, measured and given textures on the slide
// loader thread and then used by the engine thread alone; no object takes a lock.
//
// Ownership: a child joins its parent's children when made and leaves them when freed; the
// parent frees its children with itself. Objects are freed through Free.
class TKivObject : public TKivParams {
public:
    // Joins the parent (nil for a slide) with the defaults. Make objects through Create, which
    // runs InitDefaults once the whole object exists.
    TKivObject(TKivObject* parent, WideString guid);
    template <class T, class... A>
    static T* Create(A&&... args) {
        T* object = new T(std::forward<A>(args)...);
        object->InitDefaults();
        return object;
    }
    void Dispose() override;

    bool IsChanged() override;
    void Draw(TDeviceDrawer& drawer) override;
    // The slide's base opacity times the object's own; the parent's does not enter.
    float GetOpacity() override;
    void UpdateTransform() override;
    double GetAnchorTime(uint8_t origin) const override;

    // The size (own units) and projection record of the container the object is placed in.
    virtual void GetContainerSize(float& width, float& height);
    virtual const TKivProjection& GetContainerTransform();
    // The screen point (x, y) seen from the eye: inside, and the own point (u, v).
    virtual bool HitTest(float x, float y, TPoint2F& own);
    // Draws the object's own picture or box (the children are drawn by Draw).
    virtual void DrawSelf(TDeviceDrawer& drawer);
    // Reads the animated values of a "KeyPoint" item into the current values.
    virtual void ReadKeyPointValues(TCommonIniSection* item);
    virtual void LoadItems(TCommonIniSection* item);
    virtual void LoadFromIni(TCommonIniSection* item);
    // Evaluates the key points at t, then the children; true when visible.
    virtual bool SetTime(double t);
    virtual void InitDefaults() {}
    virtual void SetPressed(bool pressed) { m_pressed = pressed; }
    virtual TKivSlideHost* GetSlideHost();
    // The root of the tree; it must be a slide (a failed assertion otherwise).
    virtual TKivSlide* GetSlide();
    virtual bool IsInteractive() { return false; }
    virtual void PrepareTextures(TDeviceDrawer& drawer);
    virtual void ReleaseTextures(TDeviceDrawer& drawer);
    // The topmost object under the point that the filter accepts (children first, from the
    // last to the first), with its own point.
    virtual TKivObject* FindObjectAt(float x, float y, TKivObjectFilter filter, TPoint2F& own);
    virtual TKivObject* HitTestAt(float x, float y, bool deep, TPoint2F& own);
    virtual void Update(double t);

    double GetStartTime() const;
    double GetEndTime() const;
    // The rectangle's corners in world space (top-left, top-right, bottom-right,
    // bottom-left), moved outward by inflate along the unit axes.
    void GetCorners(float inflate, TPoint3F corners[4]) const;
    // The corners projected from the eye onto the screen plane z = 0.
    void GetScreenCorners(TPoint2F corners[4]);
    bool IsSideVisible();

    // Picture sizing, walked over the tree by the slide.
    void CollectKeyPoints(std::vector<double>& times);
    void ResetRequiredSizes();
    void MeasureCorners();
    void ComputeRequiredSizes();

    // The tree.
    TKivObject* Parent() const { return m_parent; }
    int32_t ChildCount() const { return int32_t(m_children.size()); }
    TKivObject* Child(int32_t index) const { return m_children[size_t(index)]; }
    const std::vector<TKivObject*>& Children() const { return m_children; }
    // Takes an object into the owned items, freed with this object.
    void Own(TCommonObject* item) { m_ownedItems.emplace_back(item); }

    const WideString& Name() const { return m_name; }
    void SetName(WideString name) { m_name = std::move(name); }
    const WideString& Guid() const { return m_guid; }
    const WideString& Action() const { return m_action; }
    bool TransparentForClick() const { return m_transparentForClick; }
    void SetTransparentForClick(bool on) { m_transparentForClick = on; }
    bool Visible() const { return m_visible; }
    bool Pressed() const { return m_pressed; }
    bool FrameValid() const { return m_frameValid; }
    const TKivProjection& Projection() const { return m_projection; }
    TPoint2F Pivot() const { return m_pivot; }
    float LastDrawnOpacity() const { return m_lastDrawnOpacity; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    void SetSize(int32_t width, int32_t height);
    uint8_t FitMode() const { return m_fitMode; }
    void SetFitMode(uint8_t mode) { m_fitMode = mode; }
    uint8_t PosMode() const { return m_posMode; }
    void SetPosMode(uint8_t mode) { m_posMode = mode; }
    uint8_t CenterMode() const { return m_centerMode; }
    float ScaleX() const { return m_scaleX; }
    float ScaleY() const { return m_scaleY; }
    float RequiredWidth() const { return m_requiredWidth; }
    float RequiredHeight() const { return m_requiredHeight; }
    bool ShadowEnabled() const { return m_shadowEnabled; }
    void SetShadowEnabled(bool on) { m_shadowEnabled = on; }
    // The shadow as the show describes it: the picture fields are filled in by the object
    // that draws it.
    TShadowParams& ShadowParams() { return m_shadow; }
    float ShadowDistance() const { return m_shadowDistance; }
    double ShadowAngle() const { return m_shadowAngle; }
    bool HideBack() const { return m_hideBack; }
    bool HideFront() const { return m_hideFront; }
    // The object's own matrix times its parents' (rows X, Y, Z), before the depth factor.
    const float* Matrix() const { return m_matrix; }

protected:
    // Sets the effective scale from the fit factor of the container; texts and buttons
    // scale to their container's height instead.
    virtual void ComputeEffectiveScale(float cw, float ch);
    // After the frame is known: pictures choose their mip level from the required size.
    virtual void AfterFrame() {}
    // Frame, pivot and changed flag from the effective scale (steps shared by every kind).
    void PlaceFrame();
    // The object's update without its children (the slide and view ports add to it).
    void UpdateOwnTransform();
    void UpdateChildren();
    // The eye from the host's camera callback; (0, 0, -1) without a host.
    TPoint3F Eye();
    void MarkDrawnOpacity(float opacity) { m_lastDrawnOpacity = opacity; }
    void SetRequiredSize(float width, float height) {
        m_requiredWidth = width;
        m_requiredHeight = height;
    }

    double m_deltaStart = 0;
    double m_deltaEnd = 0;
    float m_scaleX = 100;
    float m_scaleY = 100;
    bool m_visible = false;
    bool m_pressed = false;
    int32_t m_width = 0;
    int32_t m_height = 0;

private:
    friend class TKivSlide;
    void AddChild(TKivObject* child) { m_children.push_back(child); }
    void RemoveChild(TKivObject* child);

    std::vector<TKivObject*> m_children;
    std::vector<TOwned<TCommonObject>> m_ownedItems;
    WideString m_name;
    WideString m_guid;
    bool m_transparentForClick = false;
    WideString m_action;
    bool m_shadowEnabled = false;
    TShadowParams m_shadow;
    float m_shadowDistance = 1.5f;
    double m_shadowAngle = 45; // degrees
    double m_largestWidth = 0;
    double m_largestHeight = 0;
    double m_smallestDepth = 1000000.0;
    double m_sin[3] = {};
    double m_cos[3] = {1, 1, 1};
    float m_requiredWidth = 0;
    float m_requiredHeight = 0;
    bool m_hideFront = false;
    bool m_hideBack = false;
    float m_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TKivObject* m_parent = nullptr;
    TPoint2F m_pivot;
    float m_lastDrawnOpacity = 0;
    TKivProjection m_projection{};
    bool m_frameValid = false;
    uint8_t m_fitMode = kfmPlaceInto;
    uint8_t m_posMode = kpmPercent;
    uint8_t m_centerMode = kpmPercent;
};

// True when the frame or pivot of two placements differ (the changed test of an update).
bool SameProjection(const TKivProjection& a, const TKivProjection& b);

// The object factory: a type name (lower case) to a new object under the parent, or nil
// for a type it does not make.
using TKivObjectFactory = TKivObject* (*)(const WideString& typeName, TKivObject* parent,
                                          const WideString& guid);
// The factory in force; made of the view-port factory in front of CreateObjectByType until
// a caller sets another one.
TKivObjectFactory ObjectFactory();
// Installs a factory and returns the one before.
TKivObjectFactory SetObjectFactory(TKivObjectFactory factory);
// Pictures, boxes, texts, buttons, frames.
TKivObject* CreateObjectByType(const WideString& typeName, TKivObject* parent,
                               const WideString& guid);
// View ports and masks, everything else passed to the factory that was there before.
TKivObject* CreateViewPortObject(const WideString& typeName, TKivObject* parent,
                                 const WideString& guid);

// The line rectangles of a rendered text, attached to the text picture's store so that hit
// tests can use them.
class TRectListWrapper : public TCommonObject {
public:
    explicit TRectListWrapper(TRectList rects) : Rects(std::move(rects)) {}
    TRectList Rects;
};

// The first dependent of the store of the type, or nil.
template <class T>
T* FindStoreDependent(TImage* image) {
    if (!image || !image->Store())
        return nullptr;
    TList* list = image->Store()->GetDependents();
    for (int32_t i = 0; i < list->Count(); ++i)
        if (T* found = dynamic_cast<T*>(list->Get(i)))
            return found;
    return nullptr;
}
