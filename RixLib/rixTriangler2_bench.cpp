// Cutting a frame's triangles into the tiles of a 1920x1080 picture (8x5 tiles of 256
// pixels): a slightly turned mesh of 48x27 quads, as a transition filter gives it, split by
// T2DSeparator against appending the same vertices uncut to the same cells: the pieces the
// split leaves, each put into the cell of its centre. A third of the triangles cross a
// line, and their pieces hold more vertices than they do, so the price measured is that of
// the cutting alone.
#include "RixLib/rixTriangler2.h"
#include "tests/support/BenchRatio.h"

#include <cmath>
#include <vector>

namespace {

constexpr int32_t Columns = 8, Rows = 5;
const float ColumnBounds[Columns + 1] = {0, 256, 512, 768, 1024, 1280, 1536, 1792, 1920};
const float RowBounds[Rows + 1] = {0, 256, 512, 768, 1024, 1080};

std::vector<TPoint3F> MeshTriangles() {
    constexpr int32_t Nx = 48, Ny = 27;
    const double turn = 0.05, c = std::cos(turn), s = std::sin(turn);
    auto at = [&](int32_t i, int32_t j) {
        double x = 1920.0 * i / Nx - 960, y = 1080.0 * j / Ny - 540;
        return TPoint3F{float(960 + c * x - s * y), float(540 + s * x + c * y), float(i) / Nx};
    };
    std::vector<TPoint3F> out;
    for (int32_t j = 0; j < Ny; ++j)
        for (int32_t i = 0; i < Nx; ++i) {
            TPoint3F a = at(i, j), b = at(i + 1, j), d = at(i, j + 1), e = at(i + 1, j + 1);
            out.insert(out.end(), {a, b, e, a, e, d});
        }
    return out;
}

const std::vector<TPoint3F>& Triangles() {
    static const std::vector<TPoint3F> t = MeshTriangles();
    return t;
}

int32_t CellOf(float e, const float* bounds, int32_t count) {
    int32_t i = 0;
    while (i < count - 1 && e >= bounds[i + 1])
        ++i;
    return i;
}

// The pieces a split of the frame leaves, in the order it makes them, one after the other.
struct TPieces {
    std::vector<TPoint3F> Vertices;
    std::vector<int32_t> Ends; // one past each piece's last vertex
};

const TPieces& SplitPieces() {
    static const TPieces pieces = [] {
        const std::vector<TPoint3F>& t = Triangles();
        T2DSeparator s(ColumnBounds, Columns, RowBounds, Rows);
        std::vector<int32_t> seen(Columns * Rows, 0);
        TPieces out;
        for (size_t k = 0; k < t.size(); k += 3) {
            s.Split(t.data(), int32_t(k + 2), int32_t(k));
            for (int32_t r = 0; r < Rows; ++r)
                for (int32_t c = 0; c < Columns; ++c) {
                    const TCell& cell = s.GetCell(c, r);
                    int32_t& done = seen[size_t(r * Columns + c)];
                    for (; done < cell.PolygonCount; ++done) {
                        int32_t start = done > 0 ? cell.PolygonEnds[size_t(done) - 1] : 0;
                        out.Vertices.insert(out.Vertices.end(), cell.Vertices.begin() + start,
                                            cell.Vertices.begin() + cell.PolygonEnds[size_t(done)]);
                        out.Ends.push_back(int32_t(out.Vertices.size()));
                    }
                }
        }
        return out;
    }();
    return pieces;
}

void AppendUncut(benchmark::State& state) {
    const TPieces& pieces = SplitPieces();
    const TPoint3F* v = pieces.Vertices.data();
    std::vector<TCell> cells(Columns * Rows);
    for (auto _ : state) {
        for (TCell& cell : cells)
            cell.VertexCount = cell.PolygonCount = 0;
        int32_t start = 0;
        for (int32_t end : pieces.Ends) {
            float cx = 0, cy = 0;
            for (int32_t i = start; i < end; ++i) {
                cx += v[i].x;
                cy += v[i].y;
            }
            cx /= float(end - start);
            cy /= float(end - start);
            TCell& cell = cells[size_t(CellOf(cy, RowBounds, Rows) * Columns +
                                       CellOf(cx, ColumnBounds, Columns))];
            for (int32_t i = start; i < end; ++i) {
                if (cell.VertexCount == int32_t(cell.Vertices.size()))
                    cell.Vertices.resize(cell.Vertices.empty() ? 32 : cell.Vertices.size() * 2);
                cell.Vertices[size_t(cell.VertexCount++)] = v[i];
            }
            if (cell.PolygonCount == int32_t(cell.PolygonEnds.size()))
                cell.PolygonEnds.resize(cell.PolygonEnds.empty() ? 8 : cell.PolygonEnds.size() * 2);
            cell.PolygonEnds[size_t(cell.PolygonCount++)] = cell.VertexCount;
            start = end;
        }
        benchmark::DoNotOptimize(cells.data());
        benchmark::ClobberMemory();
    }
    state.counters["pieces"] = double(pieces.Ends.size());
    state.counters["vertices"] = double(pieces.Vertices.size());
}

void SplitIntoTiles(benchmark::State& state) {
    const std::vector<TPoint3F>& t = Triangles();
    T2DSeparator s(ColumnBounds, Columns, RowBounds, Rows);
    for (auto _ : state) {
        s.ClearCells();
        for (size_t k = 0; k < t.size(); k += 3)
            s.Split(t.data(), int32_t(k + 2), int32_t(k));
        benchmark::DoNotOptimize(&s.GetCell(0, 0));
        benchmark::ClobberMemory();
    }
    int32_t pieces = 0;
    for (int32_t r = 0; r < Rows; ++r)
        for (int32_t c = 0; c < Columns; ++c)
            pieces += s.GetCell(c, r).PolygonCount;
    if (pieces < int32_t(t.size() / 3))
        state.SkipWithError("triangles were lost");
}

} // namespace

BENCHMARK(AppendUncut)->Unit(benchmark::kMicrosecond);
BENCHMARK(SplitIntoTiles)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"polygon_split_vs_uncut", "AppendUncut", "SplitIntoTiles"}});
}
