/*
 * Runs the saver state against a fake system that keeps the setting in a field and logs each
 * change, so the final value and the number and order of calls can all be checked. The default
 * operations are called through the globals, which the whole process shares, so that test fills
 * them again after clearing them. The mutex name is compared with a literal, which pins the hashes
 * and their order.
 */
#include "RixLib/rixScreenSaverUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The system setting as a test sees it, and every change asked of it.
class TFakeSaverSystem : public TScreenSaverSystem {
public:
    // Writes active even when it reports failure, so the unreadable case with false stored shows
    // that the value is ignored.
    bool GetActive(bool& active) override {
        active = Active;
        return Readable;
    }
    void SetActive(bool active) override {
        Active = active;
        Calls.push_back(active ? "active 1" : "active 0");
    }
    void SetRunning(bool running) override { Calls.push_back(running ? "running 1" : "running 0"); }
    bool Active = true;
    bool Readable = true;
    std::vector<std::string> Calls;
};

TEST(rixScreenSaverUtils, DefaultsDoNothing) {
    InitializeScreenSaverUtilsUnit();
    EXPECT_FALSE(EnterScreenSaverMode());
    EXPECT_FALSE(SuspendScreenSaver());
    EXPECT_FALSE(ResumeScreenSaver());
    EXPECT_FALSE(IsAnotherInstanceRunning());
    FinalizeScreenSaverUtilsUnit();
    EXPECT_EQ(EnterScreenSaverMode, nullptr);
    InitializeScreenSaverUtilsUnit();
}

TEST(rixScreenSaverUtils, SuspendingPutsTheSettingBackAsItWas) {
    struct Case {
        bool activeBefore;
        bool readable;
        bool activeAfter;
        const char* what;
    };
    const Case cases[] = {
        {true, true, true, "on before: on again"},
        {false, true, false, "off before: stays off, not switched on"},
        {false, false, true, "unreadable: taken as on"},
    };
    for (const auto& c : cases) {
        TFakeSaverSystem system;
        system.Active = c.activeBefore;
        system.Readable = c.readable;
        TScreenSaverState state(system);
        EXPECT_TRUE(state.Suspend()) << c.what;
        EXPECT_FALSE(system.Active) << c.what;
        EXPECT_FALSE(state.Suspend()) << "twice: " << c.what;
        EXPECT_TRUE(state.Resume()) << c.what;
        EXPECT_EQ(system.Active, c.activeAfter) << c.what;
        EXPECT_FALSE(state.Resume()) << c.what;
        // Counted before the suspension below: the refused second Suspend and second Resume must
        // have made no call.
        EXPECT_EQ(system.Calls.size(), 2u) << "one change each way: " << c.what;
        // Suspended at exit: the same setting comes back.
        state.Suspend();
        // The new Suspend has read the setting afresh, and an unreadable one counted as on once
        // more.
        state.Restore();
        EXPECT_EQ(system.Active, c.activeAfter) << c.what;
        EXPECT_FALSE(state.Suspended());
    }
}

TEST(rixScreenSaverUtils, SaverModeMarksRunningAndEndsItAtExit) {
    TFakeSaverSystem system;
    TScreenSaverState state(system);
    EXPECT_TRUE(state.Enter());
    EXPECT_FALSE(state.Enter());
    EXPECT_FALSE(state.Suspend()) << "the running saver cannot suspend itself";
    EXPECT_FALSE(state.Resume());
    state.Restore();
    // The refused Enter, Suspend and Resume leave no entry, and Restore ends running without
    // switching the setting off.
    EXPECT_EQ(system.Calls, (std::vector<std::string>{"active 1", "running 1", "running 0"}));
}

TEST(rixScreenSaverUtils, InstanceMutexNameHashesPathFolderAndName) {
    // The pieces are the hash of the path, the hash of the folder C:\SHOWS, and the hash of
    // PLAYER.EXE with the name itself joined on.
    EXPECT_EQ(InstanceMutexName(u"C:\\SHOWS\\PLAYER.EXE"), u"Instance_ID104163237"
                                                           u"1560755"
                                                           u"228752037PLAYER.EXE");
    EXPECT_NE(InstanceMutexName(u"C:\\SHOWS\\PLAYER.EXE"),
              InstanceMutexName(u"C:\\OTHER\\PLAYER.EXE"));
}

} // namespace
