// The slide: root of one slide's object tree. It knows the slide's place in the show's time
// (which anchors every key point below it), draws the background (a colour, a gradient or a
// tiled picture), keeps the frame the objects are placed in, sizes the pictures of its tree
// for the screen before it updates, and answers the mouse with the clicked object's action.
// Platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivActionInfo.h"
#include "KivLib2/KivClasses/KivFilter.h"
#include "KivLib2/KivClasses/KivGeneratedNames.h"
#include "KivLib2/KivClasses/KivObjects.h"
#include "KivLib2/KivClasses/KivStandInRetry.h"

#include <cstdint>
#include <vector>

// Background styles.
enum : uint8_t { kbsSolid = 0, kbsHGradient = 1, kbsVGradient = 2, kbsPicture = 3 };

// Mouse event kinds of HandleMouse.
enum : uint8_t { kmeMove = 0, kmePress = 1, kmeRelease = 2 };

// Made and loaded on the slide loader thread, measured and given textures there, then
// updated, drawn and asked about the mouse on the engine thread alone.
class TKivSlide : public TKivObject {
public:
    // A nil host is a failed assertion.
    explicit TKivSlide(TKivSlideHost* host);
    void Dispose() override;

    double GetAnchorTime(uint8_t origin) const override;
    void GetContainerSize(float& width, float& height) override;
    const TKivProjection& GetContainerTransform() override;
    bool HitTest(float x, float y, TPoint2F& own) override;
    TKivSlideHost* GetSlideHost() override { return m_host; }
    TKivSlide* GetSlide() override { return this; }
    bool SetTime(double t) override;
    void Update(double t) override;
    void UpdateTransform() override;
    // Also true, once, when a background picture that stood in for one refused for memory
    // may be asked for again.
    bool IsChanged() override;
    // A background picture that stood in for one refused for memory is asked for again while
    // it is drawn (engine thread), when its retry gate is due, and tiled anew when it comes.
    void DrawSelf(TDeviceDrawer& drawer) override;
    void PrepareTextures(TDeviceDrawer& drawer) override;
    void ReleaseTextures(TDeviceDrawer& drawer) override;
    // 100; dialogs fade it.
    virtual float GetBaseOpacity() { return 100; }

    // An object item read into the slide reads only its objects and object keys.
    using TKivObject::LoadFromIni;
    // Reads the slide's times from "Main" ("opt_slidescount", "opt_synchpos" followed by the
    // index), the background and the objects of the slide section.
    void LoadFromIni(TCommonIniSection* main, TCommonIniSection* slide, int32_t index,
                     double incoming, double outgoing);
    void LoadBackground(TCommonIniSection* main, TCommonIniSection* slide);
    void ReadBackgroundParams(TCommonIniSection* section, const WideString& prefix);

    // Every button and text of the tree back to the normal state.
    void ResetStates();
    // The object under the pointer that takes clicks, with its states switched; the action
    // handed out on a release after a press over the same object.
    TKivObject* HandleMouse(uint8_t shift, float x, float y, int32_t button, uint8_t kind,
                            bool enabled, TKivActionInfo& action);

    // Every distinct key-point time of the tree, the slide evaluated there, then back to its
    // own time; each object keeps its largest on-screen size.
    void SizePictures();
    bool Measuring() const { return m_measuring; }

    void SetCenter(TPoint2F centre);
    TPoint2F Center() const { return m_center; }
    void SetPosition(float x, float y);
    float DepthFactor() const { return m_depthFactor; }
    int32_t SlideIndex() const { return m_index; }
    double Start() const { return m_start; }
    double End() const { return m_end; }
    double IncomingDuration() const { return m_incoming; }
    double OutgoingDuration() const { return m_outgoing; }
    double TimeSinceStart() const { return m_timeSinceStart; }
    void SetTimes(double start, double end, double incoming, double outgoing);
    TKivFilter* Transition() const { return m_transition.get(); }
    void SetTransition(TOwned<TKivFilter> filter) { m_transition = std::move(filter); }

    uint8_t BackgroundStyle() const { return m_backStyle; }
    TFColor BackgroundColor1() const { return m_backColor1; }
    TFColor BackgroundColor2() const { return m_backColor2; }
    float BackgroundSizePercent() const { return m_backSizePercent; }
    const WideString& BackgroundName() const { return m_backName; }
    TPoint2F TileSize() const { return m_tileSize; }
    TImage* BackgroundImage() const { return m_backImage.get(); }
    void SetBackground(uint8_t style, TFColor color1, TFColor color2);
    void SetBackgroundName(const WideString& name);
    void SetBackgroundSizePercent(float percent);
    // Loads the background picture and its tile size when the name or size changed.
    void EnsureBackImage();

private:
    void DrawTiles(TDeviceDrawer& drawer, const TPoint2F corners[4]);
    // The background picture and its tile size from the picture loaded; a stand-in for one
    // refused for memory is kept as it is (a smaller copy of it would not be known as one).
    void AdoptBackImage(TOwned<TImage> image);

    TKivSlideHost* m_host;
    double m_timeSinceStart = 0;
    // The serial number of the drawer the textures were prepared for; 0: none.
    uint64_t m_preparedFor = 0;
    TCommonObject* m_planeCache = nullptr;
    TOwned<TImage> m_previousBackImage;
    TOwned<TImage> m_backImage;
    WideString m_backName;
    TPoint2F m_tileSize{};
    TStandInRetry m_backRetry;
    float m_preparedSizePercent = -1;
    uint8_t m_backStyle = kbsSolid;
    TFColor m_backColor1{0, 0, 0};
    TFColor m_backColor2{0, 0, 0};
    float m_backSizePercent = 100;
    bool m_measuring = false;
    double m_savedTime = 0;
    double m_lastUpdate = -1;
    bool m_everUpdated = false;
    std::vector<double> m_keyTimes;
    float m_depthFactor = 0.57735f;
    int32_t m_index = 0;
    TPoint2F m_center{};
    TKivProjection m_centerFrame{};
    double m_start = 0;
    double m_end = 0;
    double m_incoming = 0;
    double m_outgoing = 0;
    TOwned<TKivFilter> m_transition;
};

// True unless the object lets clicks pass through.
bool AcceptsClicks(TKivObject* object);
