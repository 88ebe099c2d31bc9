// The soundtrack model: play lists (TPlayList), the per-slide sounds and lists
// (TSlideMusicInfo), the whole soundtrack read from the show description
// (TKivMusicSource), and the process's temporary folders into which decoder plug-ins are
// copied. Platform-neutral; read-only once built, so any thread may read it.
//
// Show data is checked as it is read: a slide sound without a usable length plays to the
// file's end (cut at the slide's end when sounds are capped), play-list items without a name
// or with a negative length are left out, and item counts are capped.
#pragma once

#include "KivLib2/KivClasses/KivSource.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

// Lengths of "never ends" (the show's own value for it).
inline constexpr double MusicNever = 3.4e38;
// No play list takes more items than this from the show description.
inline constexpr int32_t MaxMusicItems = 4096;

struct TMusicItemInfo {
    WideString FileName;
    double StartTime = 0;   // list time at which the item begins
    double StartOffset = 0; // position in the file where playing begins
    double Length = 0;
};

class TPlayList : public TCommonObject {
public:
    explicit TPlayList(bool repeat) : Repeat(repeat) {}
    void Clear() { m_count = 0; }
    // Appends a copy; returns its index.
    int32_t Add(const TMusicItemInfo& item);
    // An item starting at the list's current end.
    int32_t AddFile(const WideString& fileName, double length);
    // passes (at least 1) shuffled copies of the source laid end to end.
    void ShuffleFrom(const TPlayList& source, int32_t passes);
    // Item index mod Count, its start moved by (index div Count) x TotalLength; an empty item
    // when the list is empty. A negative index is a failed assertion.
    TMusicItemInfo GetItem(int32_t index) const;

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return static_cast<int32_t>(m_items.size()); }
    double TotalLength = 0;
    bool Repeat;

private:
    std::vector<TMusicItemInfo> m_items;
    int32_t m_count = 0;
};

class TSlideMusicInfo : public TCommonObject {
public:
    TSlideTimes SlideTimes;
    WideString SoundFile; // empty: no sound
    double SoundLength = 0;
    TOwned<TPlayList> PlayList;
};

class TKivMusicSource : public TCommonObject {
public:
    // Reads the soundtrack of the source's show description (nothing when the music is off).
    // A nil source is a failed assertion (EAbort); a slide without its section has no music.
    explicit TKivMusicSource(TKivSource* source);

    int32_t SlideCount() const { return static_cast<int32_t>(m_slides.size()); }
    TSlideMusicInfo* SlideMusic(int32_t index) const { return m_slides[index].get(); }
    double ShowLength() const { return Source->CycleLength; }

    TKivSource* Source;
    bool UseMusic = false;
    bool SyncMode = false;
    bool RepeatMusic = true;
    bool RandomMusic = false;
    bool CapSounds = true;
    TPlayList GlobalList{true};

private:
    void ReadSlides();
    void ReadGlobalList();
    std::vector<TOwned<TSlideMusicInfo>> m_slides;
};

// A new folder "tmpNNNNN" under the process's temporary root (the first name that is neither
// a folder nor a file), created by this call and removed at program end. Raises
// ETempPathNotAllowed when there is no usable root, and TCommonException ("Can`t create temp
// folder: "...) when the folder cannot be made.
WideString CreateTempFolder(bool withTrailingBackslash);
// Removes every folder CreateTempFolder made, with its contents.
void RemoveTempFolders();
// The root: %TMP%, %TEMP%, %WINDIR%\TEMP or the program's folder's TEMP (created when
// needed), the first that is a folder; empty when none is.
WideString FindTempRoot();
// Forgets the chosen root (tests that change the environment).
void ResetTempRoot();
