/*
 * Checks the counting, disposal and query rules of the object classes, then runs the helpers
 * through tables of input and expected output. Small classes derived from the roots report through
 * pointers or references to variables the test owns, so a test can still tell what happened after
 * the object is deleted. Failed assertions are caught as EAbort and matched by part of their
 * message. In the concurrent test a Dispose that waits and a per-thread flag keep the threads from
 * using the object after its deletion.
 */
#include "RixLib/Win32/tyrTypes.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

// Sets the caller's flag in its destructor, so the flag shows deletion and not merely disposal.
// The bool must outlive the object.
class TCounted : public TCommonRefObject {
public:
    explicit TCounted(bool* freed) : m_freed(freed) {}
    ~TCounted() override { *m_freed = true; }

private:
    bool* m_freed;
};

TEST(TCommonRefObject, StartsAtOneAndReleaseToZeroFrees) {
    bool freed = false;
    auto* o = new TCounted(&freed);
    EXPECT_EQ(o->RefCount(), 1);
    EXPECT_EQ(o->AddRef(), 2);
    EXPECT_EQ(o->Release(), 1);
    EXPECT_FALSE(freed);
    // The last result has to come from Release itself: RefCount may not be read once the object is
    // gone.
    EXPECT_EQ(o->Release(), 0);
    EXPECT_TRUE(freed);
}

TEST(TCommonRefObject, InterfaceEntriesCountAndRefuseNil) {
    bool freed = false;
    auto* o = new TCounted(&freed);
    EXPECT_EQ(IntfAddRef(o), 2);
    EXPECT_EQ(IntfRelease(o), 1);
    EXPECT_EQ(IntfRelease(o), 0);
    EXPECT_TRUE(freed);
    // The expected texts include the single quotes around the assertion text, so a message with
    // anything added inside the quotes would not match.
    const struct {
        int32_t (*Call)(TCommonRefObject*);
        const char* Text;
    } cases[] = {
        {&IntfAddRef, "'(nil)._AddRef call'"},
        {&IntfRelease, "'(nil)._Release call'"},
    };
    for (const auto& c : cases) {
        try {
            c.Call(nullptr);
            // ADD_FAILURE lets the loop go on to the next entry, where FAIL would leave the test.
            ADD_FAILURE() << "no assertion for " << c.Text;
        } catch (const EAbort& e) {
            EXPECT_NE(e.Message().find(c.Text), std::string::npos) << e.Message();
        }
    }
}

TEST(TCommonRefObject, FreeWithLiveReferenceFailsAndKeepsObject) {
    bool freed = false;
    auto* o = new TCounted(&freed);
    try {
        // The creator's reference is still counted, so BeforeDestruction fails before Dispose or
        // delete is reached.
        o->Free();
        FAIL() << "no assertion";
    } catch (const EAbort& e) {
        EXPECT_NE(e.Message().find("Disposing the Non Zerro Ref Object, possible the "
                                   "\"TCounted.Free\" method direct call"),
                  std::string::npos)
            << e.Message();
    }
    EXPECT_FALSE(freed);
    // The refused Free left the count at 1, so this ordinary Release still takes it to 0 and
    // deletes the object.
    EXPECT_EQ(o->Release(), 0);
    EXPECT_TRUE(freed);
}

// Dispose takes references to its own object while the count is 0.
class TSelfReferencing : public TCommonRefObject {
public:
    TSelfReferencing(int addRefs, int releases, bool* freed)
        : m_addRefs(addRefs), m_releases(releases), m_freed(freed) {}
    ~TSelfReferencing() override { *m_freed = true; }
    // Release has already set the count to 0 when this runs, so both calls answer 0 and move only
    // the tally. Two AddRefs and no Release leave +2; one of each leaves 0.
    void Dispose() override {
        for (int i = 0; i < m_addRefs; ++i)
            EXPECT_EQ(AddRef(), 0);
        for (int i = 0; i < m_releases; ++i)
            EXPECT_EQ(Release(), 0);
    }

private:
    int m_addRefs, m_releases;
    bool* m_freed;
};

// The sign tells which call was in excess: plus for AddRef, minus for Release.
TEST(TCommonRefObject, UnbalancedCallsDuringDisposeAreReportedWithSign) {
    struct Row {
        int addRefs, releases;
        const char* expected; // nullptr: balanced, no assertion
    };
    const Row rows[] = {
        {0, 0, nullptr},
        {1, 1, nullptr}, // taken and dropped: balanced
        {1, 0, "(+1) throw Disposing"},
        {2, 0, "(+2) throw Disposing"},
        {0, 1, "(-1) throw Disposing"},
    };
    for (const Row& row : rows) {
        bool freed = false;
        auto* o = new TSelfReferencing(row.addRefs, row.releases, &freed);
        if (!row.expected) {
            EXPECT_EQ(o->Release(), 0);
        } else {
            try {
                // The assertion leaves Free after the delete and travels out through this Release,
                // so o must not be used in the handler.
                o->Release();
                ADD_FAILURE() << "no assertion for " << row.expected;
            } catch (const EAbort& e) {
                EXPECT_NE(e.Message().find(std::string("Incorrect RefObject: \"TSelfReferencing\" "
                                                       "methods ._AddRef and ._Release calls ") +
                                           row.expected),
                          std::string::npos)
                    << e.Message();
            }
        }
        // Dispose ran to its end, so the object is gone either way.
        EXPECT_TRUE(freed) << row.addRefs << " " << row.releases;
    }
}

// Throws something other than the assertion's EAbort, so the test can tell whether Free replaced
// the exception or let it through.
class TFailingDispose : public TCommonObject {
public:
    void Dispose() override { throw EStreamReadError(); }
};

TEST(TCommonObject, FailingDisposeBecomesTheDisposingAssertion) {
    auto* o = new TFailingDispose;
    try {
        // A plain object has no count to check, so Free goes straight to Dispose, catches its
        // exception and raises the assertion with the class name.
        o->Free();
        FAIL() << "no exception";
    } catch (const EStreamReadError&) {
        FAIL() << "the dispose step's exception escaped";
    } catch (const EAbort& e) {
        EXPECT_NE(e.Message().find("Unhandled Exception at \"TFailingDispose\" Disposing"),
                  std::string::npos)
            << e.Message();
    }
    delete o; // Free leaves the object when Dispose failed
}

TEST(TCommonObject, InterfaceQueries) {
    // Queries on a plain object count nothing, so the single owner here still frees it once,
    // whatever was handed out.
    TOwned<TCommonObject> o(new TCommonObject);
    void* out = nullptr;
    EXPECT_EQ(o->QueryInterface(IID_IUnknown_Common, &out), 0);
    EXPECT_EQ(out, o.get());
    EXPECT_EQ(o->QueryInterface(IID_ICommonObject, &out), 0);
    TGuid other = IID_ICommonObject;
    // One flipped bit in the last byte must be enough for a refusal, which shows that the
    // comparison reaches the end of the id.
    other.Data4[7] ^= 1;
    EXPECT_EQ(o->QueryInterface(other, &out), E_NOINTERFACE_Common);
    // out still held the object from the query before, so null shows that a refusal clears it.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(o->AddRefNoCount(), 1);
    EXPECT_EQ(o->ReleaseNoCount(), 1);
    bool freed = false;
    TRef<TCounted> counted = MakeRef<TCounted>(&freed);
    TCounted* asCounted = nullptr;
    TCommonRefObject* asRef = nullptr;
    // QueryObject hands back a plain pointer and takes no reference, so neither result is
    // released; counted remains the one owner.
    EXPECT_TRUE(counted->QueryObject(asRef));
    EXPECT_TRUE(counted->QueryObject(asCounted));
    // The object is exactly a TCommonObject, so the cast to a descendant fails and asCounted
    // becomes null.
    EXPECT_FALSE(o->QueryObject(asCounted));
}

TEST(TCommonRefObject, AnInterfaceHandedOutCarriesItsOwnReference) {
    TGuid other = IID_ICommonObject;
    other.Data4[0] ^= 1;
    struct Row {
        const char* what;
        const TGuid* iid;
        int32_t result;
        int32_t count; // after the query
    } rows[] = {
        {"IUnknown", &IID_IUnknown_Common, 0, 2},
        {"ICommonObject", &IID_ICommonObject, 0, 2},
        {"another interface", &other, E_NOINTERFACE_Common, 1},
    };
    for (const Row& r : rows) {
        bool freed = false;
        auto* counted = new TCounted(&freed);
        // Starts at a non-null value, so that null after a refused query must have been written by
        // the query.
        void* out = reinterpret_cast<void*>(uintptr_t(1));
        EXPECT_EQ(counted->QueryInterface(*r.iid, &out), r.result) << r.what;
        EXPECT_EQ(out, r.result == 0 ? static_cast<void*>(counted) : nullptr) << r.what;
        EXPECT_EQ(counted->RefCount(), r.count) << r.what;
        // The creator lets go: the object lives on exactly as long as the interface's
        // reference.
        counted->Release();
        // A refused query leaves the count at 1, so the creator's Release frees at once. After a
        // granted one the count goes from 2 to 1 and the object lives on.
        EXPECT_EQ(freed, r.result != 0) << r.what;
        if (r.result == 0) {
            // The void* was stored from a TCommonObject*, so it returns to that type before the
            // cast down to the counted class.
            auto* taken = static_cast<TCommonRefObject*>(static_cast<TCommonObject*>(out));
            EXPECT_EQ(taken->Release(), 0) << r.what;
        }
        EXPECT_TRUE(freed) << r.what;
    }
}

// Each thread drops its own reference among the AddRef-Release pairs of the others, so the
// count reaches 0 while they still try to take references. The object stays alive through its
// Dispose until the others are done, so that their late pairs meet a count of 0 (and must
// neither raise it back nor free the object again).
thread_local bool t_disposer = false;

class TRacedObject : public TCommonRefObject {
public:
    TRacedObject(std::atomic<int>& frees, std::atomic<int>& done, int others)
        : m_frees(frees), m_done(done), m_others(others) {}
    // Marks the thread that runs the disposal, so that it leaves its loop once Release returns and
    // the object is deleted.
    void Dispose() override {
        t_disposer = true;
        m_frees.fetch_add(1);
        // Waits until the other threads have finished with the object. The limit of 2000 sleeps of
        // at least 1 ms ends the wait if one of them never reports.
        for (int i = 0; i < 2000 && m_done.load() < m_others; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TCommonRefObject::Dispose();
    }

private:
    std::atomic<int>& m_frees;
    std::atomic<int>& m_done;
    int m_others;
};

TEST(TCommonRefObject, ConcurrentAddRefReleaseFreesOnce) {
    constexpr int Threads = 4;
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> frees{0};
        std::atomic<int> done{0};
        std::atomic<bool> go{false};
        // The disposing thread returns without adding to done, so Dispose waits for the three
        // others only.
        auto* o = new TRacedObject(frees, done, Threads - 1);
        // The creator's reference serves one thread and three more are added, so four threads own
        // four references.
        for (int t = 1; t < Threads; ++t)
            o->AddRef(); // one reference for each thread
        std::vector<std::thread> threads;
        // The lambda refers to this round's locals, so the threads must be joined before the round
        // ends. New threads also start with t_disposer false.
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, o] {
                // Holds each thread back until all have been created, so that their loops overlap.
                while (!go)
                    std::this_thread::yield();
                // Pairs, the own reference's release, pairs; the thread that freed the object
                // touches it no more.
                for (int i = 0; i < 600; ++i) {
                    // A thread runs 100 pairs under its own reference, gives that up, then tries
                    // 499 more pairs with nothing of its own to keep the object alive.
                    if (i == 100) {
                        o->Release();
                        if (t_disposer)
                            return;
                        continue;
                    }
                    o->AddRef();
                    o->Release();
                    // The last reference may be one taken in a pair by a thread that has already
                    // dropped its own, so the check is needed here as well as after the single
                    // Release.
                    if (t_disposer)
                        return;
                }
                // Comes after this thread's last use of the object, since it is what allows
                // Dispose to end and the delete to follow.
                done.fetch_add(1);
            });
        go = true;
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(frees.load(), 1) << "round " << round;
        // Stops after the first bad round instead of repeating the failure up to 200 times.
        if (frees.load() != 1)
            break;
    }
}

TEST(TRef, CopiesCountAndDestructionReleases) {
    bool freed = false;
    {
        // MakeRef adopts the creator's reference instead of adding one, so the count is 1 and not
        // 2.
        TRef<TCounted> a = MakeRef<TCounted>(&freed);
        EXPECT_EQ(a->RefCount(), 1);
        {
            TRef<TCounted> b = a;
            EXPECT_EQ(a->RefCount(), 2);
            // The converting constructor to a base type takes its own reference too, so a, b and
            // base make 3.
            TRef<TCommonRefObject> base = b;
            EXPECT_EQ(a->RefCount(), 3);
        }
        // Both b and base ended with the inner scope, which takes 3 back to 1.
        EXPECT_EQ(a->RefCount(), 1);
    }
    EXPECT_TRUE(freed);
}

TEST(Helpers, HexText) {
    EXPECT_EQ(HexDigitsW(uint8_t{0xAB}), u"AB");
    // The type sets the width: a 16-bit value gives four digits, so the leading zeros appear.
    EXPECT_EQ(HexDigitsW(uint16_t{0x0F0}), u"00F0");
    EXPECT_EQ(HexDigitsW(uint32_t{0xDEADBEEF}), u"DEADBEEF");
    struct Row {
        uint64_t value;
        int digits;
        const char* expected;
    };
    const Row rows[] = {
        {0x1F, 4, "001F"},
        {0x12345, 2, "12345"}, // more digits than asked when the value needs them
        {0, 0, ""},            // 0 with 0 digits is empty
        {0, 3, "000"},
        {0xFFFFFFFFFFFFFFFFull, 1, "FFFFFFFFFFFFFFFF"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(IntToHexA(r.value, r.digits), r.expected);
        // Hex digits are ASCII, so narrowing each character loses nothing and one expected text
        // serves both variants.
        std::string w;
        for (char16_t c : IntToHexW(r.value, r.digits))
            w += static_cast<char>(c);
        EXPECT_EQ(w, r.expected);
    }
}

TEST(Helpers, FloatText) {
    struct Row {
        double value;
        int decimals;
        const char* expected;
    };
    // 1.5 with 3 decimals is printed as "1.500" and trimmed to "1.5"; 0.125 with 1 decimal is
    // rounded by the print itself to "0.1".
    const Row rows[] = {
        {1.5, 3, "1.5"}, {2.0, 3, "2"},       {10, 0, "10"}, // no "." so the zero stays
        {100, 2, "100"}, {-0.25, 2, "-0.25"}, {0.125, 1, "0.1"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(FloatToTextA(r.value, r.decimals), r.expected) << r.value;
        EXPECT_EQ(FloatToTextW(r.value, r.decimals),
                  std::u16string(r.expected, r.expected + std::strlen(r.expected)));
    }
}

TEST(Helpers, GuidText) {
    // The distinct bytes show the grouping: the first two of Data4 form the fourth group, the
    // other six the last.
    TGuid g{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(GuidToTextW(g), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    std::set<std::u16string> seen;
    for (int i = 0; i < 50; ++i) {
        std::u16string text = GuidToTextW(NewGuid());
        // 32 digits, four dashes and two braces make 38 characters.
        EXPECT_EQ(text.size(), 38u);
        seen.insert(text);
    }
    // The set drops duplicates, so 50 entries mean that each text was different.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Helpers, CopyBetweenBufferAndString) {
    const char buffer[] = {'a', 'b', 'c', 'd', 'e'};
    struct Row {
        int offset, position, count;
        int copied;
        const char* result;
    };
    // For offset 1, position 2 and count 10, four bytes remain in the buffer and six in the text,
    // so "bcde" goes in at index 1 and the text keeps its length of 7.
    const Row rows[] = {
        {0, 1, 3, 3, "abc...."},  {1, 2, 10, 4, ".bcde.."}, // cut to the buffer
        {0, 6, 10, 2, ".....ab"},                           // cut to the string
        {5, 1, 3, 0, "......."},                            // nothing left in the buffer
        {0, 8, 1, 0, "......."},                            // position past the end
        {2, 1, -4, 0, "......."},
    };
    for (const Row& r : rows) {
        std::string text = ".......";
        EXPECT_EQ(CopyBufferToString(buffer, 5, r.offset, text, r.position, r.count), r.copied);
        EXPECT_EQ(text, r.result) << r.offset << " " << r.position << " " << r.count;
        char back[5] = {'-', '-', '-', '-', '-'};
        // This text has 5 characters, not 7, so the same row can give another count: position 6
        // copied 2 bytes above but copies none here.
        std::string source = "VWXYZ";
        int n = CopyStringToBuffer(source, r.position, back, 5, r.offset, r.count);
        // Works out the limits separately: offset 1, position 2 and count 10 give min(10, 4, 4) =
        // 4, and a negative count becomes 0.
        int expect = std::max(0, std::min({r.count, 5 - r.offset, 5 - (r.position - 1)}));
        EXPECT_EQ(n, expect);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(back[r.offset + i], source[static_cast<size_t>(r.position - 1 + i)]);
    }
    std::string text = "xx";
    // Offsets are 0-based and positions 1-based, so -1 and 0 are the first values refused, and
    // this happens before a byte is copied.
    EXPECT_THROW(CopyBufferToString(buffer, 5, -1, text, 1, 1), EAbort);
    EXPECT_THROW(CopyBufferToString(buffer, 5, 0, text, 0, 1), EAbort);
    char out[2];
    EXPECT_THROW(CopyStringToBuffer(text, 0, out, 2, 0, 1), EAbort);
}

TEST(Helpers, ByteRanges) {
    unsigned char a[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    unsigned char b[11];
    std::memcpy(b, a, sizeof a);
    EXPECT_TRUE(CompareBytes(a, b, 11));
    for (size_t i = 0; i < 11; ++i) { // a difference in the words and in the tail
        b[i] ^= 0x80;
        EXPECT_FALSE(CompareBytes(a, b, 11)) << i;
        // The changed byte lies just past a range of i bytes, so the ranges must be equal; i = 0
        // also covers the empty range.
        EXPECT_EQ(CompareBytes(a, b, i), true) << i;
        // The second flip restores the byte, so each pass has exactly one difference.
        b[i] ^= 0x80;
    }
    // Offsets 2 to 4 are filled; bytes 1 and 5 on either side must keep 2 and 6.
    FillBytesAt(b, 2, 3, 0xEE);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[2], 0xEE);
    EXPECT_EQ(b[4], 0xEE);
    EXPECT_EQ(b[5], 6);
    // The source 1, 2, 3, 4 lands one place further on. A plain forward byte copy would read bytes
    // it had just written and spread the first 1 over the range.
    CopyBytesAt(a, 1, a, 0, 4); // overlapping move
    const unsigned char moved[] = {1, 1, 2, 3, 4, 6};
    EXPECT_TRUE(CompareBytes(a, moved, 6));
}

TEST(Helpers, SmallArithmetic) {
    struct Row {
        uint32_t value, power;
    };
    const Row rows[] = {{0, 0},          {1, 1}, {2, 2},       {3, 4},
                        {4, 4},          {5, 8}, {1000, 1024}, {0x80000000u, 0x80000000u},
                        {0x80000001u, 0}}; // no 32-bit answer: wraps to 0
    for (const Row& r : rows)
        EXPECT_EQ(HighestPowerOfTwoBelow(r.value), r.power) << r.value;
    // 0xFFFFFFFB lies 5 ticks before the counter wraps and 5 lies 5 after, so the distance is 10
    // across the wrap; swapping the arguments gives -10.
    EXPECT_EQ(TickDistance(5, 0xFFFFFFFBu), 10);
    EXPECT_EQ(TickDistance(0xFFFFFFFBu, 5), -10);
    // No width is enough to be empty even with a height of 5; the next case has width but no
    // height.
    EXPECT_TRUE(IsRectEmpty(0, 0, 0, 5));
    EXPECT_TRUE(IsRectEmpty(0, 5, 5, 5));
    EXPECT_FALSE(IsRectEmpty(0, 0, 1, 1));
    // Only the two distinct addresses matter. The last two checks change one half at a time, so
    // both Code and Data must be compared.
    int x = 0, y = 0;
    EXPECT_TRUE(SameMethod({&x, &y}, {&x, &y}));
    EXPECT_FALSE(SameMethod({&x, &y}, {&x, &x}));
    EXPECT_FALSE(SameMethod({&x, &y}, {&y, &y}));
}

} // namespace
