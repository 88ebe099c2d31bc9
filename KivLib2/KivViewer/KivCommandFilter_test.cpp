/*
 * Checks the command filter step by step and then the runner built on it. Tables of input and
 * expected result cover the reduction to a word or file name, the verdict, the list and command
 * splitting, and the quote removal. The runner is tested with a fake shell that records its calls,
 * so the order of attempts and their exact arguments are compared and no program is started. The
 * verdict test sets environment variables of its own process and removes them at the end.
 */
#include "KivLib2/KivViewer/KivCommandFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

// Sets (or, for null, removes) a variable of this process's environment.
void SetTestEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null and "" have the same effect there.
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// Shows is printed when a row fails and tells which rule the row stands for.
struct TWordCase {
    const char16_t* Command;
    const char16_t* Word;
    const char* Shows;
};

TEST(KivCommandFilter, ExtractCommandWord) {
    // The rows cover the steps in turn: signs dropped, blanks skipped, folders cut, then
    // everything from the first point on. In the last row the folder cut consumes the whole word,
    // which leaves it empty.
    const TWordCase cases[] = {
        {u"notepad.exe readme.txt", u"notepad", "the first word, without its extension"},
        {u"C:\\WINDOWS\\system32\\CMD.EXE /c dir", u"cmd", "folders and case"},
        {u"c:/tools/Format.com a:", u"format", "forward slashes are folders too"},
        {u"@del *.*", u"del", "a leading @ is dropped"},
        {u"  \tregedit", u"regedit", "leading blanks and tabs skipped"},
        {u"dir > out.txt", u">", "any redirection is the word >"},
        {u"\"C:\\Program Files\\App\\app.exe\" -x", u"app", "blanks inside quotes join"},
        {u"\"my del\" x", u"my_del", "a quoted blank becomes an underscore"},
        {u"|cmd", u"cmd", "a pipe sign is dropped"},
        {u"", u"", "an empty command"},
        {u"   ", u"", "only blanks"},
        {u"a.b.c", u"a", "cut from the first point"},
        {u"dir\\", u"", "a trailing backslash leaves nothing"},
    };
    for (const TWordCase& c : cases)
        EXPECT_EQ(ExtractCommandWord(c.Command), c.Word) << c.Shows;
}

struct TAllowCase {
    const char16_t* Command;
    bool Allowed;
    const char* Shows;
};

TEST(KivCommandFilter, IsCommandAllowed) {
    // One variable names a listed program and the other an ordinary one, so the rows show that the
    // value decides and not the reference itself. KIVTEST_UNSET is never set here and must be
    // absent from the surrounding environment.
    SetTestEnvironment("KIVTEST_SHELL", "C:\\Windows\\System32\\cmd.exe");
    SetTestEnvironment("KIVTEST_APP", "C:\\Apps\\viewer.exe");
    // Several refused rows pass the word check and fail only on the file: the quoted "cmd " gives
    // the word "cmd_", and "%KIVTEST_SHELL%" stays a reference there. The rows "setup.bat a&b" and
    // "viewer.exe a&b" differ only in the kind of file, which isolates the batch rule.
    const TAllowCase cases[] = {
        {u"notepad.exe readme.txt", true, "an ordinary program"},
        {u"http://example.com/", true, "a web address"},
        {u"\"C:\\Program Files\\App\\app.exe\" doc.txt", true, "a quoted program"},
        {u"C:\\Windows\\REGEDIT.exe", false, "a listed word through folder, case, extension"},
        {u"del c:\\x", false, "del"},
        {u"format c:", false, "format"},
        {u"type a.txt", false, "type"},
        {u"echo x > y", false, "redirection"},
        {u"PowerShell -c x", false, "a scripting host added to the list"},
        {u"rundll32 shell32.dll,Control_RunDLL", false, "rundll32"},
        {u"wsl ls", false, "wsl"},
        {u"\"cmd \" /c dir", false, "a trailing blank inside the quotes"},
        {u"\"C:\\Windows\\System32\\cmd.exe.\" /c", false, "a trailing point"},
        {u"%KIVTEST_SHELL% /c dir", false, "an environment reference naming the shell"},
        {u"%KIVTEST_APP% doc", true, "an environment reference naming a program"},
        {u"%KIVTEST_UNSET% /c", true, "an unset reference stays as text"},
        {u"c:cmd /c", false, "a drive prefix is a folder"},
        {u"setup.bat a&b", false, "a batch file with an interpreter sign"},
        {u"\"C:\\a b\\run.CMD\" 100%", false, "a .cmd file with a percent sign"},
        {u"setup.bat /quiet", true, "a batch file with plain parameters"},
        {u"viewer.exe a&b", true, "interpreter signs only matter to batch files"},
        {u"", true, "an empty command refuses nothing"},
    };
    for (const TAllowCase& c : cases)
        EXPECT_EQ(IsCommandAllowed(c.Command), c.Allowed) << c.Shows;
    // Removed again so that tests running later in this process do not see them.
    SetTestEnvironment("KIVTEST_SHELL", nullptr);
    SetTestEnvironment("KIVTEST_APP", nullptr);
}

TEST(KivCommandFilter, ReduceFileName) {
    // In "cmd. . ." points and blanks alternate, so trimming must handle both in one loop.
    // "D:/x/Reg.EXE" has a drive, forward slashes and capitals at once.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"\"C:\\Windows\\CMD.exe\"", u"cmd"},
        {u"cmd. . .", u"cmd"},
        {u"D:/x/Reg.EXE", u"reg"},
        {u"plain", u"plain"},
        {u"", u""},
    };
    for (const auto& [file, reduced] : cases)
        EXPECT_EQ(ReduceFileName(file), reduced);
}

TEST(KivCommandFilter, SplitCommandList) {
    // Empty pieces are kept, so "a.exe,,b.exe," gives four commands, two of them empty; the runner
    // is what skips them. In the last row the quote stays open, so the comma that the splitter
    // adds at the end becomes part of the piece.
    const std::pair<const char16_t*, std::vector<WideString>> cases[] = {
        {u"", {}},
        {u"one.exe", {u"one.exe"}},
        {u" one.exe ", {u" one.exe "}}, // without a comma the text stays whole
        {u"a.exe, b.exe", {u"a.exe", u"b.exe"}},
        {u"\"a,b.exe\" x,c.exe", {u"\"a,b.exe\" x", u"c.exe"}},
        {u"a.exe,,b.exe,", {u"a.exe", u"", u"b.exe", u""}},
        {u"a.exe,\"open", {u"a.exe", u"\"open,"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SplitCommandList(text), expected);
}

struct TSplitCase {
    const char16_t* Command;
    const char16_t* File;
    const char16_t* Parameters;
};

TEST(KivCommandFilter, SplitCommandFile) {
    // A quoted file gets its quotes back even when the closing one was absent from the input. In
    // the row with x"y z" a quote ends an unquoted file just as a blank would, and it then belongs
    // to the parameters.
    const TSplitCase cases[] = {
        {u"notepad.exe readme.txt", u"notepad.exe", u"readme.txt"},
        {u"notepad.exe", u"notepad.exe", u""},
        {u"\"C:\\a b\\x.exe\" one two", u"\"C:\\a b\\x.exe\"", u"one two"},
        {u"\"C:\\a b\\x.exe\" \"my doc.txt\"", u"\"C:\\a b\\x.exe\"", u"\"my doc.txt\""},
        {u"x.exe \"a b\" c", u"x.exe", u"\"a b c\""},
        {u"C:\\x\"y z\"", u"C:\\x", u"\"y z\""},
        {u"\"unterminated file", u"\"unterminated file\"", u""},
        {u"\"", u"\"\"", u""},
        {u"", u"", u""},
    };
    for (const TSplitCase& c : cases) {
        TCommandParts parts = SplitCommandFile(c.Command);
        EXPECT_EQ(parts.File, c.File);
        EXPECT_EQ(parts.Parameters, c.Parameters);
    }
}

TEST(KivCommandFilter, StripEnclosingQuotes) {
    // Six characters with the quotes is the shortest text that loses them; the next line holds the
    // five that do not.
    EXPECT_EQ(StripEnclosingQuotes(u"\"abcd\""), u"abcd");
    EXPECT_EQ(StripEnclosingQuotes(u"\"abc\""), u"\"abc\"") << "five characters stay";
    EXPECT_EQ(StripEnclosingQuotes(u"\"abcd"), u"\"abcd");
    EXPECT_EQ(StripEnclosingQuotes(u""), u"");
}

// A shell that answers from a table by file and folder and records each call.
struct TFakeShell {
    // The key is file and folder without the parameters, so a row can give the same file one
    // answer alone and another within the folder.
    std::map<std::pair<WideString, WideString>, intptr_t> Answers;
    std::vector<WideString> Calls;
    intptr_t Run(WideStringView file, WideStringView params, WideStringView folder) {
        // Joined as file|parameters|folder, so "doc.txt||C:\show\" is a call without parameters in
        // that folder.
        Calls.push_back(WideString(file) + u"|" + WideString(params) + u"|" + WideString(folder));
        auto it = Answers.find({WideString(file), WideString(folder)});
        // A pair not in the table answers 42, which is above 32 and counts as started, so rows
        // list only the failures they need.
        return it == Answers.end() ? 42 : it->second;
    }
};

// Calls holds the complete expected sequence, and an empty one means that the shell must not be
// reached.
struct TListCase {
    const char16_t* Text;
    std::map<std::pair<WideString, WideString>, intptr_t> Answers;
    std::vector<WideString> Calls;
    int32_t Started;
    int Notices;
    const char* Shows;
};

TEST(KivCommandFilter, ExecuteCommandList) {
    // The "doc.txt" rows follow the attempts one after another: codes 2 and 3 both lead on, and
    // the third call gets the joined path with an empty folder. The row answering 31 is neither a
    // missing file nor above 32, so it ends after one call with nothing started.
    const TListCase cases[] = {
        {u"", {}, {}, 0, 0, "an empty text does nothing"},
        {u"a.exe,b.exe x", {}, {u"a.exe||", u"b.exe|x|"}, 2, 0, "two commands in order"},
        {u"a.exe, format c:", {}, {}, 0, 1, "a refused second command stops all"},
        {u"a.exe,del x,cmd", {}, {}, 0, 1, "one notice for several refusals"},
        {u"doc.txt",
         {{{u"doc.txt", u""}, 2}},
         {u"doc.txt||", u"doc.txt||C:\\show\\"},
         1,
         0,
         "a missing document is tried in the folder"},
        {u"doc.txt",
         {{{u"doc.txt", u""}, 3}, {{u"doc.txt", u"C:\\show\\"}, 2}},
         {u"doc.txt||", u"doc.txt||C:\\show\\", u"C:\\show\\doc.txt||"},
         1,
         0,
         "then joined with the folder"},
        {u"\"sub dir\\doc.txt\"",
         {{{u"\"sub dir\\doc.txt\"", u""}, 2}},
         {u"\"sub dir\\doc.txt\"||", u"sub dir\\doc.txt||C:\\show\\"},
         1,
         0,
         "the retry drops the enclosing quotes"},
        {u"\"C:\\a b\\x.exe\" \"pq rs\"",
         {{{u"\"C:\\a b\\x.exe\"", u""}, 2}},
         {u"\"C:\\a b\\x.exe\"|\"pq rs\"|", u"C:\\a b\\x.exe|pq rs|"},
         1,
         0,
         "with parameters both lose their quotes"},
        {u"x.exe", {{{u"x.exe", u""}, 31}}, {u"x.exe||"}, 0, 0, "other failures are not retried"},
        {u"a.exe,,b.exe", {}, {u"a.exe||", u"b.exe||"}, 2, 0, "an empty command is skipped"},
    };
    for (const TListCase& c : cases) {
        // A fresh shell for each row, so recorded calls do not carry over to the next.
        TFakeShell shell;
        shell.Answers = c.Answers;
        int notices = 0;
        WideString message;
        int32_t started = ExecuteCommandList(
            c.Text, u"C:\\show\\",
            [&](WideStringView f, WideStringView p, WideStringView d) {
                return shell.Run(f, p, d);
            },
            [&](WideStringView m) {
                ++notices;
                message = m;
            });
        EXPECT_EQ(shell.Calls, c.Calls) << c.Shows;
        EXPECT_EQ(started, c.Started) << c.Shows;
        EXPECT_EQ(notices, c.Notices) << c.Shows;
        // The text is compared only when a notice came, since message is otherwise still empty.
        if (notices) {
            EXPECT_EQ(message,
                      u"Command line contains prohibited command and will not be performed.");
        }
    }
}

TEST(KivCommandFilter, FolderJoinKeepsARootBackslash) {
    TFakeShell shell;
    // Both earlier attempts must report a missing file, or the joined path would never be tried.
    shell.Answers = {{{u"d.txt", u""}, 2}, {{u"d.txt", u"C:\\"}, 2}};
    ExecuteCommandList(
        u"d.txt", u"C:\\",
        [&](WideStringView f, WideStringView p, WideStringView d) { return shell.Run(f, p, d); },
        [](WideStringView) {});
    // Asserted before the element is read, because index 2 exists only when all three attempts
    // were made.
    ASSERT_EQ(shell.Calls.size(), 3u);
    EXPECT_EQ(shell.Calls[2], u"C:\\\\d.txt||") << "a folder of 3 characters keeps its backslash";
}

} // namespace
