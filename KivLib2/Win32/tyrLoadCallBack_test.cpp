/*
 * Drives the load callback through its modes on a fake platform, so that no test waits, sleeps or
 * touches the real process priority. The tests move the clock by hand, call the hook and compare
 * the recorded sleeps and priority changes with tables of expected values. The hook, the mode and
 * the records are global, so the fixture puts them into a known state before a test and restores
 * the hook, the mode and the platform after it.
 */
#include "KivLib2/Win32/tyrLoadCallBack.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock the test moves, and records of the sleeps and priority changes.
uint32_t g_now = 1000;
// Global because the platform table holds plain function pointers, which have no data argument to
// carry a recorder.
std::vector<uint32_t> g_sleeps;
std::vector<uint32_t> g_priorities;

uint32_t FakeTick() {
    return g_now;
}
void FakeSleep(uint32_t ms) {
    g_sleeps.push_back(ms);
}
void FakePriority(uint32_t priorityClass) {
    g_priorities.push_back(priorityClass);
}
const TLoadCallbackPlatform g_fake{&FakeTick, &FakeSleep, &FakePriority};

// Answers a message box call at once, so that a refused mode cannot leave the run waiting for a
// user.
int NoBox(const TMessageBoxCall&) {
    return 1;
}

class LoadCallback : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake goes in before the mode is set, so a priority change from leaving mode 2 lands
        // in the records, which are cleared below.
        m_oldPlatform = SetLoadCallbackPlatform(&g_fake);
        m_oldBox = SetMessageBoxHook(&NoBox);
        SetLoadCallbackMode(0);
        g_now = 1000;
        g_sleeps.clear();
        g_priorities.clear();
    }
    void TearDown() override {
        // Done while the fake platform is still in place: a test that ended in mode 2 would
        // otherwise change the real priority here.
        SetLoadCallbackMode(0);
        // Needed besides the mode change, which returns early when the mode is already 0 and would
        // leave a test's own callback installed after its object is gone.
        SetLoadCallback(nullptr);
        SetMessageBoxHook(m_oldBox);
        SetLoadCallbackPlatform(m_oldPlatform);
    }

private:
    const TLoadCallbackPlatform* m_oldPlatform = nullptr;
    TMessageBoxHook m_oldBox = nullptr;
};

TEST_F(LoadCallback, EachModeAnswersAndSleepsAsItShould) {
    struct TCase {
        const char* Shows;
        uint8_t Mode;
        bool GoesOn;
        std::vector<uint32_t> Sleeps; // over 13 calls one millisecond apart
    };
    const TCase cases[] = {
        {"mode 0 goes on and never sleeps", 0, true, {}},
        {"mode 1 yields with Sleep(0) on every sixth call", 1, true, {0, 0}},
        {"mode 2 sleeps with Sleep(1) on every sixth call", 2, true, {1, 1}},
        {"mode 3 stops every loop at once", 3, false, {}},
    };
    for (const TCase& c : cases) {
        // Going through mode 0 makes the switch to modes 1 to 3 a real change, which restarts the
        // sleep interval at the current time.
        SetLoadCallbackMode(0);
        SetLoadCallbackMode(c.Mode);
        g_sleeps.clear();
        int calls = 0;
        // With the switch at 1000 the calls run from 1001 to 1013. Sleeps fall due at 1006 and
        // 1012, and the last call is only 1 ms after the second, which gives two records.
        for (int i = 1; i <= 13; ++i) {
            ++g_now;
            EXPECT_EQ(CallLoadCallback(&calls), c.GoesOn) << c.Shows << ", call " << i;
            ++calls;
        }
        EXPECT_EQ(g_sleeps, c.Sleeps) << c.Shows;
        EXPECT_EQ(LoadCallbackMode(), c.Mode) << c.Shows;
    }
}

TEST_F(LoadCallback, ASleepIsDueOnlyMoreThanFiveMillisecondsAfterTheLast) {
    SetLoadCallbackMode(1); // the switch counts as the last sleep, at 1000
    struct TStep {
        uint32_t Now;
        bool Sleeps;
    };
    const TStep steps[] = {
        {1005, false}, // 5 ms is not more than 5
        {1006, true},  // 6 ms
        {1007, false}, // measured from the sleep at 1006
        {1100, true},  {1100, false},
    };
    for (const TStep& s : steps) {
        g_now = s.Now;
        g_sleeps.clear();
        CallLoadCallback(nullptr);
        EXPECT_EQ(g_sleeps.size(), s.Sleeps ? 1u : 0u) << "at " << s.Now;
    }
}

TEST_F(LoadCallback, PriorityFollowsEnteringAndLeavingModeTwo) {
    struct TStep {
        uint8_t Mode;
        std::vector<uint32_t> Priorities;
    };
    // The steps build on each other: each starts in the mode the one before it left, so their
    // order matters.
    const TStep steps[] = {
        {2, {HighPriorityClass}},   // entering mode 2
        {2, {}},                    // unchanged: nothing at all
        {1, {NormalPriorityClass}}, // leaving mode 2
        {3, {}},                    // neither side is mode 2
        {2, {HighPriorityClass}},
        {0, {NormalPriorityClass}},
    };
    for (const TStep& s : steps) {
        g_priorities.clear();
        SetLoadCallbackMode(s.Mode);
        EXPECT_EQ(g_priorities, s.Priorities) << "to mode " << int(s.Mode);
    }
}

TEST_F(LoadCallback, AModeAboveThreeChangesNothing) {
    SetLoadCallbackMode(2);
    g_priorities.clear();
    EXPECT_THROW(SetLoadCallbackMode(4), EAbort);
    EXPECT_EQ(LoadCallbackMode(), 2);
    EXPECT_TRUE(g_priorities.empty());
    EXPECT_THROW(SetLoadCallbackMode(4), EAbort) << "still refused, not taken as unchanged";
    // Mode 2 was entered at 1000 and the refused calls did not move that time, so 6 ms later a
    // sleep is due.
    g_now += 6;
    g_sleeps.clear();
    EXPECT_TRUE(CallLoadCallback(nullptr));
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{1}) << "mode 2's procedure is still installed";
    // The return to normal priority shows that mode 2 was still the remembered mode after both
    // refusals.
    SetLoadCallbackMode(1);
    EXPECT_EQ(g_priorities, std::vector<uint32_t>{NormalPriorityClass});
}

// A fake callback that records what it was called with and stops after a number of calls.
struct TFakeCallback {
    int Calls = 0;
    int StopAfter = 0;
    const void* LastSender = nullptr;
    static bool Call(void* data, const void* sender) {
        auto* self = static_cast<TFakeCallback*>(data);
        self->LastSender = sender;
        // The call is counted before the comparison, so StopAfter = 2 answers true, true, false,
        // and 0 stops at the first call.
        return ++self->Calls <= self->StopAfter;
    }
};

TEST_F(LoadCallback, AFakeReceivesTheSenderAndTheReferenceFollowsChanges) {
    // Taken once in mode 0 and used through all later changes, since it looks up the installed
    // callback on each call.
    TLoadCallback reference = LoadCallbackReference();
    int sender = 0;
    EXPECT_TRUE(reference(&sender));
    SetLoadCallbackMode(3);
    EXPECT_FALSE(reference(&sender)) << "a kept reference sees the later mode";

    TFakeCallback fake;
    fake.StopAfter = 2;
    const TLoadCallback fakeCallback{&TFakeCallback::Call, &fake};
    const TLoadCallback* before = SetLoadCallback(&fakeCallback);
    ASSERT_NE(before, nullptr);
    std::vector<bool> answers;
    for (int i = 0; i < 3; ++i)
        answers.push_back(reference(&sender));
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(fake.LastSender, &sender);

    // This must differ from the current mode 3, since setting the same mode again would return
    // early and keep the fake.
    SetLoadCallbackMode(0); // a mode change replaces the fake
    EXPECT_TRUE(CallLoadCallback(&sender));
    // Still the three calls made through the reference: the call after the mode change did not
    // reach the fake.
    EXPECT_EQ(fake.Calls, 3);
    EXPECT_TRUE(TLoadCallback{}(&sender)) << "a reference without code goes on";
}

} // namespace
