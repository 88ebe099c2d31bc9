// The music player: the worker thread (TKivMusicPlayer) that keeps the soundtrack in step
// with the show time and is the show's clock, and its play items: one pass over a play list
// (TPlaySequence) and one slide sound (TPlayComment). Files are opened 5000 ms ahead by the
// music loader; channels due in one pass start together at its end. Platform-neutral over
// the audio back end of the factory hook (the multimedia timer without one).
//
// Contract: the engine thread makes the player, starts it and calls SetRunning, SetTime,
// SetEndTime and CurrentTime, and reads MusicReady and LastEndTime; everything else runs on
// the player thread. SetTime waits until the player thread applied it, and returns at once
// when that thread has ended. Before Start, the loader's and the player's passes can be run
// by hand (LoaderPass, Pass): SetTime and SetRunning are then applied by the next Pass.
#pragma once

#include "KivLib2/KivClasses/KivSource.h"
#include "KivLib2/KivViewer/KivMusicLoader.h"
#include "KivLib2/KivViewer/KivMusicSource.h"
#include "KivLib2/KivViewer/KivThread.h"
#include "KivLib2/Music/MusicPlayer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TKivMusicPlayer;

// Event codes of the player's queue (2, channel loaded, is the loader's answer).
inline constexpr int32_t MusicPlayerRun = 10;
inline constexpr int32_t MusicPlayerPause = 11;
inline constexpr int32_t MusicPlayerSetTime = 12;
// How far ahead files are opened and items scheduled.
inline constexpr double MusicLookAheadMs = 5000;
// Play-list items one preload looks at. A list holds at most MaxMusicItems, so a cycle of
// items without length is walked in four passes (20 ms), while a list repeating every few
// milliseconds cannot make one pass walk millions of items.
inline constexpr int32_t MaxPreloadSteps = 1024;
// Handles the items of one player may hold at once. Each can cost the back end a streaming
// buffer of about 600 KB, so this keeps a hostile show near 40 MB; a show needs as many only
// with items shorter than 80 ms, and their later items (and slide sounds) are then opened as
// earlier ones end.
inline constexpr int32_t MaxLiveChannels = 64;
// Later cycles of a show shorter than this get no sequences or slide sounds of their own:
// one look-ahead then spans at most 11 cycles, not one per few milliseconds.
inline constexpr double MinSoundCycleMs = 500;

class TPlayItem : public TCommonObject {
public:
    explicit TPlayItem(TKivMusicPlayer* player);
    void Dispose() override;
    virtual void Finish(bool force);
    virtual void ChannelLoaded(TKivChannel* channel) = 0;
    virtual void Sync(bool running, double showTime) = 0;
    // Not ready only because a due file could get no handle while every one it has is
    // answered: the player does not wait for it while it holds as many handles as it may.
    virtual bool WaitsOnlyForHandles() const { return false; }

    TKivMusicPlayer* Player;
    int32_t ItemId;
    bool Ready = false;
    bool Finished = false;

protected:
    // A handle of this item sent to the loader, or nil when the player holds as many as it
    // may.
    TKivChannel* NewChannel(const WideString& fileName, int32_t fileOffset, double startTime,
                            double endTime);
    void LetGo(TKivChannel* channel);
};

class TPlayComment : public TPlayItem {
public:
    TPlayComment(TKivMusicPlayer* player, bool stopOnPause);
    void Dispose() override;
    void Setup(const WideString& fileName, int32_t fileOffset, double startTime, double endTime);
    void Finish(bool force) override;
    void ChannelLoaded(TKivChannel* channel) override;
    void Sync(bool running, double showTime) override;

    TKivChannel* Channel = nullptr;
    bool StopOnPause;

private:
    // A comment set up while the player held as many handles as it may asks again on each
    // pass until its sound is over, so that it does not hold the show meanwhile.
    void AskForChannel(double showTime);

    WideString m_fileName;
    int32_t m_fileOffset = 0;
    double m_startTime = 0;
    double m_endTime = 0;
    bool m_waiting = false;
};

class TPlaySequence : public TPlayItem {
public:
    TPlaySequence(TKivMusicPlayer* player, bool shuffle, bool sync, TPlayList* list);
    void Dispose() override;
    void Finish(bool force) override;
    void ChannelLoaded(TKivChannel* channel) override;
    void Sync(bool running, double showTime) override;
    bool WaitsOnlyForHandles() const override;
    // Preloads and starts or stops the channels at list time a. Ready once every item due
    // in the look-ahead has a handle and every handle has been answered.
    void Update(double listTime);

    std::vector<TKivChannel*> Channels;
    TPlayList* PlayList;
    TOwned<TPlayList> OwnedList;
    int32_t NextItem = 0;
    bool Started = false;
    bool FreeRunning;
    double StartClock = 0;
    double StartTime = 0;
    double StartOffset = 0;

private:
    // Why the last preload stopped before the end of the look-ahead, leaving a due item
    // without a handle; the next pass goes on from NextItem.
    enum class TShortfall { None, Steps, Handles };

    // False when no handle could be had (the item is tried again on a later pass).
    bool AddChannel(const TMusicItemInfo& item, double elapsed);
    void ReleaseAll();
    bool AllAnswered() const;
    void UpdateReady();

    TShortfall m_shortfall = TShortfall::None;
};

class TTimeData : public TCommonObject {
public:
    TTimeData(double position, double endTime) : Position(position), EndTime(endTime) {}
    double Position;
    double EndTime;
};

class TKivMusicPlayer : public TKivThread {
public:
    // Paused at show time 0 with the first 5000 ms scheduled. A nil source is a failed
    // assertion.
    TKivMusicPlayer(TKivSource* source, bool ownsSource);
    void Dispose() override;

    // The loader first, then the player.
    bool Start() override;
    // Both threads stopped and joined, every item freed, then the back end.
    void StopAndWait() override;

    void SetRunning(bool running);
    // A negative position or end time leaves that part as it is.
    void SetTime(double position, double endTime);
    void SetEndTime(double endTime) { SetTime(-2147483647.0, endTime); }
    double CurrentTime();

    // Passes by hand, before Start: the loader's queue, and one player pass without sleep.
    void LoaderPass() { m_loader->Pass(); }
    void Pass();

    // True while the clock runs; while paused, once every item is ready or waits only for a
    // handle while the player holds all it may (handles come free as items play, so waiting
    // for one then could hold the show for ever).
    std::atomic<bool> MusicReady{false};
    std::atomic<double> LastEndTime{0};

    // For the items and for tests (player thread).
    double Clock();
    int32_t TakeItemId();
    // A place for one more live handle (false at MaxLiveChannels), given back when the item
    // lets the handle go.
    bool TakeChannelSlot();
    void ReturnChannelSlot() { --m_liveChannels; }
    int32_t LiveChannels() const { return m_liveChannels; }
    TMusicLoader& Loader() { return *m_loader; }
    TChannelOperator& StartList() { return *m_startList; }
    TKivMusicSource& MusicSource() { return *m_musicSource; }
    TMusicPlayer* Backend() { return m_backend.get(); }
    std::vector<TPlayItem*>& Items() { return m_items; }
    bool ClockRunning();
    double ScheduledTo() const { return m_scheduledTo; }
    double EndTime() const { return m_endTime.load(); }

    TPlaySequence* CurrentSequence = nullptr;
    TPlayComment* CurrentComment = nullptr;

protected:
    void HandleEvent(TThreadEventList* list, int32_t code, bool& handled,
                     TCommonObject* payload) override;
    void MainLoop() override;

private:
    void SetClockRunning(bool run);
    void SetTimeInternal(bool finishAll, double position);
    void Schedule(bool inclusive, double from, double to);
    int32_t FindSlide(double t);
    TSlideMusicInfo* GetSlideMusic(int32_t index, double& start);
    void OnChannelLoaded(TChannelContainer* container);
    void FreeItems();

    TKivSource* m_source;
    bool m_ownsSource;
    TOwned<TFileAccessor> m_files;
    TOwned<TKivMusicSource> m_musicSource;
    std::unique_ptr<TMusicPlayer> m_backend;
    int32_t m_nextItemId = 0;
    int32_t m_liveChannels = 0;
    TOwned<TMusicLoader> m_loader;
    TOwned<TChannelOperator> m_startList;
    std::vector<TPlayItem*> m_items;
    int32_t m_lastSlide = 0;
    bool m_runRequested = false;
    bool m_clockRunning = false;
    TSafeCriticalSection m_lock;
    double m_timeBase = 0;
    double m_scheduledTo = 0;
    std::atomic<double> m_endTime{2147483647.0};
    bool m_syncMode = false;
};
