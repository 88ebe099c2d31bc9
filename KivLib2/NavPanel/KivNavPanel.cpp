/*
 * Keeps one navigation bar on the screen: loads it from a description file, scales its rectangle
 * to a percentage of the view and hands a copy of its bitmap to the overlay. Changes flow outward:
 * the bar reports a redrawn area, and BarChanged recomputes the rectangle and replaces the picture
 * before it calls the hooks. Mouse events flow inward through Handle, which converts the point and
 * returns the action that the bar's click hook stored in m_action meanwhile. The panel has no
 * rectangle to hit until a placement, an OnImage hook and a bar with pixels have come together.
 */
#include "KivLib2/NavPanel/KivNavPanel.h"

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixStreams.h"

#include <cmath>

TNavPanel::TNavPanel(TFileAccessor* accessor, std::vector<WideString> wanted, bool showBackground,
                     int32_t hue)
    : m_accessor(accessor), m_wanted(std::move(wanted)), m_showBackground(showBackground),
      m_hue(hue) {}

// m_rect may keep its old value here, because Inside and Handle both test m_bar before they use
// it.
void TNavPanel::Dispose() {
    m_bar.reset();
    m_picture.reset();
}

void TNavPanel::SetPlacement(const TPlacementAnchor& anchor, const TRect& view, float sizePercent) {
    m_anchor = anchor;
    m_view = view;
    m_size = sizePercent;
    m_placed = true;
    // A bar loaded before the first placement has given no picture yet, since BarChanged returns
    // while m_placed is false; passing the whole bar makes up for that.
    if (m_bar && m_bar->Loaded())
        BarChanged({0, 0, m_bar->Width(), m_bar->Height()});
}

bool TNavPanel::LoadBar(const WideString& fileName) {
    m_bar.reset();
    m_picture.reset();
    m_rect = {};
    Assert(m_accessor != nullptr, "TNavPanel.LoadBar - no file accessor");
    TOwned<TStream> stream = m_accessor->OpenStream(fileName);
    if (!stream)
        return false;
    TOwned<TNavBar> bar(new TNavBar(m_wanted, m_showBackground, m_hue));
    bar->OnRedrawn = [this](const TRect& r) { BarChanged(r); };
    bar->OnLoadTexture = [this](const WideString& name) { return LoadTexture(name); };
    // Runs inside a mouse call; Handle cleared m_action beforehand and returns what is stored
    // here.
    bar->OnClicked = [this](int32_t index) { m_action = ButtonClicked(index); };
    bar->OnPlayState = [this] { return OnPlayState ? OnPlayState() : true; };
    // The bar reports its first drawing while loading; it must be ours by then.
    m_bar = std::move(bar);
    try {
        m_bar->Load(stream.get(), fileName);
    } catch (const EAbort&) {
        // A drawing made before the failure may already have set the picture and the rectangle, so
        // they go together with the bar. Exceptions of other types pass on to the caller.
        m_bar.reset();
        m_picture.reset();
        m_rect = {};
        return false;
    }
    return true;
}

TOwned<TBitmap> TNavPanel::LoadTexture(const WideString& name) {
    Assert(m_accessor != nullptr, "TNavPanel.LoadTexture - no file accessor");
    TOwned<TImage> image = m_accessor->LoadImage(name);
    if (!image || image->Width() <= 0 || image->Height() <= 0)
        return nullptr;
    TBitmap* level = image->Store()->GetLevel(0, PixelFormatA8R8G8B8());
    if (!level)
        return nullptr;
    // The image is released on return, so the bar gets pixels of its own.
    return TOwned<TBitmap>(Copy32(*level).release());
}

TKivActionInfo TNavPanel::ButtonClicked(int32_t index) const {
    TKivActionInfo action;
    // The bar's objects follow the buttons it kept, not the wanted list it was given.
    if (!m_bar || index < 0 || index >= static_cast<int32_t>(m_bar->Buttons().size()))
        return action;
    static const struct {
        const char16_t* Name;
        uint8_t Kind;
    } map[] = {{u"home", KivActionGotoSlide},     {u"forward", KivActionNextSlide},
               {u"backward", KivActionPrevSlide}, {u"print", KivActionPrint},
               {u"pause", KivActionPause},        {u"help", KivActionHelp},
               {u"exit", KivActionExit}};
    // The table's names are lower case, so "EXIT" finds u"exit"; a name outside the table leaves
    // the default action.
    WideString name = LowerCaseW(m_bar->Buttons()[size_t(index)]);
    for (const auto& m : map)
        if (name == m.Name)
            action.Kind = m.Kind;
    return action;
}

void TNavPanel::BarChanged(const TRect& barRect) {
    if (!m_placed || !OnImage || !m_bar || m_bar->Width() <= 0 || m_bar->Height() <= 0)
        return;
    int32_t bw = m_bar->Width(), bh = m_bar->Height();
    int32_t width, height;
    // The size percent is the show's own number: any value gives a side PlaceRect takes.
    constexpr int32_t limit = MaxPlacedCoordinate;
    // The percentage applies to the view's width for a vertical bar and to its height otherwise;
    // the other side follows the bar's proportions. A 40 x 20 bar at 10 % of a 1080 high view
    // becomes 108 high and 216 wide.
    if (m_bar->Vertical()) {
        width = RoundClamped(double(m_view.Width()) * m_size / 100.0, limit);
        height = RoundClamped(double(width) * bh / bw, limit);
    } else {
        height = RoundClamped(double(m_view.Height()) * m_size / 100.0, limit);
        width = RoundClamped(double(height) * bw / bh, limit);
    }
    m_rect = PlaceRect(m_anchor, m_view, height, width);
    m_picture = ImageHook(Copy32(*m_bar->Bitmap()).release(), true, u"NavPanel");
    OnImage(m_picture.get(), m_rect);
    if (OnRectChanged) {
        double sx = double(m_rect.Width()) / bw, sy = double(m_rect.Height()) / bh;
        // The near edges round down and the far ones up, so screen pixels that are partly covered
        // count as changed.
        TRect screen{m_rect.Left + static_cast<int32_t>(barRect.Left * sx),
                     m_rect.Top + static_cast<int32_t>(barRect.Top * sy),
                     m_rect.Left + static_cast<int32_t>(std::ceil(barRect.Right * sx)),
                     m_rect.Top + static_cast<int32_t>(std::ceil(barRect.Bottom * sy))};
        OnRectChanged(screen);
    }
}

bool TNavPanel::Inside(int32_t x, int32_t y) const {
    // A panel with no pixels covers nothing, wherever its empty rectangle stands.
    if (!m_bar || m_bar->Width() <= 0 || m_bar->Height() <= 0 || RectIsEmpty(m_rect))
        return false;
    return x >= m_rect.Left && x < m_rect.Right && y >= m_rect.Top && y < m_rect.Bottom;
}

TPoint TNavPanel::ToBar(int32_t x, int32_t y) const {
    double bx = double(x - m_rect.Left) / m_rect.Width() * m_bar->Width();
    double by = double(y - m_rect.Top) / m_rect.Height() * m_bar->Height();
    // The clamp keeps the value within what int32_t holds when a small panel meets a distant
    // pointer.
    auto cut = [](double v) { return static_cast<int32_t>(std::lround(std::clamp(v, -1e6, 1e6))); };
    return {cut(bx), cut(by)};
}

template <class F>
TKivActionInfo TNavPanel::Handle(int32_t x, int32_t y, F&& body) {
    m_action = {};
    bool inside = Inside(x, y);
    // Writes m_over only after the body has run, so the body still sees whether the previous event
    // was over the panel, even if it throws.
    struct TOverGuard {
        bool& Over;
        bool Inside;
        ~TOverGuard() { Over = Inside; }
    } guard{m_over, inside};
    // This test lets the bodies use m_bar unchecked and keeps ToBar from dividing by a zero width
    // or height.
    if (m_bar && !RectIsEmpty(m_rect))
        body(inside, ToBar(x, y));
    return m_action;
}

TKivActionInfo TNavPanel::MouseDown(uint32_t flags, int32_t button, int32_t y, int32_t x) {
    return Handle(x, y, [&](bool inside, TPoint p) {
        if (button != 0 || !(inside || m_over))
            return;
        m_bar->MouseDown(button, flags, p.Y, p.X);
        m_pressing = true;
    });
}

TKivActionInfo TNavPanel::MouseMove(uint32_t flags, int32_t y, int32_t x) {
    return Handle(x, y, [&](bool inside, TPoint p) {
        // The first move outside still reaches the bar through m_over, which lets it drop a hover;
        // during a press the later ones do too.
        if (inside || m_over || m_pressing)
            m_bar->MouseMove(flags, p.X, p.Y);
    });
}

TKivActionInfo TNavPanel::MouseUp(uint32_t flags, int32_t button, int32_t y, int32_t x) {
    return Handle(x, y, [&](bool inside, TPoint p) {
        if (button != 0 || !(inside || m_over || m_pressing))
            return;
        m_bar->MouseUp(button, flags, p.Y, p.X);
        m_pressing = false;
    });
}

void TNavPanel::Poll() {
    if (m_bar)
        m_bar->Poll();
}
