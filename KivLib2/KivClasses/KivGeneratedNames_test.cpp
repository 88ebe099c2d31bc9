/*
 * Fixes the behaviour of the limits on pictures made from names: the fitting of a requested size
 * to a view, and the pixel budget with its scopes. The first two tests run tables of cases, each
 * carrying a text that is printed when it fails. The last one follows the current budget through
 * nested scopes and into a second thread, where the order of entering and leaving matters.
 */
#include "KivLib2/KivClasses/KivGeneratedNames.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The rows show the bound to be twice the view's longer side, applied to the picture's shorter
// side. For a 320 x 240 view it is 640, so 20000 x 700 becomes 640 high and 20000 x 640 / 700 =
// 18285.7, rounded to 18286, wide.
TEST(GeneratedPictures, AreFittedToTheViewByTheirShorterSide) {
    struct TRow {
        TSize Asked, View, Made;
        const char* Shows;
    } rows[] = {
        {{4000, 4000}, {320, 240}, {640, 640}, "a square far above a small view"},
        {{640, 2000}, {320, 240}, {640, 2000}, "the shorter side at the bound: as asked"},
        {{641, 2000}, {320, 240}, {640, 1997}, "one pixel above it: shape kept"},
        {{20000, 700}, {320, 240}, {18286, 640}, "a strip keeps its length"},
        {{3840, 2160}, {1920, 1080}, {3840, 2160}, "twice a full-screen view: unchanged"},
        {{4096, 4096}, {1920, 1080}, {3840, 3840}, "the largest preset mask on such a view"},
        {{4000, 4000}, {0, 0}, {4000, 4000}, "no view known: unchanged"},
        {{32767, 1}, {1, 1}, {32767, 1}, "sides never drop below 1"},
        {{3, 20000}, {1, 1}, {2, 13333}, "a view of one pixel"},
    };
    for (const TRow& r : rows)
        EXPECT_EQ(FitGeneratedToView(r.Asked.cx, r.Asked.cy, r.View), r.Made) << r.Shows;
}

TEST(GeneratedPictures, ABudgetIsSpentOnceItsPixelsAreUsed) {
    struct TRow {
        int64_t Limit;
        std::vector<int64_t> Charges;
        bool Spent;
        const char* Shows;
    } rows[] = {
        {100, {}, false, "nothing made"},
        {100, {60, 39}, false, "one pixel short"},
        {100, {60, 40}, true, "used up exactly"},
        {100, {500}, true, "overdrawn by the picture that spent it"},
        {SlideGeneratedPixels,
         {MaxGeneratedPixels, MaxGeneratedPixels, MaxGeneratedPixels},
         false,
         "three pictures at the preset cap leave room"},
        {SlideGeneratedPixels, {MaxFramedPixels}, true, "one bordered picture at its cap"},
    };
    for (const TRow& r : rows) {
        TGeneratedBudget budget(r.Limit);
        // A charge is accepted even when it exceeds what is left: 500 against a limit of 100
        // simply leaves the budget spent.
        for (int64_t c : r.Charges)
            budget.Charge(c);
        EXPECT_EQ(budget.Spent(), r.Spent) << r.Shows;
    }
}

TEST(GeneratedPictures, BudgetScopesNestAndEnd) {
    EXPECT_EQ(TGeneratedBudget::Current(), nullptr);
    TGeneratedBudget outer, inner;
    {
        TGeneratedBudgetScope a(outer);
        EXPECT_EQ(TGeneratedBudget::Current(), &outer);
        {
            TGeneratedBudgetScope b(inner);
            EXPECT_EQ(TGeneratedBudget::Current(), &inner);
        }
        EXPECT_EQ(TGeneratedBudget::Current(), &outer);
        // Another thread has no scope of its own.
        TGeneratedBudget* there = &outer;
        // The variable starts as &outer, so a null afterwards proves that the thread really ran
        // and saw no budget.
        std::thread([&] { there = TGeneratedBudget::Current(); }).join();
        EXPECT_EQ(there, nullptr);
    }
    EXPECT_EQ(TGeneratedBudget::Current(), nullptr);
}

} // namespace
