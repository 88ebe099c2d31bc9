/*
 * Checks the holder against a fake allocator, which writes down each request as text such as "1 1
 * 640x480 hw" and hands out controllers with a fixed state. Fake controllers and drawers log their
 * destruction in one shared list, from which a test reads what was freed and in which order. That
 * list outlives the single test, so it is emptied before each part that is measured.
 */
#include "KivLib2/KivViewer/KivDrawController.h"

#include "RixLib/Win32/tyrScreen.h"
#include "tests/support/RecordingDrawer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string>& Freed() {
    static std::vector<std::string> log;
    return log;
}

class TFakeController : public TDrawController {
public:
    explicit TFakeController(uint32_t state) : State(state) {}
    ~TFakeController() override { Freed().push_back("controller"); }
    // The state stays as constructed: a controller that gives up goes on doing so until the
    // allocator puts another in its place.
    uint32_t QueryState() override {
        ++Queries;
        return State;
    }
    void GetClientSize(int32_t& w, int32_t& h) override {
        w = 320;
        h = 200;
    }
    void SetDrawer(TDeviceDrawer*) override {}
    void Draw(TDrawItem*) override { ++Draws; }
    uint32_t State;
    int Queries = 0;
    int Draws = 0;
};

class TFreedDrawer : public TRecordingDrawer {
public:
    ~TFreedDrawer() override { Freed().push_back("drawer"); }
};

struct TAllocator {
    bool Replace = false; // on a retry, replace the controller with a ready one
    uint32_t FirstState = DrawStateReady;
    std::vector<std::string> Calls;
    bool Allocate(TKivDrawController*, TOwned<TDrawController>& controller, int32_t retry,
                  bool& acceleration, int32_t mode, TSize size, TOwned<TDeviceDrawer>& drawer) {
        // Recorded before anything is changed, so a retry that turns acceleration off still shows
        // the "hw" it was called with.
        Calls.push_back(std::to_string(retry) + " " + std::to_string(mode) + " " +
                        std::to_string(size.cx) + "x" + std::to_string(size.cy) +
                        (acceleration ? " hw" : " sw"));
        if (retry == 0) {
            controller.reset(new TFakeController(FirstState));
            drawer.reset(new TFreedDrawer);
            return true;
        }
        if (!Replace)
            return false;
        acceleration = false;
        // The drawer slot is left alone here, which is why a replacement logs only "controller" as
        // freed.
        controller.reset(new TFakeController(DrawStateReady | DrawStateActive));
        return true;
    }
    TDrawControllerAllocator Method() {
        // The method is bound to this object, so the allocator has to be declared before the
        // holder that calls it and outlive it.
        return TDrawControllerAllocator::Bind<&TAllocator::Allocate>(this);
    }
};

TEST(KivDrawController, StartAsksTheAllocatorOnceWithTheRequestedSize) {
    struct Row {
        int32_t mode;
        TSize size;
        TSize expected;
    } rows[] = {
        {DrawModeWindow, {640, 480}, {640, 480}},
        {DrawModeBorderless, {800, 600}, {800, 600}},
        {DrawModeFullScreen, {640, 480}, Screen().GetScreenSize()},
    };
    for (const Row& r : rows) {
        TAllocator allocator;
        TOwned<TKivDrawController> holder(new TKivDrawController(allocator.Method()));
        EXPECT_EQ(holder->Step(), 0u) << "no controller yet";
        EXPECT_EQ(holder->GetSize(), (TSize{0, 0}));
        holder->Start(r.mode, r.size, true);
        // One call in all: the Step and GetSize made before Start did not reach the allocator.
        ASSERT_EQ(allocator.Calls.size(), 1u);
        EXPECT_EQ(allocator.Calls[0], "0 " + std::to_string(r.mode) + " " +
                                          std::to_string(r.expected.cx) + "x" +
                                          std::to_string(r.expected.cy) + " hw");
        EXPECT_EQ(holder->RequestedSize(), r.expected);
        // The client size comes from the fake controller, whatever size was requested.
        EXPECT_EQ(holder->GetSize(), (TSize{320, 200}));
        EXPECT_EQ(holder->Step(), uint32_t(DrawStateReady));
    }
}

TEST(KivDrawController, AGivingUpControllerIsReplacedOrReportedOncePerStep) {
    {
        TAllocator declines;
        declines.FirstState = DrawStateGiveUp;
        TOwned<TKivDrawController> holder(new TKivDrawController(declines.Method()));
        holder->Start(DrawModeWindow, {640, 480}, true);
        for (int pass = 1; pass <= 3; ++pass) {
            EXPECT_EQ(holder->Step(), uint32_t(DrawStateGiveUp));
            // Start made one call, so pass 1 ends with two calls and pass 3 with four.
            EXPECT_EQ(declines.Calls.size(), size_t(1 + pass)) << "one retry per pass";
        }
    }
    TAllocator replaces;
    replaces.FirstState = DrawStateGiveUp;
    replaces.Replace = true;
    TOwned<TKivDrawController> holder(new TKivDrawController(replaces.Method()));
    holder->Start(DrawModeWindow, {640, 480}, true);
    // Drops the entries left by the holder of the block above.
    Freed().clear();
    EXPECT_EQ(holder->Step(), uint32_t(DrawStateReady | DrawStateActive));
    EXPECT_EQ(replaces.Calls.back(), "1 1 640x480 hw");
    EXPECT_FALSE(holder->Acceleration()) << "the allocator fell back to software";
    EXPECT_EQ(Freed(), std::vector<std::string>{"controller"}) << "the replaced controller";
    holder->Draw(nullptr);
    EXPECT_EQ(static_cast<TFakeController*>(holder->Controller())->Draws, 1);
    Freed().clear();
    holder.reset();
    EXPECT_EQ(Freed(), (std::vector<std::string>{"controller", "drawer"}));
}

} // namespace
