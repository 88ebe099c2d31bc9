/*
 * Chains entries by key hash in buckets made on demand, with a cache in front that also remembers
 * a miss. Exists, Find, EnsureNew and Delete all go through Lookup, which leaves its answer in
 * that cache. Entries link and unlink themselves and tell the list each time, so the cache stays
 * right even when an entry is made or freed directly. An entry points at its bucket, so entries
 * must go before their buckets.
 */
#include "RixLib/rixHashLists.h"

#include "RixLib/Win32/tyrExceptions.h"

uint32_t ElfHashOfText(WideStringView text) {
    uint32_t h = 0;
    for (WideChar c : text)
        h = ElfHashStep(h, c);
    return h;
}

uint32_t HashBucket(WideStringView text, uint32_t bucketCount) {
    return ElfHashOfText(text) % (bucketCount == 0 ? 1 : bucketCount);
}

TKeyItem::TKeyItem(THashItem* bucket, WideString key) : m_bucket(bucket), m_key(std::move(key)) {
    Assert(bucket != nullptr, "Key item without a bucket");
    m_prev = bucket->m_last;
    if (m_prev)
        m_prev->m_next = this;
    else
        bucket->m_first = this;
    bucket->m_last = this;
    m_linked = true;
    if (THashList* list = bucket->m_list)
        list->ItemLinked(this);
}

TKeyItem::~TKeyItem() {
    // Reached without Free (a plain delete): unlink all the same, there is no one to tell.
    if (m_linked)
        Unlink();
}

bool TKeyItem::Unlink() {
    // Cleared first, so that the destructor does not unlink again once AfterDispose has.
    m_linked = false;
    THashItem* b = m_bucket;
    // Both neighbours, or the bucket's ends, must point back at this entry. If either does not,
    // neither link is written, so a damaged chain is not changed further.
    bool sound = (m_prev ? m_prev->m_next == this : b->m_first == this) &&
                 (m_next ? m_next->m_prev == this : b->m_last == this);
    if (sound) {
        (m_prev ? m_prev->m_next : b->m_first) = m_next;
        (m_next ? m_next->m_prev : b->m_last) = m_prev;
    }
    m_prev = m_next = nullptr;
    if (THashList* list = b->m_list)
        list->ItemRemoved(this);
    return sound;
}

std::string TKeyItem::AfterDispose() {
    std::string failure = TList::AfterDispose();
    // Unlink runs even when the base part has already failed; the chain's message is used only if
    // there is no earlier one.
    if (m_linked && !Unlink() && failure.empty())
        failure = "Hash chain damaged";
    return failure;
}

THashList::THashList(int32_t bucketCount) : m_buckets(bucketCount < 1 ? 1 : bucketCount) {}

THashList::~THashList() {
    // Entries still linked tell this list when they go; only the base part is left now.
    ClearBuckets(false);
}

void THashList::Dispose() {
    ClearBuckets(false);
    for (auto& bucket : m_buckets)
        bucket.reset();
    TCommonObject::Dispose();
}

THashItem* THashList::Bucket(uint32_t hash) {
    auto& slot = m_buckets[hash % m_buckets.size()];
    if (!slot)
        slot.reset(new THashItem(this));
    return slot.get();
}

TKeyItem* THashList::NewItem(THashItem* bucket, const WideString& key) {
    return new TKeyItem(bucket, key);
}

void THashList::ItemLinked(TKeyItem* item) {
    // A cached "missing" for this bucket may now be wrong.
    if (m_cacheItem == nullptr && m_cacheBucket == item->Bucket())
        m_cacheBucket = nullptr;
}

void THashList::ItemRemoved(TKeyItem* item) {
    if (m_cacheItem == item) {
        m_cacheItem = nullptr;
        m_cacheBucket = nullptr;
    }
}

TKeyItem* THashList::Lookup(WideStringView key, THashItem*& bucket) {
    // The bucket, not the entry, tells that the cache is filled, so a remembered miss returns null
    // without a walk.
    if (m_cacheBucket && m_cacheKey == key) {
        bucket = m_cacheBucket;
        return m_cacheItem;
    }
    // Emptied before the walk and refilled with the bucket last: if hashing or copying the key
    // raises, no old entry is left paired with a new key.
    m_cacheBucket = nullptr;
    m_cacheItem = nullptr;
    bucket = Bucket(HashKey(key));
    TKeyItem* item = bucket->FirstItem();
    while (item && item->Key() != key)
        item = item->NextItem();
    m_cacheKey.assign(key);
    m_cacheItem = item;
    m_cacheBucket = bucket;
    return item;
}

bool THashList::Exists(WideStringView key) {
    THashItem* bucket;
    return Lookup(key, bucket) != nullptr;
}

bool THashList::Find(WideStringView key, TKeyItem*& item) {
    THashItem* bucket;
    item = Lookup(key, bucket);
    return item != nullptr;
}

TKeyItem* THashList::EnsureNew(WideStringView key, bool& created) {
    THashItem* bucket;
    TKeyItem* item = Lookup(key, bucket);
    created = item == nullptr;
    if (created) {
        // Linking the new entry drops the miss that Lookup has just cached, so the cache is filled
        // again with the entry.
        item = NewItem(bucket, WideString(key));
        m_cacheKey.assign(key);
        m_cacheBucket = bucket;
        m_cacheItem = item;
    }
    return item;
}

TKeyItem* THashList::Ensure(WideStringView key) {
    bool created;
    return EnsureNew(key, created);
}

bool THashList::Delete(WideStringView key) {
    THashItem* bucket;
    TKeyItem* item = Lookup(key, bucket);
    if (!item)
        return false;
    item->Free();
    return true;
}

void THashList::ClearBuckets(bool freeValues) {
    for (size_t b = m_buckets.size(); b-- > 0;) {
        THashItem* bucket = m_buckets[b].get();
        if (!bucket)
            continue;
        TKeyItem* item = bucket->FirstItem();
        while (item) {
            // Read before the entry goes, because Unlink clears its links.
            TKeyItem* next = item->NextItem();
            if (freeValues)
                item->FreeAll();
            item->Free();
            item = next;
        }
    }
    // ItemRemoved does not drop a cached miss, whose bucket pointer would dangle once Dispose
    // deletes the buckets.
    m_cacheBucket = nullptr;
    m_cacheItem = nullptr;
}
