// The slide cache: a window of up to three prepared slides (draw containers) around the show
// time, refilled one slide per update and reported on every change of the list.
// Platform-neutral; the slide loader thread alone uses it.
#pragma once

#include "KivLib2/KivViewer/KivSlideProducer.h"
#include "RixLib/Graphics/rixPictureMemory.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class TSlideCache : public TCommonObject {
public:
    static constexpr int32_t MaxCapacity = 3;
    using TPreparedHandler = std::function<void(TSlideCache* cache, TDrawContainer* container)>;
    // The picture memory a made container would take once prepared (see TPrepareCostDrawer).
    using TNeedHandler = std::function<int64_t(TSlideCache* cache, TDrawContainer* container)>;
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
    // is freed only after the list change was reported.
    //
    // The slides on screen at x come first: one of them is always prepared. A slide after
    // them is prepared while the memory can hold it beside what the pictures hold now (its
    // need as OnEstimateNeed tells it, before anything of it is prepared), once what nobody
    // draws from (pooled textures, cached pieces) was given back; otherwise it is made but
    // put off, and tried again when the memory may hold it (TPictureRetry) or once it is on
    // screen. Nor is a slide prepared ahead while OnScreenShort says the frames of the slides
    // on screen leave pictures out. A slide prepared ahead keeps what it could have of its
    // pictures; those refused are asked for again once it is on screen.
    bool Update(double x);

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    TDrawContainer* Container(int32_t i) const {
        return i >= 0 && i < m_count ? m_containers[i] : nullptr;
    }
    TSlideProducer* Producer() const { return m_producer; }
    int32_t LastChangedIndex() const { return m_lastChanged; }
    // The slide made and put off for want of memory, nil when none.
    TDrawContainer* Waiting() const { return m_waiting.get(); }
    // True while the last update left a slide ahead unprepared for want of memory (put off,
    // or held back while the slides on screen are short): the list is as full as the memory
    // lets it be. Any thread (the engine waits for its slides by it).
    bool HoldingBack() const { return m_holdingBack; }

    TPreparedHandler OnSlidePrepared;
    TNeedHandler OnEstimateNeed;
    TListHandler OnListChanged;
    // Set by the engine after each frame: the slides on screen left pictures out.
    std::atomic<bool> OnScreenShort{false};
    // The clock (ms) of the put-off slide's retry; tests set their own.
    std::function<uint64_t()> Clock = PictureClockMs;

    // What is kept free beside the slides the memory holds, for what the slides on screen
    // make while they play (texts drawn anew, the overlay): a sixteenth of the memory.
    static int64_t Reserve(const TPictureMemory& memory) { return memory.Limit() / 16; }

private:
    bool ReportList();
    // Whether the memory holds `need` more beside the pictures held now and the reserve,
    // after what nobody draws from was given back as far as that takes; with `askHeld`
    // false, only when the spare charges alone can make that room. Takes nothing.
    static bool RoomFor(int64_t need, bool askHeld);

    TSlideProducer* m_producer;
    bool m_ownsProducer;
    int32_t m_lastChanged = -2147483647;
    int32_t m_count = 0;
    TDrawContainer* m_containers[MaxCapacity] = {};
    int32_t m_capacity;
    std::vector<TDrawContainer*> m_retired; // left the list; a reader may still hold them
    TOwned<TDrawContainer> m_waiting;       // made, put off for want of memory
    TPictureRetry m_waitingRetry;
    std::atomic<bool> m_holdingBack{false};
};
