/*
 * Shared behaviour under the concrete drawers: frame bracketing, fallback rectangles, and a record
 * of pictures a frame had to omit. Control enters at DrawItem, which begins the frame, runs the
 * item's Draw (children come back through DrawItem), then ends and presents it. The omission
 * record starts afresh in BeginFrame and builds up through NoteLeftOut, so it describes one frame.
 * Beside this stand a box helper, the sorting of level failures, and a drawer that sums
 * preparation costs by asking another drawer.
 */
#include "KivLib2/3DEngine/kivDeviceDrawer.h"

#include "RixLib/Graphics/rixPixelFormats.h"

#include <algorithm>
#include <atomic>

uint64_t TDeviceDrawer::NextSerial() {
    static std::atomic<uint64_t> next{0};
    return ++next;
}

void TDeviceDrawer::FireDeviceEvent(TDrawItem* item, int32_t code) {
    if (!m_handler)
        AssertFailed("TDeviceDrawer - no device event handler");
    m_handler(*this, item, code);
}

void TDeviceDrawer::BeginFrame() {
    // Only the state is reset: m_leftOutWanted may hold an old value, which counts only while the
    // state is Known. PicturesLeftOut keeps running across frames.
    m_leftOut = TLeftOut::None;
    FireDeviceEvent(nullptr, DeviceEventFrameBegin);
}

void TDeviceDrawer::NoteLeftOut(int64_t wanted) {
    ++PicturesLeftOut;
    // Unknown sticks until the next BeginFrame, because a minimum that misses one picture's want
    // would mislead. Wants of 500, 300 and 400 leave Known with 300; a following 0 turns it to
    // Unknown.
    if (m_leftOut == TLeftOut::Unknown)
        return;
    if (wanted <= 0) {
        m_leftOut = TLeftOut::Unknown;
    } else if (m_leftOut == TLeftOut::None || wanted < m_leftOutWanted) {
        m_leftOut = TLeftOut::Known;
        m_leftOutWanted = wanted;
    }
}

void TDeviceDrawer::EndFrame(TDrawItem*) {
    FireDeviceEvent(nullptr, DeviceEventFrameEnd);
}

void TDeviceDrawer::SetClipRect(const TRect& rect) {
    m_clipRect = rect;
}

void TDeviceDrawer::InvalidateRect(const TRect&) {}

bool TDeviceDrawer::SetOffset2D(TPoint2F offset) {
    m_offset = offset;
    m_hasOffset = offset.x != 0 || offset.y != 0;
    return m_hasOffset;
}

void TDeviceDrawer::DrawItem(TDrawItem* item) {
    // Checked before the nesting count changes or a frame begins, so this failure leaves no state
    // to undo.
    if (!m_handler)
        AssertFailed("TDeviceDrawer.DrawItem - no device event handler");
    Assert(item != nullptr, "TDeviceDrawer.DrawItem - Item is nil");
    const int32_t outer = m_nesting;
    // Restores the saved count on every exit, exceptions included; otherwise a failed item would
    // make the next outermost call look nested and begin no frame.
    struct TNestingGuard {
        int32_t& count;
        int32_t before;
        ~TNestingGuard() { count = before; }
    } guard{m_nesting, outer};
    ++m_nesting;
    bool frameBegun = false;
    try {
        if (outer == 0) {
            BeginFrame();
            // Set only after BeginFrame returns, so a frame whose beginning failed is not ended.
            frameBegun = true;
        }
        FireDeviceEvent(item, DeviceEventItemBegin);
        item->Draw(*this);
        FireDeviceEvent(item, DeviceEventItemEnd);
    } catch (const EDeviceLost&) {
        throw;
    } catch (...) {
        // A frame that was begun is ended even when an item failed, so that whoever counts
        // frame events (controllers, capture) sees them paired; the failure still passes on.
        if (frameBegun) {
            try {
                // A second failure here is swallowed, so the rethrow below passes on the item's
                // own exception.
                EndFrame(nullptr);
            } catch (...) {
            }
        }
        throw;
    }
    // The guard has not run yet, so 1 means the outermost call. This stands outside the try, so an
    // EndFrame that raises is not called a second time.
    if (m_nesting == 1) {
        EndFrame(nullptr);
        Present();
    }
}

TOwned<TImage> TDeviceDrawer::GrabImage() {
    TOwned<TSysBitmap> bitmap = CreateSysBitmap(
        m_deviceRect.Width() > 0 ? m_deviceRect.Width() : 0,
        m_deviceRect.Height() > 0 ? m_deviceRect.Height() : 0, PixelFormatByName("R8G8B8"));
    if (!CopyToBitmap(bitmap.get()))
        return nullptr;
    return ImageHook(bitmap.release(), true, u"");
}

void TDeviceDrawer::SetViewport(const TRect& viewport, TSize logicalSize) {
    m_viewport = viewport;
    m_logicalSize = logicalSize;
}

TRect TDeviceDrawer::GetClipRect() const {
    return RectIsEmpty(m_clipRect) ? m_deviceRect : m_clipRect;
}

TRect TDeviceDrawer::GetViewport() const {
    return RectIsEmpty(m_viewport) ? m_deviceRect : m_viewport;
}

TSize TDeviceDrawer::GetLogicalSize() const {
    if (m_logicalSize.cx > 0 && m_logicalSize.cy > 0)
        return m_logicalSize;
    return {m_deviceRect.Width(), m_deviceRect.Height()};
}

void TDeviceDrawer::FillOutsideClip(TColorValue colour) {
    const TColorValue opaque = WithAlpha(255, colour);
    // With device 0,0,100,80 and clip 10,10,90,70 the outer rectangle is -1,-1,101,81. The top and
    // bottom bands span its full width, the side bands only rows 10 to 70, so none overlap.
    const TRect o{m_deviceRect.Left - 1, m_deviceRect.Top - 1, m_deviceRect.Right + 1,
                  m_deviceRect.Bottom + 1};
    const TRect c = GetClipRect();
    const TRect bands[] = {
        {o.Left, o.Top, o.Right, c.Top},
        {o.Left, c.Top, c.Left, c.Bottom},
        {c.Right, c.Top, o.Right, c.Bottom},
        {o.Left, c.Bottom, o.Right, o.Bottom},
    };
    for (const TRect& band : bands)
        if (!RectIsEmpty(band))
            FillRect(opaque, band);
}

void DrawPlaneQuad(TDeviceDrawer& drawer, TPoint2F origin, TPoint2F corner1,
                   TCommonObject*& cacheSlot, TColorValue colour, TPoint2F corner2) {
    TBoxRecord box;
    box.FillType = BoxFillSolid;
    box.Color1 = colour;
    box.RendererCache = cacheSlot;
    // The slot stays empty while the box holds the object, so the two never both refer to it
    // during the draw.
    cacheSlot = nullptr;
    struct TSlotGuard {
        TCommonObject*& slot;
        TBoxRecord& box;
        ~TSlotGuard() { slot = box.RendererCache; }
    } guard{cacheSlot, box};
    const TPoint3F axisX = Point3(corner1.x - origin.x, corner1.y - origin.y, 0);
    const TPoint3F axisY = Point3(corner2.x - origin.x, corner2.y - origin.y, 0);
    drawer.DrawBox(Point2To3(origin, 0), TPoint2F{0, 0}, axisX, axisY, box);
}

TBitmap* GetDrawnLevel(TBitmapStore& store, int32_t index, TCommonPixelFormat* format,
                       const TBitmapClass* wanted) {
    // Handlers are tried in order, so the memory and abort cases must stay ahead of the general
    // Exception one.
    try {
        return store.GetLevel(index, format, wanted);
    } catch (const EOutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const EAbort& e) {
        throw EPictureMemory(e.Message());
    } catch (const Exception& e) {
        throw EPictureLevelFailed(e.Message());
    } catch (const std::exception& e) {
        throw EPictureLevelFailed(e.what());
    }
}

int64_t TDeviceDrawer::PrepareCost(TImage* image, const TImageDrawParams& params) {
    return image ? PictureRoomNeeded(*image, std::max(params.MipShift, 0), 0) : 0;
}

TPrepareCostDrawer::TPrepareCostDrawer(TDeviceDrawer& drawer) : m_drawer(drawer) {
    Ready = drawer.Ready;
}

void TPrepareCostDrawer::PrepareImage(TImage* image, const TImageDrawParams& params) {
    if (image == nullptr || image->Store() == nullptr)
        return;
    // The set's insert succeeds only for a new key, so a repeated request adds nothing. Shifts of
    // -1 and 0 share a key, matching the clamp in the base PrepareCost.
    if (m_counted
            .emplace(image->Store(), params.AntiAliased, params.MipMapped, params.SimpleBlur,
                     std::max(params.MipShift, 0))
            .second)
        Total += m_drawer.PrepareCost(image, params);
}
