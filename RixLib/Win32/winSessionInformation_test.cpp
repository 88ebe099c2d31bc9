/*
 * Drives the manager with session messages sent straight to the application window, so no real
 * lock is needed. Where the notification function is absent, the expected state is false
 * throughout, which is why bound enters each comparison.
 */
#include "RixLib/Win32/winSessionInformation.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

namespace {

TEST(winSessionInformation, LockAndUnlockNoticesSetTheFlag) {
    InitializeApplicationUnit();
    HMODULE wts = LoadLibraryA("WtsApi32");
    bool bound = wts && GetProcAddress(wts, "WTSRegisterSessionNotification");
    EXPECT_TRUE(bound) << "Wine and Windows from XP on have the notifications";
    if (bound) {
        EXPECT_THROW(IsSessionLocked(), EAbort) << "needs the application object";
    }
    FinalizeSessionInformationUnit();
    TRixApplication* app = CreateApplication();
    app->Initialize();
    EXPECT_FALSE(IsSessionLocked());
    struct Step {
        WPARAM code;
        bool locked;
    };
    // The middle code is neither lock nor unlock and must leave the flag as the step before set
    // it.
    const Step steps[] = {{WtsSessionLock, true}, {5, true}, {WtsSessionUnlock, false}};
    for (const auto& s : steps) {
        SendMessageW(app->Handle(), WmWtsSessionChange, s.code, 0);
        EXPECT_EQ(IsSessionLocked(), bound && s.locked) << s.code;
    }
    // The end event lets the window go; later notices change nothing.
    SendMessageW(app->Handle(), WmWtsSessionChange, WtsSessionLock, 0);
    app->Fire(app, AppEndEventId, nullptr);
    SendMessageW(app->Handle(), WmWtsSessionChange, WtsSessionUnlock, 0);
    // The unlock notice came after the hook was removed, so the lock sent before the end event
    // still stands.
    EXPECT_EQ(IsSessionLocked(), bound);
    FinalizeSessionInformationUnit();
    app->Finalize();
    app->Free();
    if (wts)
        FreeLibrary(wts);
}

} // namespace
