// Push, slide and fade: the simplest software transitions. Platform-neutral. A push moves
// both pictures, a slide moves only A over a fixed B, a fade blends the rows (all of them when
// a source changed, else every second row, alternating). Each Draw marks every output cell;
// the step is held to the effect's range, so every index stays inside the surfaces, which
// must be of one size (a mismatch limits drawing to the common area).
#pragma once

#include "KivLib2/GdiEngine/GdiEffSurface.h"

#include <cstdint>

class TGdiPushSlideFadeEffects : public TGdiEffect {
public:
    // Kinds: 1 horizontal push, 2 vertical push, 3 to 7 slides, 5 fade.
    static constexpr int32_t PushHorizontal = 1;
    static constexpr int32_t PushVertical = 2;
    static constexpr int32_t SlideFromLeft = 3;
    static constexpr int32_t SlideFromBottom = 4;
    static constexpr int32_t Fade = 5;
    static constexpr int32_t SlideFromRight = 6;
    static constexpr int32_t SlideFromTop = 7;

    // In each, source A := second and source B := first. Push kind 1 or 2 (others give 1);
    // slide kinds 1..4 from the left, right, bottom, top (others give 1); the slide copies all
    // of B into the output at once.
    static TOwned<TGdiPushSlideFadeEffects>
    CreatePush(TGdiEffSurface* output, int32_t kind, TGdiEffSurface* first, TGdiEffSurface* second);
    static TOwned<TGdiPushSlideFadeEffects> CreateSlide(TGdiEffSurface* output, int32_t kind,
                                                        TGdiEffSurface* first,
                                                        TGdiEffSurface* second);
    static TOwned<TGdiPushSlideFadeEffects>
    CreateFade(TGdiEffSurface* output, TGdiEffSurface* first, TGdiEffSurface* second);

    void Draw(float progress) override;

    int32_t Step = 0; // k of the last Draw
    int32_t Kind = Fade;
    uint8_t FadeParity = 0;

protected:
    TGdiPushSlideFadeEffects(TGdiEffSurface* output, int32_t kind, TGdiEffSurface* first,
                             TGdiEffSurface* second);

private:
    void CopyColumns(const TGdiEffSurface& source, int32_t from, int32_t to, int32_t count);
    void CopyRows(const TGdiEffSurface& source, int32_t from, int32_t to, int32_t count);
    void DrawFade(int32_t k);

    int32_t m_width = 0; // the common area of the three surfaces
    int32_t m_height = 0;
};

class TGdiPush : public TGdiPushSlideFadeEffects {
    using TGdiPushSlideFadeEffects::TGdiPushSlideFadeEffects;
    friend class TGdiPushSlideFadeEffects;
};
class TGdiSlide : public TGdiPushSlideFadeEffects {
    using TGdiPushSlideFadeEffects::TGdiPushSlideFadeEffects;
    friend class TGdiPushSlideFadeEffects;
};
class TGdiFade : public TGdiPushSlideFadeEffects {
    using TGdiPushSlideFadeEffects::TGdiPushSlideFadeEffects;
    friend class TGdiPushSlideFadeEffects;
};
