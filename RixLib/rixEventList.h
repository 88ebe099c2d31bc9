// Event lists: a registry of handler methods by event id, fired oldest registration first,
// and TPostEventList, the list another thread can hand events to. Platform-neutral; the
// application's cross-thread queue (winAppEventList) and the worker queues implement Post
// and Send.
//
// Contract of TEventList (every operation may be called from any thread):
// - AddHandler, RemoveHandler, Clear and Fire take the list's lock only while chains are
//   changed or walked; no handler ever runs under it, so a handler may add, remove and fire.
// - Fire calls, in registration order, the handlers that were registered for the id when the
//   firing began. A handler removed meanwhile (by another handler or another thread) is not
//   called any more; one added meanwhile is not called in this firing.
// - An exception from a handler propagates to the caller of Fire; the handlers after it in
//   that firing are not called.
// - Data is an object the handler may use during the call but must not keep.
#pragma once

#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixMethod.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// handler (sender, event id, data)
using TEventHandler = TMethodOf<void(TCommonObject* sender, int32_t id, TCommonObject* data)>;

constexpr int32_t EventListDefaultBuckets = 16;
constexpr int32_t EventListLargeBuckets = 4096;

// Frees an event payload: a reference-counted object loses one reference, any other object
// is freed; nil is allowed.
void FreeEventData(TCommonObject* data);

class TCustomEventList : public TCommonObject {
public:
    virtual int32_t NewEventId() = 0;
    virtual void AddHandler(int32_t id, const TEventHandler& handler) = 0;
    virtual void RemoveHandler(int32_t id, const TEventHandler& handler) = 0;
    virtual void Fire(TCommonObject* sender, int32_t id, TCommonObject* data) = 0;
};

// One registration. The registry holds one reference; a firing holds one more while it
// may still call the handler. Removed is set when the registry lets go, so a firing that
// still holds the item knows not to call it.
class TEventListItem : public TCommonRefObject {
public:
    TEventListItem(int32_t id, const TEventHandler& handler) : EventId(id), Handler(handler) {}
    TEventListItem* Next = nullptr;
    int32_t EventId;
    TEventHandler Handler;
    std::atomic<bool> Removed{false};
};

class TEventList : public TCustomEventList {
public:
    // The bucket count is clamped to 1 .. 4096; ids start at counterStart + 1.
    explicit TEventList(int32_t bucketCount = EventListDefaultBuckets, int32_t counterStart = 0);
    ~TEventList() override;
    void Dispose() override;

    // Atomic; the new value of the id counter.
    int32_t NewEventId() override;
    // Registering the same handler twice makes it run twice.
    void AddHandler(int32_t id, const TEventHandler& handler) override;
    // Takes out the newest registration of (id, handler); nothing when there is none.
    void RemoveHandler(int32_t id, const TEventHandler& handler) override;
    void Fire(TCommonObject* sender, int32_t id, TCommonObject* data) override;
    // Fires id through the chain of one bucket (the bucket of the id, for Fire).
    virtual void FireChain(TCommonObject* sender, int32_t id, TCommonObject* data, uint32_t bucket);
    // The newest item of a bucket's chain (nil for an empty or absent bucket). Callers
    // hold the lock.
    virtual TEventListItem* BucketHead(uint32_t bucket) const;
    virtual void SetBucketHead(uint32_t bucket, TEventListItem* head);
    // Drops every registration.
    virtual void Clear();

    // A new id with the handler registered for it.
    int32_t AddNewEvent(const TEventHandler& handler);

    int32_t BucketCount() const { return m_bucketCount; }
    uint32_t BucketOf(int32_t id) const {
        return static_cast<uint32_t>(id) % static_cast<uint32_t>(m_bucketCount);
    }
    // How many bucket slots the array holds now (it grows on demand and shrinks when the
    // last bucket empties).
    int32_t BucketArrayLength();

private:
    void ClearLocked();

    std::vector<TEventListItem*> m_buckets;
    TOwned<TCriticalSection> m_lock;
    int32_t m_bucketCount;
    TOwned<TInterlockedCounter> m_counter;
};

// The same handler for each id.
void AddEventHandlers(TEventList& list, std::span<const int32_t> ids, const TEventHandler& handler);
void RemoveEventHandlers(TEventList& list, std::span<const int32_t> ids,
                         const TEventHandler& handler);

// An event list that other threads hand events to.
// - Post (any thread): queues the event and returns at once; the data belongs to the list
//   from then on and is freed (FreeEventData) after the handlers ran, or at once when the
//   list no longer takes events.
// - Send (any thread): returns after the handlers ran on the list owner's thread (at once
//   when the list no longer takes events); the data stays the caller's.
class TPostEventList : public TEventList {
public:
    using TEventList::TEventList;
    virtual void Post(int32_t id, TCommonObject* data) = 0;
    virtual void Send(int32_t id, TCommonObject* data) = 0;
};
