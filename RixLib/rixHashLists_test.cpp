/*
 * Checks the hash against values worked out by hand, then the list from outside: exact keys, a
 * cache that follows every change, chains in order of creation, and who frees the values. Small or
 * odd bucket counts force chosen keys into known buckets. The last test fills a derived list with
 * many keys and walks its chains to show that each entry sits where its hash says.
 */
#include "RixLib/rixHashLists.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

WideString Key(int i) {
    std::string s = "key" + std::to_string(i);
    return WideString(s.begin(), s.end());
}

TEST(ElfHashOfText, KnownValuesAndRange) {
    struct TCase {
        const char* Shows;
        WideString Text;
        uint32_t Expected;
    };
    // In the folding row the seventh character gives 0x6789ABC7; its top nibble 6 is XORed in as
    // 0x60, giving 0x6789ABA7, and the mask leaves 0x0789ABA7. In the carry row the hash stands at
    // 0x0FFFFFFF before the last unit; 0xFFFFFFF0 + 0xFE wraps to 0xEE, which is below 2^28 and so
    // is not folded.
    const TCase cases[] = {
        {"empty", u"", 0},
        {"one character", u"A", 0x41},
        {"two characters", u"AB", 0x41 * 16 + 0x42},
        {"low byte only", WideString{0x0141, 0x0042}, 0x41 * 16 + 0x42},
        // Seven characters reach the top nibble, which folds back in.
        {"folding", u"abcdefg", 0x0789ABA7},
        // The last shift carries out of 32 bits before the fold.
        {"carry out of 32 bits", WideString{0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 0xEE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(ElfHashOfText(c.Text), c.Expected);
    }
    // Two joined keys have at least eight characters, enough for each text to reach the fold.
    for (int i = 0; i < 2000; ++i)
        ASSERT_LT(ElfHashOfText(Key(i) + Key(i * 7)), 1u << 28);
    // 0x452 is 1106, so ten buckets give 6.
    EXPECT_EQ(HashBucket(u"AB", 10), (0x41u * 16 + 0x42) % 10);
    EXPECT_EQ(HashBucket(u"AB", 0), 0u);
}

TEST(THashList, EnsureFindDeleteAndCase) {
    THashList list(7);
    bool created = false;
    TKeyItem* upper = list.EnsureNew(u"Name", created);
    EXPECT_TRUE(created);
    TKeyItem* lower = list.EnsureNew(u"name", created);
    EXPECT_TRUE(created);
    EXPECT_NE(upper, lower);
    EXPECT_EQ(list.EnsureNew(u"Name", created), upper);
    EXPECT_FALSE(created);
    EXPECT_EQ(upper->Key(), u"Name");
    EXPECT_TRUE(list.Exists(u"name"));
    EXPECT_FALSE(list.Exists(u"NAME"));
    TKeyItem* found = nullptr;
    EXPECT_TRUE(list.Find(u"Name", found));
    EXPECT_EQ(found, upper);
    EXPECT_TRUE(list.Delete(u"Name"));
    EXPECT_FALSE(list.Delete(u"Name"));
    // A miss must also overwrite the pointer, which still holds the address of the freed entry.
    EXPECT_FALSE(list.Find(u"Name", found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(list.Find(u"name"), lower);
    EXPECT_EQ(list.Find(u""), nullptr);
    // The empty text is a key like any other: it hashes to 0 and is missing until it is made.
    TKeyItem* empty = list.Ensure(u"");
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(list.Find(u""), empty);
}

TEST(THashList, CacheNeverAnswersWithAStaleEntry) {
    THashList list(3);
    // A miss is cached; making the entry must replace that answer.
    EXPECT_FALSE(list.Exists(u"a"));
    TKeyItem* a = list.Ensure(u"a");
    EXPECT_TRUE(list.Exists(u"a"));
    // A hit is cached; deleting it must drop the cache.
    EXPECT_TRUE(list.Delete(u"a"));
    EXPECT_FALSE(list.Exists(u"a"));
    (void)a;
    // An entry made directly in the cached bucket must be seen too.
    EXPECT_FALSE(list.Exists(u"b"));
    // The pointer need not be kept: the constructor links the entry into the bucket, and the list
    // frees it with the rest.
    new TKeyItem(list.Bucket(list.HashKey(u"b")), u"b");
    EXPECT_TRUE(list.Exists(u"b"));
    // Freeing an entry directly drops a cache that holds it.
    TKeyItem* b = list.Find(u"b");
    b->Free();
    EXPECT_FALSE(list.Exists(u"b"));
}

TEST(THashList, BucketsAreMadeOnUseAndChainsKeepOrder) {
    // "AB" hashes to 0x452: with that many buckets it lands in bucket 0.
    THashList list(0x452);
    // BucketAt only looks; it is Ensure, through Bucket, that makes a bucket.
    EXPECT_EQ(list.BucketAt(0), nullptr);
    list.Ensure(u"AB");
    ASSERT_NE(list.BucketAt(0), nullptr);
    EXPECT_EQ(list.BucketAt(0)->FirstItem()->Key(), u"AB");
    EXPECT_EQ(list.BucketAt(1), nullptr);

    THashList one(-5); // taken as one bucket
    EXPECT_EQ(one.BucketCount(), 1);
    one.Ensure(u"x");
    one.Ensure(u"y");
    one.Ensure(u"z");
    THashItem* bucket = one.BucketAt(0);
    std::vector<WideString> keys;
    for (TKeyItem* k = bucket->FirstItem(); k; k = k->NextItem())
        keys.push_back(k->Key());
    EXPECT_EQ(keys, (std::vector<WideString>{u"x", u"y", u"z"}));
    one.Delete(u"y");
    // The bucket outlives its entries, so the pointer taken above stays good through all three
    // deletions. Taking out the middle, the first and then the sole entry covers each way the ends
    // and neighbours are rejoined.
    EXPECT_EQ(bucket->FirstItem()->NextItem(), bucket->LastItem());
    EXPECT_EQ(bucket->LastItem()->PrevItem(), bucket->FirstItem());
    one.Delete(u"x");
    one.Delete(u"z");
    EXPECT_EQ(bucket->FirstItem(), nullptr);
    EXPECT_EQ(bucket->LastItem(), nullptr);
}

// Counts its own destruction in the test's variable, which must therefore outlive it.
class TCountedValue : public TCommonRefObject {
public:
    explicit TCountedValue(int* freed) : m_freed(freed) {}
    ~TCountedValue() override { ++*m_freed; }

private:
    int* m_freed;
};

TEST(THashList, ClearBucketsFreesEntriesAndOptionallyValues) {
    int freed = 0;
    auto* kept = new TCountedValue(&freed);
    {
        THashList list(5);
        for (int i = 0; i < 20; ++i)
            list.Ensure(Key(i))->Add(new TCountedValue(&freed));
        list.Ensure(u"kept")->Add(kept);
        // ClearBuckets(true) gives up one reference for this value; the extra one keeps it alive,
        // so only the 20 others are counted as freed.
        kept->AddRef();
        list.ClearBuckets(true);
        EXPECT_EQ(freed, 20);
        EXPECT_FALSE(list.Exists(Key(3)));
        // Without freeValues the values stay.
        list.Ensure(u"again")->Add(kept);
        list.ClearBuckets(false);
    }
    // The list's destructor has run by now as well, and it leaves values alone.
    EXPECT_EQ(freed, 20);
    kept->Release();
    EXPECT_EQ(freed, 21);
}

class TNamedItem : public TKeyItem {
public:
    using TKeyItem::TKeyItem;
    int Extra = 42;
};

class TNamedList : public THashList {
public:
    using THashList::THashList;
    // Ensure reaches this override through EnsureNew, so every entry the list makes for a missing
    // key is a TNamedItem. The cast in the test below relies on that.
    TKeyItem* NewItem(THashItem* bucket, const WideString& key) override {
        return new TNamedItem(bucket, key);
    }
};

TEST(THashList, ManyKeysOverFewBucketsAndDerivedEntries) {
    TNamedList list(251);
    // About 80 entries per bucket on average, so lookups must walk real chains.
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        list.Ensure(Key(i))->Add(nullptr);
    for (int i = 0; i < n; ++i) {
        TKeyItem* item = list.Find(Key(i));
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->Key(), Key(i));
        ASSERT_EQ(static_cast<TNamedItem*>(item)->Extra, 42);
    }
    EXPECT_FALSE(list.Exists(Key(n)));
    int chained = 0;
    for (int b = 0; b < list.BucketCount(); ++b)
        if (THashItem* bucket = list.BucketAt(b))
            for (TKeyItem* k = bucket->FirstItem(); k; k = k->NextItem()) {
                ASSERT_EQ(HashBucket(k->Key(), 251), static_cast<uint32_t>(b));
                ++chained;
            }
    // Together with the lookups above, an exact count shows that no entry was lost or linked
    // twice.
    EXPECT_EQ(chained, n);
}

} // namespace
