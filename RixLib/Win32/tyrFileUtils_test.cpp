/*
 * Checks the path utilities and the file gate against fixed expectations. The path-text tests
 * compare pure functions with literal results, so they touch no disk and hold on any host. The
 * file-system tests, except the one for the program's name, work inside a TTempFolder of their
 * own, fill it through WriteFile, the utilities or the gate, and look at the result through the
 * gate again. What they share is the process's current directory: temporary folders are made below
 * it, so a test that changes it has to put it back.
 */
#include "RixLib/Win32/tyrFileUtils.h"

#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/rixStreams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Cuts each UTF-16 unit down to one char, so only ASCII comes through intact: U+00E9 turns into
// the single byte E9, not its UTF-8 form C3 A9. It serves failure messages and host paths that
// hold plain ASCII.
std::string Narrow(const WideString& text) {
    return std::string(text.begin(), text.end());
}

// A table row for the functions that take one text. Shows is printed with a failed row, because
// EXPECT_EQ carries on with the rest of the table and the texts alone do not tell which rule
// broke.
struct TPathCase {
    const char* Shows;
    WideString Input;
    WideString Expected;
};

// The drive part ends before the slash that follows it: "\\srv\share\dir\f" gives "\\srv\share". A
// caller that needs the root has to add the "\" itself.
TEST(PathText, DriveOfPath) {
    const TPathCase cases[] = {
        {"drive letter", u"C:\\a\\b", u"C:"},
        {"drive alone", u"d:", u"d:"},
        {"server and share", u"\\\\srv\\share\\dir\\f", u"\\\\srv\\share"},
        {"share without a further slash is the whole path", u"\\\\srv\\share", u"\\\\srv\\share"},
        {"server alone is the whole path", u"\\\\srv", u"\\\\srv"},
        {"relative path has none", u"a\\b", u""},
        {"rooted path without drive has none", u"\\a", u""},
        {"empty", u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveOfPath(c.Input), c.Expected) << c.Shows;
}

// One final slash is dropped before the last folder is cut off: "C:\a\b\" is treated as "C:\a\b"
// and leaves "C:\a\". For "C:\" only "C:" remains, which has no slash, so the result is empty;
// code that climbs from parent to parent can stop there.
TEST(PathText, DirectoryOfPath) {
    struct {
        const char* Shows;
        WideString Input;
        bool WithSlash;
        WideString Expected;
    } cases[] = {
        {"the final slash does not count", u"C:\\a\\b\\", true, u"C:\\a\\"},
        {"without the slash", u"C:\\a\\b\\", false, u"C:\\a"},
        {"file in a folder", u"C:\\a\\f.txt", false, u"C:\\a"},
        {"file at the root keeps the root slash", u"C:\\f.txt", true, u"C:\\"},
        {"root alone has no directory", u"C:\\", true, u""},
        {"no slash", u"f.txt", true, u""},
        {"empty", u"", true, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectoryOfPath(c.Input, c.WithSlash), c.Expected) << c.Shows;
}

TEST(PathText, NameOfPath) {
    const TPathCase cases[] = {
        {"file", u"C:\\a\\f.txt", u"f.txt"},
        {"one trailing slash ignored", u"C:\\a\\b\\", u"b"},
        {"no slash", u"f", u"f"},
        {"empty", u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameOfPath(c.Input), c.Expected) << c.Shows;
}

// The dot belongs to the result, so it can be handed to ReplaceExtension as it is. Only a dot
// after the last slash counts, and a dot with nothing behind it yields the empty text.
TEST(PathText, ExtensionOfPath) {
    const TPathCase cases[] = {
        {"simple", u"C:\\a\\f.txt", u".txt"},
        {"last dot counts", u"f.tar.gz", u".gz"},
        {"a name ending in a dot has none", u"C:\\a\\f.", u""},
        {"a dot in a folder name is no extension", u"C:\\a.b\\f", u""},
        {"none", u"f", u""},
        {"dot file", u"C:\\.cfg", u".cfg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtensionOfPath(c.Input), c.Expected) << c.Shows;
}

TEST(PathText, ReplaceExtension) {
    struct {
        const char* Shows;
        WideString Path;
        WideString Ext;
        WideString Expected;
    } cases[] = {
        {"bare extension gets a dot", u"file.txt", u"bak", u"file.bak"},
        {"dotted extension as given", u"file.txt", u".bak", u"file.bak"},
        {"empty removes the extension", u"file.txt", u"", u"file"},
        {"a path without extension gains one", u"C:\\a.b\\file", u"jpg", u"C:\\a.b\\file.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceExtension(c.Path, c.Ext), c.Expected) << c.Shows;
}

// The joint gets exactly one slash, whichever side brings it. An empty folder adds none, since
// "\b" would be a rooted path and no longer a relative one.
TEST(PathText, JoinPathAndTrailingSlash) {
    EXPECT_EQ(JoinPath(u"C:\\a", u"b"), u"C:\\a\\b");
    EXPECT_EQ(JoinPath(u"C:\\a\\", u"b"), u"C:\\a\\b");
    EXPECT_EQ(JoinPath(u"C:\\a\\", u"\\b"), u"C:\\a\\b");
    EXPECT_EQ(JoinPath(u"", u"b"), u"b");
    EXPECT_EQ(WithTrailingSlash(u"C:\\a"), u"C:\\a\\");
    EXPECT_EQ(WithTrailingSlash(u"C:\\a\\"), u"C:\\a\\");
}

// Folders are compared as whole names. "C:\a\bc" and "C:\a\b" agree in their first six characters
// but share only "C:\a", so the way leads up once and gives "..\b". Each base folder below the
// common part costs one "..\": from "C:\a\b\c\" to "C:\a\x.txt" these are b and c, hence two.
// Without a common drive or share the path comes back unchanged.
TEST(PathText, RelativePath) {
    struct {
        const char* Shows;
        WideString Base;
        WideString Path;
        WideString Expected;
    } cases[] = {
        {"below the base, case ignored, own case kept", u"C:\\Shows", u"c:\\shows\\a\\b.jpg",
         u"a\\b.jpg"},
        {"other drive stays", u"D:\\x", u"c:\\shows\\a\\b.jpg", u"c:\\shows\\a\\b.jpg"},
        {"base without a drive stays", u"x\\y", u"x\\y\\z", u"x\\y\\z"},
        {"sibling folder climbs once", u"C:\\a\\b", u"C:\\a\\c\\d", u"..\\c\\d"},
        {"shared prefix of a name is no common folder", u"C:\\a\\bc", u"C:\\a\\b", u"..\\b"},
        {"the base itself gives empty", u"C:\\a\\b", u"C:\\a\\b", u""},
        {"climbs twice", u"C:\\a\\b\\c\\", u"C:\\a\\x.txt", u"..\\..\\x.txt"},
        {"shares", u"\\\\srv\\sh\\a", u"\\\\SRV\\SH\\a\\f", u"f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelativePath(c.Base, c.Path), c.Expected) << c.Shows;
}

// Each leading "..\" takes one folder off the base, and the drive or share is the floor. With
// "C:\a" and "..\..\..\x" the first climb removes a, the other two change nothing, and x is joined
// to "C:". A rel with its own drive or share ignores the base.
TEST(PathText, ResolveRelativePath) {
    struct {
        const char* Shows;
        WideString Base;
        WideString Rel;
        WideString Expected;
    } cases[] = {
        {"one level up", u"C:\\a\\b", u"..\\c.txt", u"C:\\a\\c.txt"},
        {"trailing slash of the base ignored", u"C:\\a\\b\\", u"..\\c.txt", u"C:\\a\\c.txt"},
        {"no climb joins", u"C:\\a\\b", u"c.txt", u"C:\\a\\b\\c.txt"},
        {"two levels", u"C:\\a\\b\\c", u"..\\..\\d\\e", u"C:\\a\\d\\e"},
        {"a drive path stays", u"C:\\a", u"D:\\x", u"D:\\x"},
        {"a share path stays", u"C:\\a", u"\\\\srv\\s\\x", u"\\\\srv\\s\\x"},
        {"nothing left gives the cut base without slash", u"C:\\a\\b", u"..\\", u"C:\\a"},
        {"an extra slash after the climb is skipped", u"C:\\a\\b", u"..\\\\c", u"C:\\a\\c"},
        {"more climbs than folders stop at the root", u"C:\\a", u"..\\..\\..\\x", u"C:\\x"},
        {"climbs stop at the share", u"\\\\srv\\s\\a", u"..\\..\\x", u"\\\\srv\\s\\x"},
        {"empty rel gives the base", u"C:\\a\\b\\", u"", u"C:\\a\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveRelativePath(c.Base, c.Rel), c.Expected) << c.Shows;
}

// A fresh folder under the current directory, removed with everything in it at the end.
class TTempFolder {
public:
    // The random number keeps runs in the same directory apart; an existing folder counts as
    // success for MakeDirectoryTree, so a repeated name would go unnoticed. The check is an EXPECT
    // because gtest's ASSERT macros return from the function, which a constructor does not allow.
    TTempFolder() {
        std::random_device random;
        std::string tag = std::to_string(random() % 1000000000u);
        m_path = CurrentDirWithSlash(true) + u"kivfiles_" + WideString(tag.begin(), tag.end());
        EXPECT_TRUE(MakeDirectoryTree(m_path)) << Narrow(m_path);
    }
    // Also runs when an ASSERT leaves the test early. Locals die in reverse order, so a stream
    // declared after the folder is destroyed before the folder is removed; keep the folder the
    // first local of a test.
    ~TTempFolder() { RemoveDirectoryTree(m_path); }
    const WideString& Path() const { return m_path; }
    WideString operator/(const WideString& name) const { return JoinPath(m_path, name); }

private:
    // The object owns this folder on disk. A copy would delete it at its own end, so hand the
    // object on by reference.
    WideString m_path;
};

// Replaces a file that is there. The stream is opened with share mode 0 and closed before
// returning, so the test can open, move or delete the file at once.
void WriteFile(const WideString& path, const std::string& bytes) {
    TFileStream file(path, FileCreateAlways, 0, FileGenericWrite);
    file.WriteAnsiText(bytes);
    file.Close();
}

TEST(FileSystem, ExistsTellsFilesFromDirectories) {
    TTempFolder temp;
    WriteFile(temp / u"f.txt", "x");
    EXPECT_TRUE(FileExistsW(temp / u"f.txt"));
    EXPECT_FALSE(DirectoryExistsW(temp / u"f.txt"));
    EXPECT_TRUE(DirectoryExistsW(temp.Path()));
    EXPECT_FALSE(FileExistsW(temp.Path()));
    EXPECT_FALSE(FileExistsW(temp / u"missing"));
    EXPECT_FALSE(DirectoryExistsW(temp / u"missing"));
}

TEST(FileSystem, MakeDirectoryTreeMakesEveryParent) {
    TTempFolder temp;
    WideString deep = temp / u"a\\b\\c\\";
    EXPECT_FALSE(MakeDirectoryTree(u""));
    EXPECT_TRUE(MakeDirectoryTree(deep));
    EXPECT_TRUE(DirectoryExistsW(temp / u"a\\b\\c"));
    EXPECT_TRUE(MakeDirectoryTree(deep)) << "an existing directory is success";
    WriteFile(temp / u"file", "x");
    EXPECT_FALSE(MakeDirectoryTree(temp / u"file\\sub")) << "a file is in the way";
}

// Windows refuses to delete a read-only file, so the removal has to clear the attribute on the way
// down. The mark sits both on a file and on a folder with content, two places where the removal
// could stop halfway.
TEST(FileSystem, RemoveDirectoryTreeRemovesReadOnlyContent) {
    TTempFolder temp;
    WideString root = temp / u"tree";
    ASSERT_TRUE(MakeDirectoryTree(root + u"\\sub\\deeper"));
    WriteFile(root + u"\\a.txt", "a");
    WriteFile(root + u"\\sub\\b.txt", "b");
    WriteFile(root + u"\\sub\\deeper\\ro.txt", "c");
    ASSERT_TRUE(
        FileAPI().SetFileAttributes(root + u"\\sub\\deeper\\ro.txt", FileAttributeReadOnly));
    // Marked last, when everything below it is in place, so that the mark cannot hinder the setup.
    ASSERT_TRUE(FileAPI().SetFileAttributes(root + u"\\sub", FileAttributeReadOnly));
    EXPECT_TRUE(RemoveDirectoryTree(root + u"\\"));
    EXPECT_FALSE(DirectoryExistsW(root));
    EXPECT_FALSE(RemoveDirectoryTree(u""));
    EXPECT_FALSE(RemoveDirectoryTree(root)) << "nothing left to remove";
}

#ifndef _WIN32
// The link has to go as an entry of its own. A removal that took it for a folder and descended
// would delete precious.txt, which lies outside the tree.
TEST(FileSystem, RemoveDirectoryTreeLeavesTheTargetOfALinkedFolder) {
    TTempFolder temp;
    ASSERT_TRUE(MakeDirectoryTree(temp / u"keep"));
    WriteFile(temp / u"keep\\precious.txt", "p");
    ASSERT_TRUE(MakeDirectoryTree(temp / u"tree"));
    std::string target = Narrow(temp / u"keep");
    std::string link = Narrow(temp / u"tree\\link");
    // symlink is a direct POSIX call, and there "\" is an ordinary character of a name; without
    // the change the link would point at nothing.
    for (char& c : target)
        c = c == '\\' ? '/' : c;
    for (char& c : link)
        c = c == '\\' ? '/' : c;
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(RemoveDirectoryTree(temp / u"tree"));
    EXPECT_FALSE(DirectoryExistsW(temp / u"tree"));
    EXPECT_TRUE(FileExistsW(temp / u"keep\\precious.txt"));
}

// Names on the host are bytes: those that are no UTF-8 character come back one unit per
// byte instead of as broken surrogates.
TEST(FileSystem, HostNamesThatAreNoUTF8KeepTheirBytes) {
    // C3 A9 decodes to 3 * 64 + 29h = E9h, one unit; F0 9F 98 80 gives U+1F600, the pair D83D
    // DE00. F4 90 80 80 would be 110000h, one past the last code point, so its four bytes come
    // back as four units.
    const struct {
        const char* Shows;
        std::string Bytes;
        WideString Expected;
    } cases[] = {
        {"two-byte form", "b\xC3\xA9", u"b\u00E9"},
        {"four-byte form becomes a pair", "c\xF0\x9F\x98\x80", u"c\U0001F600"},
        {"cut sequence", "d\xC3", u"d\u00C3"},
        {"value beyond U+10FFFF", "e\xF4\x90\x80\x80", u"e\u00F4\u0090\u0080\u0080"},
        {"lead byte F7", "f\xF7\xBF\xBF\xBF", u"f\u00F7\u00BF\u00BF\u00BF"},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so that the search below meets a single name besides "." and
        // "..".
        TTempFolder temp;
        std::string host = Narrow(temp.Path());
        for (char& ch : host)
            ch = ch == '\\' ? '/' : ch;
        std::string file = host + "/" + c.Bytes;
        // Created with the host's own call, past the gate, so that the name on disk has exactly
        // these bytes.
        int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(fd, 0) << c.Shows;
        close(fd);
        TWin32FindDataW data;
        // "*.*" has to match names without a dot too, as it does on Win32; the names in this table
        // have none.
        TFileHandle find = FileAPI().FindFirstFile(temp.Path() + u"\\*.*", data);
        ASSERT_NE(find, InvalidFileHandle) << c.Shows;
        WideString found;
        // FindFirstFile has already delivered the first entry, so the body runs before
        // FindNextFile is asked.
        do {
            if (data.Name() != u"." && data.Name() != u"..")
                found = data.Name();
        } while (FileAPI().FindNextFile(find, data));
        FileAPI().FindClose(find);
        EXPECT_EQ(found, c.Expected) << c.Shows;
    }
}
#endif

TEST(FileSystem, CurrentDirectoryRoundTrip) {
    TTempFolder temp;
    WideString before = CurrentDirWithSlash(true);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), u'\\');
    EXPECT_NE(CurrentDirWithSlash(false).back(), u'\\');
    ASSERT_TRUE(ChangeCurrentDir(temp.Path()));
    // The texts can be compared directly because the folder's path was itself built from
    // CurrentDirWithSlash.
    EXPECT_EQ(CurrentDirWithSlash(false), temp.Path());
    EXPECT_FALSE(ChangeCurrentDir(temp / u"missing"));
    // Needed before the temporary folder is destroyed: Windows does not remove a process's current
    // directory, and later tests build their folders below it.
    ASSERT_TRUE(ChangeCurrentDir(before));
}

TEST(FileSystem, ProgramFileNameAndFolder) {
    const WideString& name = ProgramFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(FileExistsW(name)) << Narrow(name);
    // Ties the test to the name of its executable, so renaming the target means changing this
    // text. Dropping the extension makes it hold with and without ".exe".
    EXPECT_EQ(ReplaceExtension(NameOfPath(name), u""), u"tyrFileUtils_test");
    EXPECT_EQ(ProgramFolder(), DirectoryOfPath(name, true));
    EXPECT_EQ(ProgramFolder().back(), u'\\');
}

TEST(FileSystem, SaveStreamToFileWritesTheWholeStream) {
    TTempFolder temp;
    TStringStream source("0123456789");
    // Starting in the middle shows two things: the copy begins at 0 whatever the position is, and
    // the position is back at 4 afterwards.
    source.SetPosition(4);
    // 31 bytes against the 10 that follow; a file overwritten without being cut would keep its old
    // tail and fail the size check.
    WriteFile(temp / u"out.bin", "previous content that is longer");
    SaveStreamToFile(source, temp / u"out.bin");
    EXPECT_EQ(source.GetPosition(), 4);
    TFileStream file(temp / u"out.bin", FileOpenExisting, FileShareRead, FileGenericRead);
    AnsiString back(32, '\0');
    EXPECT_EQ(file.ReadAnsiText(back, 1, 32), 10);
    EXPECT_EQ(back.substr(0, 10), "0123456789");
    EXPECT_EQ(file.GetSize(), 10);
}

TEST(FileSystem, FindEnumeratesAFolderInWideFindData) {
    TTempFolder temp;
    WriteFile(temp / u"one.txt", "1");
    WriteFile(temp / u"two.txt", "22");
    ASSERT_TRUE(MakeDirectoryTree(temp / u"dir"));
    TWin32FindDataW data;
    TFileHandle find = FileAPI().FindFirstFile(temp.Path() + u"\\*.*", data);
    ASSERT_NE(find, InvalidFileHandle);
    std::vector<WideString> files;
    bool sawDir = false;
    do {
        // The size is appended as one character, '0' plus the size, which reads as a digit only up
        // to 9; keep the test files that small.
        if (data.Name() == u"dir")
            sawDir = (data.FileAttributes & FileAttributeDirectory) != 0;
        else if (data.Name() != u"." && data.Name() != u"..")
            files.push_back(data.Name() + u":" + static_cast<WideChar>(u'0' + data.FileSizeLow));
    } while (FileAPI().FindNextFile(find, data));
    EXPECT_TRUE(FileAPI().FindClose(find));
    // The order in which a folder's entries arrive is up to the file system.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<WideString>{u"one.txt:1", u"two.txt:2"}));
    EXPECT_TRUE(sawDir);
    EXPECT_EQ(FileAPI().FindFirstFile(temp / u"nothing*", data), InvalidFileHandle);
}

TEST(FileSystem, MoveFileExReplacesOnlyWhenAsked) {
    TTempFolder temp;
    WriteFile(temp / u"a", "a");
    WriteFile(temp / u"b", "bb");
    // The refused move must leave both files alone, as the next line moves the same pair again.
    EXPECT_FALSE(FileAPI().MoveFileEx(temp / u"a", temp / u"b", 0));
    EXPECT_TRUE(FileAPI().MoveFileEx(temp / u"a", temp / u"b", MoveFileReplaceExisting));
    EXPECT_FALSE(FileExistsW(temp / u"a"));
    TFileStream file(temp / u"b", FileOpenExisting, FileShareRead, FileGenericRead);
    // The size tells whose content survived: b held two bytes, a only one.
    EXPECT_EQ(file.GetSize(), 1);
    // The stream shares the file for reading only, so Windows would refuse the deletion while it
    // is open.
    file.Close();
    EXPECT_TRUE(FileAPI().DeleteFile(temp / u"b"));
    EXPECT_FALSE(FileAPI().DeleteFile(temp / u"b"));
}

} // namespace
