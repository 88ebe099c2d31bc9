/*
 * Checks the naming of the process mutex, the path canonicalization, the ownership rules and the
 * restoring of the saver setting against the real system. A second instance is played by a thread,
 * since mutex ownership belongs to threads and not to processes. Two events fix the order: the
 * first owner must hold the mutex before the second opens it, and must have ended before the
 * takeover is checked.
 */
#include "RixLib/Win32/winScreenSaverUtils.h"

#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrStringUtils.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The process id keeps test runs going on at the same time from sharing a mutex, which would make
// one look like another instance.
AnsiString TestMutexName(const char* tail) {
    return "Instance_ID_test_" + std::to_string(GetCurrentProcessId()) + "_" + tail;
}

TEST(winScreenSaverUtils, ProcessMutexIsNamedAfterTheCanonicalProgramPath) {
    InitializeWinScreenSaverUtilsUnit();
    TInstanceMutex& mutex = ProcessInstanceMutex();
    WideString canonical = CanonicalProgramPath(ProgramFileName());
    EXPECT_EQ(canonical, UpperCaseW(canonical)) << "one case";
    EXPECT_EQ(mutex.Name(), WideToAnsiText(InstanceMutexName(canonical)));
    ASSERT_NE(mutex.Handle(), nullptr);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(mutex.Handle(), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_FALSE(IsAnotherInstanceRunning()) << "this process is the first instance";
    EXPECT_EQ(IsAnotherInstanceRunning, &WinIsAnotherInstanceRunning);
}

TEST(winScreenSaverUtils, CanonicalPathIsTheLongFormInOneCase) {
    wchar_t shortPath[MAX_PATH] = {};
    auto* program = reinterpret_cast<const wchar_t*>(ProgramFileName().c_str());
    GetShortPathNameW(program, shortPath, MAX_PATH);
    WideString shortText(reinterpret_cast<const WideChar*>(shortPath));
    ASSERT_NE(shortText, ProgramFileName()) << "the test program's name has a short form";
    EXPECT_EQ(CanonicalProgramPath(shortText), CanonicalProgramPath(ProgramFileName()));
    EXPECT_EQ(CanonicalProgramPath(LowerCaseW(ProgramFileName())),
              CanonicalProgramPath(ProgramFileName()));
    // A path that does not exist has no long form, so the result is the given text in upper case.
    EXPECT_EQ(CanonicalProgramPath(u"C:\\No\\Such\\file.exe"), u"C:\\NO\\SUCH\\FILE.EXE");
}

TEST(winScreenSaverUtils, AnotherOwnerIsAnotherInstance) {
    // The first instance lives on another thread; the mutex stays owned while it lives.
    AnsiString shared = TestMutexName("shared");
    // Both events are manual-reset and start unsignalled, so a signal set before the other side
    // waits is not lost.
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread first([&] {
        TInstanceMutex mine(shared);
        EXPECT_FALSE(mine.AnotherInstanceRunning());
        SetEvent(started);
        WaitForSingleObject(stop, INFINITE);
        mine.Close(); // closed without release: abandoned once the thread ends
    });
    // Without this wait the second object could create the mutex itself and become its owner.
    WaitForSingleObject(started, INFINITE);
    {
        TInstanceMutex second(shared);
        EXPECT_TRUE(second.AnotherInstanceRunning()) << "same name, owner alive";
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(second.Handle(), &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "an opened mutex is not inheritable";
        TInstanceMutex other(TestMutexName("other"));
        EXPECT_FALSE(other.AnotherInstanceRunning()) << "another path, another mutex";
        SetEvent(stop);
        // The thread must have ended, not just closed its handle, for the mutex to count as
        // abandoned. The handle in second keeps the mutex object alive meanwhile, so the next wait
        // takes over that same mutex.
        first.join();
        EXPECT_FALSE(second.AnotherInstanceRunning()) << "an abandoned mutex is taken over";
    }
    CloseHandle(started);
    CloseHandle(stop);
    TInstanceMutex none;
    EXPECT_EQ(none.Handle(), nullptr);
    EXPECT_FALSE(none.AnotherInstanceRunning()) << "no mutex is no other instance";
    // The name is longer than MAX_PATH and has backslashes outside a namespace prefix, so opening
    // and creating both fail and the handle stays null.
    TInstanceMutex bad(AnsiString(300, 'x') + "\\bad\\name");
    EXPECT_FALSE(bad.AnotherInstanceRunning()) << "a failed creation is no other instance";
}

TEST(winScreenSaverUtils, SystemSettingIsPutBackAsItWas) {
    TWinScreenSaverSystem system;
    bool original = true;
    ASSERT_TRUE(system.GetActive(original));
    // Both starting values are needed: with false alone, a Restore that did nothing would pass.
    for (bool before : {false, true}) {
        system.SetActive(before);
        TScreenSaverState state(system);
        ASSERT_TRUE(state.Suspend());
        bool now = true;
        ASSERT_TRUE(system.GetActive(now));
        EXPECT_FALSE(now);
        state.Restore();
        ASSERT_TRUE(system.GetActive(now));
        EXPECT_EQ(now, before);
    }
    // The loop leaves the setting on, so the user's own value is written back.
    system.SetActive(original);
}

} // namespace
