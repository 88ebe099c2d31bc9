/*
 * Checks the defaults of the effect parameters, the release of the cached draw filter and the
 * addition to a time. A counting object takes the place of the draw filter, so its release can be
 * seen.
 */
#include "KivLib2/KivClasses/KivFilter.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> g_freed{0};
struct TCountedFilter : TCommonObject {
    void Dispose() override { ++g_freed; }
};

TEST(KivFilter, DefaultsAreTheShowDefaults) {
    const TKivEffectParams p;
    struct Row {
        const char* field;
        double value, want;
    };
    const Row rows[] = {
        {"SoftEdgeWidth", p.SoftEdgeWidth, 0},
        {"BroomOffset", p.BroomOffset, 0},
        {"RollDiameter", p.RollDiameter, 0},
        {"RollVariants", double(p.RollVariants), 1},
        {"RollUseBackColor", double(p.RollUseBackColor), 0},
        {"Roll3D", double(p.Roll3D), 0},
        {"RollCurving", p.RollCurving, 0.125},
        {"FlipCenter", double(p.FlipCenter), 0},
        {"FlipCurving", p.FlipCurving, 0.5},
        {"FlipSmooth", double(p.FlipSmooth), 1},
        {"SwapDepth", p.SwapDepth, 4},
        {"SwapWidth", p.SwapWidth, 1},
        {"SwapMaxAngle", p.SwapMaxAngle, 60},
        {"CenterX", double(p.CenterX), 50},
        {"CenterY", double(p.CenterY), 50},
        {"MosaicDX", double(p.MosaicDX), 1},
        {"MosaicDY", double(p.MosaicDY), 1},
        {"MosaicSC", double(p.MosaicSC), 0},
    };
    // The comparison can be exact: 0.125 and 0.5 have exact binary forms, so widening them to
    // double changes nothing.
    for (const Row& r : rows)
        EXPECT_EQ(r.value, r.want) << r.field;
    EXPECT_EQ(p.RollBackColor, (TFColor{0, 0, 0}));
}

TEST(KivFilter, DisposeFreesTheCachedDrawFilterOnce) {
    g_freed = 0;
    TKivFilter* f = new TKivFilter;
    f->DrawFilter.reset(new TCountedFilter);
    // Freeing the record runs its Dispose, which lets the draw filter go and raises the count from
    // 0 to 1.
    f->Free();
    EXPECT_EQ(g_freed.load(), 1);
    // A record that never had a draw filter must be freed without trouble and without counting.
    TOwned<TKivFilter> empty(new TKivFilter);
    empty.reset();
    EXPECT_EQ(g_freed.load(), 1);
}

TEST(KivFilter, AddToTimeAdds) {
    double t = 1000.5;
    AddToTime(t, 250.25);
    EXPECT_DOUBLE_EQ(t, 1250.75);
    AddToTime(t, -1250.75);
    EXPECT_DOUBLE_EQ(t, 0);
}

} // namespace
