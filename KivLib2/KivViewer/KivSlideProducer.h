// Slide production: TTiming (the show time shared by the engine and the slide loader),
// TDrawContainer (one prepared slide with its timing record and incoming transition),
// TKivDialog (a custom dialog slide), and TSlideProducer, which turns slide indices and
// dialog names into ready trees and places the show's picture ("view") on the screen.
// Platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivSlide.h"
#include "KivLib2/KivClasses/KivSlideHost.h"
#include "KivLib2/KivClasses/KivSource.h"

#include <atomic>
#include <cstdint>

// Written by the engine, read by the loader and the containers without a lock: a torn or
// late read only shifts the loader's window by one pass.
class TTiming : public TCommonRefObject {
public:
    double GetDisplayTime() const { return DisplayTime.load(std::memory_order_relaxed); }
    std::atomic<double> DisplayTime{0};
    std::atomic<double> TargetTime{0};
};

// One prepared slide. Made and freed on the loader thread (by the slide cache); read and
// updated by the engine thread while it holds the slide list.
class TDrawContainer : public TCommonObject {
public:
    TDrawContainer(TTiming* timing, TKivSlide* slide, const TSlideTimes& times, double cycleOffset,
                   int32_t index);
    void Dispose() override;

    // The tree at t - cycle offset; the transition's progress := t - start.
    void SetTime(double t);
    double DisplayTime() const { return Timing ? Timing->GetDisplayTime() : 0; }
    double Start() const { return Times.Start; }
    double End() const { return Times.End; }
    double Gone() const { return Times.Gone; }

    TRef<TTiming> Timing;
    TOwned<TKivSlide> Slide;
    TSlideTimes Times;
    double CycleOffset;
    TKivFilter* Filter; // the slide's incoming transition (owned by the slide), or nil
    int32_t Index;
    int64_t ShowSerial = 0; // of the producer that made it (never 0)
};

// A custom dialog: drawn over the slides at its fade level, without a background.
class TKivDialog : public TKivSlide {
public:
    using TKivSlide::TKivSlide;
    void Draw(TDeviceDrawer& drawer) override;
    float GetBaseOpacity() override { return FadeLevel; }

    WideString DialogName;
    float FadeLevel = 0; // 0..100
    bool PausesShow = false;
};

// The show's picture on the screen.
enum : int32_t { ViewFit = 0, ViewCover = 1, ViewStretch = 2 };

// No more custom dialogs are looked up than this, whatever the show claims.
inline constexpr int32_t KivMaxCustomDialogs = 1024;

// Contract: made by the slide loader on the thread that opens the show; afterwards used on
// the loader thread, except SetViewSize and GetViewRect, which the engine calls while the
// loader is stopped or before it starts.
class TSlideProducer : public TCommonObject {
public:
    // A nil source is a failed assertion.
    TSlideProducer(TKivSource* source, bool ownsSource);
    void Dispose() override;

    void SetViewSize(TSize screen, bool cover, float scaleX, float scaleY);
    TRect GetViewRect() const;
    TSize GetScreenSize() const;
    TPoint3F GetCameraPosition() const;

    // Nil without a current timing is a failed assertion; the container is the caller's.
    TDrawContainer* MakeContainer(int32_t index);
    // The slide of an index (the blank lead-in slide for an index below 0), or nil.
    TKivSlide* CreateSlide(int32_t index);
    // The dialog of a name, or nil when its section does not exist.
    TKivDialog* CreateDialog(const WideString& name);
    // The earliest slide still visible at x, and the next one when it has started too.
    // Moves a cursor kept between calls; a far jump takes whole cycles at once.
    void FindSlideRange(double x, int32_t& first, int32_t& last);

    TKivSource* Source() const { return m_source; }
    TKivSlideHost* Host() const { return m_host.get(); }
    void SetCurrentTiming(TTiming* timing) { m_timing = TRef<TTiming>::Share(timing); }
    TTiming* CurrentTiming() const { return m_timing.Get(); }
    TSize ViewSize() const { return m_viewSize; }
    double AspectRatio() const { return m_ratio; }
    int32_t FitMode() const { return m_fitMode; }
    // Unique per producer in the process, so that slides of two opens never look alike.
    int64_t Serial() const { return m_serial; }

private:
    double GoneOf(int32_t index) const;
    double StartOf(int32_t index) const;
    void SetupSlide(TKivSlide* slide) const;

    TKivSource* m_source;
    bool m_ownsSource;
    TSize m_screen{};
    float m_scaleX = 100;
    float m_scaleY = 100;
    double m_ratio = 4.0 / 3.0;
    int32_t m_fitMode = ViewFit;
    TPoint2F m_center{};
    TSize m_viewSize{};
    TSize m_base{};
    bool m_fixedSize = false;
    bool m_allowEnlarging = false;
    TOwned<TKivSlideHost> m_host;
    TRef<TTiming> m_timing;
    int32_t m_cursor = -1;
    int64_t m_serial;
};
