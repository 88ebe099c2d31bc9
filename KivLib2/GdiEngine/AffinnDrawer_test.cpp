/*
 * Draws frames into a window kept in memory and compares its pixels and the list of present calls
 * with what should have changed. The fixture puts a test's items into a root item and hands that
 * to the drawer, which calls back into the items, and these draw through it; quads and wrappers
 * then last from frame to frame, so most tests compare one frame with the next. Transitions run
 * with a counting test effect passed in as a factory, or with the real ones when no factory is
 * given. The log, the Windows version code and the picture memory limit are shared by the whole
 * process, so a test that changes one must put it back before it ends.
 */
#include "KivLib2/GdiEngine/AffinnDrawer.h"

#include "KivLib2/KivViewer/KivRootItem.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "tests/support/LinesLog.h"
#include "tests/support/PictureBudget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// An arbitrary value that stands for a window. The fixture gives it to both the memory window and
// InitDevice, and the test of repeated initialisation relies on passing the same one again.
TWindowHandle const Hwnd = reinterpret_cast<TWindowHandle>(uintptr_t(0x1234));

// The members are in the order blue, green, red. In the small pictures used here blue is at least
// 40 and green at least 60, so a picture pixel cannot be mistaken for the empty background,
// TFColor{}. PatternAt(19, 11) is {97, 82, 24}.
TFColor PatternAt(int x, int y) {
    return TFColor{uint8_t(40 + x * 3), uint8_t(60 + y * 2), uint8_t(x ^ y)};
}

// A 24-bit picture of the pattern, as an image over a DIB.
TOwned<TImage> MakePicture(int w, int h) {
    TFastDIB* dib = new TFastDIB;
    dib->SetSize(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dib->Pixels24(h - 1 - y)[x] = PatternAt(x, y);
    TOwned<TDibBitmap> view = dib->CreateBitmapWrapper(true);
    return MakeImageFromBitmap(view.release(), true, u"picture");
}

// Items that draw through the contract, as slide objects do.
struct TPictureItem : TDrawItem {
    // Borrowed: the test must keep the image alive for as long as the item may be drawn, or clear
    // this pointer before it frees the image.
    TImage* Image = nullptr;
    float X = 0, Y = 0, Scale = 1;
    TImageDrawParams Params;
    // Runs inside the frame, straight after this item's DrawImage call, which lets a test act on
    // the drawer while its frame is still being built.
    std::function<void(TDeviceDrawer&)> After;
    void Draw(TDeviceDrawer& d) override {
        d.DrawImage(Image, {X, Y, 0}, {0, 0}, {Scale, 0, 0}, {0, Scale, 0}, Params);
        if (After)
            After(d);
    }
};

// The drawer leaves its wrapper for the box in Box.RendererCache, and the item owns it from then
// on, so a box can end before or after the drawer that drew it. A drawn box must not be copied, as
// both copies would free the same wrapper.
struct TBoxItem : TDrawItem {
    TBoxRecord Box;
    float X = 0, Y = 0, W = 10, H = 10;
    TBoxItem(float x, float y, float w, float h, TColorValue c) : X(x), Y(y), W(w), H(h) {
        Box.Color1 = c;
    }
    ~TBoxItem() override { FreeObject(Box.RendererCache); }
    void Draw(TDeviceDrawer& d) override {
        d.DrawBox({X, Y, 0}, {0, 0}, {W, 0, 0}, {0, H, 0}, Box);
    }
};

// The children are drawn in list order, so a later one lies over an earlier one. They go through
// the drawer's DrawItem instead of their own Draw, as a nested slide object would.
struct TGroupItem : TDrawItem {
    std::vector<TDrawItem*> Children;
    void Draw(TDeviceDrawer& d) override {
        for (TDrawItem* c : Children)
            d.DrawItem(c);
    }
};

struct TThrowingItem : TDrawItem {
    void Draw(TDeviceDrawer&) override { throw std::runtime_error("damaged picture"); }
};

// Square pictures of one size in a slide, each at the x the function gives its index.
struct TPictureRow {
    std::vector<TOwned<TImage>> Pics;
    std::vector<TPictureItem> Items;
    TGroupItem Slide;
    // Items gets its full size before the loop because Slide.Children keeps pointers to its
    // elements; growing it one by one could move them and leave those pointers dangling. Pics may
    // grow freely, since the items point at the images and not at the slots. For the same reason a
    // row must not be copied.
    TPictureRow(int count, int side, const std::function<float(int)>& x) : Items(size_t(count)) {
        for (int i = 0; i < count; ++i) {
            Pics.push_back(MakePicture(side, side));
            Items[size_t(i)].Image = Pics.back().get();
            Items[size_t(i)].X = x(i);
            Slide.Children.push_back(&Items[size_t(i)]);
        }
    }
};

// The box is built directly in the caller's variable, with no copy or move in between, so there is
// one owner of the wrapper it will hold.
TBoxItem SolidBox(float x, float y, float w, float h, TColorValue c) {
    return TBoxItem(x, y, w, h, c);
}

// The order of the members matters: the drawer takes a reference to the window, so the window is
// built first and destroyed last, after the drawer has finished with it.
struct TDrawerFixture {
    TMemoryWindow Window;
    TOwned<TAffinnDrawer> Drawer;
    TRootItem Root{false};
    // An empty factory leaves the drawer with its own transitions; a test that wants to count or
    // inspect effect runs passes one in.
    TDrawerFixture(int w, int h, TEffectFactory effects = {})
        : Window(w, h, Hwnd), Drawer(new TAffinnDrawer(Window, std::move(effects))) {
        Drawer->SetDeviceEventHandler([](TDeviceDrawer&, TDrawItem*, int32_t) {});
        Drawer->InitDevice(Hwnd, MakeRect(0, 0, w, h), false);
    }
    // The number of items decides their roles: one is the overlay alone, two are slide and
    // overlay, and three, given with a filter, are the outgoing slide, the incoming slide and the
    // overlay. A null entry leaves its place empty.
    void Frame(std::vector<TDrawItem*> items, TKivFilter* filter = nullptr, bool hold = false) {
        Root.SetComposition(std::move(items), filter, hold);
        Drawer->DrawItem(&Root);
    }
    // The rectangles come in the order of the calls and reach back to the last ClearCalls, so a
    // test clears the calls before the frame it wants to look at.
    std::vector<TRect> Blits() const {
        std::vector<TRect> out;
        for (const TPresentRecord& r : Window.Calls())
            if (r.Call == TPresentCall::BitBlt)
                out.push_back(r.Rect);
        return out;
    }
};

TEST(AffinnDrawer, StaticSlidePresentsNothingFromItsSecondFrame) {
    TDrawerFixture f(64, 48);
    TOwned<TImage> pic = MakePicture(20, 12);
    TPictureItem p;
    p.Image = pic.get();
    p.X = 5;
    p.Y = 7;
    TBoxItem box = SolidBox(30, 2, 20, 30, 0xFF336699);
    TGroupItem slide;
    slide.Children = {&box, &p};
    f.Frame({&slide, nullptr});
    EXPECT_GT(f.Window.BlittedPixels(), 0);
    // The picture covers x 5 to 24 and y 7 to 18, so these two checks read its first and last
    // pixel. An offset of one pixel or a flipped picture would fail them.
    EXPECT_EQ(f.Window.Pixel(5, 7), PatternAt(0, 0));
    EXPECT_EQ(f.Window.Pixel(24, 18), PatternAt(19, 11));
    // Colour values are written as alpha, red, green, blue, while pixels are stored from blue to
    // red: 0xFF336699 reads back as {0x99, 0x66, 0x33}.
    EXPECT_EQ(f.Window.Pixel(31, 3), (TFColor{0x99, 0x66, 0x33}));
    EXPECT_EQ(f.Window.Pixel(60, 40), TFColor{});
    for (int frame = 2; frame <= 4; ++frame) {
        // Clearing inside the loop makes each frame answer for itself, so that a late blit in
        // frame 3 or 4 is not hidden by an earlier quiet one.
        f.Window.ClearCalls();
        f.Frame({&slide, nullptr});
        EXPECT_EQ(f.Window.CountOf(TPresentCall::BitBlt), 0) << "frame " << frame;
    }
    EXPECT_EQ(f.Window.OpenDCs(), 0);
}

TEST(AffinnDrawer, MovingPicturePresentsTheCellsOfItsOldAndNewSpans) {
    TDrawerFixture f(160, 64);
    TOwned<TImage> pic = MakePicture(40, 40);
    TPictureItem p;
    p.Image = pic.get();
    // With this filter and whole-pixel positions the picture arrives unchanged, which the exact
    // comparison with the pattern below needs.
    p.Params.Filtering = 0;
    p.X = 10;
    p.Y = 4;
    f.Frame({&p, nullptr});
    for (int step = 1; step <= 6; ++step) {
        const int oldX = int(p.X);
        p.X += 3;
        const int newX = int(p.X);
        f.Window.ClearCalls();
        f.Frame({&p, nullptr});
        // The outer span of a 40-pixel picture at x covers pixels x - 1 .. x + 39 of the bands
        // that its rows 3.5 .. 43.5 reach: bands 0 to 5.
        const int c0 = (oldX - 1) / 8, c1 = (newX + 40 + 7) / 8;
        // One rectangle is expected for each band of 8 lines, from the top down, with the changed
        // cells of a band joined. In step 1 the picture goes from x = 10 to 13: c0 = 9 / 8 = 1 and
        // c1 = 60 / 8 = 7, so each band presents x 8 to 56.
        std::vector<TRect> want;
        for (int band = 0; band <= 5; ++band)
            want.push_back({8 * c0, 8 * band, 8 * c1, 8 * band + 8});
        EXPECT_EQ(f.Blits(), want) << "step " << step;
        for (int x = 0; x < 160; ++x) {
            bool inside = x >= newX && x < newX + 40;
            EXPECT_EQ(f.Window.Pixel(x, 20), inside ? PatternAt(x - newX, 16) : TFColor{})
                << "no trail at " << x;
        }
    }
}

TEST(AffinnDrawer, BandsOutsideTheClipTakeTheSurroundColour) {
    TDrawerFixture f(40, 30);
    // Right and bottom are exclusive, so the content becomes 24 by 20. Items keep window
    // coordinates, which is why the box that fills the clip starts at (8, 5) and not at (0, 0).
    f.Drawer->SetClipRect({8, 5, 32, 25});
    f.Root.SurroundColour = {10, 20, 30};
    TBoxItem box = SolidBox(8, 5, 24, 20, 0xFFFF0000);
    f.Frame({&box, nullptr});
    EXPECT_EQ(f.Drawer->ContentWidth(), 24);
    EXPECT_EQ(f.Window.Pixel(8, 5), (TFColor{0, 0, 255})) << "box at clip origin";
    EXPECT_EQ(f.Window.Pixel(31, 24), (TFColor{0, 0, 255}));
    // Apart from two corners of the window, the points sit directly against the clip: (7, 10) is
    // the last column left of it, (32, 10) the first right of it, (20, 4) the last line above and
    // (20, 25) the first below.
    for (auto [x, y] :
         std::vector<std::pair<int, int>>{{0, 0}, {7, 10}, {32, 10}, {20, 25}, {20, 4}, {39, 29}})
        EXPECT_EQ(f.Window.Pixel(x, y), (TFColor{10, 20, 30})) << x << "," << y;
    // The bands are painted only where a repaint is pending.
    f.Window.ClearCalls();
    f.Frame({&box, nullptr});
    EXPECT_EQ(f.Window.CountOf(TPresentCall::FillRect), 0);
}

TEST(AffinnDrawer, SingleItemIsTheOverlayAndSlideLayersStayEmpty) {
    TDrawerFixture f(32, 32);
    TBoxItem box = SolidBox(0, 0, 8, 8, 0xFF00FF00);
    f.Frame({&box});
    // With one item in the composition neither slide layer may hold a quad; the box has to turn up
    // in the overlay layer alone, and still reach the window.
    EXPECT_TRUE(f.Drawer->LayerA()->LastFrame().empty());
    EXPECT_TRUE(f.Drawer->LayerB()->LastFrame().empty());
    EXPECT_EQ(f.Drawer->OverlayLayer()->LastFrame().size(), 1u);
    EXPECT_EQ(f.Window.Pixel(3, 3), (TFColor{0, 255, 0}));
}

TEST(AffinnDrawer, OverlayIsComposedOverChangedCellsOfTheSlide) {
    TDrawerFixture f(48, 32);
    TBoxItem slideBox = SolidBox(0, 0, 48, 32, 0xFF0000FF);
    TBoxItem badge = SolidBox(4, 4, 8, 8, 0xFFFFFFFF);
    f.Frame({&slideBox, &badge});
    EXPECT_EQ(f.Window.Pixel(6, 6), (TFColor{255, 255, 255}));
    EXPECT_EQ(f.Window.Pixel(30, 20), (TFColor{255, 0, 0}));
    // The slide changes colour under a still overlay: every cell comes again, badge on top.
    slideBox.Box.Color1 = 0xFF00FF00;
    // The box record is changed in place and its wrapper stays the same, so the drawer has to
    // notice the new colour when the box is drawn again.
    f.Frame({&slideBox, &badge});
    EXPECT_EQ(f.Window.Pixel(6, 6), (TFColor{255, 255, 255}));
    EXPECT_EQ(f.Window.Pixel(30, 20), (TFColor{0, 255, 0}));
    f.Window.ClearCalls();
    f.Frame({&slideBox, &badge});
    EXPECT_EQ(f.Window.CountOf(TPresentCall::BitBlt), 0);
}

TEST(AffinnDrawer, DamagedItemIsAbsorbedAndTheFrameGoesOn) {
    TDrawerFixture f(16, 16);
    TThrowingItem bad;
    TBoxItem box = SolidBox(0, 0, 16, 16, 0xFF808080);
    TGroupItem slide;
    // The box comes before the failing item, so its quad is already in the frame when the
    // exception is thrown. The frame has to keep what was drawn up to then.
    slide.Children = {&box, &bad};
    EXPECT_NO_THROW(f.Frame({&slide, nullptr}));
    EXPECT_EQ(f.Window.Pixel(2, 2), (TFColor{128, 128, 128}));
    // The same failing item as slide and as overlay, so both places have to absorb the exception.
    EXPECT_NO_THROW(f.Frame({&bad, &bad}));
}

TEST(AffinnDrawer, InvalidationPresentsCellsAgainWithoutRendering) {
    TDrawerFixture f(32, 32);
    TBoxItem box = SolidBox(0, 0, 32, 32, 0xFF112233);
    f.Frame({&box, nullptr});
    f.Window.ClearCalls();
    f.Drawer->InvalidateRect({0, 0, 0, 0});
    EXPECT_TRUE(RectIsEmpty(f.Drawer->PendingRepaint())) << "an empty rectangle adds nothing";
    f.Drawer->InvalidateRect({9, 1, 12, 3});
    // This rectangle lies wholly outside the device but still stretches the union to {9, 1, 50,
    // 50}, which is then cut to the 32 by 32 device.
    f.Drawer->InvalidateRect({40, 40, 50, 50});
    EXPECT_EQ(f.Drawer->PendingRepaint(), (TRect{9, 1, 32, 32})) << "union held to the device";
    // A marker colour is painted behind the drawer's back, so the pixels show which cells were
    // presented again. The pending area starts at x = 9, in the second column of cells, and the
    // cell that holds (4, 4) keeps the marker.
    f.Window.Fill({1, 1, 1});
    f.Frame({&box, nullptr});
    EXPECT_EQ(f.Window.Pixel(20, 20), (TFColor{0x33, 0x22, 0x11}));
    EXPECT_EQ(f.Window.Pixel(4, 4), (TFColor{1, 1, 1})) << "cell (0, 0) was not pending";
}

TEST(AffinnDrawer, ClearAndFillRectPaintTheWindowOnly) {
    TDrawerFixture f(24, 24);
    TBoxItem box = SolidBox(0, 0, 24, 24, 0xFF000000);
    f.Frame({&box, nullptr});
    f.Drawer->Clear(0xFF0000FF);
    EXPECT_EQ(f.Window.Pixel(10, 10), (TFColor{255, 0, 0}));
    f.Drawer->FillRect(0xFF00FF00, {2, 2, 4, 4});
    EXPECT_EQ(f.Window.Pixel(3, 3), (TFColor{0, 255, 0}));
    f.Window.ClearCalls();
    // The drawer compares the slide with its own layer and not with the window, so an unchanged
    // slide does not paint over what Clear and FillRect put there.
    f.Frame({&box, nullptr});
    EXPECT_EQ(f.Window.CountOf(TPresentCall::BitBlt), 0) << "the layer did not change";
    EXPECT_EQ(f.Window.Pixel(10, 10), (TFColor{255, 0, 0}));
}

TEST(AffinnDrawer, CopyToBitmapOnlyWhileCapturingThenRepaints) {
    TDrawerFixture f(20, 16);
    f.Drawer->SetClipRect({4, 2, 20, 16});
    TBoxItem box = SolidBox(4, 2, 16, 14, 0xFF405060);
    f.Frame({&box, nullptr});
    TOwned<TSysBitmap> target = CreateSysBitmap(20, 16, PixelFormatByName("R8G8B8"));
    EXPECT_FALSE(f.Drawer->CopyToBitmap(target.get())) << "outside a capture";
    f.Drawer->Capture = true;
    f.Window.ClearCalls();
    // CopyToBitmap needs a frame drawn with Capture set: the frame before it went to the window,
    // and this one goes no further than the drawer's surfaces.
    f.Frame({&box, nullptr});
    EXPECT_EQ(f.Window.CountOf(TPresentCall::BitBlt), 0) << "a capture frame stays off screen";
    EXPECT_TRUE(f.Drawer->CopyToBitmap(target.get()));
    // Lines of the bitmap are read by display line, without the flip that a DIB needs. (10, 10) is
    // inside the box and (1, 1) is outside the clip, which starts at (4, 2).
    auto px = [&](int x, int y) { return reinterpret_cast<TFColor*>(target->ScanLine(y))[x]; };
    EXPECT_EQ(px(10, 10), (TFColor{0x60, 0x50, 0x40}));
    EXPECT_EQ(px(1, 1), TFColor{});
    f.Drawer->Capture = false;
    // The window was passed over during the capture, so the end of it asks for a full repaint; the
    // unchanged slide alone would present nothing. The next frame therefore blits the whole clip
    // of 16 by 14 pixels.
    EXPECT_TRUE(f.Drawer->FullRepaintPending());
    f.Window.ClearCalls();
    f.Frame({&box, nullptr});
    EXPECT_EQ(f.Window.BlittedPixels(), 16 * 14) << "the whole clip comes again";
}

TEST(AffinnDrawer, PictureReleasedMidFrameIsNeverDrawnAgainAndFreedLater) {
    TDrawerFixture f(32, 32);
    TOwned<TImage> pic = MakePicture(8, 8);
    TPictureItem p;
    p.Image = pic.get();
    f.Frame({&p, nullptr});
    EXPECT_EQ(f.Drawer->WrapperCount(), 1u);
    // The slide releases the picture from inside its own drawing, after drawing it.
    p.After = [&](TDeviceDrawer& d) { d.ReleaseImage(pic.get()); };
    TBoxItem box = SolidBox(16, 16, 4, 4, 0xFFFFFFFF);
    TGroupItem slide;
    slide.Children = {&p, &box};
    // In this frame the picture is drawn and then released before the frame is presented, so its
    // quad has to drop out of a frame that already holds it, while the box that follows is drawn
    // as usual.
    f.Frame({&slide, nullptr});
    EXPECT_EQ(pic->GetDependents()->Count(), 0);
    EXPECT_EQ(f.Drawer->WrapperCount(), 1u) << "the box's";
    EXPECT_EQ(f.Window.Pixel(2, 2), TFColor{}) << "the released picture is not drawn";
    // The image may go now because the release has emptied its list of dependents. The item's
    // pointer and the hook, which refers to the image, are cleared so that nothing reaches it
    // later.
    pic.reset();
    p.Image = nullptr;
    p.After = nullptr;
    for (int i = 0; i < 3; ++i)
        f.Frame({&box, nullptr});
    // A released quad is freed some frames later and not at once, so a few frames have to pass
    // before the count is back at 0.
    EXPECT_EQ(f.Drawer->PendingReleases(), 0u);
}

TEST(AffinnDrawer, ImageDrawnTwiceKeepsTwoQuadsInOrder) {
    TDrawerFixture f(48, 16);
    TOwned<TImage> pic = MakePicture(8, 8);
    TPictureItem a, b;
    a.Image = b.Image = pic.get();
    b.X = 24;
    TGroupItem slide;
    slide.Children = {&a, &b};
    f.Frame({&slide, nullptr});
    // A copy and not a reference, because the next frame builds the list anew and the comparison
    // would then hold the list against itself.
    const std::vector<TAffinn*> first = f.Drawer->LayerA()->LastFrame();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0], first[1]);
    f.Window.ClearCalls();
    f.Frame({&slide, nullptr});
    // Each of the two uses gets a wrapper and a quad of its own, matched again in drawing order in
    // the next frame. If the two changed places, both would seem to have moved and their cells
    // would be presented again.
    EXPECT_EQ(f.Drawer->LayerA()->LastFrame(), first);
    EXPECT_EQ(f.Window.CountOf(TPresentCall::BitBlt), 0);
    EXPECT_EQ(pic->GetDependents()->Count(), 2);
}

TEST(AffinnDrawer, DisposeTakesTheQuadsAndLeavesTheWrappersToTheirOwners) {
    TOwned<TImage> pic = MakePicture(8, 8);
    TBoxItem box = SolidBox(0, 0, 4, 4, 0xFF000000);
    {
        // The fixture lives in the inner block, so the drawer goes first and leaves the picture
        // and the box, declared outside, holding wrappers that have no drawer any more.
        TDrawerFixture f(16, 16);
        TPictureItem p;
        p.Image = pic.get();
        TGroupItem slide;
        slide.Children = {&p, &box};
        f.Frame({&slide, nullptr});
        EXPECT_EQ(pic->GetDependents()->Count(), 1);
    }
    // The picture's owner may be freeing it on another thread: its list is not touched.
    ASSERT_EQ(pic->GetDependents()->Count(), 1);
    // The two kinds of owner are checked alike: a picture keeps its wrappers in its list of
    // dependents, a box keeps its one wrapper in RendererCache.
    for (TCommonObject* owned :
         {pic->GetDependents()->Get(0), static_cast<TCommonObject*>(box.Box.RendererCache)}) {
        auto* w = dynamic_cast<TAffinnWrapper*>(owned);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->Drawer, nullptr) << "detached";
        EXPECT_EQ(w->Quad, nullptr) << "its quad went with the drawer";
    }
    // A new drawer replaces the detached wrappers with its own, and releasing the picture
    // frees the empty one.
    TDrawerFixture g(16, 16);
    TPictureItem p;
    p.Image = pic.get();
    TGroupItem slide;
    slide.Children = {&p, &box};
    g.Frame({&slide, nullptr});
    auto* mine = dynamic_cast<TAffinnWrapper*>(box.Box.RendererCache);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->Drawer, g.Drawer.get());
    // The picture now lists two wrappers, the detached one of the old drawer and the one the new
    // drawer made. The release below has to take out both.
    EXPECT_EQ(pic->GetDependents()->Count(), 2);
    g.Drawer->ReleaseImage(pic.get());
    EXPECT_EQ(pic->GetDependents()->Count(), 0);
}

TEST(AffinnDrawer, PicturesFreedOnAnotherThreadWhileTheDrawerIsDisposed) {
    // The loader frees the slides that left its window while the main thread replaces the
    // drawer: each wrapper is freed exactly once, by whichever side comes second. The loader
    // frees from the last picture down, so that the two sides meet whatever their pace.
    for (int round = 0; round < 20; ++round) {
        TDrawerFixture f(64, 64);
        // The pictures are tiny but numerous, so that freeing them takes long enough to overlap
        // with the end of the drawer. The positions repeat after 60, which keeps the pictures
        // inside the window of 64.
        TPictureRow row(400, 2, [](int i) { return float(i % 60); });
        std::vector<TOwned<TImage>>& pics = row.Pics;
        f.Frame({&row.Slide, nullptr});
        // The thread may take a while to start, so it waits on this flag, and both sides begin
        // their work at nearly the same moment.
        std::atomic<bool> go{false};
        std::thread loader([&] {
            while (!go)
                std::this_thread::yield();
            // The test and the decrement are one step, so i runs from the last index down to 0 and
            // the unsigned counter is not used after it has wrapped.
            for (size_t i = pics.size(); i-- > 0;)
                pics[i].reset();
        });
        go = true;
        f.Drawer.reset();
        // The join has to come before the end of the round, because the row and its pictures are
        // destroyed there while the loader may still be using them.
        loader.join();
    }
}

TEST(AffinnDrawer, NewMipShiftGivesTheQuadThatLevel) {
    TDrawerFixture f(32, 32);
    TOwned<TImage> pic = MakePicture(16, 16);
    TPictureItem p;
    p.Image = pic.get();
    f.Frame({&p, nullptr});
    // The pointer is kept over the next frames on purpose: the drawer must go on with the same
    // quad for the picture and change its level, not make a new one. Level 1 halves the width from
    // 16 to 8.
    TAffinn* quad = f.Drawer->LayerA()->LastFrame().at(0);
    EXPECT_EQ(quad->Texture()->Width(), 16);
    p.Params.MipShift = 1;
    f.Frame({&p, nullptr});
    EXPECT_EQ(quad->Level, 1);
    EXPECT_EQ(quad->Texture()->Width(), 8);
    p.Params.MipShift = -4;
    EXPECT_NO_THROW(f.Frame({&p, nullptr})) << "a negative shift counts as 0";
    EXPECT_EQ(quad->Texture()->Width(), 16);
}

// ---- Transitions, with a test effect ----------------------------------------------------

// Copies source A where progress >= 50, else source B, into the output; counts its draws.
struct TSwitchEffect : TGdiEffect {
    // Both pointers lead into the test's log and not into the effect, because an effect belongs to
    // one pair of slides while the counts have to run on over several.
    int* Draws;
    std::vector<float>* Seen;
    TSwitchEffect(int* draws, std::vector<float>* seen) : Draws(draws), Seen(seen) {}
    void Draw(float progress) override {
        ++*Draws;
        Seen->push_back(progress);
        TGdiEffSurface* from = progress >= 50 ? SourceA : SourceB;
        from->CopyRectTo(*Output->Bitmap(), {0, 0, Output->Width(), Output->Height()});
        // The copy replaces the whole output, so the whole of it is marked as changed.
        Output->MarkAll();
    }
};

// What the drawer handed over for each new pair, read at that moment.
struct TSetupSeen {
    int32_t Class;
    WideString Variant;
    int32_t SoftWidth;
    TGdiEffSurface* Outgoing;
    TGdiEffSurface* Incoming;
    float RollRadius, RollSweep, ShadeTop;
    int32_t CenterX, CenterY, BroomWidth, ContentWidth;
};

// The factory keeps a pointer to this log and the effects point to its counters, so the log has to
// outlive the drawer. The tests therefore declare it before the fixture.
struct TEffectLog {
    int Draws = 0;
    int Made = 0;
    std::vector<float> Seen;
    std::vector<TSetupSeen> Setups;
    TEffectFactory Factory() {
        return [this](const TEffectSetup& s) {
            TEffectGenerator& g = *s.Generator;
            // Recorded before the class is looked at, so Setups also holds the requests that get
            // no effect, while Made counts the effects handed out.
            Setups.push_back({s.Class, s.Variant, s.SoftWidth, g.Outgoing, g.Incoming,
                              g.Roll.Radius, g.Roll.Sweep, g.Roll.ShadeTop, g.CenterX, g.CenterY,
                              g.BroomWidth, g.ContentWidth});
            TOwned<TGdiEffect> none;
            // An empty result tells the drawer that there is no effect for this class; it then
            // shows the incoming slide.
            if (s.Class == 0 || s.Class > 18)
                return none;
            ++Made;
            auto* e = new TSwitchEffect(&Draws, &Seen);
            e->Output = g.OutputSurface.get();
            // The incoming slide is source A, so the test effect shows it from the middle of the
            // transition on and the outgoing one before that.
            e->SourceA = g.Incoming;
            e->SourceB = g.Outgoing;
            // The fraction of the duration is mapped to this range, so the effect sees a
            // percentage: 200 of 1000 ms arrives as 20.
            g.RangeStart = 0;
            g.RangeEnd = 100;
            return TOwned<TGdiEffect>(e);
        };
    }
};

TEST(AffinnDrawer, TransitionPairSwapsLayersHoldsAndSkipsUnchangedFractions) {
    TEffectLog log;
    TDrawerFixture f(32, 16, log.Factory());
    TBoxItem red = SolidBox(0, 0, 32, 16, 0xFFFF0000);
    TBoxItem blue = SolidBox(0, 0, 32, 16, 0xFF0000FF);
    TBoxItem green = SolidBox(0, 0, 32, 16, 0xFF00FF00);
    TKivFilter filter;
    filter.TransitionClass = 3;
    filter.Variant = 1;
    filter.Duration = 1000;
    f.Frame({&red, nullptr});
    EXPECT_EQ(f.Window.Pixel(5, 5), (TFColor{0, 0, 255}));

    // Held: the outgoing slide stays, no effect runs.
    filter.Progress = 0;
    // Holding the pair still prepares it: the effect is made and the surfaces are exchanged, but
    // there is no run, and LastProgress stays at -1. The first frame that is not held therefore
    // counts as a new fraction.
    f.Frame({&red, &blue, nullptr}, &filter, true);
    EXPECT_EQ(log.Made, 1);
    EXPECT_EQ(log.Draws, 0);
    EXPECT_EQ(f.Drawer->LastProgress(), -1.0);
    EXPECT_EQ(f.Window.Pixel(5, 5), (TFColor{0, 0, 255}));
    EXPECT_EQ(f.Drawer->LayerSwapCounter(), 1) << "the first pair exchanges the surfaces";

    filter.Progress = 200;
    f.Frame({&red, &blue, nullptr}, &filter, false);
    EXPECT_EQ(log.Draws, 1);
    EXPECT_EQ(log.Seen.back(), 20.0f);
    EXPECT_EQ(f.Window.Pixel(5, 5), (TFColor{0, 0, 255})) << "below 50: source B (outgoing)";
    // While the effect runs the window is fed from its output surface and not from one of the
    // slide layers.
    EXPECT_EQ(f.Drawer->PresentedSurface(), f.Drawer->EffectOutput());

    f.Window.ClearCalls();
    f.Frame({&red, &blue, nullptr}, &filter, false);
    EXPECT_EQ(log.Draws, 1) << "same fraction: no effect run";
    EXPECT_EQ(f.Window.CountOf(TPresentCall::BitBlt), 0);

    filter.Progress = 5000; // beyond the duration: held to the end
    f.Frame({&red, &blue, nullptr}, &filter, false);
    EXPECT_EQ(log.Seen.back(), 100.0f);
    EXPECT_EQ(f.Window.Pixel(5, 5), (TFColor{255, 0, 0}));

    // After the transition the incoming slide is drawn directly into its own layer: the
    // frame repaints everything once, without rendering the slide again.
    f.Window.ClearCalls();
    f.Frame({&blue, nullptr});
    // The window showed the effect's output and now has to show the layer, so the 32 by 16 pixels
    // come again although the slide itself is unchanged.
    EXPECT_EQ(f.Window.BlittedPixels(), 32 * 16);
    EXPECT_EQ(f.Window.Pixel(5, 5), (TFColor{255, 0, 0}));
    f.Window.ClearCalls();
    f.Frame({&blue, nullptr});
    EXPECT_EQ(f.Window.CountOf(TPresentCall::BitBlt), 0);

    // The next pair swaps: blue's layer now holds the outgoing slide.
    filter.Progress = 600;
    // 600 of 1000 ms is 60, past the middle, so the incoming green slide shows in the first frame
    // of the pair.
    f.Frame({&blue, &green, nullptr}, &filter, false);
    EXPECT_EQ(f.Drawer->LayerSwapCounter(), 2);
    EXPECT_EQ(f.Window.Pixel(5, 5), (TFColor{0, 255, 0}));
    ASSERT_EQ(log.Setups.size(), 2u);
    // The surface that took the blue slide in as incoming serves as outgoing in the next pair.
    // Exchanging the surfaces saves drawing blue a second time.
    EXPECT_EQ(log.Setups[1].Outgoing, log.Setups[0].Incoming);
}

TEST(AffinnDrawer, PairWithoutEffectShowsTheIncomingSlideAtOnce) {
    for (int cls : {0, 19, 400}) {
        TEffectLog log;
        TDrawerFixture f(16, 16, log.Factory());
        TBoxItem red = SolidBox(0, 0, 16, 16, 0xFFFF0000);
        TBoxItem blue = SolidBox(0, 0, 16, 16, 0xFF0000FF);
        TKivFilter filter;
        filter.TransitionClass = cls;
        filter.Duration = 100;
        // At 10 of 100 ms the test effect would still show the red outgoing slide, so blue in the
        // window proves that no effect stood in between.
        filter.Progress = 10;
        f.Frame({&red, nullptr});
        f.Frame({&red, &blue, nullptr}, &filter, false);
        EXPECT_EQ(f.Window.Pixel(3, 3), (TFColor{255, 0, 0})) << cls;
        EXPECT_EQ(log.Draws, 0);
    }
}

// Extreme values in the parameter record have to be held in range before they reach the effect: a
// centre of 2147483647 and a broom offset of 1e30 both become 3200 for an output 200 wide, a
// negative soft edge becomes 0, and an ordinary centre of 25 passes unchanged.
TEST(AffinnDrawer, TransitionSetupTakesTheParameterRecordSafely) {
    TEffectLog log;
    TDrawerFixture f(200, 100, log.Factory());
    TBoxItem a = SolidBox(0, 0, 10, 10, 0xFF000000), b = SolidBox(0, 0, 10, 10, 0xFF000000);
    TKivFilter filter;
    filter.TransitionClass = 14;
    filter.Variant = 10;
    filter.Duration = 0; // fraction 0
    filter.Params.RollDiameter = 0.25f;
    filter.Params.RollVariants = 0;
    filter.Params.CenterX = 2147483647;
    filter.Params.CenterY = 25;
    filter.Params.BroomOffset = 1e30f;
    filter.Params.SoftEdgeWidth = -3;
    f.Frame({&a, &b, nullptr}, &filter, false);
    // This has to stop the test on failure, since the next line takes a reference to the first
    // entry.
    ASSERT_EQ(log.Setups.size(), 1u);
    const TSetupSeen& s = log.Setups[0];
    EXPECT_EQ(s.Class, 14);
    EXPECT_EQ(s.Variant, u"b");
    EXPECT_FLOAT_EQ(s.ShadeTop, 255.0f);
    EXPECT_FLOAT_EQ(s.RollRadius, 50.0f);
    EXPECT_FLOAT_EQ(s.RollSweep, 3.1415927f);
    EXPECT_EQ(s.CenterX, 200 * 16) << "held to 16 output widths";
    EXPECT_EQ(s.CenterY, 25);
    EXPECT_EQ(s.BroomWidth, 200 * 16);
    EXPECT_EQ(s.SoftWidth, 0);
    EXPECT_EQ(s.ContentWidth, 200);
    EXPECT_EQ(log.Seen.back(), 0.0f) << "a duration of 0 draws at fraction 0";
}

TEST(AffinnDrawer, FadeTrackingFlipsBetweenItsThresholds) {
    TEffectLog log;
    TDrawerFixture f(16, 16, log.Factory());
    TBoxItem a = SolidBox(0, 0, 16, 16, 0xFF000000), b = SolidBox(0, 0, 16, 16, 0xFFFFFFFF);
    TKivFilter filter;
    filter.TransitionClass = 2;
    filter.Duration = 1;
    std::vector<bool> states;
    for (int i = 0; i < 5; ++i) {
        // With a duration of 1 the five frames stand at 0, 6, 12, 18 and 24 percent. The equal
        // steps show that the state can turn at each frame even though the speed of the fade stays
        // the same.
        filter.Progress = 0.06 * i;
        f.Frame({&a, &b, nullptr}, &filter, false);
        states.push_back(f.Drawer->FadeTracking());
    }
    // The first step comes from -1 (far): off stays off... then 15.4 flips it every frame.
    EXPECT_EQ(states, (std::vector<bool>{false, true, false, true, false}));
}

TEST(AffinnDrawer, VistaFlagFollowsTheVersionCode) {
    struct Row {
        uint8_t code;
        bool on;
    } rows[] = {{10, true}, {8, false}, {9, false}, {0, false}, {16, false}};
    for (const Row& r : rows) {
        // The flag is worked out once in InitVistaPresentFlag and not at each query, so the code
        // has to be forced first. Code 16 is in the table to show that being above 10 is not
        // enough to turn it on.
        ForceWindowsVersionCode(r.code);
        InitVistaPresentFlag();
        EXPECT_EQ(FullFrameFadePresentation(), r.on) << int(r.code);
    }
    // Both calls are needed to undo the change: the first drops the forced code, the second works
    // the flag out again for the tests that follow.
    ResetWindowsVersionCode();
    InitVistaPresentFlag();
}

TEST(AffinnDrawer, InitDeviceAndClipRebuildOnlyOnChange) {
    TDrawerFixture f(32, 32);
    TAffinnType* before = f.Drawer->LayerA();
    f.Drawer->ReleaseDevice();
    EXPECT_FALSE(f.Drawer->Ready);
    f.Drawer->InitDevice(Hwnd, {0, 0, 32, 32}, true);
    EXPECT_TRUE(f.Drawer->Ready);
    EXPECT_EQ(f.Drawer->LayerA(), before) << "same window and rectangle keep the layers";
    // An empty rectangle leaves the drawer not ready, but its layers stay as they were.
    f.Drawer->InitDevice(Hwnd, {0, 0, 0, 0}, false);
    EXPECT_FALSE(f.Drawer->Ready);
    EXPECT_EQ(f.Drawer->LayerA(), before);
    f.Drawer->SetContentSize(20, 10);
    // The layers follow the clip, 28 by 28 here, while the content size asked for just before
    // stays at 20 wide. When no size was requested, the content takes the size of the clip.
    f.Drawer->SetClipRect({2, 2, 30, 30});
    EXPECT_EQ(f.Drawer->LayerA()->Surface()->Width(), 28);
    EXPECT_EQ(f.Drawer->ContentWidth(), 20) << "a requested content size stays";
}

} // namespace

namespace {

// A red slide shown, then a transition of the class to a blue one over 100 ms.
struct TTwoSlides : TDrawerFixture {
    // The base class is built first and destroyed last, so the boxes go while the drawer still
    // lives and free their wrappers before it ends.
    TBoxItem Red, Blue;
    TKivFilter Filter;
    TTwoSlides(int w, int h, int cls, int variant)
        : TDrawerFixture(w, h), Red(SolidBox(0, 0, float(w), float(h), 0xFFFF0000)),
          Blue(SolidBox(0, 0, float(w), float(h), 0xFF0000FF)) {
        Filter.TransitionClass = cls;
        Filter.Variant = variant;
        Filter.Duration = 100;
        // Red is shown alone first, so the first call of At begins a transition from a slide that
        // is already on the window.
        Frame({&Red, nullptr});
    }
    // With a duration of 100 the value is a percentage as well as milliseconds. Filter is passed
    // without a hold, so the effect runs.
    void At(double progress) {
        Filter.Progress = progress;
        Frame({&Red, &Blue, nullptr}, &Filter, false);
    }
};

// The real software transitions through the generator.
TEST(AffinnDrawerEffects, FadeEndsOnTheIncomingSlideAndBlendsBetween) {
    TTwoSlides f(32, 16, 2, 1);
    for (double progress : {0.0, 50.0, 100.0}) {
        f.At(progress);
        const TFColor px = f.Window.Pixel(7, 9);
        if (progress == 0.0)
            EXPECT_EQ(px, (TFColor{0, 0, 255}));
        else if (progress == 100.0)
            EXPECT_EQ(px, (TFColor{255, 0, 0}));
        else {
            // Only a lower bound for both colours, well under an even mix, so the test does not
            // depend on how the effect rounds.
            EXPECT_GT(px.B, 64);
            EXPECT_GT(px.R, 64);
        }
    }
}

TEST(AffinnDrawerEffects, FadeOfUnchangedSlidesPresentsAlternateLinesOrTheWhole) {
    struct Row {
        uint8_t code;
        bool whole;
    } rows[] = {{8, false}, {10, true}};
    for (const Row& r : rows) {
        ForceWindowsVersionCode(r.code);
        InitVistaPresentFlag();
        TTwoSlides f(32, 16, 2, 1);
        f.At(10);
        f.Window.ClearCalls();
        // The first frame of the pair draws both slides and the effect's start; the second differs
        // from it by one percent, which is the small step that the drawer tracks. The blits
        // counted are those of this second frame.
        f.At(11); // a small step: tracking comes on, both slides unchanged
        EXPECT_TRUE(f.Drawer->FadeTracking());
        const std::vector<TRect> blits = f.Blits();
        if (r.whole) {
            EXPECT_EQ(blits, (std::vector<TRect>{{0, 0, 32, 16}})) << int(r.code);
        } else {
            // Half of the 16 lines are presented, one blit for each, so a frame costs about half
            // the copying of a whole one.
            ASSERT_EQ(blits.size(), 8u) << int(r.code);
            for (const TRect& b : blits)
                EXPECT_EQ(b.Height(), 1);
        }
    }
    ResetWindowsVersionCode();
    InitVistaPresentFlag();
}

TEST(AffinnDrawerEffects, EveryClassRunsOnTheDrawerWithoutFault) {
    for (int cls = 0; cls <= 19; ++cls)
        for (int variant : {1, 2, 5, 8, 9}) {
            // The size is a multiple of neither 8 nor 4 in both directions, so the last column and
            // the last band of cells are partial ones and a 24-bit line needs padding. Each
            // combination of class and variant starts with a new drawer.
            TTwoSlides f(37, 21, cls, variant);
            for (double progress : {0.0, 33.0, 66.0, 100.0})
                f.At(progress);
            // At the end of any effect, or with none, the incoming slide shows.
            f.Frame({&f.Blue, nullptr});
            EXPECT_EQ(f.Window.Pixel(18, 10), (TFColor{255, 0, 0})) << cls << " " << variant;
        }
}

} // namespace

namespace {

TEST(AffinnDrawerEffects, EachTransitionFrameLogsTheVariant) {
    std::vector<WideString> lines;
    // The log writes into the local list, so it has to be taken down again before the list goes.
    // The inner block ends the drawer while the log is still in place.
    SetGlobalLog(new TLinesLog(&lines));
    {
        TTwoSlides f(16, 16, 5, 12);
        f.At(10);
        f.At(20);
    }
    SetGlobalLog(nullptr);
    // Two transition frames give two lines; the plain frame with which the helper begins gives
    // none.
    EXPECT_EQ(lines, (std::vector<WideString>{u"effnum12", u"effnum12"}));
}

// Pictures released on another thread while frames are drawn: no quad is used after it was
// freed and none is drawn once released (the sanitizers watch the first).
TEST(AffinnDrawer, ReleasesFromAnotherThreadWhileDrawing) {
    TDrawerFixture f(64, 64);
    constexpr int Count = 6;
    // The pictures are 8 wide and stand 9 apart, so each has pixels of its own and the last ends
    // well inside the window.
    TPictureRow row(Count, 8, [](int i) { return float(9 * i); });
    std::vector<TOwned<TImage>>& pics = row.Pics;
    std::vector<TPictureItem>& items = row.Items;
    TGroupItem& slide = row.Slide;
    std::atomic<bool> stop{false};
    std::thread releaser([&] {
        while (!stop)
            for (int i = 0; i < Count; ++i)
                f.Drawer->ReleaseImage(pics[size_t(i)].get());
    });
    for (int frame = 0; frame < 200; ++frame) {
        // Moving back and forth by one pixel changes the cells in each frame; resting pictures
        // would leave the drawer little to do while the other thread releases them.
        for (TPictureItem& item : items)
            item.X += (frame & 1) ? 1.0f : -1.0f;
        f.Frame({&slide, nullptr});
    }
    stop = true;
    releaser.join();
    // Empty frames with no slide and no overlay: nothing new is drawn, and the releases still
    // waiting are worked off.
    for (int i = 0; i < 3; ++i)
        f.Frame({nullptr, nullptr});
    EXPECT_EQ(f.Drawer->PendingReleases(), 0u);
}

} // namespace

namespace {

// ---- Picture memory ------------------------------------------------------------------------

// The pattern picture as a plain bitmap (no DIB): the drawer draws it from a copy of its own.
TOwned<TImage> MakeBitmapPicture(int w, int h) {
    // This bitmap is filled by display line from the top, unlike the DIB picture above, so no flip
    // is needed for the same pattern to appear.
    TOwned<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatByName("R8G8B8"));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->Line24(y)[x] = PatternAt(x, y);
    return MakeImageFromBitmap(b.release(), true, u"bitmap picture");
}

// The level the drawer asks the picture for, made before a test counts.
void SettleLevel(TImage& image, int32_t level) {
    // Making the level takes picture memory itself. Done early, it is part of the starting amount
    // and cannot be refused later in place of what the test is about.
    image.Store()->GetLevel(level, PixelFormatByName("R8G8B8"));
}

// The bytes of the textures the image's quads own (copies, blurred copies, strips).
int64_t OwnedTextureBytes(TImage& image) {
    auto bytes = [](const TAffinn* q) {
        // A quad or its texture may not be there yet, and a texture the quad does not own belongs
        // to the picture; both count as 0. Otherwise the size is that of the full rows in memory.
        const TFastDIB* t = q ? q->Texture() : nullptr;
        return t && !q->TextureNotOwned ? int64_t(t->BytesPerRow()) * t->RowCount() : 0;
    };
    int64_t total = 0;
    TList& list = *image.GetDependents();
    // The list may hold dependents of other kinds, and a detached wrapper has no quad; both are
    // skipped.
    for (int32_t i = 0; i < list.Count(); ++i)
        if (auto* w = dynamic_cast<TAffinnWrapper*>(list.Get(i)); w && w->Quad) {
            total += bytes(w->Quad) + bytes(w->Quad->ExistingBlurredQuad());
            for (int s = 0; s < 4; ++s)
                total += bytes(w->Quad->EdgeStrip(s));
        }
    return total;
}

TEST(AffinnDrawerPictureMemory, CopiesCountWhileTheirPictureIsDrawn) {
    struct Row {
        const char* shows;
        bool bitmap, blur, antiAliased;
    } rows[] = {
        {"a picture that is no DIB gets a copy", true, false, false},
        {"and its blurred copy", true, true, false},
        {"the edge strips of a DIB picture", false, false, true},
    };
    for (const Row& r : rows) {
        TOwned<TImage> pic = r.bitmap ? MakeBitmapPicture(16, 16) : MakePicture(16, 16);
        SettleLevel(*pic, 0);
        const int64_t before = PictureMemory().Used();
        {
            TDrawerFixture f(40, 40);
            // Taken after the drawer has been made and before a picture is drawn, so the surfaces
            // of the drawer do not count as picture copies in the comparison.
            const int64_t surfaces = PictureMemory().Used();
            TPictureItem p;
            p.Image = pic.get();
            p.Params.SimpleBlur = r.blur;
            p.Params.AntiAliased = r.antiAliased;
            f.Frame({&p, nullptr});
            const int64_t owned = OwnedTextureBytes(*pic);
            EXPECT_GT(owned, 0) << r.shows;
            // The two sums are reached by different ways, the memory's own count and a walk over
            // the quads, so a texture that is not charged, or is charged twice, shows as a
            // difference.
            EXPECT_EQ(PictureMemory().Used() - surfaces, owned) << r.shows;
            f.Drawer->ReleaseImage(pic.get());
            TBoxItem box = SolidBox(0, 0, 4, 4, 0xFFFFFFFF);
            // Released quads give their memory back some frames later, so the box is drawn a few
            // times before the count is read.
            for (int i = 0; i < 3; ++i)
                f.Frame({&box, nullptr});
            EXPECT_EQ(PictureMemory().Used(), surfaces) << r.shows << ": given back";
        }
        EXPECT_EQ(PictureMemory().Used(), before) << r.shows;
    }
}

TEST(AffinnDrawerPictureMemory, APictureThatCannotBeHadIsLeftOutWithOneNote) {
    struct Row {
        const char* shows;
        bool bitmap, blur, antiAliased;
        int32_t shift;
    } rows[] = {
        {"its copy is refused", true, false, false, 0},
        {"its blurred copy is refused", false, true, false, 0},
        {"its edge strips are refused", false, false, true, 0},
        {"its mip level cannot be made", false, false, false, 1},
    };
    for (const Row& r : rows) {
        TPictureBudgetGuard guard;
        std::vector<WideString> lines;
        SetGlobalLog(new TLinesLog(&lines));
        {
            TOwned<TImage> pic = r.bitmap ? MakeBitmapPicture(16, 16) : MakePicture(16, 16);
            SettleLevel(*pic, 0);
            TDrawerFixture f(40, 40);
            TPictureItem p;
            p.Image = pic.get();
            p.Params.SimpleBlur = r.blur;
            p.Params.AntiAliased = r.antiAliased;
            p.Params.MipShift = r.shift;
            TBoxItem box = SolidBox(24, 24, 8, 8, 0xFFFFFFFF);
            TGroupItem slide;
            slide.Children = {&p, &box};
            // The limit is set to what is in use now, which leaves no room for anything more. The
            // drawer's surfaces and level 0 exist already, so what gets refused is the copy,
            // blurred copy, strips or level 1 of the row.
            PictureMemory().SetLimit(PictureMemory().Used());
            for (int frame = 0; frame < 3; ++frame) {
                f.Frame({&slide, nullptr});
                EXPECT_EQ(f.Window.Pixel(5, 5), TFColor{}) << r.shows << ": left out";
                EXPECT_EQ(f.Window.Pixel(28, 28), (TFColor{255, 255, 255}))
                    << r.shows << ": the slide goes on";
            }
            // Counted before the picture comes back, because the later note also holds the words
            // "left out" and would make it two.
            EXPECT_EQ(LinesHolding(lines, u"left out"), 1) << r.shows << ": one note for it";
            PictureMemory().SetLimit(guard.Saved);
            f.Frame({&slide, nullptr});
            EXPECT_NE(f.Window.Pixel(5, 5), TFColor{}) << r.shows << ": drawn once it can be had";
            EXPECT_EQ(LinesHolding(lines, u"left out before is drawn"), 1)
                << r.shows << ": the log says it came";
        }
        SetGlobalLog(nullptr);
    }
}

// A picture left out for memory costs nothing on the frames after: it is not tried again
// until the memory has room for it or the retry interval has passed, and then drawn.
TEST(AffinnDrawerPictureMemory, ALeftOutPictureWaitsUntilTheMemoryMayHoldIt) {
    TPictureBudgetGuard guard;
    TOwned<TImage> pic = MakeBitmapPicture(16, 16);
    SettleLevel(*pic, 0);
    TDrawerFixture f(40, 40);
    uint64_t now = 1000;
    // The drawer asks this for the time, so the test moves the retry interval on by hand and does
    // not have to wait.
    f.Drawer->RetryClock = [&] { return now; };
    TPictureItem p;
    p.Image = pic.get();
    TPictureMemory& memory = PictureMemory();
    // Holds 1 MiB of the picture memory before the limit is set to the amount in use. Giving it
    // back later makes room without touching the limit.
    TPictureCharge beside(1 << 20, "test");
    memory.SetLimit(memory.Used());
    auto frame = [&] {
        // The counts run on over the drawer's life, so each frame is judged by the difference: {1,
        // 1} means tried and left out, {0, 1} left out untried, {0, 0} drawn.
        const int64_t refusals = memory.Refusals(), leftOut = f.Drawer->PicturesLeftOut;
        f.Frame({&p, nullptr});
        return std::pair{memory.Refusals() - refusals, f.Drawer->PicturesLeftOut - leftOut};
    };
    using TCounts = std::pair<int64_t, int64_t>;
    EXPECT_EQ(frame(), (TCounts{1, 1})) << "tried and refused";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frame(), (TCounts{0, 1})) << "left out without trying";
    now += TPictureRetry::IntervalMs;
    EXPECT_EQ(frame(), (TCounts{1, 1})) << "the interval: tried again";
    EXPECT_EQ(frame(), (TCounts{0, 1}));
    beside.Reset();
    // The clock has not moved since the last try, so it is the room in the memory alone that
    // brings the picture back.
    EXPECT_EQ(frame(), (TCounts{0, 0})) << "room for it: drawn at once";
    EXPECT_NE(f.Window.Pixel(5, 5), TFColor{});
}

// A level whose maker fails for any other reason than memory leaves its picture out of the
// frame with one note, and the frame goes on: a stop is tried again later and counts as a
// picture left out, any other failure is not tried again while the picture lives and is not
// counted, so that it costs the engine no redraws.
TEST(AffinnDrawer, ALevelThatFailsLeavesItsPictureOutAndTheFrameGoesOn) {
    struct Row {
        const char* shows;
        std::function<void()> raise;
        bool triedAgain;
    } rows[] = {
        {"a failure of its own", [] { throw Exception("no source any more"); }, false},
        {"a plain library error", [] { throw std::runtime_error("broken"); }, false},
        {"stopped by the load callback", [] { throw EAbort("stopped"); }, true},
    };
    for (const Row& r : rows) {
        std::vector<WideString> lines;
        SetGlobalLog(new TLinesLog(&lines));
        {
            TDrawerFixture f(40, 40);
            uint64_t now = 1000;
            f.Drawer->RetryClock = [&] { return now; };
            int made = 0;
            TOwned<TImage> pic = MakeGeneratedImage(u"failing", PixelFormatR8G8B8(), {16, 16},
                                                    [&](int32_t, TSize) -> TOwned<TBitmap> {
                                                        // Counted before the exception is raised, so the
                                                        // number of attempts is known although none of them
                                                        // gives a level.
                                                        ++made;
                                                        r.raise();
                                                        return nullptr;
                                                    });
            TPictureItem p;
            p.Image = pic.get();
            TBoxItem box = SolidBox(24, 24, 8, 8, 0xFFFFFFFF);
            TGroupItem slide;
            slide.Children = {&p, &box};
            for (int frame = 0; frame < 3; ++frame) {
                const int64_t leftOut = f.Drawer->PicturesLeftOut;
                EXPECT_NO_THROW(f.Frame({&slide, nullptr})) << r.shows;
                EXPECT_EQ(f.Drawer->PicturesLeftOut - leftOut, r.triedAgain ? 1 : 0)
                    << r.shows << ", frame " << frame << ": counted as short only when it may come";
                EXPECT_EQ(f.Window.Pixel(28, 28), (TFColor{255, 255, 255}))
                    << r.shows << ": the slide goes on";
                // The interval has passed before each new frame, so a picture that is not tried
                // again is held back by the kind of its failure and not by the clock.
                now += TPictureRetry::IntervalMs;
            }
            EXPECT_EQ(LinesHolding(lines, u"left out"), 1) << r.shows << ": one note for it";
            EXPECT_EQ(made > 1, r.triedAgain) << r.shows << ": made " << made << " times";
        }
        SetGlobalLog(nullptr);
    }
}

TEST(AffinnDrawer, AntiAliasedAndBlurredPicturesUseTheirOwnQuads) {
    struct Row {
        bool antiAliased, blur;
        TRect crop;
        size_t quads;
        const char* why;
    } rows[] = {
        {false, false, {}, 1, "plain"},
        {true, false, {}, 5, "four strips, then the picture"},
        {true, false, {2, 0, 16, 16}, 4, "a crop off the left edge drops the left strip"},
        {false, true, {}, 1, "the blurred copy's quad"},
    };
    for (const Row& r : rows) {
        TDrawerFixture f(40, 40);
        TOwned<TImage> pic = MakePicture(16, 16);
        TPictureItem p;
        p.Image = pic.get();
        p.X = 10.5f; // half a pixel off: the strips blend the edges there
        p.Y = 10;
        p.Params.AntiAliased = r.antiAliased;
        p.Params.SimpleBlur = r.blur;
        p.Params.Crop = r.crop;
        f.Frame({&p, nullptr});
        // A reference is enough here, as the list is read before the next frame is drawn.
        const std::vector<TAffinn*>& quads = f.Drawer->LayerA()->LastFrame();
        ASSERT_EQ(quads.size(), r.quads) << r.why;
        auto* wrapper = dynamic_cast<TAffinnWrapper*>(pic->GetDependents()->Get(0));
        ASSERT_NE(wrapper, nullptr);
        TAffinn* owner = wrapper->Quad;
        // The picture comes after its strips and so is last. With blur the quad in the frame is
        // the blurred copy, which belongs to the picture's own quad and is not a wrapper of its
        // own.
        EXPECT_EQ(quads.back(), r.blur ? owner->ExistingBlurredQuad() : owner) << r.why;
        if (r.antiAliased && r.quads == 5) {
            // The strips fade the edge out: the pixel the left edge crosses is partly lit.
            const TFColor left = f.Window.Pixel(10, 16);
            EXPECT_GT(left.B, 0) << r.why;
            EXPECT_LT(left.B, PatternAt(0, 6).B) << r.why;
        }
        f.Window.ClearCalls();
        f.Frame({&p, nullptr});
        EXPECT_EQ(f.Window.CountOf(TPresentCall::BitBlt), 0) << r.why << ": settled";
    }
}

} // namespace

namespace {

// A fade of two unchanged slides by alternate lines: with an even height the display rows
// presented are the rows the effect blended in the same frame; with an odd one, the rows it
// blended the frame before.
TEST(AffinnDrawerEffects, AlternateLinesFollowTheFadesRowParity) {
    ForceWindowsVersionCode(8);
    InitVistaPresentFlag();
    for (int height : {16, 15}) {
        TTwoSlides f(24, height, 2, 1);
        f.At(10);
        std::vector<std::vector<int>> blended; // per frame, display rows the effect changed
        std::vector<std::vector<int>> shown;   // per frame, display rows presented
        for (int step = 1; step <= 3; ++step) {
            // The first frame of the pair is already drawn, so the output surface exists, and the
            // same one is read before and after the next frame.
            TGdiEffSurface& out = *f.Drawer->EffectOutput();
            std::vector<TFColor> before;
            for (int y = 0; y < height; ++y)
                before.push_back(out.Bitmap()->Pixels24(height - 1 - y)[3]);
            f.Window.ClearCalls();
            // Steps of one percent keep the fade tracked, which the presentation by alternate
            // lines depends on.
            f.At(10 + step);
            std::vector<int> changed, presented;
            for (int y = 0; y < height; ++y)
                if (!(out.Bitmap()->Pixels24(height - 1 - y)[3] == before[size_t(y)]))
                    changed.push_back(y);
            // In this mode a blit is one line high, so its top is the display line, and it can be
            // compared with the lines found changed above.
            for (const TRect& b : f.Blits())
                presented.push_back(b.Top);
            blended.push_back(changed);
            shown.push_back(presented);
        }
        // Starts at the second recorded frame, because with an odd height the lines are compared
        // with those blended one frame earlier.
        for (size_t k = 1; k < 3; ++k) {
            ASSERT_FALSE(shown[k].empty());
            if (height % 2 == 0)
                EXPECT_EQ(shown[k], blended[k]) << "even height, frame " << k;
            else
                EXPECT_EQ(shown[k], blended[k - 1]) << "odd height, frame " << k;
        }
    }
    ResetWindowsVersionCode();
    InitVistaPresentFlag();
}

} // namespace
