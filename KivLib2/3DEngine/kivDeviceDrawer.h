// The drawing contract between the show's objects and the renderers: TDrawItem (anything a
// device can draw), TDeviceDrawer (the abstract device with its 26 operations), the records
// that pass between them and the base class's frame bracketing and helpers. Platform-neutral:
// the window handle is an opaque pointer and nothing here touches a device. The software
// drawer and the Direct3D drawer are two implementations of this page.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <tuple>

// Coordinates. Positions are 3D points in the logical units of the current viewport (the
// logical size mapped onto the viewport rectangle; without a logical size one unit is one
// device pixel); z is a depth only the Direct3D drawer uses. An axis is the screen
// displacement of one picture pixel (pictures) or of the whole edge (boxes, whose record
// width and height are 1) along the item's own x or y direction, after scaling, rotation and
// projection. A pivot is the point in picture pixels that lands on the position. Colours are
// 0xAARRGGBB; opacities are percentages 0..100; integer rectangles exclude right and bottom.

class TDeviceDrawer;

// Anything a device can draw: every slide object, a frame's root item, the overlay, the
// engine's dialogs. Items are drawn on the engine thread only; they draw their children
// through TDeviceDrawer::DrawItem (never Draw directly), so that a drawer can intercept any
// item and nested calls are bracketed by the item events without beginning a frame.
class TDrawItem : public TCommonObject {
public:
    // True when the item must be drawn again. The base answers Changed; objects and the root
    // item also report changed children.
    virtual bool IsChanged() { return Changed; }
    // Draws the item by calling the drawer's operations; clears Changed when done. May raise
    // what the drawer raises (EDeviceLost, EDeviceError) and passes it on unchanged.
    virtual void Draw(TDeviceDrawer& drawer) = 0;

    // Set when the item must be drawn again, cleared by the item after drawing.
    bool Changed = false;
    // Set on a slide holding a view port with visible masks: the Direct3D drawer then renders
    // the whole item into render targets first.
    bool OffScreen = false;
};

// Base of the transition description handed to DrawTransition; its one subclass is
// TKivFilter.
class TFilterParams : public TCommonObject {};

// How a picture is drawn (PrepareImage, DrawImage, mask records). Every caller starts from
// these defaults.
struct TImageDrawParams {
    bool AntiAliased = false; // smooth the picture's outer edges
    bool SimpleBlur = false;  // a slightly blurred copy (texts and small pictures)
    float Opacity = 100.0f;   // percent
    uint8_t Filtering = 2;    // 0 nearest, 1 filtered, 2 the drawer's own choice
    TRect Crop{};             // part of the level drawn, in that level's pixels; empty: all
    bool Colorize = false;    // every texel takes Color, keeping its alpha (texts)
    TFColor Color{255, 255, 255};
    bool MipMapped = false; // the picture may be drawn through mip levels
    int32_t MipShift = 0;   // level drawn (2^n times smaller); the axes stay the full picture's
    bool operator==(const TImageDrawParams&) const = default;
};

// Box fill types (TBoxRecord::FillType).
enum : uint8_t {
    BoxFillDiagonalTLtoBR = 0,  // colour 1 top-left to colour 2 bottom-right
    BoxFillDiagonalTRtoBL = 1,  // colour 1 top-right to colour 2 bottom-left
    BoxFillDiagonalBRtoTL = 2,  // type 0 with the colours exchanged
    BoxFillDiagonalBLtoTR = 3,  // type 1 with the colours exchanged
    BoxFillVerticalUp = 4,      // colour 2 at the top, colour 1 at the bottom
    BoxFillVerticalDown = 5,    // colour 1 at the top, colour 2 at the bottom
    BoxFillHorizontalRight = 6, // colour 1 left, colour 2 right
    BoxFillHorizontalLeft = 7,  // colour 2 left, colour 1 right
    BoxFillSolid = 8,           // colour 1
};

// A filled parallelogram (DrawBox).
struct TBoxRecord {
    bool AntiAliased = false;
    float EdgeWidthX = 1.0f; // relative anti-aliasing width, filled in by the Direct3D drawer
    float EdgeWidthY = 1.0f;
    uint8_t FillType = BoxFillSolid;
    TColorValue Color1 = 0xFF000000u;
    TColorValue Color2 = 0xFF000000u;
    // A device object a drawer may keep for this box between frames. The drawer makes and
    // replaces it; the record's holder owns it and frees it (FreeObject) when done.
    TCommonObject* RendererCache = nullptr;
    int32_t Width = 1; // in axis units
    int32_t Height = 1;
    float Opacity = 100.0f;
    float GradientRatio = 1.0f; // width / height, slants the diagonal gradients
};

// One visible mask of a view port (DrawMasked).
struct TMaskRecord {
    TImage* Image = nullptr; // not owned
    TPoint3F Position;
    TPoint2F Pivot;
    TPoint3F AxisX;
    TPoint3F AxisY;
    TImageDrawParams Params;
};

// The device events, fired through the device-event handler as
// handler(drawer, item or nullptr, code).
enum : int32_t {
    DeviceEventFrameBegin = 0,
    DeviceEventItemBegin = 1,
    DeviceEventItemEnd = 2,
    DeviceEventFrameEnd = 3,
};
using TDeviceEventHandler = std::function<void(TDeviceDrawer& drawer, TDrawItem* item, int32_t)>;

// The drawing device.
//
// Threads and locks. Frame operations (BeginFrame to Present, DrawItem, DrawTransition,
// DrawImage, DrawBox, FillRectF, DrawMasked, CopyToBitmap, GrabImage) run on the engine
// thread; PrepareImage runs on the slide loader thread; InitDevice and ReleaseDevice run on
// the main thread under the draw controller's lock. The base class takes no lock of its own:
// implementations guard their device and caches.
//
// Failures. A device that was lost (it can be made again) raises EDeviceLost, one that failed
// EDeviceError; both pass out of DrawItem to the window draw controller, which catches them.
// Firing a device event with no handler installed is a failed assertion (EAbort). Pictures
// handed in stay their caller's; the drawer keeps only device copies, which it frees in
// ReleaseImage, ReleaseItem, ReleaseDevice (where the implementation says) and Dispose.
class TDeviceDrawer : public TCommonObject {
public:
    // Releases the device and everything cached. Main thread.
    void Dispose() override {}

    // Base: fires DeviceEventFrameBegin. Called by the outermost DrawItem.
    virtual void BeginFrame();
    // Base: fires DeviceEventFrameEnd. Called by the outermost DrawItem with no overlay; the
    // software drawer's controller passes the overlay item.
    virtual void EndFrame(TDrawItem* overlay = nullptr);
    // Shows the finished frame (not while the capture flag keeps it for grabbing).
    virtual void Present() = 0;
    // Base: stores the clip rectangle (empty: none).
    virtual void SetClipRect(const TRect& rect);
    // The current render target's rectangle in window pixels.
    virtual TRect GetScreenRect() = 0;
    // Render targets on the target stack: 1 while drawing to the screen (software: 0).
    virtual int32_t GetTargetDepth() = 0;
    // (Re)creates the device for the window area; sets Ready and the device rectangle. An
    // empty rectangle leaves the device not ready. Main thread, controller's lock.
    virtual void InitDevice(void* window, const TRect& rect, bool exclusive) = 0;
    // Releases the device and clears Ready; cached objects may stay. Main thread.
    virtual void ReleaseDevice() = 0;
    // Makes the device copy of the picture ahead of drawing. Slide loader thread.
    virtual void PrepareImage(TImage* image, const TImageDrawParams& params) = 0;
    // The picture memory PrepareImage would take now for the picture: its level when it is
    // not made, and what the drawer makes of it when it has none yet. Base: the level.
    // Slide loader thread; takes nothing.
    virtual int64_t PrepareCost(TImage* image, const TImageDrawParams& params);
    // Frees the device copies of the picture; nullptr does nothing.
    virtual void ReleaseImage(TImage* image) = 0;
    // Frees what the drawer cached for the item.
    virtual void ReleaseItem(TDrawItem* item) = 0;
    // The size of the show's content, centred in the clip rectangle.
    virtual void SetContentSize(int32_t width, int32_t height) = 0;
    // Base: nothing; the software drawer marks the area for repainting.
    virtual void InvalidateRect(const TRect& rect);
    // Fills the whole current target.
    virtual void Clear(TColorValue colour) = 0;
    // Fills an integer rectangle (no offset applied).
    virtual void FillRect(TColorValue colour, const TRect& rect) = 0;
    // Base: stores the offset; true (and the offset flag) when x or y is not 0.
    virtual bool SetOffset2D(TPoint2F offset);
    // Base: the frame bracketing. The outermost call begins the frame, fires the item events
    // around the item's Draw, ends the frame and presents it; nested calls (from inside an
    // item's Draw) fire only the item events. The nesting count is restored however the call
    // ends. EDeviceLost passes on at once (the frame is abandoned with the device); any other
    // exception of the outermost call still ends the frame (EndFrame, no Present) before it
    // passes on, so that frame events stay balanced. A nullptr item is a failed assertion.
    virtual void DrawItem(TDrawItem* item);
    // One frame of a transition from outgoing to incoming; with hold, the outgoing item
    // alone. The filter stays the caller's.
    virtual void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TFilterParams* filter,
                                bool hold) = 0;
    // Draws the level the parameters name so that picture point pivot lands on position and
    // picture pixel steps follow the axes (the full picture's, whatever the mip shift).
    virtual void DrawImage(TImage* image, TPoint3F position, TPoint2F pivot, TPoint3F axisX,
                           TPoint3F axisY, const TImageDrawParams& params) = 0;
    // A filled parallelogram with corner position - pivot.x * axisX - pivot.y * axisY and
    // edges axisX * width and axisY * height. The drawer may fill in the edge widths and the
    // renderer cache of the record.
    virtual void DrawBox(TPoint3F position, TPoint2F pivot, TPoint3F axisX, TPoint3F axisY,
                         TBoxRecord& box) = 0;
    // An axis-parallel rectangle between two float corners; no offset applied.
    virtual void FillRectF(TPoint2F corner1, TPoint2F corner2, TColorValue colour) = 0;
    // Draws the view port's children through its masks: while composing, the device calls
    // DrawItem(viewPort) again, and the view port then draws its content. Fill mode 1 fills
    // the content's background with the colour (made opaque) first. The software drawer
    // draws nothing. Records and pattern stay the caller's.
    virtual void DrawMasked(TDrawItem* viewPort, std::span<const TMaskRecord> masks,
                            uint8_t fillMode, TColorValue colour, TImage* pattern) = 0;
    // While Capture is set, copies the finished frame into the bitmap; false on failure.
    virtual bool CopyToBitmap(TBitmap* bitmap) = 0;
    // Base: a system bitmap "R8G8B8" of the device rectangle's size filled by CopyToBitmap,
    // handed out through the image hook; nullptr when the copy fails. The caller owns it.
    virtual TOwned<TImage> GrabImage();
    // Base: stores the viewport rectangle (empty: none) and the logical size.
    virtual void SetViewport(const TRect& viewport, TSize logicalSize);

    // ---- Non-virtual helpers ----

    // The clip rectangle, or the device rectangle when it is empty.
    TRect GetClipRect() const;
    // The viewport, or the device rectangle when it is empty.
    TRect GetViewport() const;
    // The logical size when both sides are above 0, else the device rectangle's size.
    TSize GetLogicalSize() const;
    // Fills the four bands between the clip rectangle and the device rectangle grown by one
    // pixel on every side, with the colour made opaque; empty bands are skipped.
    void FillOutsideClip(TColorValue colour);

    // Fires a device event; with no handler installed, a failed assertion.
    void FireDeviceEvent(TDrawItem* item, int32_t code);
    void SetDeviceEventHandler(TDeviceEventHandler handler) { m_handler = std::move(handler); }
    bool HasDeviceEventHandler() const { return static_cast<bool>(m_handler); }

    int32_t Nesting() const { return m_nesting; }
    TRect ClipRect() const { return m_clipRect; }
    TRect DeviceRect() const { return m_deviceRect; }
    TPoint2F Offset2D() const { return m_offset; }
    bool HasOffset() const { return m_hasOffset; }
    TRect ViewportRect() const { return m_viewport; }
    TSize LogicalSizeSet() const { return m_logicalSize; }
    // A number no other drawer of the process had: what was prepared for a drawer is told
    // apart by it, since a replacement drawer can be made at the address of a freed one.
    uint64_t Serial() const { return m_serial; }

    // True while the device exists; set and cleared by InitDevice and ReleaseDevice. The draw
    // controllers draw, and objects prepare textures, only while it is set.
    bool Ready = false;
    // How many times a picture was left out of a frame, short of picture memory: the engine
    // draws again while it grows, so that a picture comes once memory is given back even on
    // a still slide. Drawers add to it (NoteLeftOut); the engine thread reads it.
    std::atomic<int64_t> PicturesLeftOut{0};
    // A picture left out of the frame being drawn, wanting `wanted` bytes of the picture
    // memory (0: not known). Frame operations only (the engine thread).
    void NoteLeftOut(int64_t wanted);
    // The least a picture left out of the last frame wants, so that the engine draws a still
    // slide again only once the memory may hold it; 0 when none was left out or the want of
    // one is not known.
    int64_t LeftOutWanted() const { return m_leftOut == TLeftOut::Known ? m_leftOutWanted : 0; }
    // Set by the engine while it draws a frame that is to be grabbed.
    bool Capture = false;
    // The clock (ms) by which a drawer waits to try again a picture it left out (see
    // TPictureRetry); tests set their own.
    std::function<uint64_t()> RetryClock = PictureClockMs;

protected:
    // Set by the implementations when the device is made.
    void SetDeviceRect(const TRect& rect) { m_deviceRect = rect; }

private:
    static uint64_t NextSerial();

    const uint64_t m_serial = NextSerial();
    bool m_hasOffset = false;
    TPoint2F m_offset;
    int32_t m_nesting = 0;
    TRect m_viewport{};
    TSize m_logicalSize{};
    TRect m_deviceRect{};
    TRect m_clipRect{};
    // What the pictures left out of the frame want: none left out yet, the least of what they
    // want, or one whose want is not known.
    enum class TLeftOut : uint8_t { None, Known, Unknown };
    TLeftOut m_leftOut = TLeftOut::None;
    int64_t m_leftOutWanted = 0;
    TDeviceEventHandler m_handler;
};

// The message of the EDeviceLost a drawer raises when its device cannot be made for now (the
// workstation is locked, for one): the draw controllers keep waiting for such a device without
// counting the refusal as a failure.
inline constexpr const char* DeviceRefusedMessage = "Can`t Init";
inline bool IsDeviceRefusal(const EDeviceLost& error) {
    return error.Message() == DeviceRefusedMessage;
}

// A drawer that only adds up what preparing would cost on another drawer: an item's
// PrepareTextures walked over it tells the picture memory a slide would take once prepared,
// before anything is made (each picture, variant and level counted once). It is ready while
// the other is, and draws nothing. The other drawer must outlive it; same thread rules.
class TPrepareCostDrawer : public TDeviceDrawer {
public:
    explicit TPrepareCostDrawer(TDeviceDrawer& drawer);

    void Present() override {}
    TRect GetScreenRect() override { return {}; }
    int32_t GetTargetDepth() override { return 0; }
    void InitDevice(void*, const TRect&, bool) override {}
    void ReleaseDevice() override {}
    void PrepareImage(TImage* image, const TImageDrawParams& params) override;
    void ReleaseImage(TImage*) override {}
    void ReleaseItem(TDrawItem*) override {}
    void SetContentSize(int32_t, int32_t) override {}
    void Clear(TColorValue) override {}
    void FillRect(TColorValue, const TRect&) override {}
    void DrawItem(TDrawItem*) override {}
    void DrawTransition(TDrawItem*, TDrawItem*, TFilterParams*, bool) override {}
    void DrawImage(TImage*, TPoint3F, TPoint2F, TPoint3F, TPoint3F,
                   const TImageDrawParams&) override {}
    void DrawBox(TPoint3F, TPoint2F, TPoint3F, TPoint3F, TBoxRecord&) override {}
    void FillRectF(TPoint2F, TPoint2F, TColorValue) override {}
    void DrawMasked(TDrawItem*, std::span<const TMaskRecord>, uint8_t, TColorValue,
                    TImage*) override {}
    bool CopyToBitmap(TBitmap*) override { return false; }

    int64_t Total = 0;

private:
    TDeviceDrawer& m_drawer;
    std::set<std::tuple<const TBitmapStore*, bool, bool, bool, int32_t>> m_counted;
};

// A picture's level could not be made for another reason than memory (a damaged file, a
// generated picture whose source went): the picture's failure, never the device's.
RIX_DECLARE_EXCEPTION(EPictureLevelFailed, Exception)

// The level a drawer draws a picture at, through TBitmapStore::GetLevel: EPictureMemory when
// the memory is short, and also when the load callback stopped the maker (nothing is wrong
// with the picture then, and the memory may come); EPictureLevelFailed, with the maker's
// message, for any other failure. Drawers leave such a picture out of the frame.
TBitmap* GetDrawnLevel(TBitmapStore& store, int32_t index, TCommonPixelFormat* format,
                       const TBitmapClass* wanted);

// Draws a solid box (fill type 8 in the colour, otherwise the default record) whose corner is
// the 2D origin and whose edges run from the origin to corner1 and to corner2 (z 0, pivot
// (0, 0)). The renderer cache travels through the caller's slot: taken before drawing, stored
// back after it (also when the drawer raises), so the caller keeps the drawer's object
// between frames and frees it when done.
void DrawPlaneQuad(TDeviceDrawer& drawer, TPoint2F origin, TPoint2F corner1,
                   TCommonObject*& cacheSlot, TColorValue colour, TPoint2F corner2);
