/*
 * Keeps handlers in hash buckets, each a linked chain with the newest registration at its head,
 * and calls those of one id on request. A firing first collects and references the matching items
 * under the lock, then releases the lock and calls them from oldest to newest. Removal unlinks an
 * item and marks it, so a firing that has already collected it skips it, while the firing's
 * reference keeps its memory valid. Dispose gives up the lock that guards the chains, so it
 * empties them first.
 */
#include "RixLib/rixEventList.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>

void FreeEventData(TCommonObject* data) {
    if (!data)
        return;
    if (auto* counted = dynamic_cast<TCommonRefObject*>(data))
        counted->Release();
    else
        data->Free();
}

namespace {

// The holds a firing took; dropped on every way out, exceptions included.
class THeldItems {
public:
    ~THeldItems() {
        for (TEventListItem* item : Items)
            item->Release();
    }
    std::vector<TEventListItem*> Items;
};

} // namespace

TEventList::TEventList(int32_t bucketCount, int32_t counterStart)
    : m_lock(new TCriticalSection),
      m_bucketCount(std::clamp<int32_t>(bucketCount, 1, EventListLargeBuckets)),
      m_counter(new TInterlockedCounter(counterStart)) {}

TEventList::~TEventList() {
    // A null lock means Dispose has run and already emptied the chains.
    if (m_lock) {
        TLockScope guard(*m_lock);
        ClearLocked();
    }
}

void TEventList::Dispose() {
    Clear();
    m_lock.reset();
    m_counter.reset();
    TCustomEventList::Dispose();
}

int32_t TEventList::NewEventId() {
    return m_counter->Increment();
}

int32_t TEventList::AddNewEvent(const TEventHandler& handler) {
    int32_t id = NewEventId();
    AddHandler(id, handler);
    return id;
}

TEventListItem* TEventList::BucketHead(uint32_t bucket) const {
    return bucket < m_buckets.size() ? m_buckets[bucket] : nullptr;
}

void TEventList::SetBucketHead(uint32_t bucket, TEventListItem* head) {
    // Grows just to the slot needed: a first handler in bucket 9 makes 10 slots, with 0 to 8 null.
    if (bucket >= m_buckets.size())
        m_buckets.resize(bucket + 1, nullptr);
    m_buckets[bucket] = head;
}

int32_t TEventList::BucketArrayLength() {
    TLockScope guard(*m_lock);
    return static_cast<int32_t>(m_buckets.size());
}

void TEventList::AddHandler(int32_t id, const TEventHandler& handler) {
    auto* item = new TEventListItem(id, handler);
    TLockScope guard(*m_lock);
    uint32_t bucket = BucketOf(id);
    item->Next = BucketHead(bucket);
    SetBucketHead(bucket, item);
}

void TEventList::RemoveHandler(int32_t id, const TEventHandler& handler) {
    TEventListItem* found = nullptr;
    {
        TLockScope guard(*m_lock);
        uint32_t bucket = BucketOf(id);
        TEventListItem* previous = nullptr;
        for (TEventListItem* item = BucketHead(bucket); item; item = item->Next) {
            if (item->EventId == id && item->Handler == handler) {
                found = item;
                break;
            }
            previous = item;
        }
        if (!found)
            return;
        // A lone item in the last slot drops that slot and no more: emptying bucket 9 while bucket
        // 3 is in use leaves 9 slots, not 4.
        if (previous)
            previous->Next = found->Next;
        else if (!found->Next && bucket + 1 == m_buckets.size())
            m_buckets.pop_back();
        else
            SetBucketHead(bucket, found->Next);
        found->Next = nullptr;
        found->Removed.store(true);
    }
    // Outside the lock, since this may be the last reference and destroy the item with its
    // handler.
    found->Release();
}

void TEventList::Fire(TCommonObject* sender, int32_t id, TCommonObject* data) {
    FireChain(sender, id, data, BucketOf(id));
}

void TEventList::FireChain(TCommonObject* sender, int32_t id, TCommonObject* data,
                           uint32_t bucket) {
    THeldItems held;
    {
        TLockScope guard(*m_lock);
        for (TEventListItem* item = BucketHead(bucket); item; item = item->Next)
            if (item->EventId == id) {
                // Stored before it is referenced, so a throwing push_back leaves no reference that
                // held would fail to drop.
                held.Items.push_back(item);
                item->AddRef();
            }
    }
    // The chain runs newest first; handlers run oldest first.
    for (auto it = held.Items.rbegin(); it != held.Items.rend(); ++it) {
        TEventListItem* item = *it;
        // Read right before the call and without the lock, hence atomic, so a removal by an
        // earlier handler of this firing still counts.
        if (!item->Removed.load())
            item->Handler(sender, id, data);
    }
}

void TEventList::ClearLocked() {
    std::vector<TEventListItem*> buckets;
    buckets.swap(m_buckets);
    for (TEventListItem* head : buckets)
        while (TEventListItem* item = head) {
            // Read before Release, which may delete the item.
            head = item->Next;
            item->Next = nullptr;
            item->Removed.store(true);
            item->Release();
        }
}

void TEventList::Clear() {
    if (!m_lock)
        return;
    TLockScope guard(*m_lock);
    ClearLocked();
}

void AddEventHandlers(TEventList& list, std::span<const int32_t> ids,
                      const TEventHandler& handler) {
    for (int32_t id : ids)
        list.AddHandler(id, handler);
}

void RemoveEventHandlers(TEventList& list, std::span<const int32_t> ids,
                         const TEventHandler& handler) {
    for (int32_t id : ids)
        list.RemoveHandler(id, handler);
}
