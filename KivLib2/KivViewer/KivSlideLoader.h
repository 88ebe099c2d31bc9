// The slide loader: the worker thread that prepares slides ahead of the show time (so that
// pictures are decoded and trees built off the engine thread) and sends every change of its
// list of prepared slides to the engine; it also reads the show's window options the engine
// needs to start its draw controller. Platform-neutral.
#pragma once

#include "KivLib2/KivViewer/KivSlideCache.h"
#include "KivLib2/KivViewer/KivThread.h"

#include <atomic>
#include <cstdint>
#include <functional>

// A list of prepared slides as the engine receives it (the loader's cache owns them).
class TSlideData : public TCommonObject {
public:
    TDrawContainer* Containers[TSlideCache::MaxCapacity] = {};
    int32_t Count = 0;
};

// Window modes of "opt_scr_full".
enum : int32_t { ShowWindowed = 0, ShowFullScreen = 1, ShowExclusive = 2, ShowFixedWindow = 3 };

// Contract: made, started, stopped and freed by the engine. The loader thread runs the cache
// and calls the slide-prepared callback; SetViewSize, GetViewRect and Size are used by the
// engine while the loader does not run. A pass that raises ends the run; the engine may start
// it again. Only the first such run is reported (the thread's report); later ones end
// silently, so a fault that stays does not report on every restart.
class TKivSlideLoader : public TKivThread {
public:
    // A nil source is a failed assertion.
    TKivSlideLoader(TKivSource* source, int32_t capacity, bool ownsSource);
    void Dispose() override;

    // 0 (full screen) for full-screen shows; else 1 with a frame, 2 without.
    int32_t GetDrawMode() const;
    bool GetAcceleration() const;
    void SetViewSize(bool cover);
    TRect GetViewRect() const { return m_cache->Producer()->GetViewRect(); }

    // Where list changes go (request code 101 by default); nil sends nothing.
    void SetTarget(TThreadEventList* target, int32_t code = 101) {
        m_target = target;
        m_code = code;
    }
    // One pass by hand (tests): the cache at the display time.
    bool Pass() { return m_cache->Update(m_timing->GetDisplayTime()); }

    TSize Size{};
    bool WithBorder = false;
    int32_t WindowMode = ShowFullScreen;
    TTiming& Timing() { return *m_timing; }
    TSlideCache& Cache() { return *m_cache; }
    TSlideProducer& Producer() { return *m_cache->Producer(); }
    TKivSource* Source() const { return m_source; }
    // Set by the first run that raised, before the run ends; the engine reads it once this
    // loader stopped and carries it over a reopen of the same show.
    std::atomic<bool> FaultReported{false};
    // The tick source (ms) the loader notes its faults by; the default is the system's tick
    // count. Set while the loader does not run.
    std::function<uint32_t()> TickCount;
    // TickCount when a fault last ended a run; set before the run ends.
    std::atomic<uint32_t> FaultTick{0};

protected:
    void MainLoop() override;

private:
    bool SlidesChanged(TSlideCache* cache, TDrawContainer* const* containers, int32_t count);

    TKivSource* m_source;
    bool m_ownsSource;
    TRef<TTiming> m_timing;
    TOwned<TSlideCache> m_cache;
    TThreadEventList* m_target = nullptr;
    int32_t m_code = 101;
};
