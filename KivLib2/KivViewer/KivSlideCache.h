// The slide cache: a window of up to three prepared slides (draw containers) around the show
// time, refilled one slide per update and reported on every change of the list.
// Platform-neutral; the slide loader thread alone uses it.
#pragma once

#include "KivLib2/KivViewer/KivSlideProducer.h"

#include <cstdint>
#include <functional>
#include <vector>

class TSlideCache : public TCommonObject {
public:
    static constexpr int32_t MaxCapacity = 3;
    // How many updates in a row must see no picture refused before a slide after those on
    // screen is prepared: half a second of the loader's passes, long enough for the drawer
    // to try again what the slides on screen could not have when memory came back.
    static constexpr int32_t QuietUpdates = 50;
    using TPreparedHandler = std::function<void(TSlideCache* cache, TDrawContainer* container)>;
    // The containers ordered by index, and their count; the cache keeps owning them. True when
    // whoever holds the previous list has taken this one (a container that left the list may
    // then be freed); false keeps the leavers until the cache is cleared.
    using TListHandler =
        std::function<bool(TSlideCache* cache, TDrawContainer* const* containers, int32_t count)>;

    // A nil producer is a failed assertion; the capacity is clamped to 1 .. 3.
    TSlideCache(TSlideProducer* producer, int32_t capacity, bool ownsProducer);
    // Frees the containers, then the producer when owned.
    void Dispose() override;

    void Clear();
    // Drops the containers that left the window at x (never the last one), then prepares
    // the first missing slide of the window; true when one was prepared. A removed container
    // is freed only after the list change was reported. A slide whose pictures were refused
    // for memory while it was prepared is let go again unless it is on screen at x, and no
    // slide after the ones on screen is prepared until the window moves on, nor until
    // QuietUpdates updates in a row saw no picture refused, nor while the pictures held take
    // more than half the picture memory.
    bool Update(double x);

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    TDrawContainer* Container(int32_t i) const {
        return i >= 0 && i < m_count ? m_containers[i] : nullptr;
    }
    TSlideProducer* Producer() const { return m_producer; }
    int32_t LastChangedIndex() const { return m_lastChanged; }

    TPreparedHandler OnSlidePrepared;
    TListHandler OnListChanged;

private:
    bool ReportList();

    TSlideProducer* m_producer;
    bool m_ownsProducer;
    int32_t m_lastChanged = -2147483647;
    int32_t m_count = 0;
    TDrawContainer* m_containers[MaxCapacity] = {};
    int32_t m_capacity;
    std::vector<TDrawContainer*> m_retired; // left the list; a reader may still hold them
    int32_t m_shortWindow = INT32_MIN;      // the window's first slide when pictures ran short
    int64_t m_refusalsSeen;                 // the picture memory's refusals at the last update
    int32_t m_quietUpdates = QuietUpdates;  // updates in a row that saw none refused
};
