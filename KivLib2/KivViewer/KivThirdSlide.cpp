/*
 * Builds a show's logo, navigation panel and dialogs into one drawable layer and moves their fades
 * along a millisecond clock. The constructor reads the options and fills m_images with raw picture
 * pointers, while dialogs arrive later through AddDialog. Each frame, Update advances the fades
 * and Draw paints the result; a dialog's fade waits until Draw has shown it once, so the two have
 * to alternate. Mouse events go to the dialogs first and then to the panel, and they also feed the
 * detector that decides when the panel hides. Changed collects redraw requests until Draw clears
 * it.
 */
#include "KivLib2/KivViewer/KivThirdSlide.h"

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "KivLib2/KivClasses/KivObjects.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrKeyState.h"
#include "RixLib/rixIniStorage.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <cmath>

namespace {

// The logo's position codes to placements.
int32_t LogoPlacement(int32_t code) {
    switch (code) {
    case 0:
        return PlaceLeft;
    case 1:
        return PlaceTop;
    case 2:
        return PlaceRight;
    case 3:
        return PlaceBottom;
    case 5:
        return PlaceLeftTop;
    case 6:
        return PlaceRightTop;
    case 7:
        return PlaceRightBottom;
    case 8:
        return PlaceLeftBottom;
    // Code 4 has no case of its own, so it lands in the centre like every unknown number.
    default:
        return PlaceCenter;
    }
}

// Progress of a fade in percent; a fade of no length is complete.
float FadeProgress(uint32_t now, uint32_t start, uint32_t end) {
    // Unsigned subtraction keeps the span right when the tick counter wraps: start 0xFFFFFF9C and
    // end 0x64 give 200.
    auto span = static_cast<int32_t>(end - start);
    if (span <= 0)
        return 100;
    // Negative while the start still lies ahead, which the clamp turns into 0. With a span of 200,
    // 50 ms done gives 25.
    auto done = static_cast<int32_t>(now - start);
    return std::clamp(float(done) / float(span) * 100.0f, 0.0f, 100.0f);
}

} // namespace

TThirdSlide::TThirdSlide(TFileAccessor* accessor, TIniStorage* ini, const TRect& view,
                         TPlayState isPlaying, TPanelChanged panelChanged, int32_t size,
                         TTickSource tick)
    : m_tick(tick), m_view(view), m_accessor(accessor), m_isPlaying(std::move(isPlaying)),
      m_panelChanged(std::move(panelChanged)) {
    Assert(accessor != nullptr, "CreateThirdSlide - no file accessor");
    Changed = true;
    // Used only for the logo's width in AddLogo: a view 800 wide with size 400 gives 2. A size of
    // zero or less gives 1 and avoids dividing by zero.
    m_scale = size > 0 ? float(view.Width()) / float(size) : 1.0f;
    const char16_t* main = u"Main";
    // Without an INI each reader returns its default, so the logo and the panel both stay off.
    auto readString = [&](const char16_t* key, const char16_t* def) {
        return ini ? ini->ReadString(main, key, def) : WideString(def);
    };
    auto readInt = [&](const char16_t* key, int32_t def) {
        return ini ? ini->ReadInteger(main, key, def) : def;
    };
    auto readFloat = [&](const char16_t* key, double def) {
        return static_cast<float>(ini ? ini->ReadFloat(main, key, def) : def);
    };
    auto readBool = [&](const char16_t* key, bool def) {
        return ini ? ini->ReadBool(main, key, def) : def;
    };

    m_autoHide = readBool(u"opt_hidenavbar", false);
    m_hideAtStart = readBool(u"opt_nav_hideonstartup", false);
    m_fadeOut = readInt(u"opt_nav_hidefadeout", 1000);
    m_fadeIn = readInt(u"opt_nav_fadein", 500);
    // Starting hidden needs both options: without auto-hide, UpdatePanel returns before it could
    // fade the panel in.
    const bool hiddenAtStart = m_autoHide && m_hideAtStart;
    m_panelOpacity = hiddenAtStart ? 0.0f : 100.0f;
    m_panelHidden = hiddenAtStart;
    // The option is in seconds. The cap of one day keeps the product with 1000 at 86,400,000, well
    // inside int32_t.
    const int32_t interval = std::clamp(readInt(u"opt_nav_hideinterval", 0), 0, 86400);
    m_detector.reset(new TMouseMoveDetector(interval * 1000, tick));
    m_detector->SetIdleAtStart(hiddenAtStart);

    const WideString logoFile = readString(u"opt_logo_fn", u"");
    if (!logoFile.empty() && readBool(u"opt_logo", false)) {
        TImageDrawParams params;
        params.Opacity = std::clamp(readFloat(u"opt_logo_opacity", 100), 0.0f, 100.0f);
        const float offset = readFloat(u"opt_logo_offset", 0);
        const float logoSize = readFloat(u"opt_logo_size", 10);
        const int32_t placement = LogoPlacement(readInt(u"opt_logo_pos", 0));
        // The logo is added before the panel, so its record comes first in m_images and is drawn
        // before the panel's.
        m_logoIndex = AddLogo(logoFile, params, logoSize, PlacementAnchor(placement, offset));
    }

    if (readBool(u"opt_fcp", false)) {
        std::vector<WideString> buttons;
        const int32_t count = std::clamp(readInt(u"opt_newnavbuttons_count", 0), 0, MaxNavButtons);
        for (int32_t i = 1; i <= count; ++i) {
            WideString key = u"opt_newnavbutton" + IntToTextW(i);
            // A missing key still adds an empty entry, so later buttons keep their position in the
            // list.
            buttons.push_back(ini ? ini->ReadString(main, key, u"") : WideString());
        }
        m_panel.reset(new TNavPanel(accessor, std::move(buttons),
                                    readBool(u"opt_nav_showbg", false),
                                    readInt(u"opt_nav_hue", 0)));
        // The callbacks are set before LoadBar, because loading may already deliver a picture
        // through PanelImage. Without a play-state function the show counts as playing.
        m_panel->OnPlayState = [this] { return m_isPlaying ? m_isPlaying() : true; };
        m_panel->OnImage = [this](TImage* picture, const TRect& rect) {
            PanelImage(picture, rect);
        };
        m_panel->OnRectChanged = [this](const TRect& rect) {
            if (m_panelChanged)
                m_panelChanged(rect);
        };
        const int32_t placement = PlacementByName(readString(u"opt_cp", u"Center"));
        m_panel->SetPlacement(PlacementAnchor(placement, readFloat(u"opt_nav_offset", 0)), view,
                              readFloat(u"opt_nav_viewscale", 10));
        if (!m_panel->LoadBar(readString(u"opt_nav_inifile", u""))) {
            // A bad or missing skin is no panel: drop the record it may have made.
            if (m_panelIndex >= 0)
                m_images[size_t(m_panelIndex)].Picture = nullptr;
            m_panel.reset();
        }
    }
}

// The layer is finished after this: the indices keep their old values, and HandleMouse uses
// m_detector without a null test.
void TThirdSlide::Dispose() {
    m_dialogs.clear();
    m_panel.reset();
    m_logo.reset();
    m_images.clear();
    m_detector.reset();
}

uint32_t TThirdSlide::Now() const {
    return m_tick ? m_tick() : TickCount();
}

// Size is a percentage of the view height, and the width follows from the picture's proportions
// and m_scale. The result is an index into m_images, which the constructor keeps as m_logoIndex so
// that Draw can skip the logo.
int32_t TThirdSlide::AddLogo(const WideString& file, const TImageDrawParams& params, float size,
                             const TPlacementAnchor& placement) {
    // A logo of no size, or one whose picture or placed side comes out empty, is not drawn.
    if (!(size > 0) || !std::isfinite(size) || m_view.Height() <= 0)
        return -1;
    TOwned<TImage> picture = m_accessor->LoadImage(file);
    if (!picture || picture->Width() <= 0 || picture->Height() <= 0)
        return -1;
    const double targetHeight = size / 100.0 * m_view.Height();
    const double targetWidth = double(picture->Width()) / picture->Height() * targetHeight;
    int32_t w = picture->Width(), h = picture->Height(), level = 0;
    // Halves while both sides exceed twice the target, rounding odd sides up. A 1000 x 500 picture
    // for a 120 x 60 target goes to 500 x 250, 250 x 125 and 125 x 63, so level is 3.
    while (w > 2 * targetWidth && h > 2 * targetHeight && w > 1 && h > 1) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++level;
    }
    if (level > 0) {
        // The halved level is the smaller picture: its own copy, so the full one can go.
        TBitmap* halved = picture->Store()->GetLevel(level, PixelFormatA8R8G8B8());
        if (!halved)
            return -1;
        picture = ImageHook(Copy32(*halved).release(), true, file);
        if (!picture)
            return -1;
    }
    // The limit of 1e7 is applied before rounding, so that lround and the cast stay in range for
    // huge sizes.
    const auto placedHeight =
        static_cast<int32_t>(std::lround(std::min(double(m_view.Height()) * size / 100.0, 1e7)));
    // Computed from the rounded height, so the proportions match what is drawn: a 125 x 63 picture
    // at height 60 and scale 1 becomes 119 wide.
    const auto placedWidth = static_cast<int32_t>(std::lround(
        std::min(double(picture->Width()) * placedHeight / picture->Height() * m_scale, 1e7)));
    // Small percentages can round to nothing: 0.1 percent of a height of 400 is 0.4, which becomes
    // 0.
    if (placedWidth <= 0 || placedHeight <= 0)
        return -1;
    const TRect placed = PlaceRect(placement, m_view, placedHeight, placedWidth);
    TImageRecord record;
    // The record only borrows the picture; moving the owner into m_logo below keeps the object,
    // and so this pointer, alive.
    record.Picture = picture.get();
    record.Params = params;
    record.Position = {float(placed.Left), float(placed.Top)};
    record.AxisX = {float(placedWidth) / float(picture->Width()), 0};
    record.AxisY = {0, float(placedHeight) / float(picture->Height())};
    m_logo = std::move(picture);
    m_images.push_back(record);
    Changed = true;
    return static_cast<int32_t>(m_images.size()) - 1;
}

// Called by the panel whenever it hands over a picture. The first call creates the panel's record
// and later calls reuse it, so m_panelIndex stays fixed. A null picture keeps the old placement
// and is skipped by Draw.
void TThirdSlide::PanelImage(TImage* picture, const TRect& rect) {
    if (m_panelIndex < 0) {
        TImageRecord record;
        // Takes the current opacity, so a panel that starts hidden does not flash up at full
        // strength.
        record.Params.Opacity = m_panelOpacity;
        m_images.push_back(record);
        m_panelIndex = static_cast<int32_t>(m_images.size()) - 1;
    }
    TImageRecord& record = m_images[size_t(m_panelIndex)];
    record.Picture = picture;
    m_panelRect = rect;
    if (picture && picture->Width() > 0 && picture->Height() > 0) {
        record.Position = {float(rect.Left), float(rect.Top)};
        record.AxisX = {float(rect.Width()) / float(picture->Width()), 0};
        record.AxisY = {0, float(rect.Height()) / float(picture->Height())};
    }
    Changed = true;
}

bool TThirdSlide::IsChanged() {
    if (Changed)
        return true;
    // Dialogs keep their own change state, so each has to be asked as well.
    for (const TDialogEntry& e : m_dialogs)
        if (e.Dialog->IsChanged())
            return true;
    return false;
}

void TThirdSlide::Draw(TDeviceDrawer& drawer) {
    for (TDialogEntry& e : m_dialogs) {
        drawer.DrawItem(e.Dialog.get());
        // Releases the fade in UpdateDialogFade, which holds back until the dialog has been drawn.
        e.Drawn = true;
    }
    for (size_t i = 0; i < m_images.size(); ++i) {
        const TImageRecord& r = m_images[i];
        if (!r.Picture)
            continue;
        const auto index = static_cast<int32_t>(i);
        if ((index == m_panelIndex && HidePanelImage) || (index == m_logoIndex && HideLogoImage))
            continue;
        drawer.DrawImage(r.Picture, {r.Position.x, r.Position.y, 0}, r.Pivot,
                         {r.AxisX.x, r.AxisX.y, 0}, {r.AxisY.x, r.AxisY.y, 0}, r.Params);
    }
    Changed = false;
}

// ---- Dialogs -----------------------------------------------------------------------------

TKivDialog* TThirdSlide::TopDialog() const {
    return m_dialogs.empty() ? nullptr : m_dialogs.back().Dialog.get();
}

TKivDialog* TThirdSlide::FindDialog(const WideString& name, int32_t& index) const {
    for (size_t i = 0; i < m_dialogs.size(); ++i)
        if (m_dialogs[i].Dialog->DialogName == name) {
            index = static_cast<int32_t>(i);
            return m_dialogs[i].Dialog.get();
        }
    index = -1;
    return nullptr;
}

bool TThirdSlide::PausedByDialog() const {
    // A dialog counts until RemoveDialog erases it, so the show stays paused during its fade-out
    // too.
    return std::any_of(m_dialogs.begin(), m_dialogs.end(),
                       [](const TDialogEntry& e) { return e.Dialog->PausesShow; });
}

// Ownership is taken first, so each early return frees the dialog. While another dialog is
// closing, a new one is dropped.
void TThirdSlide::AddDialog(TKivDialog* dialog) {
    TOwned<TKivDialog> owned(dialog);
    if (!owned || m_closing)
        return;
    int32_t index = -1;
    // A second dialog of the same name acts as a toggle: the one on screen starts closing and the
    // new one is freed.
    if (FindDialog(owned->DialogName, index)) {
        StartClosing(index);
        return;
    }
    // One fade at a time: a dialog still fading in is shown fully once another arrives.
    if (m_fadeIndex >= 0 && m_fadeIndex < static_cast<int32_t>(m_dialogs.size()))
        m_dialogs[size_t(m_fadeIndex)].Dialog->FadeLevel = 100;
    owned->FadeLevel = 0;
    m_dialogs.push_back({std::move(owned), false});
    m_fadeIndex = static_cast<int32_t>(m_dialogs.size()) - 1;
    m_fadeRestart = true;
    Changed = true;
}

// Only starts the fade; UpdateDialogFade removes the dialog at its end. An index out of range,
// such as -1, means the topmost dialog.
void TThirdSlide::StartClosing(int32_t index) {
    if (m_dialogs.empty())
        return;
    if (index < 0 || index >= static_cast<int32_t>(m_dialogs.size()))
        index = static_cast<int32_t>(m_dialogs.size()) - 1;
    // There is one fade for all dialogs, so another one caught halfway is set to full before the
    // fade moves on.
    if (m_fadeIndex >= 0 && m_fadeIndex != index &&
        m_fadeIndex < static_cast<int32_t>(m_dialogs.size()))
        m_dialogs[size_t(m_fadeIndex)].Dialog->FadeLevel = 100;
    m_closing = true;
    m_fadeIndex = index;
    m_fadeRestart = true;
}

void TThirdSlide::CloseDialog(int32_t index) {
    // A fade-out already running is neither restarted nor redirected to another dialog.
    if (!m_closing)
        StartClosing(index);
}

void TThirdSlide::RemoveDialog(int32_t index) {
    // With no dialogs, -1 stays -1 and fails the assertion below.
    if (index == -1)
        index = static_cast<int32_t>(m_dialogs.size()) - 1;
    Assert(index >= 0 && index < static_cast<int32_t>(m_dialogs.size()),
           "TThirdSlide.RemoveDialog - Index out of bounds");
    m_dialogs.erase(m_dialogs.begin() + index);
    // The fade index must follow its dialog as the list shifts: removing 0 while 2 is fading
    // leaves 1.
    if (m_fadeIndex == index)
        m_fadeIndex = -1;
    else if (m_fadeIndex > index)
        --m_fadeIndex;
    Changed = true;
    m_closing = false;
}

void TThirdSlide::ClosePausingDialogs() {
    // All pausing dialogs but the topmost go at once. Removing one that is not fading must
    // not end the fade-out of another dialog, which would then stay on screen.
    int32_t top = -1;
    // Going from the back means an erased entry shifts only entries already visited. For pausing
    // dialogs at 0 and 2, top is 2, then 1 once entry 0 is gone.
    for (int32_t i = static_cast<int32_t>(m_dialogs.size()) - 1; i >= 0; --i)
        if (m_dialogs[size_t(i)].Dialog->PausesShow) {
            if (top < 0) {
                top = i;
                continue;
            }
            // Noted beforehand, because RemoveDialog clears m_closing whichever dialog it removes.
            const bool closingOther = m_closing && m_fadeIndex != i;
            RemoveDialog(i);
            m_closing = closingOther;
            --top;
        }
    if (top < 0)
        return;
    // A dialog closing meanwhile goes at once, so that the pausing one can start its fade.
    if (m_closing && m_fadeIndex != top && m_fadeIndex >= 0) {
        const int32_t closing = m_fadeIndex;
        RemoveDialog(closing);
        if (closing < top)
            --top;
    }
    // Still closing here means that the top pausing dialog is already fading out, and that fade
    // goes on undisturbed.
    if (!m_closing)
        StartClosing(top);
}

// ---- Per frame ---------------------------------------------------------------------------

void TThirdSlide::UpdateDialogFade(uint32_t now) {
    if (m_fadeIndex < 0 || m_fadeIndex >= static_cast<int32_t>(m_dialogs.size()))
        return;
    TDialogEntry& entry = m_dialogs[size_t(m_fadeIndex)];
    // Time before the first drawing does not count, so a slow first frame cannot swallow the
    // fade-in.
    if (!entry.Drawn)
        return;
    TKivDialog& dialog = *entry.Dialog;
    // The fade-in is complete, so the single fade slot is given up.
    if (!m_closing && dialog.FadeLevel >= 100) {
        m_fadeIndex = -1;
        return;
    }
    if (m_fadeRestart) {
        m_fadeRestart = false;
        m_fadeStart = now;
        m_fadeEnd = now + DialogFadeMs;
    }
    const float c = FadeProgress(now, m_fadeStart, m_fadeEnd);
    // At 50 of 200 ms, c is 25: an opening dialog is at 25, a closing one at 75.
    const float level = m_closing ? 100 - c : c;
    if (std::fabs(level - dialog.FadeLevel) > 0.001f) {
        dialog.FadeLevel = level;
        Changed = true;
    }
    // Must stay last, as removal destroys the dialog that the references above point to.
    if (m_closing && level < 1)
        RemoveDialog(m_fadeIndex);
}

void TThirdSlide::UpdatePanel(uint32_t now) {
    if (!m_panel)
        return;
    // Runs before the auto-hide test, so the panel is polled even when it never hides.
    m_panel->Poll();
    if (!m_autoHide)
        return;
    // Without a fade so far, progress counts as complete, which gives opacity 100 when shown and 0
    // when hidden.
    const float d = m_panelFading ? FadeProgress(now, m_panelFadeStart, m_panelFadeEnd) : 100;
    if (m_panel->OverPanel())
        m_detector->SetIdleAtStart(false);
    const bool idle = m_detector->IsIdle();
    if (idle != m_panelHidden) {
        // Chosen by the state being left: a hidden panel fades in, a shown one fades out. Negative
        // options become 0, an immediate change.
        const int32_t duration = std::max(0, m_panelHidden ? m_fadeIn : m_fadeOut);
        m_panelHidden = idle;
        // Continue from the current level: a reversal halfway starts the new fade halfway.
        m_panelFadeEnd = now + static_cast<uint32_t>(std::lround(d * duration / 100.0f));
        // Example: a fade-out is 30 percent done, so opacity is 70, and a fade-in of 500 ms
        // begins. The end is now + 150 and the start now - 350, giving 70 percent at once.
        m_panelFadeStart = m_panelFadeEnd - static_cast<uint32_t>(duration);
        m_panelFading = true;
        return;
    }
    const float opacity = m_panelHidden ? 100 - d : d;
    m_panelOpacity = opacity;
    if (m_panelIndex < 0)
        return;
    TImageRecord& record = m_images[size_t(m_panelIndex)];
    if (std::fabs(record.Params.Opacity - opacity) > 0.001f) {
        record.Params.Opacity = opacity;
        Changed = true;
        // Passes on the rectangle last given to PanelImage, as a fade changes the panel's look but
        // not its place.
        if (m_panelChanged)
            m_panelChanged(m_panelRect);
    }
}

void TThirdSlide::Update() {
    // Both fades use one reading of the clock, so they agree within a frame.
    const uint32_t now = Now();
    UpdateDialogFade(now);
    UpdatePanel(now);
}

void TThirdSlide::HandleMouse(uint8_t shift, int32_t x, bool& handled, TKivObject*& hit,
                              TKivActionInfo& action, uint8_t kind, int32_t button, int32_t y) {
    action = {};
    hit = nullptr;
    // Goes from the topmost dialog down and stops at the first hit, so covered dialogs do not see
    // the event.
    for (int32_t i = static_cast<int32_t>(m_dialogs.size()) - 1; i >= 0 && !hit; --i) {
        TKivDialog& dialog = *m_dialogs[size_t(i)].Dialog;
        TKivActionInfo dialogAction;
        hit = dialog.HandleMouse(shift, float(x), float(y), button, kind, true, dialogAction);
        if (dialog.IsChanged())
            Changed = true;
        if (dialogAction.Kind != KivActionNone)
            action = dialogAction;
    }
    m_detector->MouseMoved(x, y);
    bool overPanel = false;
    if (m_panel) {
        const uint32_t flags = shift & 0x7Fu;
        // The event names its button as the forms do; the bar counts from the left button.
        const int32_t panelButton = button == MouseButtonLeft    ? 0
                                    : button == MouseButtonRight ? 1
                                                                 : 2;
        TKivActionInfo panelAction;
        switch (kind) {
        case 0:
            panelAction = m_panel->MouseMove(flags, y, x);
            break;
        case 1:
            panelAction = m_panel->MouseDown(flags, panelButton, y, x);
            break;
        case 2:
            panelAction = m_panel->MouseUp(flags, panelButton, y, x);
            break;
        case 3:
            break;
        default:
            AssertFailed("TThirdSlide.HandleMouse - Unknown mouse event");
        }
        // An action from the panel replaces one from a dialog, and the dialog's hit object is
        // dropped with it.
        if (panelAction.Kind != KivActionNone) {
            action = panelAction;
            hit = nullptr;
        }
        overPanel = m_panel->Inside(x, y);
    }
    // The panel's area takes the event even where no button reacts.
    handled = hit != nullptr || overPanel;
}

// ---- Engine adapter ----------------------------------------------------------------------

bool TThirdSlideOverlay::HandleMouse(const TEngineMouseData& event, TKivActionInfo& action,
                                     bool& hoverHasAction, WideString& hoverClass) {
    bool handled = false;
    TKivObject* hit = nullptr;
    m_layer->HandleMouse(event.Shift, event.X, handled, hit, action, event.Kind, event.Button,
                         event.Y);
    // The hover outputs are written only for an object with an action; otherwise they keep the
    // caller's values.
    if (hit && !hit->Action().empty()) {
        hoverHasAction = true;
        hoverClass = UTF8ToWide(hit->ClassName());
    }
    return handled || action.Kind != KivActionNone;
}

void TThirdSlideOverlay::AddDialog(TDrawItem* dialog) {
    if (auto* d = dynamic_cast<TKivDialog*>(dialog))
        m_layer->AddDialog(d);
    else
        FreeObject(dialog);
}

void InstallThirdSlideOverlay() {
    SetEngineOverlayFactory([](const TEngineOverlayParams& p) -> TEngineOverlay* {
        // Passing the view's own width as size makes the scale 1. No tick source is given, so Now
        // falls back to TickCount.
        TOwned<TThirdSlide> layer(new TThirdSlide(p.Accessor, p.Ini, p.ViewRect, p.IsPlaying,
                                                  nullptr, p.ViewRect.Width()));
        return new TThirdSlideOverlay(std::move(layer));
    });
}
