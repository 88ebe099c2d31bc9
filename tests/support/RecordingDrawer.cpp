/*
 * Stands in for a drawing device by writing a line of text for the calls it receives, so tests can
 * compare the sequence with an expected list. Calls with shared behaviour are recorded first and
 * then passed to TDeviceDrawer, so what they lead to is listed after them; others, such as Present
 * and FillRect, are only recorded. Most lines go through Record, which indents by nesting depth.
 * PrepareImage may run on another thread, so one lock guards both the lines and the thread names.
 */
#include "tests/support/RecordingDrawer.h"

#include "RixLib/rixUTF8.h"

#include <cmath>
#include <cstdio>

// Two fixed decimals keep tiny rounding differences out of the compared text: 1.999 and 2.001 both
// give "2.00".
std::string RecordNumber(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string text = buffer;
    // A small negative such as -0.001 prints as "-0.00"; dropping the sign makes it equal to a
    // true zero in the expected lines.
    if (text == "-0.00")
        text = "0.00";
    return text;
}

std::string RecordPoint(TPoint2F p) {
    return "(" + RecordNumber(p.x) + "," + RecordNumber(p.y) + ")";
}

std::string RecordRect(const TRect& r) {
    return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," +
           std::to_string(r.Right) + "," + std::to_string(r.Bottom) + ")";
}

static std::string Hex8(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(value));
    return buffer;
}

// The quotes keep a null image, nil, apart from an image whose name happens to be nil.
static std::string ImageName(const TImage* image) {
    return image ? "\"" + WideToUTF8(image->Name()) + "\"" : "nil";
}

TRecordingDrawer::TRecordingDrawer(int32_t width, int32_t height) {
    SetDeviceRect({0, 0, width, height});
    Ready = true;
    // The handler captures this object and reads RecordItemEvents at each event, so a test can
    // switch the item lines on or off between calls. Other event codes leave no line.
    SetDeviceEventHandler([this](TDeviceDrawer&, TDrawItem* item, int32_t code) {
        if (!RecordItemEvents)
            return;
        if (code == DeviceEventItemBegin)
            Record("ItemBegin " + NameOf(item));
        else if (code == DeviceEventItemEnd)
            Record("ItemEnd " + NameOf(item));
    });
}

std::vector<std::string> TRecordingDrawer::Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

// The exchange empties the list under the same lock, so a line written by another thread lands
// either in this result or in the next one, never in both.
std::vector<std::string> TRecordingDrawer::TakeLines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_lines, {});
}

// Entries are added, not replaced. PrepareImage searches to the end of the list, so the latest
// name wins when a thread id is used again.
void TRecordingDrawer::NameThread(std::thread::id id, std::string name) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_threads.emplace_back(id, std::move(name));
}

void TRecordingDrawer::Record(std::string line) {
    // Each level of nesting indents by two spaces, so depth 2 gives four. A negative depth counts
    // as 0, since the cast to size_t would otherwise turn it into a huge length.
    const int32_t depth = Nesting() > 0 ? Nesting() : 0;
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back(std::string(size_t(depth) * 2, ' ') + line);
}

std::string TRecordingDrawer::NameOf(TDrawItem* item) const {
    if (!item)
        return "nil";
    // A test can set ItemName to tell items of one class apart; without it the class name is used.
    if (ItemName)
        return ItemName(item);
    return item->ClassName();
}

void TRecordingDrawer::BeginFrame() {
    Record("BeginFrame");
    TDeviceDrawer::BeginFrame();
}

void TRecordingDrawer::EndFrame(TDrawItem* overlay) {
    Record("EndFrame" + (overlay ? " overlay=" + NameOf(overlay) : std::string()));
    TDeviceDrawer::EndFrame(overlay);
}

void TRecordingDrawer::Present() {
    Record("Present");
}

void TRecordingDrawer::SetClipRect(const TRect& rect) {
    Record("SetClipRect " + RecordRect(rect));
    TDeviceDrawer::SetClipRect(rect);
}

TRect TRecordingDrawer::GetScreenRect() {
    Record("GetScreenRect");
    return DeviceRect();
}

int32_t TRecordingDrawer::GetTargetDepth() {
    Record("GetTargetDepth");
    return 1;
}

void TRecordingDrawer::InitDevice(void*, const TRect& rect, bool exclusive) {
    Record("InitDevice " + RecordRect(rect) + " exclusive=" + std::to_string(exclusive ? 1 : 0));
    SetDeviceRect(rect);
    // An empty rectangle leaves the drawer not ready, which lets a test play a device that has no
    // area to draw on. ReleaseDevice also clears Ready but keeps the last rectangle.
    Ready = !RectIsEmpty(rect);
}

void TRecordingDrawer::ReleaseDevice() {
    Record("ReleaseDevice");
    Ready = false;
}

void TRecordingDrawer::PrepareImage(TImage* image, const TImageDrawParams& params) {
    std::string thread = "?";
    {
        // The inner block ends this lock before the second one is taken; the mutex is not
        // recursive, so holding both on one thread would hang. A thread that was never named is
        // shown as "?".
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [id, name] : m_threads)
            if (id == std::this_thread::get_id())
                thread = name;
    }
    // PrepareImage runs on the loader thread, outside any frame: no indentation.
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back("PrepareImage " + ImageName(image) +
                      " shift=" + std::to_string(params.MipShift) + " thread=" + thread);
}

void TRecordingDrawer::ReleaseImage(TImage* image) {
    Record("ReleaseImage " + ImageName(image));
}

void TRecordingDrawer::ReleaseItem(TDrawItem* item) {
    Record("ReleaseItem " + NameOf(item));
}

void TRecordingDrawer::SetContentSize(int32_t width, int32_t height) {
    Record("SetContentSize " + std::to_string(width) + "x" + std::to_string(height));
}

void TRecordingDrawer::InvalidateRect(const TRect& rect) {
    Record("InvalidateRect " + RecordRect(rect));
}

void TRecordingDrawer::Clear(TColorValue colour) {
    Record("Clear " + Hex8(colour));
}

void TRecordingDrawer::FillRect(TColorValue colour, const TRect& rect) {
    Record("FillRect " + Hex8(colour) + " " + RecordRect(rect));
}

bool TRecordingDrawer::SetOffset2D(TPoint2F offset) {
    Record("SetOffset2D " + RecordPoint(offset));
    // The base has to receive the offset, because the quads of later images and boxes are worked
    // out from Offset2D.
    return TDeviceDrawer::SetOffset2D(offset);
}

void TRecordingDrawer::DrawItem(TDrawItem* item) {
    Record("DrawItem " + NameOf(item));
    TDeviceDrawer::DrawItem(item);
}

void TRecordingDrawer::DrawTransition(TDrawItem* outgoing, TDrawItem* incoming,
                                      TFilterParams* filter, bool hold) {
    Record("DrawTransition " + NameOf(outgoing) + " " + NameOf(incoming) +
           " filter=" + (filter ? filter->ClassName() : std::string("nil")) +
           " hold=" + std::to_string(hold ? 1 : 0));
    // A device draws both slides (the outgoing one alone while held) to compose the frame.
    if (outgoing)
        TDeviceDrawer::DrawItem(outgoing);
    // The qualified calls skip this class's own DrawItem, so the slides add no "DrawItem" line of
    // their own and only what they draw follows the transition line.
    if (incoming && !hold)
        TDeviceDrawer::DrawItem(incoming);
}

// Maps the picture's corners to the screen, in the order top left, top right, bottom right, bottom
// left. The pivot lands on position plus the 2D offset, and z is ignored. With position (100,50),
// pivot (10,10), unit axes and no offset, a 20 x 20 image runs from (90,40) to (110,60).
void TRecordingDrawer::ImageCorners(const TImage* image, TPoint3F position, TPoint2F pivot,
                                    TPoint3F axisX, TPoint3F axisY, const TImageDrawParams& params,
                                    TPoint2F out[4]) const {
    // A null image counts as 0 x 0, so without a crop its four corners fall on one point.
    double u0 = 0, v0 = 0, u1 = image ? image->Width() : 0, v1 = image ? image->Height() : 0;
    if (!RectIsEmpty(params.Crop)) {
        // The crop is in the level's pixels; the axes are the full picture's.
        const double scale = std::ldexp(1.0, params.MipShift < 0    ? 0
                                             : params.MipShift > 30 ? 30
                                                                    : params.MipShift);
        // Each mip level halves the size, so the crop is scaled by 2 to the power of MipShift:
        // with shift 2, a left edge of 8 becomes 32. The shift is held to 0 to 30.
        u0 = params.Crop.Left * scale;
        v0 = params.Crop.Top * scale;
        u1 = params.Crop.Right * scale;
        v1 = params.Crop.Bottom * scale;
    }
    const TPoint2F offset = Offset2D();
    auto corner = [&](double u, double v) {
        const double du = u - pivot.x, dv = v - pivot.y;
        return Point2(position.x + offset.x + du * axisX.x + dv * axisY.x,
                      position.y + offset.y + du * axisX.y + dv * axisY.y);
    };
    out[0] = corner(u0, v0);
    out[1] = corner(u1, v0);
    out[2] = corner(u1, v1);
    out[3] = corner(u0, v1);
}

void TRecordingDrawer::DrawImage(TImage* image, TPoint3F position, TPoint2F pivot, TPoint3F axisX,
                                 TPoint3F axisY, const TImageDrawParams& params) {
    TPoint2F c[4];
    ImageCorners(image, position, pivot, axisX, axisY, params, c);
    std::string line = "DrawImage " + ImageName(image) +
                       " shift=" + std::to_string(params.MipShift) + " quad=" + RecordPoint(c[0]) +
                       RecordPoint(c[1]) + RecordPoint(c[2]) + RecordPoint(c[3]) +
                       " opacity=" + RecordNumber(params.Opacity);
    // The crop is written in the level's own pixels, while the quad above already has it scaled
    // up. This and the parts below appear only when set, so a plain draw keeps a short line.
    if (!RectIsEmpty(params.Crop))
        line += " crop=" + RecordRect(params.Crop);
    // The colour is formatted as eight hex digits and the first two, the alpha, are cut off,
    // leaving six.
    if (params.Colorize)
        line += " colorize=" +
                Hex8(MakeARGB(params.Color.R, params.Color.G, params.Color.B, 0)).substr(2);
    if (params.AntiAliased)
        line += " aa";
    if (params.SimpleBlur)
        line += " blur";
    Record(line);
}

void TRecordingDrawer::DrawBox(TPoint3F position, TPoint2F pivot, TPoint3F axisX, TPoint3F axisY,
                               TBoxRecord& box) {
    // Same mapping as in ImageCorners, but from the box's own width and height, with no crop or
    // mip level.
    const TPoint2F offset = Offset2D();
    auto corner = [&](double u, double v) {
        const double du = u - pivot.x, dv = v - pivot.y;
        return Point2(position.x + offset.x + du * axisX.x + dv * axisY.x,
                      position.y + offset.y + du * axisX.y + dv * axisY.y);
    };
    const double w = box.Width, h = box.Height;
    std::string line = "DrawBox quad=" + RecordPoint(corner(0, 0)) + RecordPoint(corner(w, 0)) +
                       RecordPoint(corner(w, h)) + RecordPoint(corner(0, h)) +
                       " opacity=" + RecordNumber(box.Opacity) +
                       " fill=" + std::to_string(box.FillType) + " colors=" + Hex8(box.Color1) +
                       "," + Hex8(box.Color2) + " ratio=" + RecordNumber(box.GradientRatio);
    if (box.AntiAliased)
        line += " aa";
    Record(line);
}

void TRecordingDrawer::FillRectF(TPoint2F corner1, TPoint2F corner2, TColorValue colour) {
    Record("FillRectF " + RecordPoint(corner1) + RecordPoint(corner2) + " " + Hex8(colour));
}

void TRecordingDrawer::DrawMasked(TDrawItem* viewPort, std::span<const TMaskRecord> masks,
                                  uint8_t fillMode, TColorValue colour, TImage* pattern) {
    Record("DrawMasked " + NameOf(viewPort) + " masks=" + std::to_string(masks.size()) + " fill=" +
           std::to_string(fillMode) + " colour=" + Hex8(colour) + " pattern=" + ImageName(pattern));
    for (const TMaskRecord& mask : masks) {
        TPoint2F c[4];
        // Masks use the same corner mapping as DrawImage, so a mask's quad can be compared
        // directly with that of an image.
        ImageCorners(mask.Image, mask.Position, mask.Pivot, mask.AxisX, mask.AxisY, mask.Params, c);
        Record("Mask " + ImageName(mask.Image) + " shift=" + std::to_string(mask.Params.MipShift) +
               " quad=" + RecordPoint(c[0]) + RecordPoint(c[1]) + RecordPoint(c[2]) +
               RecordPoint(c[3]) + " opacity=" + RecordNumber(mask.Params.Opacity));
    }
    // This goes through the class's own DrawItem, unlike in DrawTransition, so the masked content
    // has a "DrawItem" line after all the mask lines.
    if (viewPort)
        DrawItem(viewPort);
}

bool TRecordingDrawer::CopyToBitmap(TBitmap* bitmap) {
    Record("CopyToBitmap " +
           (bitmap ? std::to_string(bitmap->Width()) + "x" + std::to_string(bitmap->Height())
                   : std::string("nil")) +
           " capture=" + std::to_string(Capture ? 1 : 0));
    // Success needs both switches on. The bitmap's pixels are not touched, so a test can only
    // check the answer and the recorded size.
    return CopyResult && Capture;
}

TOwned<TImage> TRecordingDrawer::GrabImage() {
    Record("GrabImage");
    return TDeviceDrawer::GrabImage();
}

void TRecordingDrawer::SetViewport(const TRect& viewport, TSize logicalSize) {
    Record("SetViewport " + RecordRect(viewport) + " " + std::to_string(logicalSize.cx) + "x" +
           std::to_string(logicalSize.cy));
    TDeviceDrawer::SetViewport(viewport, logicalSize);
}
