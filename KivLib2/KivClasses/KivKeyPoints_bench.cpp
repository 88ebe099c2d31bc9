// Speed of a frame's key-point evaluation: SetTime over 10,000 lists of two to six key
// points, a third of them with eased pan, zoom or rotation stretches and a quarter with
// perspective correction, against a plain lerp of the value blocks of each list's first two
// key points into the list's current values (the same objects, without the search and the
// easing).
#include "KivLib2/KivClasses/KivKeyPoints.h"
#include "tests/support/BenchRatio.h"

#include <memory>
#include <vector>

namespace {

constexpr int32_t ListCount = 10000;

class TBenchList : public TKeyPointList {
public:
    double GetAnchorTime(uint8_t origin) const override { return origin * 4000.0; }
};

struct TLists {
    std::vector<std::unique_ptr<TBenchList>> Lists;
    TLists() {
        for (int32_t n = 0; n < ListCount; ++n) {
            auto list = std::make_unique<TBenchList>();
            int32_t points = 2 + n % 5;
            for (int32_t i = 0; i < points; ++i) {
                TKeyPoint* k = list->AddKeyPoint(uint8_t(i % 2), i * 12000.0 / points);
                k->Values.X = float(n % 97 + i * 10);
                k->Values.ScaleX = float(100 + 25 * i);
                k->Values.Angle = 0.1f * float(i);
            }
            if (n % 3 == 0) {
                // The profile made from the key points, its one interval eased.
                TSpeedKind kind = TSpeedKind(n % 9 / 3);
                WideString text = list->SpeedStorage(kind)->SaveToText();
                size_t cut = text.rfind(u";0;1;0;1;");
                text.replace(cut, 9, u";0.3;0.7;0;1;");
                list->LoadSpeedText(kind, text);
            }
            if (n % 4 == 0)
                list->SetPerspectiveCorrection(true);
            Lists.push_back(std::move(list));
        }
    }
};

TLists& Lists() {
    static TLists lists;
    return lists;
}

void PlainLerp(benchmark::State& state) {
    TLists& l = Lists();
    float f = 0.37f;
    for (auto _ : state) {
        for (auto& list : l.Lists) {
            const float* a = &list->KeyPoint(0)->Values.Opacity;
            const float* b = &list->KeyPoint(1)->Values.Opacity;
            float* o = &list->Current().Opacity;
            for (int32_t i = 0; i < 11; ++i)
                o[i] = a[i] + (b[i] - a[i]) * f;
        }
        f = f > 0.9f ? 0.1f : f + 0.01f;
        benchmark::DoNotOptimize(l.Lists.data());
        benchmark::ClobberMemory();
    }
}

void KeyPointsSetTime(benchmark::State& state) {
    TLists& l = Lists();
    double t = 100;
    for (auto _ : state) {
        for (auto& list : l.Lists)
            list->SetTime(t);
        t = t > 11000 ? 100 : t + 117;
        benchmark::DoNotOptimize(l.Lists.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(PlainLerp)->Unit(benchmark::kMicrosecond);
BENCHMARK(KeyPointsSetTime)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"keypoints_vs_lerp", "PlainLerp", "KeyPointsSetTime"}});
}
