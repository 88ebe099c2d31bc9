// View ports and masks: a view port's content (its ordinary children) is seen only through
// the pictures of its mask children, whose alpha says where the content shows. The view port
// composes nothing itself: it hands its masks, placed on screen, to the device in one call,
// and draws its content when the device asks for it while composing. It also asks its slide
// to be drawn off screen while it needs what lies below it. Platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivImages.h"
#include "KivLib2/KivClasses/KivObjects.h"

#include <cstdint>
#include <vector>

class TKivMask;

class TKivViewPort : public TKivObject {
public:
    TKivViewPort(TKivObject* parent, WideString guid);

    void InitDefaults() override;
    void LoadFromIni(TCommonIniSection* item) override;
    void Draw(TDeviceDrawer& drawer) override;
    void DrawSelf(TDeviceDrawer& drawer) override;
    void UpdateTransform() override;

    void SetBkFillMode(uint8_t mode);
    uint8_t BkFillMode() const { return m_fillMode; }
    TFColor BkColor() const { return m_color; }
    // Some mask child is visible now with an opacity above 0.
    bool AnyVisibleMask();
    // The mask children, in child order.
    std::vector<TKivMask*> Masks() const;
    // The record handed to the device for one mask.
    TMaskRecord MakeMaskRecord(TKivMask& mask);

private:
    int32_t m_nesting = 0;
    uint8_t m_fillMode = 0;
    TFColor m_color{0, 255, 0};
};

// A picture whose alpha lets a view port's content through; never drawn as a picture.
class TKivMask : public TKivImage {
public:
    using TKivImage::TKivImage;

    void InitDefaults() override;
    void LoadFromIni(TCommonIniSection* item) override;
    void EnsureImage() override;
    float GetDrawOpacity() override;
    void PrepareTextures(TDeviceDrawer& drawer) override;
    void ReleaseTextures(TDeviceDrawer& drawer) override;
    void DrawSelf(TDeviceDrawer&) override {}

    // What drawing as an item would have done: the opacity recorded, the changed flag
    // cleared.
    void MarkDrawn();
};
