// Speed-profile text: whatever a profile reads, its saved text reads back to the same saved
// text. The profile then drives a key-point list over a few times and has key times
// inserted and deleted; any overflow, out-of-bounds index or failed assertion is a finding.
#include "KivLib2/KivClasses/KivKeyPoints.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/FuzzAssertions.h"

#include <cmath>
#include <cstdlib>

namespace {

class TFuzzList : public TKeyPointList {
public:
    double GetAnchorTime(uint8_t origin) const override { return origin * 1000.0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    WideString text(data, data + size);

    TSpeedStorage profile(0);
    profile.LoadFromText(text);
    WideString saved = profile.SaveToText();
    TSpeedStorage again(5);
    again.LoadFromText(saved);
    if (again.SaveToText() != saved)
        std::abort();
    // Any key time the profile holds can be deleted without an assertion (a few of them:
    // each deletion walks every interval).
    for (int32_t n = 0; n < 64 && profile.KeyTimeCount() > 1; ++n) {
        profile.DeleteKeyTime(profile.KeyTime(profile.KeyTimeCount() / 2));
        for (int32_t i = 0; i < profile.IntervalCount(); ++i) {
            const TInterval& interval = profile.Interval(i);
            if (interval.From < 0 || interval.To >= profile.KeyTimeCount())
                std::abort();
        }
    }

    TFuzzList list;
    uint8_t seed = size > 0 ? data[0] : 0;
    for (int32_t i = 0; i < 2 + seed % 4; ++i) {
        TKeyPoint* k = list.AddKeyPoint(uint8_t(i % 4), i * 250.0);
        k->Values.X = float(i * 10);
        k->Values.ScaleX = float(50 + 50 * i);
    }
    list.SetPerspectiveCorrection(seed & 1);
    list.LoadSpeedText(TSpeedKind::Pan, text);
    list.LoadSpeedText(TSpeedKind::Zoom, text);
    list.LoadSpeedText(TSpeedKind::Rotate, saved);
    for (double t = -100; t < 4200; t += 97) {
        list.SetTime(t);
        if (!std::isfinite(list.Current().X) || !std::isfinite(list.Current().ScaleY))
            std::abort();
    }
    list.AddKeyPoint(koSlideBegin, 333)->Values.X = 1;
    list.KeyPoint(1)->Free();
    list.SetTime(500);
    return 0;
}
