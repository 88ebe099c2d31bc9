// THashList: a dictionary from wide-string keys (compared exactly) to TKeyItem entries,
// each entry itself a TList of values, over a fixed number of buckets made on first use,
// with a one-entry lookup cache; and the ELF hash of a text. Platform-neutral; not
// thread-safe (callers lock). Values are not owned unless ClearBuckets(true) is asked.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixLists.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// One unit into the ELF hash: only its low byte counts; the result stays below 2^28.
inline uint32_t ElfHashStep(uint32_t h, WideChar c) {
    // Unsigned throughout: the shift may carry out of 32 bits, which the hash discards.
    h = (h << 4) + (static_cast<uint32_t>(c) & 0xFFu);
    if (h >= 0x10000000u)
        h = (h ^ ((h >> 28) << 4)) & 0x0FFFFFFFu;
    return h;
}
// The ELF hash over the low byte of each UTF-16 unit; always below 2^28.
uint32_t ElfHashOfText(WideStringView text);
// ElfHashOfText modulo the bucket count (a count of 0 is taken as 1).
uint32_t HashBucket(WideStringView text, uint32_t bucketCount);

class THashList;
class TKeyItem;

// A bucket: the chain of entries whose key hashes to it, in the order they were made.
class THashItem : public TCommonObject {
public:
    explicit THashItem(THashList* list) : m_list(list) {}
    THashList* List() const { return m_list; }
    TKeyItem* FirstItem() const { return m_first; }
    TKeyItem* LastItem() const { return m_last; }

private:
    friend class TKeyItem;
    THashList* m_list;
    TKeyItem* m_first = nullptr;
    TKeyItem* m_last = nullptr;
};

// An entry: its key and its values (its own items). It links itself at the end of its
// bucket's chain when made (a nil bucket is a failed assertion) and unlinks itself when
// destroyed (a damaged chain is a failed assertion). Derived entries are made by an
// override of THashList::NewItem.
class TKeyItem : public TList {
public:
    TKeyItem(THashItem* bucket, WideString key);
    ~TKeyItem() override;

    const WideString& Key() const { return m_key; }
    THashItem* Bucket() const { return m_bucket; }
    TKeyItem* PrevItem() const { return m_prev; }
    TKeyItem* NextItem() const { return m_next; }

protected:
    // Unlinks after Dispose; a damaged chain is reported once the entry is gone.
    std::string AfterDispose() override;

private:
    // Takes the entry out of its bucket's chain; false when the chain did not hold it.
    bool Unlink();

    THashItem* m_bucket;
    bool m_linked = false;
    TKeyItem* m_prev = nullptr;
    TKeyItem* m_next = nullptr;
    WideString m_key;
};

class THashList : public TCommonObject {
public:
    // A bucket count below 1 is taken as 1.
    explicit THashList(int32_t bucketCount);
    ~THashList() override;
    // Frees every entry (not its values) and every bucket.
    void Dispose() override;

    virtual uint32_t HashKey(WideStringView key) const { return ElfHashOfText(key); }
    // The bucket at hash modulo the bucket count, made on demand.
    virtual THashItem* Bucket(uint32_t hash);
    // Makes the entry for a key that is missing; the entry links itself into the bucket.
    virtual TKeyItem* NewItem(THashItem* bucket, const WideString& key);
    // Told by an entry that is being destroyed; drops the lookup cache when it holds it.
    virtual void ItemRemoved(TKeyItem* item);

    virtual bool Exists(WideStringView key);
    // The entry for the key, made when missing.
    virtual TKeyItem* Ensure(WideStringView key);
    virtual TKeyItem* EnsureNew(WideStringView key, bool& created);
    // The entry for the key (nil and false when missing).
    virtual bool Find(WideStringView key, TKeyItem*& item);
    TKeyItem* Find(WideStringView key) {
        TKeyItem* item = nullptr;
        Find(key, item);
        return item;
    }
    // Frees the entry of the key (not its values); true when it existed.
    bool Delete(WideStringView key);
    // Frees every entry, from the last bucket to the first and each chain from its first
    // entry; first releasing or freeing each entry's values when freeValues (as FreeAll).
    void ClearBuckets(bool freeValues);

    int32_t BucketCount() const { return static_cast<int32_t>(m_buckets.size()); }
    // The bucket at an index, nil when it was never made or the index is outside.
    THashItem* BucketAt(int32_t index) const {
        return index >= 0 && index < BucketCount() ? m_buckets[index].get() : nullptr;
    }

private:
    friend class TKeyItem;
    // Looks the key up through the cache; the entry or nil, with the key's bucket in bucket.
    TKeyItem* Lookup(WideStringView key, THashItem*& bucket);
    void ItemLinked(TKeyItem* item);

    struct TBucketDeleter {
        void operator()(THashItem* bucket) const { FreeObject(bucket); }
    };
    std::vector<std::unique_ptr<THashItem, TBucketDeleter>> m_buckets;
    // The last key looked up, its bucket (nil: no cache) and its entry (nil: missing).
    WideString m_cacheKey;
    THashItem* m_cacheBucket = nullptr;
    TKeyItem* m_cacheItem = nullptr;
};
