// The navigation panel: places the navigation bar on the screen relative to the show picture,
// hands the bar's bitmap to the overlay as a picture, translates screen mouse events into bar
// coordinates and turns clicked bar buttons into actions. Platform-neutral; the engine thread
// uses a panel (the overlay owns it).
#pragma once

#include "KivLib2/KivClasses/KivActionInfo.h"
#include "KivLib2/NavPanel/KivNavBar.h"
#include "RixLib/Graphics/rixImages.h"

#include <functional>
#include <vector>

class TFileAccessor;

class TNavPanel : public TCommonObject {
public:
    // The overlay's: the new panel picture (the panel's; valid until the next call or the
    // panel's end) and its screen rectangle.
    using TImageUpdate = std::function<void(TImage* picture, const TRect& rect)>;

    // The accessor stays the caller's and must outlive the panel. wanted: the button names
    // in the show's order.
    TNavPanel(TFileAccessor* accessor, std::vector<WideString> wanted, bool showBackground,
              int32_t hue);
    void Dispose() override;

    // Stores the placement; with a bar loaded the panel is placed again at once.
    void SetPlacement(const TPlacementAnchor& anchor, const TRect& view, float sizePercent);
    // Replaces the bar by the one the file describes. False, with no bar, when the file is
    // missing or its description is malformed (the assertion is swallowed: a bad skin means
    // no panel, not a failed show).
    bool LoadBar(const WideString& fileName);
    // The texture through the accessor, as a 32-bit copy of its first level; nullptr when the
    // picture cannot be made.
    TOwned<TBitmap> LoadTexture(const WideString& name);
    // The action of a clicked object, through the buttons the bar was built from.
    TKivActionInfo ButtonClicked(int32_t index) const;

    // Screen coordinates; each answers the action the event chose (KivActionNone mostly).
    TKivActionInfo MouseDown(uint32_t flags, int32_t button, int32_t y, int32_t x);
    TKivActionInfo MouseMove(uint32_t flags, int32_t y, int32_t x);
    TKivActionInfo MouseUp(uint32_t flags, int32_t button, int32_t y, int32_t x);
    // Once a frame (the overlay's update): the bar's poll, which also finishes a bar redraw
    // that the load callback stopped, so the picture catches up on a later frame.
    void Poll();

    // Inside the placed rectangle of a bar that has pixels.
    bool Inside(int32_t x, int32_t y) const;
    bool OverPanel() const { return m_over; }
    const TRect& Rect() const { return m_rect; }
    TNavBar* Bar() const { return m_bar.get(); }
    TImage* Picture() const { return m_picture.get(); }

    // The screen area whose pixels changed.
    std::function<void(const TRect& rect)> OnRectChanged;
    std::function<bool()> OnPlayState;
    TImageUpdate OnImage;

private:
    void BarChanged(const TRect& barRect);
    TPoint ToBar(int32_t x, int32_t y) const;
    template <class F>
    TKivActionInfo Handle(int32_t x, int32_t y, F&& body);

    TFileAccessor* m_accessor;
    std::vector<WideString> m_wanted;
    bool m_showBackground;
    int32_t m_hue;
    TOwned<TNavBar> m_bar;
    TOwned<TImage> m_picture;
    TRect m_rect{};
    TRect m_view{};
    TPlacementAnchor m_anchor;
    float m_size = 10;
    bool m_placed = false;
    bool m_pressing = false;
    bool m_over = false;
    TKivActionInfo m_action;
};
