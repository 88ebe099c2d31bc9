// The shape transitions of the software renderer: circle, straight and diagonal wipes, bands
// from the centre line, diamond, rectangle, clock sweep, broom and random blocks. Platform-
// neutral. Each is one machine fed with a different map: every output pixel gets a number
// (a distance, an angle or a random delay) when the effect is made; each frame the progress is
// a threshold with a soft band of 256 map units. Per-cell minimum and maximum of the map let a
// frame compute pixels only in cells the front crosses and copy whole cells that changed side;
// nothing is recomputed whole. The sources and the output must be surfaces of one size (the
// drawer makes them so); a mismatch limits drawing to the common area.
#pragma once

#include "KivLib2/GdiEngine/GdiEffSurface.h"

#include <array>
#include <cstdint>
#include <vector>

// The eased weights of the soft band: e[i] = i*i div 128, e[255 - i] = 255 - i*i div 128.
const std::array<int32_t, 256>& GeometricEaseTable();

// Where the random blocks take their seed. The default reads the clock, so every run gives a
// new pattern; tests install a fixed source. nullptr goes back to the clock.
using TRandomSeedSource = uint32_t (*)();
void SetRandomSeedSource(TRandomSeedSource source);

// Smallest and largest map value of one output cell (1000000000 and 0 before filling).
struct TCellRange {
    int32_t Min = 1000000000;
    int32_t Max = 0;
};

class TGdiManyEffects : public TGdiEffect {
public:
    // Each constructor takes the soft width s in pixels (below 0 counts as 0), the content
    // size, the output and the two sources; the progress range is set as the shape asks.
    static TOwned<TGdiManyEffects> CreateCircle(int32_t s, int32_t cw, int32_t ch,
                                                TGdiEffSurface* output, TGdiEffSurface* a,
                                                TGdiEffSurface* b, int32_t cx, int32_t cy);
    // Types 1..4: the two diagonals, top to bottom, left to right (others give type 4).
    static TOwned<TGdiManyEffects> CreateLine(int32_t s, int32_t cw, int32_t ch,
                                              TGdiEffSurface* output, TGdiEffSurface* a,
                                              TGdiEffSurface* b, int32_t type);
    static TOwned<TGdiManyEffects> CreateDoubleLine(int32_t s, int32_t cw, int32_t ch,
                                                    TGdiEffSurface* output, TGdiEffSurface* a,
                                                    TGdiEffSurface* b, int32_t type);
    static TOwned<TGdiManyEffects> CreateSquare(int32_t s, int32_t cw, int32_t ch,
                                                TGdiEffSurface* output, TGdiEffSurface* a,
                                                TGdiEffSurface* b);
    static TOwned<TGdiManyEffects> CreateRectangle(int32_t s, int32_t cw, int32_t ch,
                                                   TGdiEffSurface* output, TGdiEffSurface* a,
                                                   TGdiEffSurface* b);
    static TOwned<TGdiManyEffects> CreateArrow(int32_t s, int32_t cw, int32_t ch,
                                               TGdiEffSurface* output, TGdiEffSurface* a,
                                               TGdiEffSurface* b);
    // Types 1..8 (others give type 1); broomWidth is held to 0..16 output widths.
    static TOwned<TGdiManyEffects> CreateBroom(int32_t s, int32_t cw, int32_t ch,
                                               TGdiEffSurface* output, TGdiEffSurface* a,
                                               TGdiEffSurface* b, int32_t type, int32_t broomWidth);
    // columns and rows are held to 1..output size, the spread option to 0..100 (100 gives
    // delays below 1000000, any other value v delays below 100 v). Seeds from the seed source.
    static TOwned<TGdiManyEffects> CreateRandom(int32_t s, int32_t cw, int32_t ch,
                                                TGdiEffSurface* output, TGdiEffSurface* a,
                                                TGdiEffSurface* b, int32_t columns, int32_t rows,
                                                int32_t spread);

    void Draw(float progress) override;

    int32_t Band = 1;
    int32_t CurrentProgress = 0;
    int32_t PreviousProgress = 0;
    int32_t CenterX = 0;
    int32_t CenterY = 0;
    float Aspect = 1;
    float Scale = 1;

    // The map value of pixel (x, y), y from the top, inside the map.
    int32_t MapValue(int32_t x, int32_t y) const {
        return m_map[size_t(y) * size_t(m_mapWidth) + size_t(x)];
    }
    int32_t MapWidth() const { return m_mapWidth; }
    int32_t MapHeight() const { return m_mapHeight; }
    const TCellRange& Range(int32_t column, int32_t row) const {
        return m_ranges[size_t(row) * size_t(m_columns) + size_t(column)];
    }

protected:
    TGdiManyEffects(int32_t s, int32_t cw, int32_t ch, TGdiEffSurface* output, TGdiEffSurface* a,
                    TGdiEffSurface* b);

private:
    template <class TMeasure>
    void FillMap(TMeasure measure);
    void FillRanges();
    void ComposeRun(int32_t row, int32_t c0, int32_t c1, int32_t cur);
    int32_t ToMap(double m) const;

    int32_t m_columns = 0; // the output's cell grid
    int32_t m_rows = 0;
    int32_t m_width = 0; // the area drawn: the common size of the three surfaces
    int32_t m_height = 0;
    int32_t m_mapWidth = 0;
    int32_t m_mapHeight = 0;
    std::vector<int32_t> m_map;       // row-major, y from the top
    std::vector<TCellRange> m_ranges; // row-major, as the frames walk them
};

class TGdiCircle : public TGdiManyEffects {
    using TGdiManyEffects::TGdiManyEffects;
    friend class TGdiManyEffects;
};
class TGdiLine : public TGdiManyEffects {
    using TGdiManyEffects::TGdiManyEffects;
    friend class TGdiManyEffects;
};
class TGdiDoubleLine : public TGdiManyEffects {
    using TGdiManyEffects::TGdiManyEffects;
    friend class TGdiManyEffects;
};
class TGdiSquare : public TGdiManyEffects {
    using TGdiManyEffects::TGdiManyEffects;
    friend class TGdiManyEffects;
};
class TGdiRectangle : public TGdiManyEffects {
    using TGdiManyEffects::TGdiManyEffects;
    friend class TGdiManyEffects;
};
class TGdiArrow : public TGdiManyEffects {
    using TGdiManyEffects::TGdiManyEffects;
    friend class TGdiManyEffects;
};
class TGdiBroom : public TGdiManyEffects {
    using TGdiManyEffects::TGdiManyEffects;
    friend class TGdiManyEffects;
};
class TGdiRandomEffect : public TGdiManyEffects {
    using TGdiManyEffects::TGdiManyEffects;
    friend class TGdiManyEffects;
};
