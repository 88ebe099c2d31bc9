/*
 * Checks the main window's helpers: slide times, addresses, command lines, paths and versions of
 * other shows, and what follows a failed open or a close. The table tests hand a row's input to a
 * helper and compare the answer; shows are built from short ini texts, and path lookups get a
 * predicate in place of the disk. SlideSeeks joins the pieces: a target time is worked out from
 * the fixture's own source, then an engine opened over the same text is sent there and its
 * composed frames are read. Its calls must run in the order Open, SeekAndFollow, Frames, because
 * the later ones use the engine, the producer and the music made by Open.
 */
#include "KivLib2/KivViewer/KivMainActions.h"

#include "KivLib2/KivClasses/KivUnpack.h"
#include "KivLib2/KivViewer/KivInputMapping.h"
#include "KivLib2/KivViewer/KivSlideProducer.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/EngineRig.h"
#include "tests/support/ShowFixture.h"
#include "tests/support/SquareVectorizer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Three slides cutting in at 0, 1000 and 2000 ms; a cycle of 3000 ms.
TOwned<TKivSource> ThreeSlides(const char* repeat) {
    // The opt_synchpos values are the slides' end times, so the last one is also the cycle's
    // length. The repeat mode has to be spliced in before the [Slide1] header to stay in the
    // [Main] section.
    return MakeRigSource(std::string("[Main]\r\nopt_slidescount=3\r\nopt_synchpos1=1000\r\n"
                                     "opt_synchpos2=2000\r\nopt_synchpos3=3000\r\nopt_repeat=") +
                         repeat + "\r\n[Slide1]\r\n[Slide2]\r\n[Slide3]\r\n");
}

// Names the helper a table row calls. The argument's meaning goes with it: Start takes a slide
// index counted from 0, Next and Prev take a time in ms.
enum class THelper { Start, Next, Prev };

// Gives the three helpers one signature, so that a table or a loop can run them alike.
int32_t RunHelper(THelper helper, const TKivSource* source, int32_t arg) {
    switch (helper) {
    case THelper::Start:
        return SlideStartTime(source, arg);
    case THelper::Next:
        return NextSlideTime(source, arg);
    case THelper::Prev:
        return PrevSlideTime(source, arg);
    }
    // Reached only by a value outside the enum. The tables expect no negative time, so -1 fails
    // whichever row gets here.
    return -1;
}

// A slide's start is answered 1 ms after its cut, so index 1 gives 1001, while the end of a show
// that stops is the plain 3000. Previous answers 0 for the first slide, not 1. In a repeating show
// 2000000000 is 666666 cycles of 3000 ms plus 2000 ms, which is the third slide, so next is
// 1999998000 + 3000 + 1 = 2000001001. Slide 2000000000 would start near 2 * 10^12 ms, beyond an
// int32, so the answer stops at 2147483646.
TEST(MainActions, SlideTimesOfAStoppingAndARepeatingShow) {
    struct TCase {
        const char* name;
        const char* repeat;
        THelper helper;
        int32_t arg;
        int32_t expected;
    } cases[] = {
        {"first slide, 1 ms in", "stop", THelper::Start, 0, 1},
        {"a negative index is the first", "stop", THelper::Start, -5, 1},
        {"second slide", "stop", THelper::Start, 1, 1001},
        {"the end of a stopping show has no extra ms", "stop", THelper::Start, 3, 3000},
        {"the next cycle of a repeating show", "repeat", THelper::Start, 3, 3001},
        {"a far slide number is clamped, not spun", "repeat", THelper::Start, 2000000000,
         2147483646},
        {"next from the first slide", "stop", THelper::Next, 500, 1001},
        {"next from the second slide", "stop", THelper::Next, 1500, 2001},
        {"next on the last slide is the show's end", "stop", THelper::Next, 2500, 3000},
        {"next on the last slide of a closing show is its end", "close", THelper::Next, 2500, 3000},
        {"next on the last slide moves into the next cycle", "repeat", THelper::Next, 2500, 3001},
        {"next far into a repeating show", "repeat", THelper::Next, 2000000000, 2000001001},
        {"previous within the first slide", "stop", THelper::Prev, 500, 0},
        {"previous within the second slide", "stop", THelper::Prev, 1500, 0},
        {"previous within the third slide", "stop", THelper::Prev, 2500, 1001},
        {"held at a slide's end goes to its own start", "stop", THelper::Prev, 2000, 1001},
        {"previous at time 0", "stop", THelper::Prev, 0, 0},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The repeat mode is part of the show's text, so each row needs a source of its own.
        TOwned<TKivSource> source = ThreeSlides(row.repeat);
        EXPECT_EQ(RunHelper(row.helper, source.get(), row.arg), row.expected);
    }
}

TEST(MainActions, ShowsWithoutSlidesOrLengthGiveTheStart) {
    // One show has no slides and the other has two that both end at 0, so neither has a cycle
    // length to divide by. The position must not matter then: 0, 5 and 2000000000 ms all give 0.
    const char* shows[] = {
        "[Main]\r\nopt_slidescount=0\r\n",
        "[Main]\r\nopt_slidescount=2\r\nopt_synchpos1=0\r\nopt_synchpos2=0\r\n"
        "[Slide1]\r\n[Slide2]\r\n",
    };
    for (const char* show : shows) {
        SCOPED_TRACE(show);
        TOwned<TKivSource> source = MakeRigSource(show);
        for (THelper helper : {THelper::Start, THelper::Next, THelper::Prev})
            for (int32_t arg : {0, 5, 2000000000})
                EXPECT_EQ(RunHelper(helper, source.get(), arg), 0);
    }
    // A missing source is answered like an empty show, with 0, so callers may ask before a show is
    // open.
    for (THelper helper : {THelper::Start, THelper::Next, THelper::Prev})
        EXPECT_EQ(RunHelper(helper, nullptr, 100), 0);
}

// Slides without length have no inside to step into: previous never lands after the
// position, and next always after it, whatever slides of no length stand in the way.
TEST(MainActions, SlidesWithoutLengthKeepPreviousBeforeAndNextAfterThePosition) {
    // The field until reaches past several cycles: 6100 covers three cycles of 2000 ms and a bit
    // more, and 40 covers forty cycles of 1 ms. Mistakes at the seam between two cycles show up
    // that way.
    struct TCase {
        const char* name;
        int32_t ends[3];
        int32_t until;
    } cases[] = {
        {"a slide of no length in the middle", {1000, 1000, 2000}, 6100},
        {"a slide of no length at the end", {1000, 2000, 2000}, 6100},
        {"a cycle of 1 ms with two slides of no length", {1, 1, 1}, 40},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::string show = "[Main]\r\nopt_slidescount=3\r\nopt_repeat=repeat\r\n";
        for (int i = 0; i < 3; ++i)
            show +=
                "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(row.ends[i]) + "\r\n";
        TOwned<TKivSource> source = MakeRigSource(show + "[Slide1]\r\n[Slide2]\r\n[Slide3]\r\n");
        // Steps through each millisecond, both ends included, so that the exact slide ends are met
        // and not just times inside a slide.
        for (int32_t pos = 0; pos <= row.until; ++pos) {
            SCOPED_TRACE(pos);
            // Previous may answer the position itself, as it must at time 0, but next has to be
            // strictly later, or pressing it again and again would stick at one time. The fatal
            // checks stop at the first bad position instead of reporting thousands.
            ASSERT_LE(PrevSlideTime(source.get(), pos), pos);
            ASSERT_GT(NextSlideTime(source.get(), pos), pos);
        }
    }
}

TEST(MainActions, ShowEndIndexOnlyForShowsThatDoNotRepeat) {
    // Index 3 is one past the last slide, index 2. In a show that stops or closes it stands for
    // the end, in a repeating one it is the first slide of the next cycle. The temporary source
    // lives until the full expression ends, so the raw pointer holds for the call.
    EXPECT_TRUE(IsShowEndIndex(ThreeSlides("stop").get(), 3));
    EXPECT_TRUE(IsShowEndIndex(ThreeSlides("close").get(), 3));
    EXPECT_FALSE(IsShowEndIndex(ThreeSlides("repeat").get(), 3));
    EXPECT_FALSE(IsShowEndIndex(ThreeSlides("stop").get(), 2));
    EXPECT_FALSE(IsShowEndIndex(nullptr, 0));
}

TEST(MainActions, AddressPrefixes) {
    const WideStringView web[] = {u"http://", u"https://"};
    const WideStringView mail[] = {u"mailto:"};
    struct TCase {
        // A view onto the arrays above, which must outlive the table.
        std::span<const WideStringView> prefixes;
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {web, u"example.org", u"http://example.org"},
        {web, u"HTTP://Example.org", u"HTTP://Example.org"},
        {web, u"hTTpS://x", u"hTTpS://x"},
        {web, u"ftp://x", u"http://ftp://x"},
        {web, u"", u"http://"},
        {mail, u"a@b.c", u"mailto:a@b.c"},
        {mail, u"MailTo:a@b.c", u"MailTo:a@b.c"},
    };
    for (const TCase& row : cases)
        EXPECT_EQ(EnsureUrlPrefix(row.prefixes, row.text), row.expected);
}

// The command line counts slides from 1 and the result counts from 0, so "-slide 3" gives 2. Zero,
// a negative number, a word, a missing value and a missing switch all fall back to 0, the first
// slide. The switch is matched without regard to case.
TEST(MainActions, StartSlideOfACommandLine) {
    struct TCase {
        const char16_t* line;
        int32_t expected;
    } cases[] = {
        {u"show.exe -slide 3", 2}, {u"show.exe -slide 1", 0},  {u"show.exe -slide 0", 0},
        {u"show.exe -slide x", 0}, {u"show.exe -SLIDE 5", 4},  {u"show.exe", 0},
        {u"show.exe -slide", 0},   {u"show.exe -slide -4", 0},
    };
    for (const TCase& row : cases) {
        // The parser fills both objects, so they are made anew per row and nothing of an earlier
        // line can be found in them.
        TStringList tokens;
        TCommandsStorage storage;
        ParseCommandLine(row.line, tokens, storage);
        EXPECT_EQ(GetStartSlide(storage), row.expected);
    }
}

TEST(MainActions, RunStackTextAndSlashes) {
    // The slide is written as given, counted from 1; GetStartSlide takes the 1 off when the line
    // is read back. The quotes keep a path with spaces in one token.
    EXPECT_EQ(RunStackItemText(u"C:\\shows\\a.exe", 3), u"\"C:\\shows\\a.exe\" -slide 3");
    // Slashes are replaced one for one and not merged: "c//d" keeps two separators.
    EXPECT_EQ(NormalizeSlashes(u"a/b\\c//d"), u"a\\b\\c\\\\d");
}

// The position is folded into the cycle first: 3500 is 500 ms into the second cycle, hence slide
// 0, and 4500 is 1500 ms in, hence slide 1. A time before the show counts as the first slide.
TEST(MainActions, PrintSlideIndexStaysInsideTheShow) {
    struct TCase {
        const char* name;
        const char* repeat;
        int32_t pos;
        int32_t expected;
    } cases[] = {
        {"first slide", "stop", 500, 0},
        {"third slide", "stop", 2500, 2},
        {"second cycle's first slide", "repeat", 3500, 0},
        {"second cycle's second slide", "repeat", 4500, 1},
        {"before the show", "stop", -100, 0},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        TOwned<TKivSource> source = ThreeSlides(row.repeat);
        EXPECT_EQ(PrintSlideIndex(source.get(), row.pos), row.expected);
    }
    // A show that counts no slides names the first rather than dividing by nothing.
    TOwned<TKivSource> empty = MakeRigSource("[Main]\r\nopt_slidescount=0\r\n");
    EXPECT_EQ(PrintSlideIndex(empty.get(), 1000), 0);
    EXPECT_EQ(PrintSlideIndex(nullptr, 1000), 0);
}

// Files that "exist" for the path helpers, by exact path.
TFileExists Present(std::set<WideString> files) {
    // The set is moved into the lambda, so the predicate keeps its own list and may outlive the
    // argument it was made from.
    return [files = std::move(files)](const WideString& path) { return files.count(path) > 0; };
}

// A path ending in ".app", in any case, is replaced by the slideshow.dat inside it, provided that
// the file is there. The redirected flag switches this off, even when the file exists, and other
// names pass through untouched.
TEST(MainActions, ResolveShowExecutable) {
    struct TCase {
        const char* name;
        const char16_t* path;
        bool redirected;
        const char16_t* present;
        const char16_t* expected;
    } cases[] = {
        {"an executable as it is", u"C:\\s\\a.exe", false, u"", u"C:\\s\\a.exe"},
        {"a bundle's show inside it", u"C:\\s\\a.app", false,
         u"C:\\s\\a.app\\Contents\\Resources\\slideshow.dat",
         u"C:\\s\\a.app\\Contents\\Resources\\slideshow.dat"},
        {"a bundle in capitals", u"C:\\s\\a.APP", false,
         u"C:\\s\\a.APP\\Contents\\Resources\\slideshow.dat",
         u"C:\\s\\a.APP\\Contents\\Resources\\slideshow.dat"},
        {"a bundle without its show", u"C:\\s\\a.app", false, u"", u"C:\\s\\a.app"},
        {"a redirected bundle", u"C:\\s\\a.app", true,
         u"C:\\s\\a.app\\Contents\\Resources\\slideshow.dat", u"C:\\s\\a.app"},
        {"another name", u"C:\\s\\a.dat", false, u"", u"C:\\s\\a.dat"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ResolveShowExecutable(row.path, row.redirected, Present({row.present})),
                  row.expected);
    }
}

TEST(MainActions, LocateOtherShowBesideTheCurrentOne) {
    // The current show was authored as D:\work\main.exe and plays from E:\cd.
    struct TCase {
        // The rows follow the order of the search. The path as named wins; next comes its place
        // relative to the authored executable, moved to the current folder, so D:\work\sub\b.exe
        // becomes E:\cd\sub\b.exe and D:\b.exe, one folder up, becomes E:\b.exe; then the bare
        // file name in the current folder. When nothing is found the path comes back unchanged.
        const char* name;
        const char16_t* path;
        // The authored executable's path, the base for the relative step. Without it even a
        // matching file in the current folder is not taken, as the last row shows.
        const char16_t* exefn;
        // Where two candidates are present, the row fixes which of them comes first.
        std::set<WideString> present;
        const char16_t* expected;
    } cases[] = {
        {"there as named",
         u"D:\\work\\sub\\b.exe",
         u"D:\\work\\main.exe",
         {u"D:\\work\\sub\\b.exe", u"E:\\cd\\sub\\b.exe"},
         u"D:\\work\\sub\\b.exe"},
        {"kept relative to the authored executable",
         u"D:\\work\\sub\\b.exe",
         u"D:\\work\\main.exe",
         {u"E:\\cd\\sub\\b.exe", u"E:\\cd\\b.exe"},
         u"E:\\cd\\sub\\b.exe"},
        {"exefn written with slashes",
         u"D:\\work\\sub\\b.exe",
         u"D:/work/main.exe",
         {u"E:\\cd\\sub\\b.exe"},
         u"E:\\cd\\sub\\b.exe"},
        {"a folder above", u"D:\\b.exe", u"D:\\work\\main.exe", {u"E:\\b.exe"}, u"E:\\b.exe"},
        {"else the name in the show's folder",
         u"D:\\work\\sub\\b.exe",
         u"D:\\work\\main.exe",
         {u"E:\\cd\\b.exe"},
         u"E:\\cd\\b.exe"},
        {"nowhere: unchanged",
         u"D:\\work\\sub\\b.exe",
         u"D:\\work\\main.exe",
         {},
         u"D:\\work\\sub\\b.exe"},
        {"no authored executable: unchanged",
         u"D:\\work\\sub\\b.exe",
         u"",
         {u"E:\\cd\\b.exe"},
         u"D:\\work\\sub\\b.exe"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LocateOtherShow(row.path, u"E:\\cd", row.exefn, Present(row.present)),
                  row.expected);
    }
}

// An empty answer means that the show may be opened. Versions are compared only for a file that
// could be read; otherwise its existence chooses between the "corrupted" and the "not found"
// message. The path follows the message after a carriage return.
TEST(MainActions, OtherShowRefusals) {
    struct TCase {
        const char* name;
        bool read;
        bool exists;
        const char16_t* version;
        const char16_t* expected;
    } cases[] = {
        {"same version", true, true, u"5.6", u""},
        {"other version", true, true, u"5.5", u"KivShow ExeFile Version Mismatch:\rC:\\b.exe"},
        {"unreadable file", false, true, u"",
         u"Not KivShow Executable File or File Corrupted:\rC:\\b.exe"},
        {"no file", false, false, u"", u"KivShow File not Found:\rC:\\b.exe"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(OtherShowRefusal(row.read, row.exists, row.version, u"5.6", u"C:\\b.exe"),
                  row.expected);
    }
}

// Containers in a folder of their own: the description says "KivVersion=5.6", as the
// authoring tool writes it, and the container's protection section holds the version given
// (none when empty).
class TVersionShows {
public:
    TVersionShows() : m_folder(CurrentDirWithSlash(true) + u"kivversions") {
        // A non-fatal check, because gtest's fatal ones return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(MakeDirectoryTree(m_folder));
        // The description's version differs from the "4.1" of the containers and equals the "5.6"
        // of one of them, so a mix-up of the two sources changes a row's result.
        m_show.Main("KivVersion", "5.6").AddSlide(1000);
    }
    // Removes the folder with all that was written to it, so whatever has a file in it open must
    // be gone before this object.
    ~TVersionShows() { RemoveDirectoryTree(m_folder); }
    // Writes a container and returns its path. Names must differ between calls, since a second
    // container of the same name replaces the first.
    WideString Container(const WideString& name, const WideString& version) const {
        TOwned<TKivPackWriter> writer(new TKivPackWriter);
        writer->AddEntry(u"Project.kiv", m_show.Bytes(), KivPackDeflated);
        writer->Protection().Version = version;
        const WideString path = JoinPath(m_folder, name);
        // The stream belongs to this function and is released on return, before the caller opens
        // the path.
        TOwned<TFileStream> file =
            TFileStream::CreateOpen(path, FileCreateAlways, 0, FileGenericRead | FileGenericWrite);
        writer->WriteTo(file.get());
        return path;
    }
    WideString DiskShow() const { return m_show.WriteDiskShow(m_folder); }

private:
    WideString m_folder;
    TShowFixture m_show;
};

// All containers are written while the table is built, before the first row runs, which is why
// each has its own letter. In the last row the first show has no container version and the other
// has 5.6: had the description's 5.6 stood in for the missing one, they would match and nothing
// would be refused.
TEST(MainActions, OtherShowVersionsCompareContainerWithContainer) {
    TVersionShows shows;
    struct TCase {
        const char* name;
        WideString first;
        WideString other;
        bool refused;
    } cases[] = {
        {"two shows packed alike without a version", shows.Container(u"a.exe", u""),
         shows.Container(u"b.exe", u""), false},
        {"two shows of one version", shows.Container(u"c.exe", u"4.1"),
         shows.Container(u"d.exe", u"4.1"), false},
        {"a versioned show refuses one without", shows.Container(u"e.exe", u"4.1"),
         shows.Container(u"f.exe", u""), true},
        {"one without refuses a versioned show", shows.Container(u"g.exe", u""),
         shows.Container(u"h.exe", u"4.1"), true},
        {"the description's version is no container's", shows.Container(u"i.exe", u""),
         shows.Container(u"j.exe", u"5.6"), true},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        WideString error;
        TOwned<TKivShowLocator> first = OpenShowFromExecutable(row.first, error);
        ASSERT_NE(first, nullptr) << WideToUTF8(error);
        WideString version;
        // An empty version is still a successful read; the check fails only if the file gives no
        // version section at all.
        ASSERT_TRUE(ReadShowExeVersion(row.other, version));
        // Read and exists are passed as true because the assertion above has just established
        // both, which leaves the versions to decide.
        WideString refusal =
            OtherShowRefusal(true, true, version, ShowVersionOf(*first), row.other);
        EXPECT_EQ(refusal.empty(), !row.refused) << WideToUTF8(refusal);
    }
    // A show file has no container: its description's version stands for it.
    TOwned<TKivShowLocator> file = OpenShowFromFile(shows.DiskShow());
    // The locator is declared after shows and so is destroyed before the folder is removed.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ShowVersionOf(*file), u"5.6");
}

// The executable flag picks "-exename" or "-filename" for the show. "-display" is added only when
// a display is given, and its value stays unquoted.
TEST(MainActions, StartupChildCommandLine) {
    struct TCase {
        const char16_t* program;
        const char16_t* show;
        bool executable;
        const char16_t* display;
        const char16_t* expected;
    } cases[] = {
        {u"C:\\p\\v.exe", u"C:\\s\\a b.exe", true, u"",
         u"\"C:\\p\\v.exe\" -exename \"C:\\s\\a b.exe\" -startup"},
        {u"C:\\p\\v.exe", u"C:\\s\\a.kiv", false, u"2",
         u"\"C:\\p\\v.exe\" -filename \"C:\\s\\a.kiv\" -startup -display 2"},
        // Unquoted, this would start "C:\Program.exe" when there is one.
        {u"C:\\Program Files\\Kiv\\v.exe", u"C:\\s\\a.exe", true, u"",
         u"\"C:\\Program Files\\Kiv\\v.exe\" -exename \"C:\\s\\a.exe\" -startup"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(WideToUTF8(row.expected));
        WideString line =
            StartupChildCommandLine(row.program, row.show, row.executable, row.display);
        EXPECT_EQ(line, row.expected);
        // The child reads back the program and the show as whole tokens.
        TStringList tokens;
        TCommandsStorage storage;
        ParseCommandLine(line, tokens, storage);
        // Guards the read of token 0, which is the program's own path.
        ASSERT_GE(tokens.Count(), 1);
        WideString first;
        tokens.Get(0, first);
        EXPECT_EQ(first, row.program);
        // Looks under the switch that the flag should have produced; the wrong one leaves no item
        // to read.
        TCommandItem* show = storage.Value(row.executable ? u"exename" : u"filename", 0);
        ASSERT_NE(show, nullptr);
        EXPECT_EQ(show->Value(), row.show);
    }
}

// A close in progress outweighs the action's kind: both kinds then leave the outcome to the close.
// Otherwise the kind decides whether the player ends or the current show stays.
TEST(MainActions, FailedOpenShowActions) {
    struct TCase {
        const char* name;
        uint8_t kind;
        bool closing;
        TOpenShowFailure expected;
    } cases[] = {
        {"open ends the player", KivActionRunShow, false, TOpenShowFailure::EndPlayer},
        {"open and return keeps the show", KivActionRunShowAndReturn, false,
         TOpenShowFailure::KeepShow},
        {"the exit show leaves it to the close", KivActionRunShow, true,
         TOpenShowFailure::LeaveToClose},
        {"a show to return to leaves it to the close", KivActionRunShowAndReturn, true,
         TOpenShowFailure::LeaveToClose},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(OpenShowFailure(row.kind, row.closing), row.expected);
    }
}

// Three conditions must hold before anything runs: an exit was asked for, the mode is above 0,
// and, if bound to the last slide, the show ended there. After that mode 2 means a show and other
// positive modes a program, so 3 acts like 1.
TEST(MainActions, ExitProgramOnClosing) {
    struct TCase {
        const char* name;
        int32_t mode;
        bool onlyAtLast;
        bool endedAtLast;
        bool exitRequested;
        uint8_t expected;
    } cases[] = {
        {"no exit program", 0, false, false, true, KivActionNone},
        {"a program on any exit", 1, false, false, true, KivActionRunApp},
        {"a show on any exit", 2, false, false, true, KivActionRunShow},
        {"another mode runs a program", 3, false, false, true, KivActionRunApp},
        {"a negative mode is none", -1, false, true, true, KivActionNone},
        {"bound to the last slide, ended there", 1, true, true, true, KivActionRunApp},
        {"bound to the last slide, left mid-show", 1, true, false, true, KivActionNone},
        {"the close box asks for no exit", 1, false, true, false, KivActionNone},
        {"a show bound to the last slide, left mid-show", 2, true, false, true, KivActionNone},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ExitProgramKind(row.mode, row.onlyAtLast, row.endedAtLast, row.exitRequested),
                  row.expected);
    }
}

// A step is worth 700 ms and positive steps go back: 1500 - 700 = 800, and two steps the other way
// give 2900. The start is not a limit here, so 500 - 700 stays -200. Two thousand million steps
// come to 1.4 * 10^12 ms, which is cut to 2147483646 forward or INT32_MIN back. With Ctrl the sign
// just picks the neighbouring slide.
TEST(MainActions, WheelSeeks) {
    struct TCase {
        const char* name;
        int32_t pos;
        int32_t steps;
        bool ctrl;
        bool seek;
        int32_t target;
    } cases[] = {
        {"no step, plain", 1500, 0, false, false, 0},
        {"no step, with Ctrl", 1500, 0, true, false, 0},
        {"one step away goes back 700 ms", 1500, 1, false, true, 800},
        {"two steps toward go on 1400 ms", 1500, -2, false, true, 2900},
        {"back past the start is left to the viewer", 500, 1, false, true, -200},
        {"Ctrl toward the user: the next slide", 1500, -1, true, true, 2001},
        {"Ctrl away: the previous slide", 2600, 1, true, true, 1001},
        {"a huge turn stays in range", 1500, -2000000000, false, true, 2147483646},
        {"a huge turn back stays in range", 1500, 2000000000, false, true, INT32_MIN},
    };
    TOwned<TKivSource> source = ThreeSlides("stop");
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        TWheelSeek seek = WheelSeek(source.get(), row.pos, row.steps, row.ctrl);
        EXPECT_EQ(seek.Seek, row.seek);
        // Without a seek the target has no meaning, so the 0 in those rows is not compared.
        if (row.seek) {
            EXPECT_EQ(seek.SlideStep, row.ctrl);
            EXPECT_EQ(seek.Target, row.target);
        }
    }
}

// Four slides of 2000 ms in a show that stops at its end: one joined by cuts, one whose
// slides after the first come in by a 500 ms transition.
const std::string CutShow = "[Main]\r\nopt_slidescount=4\r\nopt_synchpos1=2000\r\n"
                            "opt_synchpos2=4000\r\nopt_synchpos3=6000\r\nopt_synchpos4=8000\r\n"
                            "opt_repeat=stop\r\n[Slide1]\r\n[Slide2]\r\n[Slide3]\r\n[Slide4]\r\n";
// Keys to follow a [SlideN] header, so they fall into that slide's section. This constant must
// stay above TransitionShow, which copies it while the file's globals are initialised in order of
// definition.
const std::string FadeIn = "UsePersonal=1\r\nPers_Effect=1\r\nEffect_Class=3\r\nEffectTime=500\r\n";
const std::string TransitionShow =
    "[Main]\r\nopt_slidescount=4\r\nopt_synchpos1=2000\r\nopt_synchpos2=4000\r\n"
    "opt_synchpos3=6000\r\nopt_synchpos4=8000\r\nopt_repeat=stop\r\n[Slide1]\r\n[Slide2]\r\n" +
    FadeIn + "[Slide3]\r\n" + FadeIn + "[Slide4]\r\n" + FadeIn;

// Where the main window seeks for an action that targets a slide, as its dispatcher asks.
int32_t ActionTarget(const TKivSource* source, const TKivActionInfo& action, int32_t pos) {
    // Relative actions start from the position; going to a numbered slide ignores it.
    switch (action.Kind) {
    case KivActionPrevSlide:
        return PrevSlideTime(source, pos);
    case KivActionNextSlide:
        return NextSlideTime(source, pos);
    case KivActionGotoSlide:
        // The action counts slides from 1 and the helper from 0. An index of 0 thus becomes -1,
        // which the helper treats as the first slide.
        return SlideStartTime(source, action.Index - 1);
    default:
        // A non-fatal failure, so the test goes on with -1 as the target.
        ADD_FAILURE() << "no slide action: kind " << int(action.Kind);
        return -1;
    }
}

// Where the main window opens a show its command line names: at its start, or at the start
// of the slide "-slide" gives.
int32_t OpenTarget(const TKivSource* source, const WideString& line) {
    TStringList tokens;
    TCommandsStorage storage;
    ParseCommandLine(line, tokens, storage);
    const int32_t startSlide = GetStartSlide(storage);
    // Slide 0 covers both "-slide 1" and no switch, and opens at time 0, not at the 1 ms that
    // SlideStartTime would give. With slides of 2000 ms "-slide 3" gives index 2 and opens at
    // 4001.
    return startSlide > 0 ? SlideStartTime(source, startSlide) : 0;
}

using TSeekEntry = std::function<int32_t(const TKivSource* source, int32_t pos)>;

// The makers from here on return a function from source and position to a target time, so one
// table can hold keys, action texts, wheel turns and command lines. This one looks the key up in a
// mapping built from the source's description at the time of the call.
TSeekEntry Key(uint16_t key) {
    return [key](const TKivSource* source, int32_t pos) {
        TInputMappingClass input(source->ShowDescription());
        constexpr uint8_t KeyDown = 1;
        const TKeyMap* entry = input.KeyAction(0, key, KeyDown);
        if (entry == nullptr) {
            ADD_FAILURE() << "no entry for key " << key;
            return -1;
        }
        return ActionTarget(source, entry->Action, pos);
    };
}

// The lambda keeps the pointer, not the characters, so the text must outlive the table; string
// literals do.
TSeekEntry ActionText(const char16_t* text) {
    return [text](const TKivSource* source, int32_t pos) {
        return ActionTarget(source, ParseActionText(text), pos);
    };
}

// Reads the target without looking at the Seek flag, so steps must not be 0.
TSeekEntry CtrlWheel(int32_t steps) {
    return [steps](const TKivSource* source, int32_t pos) {
        return WheelSeek(source, pos, steps, true).Target;
    };
}

// Ignores the position, since a show opened from a command line has none yet. The line is held by
// pointer and must outlive the entry.
TSeekEntry StartCommandLine(const char16_t* line) {
    return [line](const TKivSource* source, int32_t) { return OpenTarget(source, line); };
}

// The show left for another one and reopened from the run stack at the slide showing then.
TSeekEntry ReturnFromAnotherShow() {
    return [](const TKivSource* source, int32_t pos) {
        // The lower bound covers a lookup that finds no slide. At 5200 the third slide shows,
        // index 2; the run stack text says "-slide 3", and reading it back gives 2 again, so the
        // show reopens at 4001.
        const int32_t showing = std::max(0, source->FindSlideAtTime(pos));
        return OpenTarget(source, RunStackItemText(u"show.exe", showing + 1));
    };
}

// The slide a composed frame shows: the incoming one of a running transition, else the first
// (a pair held ahead of its transition still shows the outgoing slide); -1 without a frame.
int64_t FrameSlide(const TRootItem& root) {
    // Needs two items with a key for each, so both lookups below are in range. The -1 matches no
    // slide of the tables, so a missing frame fails the comparison.
    if (root.ItemCount() < 2 || root.Keys.size() != size_t(root.ItemCount()))
        return -1;
    return root.Filter && !root.Hold ? root.Keys[1].Value : root.Keys[0].Value;
}

// An engine over a show, driven pass by pass with a stepped clock; the frame it composes
// after a seek is looked at once its slide loader has followed the seek.
class SlideSeeks : public ::testing::Test {
protected:
    // Can be called again within a test, as the seek test does for each mix of show and pause.
    void Open(const std::string& text, bool paused) {
        // The old engine goes first, before the factory, the source and the producer of its show
        // are replaced.
        m_engine.reset();
        // The factory hands the music to the engine and keeps a raw pointer for Frames to step.
        // The fixture does not delete it, so it must not be used once the engine is gone.
        SetEngineMusicFactory([this](TKivSource*) {
            m_music = new TSteppedMusic;
            return m_music;
        });
        m_source = MakeRigSource(text);
        m_producer.reset(new TSlideProducer(m_source.get(), false));
        m_engine.reset(new TKivEngine(&m_app, paused, false, m_allocator.Method()));
        // Time stands still unless the test moves m_tick, so the speed of the machine does not
        // change which frame is composed.
        m_engine->TickCount = [this] { return m_tick; };
        // Yields instead of sleeping: the loader thread gets its turn, but no real time has to
        // pass.
        m_engine->Sleeper = [](uint32_t) { std::this_thread::yield(); };
        // The engine gets parts of its own, built from the same text. m_source stays with the
        // fixture for working out targets and slide ranges.
        TRigShowParts parts = MakeRigShowParts(text);
        m_engine->OpenShow(parts.Accessor, parts.Ini, 0);
    }
    void TearDown() override {
        // The engine is ended before the factory is cleared. The factory is set outside the
        // fixture and captures this, so it must not stay behind when the fixture is destroyed.
        m_engine.reset();
        SetEngineMusicFactory(nullptr);
    }
    // Seeks and passes, drawing nothing, until the engine holds the slides the loader
    // prepares for that time (a bounded wait on the loader thread, not a timing).
    void SeekAndFollow(int32_t time) {
        // Leaves out the ready bit that Frames sets, which keeps the passes made while waiting
        // from drawing.
        m_allocator.Controller->State = DrawStateActive;
        auto* request = new TOpenParams;
        request->RequestId = m_engine->NextRequestId();
        request->Time = time;
        m_engine->Events().Post(EngineRequestOpen, request);
        m_engine->Pass();
        int32_t first = 0, last = 0;
        // Asks a producer over the fixture's source which slides belong to this time; the first of
        // them is what the engine should hold at place 0.
        m_producer->FindSlideRange(time, first, last);
        auto follows = [&] {
            // Both parts are needed: three slides may still be those of the seek before, and the
            // right first slide may be there before the other two.
            return m_engine->PreparedCount() == 3 && m_engine->PreparedSlide(0)->Index == first;
        };
        ASSERT_TRUE(WaitUntil(follows, [&] { m_engine->Pass(); })) << "at " << time;
        // The clock is not moved while waiting, so the time must be exactly the one asked for,
        // however many passes it took.
        ASSERT_EQ(m_engine->DisplayTime(), time);
    }
    // Lets the engine draw again and runs passes, the clock moving one frame after the
    // first; the slide each composed frame shows.
    std::vector<int64_t> Frames(int passes) {
        m_allocator.Controller->State = DrawStateReady | DrawStateActive;
        m_allocator.Controller->Pending = DrawStateRedraw;
        // Remembered so that the check at the end can tell a new draw from earlier ones.
        const int drawn = m_allocator.Controller->Draws;
        std::vector<int64_t> slides;
        for (int i = 0; i < passes; ++i) {
            // The first pass leaves the music at the seek's target, so the first frame is the one
            // composed there. Five passes then move it 4 * 17 = 68 ms, well inside both a 500 ms
            // transition and a 2000 ms slide.
            if (i > 0)
                m_music->Step(17);
            m_tick += 17;
            m_engine->Pass();
            slides.push_back(FrameSlide(m_engine->Root()));
        }
        // Without this check a root left over from an earlier pass could give the expected slide
        // though nothing was drawn.
        EXPECT_GT(m_allocator.Controller->Draws, drawn) << "a frame was drawn";
        return slides;
    }

    TSquareVectorizerScope m_vectorizer;
    TRigQueue m_app;
    TRigAllocator m_allocator;
    TSteppedMusic* m_music = nullptr;
    TOwned<TKivSource> m_source; // the main window's own
    TOwned<TSlideProducer> m_producer;
    // Declared after the queue, the allocator, the source and the producer, so that it is
    // destroyed before them; it is built on the first two.
    TOwned<TKivEngine> m_engine;
    // Open does not set it back, so the clock runs on from one show to the next.
    uint32_t m_tick = 1000;
};

// Every way of going to a slide lands inside it: the frame composed there shows that slide,
// paused (the frame that stays) and playing (no frame of the slide before it flashes up).
TEST_F(SlideSeeks, EverySeekToASlideShowsThatSlide) {
    // The field from is the position left behind, and both shows share its times. Left at 2200
    // goes to 0, whereas Left at 6000, where the fourth slide begins, goes to 4001 and shows index
    // 2. Right at 7200 goes to the end, 8000, where the last slide stays in view.
    struct TRow {
        const char* what;
        TSeekEntry entry;
        int32_t from;
        int64_t cuts;        // the slide shown, in the show joined by cuts
        int64_t transitions; // and in the show joined by transitions
    } rows[] = {
        {"Left early in the second slide", Key(37), 2200, 0, 0},
        {"Left early in the third slide", Key(37), 4200, 1, 1},
        {"Left late in the third slide", Key(37), 5800, 1, 1},
        {"Left held at the end of the third slide", Key(37), 6000, 2, 2},
        {"Right in the first slide", Key(39), 1200, 1, 1},
        {"Right in the third slide", Key(39), 5200, 3, 3},
        {"Right on the last slide: the show's end", Key(39), 7200, 3, 3},
        {"Home: the first slide", Key(36), 5200, 0, 0},
        {"End: the last slide", Key(35), 1200, 3, 3},
        {"prevslide (objects, panel)", ActionText(u"prevslide"), 5200, 1, 1},
        {"nextslide (objects, panel)", ActionText(u"nextslide"), 3200, 2, 2},
        {"gotofirstslide", ActionText(u"gotofirstslide"), 7200, 0, 0},
        {"gotoslide(3)", ActionText(u"gotoslide(3)"), 1200, 2, 2},
        {"gotoslide of no number: the first slide", ActionText(u"gotoslide(x)"), 5200, 0, 0},
        {"Ctrl and the wheel toward the user", CtrlWheel(-1), 3200, 2, 2},
        {"Ctrl and the wheel away from the user", CtrlWheel(1), 4200, 1, 1},
        {"-slide 3", StartCommandLine(u"show.exe -slide 3"), 0, 2, 2},
        {"-slide 1", StartCommandLine(u"show.exe -slide 1"), 0, 0, 0},
        {"the return from another show", ReturnFromAnotherShow(), 5200, 2, 2},
    };
    for (bool transitions : {false, true})
        for (bool paused : {true, false}) {
            Open(transitions ? TransitionShow : CutShow, paused);
            const char* show = transitions ? "transitions" : "cuts";
            const char* mode = paused ? "paused" : "playing";
            for (const TRow& row : rows) {
                // Worked out from the fixture's source alone, so the target does not depend on
                // what the engine is doing.
                const int32_t target = row.entry(m_source.get(), row.from);
                SCOPED_TRACE(std::string(row.what) + ", " + show + ", " + mode + ", to " +
                             std::to_string(target));
                // Goes to the starting position first, so that the engine holds that place's
                // slides and the second seek has to replace them. A fatal check inside
                // SeekAndFollow ends just that function; the wrapper ends the test as well.
                ASSERT_NO_FATAL_FAILURE(SeekAndFollow(row.from));
                ASSERT_NO_FATAL_FAILURE(SeekAndFollow(target));
                const int64_t expected = transitions ? row.transitions : row.cuts;
                const std::vector<int64_t> frames = Frames(paused ? 1 : 5);
                // The expected list takes its length from the frames, so the comparison says that
                // all of them show the same slide.
                EXPECT_EQ(frames, std::vector<int64_t>(frames.size(), expected));
                // A playing engine goes on after the seek, except at 8000: that is the end of a
                // show that stops, so it is inactive there even when not paused.
                EXPECT_EQ(m_engine->Active(), !paused && target < 8000);
            }
        }
}

// The value is read as a signed 64-bit number and its low 32 bits are kept: 4294967297 is 2^32 + 1
// and gives 1, while 2^63 - 1 and -1 both give 0xFFFFFFFF. One more than 2^63 - 1 no longer fits
// and gives 0, as do text without a number, a lone minus sign and a missing switch.
TEST(MainActions, OwnerWindowOfAStartupChild) {
    struct TCase {
        const char16_t* line;
        uint32_t expected;
    } cases[] = {
        {u"v.exe -exename \"a.exe\" -startup -ownerwnd 65570", 65570},
        {u"v.exe -startup -ownerwnd x12", 0},
        {u"v.exe -startup", 0},
        {u"v.exe 12", 0},
        {u"v.exe -ownerwnd 4294967297", 1},
        {u"v.exe -ownerwnd 9223372036854775807", 0xFFFFFFFFu},
        {u"v.exe -ownerwnd 9223372036854775808", 0},
        {u"v.exe -ownerwnd -1", 0xFFFFFFFFu},
        {u"v.exe -ownerwnd -", 0},
    };
    for (const TCase& row : cases) {
        // Narrows the line character by character for the trace, which works because the rows are
        // plain ASCII.
        SCOPED_TRACE(
            std::string(row.line, row.line + std::char_traits<char16_t>::length(row.line)));
        TStringList tokens;
        TCommandsStorage storage;
        ParseCommandLine(row.line, tokens, storage);
        EXPECT_EQ(OwnerWindowArgument(tokens), row.expected);
    }
}

} // namespace
