/*
 * Runs the program starters against a real helper, winRunMarker.exe, which is expected beside the
 * test program. Each start of the helper adds a line to a log with its command line, working
 * folder and start-up flags, and the tests compare those lines with what they asked for. Shell
 * starts do not wait, so their tests poll with WaitForMarks; after RunAndWait or a wait on the
 * process handle, ReadMarks is enough. The fixture supplies the folder, the log and a live
 * application, whose message handling drives the timer tests.
 */
#include "KivLib2/KivViewer/winKivRunProgram.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>
#include <shellapi.h>

namespace {

// Copies code unit by code unit. Both character types are 16 bits wide on Windows, so surrogate
// pairs come through unchanged; U does the reverse.
std::wstring W(const WideString& s) {
    return std::wstring(s.begin(), s.end());
}
WideString U(const std::wstring& s) {
    return WideString(s.begin(), s.end());
}

// Cuts at the last backslash and drops it: C:\a\b.exe gives C:\a. A path without a backslash comes
// back whole, because npos as a length takes everything.
WideString Folder(const WideString& path) {
    return path.substr(0, path.find_last_of(u'\\'));
}

WideString SelfPath() {
    wchar_t self[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    return U(self);
}

// Every line the marker wrote: its command line and its working folder.
struct TMark {
    WideString CommandLine;
    WideString Folder;
    WideString StartMode; // "FLAGS,SHOW" of the child's start-up information
};

// Returns the marks in the order they were written, or an empty list while the log does not exist
// yet, which lets WaitForMarks call it before the first child has run.
std::vector<TMark> ReadMarks(const WideString& log) {
    std::vector<TMark> marks;
    // Sharing for writing lets the log be opened while a marker still has it open to write.
    HANDLE file = CreateFileW(W(log).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return marks;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    // Only whole lines: a marker may be writing the last one.
    size_t start = 0;
    // Each pass takes the text up to the next line feed; a rest without one is left for a later
    // read.
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        WideString text = UTF8ToWide(std::string_view(bytes).substr(start, end - start));
        // A line is split at its first two tabs into command line, folder and start mode. When a
        // tab is missing, the fields after it stay empty rather than failing.
        size_t tab = text.find(u'\t');
        WideString rest = tab == WideString::npos ? u"" : text.substr(tab + 1);
        size_t tab2 = rest.find(u'\t');
        marks.push_back({text.substr(0, tab), rest.substr(0, tab2),
                         tab2 == WideString::npos ? u"" : rest.substr(tab2 + 1)});
    }
    return marks;
}

// The shell starts programs without waiting for them: wait for the marks (or give up).
std::vector<TMark> WaitForMarks(const WideString& log, size_t count) {
    // 600 rounds of 50 ms give up after about 30 seconds. The result can then be shorter than
    // count, and it can also be longer, so callers check the exact size themselves.
    for (int i = 0; i < 600; ++i) {
        std::vector<TMark> marks = ReadMarks(log);
        if (marks.size() >= count)
            return marks;
        Sleep(50);
    }
    return ReadMarks(log);
}

// Gives each test an empty folder, a log path and an initialized application. The marker program
// itself stays beside the test executable; tests that need another name or folder make a copy.
class RunProgram : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The name depends on the process alone, so all tests of one run use the same folder.
        // TearDown has to remove it, or marks of an earlier test would be counted in the next.
        m_dir = U(temp) + u"kivrun" + U(std::to_wstring(GetCurrentProcessId()));
        CreateDirectoryW(W(m_dir).c_str(), nullptr);
        m_log = m_dir + u"\\marks.txt";
        m_marker = Folder(SelfPath()) + u"\\winRunMarker.exe";
        InitializeApplicationUnit();
        m_app = CreateApplication();
        m_app->Initialize();
        // Discards boxes captured earlier, so that a test counts its own.
        TakeCapturedMessageBoxes();
    }
    void TearDown() override {
        if (!m_app->Finalized())
            m_app->Finalize();
        m_app->Free();
        TakeCapturedMessageBoxes();
        // The marker copies may still be running for a moment.
        for (int i = 0; i < 100; ++i) {
            SHFILEOPSTRUCTW op{};
            // SHFileOperationW expects a list of paths closed by two nulls: one is added here, the
            // other comes with c_str.
            WideString from = m_dir + u'\0';
            op.wFunc = FO_DELETE;
            op.pFrom = reinterpret_cast<const wchar_t*>(from.c_str());
            op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
            // A running program's file cannot be deleted, so success also requires that the folder
            // is gone. Otherwise it tries again, for about 5 seconds in all.
            if (SHFileOperationW(&op) == 0 &&
                GetFileAttributesW(W(m_dir).c_str()) == INVALID_FILE_ATTRIBUTES)
                break;
            Sleep(50);
        }
    }
    // A copy of the marker under another name in a folder below the test folder.
    WideString CopyMarker(const WideString& folder, const WideString& name) {
        WideString dir = m_dir + u"\\" + folder;
        CreateDirectoryW(W(dir).c_str(), nullptr);
        WideString path = dir + u"\\" + name;
        // A failed copy is recorded but does not stop the test; the path is returned either way.
        // An existing file of that name is overwritten.
        EXPECT_TRUE(CopyFileW(W(m_marker).c_str(), W(path).c_str(), FALSE));
        return path;
    }
    WideString Quoted(const WideString& s) { return u"\"" + s + u"\""; }

    WideString m_dir, m_log, m_marker;
    TRixApplication* m_app = nullptr;
};

TEST_F(RunProgram, CommandListStartsEachCommandWithItsParameters) {
    WideString spaced = CopyMarker(u"with blank", u"mark er.exe");
    // A parameter text holding a double quote goes to the program as one parameter, so the
    // log is named without quotes (the temporary folder has no blanks).
    WideString text = Quoted(m_marker) + u" " + m_log + u" 0 first," + Quoted(spaced) + u" " +
                      m_log + u" 0 second";
    ExecuteCommandList(text, m_dir, nullptr);
    std::vector<TMark> marks = WaitForMarks(m_log, 2);
    ASSERT_EQ(marks.size(), 2u);
    // The two programs run side by side and may log in either order. Bit 1 stands for the first
    // and bit 2 for the second, so 3 means that both were seen, which two marks of the same
    // program would not give.
    int seen = 0;
    for (const TMark& m : marks) {
        if (m.CommandLine.find(u"first") != WideString::npos) {
            EXPECT_NE(m.CommandLine.find(u"winRunMarker.exe"), WideString::npos);
            seen |= 1;
        }
        if (m.CommandLine.find(u"second") != WideString::npos) {
            EXPECT_NE(m.CommandLine.find(u"mark er.exe"), WideString::npos)
                << "the quoted path with blanks was started";
            seen |= 2;
        }
    }
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(TakeCapturedMessageBoxes().empty());
}

TEST_F(RunProgram, RefusedWordAnywhereRunsNothingAndShowsOneMessage) {
    // The marker command stands first, in the middle, or alone with a redirection. A list that was
    // carried out in part would therefore leave a mark in the log.
    const WideString lists[] = {
        Quoted(m_marker) + u" " + Quoted(m_log) + u" 0, format c:",
        u"cmd /c echo x," + Quoted(m_marker) + u" " + Quoted(m_log) + u" 0,del x",
        Quoted(m_marker) + u" " + Quoted(m_log) + u" 0 > out.txt",
    };
    for (const WideString& text : lists) {
        ExecuteCommandList(text, m_dir, nullptr);
        // Taking the boxes in every round empties the capture, so the count of one holds for each
        // list separately.
        std::vector<TMessageBoxCall> boxes = TakeCapturedMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].TextA,
                  "Command line contains prohibited command and will not be performed.");
        EXPECT_EQ(boxes[0].CaptionA, "");
    }
    // Anything started would have been started before the message.
    Sleep(1000);
    EXPECT_TRUE(ReadMarks(m_log).empty());
}

TEST_F(RunProgram, MissingFileIsTriedInTheShowFolder) {
    WideString copy = CopyMarker(u"show", u"runmark.exe");
    WideString showDir = Folder(copy);
    wchar_t old[MAX_PATH * 2] = {};
    GetCurrentDirectoryW(MAX_PATH * 2, old);
    // The test folder holds no runmark.exe, so the plain name is not found in the current folder
    // and the retry in the show folder is needed.
    SetCurrentDirectoryW(W(m_dir).c_str());
    ExecuteCommandList(u"runmark.exe", showDir + u"\\", nullptr);
    // Restored before the wait and the assertions, because Windows does not remove a folder that
    // is a process's current one, and TearDown has to remove this one.
    SetCurrentDirectoryW(old);
    std::vector<TMark> marks = WaitForMarks(showDir + u"\\runmarker.txt", 1);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].Folder, showDir) << "the retry runs with the show folder as working folder";
    EXPECT_EQ(marks[0].StartMode, u"1,5") << "the shell shows what it starts (SW_SHOW)";
}

TEST_F(RunProgram, RunAndWaitGivesTheExitCodeAndTheOwnerHandle) {
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    struct TRow {
        HWND Window;
        uint8_t Version; // 0: the real one; 4 drives the ANSI start
        int Code;
    };
    // The exit codes differ from row to row, so a value left from an earlier row cannot pass for
    // the right one.
    const TRow rows[] = {{nullptr, 0, 7}, {owner, 0, 3}, {owner, 4, 12}};
    // The log grows over all rows, so the mark of row n has index n and the size must be one more.
    size_t line = 0;
    for (const TRow& r : rows) {
        if (r.Version)
            ForceWindowsVersionCode(r.Version);
        uint32_t code = 0;
        RunAndWait(r.Window,
                   Quoted(m_marker) + u" " + Quoted(m_log) + u" " + U(std::to_wstring(r.Code)),
                   code);
        // Done before the assertions, since a failing ASSERT leaves the test and would keep the
        // forced version for later tests.
        ResetWindowsVersionCode();
        EXPECT_EQ(code, static_cast<uint32_t>(r.Code));
        EXPECT_FALSE(ChildProcessRunning());
        std::vector<TMark> marks = ReadMarks(m_log);
        ASSERT_EQ(marks.size(), line + 1) << "the child ended before RunAndWait returned";
        WideString tail =
            u" -ownerwnd " + U(std::to_wstring(reinterpret_cast<uintptr_t>(r.Window)));
        WideString& cmd = marks[line].CommandLine;
        if (r.Window) {
            // Guards the unsigned subtraction below, which would wrap for a command line shorter
            // than the tail.
            ASSERT_GE(cmd.size(), tail.size());
            EXPECT_EQ(cmd.substr(cmd.size() - tail.size()), tail);
        } else {
            EXPECT_EQ(cmd.find(u"-ownerwnd"), WideString::npos);
        }
        ++line;
    }
    DestroyWindow(owner);
}

TEST_F(RunProgram, StartModesReachTheChild) {
    struct TRow {
        int32_t Mode;
        const char16_t* Seen; // dwFlags, wShowWindow
    };
    // Mode 7 is not a known mode and has to look like mode 0 to the child.
    const TRow rows[] = {{0, u"0,0"}, {1, u"1,0"}, {2, u"1,3"}, {3, u"1,6"}, {7, u"0,0"}};
    size_t line = 0;
    for (bool wide : {true, false}) {
        for (const TRow& r : rows) {
            PROCESS_INFORMATION info{};
            WideString cmd = Quoted(m_marker) + u" " + Quoted(m_log) + u" 0";
            ASSERT_TRUE(wide ? StartProcessW(cmd, info, r.Mode) : StartProcessA(cmd, info, r.Mode));
            // StartProcessW and StartProcessA do not wait. Waiting here makes sure that the mark
            // is written and that the marks stay in the order of the rows.
            WaitForSingleObject(info.hProcess, 60000);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            std::vector<TMark> marks = ReadMarks(m_log);
            ASSERT_EQ(marks.size(), line + 1);
            EXPECT_EQ(marks[line].StartMode, r.Seen) << "mode " << r.Mode << " wide " << wide;
            ++line;
        }
    }
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(StartProcessW(u"C:\\no\\such\\program.exe", info, 0));
    EXPECT_FALSE(StartProcessA(u"C:\\no\\such\\program.exe", info, 0));
}

TEST_F(RunProgram, TheApplicationNameIsTheProgramThatStarts) {
    // The command line's first word names no program: only the application name can start
    // the marker, wide and ANSI.
    WideString spaced = CopyMarker(u"with blank", u"mark er.exe");
    const WideString line = u"\"C:\\no\\such\\program.exe\" " + Quoted(m_log) + u" 9";
    size_t seen = 0;
    for (uint8_t version : {uint8_t(0), uint8_t(4)}) {
        SCOPED_TRACE(version == 0 ? "wide" : "ANSI");
        if (version)
            ForceWindowsVersionCode(version);
        uint32_t code = 0;
        // Without a window no -ownerwnd text is appended, which is why the logged command line can
        // be compared with the whole of line below.
        RunAndWait(nullptr, line, code, spaced);
        ResetWindowsVersionCode();
        EXPECT_EQ(code, 9u);
        std::vector<TMark> marks = ReadMarks(m_log);
        ASSERT_EQ(marks.size(), ++seen);
        EXPECT_EQ(marks.back().CommandLine, line) << "the command line reaches it unchanged";
    }
}

TEST_F(RunProgram, RunAndWaitGivesMinusOneWhenNothingStarts) {
    // Starts at 0, so the expected 0xFFFFFFFF must have been written by RunAndWait.
    uint32_t code = 0;
    RunAndWait(nullptr, u"C:\\no\\such\\program.exe", code);
    EXPECT_EQ(code, 0xFFFFFFFFu);
    EXPECT_FALSE(ChildProcessRunning());
}

// Timer ticks during the wait: each records whether the child flag was set.
int g_ticks = 0;
int g_ticksWhileChild = 0;
bool g_terminateOnTick = false;
// A timer without a window calls back when its message is dispatched, so ticks are counted only
// while somebody handles messages. In these tests that is the loop in RunAndWait.
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    ++g_ticks;
    if (ChildProcessRunning())
        ++g_ticksWhileChild;
    if (g_terminateOnTick && RixApplication())
        RixApplication()->Terminate();
}

TEST_F(RunProgram, TimersRunWhileTheChildRuns) {
    g_ticks = g_ticksWhileChild = 0;
    g_terminateOnTick = false;
    // With no window, SetTimer ignores the id passed in and returns a new one, which KillTimer
    // needs.
    UINT_PTR timer = SetTimer(nullptr, 0, 10, &Tick);
    uint32_t code = 0;
    // The child sleeps 1.5 s, so the 10 ms timer falls due while it runs.
    RunAndWait(nullptr, Quoted(m_marker) + u" " + Quoted(m_log) + u" 5 1500", code);
    KillTimer(nullptr, timer);
    EXPECT_EQ(code, 5u);
    EXPECT_GT(g_ticks, 0);
    // Equal counts mean that no tick was delivered while the child flag was clear.
    EXPECT_EQ(g_ticksWhileChild, g_ticks);
    EXPECT_FALSE(ChildProcessRunning());
}

TEST_F(RunProgram, TerminatedApplicationStopsWaiting) {
    g_ticks = g_ticksWhileChild = 0;
    g_terminateOnTick = true;
    UINT_PTR timer = SetTimer(nullptr, 0, 10, &Tick);
    uint32_t code = 0;
    // The first tick calls Terminate from inside ProcessMessages, and the loop leaves right after
    // it, long before the 3 seconds are over.
    RunAndWait(nullptr, Quoted(m_marker) + u" " + Quoted(m_log) + u" 5 3000", code);
    KillTimer(nullptr, timer);
    g_terminateOnTick = false;
    EXPECT_EQ(code, 0xFFFFFFFFu) << "a child still running leaves -1";
    EXPECT_TRUE(m_app->Terminated());
    EXPECT_FALSE(ChildProcessRunning());
    // Let the child end before the folder is removed.
    WaitForMarks(m_log, 1);
    // The child sleeps 3000 ms, so 3200 ms outlast it however early its mark was written.
    Sleep(3200);
}

} // namespace
