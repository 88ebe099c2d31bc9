/*
 * Exercises the grid, the cells, the texel copies, the tiles and the buffer on a fake screen whose
 * surfaces and device calls can be inspected, and on Windows repeats the composition on a Direct3D
 * 9 device. Copies are verified by filling a surface with a pattern, running the code and
 * comparing the result with a model that does the same copies in plain memory. Composition tests
 * set the screen rectangle, then the clip, render into the cells and read pixels back. Misuse is
 * recognised by the EAbort that a failed assertion raises.
 */
#include "KivLib2/3DEngine/kivD3DEffecter.h"

#include "KivLib2/3DEngine/rixDrawFilter.h"
#include "tests/support/FakeD3DScreen.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "tests/support/D3D9Screen.h"

#include <cstdlib>
#endif

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Puts x in bits 12 to 23 and y in bits 0 to 11, so each place has its own colour as long as both
// stay below 4096: (1, 2) gives 0xFF001002. A texel copied from the wrong place therefore shows
// up.
uint32_t Pattern(int32_t x, int32_t y) {
    return 0xFF000000u | uint32_t(x) << 12 | uint32_t(y);
}

void FillPattern(TFake3DSurface& s) {
    for (int32_t y = 0; y < s.Height(); ++y)
        for (int32_t x = 0; x < s.Width(); ++x)
            s.SetPixel(x, y, Pattern(x, y));
}

// The texels of a pattern-filled w x h surface after copying the source rectangles to their
// destinations one after another.
struct TTexelModel {
    // Starts from the same pattern as FillPattern, so a surface has to be filled with it before
    // the code under test runs, or the comparison means nothing.
    TTexelModel(int32_t w, int32_t h) : W(w), H(h), Texels(size_t(w * h)) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                At(x, y) = Pattern(x, y);
    }
    uint32_t& At(int32_t x, int32_t y) { return Texels[size_t(y * W + x)]; }
    void Copy(const TRect& s, TPoint d) {
        // Reads from a snapshot, so a source that overlaps its destination yields the old texels,
        // as a copy by way of a scratch target does. Rectangles are not cut to the model; callers
        // pass ones that lie inside it.
        const TTexelModel before = *this;
        for (int32_t y = s.Top; y < s.Bottom; ++y)
            for (int32_t x = s.Left; x < s.Right; ++x)
                At(d.X + x - s.Left, d.Y + y - s.Top) = before.Texels[size_t(y * W + x)];
    }
    // The texels that differ from the surface, as text, at most a few.
    std::string Differences(const TFake3DSurface& s) const {
        // An empty result means that all W x H texels agree. The counter moves just for texels
        // that differ, because && evaluates it last, so the text names the first four and stays
        // readable when a whole surface is wrong.
        std::string out;
        int32_t n = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                if (s.Pixel(x, y) != Texels[size_t(y * W + x)] && n++ < 4)
                    out += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
        return out;
    }
    int32_t W, H;
    std::vector<uint32_t> Texels;
};

// Gives the message of the EAbort raised by act, or a fixed text if nothing was raised. Other
// exceptions pass through and fail the test that called it.
std::string AssertText(const std::function<void()>& act) {
    try {
        act();
    } catch (const EAbort& e) {
        return e.Message();
    }
    return "no assertion";
}

// The sizes must cover the length, not match it. 1920 takes one target of 1024 and the 896 left
// over takes another; 1080 takes 1024 and leaves 56, for which the smallest target of 256 is
// enough. A limit of 8192 still gives no side above 1024.
TEST(D3DEffecter, GridOfScreenSizesAndTextureLimits) {
    struct Row {
        int32_t W, H, MaxTex;
        std::vector<int32_t> Columns, Rows;
    } rows[] = {
        {1280, 1024, 2048, {1024, 256}, {1024}},
        {1280, 1024, 512, {512, 512, 256}, {512, 512}},
        {1024, 768, 4096, {1024}, {512, 256}},
        {800, 600, 256, {256, 256, 256, 256}, {256, 256, 256}},
        {1920, 1080, 8192, {1024, 1024}, {1024, 256}},
        {100, 50, 4096, {256}, {256}},
        // No grid for no area, nor for textures below the smallest target.
        {0, 600, 4096, {}, {}},
        {640, 480, 128, {}, {}},
    };
    for (const Row& r : rows) {
        std::vector<int32_t> columns, rowHeights;
        RenderTargetGrid(r.W, r.H, r.MaxTex, r.MaxTex, columns, rowHeights);
        EXPECT_EQ(columns, r.Columns) << r.W << "x" << r.H << " max " << r.MaxTex;
        EXPECT_EQ(rowHeights, r.Rows) << r.W << "x" << r.H << " max " << r.MaxTex;
    }
}

TEST(D3DEffecter, SetScreenRectMakesOneTargetPerCellAndTheControllerGrid) {
    struct Row {
        TRect Area;
        int32_t MaxTex;
        std::vector<float> ColumnBounds, RowBounds;
    } rows[] = {
        {{0, 0, 1280, 1024}, 2048, {0, 1024, 1280}, {0, 1024}},
        {{0, 0, 1280, 1024}, 512, {0, 512, 1024, 1280}, {0, 512, 1024}},
        {{100, 50, 700, 350}, 4096, {100, 612, 700}, {50, 350}},
    };
    // The third area starts at (100, 50), so it shows that corners and bounds count from the area
    // and not from the screen's origin.
    for (const Row& r : rows) {
        TFakeD3DScreen rig(1280, 1024, r.MaxTex);
        TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
        e->SetScreenRect(r.Area);
        EXPECT_TRUE(e->Inited);
        // A grid of n cells has n + 1 bounds, the last being the area's edge.
        const int32_t columns = int32_t(r.ColumnBounds.size()) - 1;
        const int32_t rowCount = int32_t(r.RowBounds.size()) - 1;
        ASSERT_EQ(e->ColumnCount, columns);
        ASSERT_EQ(e->RowCount, rowCount);
        EXPECT_EQ(e->Controller->ColumnBounds, r.ColumnBounds);
        EXPECT_EQ(e->Controller->RowBounds, r.RowBounds);
        for (int32_t row = 0; row < rowCount; ++row)
            for (int32_t c = 0; c < columns; ++c) {
                TEffecterTarget t;
                e->GetTarget(c, row, t);
                EXPECT_EQ(e->CurrentIndex, c + row * columns);
                EXPECT_EQ(t.X, r.ColumnBounds[size_t(c)]);
                EXPECT_EQ(t.Y, r.RowBounds[size_t(row)]);
                ASSERT_NE(t.Texture, nullptr);
                EXPECT_EQ(t.Texture, e->TargetTexture(c + row * columns));
                // Power-of-two targets: the cell width is the texture's, even where the
                // area ends inside the cell.
                EXPECT_EQ(t.Rect, (TRect{0, 0, t.Texture->TexWidth, t.Texture->TexHeight}));
                // Reads the field instead of calling GetTexture, which could make the device
                // texture itself and hide that SetScreenRect had not.
                ASSERT_TRUE(t.Texture->Texture) << "made at once";
                EXPECT_EQ(static_cast<TFake3DTexture&>(*t.Texture->Texture).Kind(),
                          TextureKindTarget);
            }
        // The first index outside the grid on either side.
        EXPECT_EQ(e->TargetTexture(-1), nullptr);
        EXPECT_EQ(e->TargetTexture(columns * rowCount), nullptr);
        ASSERT_TRUE(e->Scratch);
        EXPECT_EQ(e->Scratch->TexWidth, 256);
        // A new size replaces every target (two pieces of 256 merge into one of 512).
        e->SetScreenRect({0, 0, 300, 300});
        EXPECT_EQ(e->ColumnCount, 1);
        // The bound stops at the area's 300 although the target below is 512 wide.
        EXPECT_EQ(e->Controller->ColumnBounds, (std::vector<float>{0, 300}));
        EXPECT_EQ(e->Targets[0].Texture->Width, 512);
    }
}

TEST(D3DEffecter, MisuseFailsAssertions) {
    TFakeD3DScreen rig(640, 480);
    TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
    // The empty render function is never reached, since the assertion comes first; the text is
    // searched so that another failure does not pass for this one.
    EXPECT_NE(AssertText([&] { e->RenderToTargets(false, {}); }).find("Effecter not Inited"),
              std::string::npos);
    e->SetScreenRect({0, 0, 640, 480});
    TEffecterTarget t;
    // One coordinate at a time is out of range and the other is 0, so each of the four conditions
    // in GetTarget's assertion is needed to catch its pair.
    for (auto [c, r] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}})
        EXPECT_NE(AssertText([&] { e->GetTarget(c, r, t); }), "no assertion") << c << "," << r;
    // The check sits in the initialiser list, so the constructor fails and no object exists that
    // would need disposing.
    EXPECT_THROW(TRenderTargetD3DEffecter(nullptr), EAbort);
    EXPECT_THROW(TD3DBuffer(nullptr, 0), EAbort);
}

TEST(D3DEffecter, AnEmptyScreenHasNoCellsAndDrawsNothing) {
    // Nothing in both directions, a right edge left of the left one, and a negative height alone.
    // In the last case the width of 640 could be split into columns, but without rows the grid
    // drops them too.
    for (TRect area : {TRect{0, 0, 0, 0}, TRect{10, 10, 5, 300}, TRect{0, 0, 640, -1}}) {
        TFakeD3DScreen rig(640, 480);
        TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
        e->SetScreenRect(area);
        // An empty area is a valid state, not misuse: RenderToTargets has to pass its assertion
        // and simply visit no cell.
        EXPECT_TRUE(e->Inited);
        EXPECT_EQ(e->ColumnCount * e->RowCount, 0);
        EXPECT_TRUE(e->Targets.empty());
        int32_t calls = 0;
        TD3DTriController* c =
            e->RenderToTargets(true, [&](TCustomD3DEffecter&, const TRect&) { ++calls; });
        EXPECT_EQ(calls, 0);
        // No controller: a filter draws nothing, where a multi tile over no cells would
        // have failed.
        EXPECT_EQ(c, nullptr);
        TAlphaFilter f;
        f.Init(area, 0, 100);
        f.SetPosition(50);
        // Counted directly before the draw, so that calls made while setting up do not matter.
        const int32_t draws = rig.Script->CountOf("DrawVertexList");
        f.Draw(c);
        EXPECT_EQ(rig.Script->CountOf("DrawVertexList"), draws);
    }
}

TEST(D3DEffecter, RenderToTargetsClearsAndRendersEveryCellWithItsClip) {
    // 800 x 600 with a texture limit of 512 gives four cells, whose inner corners lie at 512 in
    // both directions.
    TFakeD3DScreen rig(800, 600, 512);
    TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
    e->SetScreenRect({0, 0, 800, 600});
    e->SetClipRect({100, 100, 700, 560});
    // Leftovers of an earlier frame in every target.
    for (int32_t i = 0; i < 4; ++i)
        FillPattern(TFakeD3DScreen::Texels(*e->TargetTexture(i)));
    // What the callback sees is stored and compared later, because the cell is the current target
    // just during the call and the back buffer is current again afterwards.
    struct Call {
        int32_t Index;
        TRect Rect;
        bool TargetIsCell;
        uint32_t Corner, Far;
        int32_t Depth;
    };
    std::vector<Call> calls;
    TD3DTriController* controller =
        e->RenderToTargets(false, [&](TCustomD3DEffecter& eff, const TRect& r) {
            auto& me = static_cast<TRenderTargetD3DEffecter&>(eff);
            // CurrentIndex names the cell being rendered, as RenderToTargets fetched it with
            // GetTarget just before this call.
            TFake3DSurface& cell = TFakeD3DScreen::Texels(*me.TargetTexture(me.CurrentIndex));
            calls.push_back({me.CurrentIndex, r, rig.Renderer().GetRenderTarget() == &cell,
                             cell.Pixel(0, 0), cell.Pixel(cell.Width() - 1, cell.Height() - 1),
                             rig.Screen->GetTargetDepth()});
        });
    EXPECT_EQ(controller, e->Controller.get());
    // The clip from (100, 100) to (700, 560) cut at 512 both ways, in screen pixels and in the
    // order the cells are visited.
    const TRect expected[] = {
        {100, 100, 512, 512}, {512, 100, 700, 512}, {100, 512, 512, 560}, {512, 512, 700, 560}};
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].Index, int32_t(i));
        EXPECT_EQ(calls[i].Rect, expected[i]) << i;
        EXPECT_TRUE(calls[i].TargetIsCell) << i;
        // The first and the last texel are grey already inside the callback, so the pattern left
        // by the earlier fill was cleared before rendering.
        EXPECT_EQ(calls[i].Corner, 0x00808080u) << i;
        EXPECT_EQ(calls[i].Far, 0x00808080u) << i;
        // Depth 2 is the back buffer with the cell pushed on top of it; after the pass it must be
        // 1 again.
        EXPECT_EQ(calls[i].Depth, 2) << i;
    }
    EXPECT_EQ(rig.Screen->GetTargetDepth(), 1);
    EXPECT_EQ(rig.Renderer().GetRenderTarget(), &rig.BackBuffer());

    // A cell outside the clip gets the empty rectangle; a failing render leaves no target
    // pushed.
    e->SetClipRect({0, 0, 200, 200});
    calls.clear();
    int32_t seen = 0;
    EXPECT_THROW(e->RenderToTargets(false,
                                    [&](TCustomD3DEffecter&, const TRect& r) {
                                        // The clip ends at 200, so the second cell, which starts
                                        // at x 512, lies wholly outside it and still gets its
                                        // call. The exception is thrown from there, and the
                                        // remaining cells are not visited.
                                        if (seen++ == 1) {
                                            EXPECT_TRUE(RectIsEmpty(r));
                                            throw ED3DError("draw", ResultOther);
                                        }
                                    }),
                 ED3DError);
    // The exception left RenderToTargets with the cell pushed; the depth shows that it was popped
    // on the way out.
    EXPECT_EQ(rig.Screen->GetTargetDepth(), 1);
}

TEST(D3DEffecter, CopyEdgesRepeatsTheLastColumnAndRow) {
    // Column and Bottom say whether the texture has room for a repeated column to the right and a
    // repeated row below.
    struct Row {
        const char* Name;
        TRect R;
        bool Column, Bottom;
    } rows[] = {
        {"inside", {10, 20, 100, 200}, true, true},
        {"tall and wide, past one scratch piece", {3, 4, 1000, 511}, true, true},
        {"at the right edge", {0, 0, 1024, 300}, false, true},
        {"at the bottom edge", {5, 5, 700, 512}, true, false},
        {"the whole target", {0, 0, 1024, 512}, false, false},
        {"partly outside", {-10, -10, 30, 40}, true, true},
        {"empty", {50, 50, 50, 80}, false, false},
        {"inverted", {90, 90, 80, 80}, false, false},
    };
    for (const Row& r : rows) {
        TFakeD3DScreen rig(1024, 768);
        TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
        e->SetScreenRect({0, 0, 1024, 768});
        // The height of 768 is split into 512 and 256, so the first target is 1024 x 512 and the
        // rows can touch its right and bottom edges.
        TRenderTargetTexture& tex = *e->TargetTexture(0);
        TFake3DSurface& texels = TFakeD3DScreen::Texels(tex);
        ASSERT_EQ(texels.Width(), 1024);
        ASSERT_EQ(texels.Height(), 512);
        FillPattern(texels);
        const int32_t before = rig.Script->CountOf("CopySurface");
        e->CopyEdges(tex, r.R);
        TTexelModel model(1024, 512);
        // The same cut that CopyEdges makes: {-10, -10, 30, 40} becomes {0, 0, 30, 40}. For the
        // empty and inverted rows both flags are false, so this rectangle is not used.
        TRect in{std::max(r.R.Left, 0), std::max(r.R.Top, 0), std::min(r.R.Right, 1024),
                 std::min(r.R.Bottom, 512)};
        // The model copies in the same order as the code, which decides the corner. In the row cut
        // to {0, 0, 30, 40}, texel (29, 39) goes to (30, 39) with the column and from there to
        // (30, 40) with the row.
        if (r.Column)
            model.Copy({in.Right - 1, in.Top, in.Right, in.Bottom}, {in.Right, in.Top});
        if (r.Bottom)
            model.Copy({in.Left, in.Bottom - 1, in.Right + (r.Column ? 1 : 0), in.Bottom},
                       {in.Left, in.Bottom});
        EXPECT_EQ(model.Differences(texels), "") << r.Name;
        // Where there is nothing to repeat, not even an empty device call may be made. How many
        // calls a copy takes is left to the next test.
        if (!r.Column && !r.Bottom)
            EXPECT_EQ(rig.Script->CountOf("CopySurface"), before) << r.Name;
        else
            EXPECT_GT(rig.Script->CountOf("CopySurface"), before) << r.Name;
    }
}

TEST(D3DEffecter, CopyTexelsGathersTwentyPiecesARound) {
    struct Row {
        int32_t Pieces;
        int32_t Calls;
    } rows[] = {{1, 2}, {20, 2}, {21, 4}, {45, 6}};
    // Each round costs two calls, one to the scratch target and one back, and holds up to 20
    // pieces: 21 pieces need two rounds and 4 calls, 45 need three rounds and 6.
    for (const Row& r : rows) {
        TFakeD3DScreen rig(512, 512);
        TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
        e->SetScreenRect({0, 0, 512, 512});
        TRenderTargetTexture& tex = *e->TargetTexture(0);
        FillPattern(TFakeD3DScreen::Texels(tex));
        std::vector<TRect> sources;
        std::vector<TPoint> dests;
        TTexelModel model(512, 512);
        for (int32_t i = 0; i < r.Pieces; ++i) {
            // Pieces of 2 x 5 are small enough that 45 of them would fit on one shelf, 90 texels
            // wide, so it is the count and not the room in the scratch target that ends a round.
            // The destinations start at y 300, clear of the sources, which end at 5.
            sources.push_back({i * 3, 0, i * 3 + 2, 5});
            dests.push_back({i * 3, 300});
        }
        const int32_t before = rig.Script->CountOf("CopySurface");
        e->CopyTexels(tex, sources, dests);
        // Copying one piece after another gives the same result as copying in rounds, because no
        // destination overlaps a source.
        for (size_t i = 0; i < sources.size(); ++i)
            model.Copy(sources[i], dests[i]);
        EXPECT_EQ(rig.Script->CountOf("CopySurface") - before, r.Calls) << r.Pieces;
        EXPECT_EQ(model.Differences(TFakeD3DScreen::Texels(tex)), "") << r.Pieces;
    }
}

TEST(D3DEffecter, EdgeModeRepeatsTheDrawnEdgeInsteadOfTheClearGrey) {
    for (bool edgeMode : {false, true}) {
        TFakeD3DScreen rig(512, 256);
        TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
        e->SetScreenRect({0, 0, 512, 256});
        // Leaves room to the right of x 300 and below y 200 in the one 512 x 256 cell, so both
        // edges have a texel to repeat into.
        e->SetClipRect({0, 0, 300, 200});
        e->RenderToTargets(edgeMode, [](TCustomD3DEffecter& eff, const TRect& r) {
            eff.Screen->FillRect(0xFF204060u, r);
        });
        TFake3DSurface& cell = TFakeD3DScreen::Texels(*e->Targets[0].Texture);
        const uint32_t beyond = edgeMode ? 0xFF204060u : 0x00808080u;
        EXPECT_EQ(cell.Pixel(299, 100), 0xFF204060u);
        EXPECT_EQ(cell.Pixel(300, 100), beyond) << edgeMode;
        EXPECT_EQ(cell.Pixel(150, 200), beyond) << edgeMode;
        // The corner past both edges, which is filled just because the row's copy takes the
        // repeated column along.
        EXPECT_EQ(cell.Pixel(300, 200), beyond) << edgeMode;
        // One texel further the clear colour is back in both modes: the edge is repeated once, not
        // smeared to the end of the target.
        EXPECT_EQ(cell.Pixel(301, 100), 0x00808080u) << edgeMode;
        EXPECT_EQ(cell.Pixel(150, 201), 0x00808080u) << edgeMode;
    }
}

TEST(D3DEffecter, TilesLendTheBatchAndMoveEdgeVerticesOut) {
    TFakeD3DScreen rig(512, 256);
    TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
    e->SetScreenRect({0, 0, 512, 256});
    // The cast holds because the effecter's controller makes its tiles as TD3DTriTile in
    // CreateTile.
    auto* tile = static_cast<TD3DTriTile*>(e->Controller->GetTile(0, 0));
    // Ending without a batch is misuse, as is the second BeginDraw below while the first batch is
    // still lent.
    EXPECT_NE(AssertText([&] { tile->EndDraw(); }), "no assertion");
    tile->BeginDraw(true, true);
    EXPECT_EQ(tile->Batch, e->TexturedBatch.get());
    EXPECT_TRUE(tile->Batch->Modulate);
    EXPECT_NE(AssertText([&] { tile->BeginDraw(true, false); }), "no assertion");
    // z is the opacity of the vertex, and 200.7 must come out as 200, cut and not rounded.
    const TPoint3F points[3] = {{0, 0, 255}, {100, 0, 200.7f}, {0, 50, 12}};
    tile->AddAlphaTriangle(points);
    ASSERT_EQ(tile->Batch->Count, 1);
    // The area starts at (0, 0), so each coordinate that is exactly 0 moves to -2 and the others
    // stay.
    const TPoint3F moved[3] = {{-2, -2, 0}, {100, -2, 0}, {-2, 50, 0}};
    const uint32_t alphas[3] = {255, 200, 12};
    for (int i = 0; i < 3; ++i) {
        // The batch stores device coordinates, so the expected corners take the same conversion
        // before they are compared.
        const TPoint3F d = rig.Screen->ToDevice(moved[i]);
        EXPECT_FLOAT_EQ(tile->Batch->Vertices[size_t(i)].X, d.x) << i;
        EXPECT_FLOAT_EQ(tile->Batch->Vertices[size_t(i)].Y, d.y) << i;
        EXPECT_EQ(tile->Batch->Vertices[size_t(i)].Diffuse >> 24, alphas[i]) << i;
    }
    const int32_t draws = rig.Script->CountOf("DrawVertexList");
    // Giving the batch back draws the single triangle, which is the one additional device call
    // counted below.
    tile->EndDraw();
    EXPECT_EQ(tile->Batch, nullptr);
    EXPECT_EQ(rig.Script->CountOf("DrawVertexList"), draws + 1);
    tile->BeginDraw(false, false);
    EXPECT_EQ(tile->Batch, e->PlainBatch.get());
    tile->EndDraw();
}

TEST(D3DEffecter, GreyColour) {
    // The fraction is cut, so 127.9 gives 0x7F where rounding would give 0x80. NaN and negative
    // levels end as black, levels above 255 as white, and the alpha byte stays 0xFF throughout.
    struct Row {
        float Level;
        uint32_t Colour;
    } rows[] = {{0, 0xFF000000u},
                {127.9f, 0xFF7F7F7Fu},
                {255, 0xFFFFFFFFu},
                {-5, 0xFF000000u},
                {1e9f, 0xFFFFFFFFu},
                {std::numeric_limits<float>::quiet_NaN(), 0xFF000000u},
                {-std::numeric_limits<float>::infinity(), 0xFF000000u}};
    for (const Row& r : rows)
        EXPECT_EQ(GreyColour(r.Level), r.Colour) << r.Level;
}

// Renders a red band over screen x 0..450 into every cell, then draws the cells back onto a
// black back buffer at one opacity through the multi tile.
TEST(D3DEffecter, CellsDrawBackWherePicturesWereRendered) {
    struct Row {
        float Opacity;
        uint8_t Red;
    } rows[] = {{255, 255}, {128, 128}, {0, 0}};
    for (const Row& r : rows) {
        TFakeD3DScreen rig(768, 256);
        TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
        e->SetScreenRect({0, 0, 768, 256});
        e->SetClipRect({0, 0, 768, 256});
        // 768 is split into 512 and 256, so the red band, which ends at 450, lies wholly in the
        // first cell, while the grey beyond it spans both.
        ASSERT_EQ(e->ColumnCount, 2);
        // Ignores the cell's rectangle and draws the whole band in screen pixels each time; a
        // target keeps just the part that falls into its cell.
        e->RenderToTargets(false, [](TCustomD3DEffecter& eff, const TRect&) {
            eff.Screen->DrawColoredTriangle2D({0, 0}, {450, 0}, {450, 256}, 0xFFFF0000u,
                                              0xFFFF0000u, 0xFFFF0000u);
            eff.Screen->DrawColoredTriangle2D({0, 0}, {450, 256}, {0, 256}, 0xFFFF0000u,
                                              0xFFFF0000u, 0xFFFF0000u);
        });
        // The cells have been popped by now, so this clears the back buffer and not a target.
        rig.Screen->Clear(0xFF000000u);
        TMultiTile* mt = e->Controller->GetMultiTile();
        mt->BeginDraw(true, false);
        // The two triangles cover the whole screen and cross the cell border at 512, so the multi
        // tile has to divide them between the cells.
        const TPoint3F a[3] = {{0, 0, r.Opacity}, {768, 0, r.Opacity}, {768, 256, r.Opacity}};
        const TPoint3F b[3] = {{0, 0, r.Opacity}, {768, 256, r.Opacity}, {0, 256, r.Opacity}};
        mt->AddAlphaTriangle(a);
        mt->AddAlphaTriangle(b);
        mt->EndDraw();
        TFake3DSurface& bb = rig.BackBuffer();
        const uint32_t red = uint32_t(r.Red) << 16;
        // The cleared texels are mid grey with alpha 0, yet they show, so the vertex opacity alone
        // decides the blend. At 128 over black this gives 128 * 128 / 255, about 64, and at 255
        // the full 128.
        const uint8_t grey = uint8_t(std::lround(128.0 * r.Red / 255.0));
        const uint32_t greyish = uint32_t(grey) * 0x010101u;
        for (int32_t x : {10, 300, 440})
            EXPECT_EQ(bb.Pixel(x, 128) & 0xFFFFFF, red) << x << " at " << r.Opacity;
        // Past the band, in both cells: the cleared grey of the targets.
        for (int32_t x : {460, 600, 760})
            EXPECT_EQ(bb.Pixel(x, 128) & 0xFFFFFF, greyish) << x << " at " << r.Opacity;
    }
}

TEST(D3DEffecter, BufferSharesOneTargetOverTheEffecterGrid) {
    struct Row {
        uint8_t Format;
        uint8_t Kind;
    } rows[] = {{0, TextureKindTarget}, {1, TextureKindTargetAlpha}};
    for (const Row& r : rows) {
        // With a texture limit of 2048 the grid has columns of 1024 and 256 in one row, hence two
        // tiles.
        TFakeD3DScreen rig(1280, 1024, 2048);
        TOwned<TD3DBuffer> buffer(new TD3DBuffer(rig.Screen.get(), r.Format));
        buffer->SetSize(1280, 1024);
        EXPECT_EQ(buffer->Area, (TRect{0, 0, 1280, 1024}));
        ASSERT_EQ(buffer->TileCount(), 2);
        EXPECT_EQ(buffer->Tile(0)->Rect, (TRect{0, 0, 1024, 1024}));
        EXPECT_EQ(buffer->Tile(1)->Rect, (TRect{1024, 0, 1280, 1024}));
        EXPECT_EQ(buffer->Tile(1)->Texture, buffer->Shared.get());
        // The shared target takes the widest column, so the second tile uses just the first 256 of
        // its 1024 texels across.
        EXPECT_EQ(buffer->Shared->Width, 1024);
        EXPECT_EQ(buffer->Shared->Height, 1024);
        ASSERT_TRUE(buffer->Shared->Texture);
        EXPECT_EQ(static_cast<TFake3DTexture&>(*buffer->Shared->Texture).Kind(), r.Kind);
        ASSERT_TRUE(buffer->Small);
        // The small target keeps the kind without alpha, whichever format the buffer itself was
        // given.
        EXPECT_EQ(buffer->Small->Kind, TextureKindTarget);
        EXPECT_NE(AssertText([&] { buffer->Tile(2); }), "no assertion");

        buffer->SelectTile(1);
        EXPECT_EQ(rig.Screen->GetTargetDepth(), 2);
        EXPECT_EQ(rig.Screen->TargetOffsetX, 1024);
        // The pushed rectangle has the size of the shared target and not of the tile: from 1024 it
        // reaches 2048, though the tile ends at 1280.
        EXPECT_EQ(rig.Screen->GetTargetRect(), (TRect{1024, 0, 2048, 1024}));
        // Drawing in screen pixels lands in the shared target at the tile's place.
        const uint32_t green = 0xFF00FF00u;
        // A right triangle with legs of 100 at the tile's corner. Texel (10, 10) lies inside it,
        // since 10 + 10 is below 100, and (90, 90) lies outside and keeps its initial 0.
        rig.Screen->DrawColoredTriangle2D({1024, 0}, {1124, 0}, {1024, 100}, green, green, green);
        TFake3DSurface& shared = TFakeD3DScreen::Texels(*buffer->Shared);
        EXPECT_EQ(shared.Pixel(10, 10), green);
        EXPECT_EQ(shared.Pixel(90, 90), 0u);
        // Any index outside the tiles leaves the shared target, which is how a walk over the tiles
        // ends.
        buffer->SelectTile(-1);
        EXPECT_EQ(rig.Screen->GetTargetDepth(), 1);
        EXPECT_EQ(rig.Renderer().GetRenderTarget(), &rig.BackBuffer());

        // A smaller size rebuilds the grid and the shared target.
        buffer->SetSize(300, 200);
        // 300 and 200 are covered by a single target of 512 x 256, which is smaller than the one
        // before, so the old shared target cannot have been kept.
        EXPECT_EQ(buffer->TileCount(), 1);
        EXPECT_EQ(buffer->Shared->Width, 512);
        EXPECT_EQ(buffer->Shared->Height, 256);
    }
}

#ifdef _WIN32
// The effecter of a real-device screen of w x h, clipped to clip; nil without a device.
struct TD3D9Effecter {
    // Without a device Effecter stays null, which the tests check before they use it.
    TD3D9Effecter(int32_t w, int32_t h, const TRect& clip) : Rig(w, h) {
        if (!Rig.Screen)
            return;
        Effecter.reset(new TRenderTargetD3DEffecter(Rig.Screen.get()));
        Effecter->SetScreenRect({0, 0, w, h});
        Effecter->SetClipRect(clip);
    }
    TD3D9Screen Rig;
    TOwned<TRenderTargetD3DEffecter> Effecter; // freed before the screen
};

// The same composition over the real device: the clear, the drawn part and its repeated edge
// in a target, then the target slid half way across the back buffer.
TEST(D3DEffecterDirect3D9, EdgeCopiesAndSlidingTiles) {
    if (std::getenv("KIV_EXPECT_NO_D3D"))
        GTEST_SKIP() << "d3d9.dll hidden";
    TD3D9Effecter device(512, 256, {0, 0, 300, 200});
    ASSERT_TRUE(device.Effecter);
    TD3DScreen* screen = device.Rig.Screen.get();
    TRenderTargetD3DEffecter* e = device.Effecter.get();
    // The whole 512 x 256 screen is one cell, so texels of its target can be addressed with screen
    // coordinates below.
    ASSERT_EQ(e->ColumnCount * e->RowCount, 1);
    const uint32_t colour = 0xFF204060u;
    screen->BeginScene();
    TD3DTriController* controller = e->RenderToTargets(
        true, [&](TCustomD3DEffecter& eff, const TRect& r) { eff.Screen->FillRect(colour, r); });
    // Drops the alpha byte, so that the probes compare the colour alone.
    auto rgb = [](const TSysBitmap& b, int32_t x, int32_t y) {
        const TFColorA c = b.Line32(y)[x];
        return uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
    };
    {
        auto cell = ReadSurface(*e->Targets[0].Texture->GetTexture()->GetSurface(0));
        // The clip ends at 300 and 200, so x 300 and y 200 are the repeated edge, while x 301 and
        // y 201 still show the clear colour.
        struct Probe {
            int32_t X, Y;
            uint32_t Rgb;
        } probes[] = {{10, 10, 0x204060},   {299, 100, 0x204060}, {300, 100, 0x204060},
                      {150, 200, 0x204060}, {300, 200, 0x204060}, {301, 100, 0x808080},
                      {150, 201, 0x808080}, {500, 250, 0x808080}};
        for (const Probe& p : probes)
            EXPECT_EQ(rgb(*cell, p.X, p.Y), p.Rgb) << p.X << "," << p.Y;
    }
    TSlideFilter slide(1);
    slide.Init({0, 0, 512, 256}, 0, 1000);
    slide.ClipRect = {0, 0, 512, 256};
    // Half of the 1000 given to Init, so the picture is caught half way through its slide.
    slide.SetPosition(500);
    screen->Clear(0xFF000000u);
    slide.Draw(controller);
    screen->EndScene(false);
    {
        // The tiles move by half the controller's rectangle (the effecter's clip, 300 x 200):
        // screen x shows the clipped picture at x + 150, nothing beyond it.
        auto back = ReadSurface(*screen->Renderer->GetRenderTarget());
        // x 140 shows the picture at 290, still inside the clip of 300, while x 160 would need 310
        // and stays black. y 220 lies below the clip's 200 rows.
        struct Probe {
            int32_t X, Y;
            uint32_t Rgb;
        } probes[] = {{10, 100, 0x204060},
                      {140, 100, 0x204060},
                      {160, 100, 0x000000},
                      {300, 100, 0x000000},
                      {100, 220, 0x000000}};
        for (const Probe& p : probes)
            EXPECT_EQ(rgb(*back, p.X, p.Y), p.Rgb) << p.X << "," << p.Y;
    }
}

// Per-vertex opacity over the real device: the cells of a red picture faded or wiped over a
// black back buffer.
TEST(D3DEffecterDirect3D9, OpacityOfTheFilters) {
    if (std::getenv("KIV_EXPECT_NO_D3D"))
        GTEST_SKIP() << "d3d9.dll hidden";
    struct Probe {
        int32_t X;
        int32_t Red;
    };
    // Make builds a fresh filter for each row, which the loop takes into an owner. Soft is the
    // width of the blurred edge in pixels, and 0 gives a hard edge.
    struct Row {
        const char* Name;
        std::function<TDrawFilter*()> Make;
        float Soft;
        std::vector<Probe> Probes;
    } rows[] = {
        {"cross-fade", [] { return new TAlphaFilter; }, 0, {{20, 127}, {300, 127}, {700, 127}}},
        {"wipe from the left",
         [] { return new THLines(0, 0); },
         0,
         {{20, 255}, {370, 255}, {400, 0}, {700, 0}}},
        {"soft wipe from the left",
         [] { return new THLines(0, 0); },
         100,
         // The edge runs from 334 (opaque) to 434 (clear), eased.
         {{300, 255}, {359, 223}, {384, 128}, {409, 32}, {460, 0}}},
    };
    // At half time the cross-fade is at about half opacity everywhere and the hard wipe has
    // reached 384, between the probes at 370 and 400. On the soft edge 359 is a quarter of the way
    // and 409 three quarters: a linear edge would give 191 and 64 there, the eased one gives 223
    // and 32.
    for (const Row& r : rows) {
        TD3D9Effecter device(768, 256, {0, 0, 768, 256});
        ASSERT_TRUE(device.Effecter);
        TD3DScreen* screen = device.Rig.Screen.get();
        TOwned<TDrawFilter> f(r.Make());
        f->Init({0, 0, 768, 256}, r.Soft, 1000);
        f->ClipRect = {0, 0, 768, 256};
        f->SetPosition(500);
        screen->BeginScene();
        TD3DTriController* c =
            device.Effecter->RenderToTargets(false, [](TCustomD3DEffecter& eff, const TRect& rect) {
                eff.Screen->FillRect(0xFFFF0000u, {0, 0, rect.Width(), rect.Height()});
            });
        // The black background makes the red channel a direct measure of the opacity at each
        // probe.
        screen->Clear(0xFF000000u);
        f->Draw(c);
        screen->EndScene(false);
        auto bitmap = ReadSurface(*screen->Renderer->GetRenderTarget());
        for (const Probe& p : r.Probes) {
            const TFColorA c = bitmap->Line32(128)[p.X];
            // The tolerance leaves room for the rounding of interpolated opacities on the device.
            EXPECT_NEAR(c.R, p.Red, 3) << r.Name << " at " << p.X;
            // Green must be exactly 0: the grey that the cells are cleared to would show up in
            // this channel if it came through.
            EXPECT_EQ(c.G, 0) << r.Name << " at " << p.X;
        }
    }
}
#endif

} // namespace
