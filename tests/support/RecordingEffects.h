// An effect controller for host tests of the transition filters and effects: its tiles
// record every batch (textured, modulate) and every triangle of any kind with positions,
// depth, sources, grey levels and colours, and check that batches open and close in turn.
// The controller's rectangle is a settable clip. Header-only.
#pragma once

#include "KivLib2/3DEngine/rixTriController.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <array>
#include <cmath>
#include <vector>

enum class TRecordedKind { Alpha, Coloured, Grey, Solid3D, Grey3D };

struct TRecordedTriangle {
    TRecordedKind Kind;
    std::array<TPoint4F, 3> Positions{}; // x, y and z (the opacity of alpha triangles)
    std::array<TPoint3F, 3> Sources{};   // texture points and grey levels
    std::array<uint32_t, 3> Colours{};
    // Twice the signed screen area: positive runs clockwise on the screen (y down).
    double Cross() const {
        const TPoint4F& a = Positions[0];
        const TPoint4F& b = Positions[1];
        const TPoint4F& c = Positions[2];
        return (double(b.x) - a.x) * (double(c.y) - a.y) -
               (double(b.y) - a.y) * (double(c.x) - a.x);
    }
};

struct TRecordedBatch {
    bool Textured = false;
    bool Modulate = false;
    std::vector<TRecordedTriangle> Triangles;
};

class TRecordingEffectTile : public TEffTile {
public:
    using TEffTile::TEffTile;
    void BeginDraw(bool textured, bool modulate) override {
        Assert(!Open, "batch already open");
        Open = true;
        Batches.push_back({textured, modulate, {}});
    }
    void AddAlphaTriangle(const TPoint3F* p) override {
        TRecordedTriangle t{TRecordedKind::Alpha};
        for (int i = 0; i < 3; ++i)
            t.Positions[size_t(i)] = {p[i].x, p[i].y, p[i].z, 0};
        Add(t);
    }
    void AddColouredTriangle(const TPoint3F* p, const uint32_t* colours) override {
        TRecordedTriangle t{TRecordedKind::Coloured};
        for (int i = 0; i < 3; ++i) {
            t.Positions[size_t(i)] = {p[i].x, p[i].y, p[i].z, 0};
            t.Colours[size_t(i)] = colours[i];
        }
        Add(t);
    }
    void AddGreyTriangle(const TPoint3F* sources, const TPoint2F* positions) override {
        TRecordedTriangle t{TRecordedKind::Grey};
        for (int i = 0; i < 3; ++i) {
            t.Positions[size_t(i)] = {positions[i].x, positions[i].y, 0, 0};
            t.Sources[size_t(i)] = sources[i];
        }
        Add(t);
    }
    void Add3DTriangle(const TPoint4F* positions, const uint32_t* colours) override {
        TRecordedTriangle t{TRecordedKind::Solid3D};
        for (int i = 0; i < 3; ++i) {
            t.Positions[size_t(i)] = positions[i];
            t.Colours[size_t(i)] = colours[i];
        }
        Add(t);
    }
    void Add3DGreyTriangle(const TPoint3F* sources, const TPoint4F* positions) override {
        TRecordedTriangle t{TRecordedKind::Grey3D};
        for (int i = 0; i < 3; ++i) {
            t.Positions[size_t(i)] = positions[i];
            t.Sources[size_t(i)] = sources[i];
        }
        Add(t);
    }
    void EndDraw() override {
        Assert(Open, "no batch open");
        Open = false;
    }

    bool Open = false;
    std::vector<TRecordedBatch> Batches;

private:
    void Add(const TRecordedTriangle& t) {
        Assert(Open, "triangle outside a batch");
        Batches.back().Triangles.push_back(t);
    }
};

class TRecordingEffectController : public TEffController {
public:
    // A grid of the given column and row edges; the clip rectangle starts as the whole area.
    TRecordingEffectController(const std::vector<float>& columns, const std::vector<float>& rows) {
        Regrid(columns, rows);
    }
    void Regrid(const std::vector<float>& columns, const std::vector<float>& rows) {
        SetGrid(columns.data(), int32_t(columns.size()) - 1, int32_t(rows.size()) - 1, rows.data());
        GetArea(Clip);
    }
    TOwned<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override {
        return TOwned<TEffTile>(new TRecordingEffectTile(this, rect, column, row));
    }
    void GetRect(TRect& rect) override { rect = Clip; }

    TRecordingEffectTile* Tile(int32_t column, int32_t row) {
        return static_cast<TRecordingEffectTile*>(GetTile(column, row));
    }
    // Forgets what every tile recorded (between frames).
    void ClearRecords() {
        for (int32_t c = 0; c < ColumnCount; ++c)
            for (int32_t r = 0; r < RowCount; ++r)
                Tile(c, r)->Batches.clear();
    }
    // Every triangle of every tile, in cell order.
    std::vector<TRecordedTriangle> AllTriangles() {
        std::vector<TRecordedTriangle> out;
        for (int32_t c = 0; c < ColumnCount; ++c)
            for (int32_t r = 0; r < RowCount; ++r)
                for (const TRecordedBatch& b : Tile(c, r)->Batches)
                    out.insert(out.end(), b.Triangles.begin(), b.Triangles.end());
        return out;
    }
    // The z an alpha triangle gives at (x, y), interpolated in the first triangle of any tile
    // that holds the point; -1 where none does.
    double AlphaAt(double x, double y) {
        for (const TRecordedTriangle& t : AllTriangles()) {
            if (t.Kind != TRecordedKind::Alpha)
                continue;
            double d = t.Cross();
            if (std::fabs(d) < 1e-9)
                continue;
            const TPoint4F& a = t.Positions[0];
            const TPoint4F& b = t.Positions[1];
            const TPoint4F& c = t.Positions[2];
            double w0 =
                ((double(b.x) - x) * (double(c.y) - y) - (double(b.y) - y) * (double(c.x) - x)) / d;
            double w1 =
                ((double(c.x) - x) * (double(a.y) - y) - (double(c.y) - y) * (double(a.x) - x)) / d;
            double w2 = 1 - w0 - w1;
            if (w0 >= -1e-6 && w1 >= -1e-6 && w2 >= -1e-6)
                return w0 * a.z + w1 * b.z + w2 * c.z;
        }
        return -1;
    }

    TRect Clip;
};
