#include "KivLib2/KivViewer/KivSlideCache.h"

#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <utility>
#include <cstdint>

TSlideCache::TSlideCache(TSlideProducer* producer, int32_t capacity, bool ownsProducer)
    : m_producer(producer), m_ownsProducer(ownsProducer),
      m_capacity(std::clamp(capacity, 1, MaxCapacity)), m_refusalsSeen(PictureMemory().Refusals()) {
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
    m_count = 0;
    m_lastChanged = -2147483647;
    m_shortWindow = INT32_MIN;
    m_refusalsSeen = PictureMemory().Refusals();
    m_quietUpdates = QuietUpdates;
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
    if (m_count >= MaxCapacity)
        return false;
    int64_t missing = first;
    for (; missing <= windowEnd; ++missing) {
        bool present = false;
        for (int32_t k = 0; k < m_count; ++k)
            present = present || m_containers[k]->Index == missing;
        if (!present)
            break;
    }
    if (missing > windowEnd || missing > INT32_MAX)
        return false;
    // A slide that is not on screen yet waits, once the pictures ran short, until the window
    // moves: then the slides before it have gone and given their memory back.
    // Nor is one prepared while pictures are being refused elsewhere (the drawer trying again
    // what the slides on screen could not have), or while the pictures held take more than
    // half the memory: the slides on screen have what is given back first.
    const bool onScreen = missing <= last;
    TPictureMemory& memory = PictureMemory();
    const int64_t refusals = memory.Refusals();
    if (refusals != std::exchange(m_refusalsSeen, refusals))
        m_quietUpdates = 0;
    else if (m_quietUpdates < QuietUpdates)
        ++m_quietUpdates;
    if (!onScreen && (m_shortWindow == first || m_quietUpdates < QuietUpdates ||
                      memory.Used() > memory.Limit() / 2))
        return false;
    // Ours only once it is in the list: a callback that raises must not leave it behind.
    TPictureShortageScope shortage;
    TOwned<TDrawContainer> made(m_producer->MakeContainer(int32_t(missing)));
    if (OnSlidePrepared)
        OnSlidePrepared(this, made.get());
    m_refusalsSeen = PictureMemory().Refusals();
    if (shortage.Short()) {
        // The slides on screen keep what memory they had: a later one that did not fit
        // beside them is let go again, and one on screen keeps the error pictures of what
        // did not fit (its drawer tries those again) while nothing more is prepared.
        m_shortWindow = first;
        if (!onScreen)
            return false;
    }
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
