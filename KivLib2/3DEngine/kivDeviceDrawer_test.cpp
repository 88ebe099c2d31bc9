/*
 * Exercises the drawing layer without a device: recording drawers turn calls into text lines, and
 * small test items serve as the drawn content. A test sets a drawer up, draws, then compares the
 * taken lines or the event list with expected text. Items draw their children through the same
 * drawer, so nesting, events and unwinding after an exception can be seen from inside and outside
 * the call. TakeLines hands over what was recorded so far, so a call before the step under test
 * drops the lines of the setup.
 */
#include "KivLib2/3DEngine/kivDeviceDrawer.h"

#include "tests/support/RecordingDrawer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An item that draws one box and, when given, its children through the drawer; it may raise.
class TTestItem : public TDrawItem {
public:
    explicit TTestItem(std::string name) : Name(std::move(name)) {}
    // The nesting is noted before an exception can leave, so it is known for a failing item too. A
    // raising item leaves before the box and the children, so it adds no box line and its children
    // are not visited.
    void Draw(TDeviceDrawer& drawer) override {
        seenNesting = drawer.Nesting();
        if (Raise == 1)
            throw EDeviceLost();
        if (Raise == 2)
            throw EDeviceError();
        if (Raise == 3)
            throw std::runtime_error("item failed");
        TBoxRecord box;
        // With a zero pivot the corners are the position plus the axes: (1,2), (11,2), (11,7) and
        // (1,7). The nesting test searches for this very text, so new numbers here must be carried
        // over there.
        drawer.DrawBox(Point3(1, 2, 0), TPoint2F{0, 0}, Point3(10, 0, 0), Point3(0, 5, 0), box);
        for (TDrawItem* child : Children)
            drawer.DrawItem(child);
        Changed = false;
    }
    std::string Name;
    std::vector<TDrawItem*> Children;
    // 0 draws normally, 1 raises EDeviceLost, 2 EDeviceError and 3 a std::runtime_error.
    int Raise = 0;
    int32_t seenNesting = -1;
};

// The recording drawer with the events as codes and item names from the test items.
struct TEventDrawer : TRecordingDrawer {
    TEventDrawer() {
        ItemName = [](TDrawItem* item) { return static_cast<TTestItem*>(item)->Name; };
        SetDeviceEventHandler([this](TDeviceDrawer&, TDrawItem* item, int32_t code) {
            // An event with an item reads like 1:root; one without an item is the bare code, like
            // 0.
            Events.push_back(std::to_string(code) +
                             (item ? ":" + static_cast<TTestItem*>(item)->Name : ""));
        });
    }
    std::vector<std::string> Events;
};

int CountOf(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& l : lines)
        n += l.find(text) != std::string::npos;
    return n;
}

TEST(kivDeviceDrawer, RectHelpersFallBackToTheDeviceRect) {
    struct Row {
        const char* what;
        TRect clip, viewport;
        TSize logical;
        TRect wantClip, wantViewport;
        TSize wantLogical;
    };
    const TRect dev{0, 0, 640, 480};
    // A logical size needs both sides positive, so (0,600) and (800,-1) give the device's 640 x
    // 480. In the last row the clip's left 100 lies beyond its right 50 and the viewport has no
    // height (top and bottom are 10), and both give way to the device rectangle.
    const Row rows[] = {
        {"nothing set", {}, {}, {}, dev, dev, {640, 480}},
        {"all set",
         {10, 20, 100, 200},
         {5, 5, 50, 50},
         {800, 600},
         {10, 20, 100, 200},
         {5, 5, 50, 50},
         {800, 600}},
        {"logical (0,600) is not set", {}, {}, {0, 600}, dev, dev, {640, 480}},
        {"logical (800,-1) is not set", {}, {}, {800, -1}, dev, dev, {640, 480}},
        {"inverted clip counts as empty",
         {100, 0, 50, 10},
         {0, 10, 20, 10},
         {},
         dev,
         dev,
         {640, 480}},
    };
    for (const Row& r : rows) {
        TOwned<TRecordingDrawer> d(new TRecordingDrawer(640, 480));
        d->SetClipRect(r.clip);
        d->SetViewport(r.viewport, r.logical);
        EXPECT_EQ(d->GetClipRect(), r.wantClip) << r.what;
        EXPECT_EQ(d->GetViewport(), r.wantViewport) << r.what;
        EXPECT_EQ(d->GetLogicalSize(), r.wantLogical) << r.what;
    }
}

TEST(kivDeviceDrawer, FillOutsideClipPaintsTheNonEmptyBandsOpaque) {
    struct Row {
        const char* what;
        TRect clip;
        std::vector<std::string> want;
    };
    // The painted area is the 100 x 50 device grown by one pixel on each side, (-1,-1,101,51),
    // less the clip. The top and bottom bands take the full width and the side bands just the
    // clip's rows, so no pixel is painted twice. An empty clip falls back to the device rectangle,
    // which leaves the one-pixel strips.
    const Row rows[] = {
        {"empty clip: only the one-pixel frame",
         {},
         {"FillRect FF123456 (-1,-1,101,0)", "FillRect FF123456 (-1,0,0,50)",
          "FillRect FF123456 (100,0,101,50)", "FillRect FF123456 (-1,50,101,51)"}},
        {"centred clip",
         {10, 5, 90, 45},
         {"FillRect FF123456 (-1,-1,101,5)", "FillRect FF123456 (-1,5,10,45)",
          "FillRect FF123456 (90,5,101,45)", "FillRect FF123456 (-1,45,101,51)"}},
        {"clip beyond the frame leaves no band", {-1, -1, 101, 51}, {}},
    };
    for (const Row& r : rows) {
        TOwned<TRecordingDrawer> d(new TRecordingDrawer(100, 50));
        d->SetClipRect(r.clip);
        d->TakeLines();
        d->FillOutsideClip(0x00123456u);
        EXPECT_EQ(d->TakeLines(), r.want) << r.what;
    }
}

TEST(kivDeviceDrawer, SetOffset2DReportsANonZeroOffset) {
    struct Row {
        TPoint2F offset;
        bool want;
    };
    // One non-zero coordinate is enough, and -0.0f compares equal to zero, so it counts as no
    // offset.
    const Row rows[] = {{{0, -0.5f}, true}, {{0, 0}, false}, {{3, 0}, true}, {{-0.0f, 0}, false}};
    for (const Row& r : rows) {
        TOwned<TRecordingDrawer> d(new TRecordingDrawer);
        EXPECT_EQ(d->SetOffset2D(r.offset), r.want) << r.offset.x << "," << r.offset.y;
        EXPECT_EQ(d->HasOffset(), r.want);
    }
}

TEST(kivDeviceDrawer, OuterDrawItemBracketsTheFrameNestedOnlyTheItem) {
    TOwned<TEventDrawer> d(new TEventDrawer);
    TOwned<TTestItem> root(new TTestItem("root")), child(new TTestItem("child"));
    root->Children.push_back(child.get());
    d->DrawItem(root.get());
    // 0 and 3 come once, around the outermost call; 1 and 2 come around each item, the child's
    // pair inside the root's.
    EXPECT_EQ(d->Events,
              (std::vector<std::string>{"0", "1:root", "1:child", "2:child", "2:root", "3"}));
    EXPECT_EQ(root->seenNesting, 1);
    EXPECT_EQ(child->seenNesting, 2);
    EXPECT_EQ(d->Nesting(), 0);
    const std::vector<std::string> lines = d->TakeLines();
    EXPECT_EQ(CountOf(lines, "Present"), 1);
    EXPECT_EQ(CountOf(lines, "BeginFrame"), 1);
    // The child's lines are indented one step deeper than the root's.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "    DrawBox quad=(1.00,2.00)(11.00,2.00)"
                        "(11.00,7.00)(1.00,7.00) opacity=100.00 "
                        "fill=8 colors=FF000000,FF000000 ratio=1.00"),
              lines.end());
}

// A failing item gets no event 2, nor does the parent it unwinds through. Event 3 still closes the
// frame after EDeviceError or an ordinary exception, but not after EDeviceLost, and Present is not
// reached in any row. Nesting must be back at 0, or the next DrawItem would pass for a nested one.
TEST(kivDeviceDrawer, AFailingItemRestoresNestingAndEndsTheFrameUnlessTheDeviceIsLost) {
    struct Row {
        const char* what;
        int raise;
        bool nested; // the failing item is a child of the root
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"device lost at the root", 1, false, {"0", "1:bad"}},
        {"device error at the root", 2, false, {"0", "1:bad", "3"}},
        {"other exception at the root", 3, false, {"0", "1:bad", "3"}},
        {"device lost in a child", 1, true, {"0", "1:root", "1:bad"}},
        {"other exception in a child", 3, true, {"0", "1:root", "1:bad", "3"}},
    };
    for (const Row& r : rows) {
        TOwned<TEventDrawer> d(new TEventDrawer);
        TOwned<TTestItem> root(new TTestItem("root")), bad(new TTestItem("bad"));
        bad->Raise = r.raise;
        root->Children.push_back(bad.get());
        TDrawItem* drawn = r.nested ? root.get() : bad.get();
        bool raised = false;
        try {
            d->DrawItem(drawn);
        } catch (const EDeviceLost&) {
            raised = r.raise == 1;
        } catch (const EDeviceError&) {
            raised = r.raise == 2;
        } catch (const std::runtime_error&) {
            raised = r.raise == 3;
        }
        EXPECT_TRUE(raised) << r.what;
        EXPECT_EQ(d->Nesting(), 0) << r.what;
        EXPECT_EQ(d->Events, r.events) << r.what;
        EXPECT_EQ(CountOf(d->TakeLines(), "Present"), 0) << r.what;
    }
}

TEST(kivDeviceDrawer, DrawingWithoutAHandlerIsAFailedAssertion) {
    TOwned<TRecordingDrawer> d(new TRecordingDrawer);
    d->SetDeviceEventHandler(nullptr);
    TOwned<TTestItem> item(new TTestItem("x"));
    EXPECT_THROW(d->DrawItem(item.get()), EAbort);
    EXPECT_THROW(d->BeginFrame(), EAbort);
    EXPECT_EQ(d->Nesting(), 0);
}

// A drawer that keeps a cache object in every box it is given, as a device would.
struct TCachingDrawer : TRecordingDrawer {
    void DrawBox(TPoint3F position, TPoint2F pivot, TPoint3F axisX, TPoint3F axisY,
                 TBoxRecord& box) override {
        // Seen and LastBox are taken before the cache is made, so they show what the caller passed
        // in. A cache that is already there is kept, not replaced.
        Seen = box.RendererCache;
        LastBox = box;
        if (!box.RendererCache)
            box.RendererCache = new TCommonObject;
        TRecordingDrawer::DrawBox(position, pivot, axisX, axisY, box);
        if (RaiseAfter)
            throw EDeviceLost();
    }
    TCommonObject* Seen = nullptr;
    TBoxRecord LastBox;
    bool RaiseAfter = false;
};

// The first call starts with an empty slot and must bring back the new object; the second must
// hand that object in and leave it in place even though the drawer raises.
TEST(kivDeviceDrawer, DrawPlaneQuadKeepsTheRendererCacheInTheCallersSlot) {
    TOwned<TCachingDrawer> d(new TCachingDrawer);
    TCommonObject* slot = nullptr;
    // Three corners are given and the fourth follows: (110,20) + (10,70) - (10,20) = (110,70).
    DrawPlaneQuad(*d, {10, 20}, {110, 20}, slot, 0xFF00FF00u, {10, 70});
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(d->Seen, nullptr);
    EXPECT_EQ(d->LastBox.FillType, BoxFillSolid);
    EXPECT_EQ(d->LastBox.Color1, 0xFF00FF00u);
    EXPECT_EQ(d->TakeLines().back(), "DrawBox quad=(10.00,20.00)(110.00,20.00)(110.00,70.00)"
                                     "(10.00,70.00) opacity=100.00 fill=8 "
                                     "colors=FF00FF00,FF000000 ratio=1.00");
    TCommonObject* first = slot;
    d->RaiseAfter = true;
    EXPECT_THROW(DrawPlaneQuad(*d, {0, 0}, {1, 0}, slot, 0, {0, 1}), EDeviceLost);
    EXPECT_EQ(d->Seen, first);
    EXPECT_EQ(slot, first);
    // The slot's owner is the caller, so the object is freed here.
    FreeAndNil(slot);
}

TEST(kivDeviceDrawer, GrabImageWrapsTheCopyOrGivesNothing) {
    struct Row {
        bool capture, copies, wantImage;
    };
    // An image needs both Capture and a successful copy; either one false gives null.
    const Row rows[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Row& r : rows) {
        TOwned<TRecordingDrawer> d(new TRecordingDrawer(32, 16));
        d->Capture = r.capture;
        d->CopyResult = r.copies;
        TOwned<TImage> image = d->GrabImage();
        EXPECT_EQ(image != nullptr, r.wantImage);
        if (image) {
            EXPECT_EQ(image->Width(), 32);
            EXPECT_EQ(image->Height(), 16);
        }
        EXPECT_EQ(CountOf(d->TakeLines(), "CopyToBitmap 32x16"), 1);
    }
}

TEST(kivDeviceDrawer, RecordingDrawerComposesMaskedViewPortsThroughDrawItem) {
    TOwned<TRecordingDrawer> d(new TRecordingDrawer);
    struct TViewPort : TTestItem {
        using TTestItem::TTestItem;
        // DrawMasked draws the same item again, so the first Draw asks for the mask and the
        // second, at depth 2, counts as content. Without the depth test the item would ask for
        // itself without end. This is also why two DrawItem lines are expected for one call.
        void Draw(TDeviceDrawer& drawer) override {
            ++depth;
            if (depth == 1) {
                TMaskRecord mask;
                mask.Position = Point3(50, 50, 0);
                mask.AxisX = Point3(1, 0, 0);
                mask.AxisY = Point3(0, 1, 0);
                mask.Params.Opacity = 25;
                TMaskRecord masks[] = {mask};
                drawer.DrawMasked(this, masks, 1, 0x0000FF00u, nullptr);
            } else {
                ++contentDraws;
            }
            --depth;
        }
        int depth = 0, contentDraws = 0;
    };
    TOwned<TViewPort> vp(new TViewPort("vp"));
    d->ItemName = [](TDrawItem* item) { return static_cast<TTestItem*>(item)->Name; };
    d->DrawItem(vp.get());
    EXPECT_EQ(vp->contentDraws, 1);
    const std::vector<std::string> lines = d->TakeLines();
    EXPECT_EQ(CountOf(lines, "DrawMasked vp masks=1 fill=1 colour=0000FF00"), 1);
    EXPECT_EQ(CountOf(lines, "Mask nil shift=0 quad=(50.00,50.00)(50.00,50.00)(50.00,50.00)"
                             "(50.00,50.00) opacity=25.00"),
              1);
    EXPECT_EQ(CountOf(lines, "DrawItem vp"), 2);
}

} // namespace

// The cost drawer adds up what the other drawer says preparing each picture would take, each
// picture, variant and level once, and makes nothing.
TEST(kivDeviceDrawer, ThePrepareCostDrawerAddsUpWhatPreparingWouldTake) {
    // The price encodes the question: width times 1000 plus the level, so the total shows which
    // pictures and levels were asked for.
    struct TPricedDrawer : TRecordingDrawer {
        int64_t PrepareCost(TImage* image, const TImageDrawParams& params) override {
            ++Asked;
            return image->Width() * 1000 + params.MipShift;
        }
        int Asked = 0;
    } priced;
    TOwned<TImage> a =
        MakeImageFromBitmap(CreateSysBitmap(3, 2, PixelFormatR8G8B8()).release(), true, u"a");
    TOwned<TImage> b =
        MakeImageFromBitmap(CreateSysBitmap(5, 2, PixelFormatR8G8B8()).release(), true, u"b");
    TOwned<TImage> sameAsA = a->Clone();
    TImageDrawParams level1;
    level1.MipShift = 1;
    TPrepareCostDrawer counter(priced);
    EXPECT_TRUE(counter.Ready) << "ready as the other is";
    counter.PrepareImage(a.get(), {});
    counter.PrepareImage(sameAsA.get(), {}); // the same store: counted once
    counter.PrepareImage(a.get(), level1);   // another level of it: counted
    counter.PrepareImage(b.get(), {});
    counter.PrepareImage(nullptr, {});
    // 3000 is a at level 0, 3001 is a at level 1 and 5000 is b. The clone and the null picture add
    // nothing and are not even asked about, hence three questions.
    EXPECT_EQ(counter.Total, 3000 + 3001 + 5000);
    EXPECT_EQ(priced.Asked, 3);
    EXPECT_TRUE(priced.Lines().empty()) << "nothing reached the other drawer but the questions";
    // The base answer: the level's bytes until it is made.
    TRecordingDrawer plain;
    TOwned<TImage> lazy =
        MakeGeneratedImage(u"lazy", PixelFormatR8G8B8(), {8, 4}, [](int32_t, TSize size) {
            return TOwned<TBitmap>(
                CreateSysBitmap(size.cx, size.cy, PixelFormatR8G8B8()).release());
        });
    // Level 1 of an 8 x 4 picture is 4 x 2 pixels at 3 bytes, so 24 bytes. Once GetLevel has made
    // it, the answer is 0.
    EXPECT_EQ(plain.PrepareCost(lazy.get(), level1), 4 * 2 * 3);
    lazy->Store()->GetLevel(1);
    EXPECT_EQ(plain.PrepareCost(lazy.get(), level1), 0) << "made";
}
