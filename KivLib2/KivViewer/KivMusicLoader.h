// The music loader: the channel handle (TKivChannel) that the music player and the loader
// thread share, the event payload carrying it (TChannelContainer), the batch of handles to
// start at the end of a player pass (TChannelOperator), the loader thread (TMusicLoader)
// that opens files on the back end away from the player, and the one-time copy of the
// show's decoder plug-ins into a temporary folder. Platform-neutral.
//
// Threads: a handle is made and started or stopped on the player thread; its back-end
// channel is created on the loader thread and comes back inside the answer, where the player
// thread takes it over together with the lowered end time (so the loader never writes a
// handle the player reads). The last reference of a released handle is dropped on the loader
// thread, which frees its back-end channel there.
#pragma once

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "KivLib2/KivViewer/KivThread.h"
#include "KivLib2/Music/MusicPlayer.h"
#include "RixLib/rixIniStorage.h"

#include <atomic>
#include <cstdint>
#include <vector>

class TChannelOperator;

// Event codes of the loader's queue and of its answer.
inline constexpr int32_t LoaderLoadChannel = 1;
inline constexpr int32_t LoaderChannelLoaded = 2;
inline constexpr int32_t LoaderReleaseChannel = 3;

class TKivChannel : public TCommonRefObject {
public:
    explicit TKivChannel(TChannelOperator* startList) : StartList(startList) {}
    // Stops a sounding back-end channel (10 ms) and frees it.
    void Dispose() override;

    // Player thread: queues the handle for the end of the pass (once loaded).
    void Start();
    // Player thread: takes it out of the start list, or stops the back end (10 ms fade).
    void Stop();

    TChannelOperator* StartList;
    TOwned<TChannel> Backend;
    bool Stopped = false;
    std::atomic<int32_t> ItemId{0}; // -1 once cancelled
    bool Loaded = false;
    bool Started = false;
    WideString FileName;
    int32_t FileOffset = 0;
    double StartTime = 0;
    double EndTime = 0;
};

// The payload of every event between the player and the loader: one reference to a handle,
// and in an answer the back-end channel made for it (owned until taken) and the time the
// file runs out.
class TChannelContainer : public TCommonObject {
public:
    explicit TChannelContainer(TKivChannel* channel);
    void Dispose() override;
    // Player thread, on an answer: the handle takes over its back-end channel and its end is
    // lowered to where the file runs out. Returns the handle (nil when there is none).
    TKivChannel* TakeAnswer();
    TKivChannel* Channel;
    TChannel* NewBackend = nullptr;
    double FileEndTime = 0;
    bool HasFileEnd = false;
};

class TChannelOperator : public TCommonObject {
public:
    // Plays every listed handle's back end with a 10 ms fade-in, then empties the list.
    void StartAll();
    void Append(TKivChannel* channel) { m_list.push_back(channel); }
    // True when it was listed.
    bool Remove(TKivChannel* channel);
    int32_t Count() const { return static_cast<int32_t>(m_list.size()); }

private:
    std::vector<TKivChannel*> m_list;
};

class TMusicLoader : public TKivThread {
public:
    // A nil accessor is a failed assertion. With a back end the loader installs its stream
    // handlers in it.
    TMusicLoader(TFileAccessor* files, TThreadEventList* playerEvents, TMusicPlayer* backend);

    TStream* OpenStream(void* owner, const WideString& name);
    void CloseStream(void* owner, TStream* stream);

    // One pass without the sleep: every queued event handled (tests run these directly).
    void Pass() { Events().ProcessMessages(); }

protected:
    void HandleEvent(TThreadEventList* list, int32_t code, bool& handled,
                     TCommonObject* payload) override;
    void MainLoop() override;

private:
    TMusicPlayer* m_backend;
    TThreadEventList* m_playerEvents;
    TFileAccessor* m_files;
};

// Posts a load request over the handle (a new reference); nothing for nil.
void LoadChannel(TMusicLoader& loader, TKivChannel* channel);
// Hands the caller's reference to the loader thread, which drops it; nothing for nil.
void ReleaseChannel(TMusicLoader& loader, TKivChannel* channel);

// Copies the show's WMA and OGG plug-ins ("opt_wmapath", "opt_oggpath") into the process's
// plug-in folder and loads them, each once per process; a failed one is tried again by the
// next call. Without a temporary root only those formats are lost.
void SetUpDecoders(TFileAccessor& files, TIniStorage* ini);
// Unloads the plug-ins and removes their folder (program end).
void ShutDownDecoders();
// Where the plug-ins were copied (empty when not in use), and the folder that holds them.
WideString WmaPluginPath();
WideString OggPluginPath();
WideString PluginFolder();
