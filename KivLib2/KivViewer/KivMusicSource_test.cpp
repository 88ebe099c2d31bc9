/*
 * Checks the play list arithmetic, the soundtrack built from show descriptions written as text,
 * and the life of the temporary folders. TShow loads a text into a source and builds the music on
 * it, so a soundtrack test only writes the keys it needs and reads the result. Those texts mostly
 * begin with Main, which turns the music on and places three slides. The folder test changes the
 * process's TMP variable and the remembered root, both shared with other tests, so it sets them
 * again before it ends.
 */
#include "KivLib2/KivViewer/KivMusicSource.h"

#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixUTF8.h"
#include "RixLib/rixStreams.h"
#include "tests/support/SourceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

// The fixture base loads the source before Music is built on it. Music is destroyed before the
// base, which matters because TKivMusicSource keeps a plain pointer to the source.
struct TShow : TSourceFixture {
    TOwned<TKivMusicSource> Music;
    explicit TShow(const std::string& text) : TSourceFixture(text) {
        Music.reset(new TKivMusicSource(Source.get()));
    }
};

// Index 4 in a list of three is item 4 mod 3 = 1, "b", one cycle later: 3000 + 1 x 9000 = 12000.
// Index 8 is item 2 after two cycles: 6000 + 18000 = 24000.
TEST(TPlayList, GetItemAddsCycles) {
    TPlayList list(true);
    for (const char16_t* name : {u"a", u"b", u"c"})
        list.AddFile(name, 3000);
    EXPECT_EQ(list.TotalLength, 9000);
    struct TRow {
        int32_t Index;
        const char16_t* Name;
        double Start;
    } rows[] = {{0, u"a", 0}, {2, u"c", 6000}, {4, u"b", 12000}, {8, u"c", 24000}};
    for (const TRow& r : rows) {
        TMusicItemInfo item = list.GetItem(r.Index);
        EXPECT_EQ(item.FileName, r.Name) << r.Index;
        EXPECT_EQ(item.StartTime, r.Start) << r.Index;
    }
    // With no items there is nothing to divide the index by, so an empty item must come back
    // instead of a division by zero.
    TPlayList empty(true);
    EXPECT_TRUE(empty.GetItem(5).FileName.empty());
    EXPECT_THROW(list.GetItem(-1), EAbort);
}

// Entry n of seen is the state after n + 1 additions, so the growth steps show at entries 0, 1, 8
// and 16: capacities 1, 8, 16 and 32.
TEST(TPlayList, CapacityGrowsOneEightThenDoubles) {
    TPlayList list(false);
    std::vector<std::pair<int, int>> seen;
    for (int i = 1; i <= 20; ++i) {
        list.AddFile(u"x", 1);
        seen.push_back({list.Count(), list.Capacity()});
    }
    EXPECT_EQ(seen[0].second, 1);
    EXPECT_EQ(seen[1].second, 8);
    EXPECT_EQ(seen[7].second, 8);
    EXPECT_EQ(seen[8].second, 16);
    EXPECT_EQ(seen[16].second, 32);
    // Clearing only resets the count. The storage stays, so refilling the list up to 32 items
    // needs no new allocation.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 32);
}

// Seven passes over three items give 21. A pass count of 0 is raised to 1 and still gives 3.
TEST(TPlayList, ShuffleFromLaysPermutationsEndToEnd) {
    TPlayList source(true);
    source.AddFile(u"a", 1000);
    source.AddFile(u"b", 2000);
    source.AddFile(u"c", 3000);
    struct TCase {
        int32_t Passes;
        int32_t Items;
    } cases[] = {{7, 21}, {1, 3}, {0, 3}};
    for (const TCase& c : cases) {
        TPlayList list(true);
        list.ShuffleFrom(source, c.Passes);
        ASSERT_EQ(list.Count(), c.Items);
        // Runs on across the passes, so the check also proves that each pass begins exactly where
        // the one before it ended.
        double start = 0;
        for (int32_t i = 0; i < list.Count(); i += 3) {
            // A set drops duplicates, so three names in a block of three mean that the pass holds
            // every source item once, in whatever order.
            std::set<WideString> names;
            for (int32_t k = i; k < i + 3; ++k) {
                TMusicItemInfo item = list.GetItem(k);
                EXPECT_EQ(item.StartTime, start);
                start += item.Length;
                names.insert(item.FileName);
            }
            EXPECT_EQ(names.size(), 3u);
        }
        EXPECT_EQ(list.TotalLength, 6000.0 * c.Items / 3);
    }
}

// Ends while still inside [Main], so keys appended directly after it belong to that section until
// the next section header. Slide 2 runs from 4000 to 8000, which gives the 4000 that capped sounds
// are cut to.
const std::string Main = "[Main]\r\nopt_usemusic=1\r\nopt_slidescount=3\r\n"
                         "opt_synchpos1=4000\r\nopt_synchpos2=8000\r\nopt_synchpos3=12000\r\n";

// Capping is on unless opt_fullyplaysound=1. A sound of 10000 is then cut to the slide's 8000 -
// 4000 = 4000, and a missing length also becomes 4000. Uncapped, the unreadable length "x" becomes
// MusicNever.
TEST(TKivMusicSource, SlideSounds) {
    struct TCase {
        const char* What;
        std::string Options, Slide;
        const char16_t* File;
        double Length;
    } cases[] = {
        {"none", "", "Sound=@\r\nSoundLength=-5", u"", 0},
        {"capped at the slide", "", "Sound=s.wav\r\nSoundLength=10000", u"s.wav", 4000},
        {"fully played", "opt_fullyplaysound=1\r\n", "Sound=s.wav\r\nSoundLength=10000", u"s.wav",
         10000},
        {"no length, capped", "", "Sound=s.wav", u"s.wav", 4000},
        {"no length, to the file's end", "opt_fullyplaysound=1\r\n", "Sound=s.wav\r\nSoundLength=x",
         u"s.wav", MusicNever},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Options must come before [Slide1] to be read as part of [Main].
        TShow show(Main + c.Options + "[Slide1]\r\n[Slide2]\r\n" + c.Slide + "\r\n[Slide3]\r\n");
        ASSERT_EQ(show.Music->SlideCount(), 3);
        // Slides are indexed from 0, so index 1 is [Slide2], the section holding the case's keys.
        TSlideMusicInfo* info = show.Music->SlideMusic(1);
        EXPECT_EQ(info->SoundFile, c.File);
        EXPECT_EQ(info->SoundLength, c.Length);
        EXPECT_EQ(info->SlideTimes.Start, 4000);
        EXPECT_TRUE(show.Music->SlideMusic(0)->SoundFile.empty());
    }
}

// Global items 2 (no name) and 3 (negative length) drop out, leaving 1000 + 500 = 1500. In slide
// 1's own list the second item has no length key and drops out too, so "z.wav" moves up to index 1
// and starts at 700, right after "x.wav".
TEST(TKivMusicSource, PlayListsLeaveBrokenItemsOut) {
    TShow show(Main + "opt_music_count=4\r\nopt_music1=a.wav\r\nopt_lengthlist1=1000\r\n"
                      "opt_music2=\r\nopt_music3=c.wav\r\nopt_lengthlist3=-1\r\n"
                      "opt_music4=d.wav\r\nopt_lengthlist4=500\r\n"
                      "[Slide1]\r\nUsePersonal=1\r\nMusicAction=2\r\nMusicCount=3\r\n"
                      "SubMusic1=x.wav\r\nSubMusicLength1=700\r\nSubMusic2=y.wav\r\n"
                      "SubMusic3=z.wav\r\nSubMusicLength3=300\r\n"
                      "[Slide2]\r\nUsePersonal=1\r\nMusicAction=1\r\nMusicCount=1\r\n"
                      "SubMusic1=q.wav\r\nSubMusicLength1=700\r\n[Slide3]\r\n");
    EXPECT_EQ(show.Music->GlobalList.Count(), 2);
    EXPECT_EQ(show.Music->GlobalList.GetItem(1).FileName, u"d.wav");
    EXPECT_EQ(show.Music->GlobalList.TotalLength, 1500);
    TPlayList* own = show.Music->SlideMusic(0)->PlayList.get();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->Count(), 2);
    EXPECT_EQ(own->GetItem(1).FileName, u"z.wav");
    EXPECT_EQ(own->GetItem(1).StartTime, 700);
    // UsePersonal alone makes no list: with MusicAction=1 the slide has none although an item is
    // given, while slide 1 has one with MusicAction=2.
    EXPECT_EQ(show.Music->SlideMusic(1)->PlayList, nullptr);
}

// With the music off, the named global item is not read and RepeatMusic keeps its default of true.
// The huge count is cut to MaxMusicItems, so reading ends soon, and only the one named entry
// becomes an item. The slide count comes from [Main], as these texts have no slide sections.
TEST(TKivMusicSource, OptionsAndCaps) {
    struct TCase {
        const char* What;
        std::string Keys;
        bool Use, Sync, Repeat, Random;
        int32_t GlobalItems;
    } cases[] = {
        {"music off", "[Main]\r\nopt_usemusic=0\r\nopt_music_count=1\r\nopt_music1=a\r\n", false,
         false, true, false, 0},
        {"options", Main + "opt_syncmode=1\r\nopt_repeatmusic=0\r\nopt_rndmusic=1\r\n", true, true,
         false, true, 0},
        {"huge count", Main + "opt_music_count=2000000000\r\nopt_music1=a\r\n", true, false, true,
         false, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TShow show(c.Keys);
        EXPECT_EQ(show.Music->UseMusic, c.Use);
        EXPECT_EQ(show.Music->SyncMode, c.Sync);
        EXPECT_EQ(show.Music->RepeatMusic, c.Repeat);
        EXPECT_EQ(show.Music->RandomMusic, c.Random);
        EXPECT_EQ(show.Music->GlobalList.Count(), c.GlobalItems);
        EXPECT_EQ(show.Music->SlideCount(), c.Use ? 3 : 0);
    }
}

TEST(TempFolders, NumberedFoldersUnderTheRootAreRemoved) {
    WideString root = FindTempRoot();
    ASSERT_FALSE(root.empty());
    // A private root, so that other processes' folders do not shift the numbers.
    WideString mine =
        WithTrailingSlash(root) + u"kivtemptest" + UTF8ToWide(std::to_string(TickCount()));
    ASSERT_TRUE(MakeDirectoryTree(mine));
    std::string old = getenv("TMP") ? getenv("TMP") : "";
#ifdef _WIN32
    _putenv_s("TMP", WideToUTF8(mine).c_str());
#else
    setenv("TMP", WideToUTF8(mine).c_str(), 1);
#endif
    // The root found above is remembered, so without this call the new TMP value would not be
    // looked at.
    ResetTempRoot();
    WideString a = CreateTempFolder(false);
    {
        // A file under the next name is skipped.
        TOwned<TFileStream> f = TFileStream::CreateOpen(WithTrailingSlash(mine) + u"tmp00001",
                                                        FileCreateAlways, 0, FileGenericWrite);
    }
    WideString b = CreateTempFolder(true);
    EXPECT_EQ(a, WithTrailingSlash(mine) + u"tmp00000");
    // The last character is taken from the result itself, so the check holds whichever separator
    // the platform uses.
    EXPECT_EQ(b, WithTrailingSlash(mine) + u"tmp00002" + WideString(1, b.back()));
    EXPECT_TRUE(DirectoryExistsW(a));
    RemoveTempFolders();
    EXPECT_FALSE(DirectoryExistsW(a));
    // The trailing separator is cut off so that the plain folder name is tested.
    EXPECT_FALSE(DirectoryExistsW(b.substr(0, b.size() - 1)));
#ifdef _WIN32
    _putenv_s("TMP", old.c_str());
#else
    setenv("TMP", old.c_str(), 1);
#endif
    // Forgets the private root before it is deleted, so that later callers choose a root again.
    // The file tmp00001 was not made by CreateTempFolder and goes with the tree below.
    ResetTempRoot();
    RemoveDirectoryTree(mine);
}

#ifndef _WIN32
// The folders left at the program's end are removed then, before the file functions that
// removal calls are torn down (the host build's sanitizers end the process otherwise).
TEST(TempFolders, FoldersLeftAtTheEndAreRemovedCleanly) {
    // The statement runs in a child process, where std::exit triggers the removal at program end.
    // Code 2 means the folder was never made, and a crash during the removal fails the match as
    // well.
    EXPECT_EXIT(
        {
            WideString made = CreateTempFolder(false);
            std::exit(DirectoryExistsW(made) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
