// The overlay layer drawn over every frame: the show's logo, the navigation panel and the
// stack of custom dialogs, each fading in and out. TThirdSlide is the layer itself;
// TThirdSlideOverlay adapts it to the engine's overlay contract, and
// InstallThirdSlideOverlay makes the engine create one for every opened show.
// Platform-neutral; the engine thread alone uses a layer (created, updated once per frame
// before drawing, asked about the mouse, drawn).
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/KivClasses/KivActionInfo.h"
#include "KivLib2/KivViewer/KivEngine.h"
#include "KivLib2/KivViewer/KivSlideProducer.h"
#include "KivLib2/NavPanel/KivMouseMoveDetector.h"
#include "KivLib2/NavPanel/KivNavPanel.h"

#include <functional>
#include <vector>

class TFileAccessor;
class TIniStorage;
class TKivObject;

// How long a dialog takes to fade in or out.
constexpr uint32_t DialogFadeMs = 200;
// No more panel buttons are read than this, whatever the show claims.
constexpr int32_t MaxNavButtons = 64;

class TThirdSlide : public TDrawItem {
public:
    using TTickSource = uint32_t (*)();
    using TPlayState = std::function<bool()>;
    using TPanelChanged = std::function<void(const TRect& rect)>;

    // One picture drawn by the layer; the picture belongs to the layer (logo) or the panel.
    struct TImageRecord {
        TImage* Picture = nullptr;
        TImageDrawParams Params;
        TPoint2F Position;
        TPoint2F Pivot; // always (0, 0)
        TPoint2F AxisX; // (width scale, 0)
        TPoint2F AxisY; // (0, height scale)
    };

    struct TDialogEntry {
        TOwned<TKivDialog> Dialog;
        bool Drawn = false;
    };

    // Reads the logo and panel options of the show's "Main" section and loads both. A nil
    // accessor is a failed assertion; the accessor and the INI stay the caller's and must
    // outlive the layer. size: the view width the layer's sizes refer to (the view's own
    // width in the player, so the scale is 1).
    TThirdSlide(TFileAccessor* accessor, TIniStorage* ini, const TRect& view, TPlayState isPlaying,
                TPanelChanged panelChanged, int32_t size, TTickSource tick = nullptr);
    void Dispose() override;

    bool IsChanged() override;
    void Draw(TDeviceDrawer& drawer) override;

    // The logo's image index, or -1 when nothing is drawn (no picture, a size <= 0, or a
    // picture or placed side of 0).
    int32_t AddLogo(const WideString& file, const TImageDrawParams& params, float size,
                    const TPlacementAnchor& placement);

    // Takes the dialog (nil does nothing).
    void AddDialog(TKivDialog* dialog);
    void CloseDialog(int32_t index);
    void RemoveDialog(int32_t index);
    void ClosePausingDialogs();
    TKivDialog* TopDialog() const;
    TKivDialog* FindDialog(const WideString& name, int32_t& index) const;
    bool PausedByDialog() const;

    void Update();
    // kind: kmeMove, kmePress, kmeRelease, or 3 (ignored by the panel); any other is a failed
    // assertion. button: 0 left, 1 right.
    void HandleMouse(uint8_t shift, int32_t x, bool& handled, TKivObject*& hit,
                     TKivActionInfo& action, uint8_t kind, int32_t button, int32_t y);

    const std::vector<TImageRecord>& Images() const { return m_images; }
    const std::vector<TDialogEntry>& Dialogs() const { return m_dialogs; }
    TNavPanel* Panel() const { return m_panel.get(); }
    int32_t LogoIndex() const { return m_logoIndex; }
    int32_t PanelIndex() const { return m_panelIndex; }
    float PanelOpacity() const { return m_panelOpacity; }
    bool PanelHidden() const { return m_panelHidden; }
    bool Closing() const { return m_closing; }
    float Scale() const { return m_scale; }

    // Skip these pictures when drawing (the panel is left out of captured frames).
    bool HidePanelImage = false;
    bool HideLogoImage = false;

private:
    uint32_t Now() const;
    void PanelImage(TImage* picture, const TRect& rect);
    void StartClosing(int32_t index);
    void UpdateDialogFade(uint32_t now);
    void UpdatePanel(uint32_t now);

    TTickSource m_tick;
    TRect m_view;
    float m_scale = 1;
    TFileAccessor* m_accessor;
    TPlayState m_isPlaying;
    TPanelChanged m_panelChanged;
    TOwned<TNavPanel> m_panel;
    TRect m_panelRect{};
    TOwned<TMouseMoveDetector> m_detector;
    std::vector<TImageRecord> m_images;
    bool m_autoHide = false;
    bool m_hideAtStart = false;
    int32_t m_fadeOut = 1000;
    int32_t m_fadeIn = 500;
    float m_panelOpacity = 100;
    int32_t m_logoIndex = -1;
    int32_t m_panelIndex = -1;
    TOwned<TImage> m_logo;
    std::vector<TDialogEntry> m_dialogs;
    // The one dialog fade.
    uint32_t m_fadeStart = 0, m_fadeEnd = 0;
    bool m_fadeRestart = false;
    int32_t m_fadeIndex = -1;
    bool m_closing = false;
    bool m_panelHidden = false;
    bool m_panelFading = false;
    uint32_t m_panelFadeStart = 0, m_panelFadeEnd = 0;
};

// The layer behind the engine's overlay contract.
class TThirdSlideOverlay : public TEngineOverlay {
public:
    explicit TThirdSlideOverlay(TOwned<TThirdSlide> layer) : m_layer(std::move(layer)) {}
    void Dispose() override { m_layer.reset(); }

    TDrawItem* Item() override { return m_layer.get(); }
    void Update() override { m_layer->Update(); }
    bool PausedByDialog() override { return m_layer->PausedByDialog(); }
    bool DialogShown() override { return !m_layer->Dialogs().empty(); }
    bool HandleMouse(const TEngineMouseData& event, TKivActionInfo& action, bool& hoverHasAction,
                     WideString& hoverClass) override;
    void CloseDialog(int32_t index) override { m_layer->CloseDialog(index); }
    // A drawn item that is not a dialog is freed.
    void AddDialog(TDrawItem* dialog) override;
    void ClosePausingDialogs() override { m_layer->ClosePausingDialogs(); }
    void SetHidden(bool hidden) override { m_layer->HidePanelImage = hidden; }

    TThirdSlide* Layer() const { return m_layer.get(); }

private:
    TOwned<TThirdSlide> m_layer;
};

// Makes the engine create a TThirdSlideOverlay for every opened show.
void InstallThirdSlideOverlay();
