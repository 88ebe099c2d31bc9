#include "KivLib2/KivViewer/KivSlideCache.h"

#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <utility>
#include <cstdint>

TSlideCache::TSlideCache(TSlideProducer* producer, int32_t capacity, bool ownsProducer)
    : m_producer(producer), m_ownsProducer(ownsProducer),
      m_capacity(std::clamp(capacity, 1, MaxCapacity)) {
    Assert(producer != nullptr, "TSlideCache.Create");
}

void TSlideCache::Dispose() {
    Clear();
    if (m_ownsProducer && m_producer)
        m_producer->Free();
    m_producer = nullptr;
}

void TSlideCache::Clear() {
    for (int32_t i = 0; i < m_count; ++i)
        m_containers[i]->Free();
    for (TDrawContainer* c : m_retired)
        c->Free();
    m_retired.clear();
    m_waiting.reset();
    m_waitingRetry.Clear();
    m_holdingBack = false;
    m_count = 0;
    m_lastChanged = -2147483647;
}

bool TSlideCache::RoomFor(int64_t need, bool askHeld) {
    TPictureMemory& memory = PictureMemory();
    const int64_t room = memory.Limit() - Reserve(memory);
    if (memory.Held() + need <= room && memory.Used() + need <= room)
        return true;
    // A slide that the spare alone cannot make room for, weighed again, lets nothing go: the
    // pools would be emptied at every retry for a slide that still does not fit.
    if (!askHeld && memory.Held() + need > room)
        return false;
    // What nobody draws from goes first, as far as the slide needs; nothing is taken, so no
    // charge of another thread meanwhile is refused for it.
    memory.MakeRoom(need + Reserve(memory));
    return memory.Held() + need <= room;
}

bool TSlideCache::ReportList() {
    return !OnListChanged || OnListChanged(this, m_containers, m_count);
}

bool TSlideCache::Update(double x) {
    int32_t first = 0, last = 0;
    m_producer->FindSlideRange(x, first, last);
    const int64_t windowEnd = int64_t(first) + m_capacity - 1;
    auto inWindow = [&](int32_t index) { return index >= first && index <= windowEnd; };

    for (int32_t k = 0; k < m_count;) {
        TDrawContainer* c = m_containers[k];
        if (m_count >= 2 && !inWindow(c->Index)) {
            std::move(m_containers + k + 1, m_containers + m_count, m_containers + k);
            m_containers[--m_count] = nullptr;
            m_lastChanged = c->Index;
            if (ReportList())
                c->Free();
            else
                m_retired.push_back(c);
        } else {
            ++k;
        }
    }
    if (m_count >= MaxCapacity) {
        m_holdingBack = false;
        return false;
    }
    int64_t missing = first;
    for (; missing <= windowEnd; ++missing) {
        bool present = false;
        for (int32_t k = 0; k < m_count; ++k)
            present = present || m_containers[k]->Index == missing;
        if (!present)
            break;
    }
    if (missing > windowEnd || missing > INT32_MAX) {
        m_holdingBack = false;
        return false;
    }
    const bool onScreen = missing <= last;
    // A slide put off earlier waits for its own place in the window only.
    if (m_waiting && m_waiting->Index != missing) {
        m_waiting.reset();
        m_waitingRetry.Clear();
    }
    if (!onScreen &&
        (OnScreenShort || (m_waiting && !m_waitingRetry.Due(PictureMemory(), Clock())))) {
        m_holdingBack = true;
        return false;
    }
    // Ours only once it is in the list: a callback that raises must not leave it behind.
    TOwned<TDrawContainer> made =
        m_waiting ? std::move(m_waiting)
                  : TOwned<TDrawContainer>(m_producer->MakeContainer(int32_t(missing)));
    if (!onScreen && OnEstimateNeed) {
        const int64_t need = OnEstimateNeed(this, made.get());
        // Held pictures are asked to go only the first time a slide is weighed; put off, it
        // is weighed again when the memory may hold it or now and then.
        if (!RoomFor(need, !m_waitingRetry.Pending())) {
            if (!m_waitingRetry.Pending()) {
                TPictureMemory& memory = PictureMemory();
                LogLine(u"TSlideCache: slide " + IntToTextW(int32_t(missing)) +
                        u" put off: it needs " + IntToTextW(int32_t(need >> 20)) + u" MB beside " +
                        IntToTextW(int32_t(memory.Held() >> 20)) + u" MB held");
            }
            m_waiting = std::move(made);
            m_waitingRetry.Refused(need + Reserve(PictureMemory()), PictureMemory(), Clock());
            m_holdingBack = true;
            return false;
        }
    }
    m_waitingRetry.Clear();
    m_holdingBack = false;
    if (OnSlidePrepared)
        OnSlidePrepared(this, made.get());
    TDrawContainer* c = made.release();
    int32_t at = 0;
    while (at < m_count && m_containers[at]->Index < c->Index)
        ++at;
    std::move_backward(m_containers + at, m_containers + m_count, m_containers + m_count + 1);
    m_containers[at] = c;
    ++m_count;
    m_lastChanged = c->Index;
    ReportList();
    return true;
}
