/*
 * Checks sorting, shuffling, lookup and growth of slide orders on show descriptions parsed from
 * INI text. Show and MainKeys build that text, and SlideOf turns the section found back into a
 * number. The order table outlives a single test, so each test uses paths of its own; a repeated
 * path and slide count would bring back an earlier order. Shuffled results are checked by
 * properties that hold for whichever permutation comes out.
 */
#include "KivLib2/KivClasses/KivRandomList.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// A show description with the "Main" keys given and sections Slide1 .. SlideN.
TOwned<TIniFile> Show(const std::string& mainKeys, int slides) {
    // The number of sections is independent of "opt_slidescount" in mainKeys, so a case can make
    // the two disagree.
    std::string text = "[Main]\r\n" + mainKeys + "\r\n";
    for (int i = 1; i <= slides; ++i)
        text += "[Slide" + std::to_string(i) + "]\r\nname=s" + std::to_string(i) + "\r\n";
    TOwned<TIniFile> ini(new TIniFile);
    TOwned<TStringStream> stream(new TStringStream(text));
    // ASSERT_TRUE would not compile here, since it returns without a value.
    EXPECT_TRUE(ini->LoadFromStream(stream.get()));
    return ini;
}

std::string MainKeys(const std::string& path, int count, bool random) {
    return "ProjectFilePath=" + path + "\r\nopt_slidescount=" + std::to_string(count) +
           "\r\nopt_random=" + (random ? "1" : "0");
}

// The slide number (1-based, from the section name) that index plays; 0 for no section.
int SlideOf(const TIniFile* show, int32_t index) {
    TIniSection* section = GetSlideSection(show, index);
    if (!section)
        return 0;
    std::u16string name = section->GetName();
    // Skips the five letters of "Slide", so "Slide12" gives 12.
    return std::stoi(std::string(name.begin() + 5, name.end()));
}

// Tags each key with its starting index, so the result tells where the entries came from: keys 5,
// 1, 3 give 1, 2, 0.
std::vector<int32_t> SortedSlides(const std::vector<int32_t>& keys, int32_t n) {
    std::vector<TSlideRandomEntry> entries;
    for (size_t i = 0; i < keys.size(); ++i)
        entries.push_back({static_cast<int32_t>(i), keys[i]});
    SortSlideOrderByKey(entries, n);
    std::vector<int32_t> slides;
    for (const TSlideRandomEntry& e : entries)
        slides.push_back(e.Slide);
    return slides;
}

// The tie cases pin down the scan. In 7, 7, 1 an equal key does not displace entry 0, so slide 0
// ends last. In 1, 4, 4, 2 the scan from the back meets index 2 before index 1, so slide 2 ends
// last.
TEST(SortSlideOrderByKey, SortsAscendingAndBreaksTiesByTheSelectionRule) {
    struct TCase {
        const char* What;
        std::vector<int32_t> Keys;
        // Handed to the sort unchanged, so it may be smaller or larger than the number of keys.
        int32_t N;
        std::vector<int32_t> Slides;
    } cases[] = {
        {"distinct keys", {5, 1, 3}, 3, {1, 2, 0}},
        {"entry 0 wins a tie it is part of", {7, 7, 1}, 3, {2, 1, 0}},
        {"otherwise the highest position among equal keys wins", {1, 4, 4, 2}, 4, {0, 3, 1, 2}},
        {"already sorted", {1, 2, 3, 4}, 4, {0, 1, 2, 3}},
        {"one entry", {9}, 1, {0}},
        {"no entries", {}, 0, {}},
        {"only the first n entries take part", {9, 8, 7, 1}, 3, {2, 1, 0, 3}},
        {"n beyond the entries is cut", {2, 1}, 10, {1, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(SortedSlides(c.Keys, c.N), c.Slides);
    }
}

TEST(ShuffleSlideOrder, GivesAPermutationSortedByKeysBelowAMillion) {
    std::vector<TSlideRandomEntry> entries(200);
    for (int32_t i = 0; i < 200; ++i)
        entries[i].Slide = i;
    ShuffleSlideOrder(entries, 200);
    std::set<int32_t> slides;
    for (size_t i = 0; i < entries.size(); ++i) {
        slides.insert(entries[i].Slide);
        EXPECT_GE(entries[i].Key, 0);
        EXPECT_LT(entries[i].Key, 1000000);
        if (i > 0) {
            // Equal neighbours are allowed: among 200 draws from a million values, some pair
            // coincides in about one run in fifty.
            EXPECT_LE(entries[i - 1].Key, entries[i].Key);
        }
    }
    // With 200 distinct slides and 199 the greatest, none was lost or doubled by the swaps.
    EXPECT_EQ(slides.size(), 200u);
    EXPECT_EQ(*slides.rbegin(), 199);
    // 200 slides left in their own order by chance is not a thing that happens.
    bool moved = false;
    for (int32_t i = 0; i < 200; ++i)
        moved = moved || entries[i].Slide != i;
    EXPECT_TRUE(moved);
}

// Index 4 of an identity order plays Slide5. The short show declares 3 slides but has 2 sections,
// so index 2 leads to the absent Slide3. Index 10 lies past the 3 shuffled entries and so plays
// Slide11.
TEST(GetSlideSection, AppliesTheShowsOrder) {
    struct TCase {
        const char* What;
        // Empty stands for a description with no sections at all, not even "Main".
        std::string Keys;
        int Slides;
        int32_t Index;
        int Expected;
        bool HasOrder;
    } cases[] = {
        {"no randomness: an identity order", MainKeys("C:\\t\\identity.kiv", 6, false), 6, 4, 5,
         true},
        {"random without a path: no order", MainKeys("", 6, true), 6, 2, 3, false},
        {"no section Main: no order", "", 0, 0, 0, false},
        {"a missing section is nil", MainKeys("C:\\t\\short.kiv", 3, false), 2, 2, 0, true},
        {"an index past the count maps to itself", MainKeys("C:\\t\\past.kiv", 3, true), 12, 10, 11,
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TOwned<TIniFile> show =
            c.Keys.empty() ? TOwned<TIniFile>(new TIniFile) : Show(c.Keys, c.Slides);
        EXPECT_EQ(GetSlideRandomList(show.get()) != nullptr, c.HasOrder);
        EXPECT_EQ(SlideOf(show.get(), c.Index), c.Expected);
    }
}

TEST(GetSlideSection, KeepsOneShuffledOrderPerShowAndExtendsIt) {
    TOwned<TIniFile> show = Show(MainKeys("C:\\t\\kept.kiv", 8, true), 8);
    TSlideRandomList* order = GetSlideRandomList(show.get());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Count(), 8);
    std::vector<int> first;
    std::set<int> seen;
    for (int32_t i = 0; i < 8; ++i) {
        first.push_back(SlideOf(show.get(), i));
        seen.insert(first.back());
    }
    // The order is random, so the test asks for the full set of slides and remembers the sequence
    // for the comparisons below.
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // A show opened again with the same path and slide count keeps the order.
    TOwned<TIniFile> again = Show(MainKeys("C:\\t\\kept.kiv", 8, true), 8);
    // Compares addresses: the second description must reach the same order object, not an equal
    // one.
    EXPECT_EQ(GetSlideRandomList(again.get()), order);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(SlideOf(again.get(), i), first[i]);
    // Asking past the end extends the order with entries that map to themselves.
    EXPECT_EQ(order->ExtendAndGet(11), 11);
    EXPECT_EQ(order->Count(), 12);
    EXPECT_EQ(order->SlideAt(9), 9);
    // Growing must leave the shuffled front as it was. SlideAt counts from 0 and first from 1,
    // hence the + 1.
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(order->SlideAt(i) + 1, first[i]);
}

TEST(GetSlideSection, ShowsOfOnePathWithOtherSlideCountsDoNotShareAnOrder) {
    // Under one shared order the small show would be sent to slides it does not have.
    TOwned<TIniFile> big = Show(MainKeys("C:\\t\\same.kiv", 40, true), 40);
    TOwned<TIniFile> small = Show(MainKeys("C:\\t\\same.kiv", 3, true), 3);
    TSlideRandomList* bigOrder = GetSlideRandomList(big.get());
    TSlideRandomList* smallOrder = GetSlideRandomList(small.get());
    ASSERT_NE(bigOrder, nullptr);
    ASSERT_NE(smallOrder, nullptr);
    EXPECT_NE(bigOrder, smallOrder);
    EXPECT_EQ(smallOrder->SlideCount(), 3);
    std::set<int> seen;
    for (int32_t i = 0; i < 3; ++i)
        seen.insert(SlideOf(small.get(), i));
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3}));
    // The small show's order was put in front under the same path, so this lookup has to pass over
    // it by slide count.
    EXPECT_EQ(GetSlideRandomList(big.get()), bigOrder);
}

TEST(GetSlideSection, BoundsTheOrderThatAShowFileAsksFor) {
    // Randomness is off, so the order is cut to 16384 entries without being sorted; a sort of that
    // length would take about 134 million comparisons.
    TOwned<TIniFile> huge = Show(MainKeys("C:\\t\\huge.kiv", 2000000000, false), 2);
    TSlideRandomList* order = GetSlideRandomList(huge.get());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Count(), KivMaxSlideOrderLength);
    EXPECT_EQ(SlideOf(huge.get(), 1), 2);
    // Far past the bound the index plays its own slide without growing the order.
    EXPECT_EQ(order->ExtendAndGet(1500000000), 1500000000);
    EXPECT_EQ(order->Count(), KivMaxSlideOrderLength);
    TOwned<TIniFile> negative = Show(MainKeys("C:\\t\\negative.kiv", -4, true), 2);
    ASSERT_NE(GetSlideRandomList(negative.get()), nullptr);
    // Must come before the next check: asking for index 1 extends the empty order to two entries.
    EXPECT_EQ(GetSlideRandomList(negative.get())->Count(), 0);
    EXPECT_EQ(SlideOf(negative.get(), 1), 2);
}

TEST(GetSlideSection, RefusesANilShowAndANegativeIndex) {
    EXPECT_THROW(GetSlideSection(nullptr, 0), EAbort);
    // The show has no path, but the index assertion fires before an order is looked up.
    TOwned<TIniFile> show = Show(MainKeys("", 2, false), 2);
    EXPECT_THROW(GetSlideSection(show.get(), -1), EAbort);
}

} // namespace
