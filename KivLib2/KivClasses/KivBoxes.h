// Buttons, boxes and frames: TKivButton is a picture whose face comes from a button theme
// in three pointer states and is sized around its caption text; TKivBox is a filled
// rectangle (solid or one of four gradients) that the device draws directly; TKivFrame is a
// box. Platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivImages.h"
#include "KivLib2/KivClasses/KivObjects.h"

#include <cstdint>

// Box fill modes ("FillMode").
enum : uint8_t {
    kbfSolid = 0,
    kbfHGradient = 1,
    kbfVGradient = 2,
    kbfTLBRGradient = 3,
    kbfTRBLGradient = 4,
};

class TKivButton : public TKivImage {
public:
    TKivButton(TKivObject* parent, WideString guid);
    void Dispose() override;

    void InitDefaults() override;
    void LoadFromIni(TCommonIniSection* item) override;
    void UpdateTransform() override;
    void EnsureImage() override;
    float GetDrawOpacity() override;
    void PrepareTextures(TDeviceDrawer& drawer) override;
    void ReleaseTextures(TDeviceDrawer& drawer) override;

    // Reads the theme's description ("btn.ini" in the theme's folder, or in "aqua" when the
    // folder has none); nothing changes when neither is there.
    void LoadTheme();
    void SetTheme(const WideString& name);
    void SetState(uint8_t state);
    void SetHsl(int32_t hue, int32_t saturation, int32_t lightness);
    void SetOpacities(float button, float caption);

    const WideString& Theme() const { return m_theme; }
    uint8_t State() const { return m_state; }
    TSize FaceSize() const { return {m_faceWidth, m_faceHeight}; }
    // The caption: the first child when it is a text.
    TKivText* Caption() const;
    TImage* StoredFace(uint8_t state) const { return m_faces[state < 3 ? state : 0].get(); }

protected:
    void ComputeEffectiveScale(float cw, float ch) override;
    double ShadowDistanceReference() override;
    double ShadowBlurScale() override;
    // The face of the current state; it also replaces a stored face of that state that stood
    // in for it, refused for memory.
    void AdoptPicture(TOwned<TImage> face) override;

private:
    void FitFaceWidth();

    WideString m_theme;
    bool m_reloadTheme = true;
    int32_t m_faceWidth = 0;
    int32_t m_faceHeight = 0;
    uint8_t m_state = 0;
    TOwned<TImage> m_faces[3];
    float m_buttonOpacity = 100;
    float m_captionOpacity = 100;
    float m_captionOffset = 100;
    float m_minWidth = 0;
    int32_t m_hue = 0;
    int32_t m_saturation = 0;
    int32_t m_lightness = 0;
    bool m_themeLoaded = false;
};

class TKivBox : public TKivObject {
public:
    TKivBox(TKivObject* parent, WideString guid);
    void Dispose() override;

    void LoadFromIni(TCommonIniSection* item) override;
    // Also true, once, when a shadow that stood in for one refused for memory may be asked
    // for again.
    bool IsChanged() override;
    // The shadow that stood in for one refused for memory is asked for again while the box
    // is drawn (engine thread), when its retry gate is due.
    void DrawSelf(TDeviceDrawer& drawer) override;
    void PrepareTextures(TDeviceDrawer& drawer) override;
    void ReleaseTextures(TDeviceDrawer& drawer) override;

    void SetFill(uint8_t mode, TFColor color1, uint8_t alpha1, TFColor color2, uint8_t alpha2);
    uint8_t FillMode() const { return m_fillMode; }
    // The record handed to DrawBox, from the box's keys and opacity.
    TBoxRecord MakeBoxRecord();
    TShadow* Shadow() const { return m_shadowPicture.get(); }

private:
    // The shadow brought up to date with the box's size, alphas and fill.
    void UpdateShadow(const TBoxRecord& box);

    TBoxRecord m_box;
    TOwned<TShadow> m_shadowPicture;
    TStandInRetry m_shadowRetry;
    uint8_t m_fillMode = kbfSolid;
    TFColor m_color1{0, 0, 0};
    TFColor m_color2{0, 0, 0};
    uint8_t m_alpha1 = 255;
    uint8_t m_alpha2 = 255;
    bool m_antiAliased = false;
};

// A box that reads "Size" before the box keys (which read it again).
class TKivFrame : public TKivBox {
public:
    using TKivBox::TKivBox;
};

// The fill type of the drawing contract for a fill mode; an unknown mode draws solid.
uint8_t BoxFillType(uint8_t fillMode);
