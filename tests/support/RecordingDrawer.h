// A drawing device that draws nothing and writes one line per contract call instead: the
// operation's name, then its arguments (picture name, mip shift, the quad's four screen
// corners, opacity, colours, fill type, crop, colourise). Lines are indented by the DrawItem
// nesting in force, so frame events keep their nesting; PrepareImage lines name their
// thread. DrawMasked records the masks and then draws the view port again through DrawItem,
// as a compositing device does. For tests and the show tool; platform-neutral.
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TRecordingDrawer : public TDeviceDrawer {
public:
    // Ready, with a device rectangle of the given size at (0, 0) and a handler that records
    // the item events ("ItemBegin NAME", "ItemEnd NAME").
    TRecordingDrawer(int32_t width = 800, int32_t height = 600);

    // The lines so far, and the lines taken (cleared). Any thread.
    std::vector<std::string> Lines() const;
    std::vector<std::string> TakeLines();
    // Names the thread in PrepareImage lines ("loader", "engine"); unnamed threads show "?".
    void NameThread(std::thread::id id, std::string name);
    // Whether item events are recorded (on by default; the draw tool leaves them out).
    bool RecordItemEvents = true;
    // How an item is named in DrawItem and event lines: its class name unless set.
    std::function<std::string(TDrawItem*)> ItemName;

    void BeginFrame() override;
    void EndFrame(TDrawItem* overlay = nullptr) override;
    void Present() override;
    void SetClipRect(const TRect& rect) override;
    TRect GetScreenRect() override;
    int32_t GetTargetDepth() override;
    void InitDevice(void* window, const TRect& rect, bool exclusive) override;
    void ReleaseDevice() override;
    void PrepareImage(TImage* image, const TImageDrawParams& params) override;
    void ReleaseImage(TImage* image) override;
    void ReleaseItem(TDrawItem* item) override;
    void SetContentSize(int32_t width, int32_t height) override;
    void InvalidateRect(const TRect& rect) override;
    void Clear(TColorValue colour) override;
    void FillRect(TColorValue colour, const TRect& rect) override;
    bool SetOffset2D(TPoint2F offset) override;
    void DrawItem(TDrawItem* item) override;
    void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TFilterParams* filter,
                        bool hold) override;
    void DrawImage(TImage* image, TPoint3F position, TPoint2F pivot, TPoint3F axisX, TPoint3F axisY,
                   const TImageDrawParams& params) override;
    void DrawBox(TPoint3F position, TPoint2F pivot, TPoint3F axisX, TPoint3F axisY,
                 TBoxRecord& box) override;
    void FillRectF(TPoint2F corner1, TPoint2F corner2, TColorValue colour) override;
    void DrawMasked(TDrawItem* viewPort, std::span<const TMaskRecord> masks, uint8_t fillMode,
                    TColorValue colour, TImage* pattern) override;
    bool CopyToBitmap(TBitmap* bitmap) override;
    TOwned<TImage> GrabImage() override;
    void SetViewport(const TRect& viewport, TSize logicalSize) override;

    // The four screen corners of a picture quad (crop taken into account, offset added),
    // as the DrawImage line writes them: top-left, top-right, bottom-right, bottom-left.
    void ImageCorners(const TImage* image, TPoint3F position, TPoint2F pivot, TPoint3F axisX,
                      TPoint3F axisY, const TImageDrawParams& params, TPoint2F out[4]) const;

    // What CopyToBitmap answers (false unless set).
    bool CopyResult = false;

protected:
    void Record(std::string line);
    std::string NameOf(TDrawItem* item) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::pair<std::thread::id, std::string>> m_threads;
};

// A recording drawer that also makes what it is asked to prepare, the level of the mip shift,
// as the real drawers do before they make textures.
class TLevelDrawer : public TRecordingDrawer {
public:
    using TRecordingDrawer::TRecordingDrawer;
    void PrepareImage(TImage* image, const TImageDrawParams& params) override {
        TRecordingDrawer::PrepareImage(image, params);
        image->Store()->GetLevel(std::max(params.MipShift, 0));
    }
};

// Number and corner texts of the lines ("%.2f", C locale; -0.00 written as 0.00).
std::string RecordNumber(double value);
std::string RecordPoint(TPoint2F p);
std::string RecordRect(const TRect& r);
