/*
 * Turns a show's ini settings into play lists and slide sounds, and hands out temporary folders
 * that are deleted at the program's end. The source's constructor reads the flags, then the
 * slides, then the global list, and does none of this reading when music is off. Both readers fill
 * their lists through the same call, which lays items end to end on a time line in milliseconds.
 * The temporary folder functions share one root and one list of created folders, guarded by a
 * mutex.
 */
#include "KivLib2/KivViewer/KivMusicSource.h"

#include "KivLib2/KivClasses/KivRandomList.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <mutex>
#include <numeric>

// ---- TPlayList ---------------------------------------------------------------------------

int32_t TPlayList::Add(const TMusicItemInfo& item) {
    int32_t index = m_count++;
    // The vector's size is the capacity and m_count the part in use. It grows from 1 to 8 and then
    // doubles, so a ninth item takes it to 16.
    if (Capacity() < m_count) {
        size_t capacity = m_items.empty() ? 1 : (m_items.size() == 1 ? 8 : m_items.size());
        while (capacity < static_cast<size_t>(m_count))
            capacity *= 2;
        m_items.resize(capacity);
    }
    m_items[index] = item;
    // The latest end of the items rather than the sum of their lengths, so an item placed inside
    // the existing span leaves it unchanged.
    TotalLength = std::max(TotalLength, item.StartTime + item.Length);
    return index;
}

int32_t TPlayList::AddFile(const WideString& fileName, double length) {
    TMusicItemInfo item;
    item.FileName = fileName;
    // Items of 3000 and 4000 start at 0 and 3000 and leave a total of 7000, where the next one
    // would begin.
    item.StartTime = TotalLength;
    item.Length = length;
    return Add(item);
}

// The source must be another list, because this one is cleared before the source is read. Three
// items and two passes give six entries with new start times.
void TPlayList::ShuffleFrom(const TPlayList& source, int32_t passes) {
    Clear();
    TotalLength = 0;
    passes = std::max(passes, 1);
    const int32_t n = source.Count();
    std::vector<TSlideRandomEntry> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        order[i].Slide = i;
    for (int32_t p = 0; p < passes; ++p) {
        ShuffleSlideOrder(order, n);
        for (const TSlideRandomEntry& e : order)
            AddFile(source.m_items[e.Slide].FileName, source.m_items[e.Slide].Length);
    }
}

// An index past the end wraps into later rounds, whatever Repeat says. With items of 3000 and
// 4000, index 3 is the second item, one round of 7000 later, so it starts at 10000. An empty list
// gives a default item.
TMusicItemInfo TPlayList::GetItem(int32_t index) const {
    Assert(index >= 0, "Incorrect music index");
    if (m_count == 0)
        return {};
    TMusicItemInfo item = m_items[index % m_count];
    if (index >= m_count)
        item.StartTime += static_cast<double>(index / m_count) * TotalLength;
    return item;
}

// ---- TKivMusicSource ---------------------------------------------------------------------

namespace {

WideString Numbered(const char16_t* name, int32_t k) {
    return WideString(name) + UTF8ToWide(std::to_string(k));
}

} // namespace

TKivMusicSource::TKivMusicSource(TKivSource* source) : Source(source) {
    Assert(source != nullptr, "No KivSource");
    TIniSection* main = source->Main();
    UseMusic = main && IniReadBool(main, u"opt_usemusic", false);
    if (!UseMusic)
        return;
    SyncMode = IniReadBool(main, u"opt_syncmode", false);
    RepeatMusic = IniReadBool(main, u"opt_repeatmusic", true);
    RandomMusic = IniReadBool(main, u"opt_rndmusic", false);
    CapSounds = !IniReadBool(main, u"opt_fullyplaysound", false);
    GlobalList.Repeat = RepeatMusic;
    // Must follow the flags above, which decide how slide sounds are cut and whether slide lists
    // are read.
    ReadSlides();
    ReadGlobalList();
}

void TKivMusicSource::ReadSlides() {
    const auto& times = Source->SlideTimes();
    for (int32_t i = 0; i < Source->SlideCount && i < static_cast<int32_t>(times.size()); ++i) {
        auto* info = new TSlideMusicInfo;
        // Added before the section is looked up, so an entry's index stays equal to its slide's
        // number even for slides without music.
        m_slides.emplace_back(info);
        info->SlideTimes = times[i];
        TIniSection* section = GetSlideSection(Source->ShowDescription(), i);
        if (!section)
            continue; // a slide without its section has no music

        WideString sound = section->ReadString(u"Sound", u"");
        if (!sound.empty() && sound != u"@") {
            info->SoundFile = sound;
            double length = IniReadInteger(section, u"SoundLength", -1);
            // Without a usable length the sound plays to the end of its file.
            if (length < 0)
                length = MusicNever;
            // A slide from 4000 to 8000 cuts a sound of 10000, or one without a length, to 4000.
            if (CapSounds)
                length = std::min(length, info->SlideTimes.End - info->SlideTimes.Start);
            info->SoundLength = std::max(length, 0.0);
        }
        // In sync mode a slide keeps its sound, but its own list is ignored.
        if (SyncMode)
            continue;
        if (section->ReadString(u"UsePersonal", u"") != u"1" ||
            section->ReadString(u"MusicAction", u"") != u"2")
            continue;
        // Made even when no item turns out usable, so a slide with an empty list of its own
        // differs from a slide with none.
        info->PlayList.reset(new TPlayList(RepeatMusic));
        int32_t count = std::clamp(IniReadInteger(section, u"MusicCount", 0), 0, MaxMusicItems);
        for (int32_t k = 1; k <= count; ++k) {
            WideString name = section->ReadString(Numbered(u"SubMusic", k), u"");
            int32_t length = IniReadInteger(section, Numbered(u"SubMusicLength", k), -1);
            if (name.empty() || length < 0)
                continue; // a broken item is left out
            info->PlayList->AddFile(name, length);
        }
    }
}

void TKivMusicSource::ReadGlobalList() {
    TIniSection* main = Source->Main();
    int32_t count = std::clamp(IniReadInteger(main, u"opt_music_count", 0), 0, MaxMusicItems);
    for (int32_t k = 1; k <= count; ++k) {
        WideString name = main->ReadString(Numbered(u"opt_music", k), u"");
        // A missing length counts as 0 here and the item stays, taking no time on the time line;
        // in a slide's list it would be dropped.
        int32_t length = IniReadInteger(main, Numbered(u"opt_lengthlist", k), 0);
        if (name.empty() || length < 0)
            continue;
        GlobalList.AddFile(name, length);
    }
}

// ---- Temporary folders -------------------------------------------------------------------

namespace {

std::mutex g_tempLock;
WideString g_tempRoot;
bool g_tempRootChosen = false;
std::vector<WideString> g_createdFolders;

struct TTempFolderCleanup {
    ~TTempFolderCleanup() { RemoveTempFolders(); }
};

// Made with the first folder, after the file functions the removal calls were first used,
// so that it is torn down at the program's end before they are.
void RemoveTempFoldersAtExit() {
    static TTempFolderCleanup cleanup;
}

WideString Padded5(int32_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 5)
        digits.insert(0, 5 - digits.size(), '0');
    return UTF8ToWide(digits);
}

} // namespace

// Returns the first existing folder among the candidates, or an empty string. A variable that
// expands to its own text counts as not set.
WideString FindTempRoot() {
    for (const char16_t* variable : {u"%TMP%", u"%TEMP%"}) {
        WideString path = ExpandEnvStrings(variable);
        if (!path.empty() && path != variable && DirectoryExistsW(path))
            return path;
    }
    WideString windows = ExpandEnvStrings(u"%WINDIR%");
    if (!windows.empty() && windows != u"%WINDIR%") {
        WideString path = JoinPath(windows, u"TEMP");
        if (DirectoryExistsW(path))
            return path;
    }
    WideString own = WithTrailingSlash(ProgramFolder()) + u"TEMP";
    if (!DirectoryExistsW(own))
        MakeDirectoryTree(own);
    return DirectoryExistsW(own) ? own : WideString();
}

// Makes the next CreateTempFolder search for a root again. Folders already created stay listed for
// removal.
void ResetTempRoot() {
    std::lock_guard<std::mutex> lock(g_tempLock);
    g_tempRoot.clear();
    g_tempRootChosen = false;
}

WideString CreateTempFolder(bool withTrailingBackslash) {
    std::lock_guard<std::mutex> lock(g_tempLock);
    if (!g_tempRootChosen) {
        g_tempRoot = FindTempRoot();
        if (!g_tempRoot.empty())
            g_tempRoot = WithTrailingSlash(g_tempRoot);
        // Set even when no root was found, so later calls throw without searching again until
        // ResetTempRoot.
        g_tempRootChosen = true;
    }
    if (g_tempRoot.empty())
        throw ETempPathNotAllowed();
    WideString path;
    // Counts from 0 on each call, so the lowest free number is taken. The lock is held throughout,
    // which keeps two threads from choosing the same name.
    for (int32_t n = 0; n < 100000; ++n) {
        path = g_tempRoot + u"tmp" + Padded5(n);
        // A name taken by a file is skipped like one taken by a folder.
        if (DirectoryExistsW(path) || FileExistsW(path))
            continue;
        // Only a folder this call made counts as ours (another process may race for it).
        if (MakeDirectoryTree(path) && DirectoryExistsW(path)) {
            // Kept as made: upper-casing would lose the folder on case-sensitive systems.
            g_createdFolders.push_back(path);
            RemoveTempFoldersAtExit();
            return withTrailingBackslash ? WithTrailingSlash(path) : path;
        }
        // A failed creation ends the search instead of trying further numbers, and the exception
        // names this path.
        break;
    }
    throw TCommonException("Can`t create temp folder: \"" + WideToUTF8(path) + "\"");
}

void RemoveTempFolders() {
    std::vector<WideString> folders;
    {
        std::lock_guard<std::mutex> lock(g_tempLock);
        // The list is emptied under the lock but the folders are deleted outside it, so slow
        // deletions don't block CreateTempFolder. A second call finds nothing left to do, and a
        // folder that could not be removed is not tried again.
        folders.swap(g_createdFolders);
    }
    for (const WideString& folder : folders)
        RemoveDirectoryTree(folder);
}
