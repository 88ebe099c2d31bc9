// Watches the bitmap factory for a test: records the largest bitmap asked for while the scope
// lives, and refuses (std::bad_alloc, as a failed allocation would) any bitmap of more pixels
// than its limit instead of making it, so that a test of a hostile size neither allocates it
// nor spends the time filling it. Header only; platform-neutral; one scope at a time.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"

#include <algorithm>
#include <cstdint>
#include <new>

class TBitmapRequestScope {
public:
    explicit TBitmapRequestScope(int64_t refuseAbove = int64_t(64) * 1024 * 1024) {
        State() = {0, refuseAbove, InstallBitmapFactory(&Factory)};
    }
    ~TBitmapRequestScope() { InstallBitmapFactory(State().Previous); }
    TBitmapRequestScope(const TBitmapRequestScope&) = delete;
    TBitmapRequestScope& operator=(const TBitmapRequestScope&) = delete;

    // Width times height of the largest bitmap asked for, made or refused.
    int64_t LargestArea() const { return State().Largest; }

private:
    struct TState {
        int64_t Largest;
        int64_t RefuseAbove;
        TBitmapFactory Previous;
    };
    static TState& State() {
        static TState state{};
        return state;
    }
    static TOwned<TBitmap> Factory(int32_t width, int32_t height, TCommonPixelFormat* format,
                                   const TProgressMethod& progress, const TBitmap* source,
                                   const TBitmapClass* wanted) {
        TState& s = State();
        const int64_t area = int64_t(width) * height;
        s.Largest = std::max(s.Largest, area);
        if (area > s.RefuseAbove)
            throw std::bad_alloc();
        return s.Previous(width, height, format, progress, source, wanted);
    }
};
