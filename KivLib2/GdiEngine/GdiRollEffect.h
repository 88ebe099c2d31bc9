// The page-roll transition of the software renderer. Platform-neutral. One picture lies flat,
// the other is rolled onto a cylinder whose contact line moves across the output in columns,
// rows or diagonal lines (eight types); the rolled part is shaded by its surface angle and its
// back shows the picture or a solid colour. Per frame it marks which cells of each source are
// copied and which output cells change, copies those, then redraws the band the cylinder just
// uncovered and the curl line by line; nothing is recomputed whole. The sources and the output
// must be surfaces of one size; every index written is checked against the common area.
#pragma once

#include "KivLib2/GdiEngine/GdiEffSurface.h"

#include <cstdint>
#include <vector>

// The roll parameters the effect generator copies into each roll.
struct TRollParams {
    float Radius = 0;     // output width x the transition's roll diameter
    float Sweep = 0;      // 6.2831855 or 3.1415927; capped at three quarters of a turn
    float ShadeTop = 255; // shading of the rolled part
    float ShadeBottom = 100;
    uint8_t BackInColour = 0; // the back of the page shows the back colour
    uint8_t BackBlue = 0;
    uint8_t BackGreen = 0;
    uint8_t BackRed = 0;
};

class TGdiRollEffect : public TGdiEffect {
public:
    // Types 1..8 (others give type 1): 1 and 2 move columns right and left, 3 and 4 rows up
    // and down, 5 to 8 diagonal lines. Source A := second, source B := first. A radius below
    // 1 pixel (or not finite) counts as 1, one above 16 output sides as 16 sides.
    TGdiRollEffect(const TRollParams& params, int32_t type, TGdiEffSurface* first,
                   TGdiEffSurface* second, TGdiEffSurface* output);

    void Draw(float progress) override;

    // What construction made of the parameters, for tests.
    int32_t Type() const { return m_type; }
    float Radius() const { return m_radius; }
    float Sweep() const { return m_sweep; }

private:
    struct TDiagLine {
        bool Written = false;
        bool Back = false;
        int32_t Source = 0;
        int32_t BackFirst = 0; // the index range the back-facing copy used
        int32_t BackLast = -1;
    };

    void DrawStraight(int32_t p);
    void DrawDiagonal(int32_t p);
    void MarkStraight(int32_t a, int32_t b);
    void MarkDiagonal(int32_t a, int32_t b);
    void MarkAndCopySources();
    int32_t CurlTarget(int32_t p, double f, double angle) const;
    void UpdateBound(int32_t x);
    // Straight lines: one column (or display row) of a source, shaded, onto the output.
    void CopyStraightLine(const TGdiEffSurface& source, int32_t from, int32_t to, int32_t shade,
                          bool backColour);
    // Diagonal lines: source line u onto output line w over the indexes [first, last] (within
    // the used ones), front- or back-facing; returns the used range.
    void CopyDiagonalLine(const TGdiEffSurface& source, int32_t u, int32_t w, bool back,
                          int32_t shade, bool backColour, int32_t first, int32_t last);
    // Column copies are collected and carried out row by row, since a DIB column is spread
    // over the whole bitmap.
    void FlushColumns();
    bool UsedRange(int32_t u, int32_t w, int32_t& i0, int32_t& i1) const;
    int32_t LineRow(int32_t n, int32_t i) const; // l of index i on line n
    uint8_t* DiagPixel(const TGdiEffSurface& s, int32_t x, int32_t l) const;

    TRollParams m_params;
    int32_t m_type = 1;
    int32_t m_mode = 2;        // 0 diagonal, 1 rows, 2 columns
    int32_t m_direction = 1;   // s
    int32_t m_orientation = 0; // diagonals: +1 rows counted from the bottom, -1 from the top
    float m_radius = 1;
    float m_sweep = 0;
    double m_rolled = 0;     // L = R x sweep
    double m_slope = 0;      // c
    double m_lineRadius = 1; // Rs
    int32_t m_previous = 0;
    int32_t m_bound = 0;
    int32_t m_width = 0; // common area of the three surfaces
    int32_t m_height = 0;
    struct TColumnCopy {
        int32_t From, To, Shade;
        bool FromA, Colour;
    };
    std::vector<TColumnCopy> m_columns;
    std::vector<uint8_t> m_written;
    std::vector<TDiagLine> m_lines;
};
