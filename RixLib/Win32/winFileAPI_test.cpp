/*
 * Exercises the two file gates against the real disk and process, and checks the path-form helpers
 * on fixed texts. Work that names no gate goes through the one SetFileAPI last put in place, a
 * process-wide setting, so tests that need a certain gate hold it in a scope that puts the former
 * one back. Files are made below a randomly named folder in the current directory, removed when
 * the test ends. Declaration order matters: the temporary folder must outlive the streams opened
 * in it, and open handles must be closed before its tree is removed.
 */
#include <windows.h>

#include "RixLib/Win32/winFileAPI.h"

#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrFileUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Cuts each 16-bit unit to 8 bits, so the result is the same text only for characters below 128.
std::string Narrow(const WideString& text) {
    return std::string(text.begin(), text.end());
}

WideString Repeat(WideChar c, size_t n) {
    return WideString(n, c);
}

TEST(LongPathForm, LiftsOnlyLongPathsWithoutThePrefix) {
    // 300 characters are past the threshold by themselves, so whatever stands before them makes a
    // long path.
    const WideString longTail = Repeat(u'x', 300);
    // Three characters of drive and backslash plus 244 make exactly 247, which is not yet longer
    // than the threshold; the row that appends one more has 248.
    const WideString atLimit = u"C:\\" + Repeat(u'x', LongPathThreshold - 3);
    struct {
        const char* Shows;
        WideString Input;
        WideString Expected;
    } cases[] = {
        {"a short path stays", u"C:\\a\\b.txt", u"C:\\a\\b.txt"},
        {"a path at the limit stays", atLimit, atLimit},
        {"one character more is lifted", atLimit + u"y", u"\\\\?\\" + atLimit + u"y"},
        {"a long drive path gets the prefix", u"C:\\" + longTail, u"\\\\?\\C:\\" + longTail},
        {"a long UNC path gets the UNC form", u"\\\\srv\\share\\" + longTail,
         u"\\\\?\\UNC\\srv\\share\\" + longTail},
        {"an already lifted path stays", u"\\\\?\\C:\\" + longTail, u"\\\\?\\C:\\" + longTail},
        {"an already lifted UNC path stays", u"\\\\?\\UNC\\s\\" + longTail,
         u"\\\\?\\UNC\\s\\" + longTail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LongPathForm(c.Input), c.Expected) << c.Shows;
}

// These inputs are short on purpose: the prefix is taken off whatever the length.
TEST(LongPathForm, ReturnedPathsLoseThePrefix) {
    struct {
        const char* Shows;
        WideString Input;
        WideString Expected;
    } cases[] = {
        {"drive form", u"\\\\?\\C:\\a", u"C:\\a"},
        {"UNC form comes back as the server form", u"\\\\?\\UNC\\srv\\sh\\a", u"\\\\srv\\sh\\a"},
        {"a plain path stays", u"C:\\a", u"C:\\a"},
        {"a server path stays", u"\\\\srv\\sh", u"\\\\srv\\sh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripLongPathPrefix(c.Input), c.Expected) << c.Shows;
}

TEST(SelectFileApi, OldWindowsGetsTheAnsiGate) {
    // The range takes in both edges of the 8-bit codes: 0 and 7 must give the wide gate, 1 and 6
    // the 8-bit one. Gates are compared by address, so each accessor has to return the same object
    // at every call.
    for (uint8_t code = 0; code <= 12; ++code) {
        bool ansi = code >= 1 && code <= 6;
        TFileGate* expected = ansi ? static_cast<TFileGate*>(&AnsiFileAPI()) : &WideFileAPI();
        EXPECT_EQ(&SelectFileApi(code), expected) << "code " << int(code);
    }
    EXPECT_NE(dynamic_cast<TWin9xFileAPI*>(&AnsiFileAPI()), nullptr);
    // This system is Windows 2000 or later: the chosen gate is the wide one.
    EXPECT_EQ(&FileAPI(), &WideFileAPI());
}

// Puts a gate in place for a test's lifetime.
class TGateScope {
public:
    // SetFileAPI hands back the gate it replaces. Scopes may nest, since they end in reverse order
    // and each restores what it found.
    explicit TGateScope(TFileGate& gate) : m_before(SetFileAPI(&gate)) {}
    ~TGateScope() { SetFileAPI(m_before); }

private:
    TFileGate* m_before;
};

class TTempFolder {
public:
    // The folder is made through the wide gate whichever one is in place. A constructor cannot use
    // the ASSERT macros, which return from the function, so a failed creation is reported and the
    // test goes on.
    TTempFolder() {
        std::random_device random;
        std::string tag = std::to_string(random() % 1000000000u);
        m_path = CurrentDirWithSlash(true) + u"kivgate_" + WideString(tag.begin(), tag.end());
        EXPECT_TRUE(WideFileAPI().CreateDirectory(m_path, nullptr));
    }
    // The tree may hold paths that only the wide gate reaches, so that gate is in place for the
    // removal whatever the test used.
    ~TTempFolder() {
        TGateScope wide(WideFileAPI());
        RemoveDirectoryTree(m_path);
    }
    const WideString& Path() const { return m_path; }
    WideString operator/(const WideString& name) const { return JoinPath(m_path, name); }

private:
    WideString m_path;
};

// Share mode 0 keeps others out while the stream is open, so it must be gone, as it is on return,
// before the file is opened again.
void Write(const WideString& path, const std::string& bytes) {
    TFileStream file(path, FileCreateAlways, 0, FileGenericWrite);
    file.WriteAnsiText(bytes);
}

// The text gets the file's size before it is filled. The count is cast to 32 bits, enough for the
// few bytes these tests write.
std::string Read(const WideString& path) {
    TFileStream file(path, FileOpenExisting, FileShareRead, FileGenericRead);
    AnsiString text(static_cast<size_t>(file.GetSize()), '\0');
    file.ReadAnsiText(text, 1, static_cast<int32_t>(text.size()));
    return text;
}

TEST(TFileAPI, LongPathsWorkThroughTheWideGate) {
    TGateScope wide(WideFileAPI());
    TTempFolder temp;
    // Four folders of 80 characters: every path below them is longer than MAX_PATH.
    WideString deep = temp.Path();
    // Each name stays within the 255 characters a single folder name may have; only the whole path
    // is too long for the plain form.
    for (WideChar c : {u'a', u'b', u'c', u'd'})
        deep = JoinPath(deep, Repeat(c, 80));
    // Four times 81 characters, separators included, add 324 to the temporary folder's path. The
    // check stops the test if the path were too short to prove anything.
    ASSERT_GT(deep.size(), 330u);
    ASSERT_TRUE(MakeDirectoryTree(deep)) << "error " << GetLastError();
    EXPECT_TRUE(DirectoryExistsW(deep));
    WideString file = JoinPath(deep, u"long.txt");
    Write(file, "deep content");
    EXPECT_TRUE(FileExistsW(file));
    EXPECT_EQ(Read(file), "deep content");

    // The same file reached through the system with the prefix written out.
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>((u"\\\\?\\" + file).c_str()), GENERIC_READ,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    // The handle was opened without delete sharing, so left open it would make the removal of the
    // tree fail.
    CloseHandle(h);

    TWin32FindDataW data;
    TFileHandle find = FileAPI().FindFirstFile(JoinPath(deep, u"*.txt"), data);
    ASSERT_NE(find, InvalidFileHandle);
    EXPECT_EQ(data.Name(), u"long.txt");
    // "deep content" is 12 bytes.
    EXPECT_EQ(data.FileSizeLow, 12u);
    FileAPI().FindClose(find);

    ASSERT_TRUE(ChangeCurrentDir(temp.Path()));
    WideString current = CurrentDirWithSlash(false);
    // The current directory goes back to the parent before the result is compared, because Windows
    // does not remove a folder that is a process's current directory.
    ASSERT_TRUE(ChangeCurrentDir(DirectoryOfPath(temp.Path(), false)));
    EXPECT_EQ(current, temp.Path());

    // Removing the first of the four folders has to walk down through all the long paths below it.
    EXPECT_TRUE(RemoveDirectoryTree(JoinPath(temp.Path(), Repeat(u'a', 80))));
    EXPECT_FALSE(FileExistsW(file));
}

TEST(TFileAPI, TheAnsiGateCannotReachLongPaths) {
    TTempFolder temp;
    // The slash operator binds tighter than the plus, so the first folder is joined to the
    // temporary path and the rest is appended as text: 282 characters before that path is even
    // counted.
    WideString deep =
        temp / Repeat(u'q', 120) + u"\\" + Repeat(u'r', 120) + u"\\" + Repeat(u's', 40);
    {
        // Only the creation needs a gate in place; the queries below call each gate directly.
        TGateScope wide(WideFileAPI());
        ASSERT_TRUE(MakeDirectoryTree(deep));
    }
    EXPECT_TRUE(WideFileAPI().GetFileAttributes(deep) & FileAttributeDirectory);
    EXPECT_EQ(AnsiFileAPI().GetFileAttributes(deep), InvalidFileAttributes)
        << "no long-path form on old Windows";
}

TEST(TWin9xFileAPI, CreatesReadsAndFindsFilesThroughTheAnsiFunctions) {
    TTempFolder temp;
    // Declared after the folder, so this scope ends first and the folder's clean-up starts from
    // the former gate.
    TGateScope ansi(AnsiFileAPI());
    // A name of the ANSI code page (Western: e acute), so the 8-bit calls can carry it.
    bool western = GetACP() == 1252;
    // On other code pages the accented letter might not survive the conversion, so a plain name is
    // used there.
    WideString name = western ? u"caf\u00e9 menu.txt" : u"cafe menu.txt";
    WideString folder = temp / u"sub\\deeper";
    ASSERT_TRUE(MakeDirectoryTree(folder));
    EXPECT_TRUE(DirectoryExistsW(folder));
    WideString path = JoinPath(folder, name);
    Write(path, "written through the 8-bit gate");

    // What the 8-bit gate made is what the wide gate sees.
    EXPECT_TRUE(WideFileAPI().GetFileAttributes(path) != InvalidFileAttributes);
    EXPECT_EQ(Read(path), "written through the 8-bit gate");
    {
        TGateScope wide(WideFileAPI());
        EXPECT_EQ(Read(path), "written through the 8-bit gate");
    }

    TWin32FindDataW data;
    TFileHandle find = FileAPI().FindFirstFile(JoinPath(folder, u"*.txt"), data);
    ASSERT_NE(find, InvalidFileHandle);
    EXPECT_EQ(data.Name(), name);
    // The text written is 30 bytes long.
    EXPECT_EQ(data.FileSizeLow, 30u);
    EXPECT_EQ(data.FileAttributes & FileAttributeDirectory, 0u);
    // The folder holds a single match, so the search ends here.
    EXPECT_FALSE(FileAPI().FindNextFile(find, data));
    // The 8-bit gate inherits this call from the wide one: closing takes a handle and no text.
    EXPECT_TRUE(FileAPI().FindClose(find));

    EXPECT_TRUE(FileAPI().MoveFileEx(path, JoinPath(folder, u"moved.txt"), 0));
    EXPECT_TRUE(FileExistsW(JoinPath(folder, u"moved.txt")));
    // Removes the tree while the 8-bit gate is still in place, so that listing and deleting are
    // tried through it too.
    EXPECT_TRUE(RemoveDirectoryTree(temp / u"sub"));
    EXPECT_FALSE(DirectoryExistsW(temp / u"sub"));
}

TEST(TWin9xFileAPI, ProcessTextsMatchTheWideGate) {
    WideString wideName, ansiName, wideDir, ansiDir, wideLine, ansiLine;
    ASSERT_TRUE(WideFileAPI().GetModuleFileName(nullptr, wideName));
    ASSERT_TRUE(AnsiFileAPI().GetModuleFileName(nullptr, ansiName));
    // Equality needs a path the ANSI code page can carry and that fits the 8-bit gate's
    // 260-character buffer.
    EXPECT_EQ(ansiName, wideName);
    // A null module means the running program, so the test must be built as an executable of this
    // name.
    EXPECT_EQ(ReplaceExtension(NameOfPath(wideName), u""), u"winFileAPI_test");
    ASSERT_TRUE(WideFileAPI().GetCurrentDirectory(wideDir));
    ASSERT_TRUE(AnsiFileAPI().GetCurrentDirectory(ansiDir));
    EXPECT_EQ(ansiDir, wideDir);
    ASSERT_TRUE(WideFileAPI().GetCommandLine(wideLine));
    ASSERT_TRUE(AnsiFileAPI().GetCommandLine(ansiLine));
    EXPECT_EQ(ansiLine, wideLine);
}

TEST(TFileAPI, ShortPathsAndVersionsThroughBothGates) {
    TTempFolder temp;
    // Spaces and a four-letter extension do not fit an 8.3 name, so the short path can differ from
    // the long one.
    WideString longName = temp / u"a rather long file name.text";
    Write(longName, "x");
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    WideString kernel = JoinPath(reinterpret_cast<const WideChar*>(system), u"kernel32.dll");

    for (TFileGate* gate :
         {static_cast<TFileGate*>(&WideFileAPI()), static_cast<TFileGate*>(&AnsiFileAPI())}) {
        const char* which = gate == &WideFileAPI() ? "wide" : "ansi";
        AnsiString shortPath;
        EXPECT_TRUE(gate->GetShortPathAnsi(longName, shortPath)) << which;
        // The short path names the same file.
        EXPECT_NE(GetFileAttributesA(shortPath.c_str()), INVALID_FILE_ATTRIBUTES) << which;

        AnsiString missing;
        EXPECT_FALSE(gate->GetShortPathAnsi(temp / u"missing.file", missing)) << which;
        // On failure the output still holds the path that was asked for, as 8-bit text.
        EXPECT_EQ(missing, Narrow(temp / u"missing.file")) << which;

        int64_t version = gate->GetFileVersionMS(kernel);
        EXPECT_GT(version, 0) << which;
        // The version is an unsigned 32-bit value in a 64-bit result, which leaves -1 free to mean
        // that there is none.
        EXPECT_LE(version, int64_t(0xFFFFFFFF)) << which;
        EXPECT_EQ(gate->GetFileVersionMS(longName), -1) << which << ": a text file has none";
    }
}

TEST(TFileAPI, SeekReportsPositionsAboveFourGigabytes) {
    TTempFolder temp;
    TFileStream file(temp / u"sparse.bin", FileCreateAlways, 0, FileGenericRead | FileGenericWrite);
    // 4294967301 has a high part of 1 and a low part of 5; a result that lost the high part would
    // be 5. Seeking past the end writes nothing, so the file takes no such room on the disk.
    const int64_t beyond = (int64_t(1) << 32) + 5;
    EXPECT_EQ(FileAPI().SeekFile(file.Handle(), FileSeekBegin, beyond), beyond);
    // Moving by 0 from the current place reads the position without changing it.
    EXPECT_EQ(FileAPI().SeekFile(file.Handle(), FileSeekCurrent, 0), beyond);
    // A low part of all ones is a position, not a failure.
    const int64_t allOnes = 0xFFFFFFFF;
    EXPECT_EQ(FileAPI().SeekFile(file.Handle(), FileSeekBegin, allOnes), allOnes);
    // A position before the start of the file is refused, and here -1 is the failure result.
    EXPECT_EQ(FileAPI().SeekFile(file.Handle(), FileSeekBegin, -1), -1);
}

} // namespace
