#include "KivLib2/KivViewer/KivSlideLoader.h"

#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrScreen.h"
#include "RixLib/rixIniUtils.h"

#include <algorithm>
#include <chrono>
#include <thread>

TKivSlideLoader::TKivSlideLoader(TKivSource* source, int32_t capacity, bool ownsSource)
    : TickCount([] { return ::TickCount(); }), m_source(source), m_ownsSource(ownsSource) {
    Assert(source != nullptr, "TKivSlideLoader.Create");
    Size = Screen().GetScreenSize();
    m_timing = TRef<TTiming>::Adopt(new TTiming);
    auto* producer = new TSlideProducer(source, false);
    producer->SetCurrentTiming(m_timing.Get());
    m_cache.reset(new TSlideCache(producer, capacity, true));
    m_cache->OnListChanged = [this](TSlideCache* cache, TDrawContainer* const* c, int32_t n) {
        return SlidesChanged(cache, c, n);
    };
    TIniSection* main = source->Main();
    WindowMode = IniReadInteger(main, u"opt_scr_full", ShowFullScreen);
    WithBorder = WindowMode == ShowWindowed && !IniReadBool(main, u"opt_withoutborder", true);
    if (WindowMode == ShowWindowed || WindowMode == ShowFixedWindow)
        Size = {IniReadInteger(main, u"opt_scr_width", 640),
                IniReadInteger(main, u"opt_scr_height", 480)};
}

void TKivSlideLoader::Dispose() {
    // The thread steps the cache and reads the source until it ends: it ends before either
    // goes.
    TKivThread::Dispose();
    m_cache.reset();
    if (m_ownsSource && m_source)
        m_source->Free();
    m_source = nullptr;
    m_timing.Reset();
}

int32_t TKivSlideLoader::GetDrawMode() const {
    if (WindowMode == ShowFullScreen)
        return 0;
    return WithBorder ? 1 : 2;
}

bool TKivSlideLoader::GetAcceleration() const {
    return IniReadBool(m_source->Main(), u"opt_scr_acceleration", true);
}

void TKivSlideLoader::SetViewSize(bool cover) {
    m_cache->Producer()->SetViewSize(Size, cover, 100, 100);
}

bool TKivSlideLoader::SlidesChanged(TSlideCache*, TDrawContainer* const* containers,
                                    int32_t count) {
    if (!m_target)
        return true;
    TOwned<TSlideData> data(new TSlideData);
    data->Count = std::clamp(count, 0, TSlideCache::MaxCapacity);
    std::copy(containers, containers + data->Count, data->Containers);
    // Waits until the engine took the list, so the container that left it may be freed. A
    // closed list returns at once, taken or not: the engine may still draw the old list in
    // its last pass, so the leavers then wait for the loader's end.
    m_target->Send(m_code, data.get());
    return !m_target->IsClosed();
}

void TKivSlideLoader::MainLoop() {
    try {
        m_cache->Update(m_timing->GetDisplayTime());
    } catch (...) {
        // The engine begins a raised run again a while after this moment: a fault that stays
        // would report every time.
        FaultTick = TickCount();
        if (!FaultReported.exchange(true))
            throw;
        Stop();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
