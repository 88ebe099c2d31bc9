// The audio output contract: TMusicPlayer (one audio back end) and TChannel (one playable
// file), the process-wide factory hook through which the music player gets its back end, and
// the trace lines that bracket every device call. Platform-neutral; the DirectSound back end
// (MusicClasses, winDirectSound) is the one implementation, tests use a fake device under it.
//
// Contract of TMusicPlayer:
// - It lives from the music player's creation to the end of that player's thread; the
//   creating thread frees it. Nothing here raises unless said so.
// - IsReady: any thread; whether the device was opened. A back end that is not ready is
//   freed at once and the music player runs on the multimedia timer instead.
// - The stream handlers are set once, by the music player before any channel exists, and
//   read by channels on the loader thread and by their streaming instances on their refill
//   threads. The open handler returns a stream the back end gives back through the close
//   handler (never frees itself), or nil.
// - GetTime: any thread (the engine reads it on every pass); the show clock in ms.
// - CreateChannel: the loader thread; returns a channel the caller owns and frees (through
//   Free), or nil when the file cannot be opened, is of no known kind or no output exists.
//   startMs -1 leaves the channel unpositioned.
//
// Contract of TChannel: created and freed on the loader thread, played, stopped, positioned
// and asked on the music player thread; every operation takes the channel's own lock, so
// other threads may ask GetPosition and IsPlaying. Volumes are 0 to 1, times ms.
// - Play (fadeMs): false when it already played; otherwise starts (fading in) and true.
// - Stop (fadeMs): false when it did not play; otherwise keeps the position and fades out.
// - SetPosition: the next Play starts there; while playing it cross-fades to there.
#pragma once

#include "KivLib2/Music/MusicTypes.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixMethod.h"

#include <cstdint>
#include <string_view>

class TMusicPlayer;
class TChannel;

class TMusicPlayer {
public:
    TMusicPlayer() = default;
    TMusicPlayer(const TMusicPlayer&) = delete;
    TMusicPlayer& operator=(const TMusicPlayer&) = delete;
    virtual ~TMusicPlayer() = default;

    virtual bool IsReady() = 0;
    virtual void SetStreamCloseHandler(const TStreamCloseHandler& handler) = 0;
    virtual void SetStreamOpenHandler(const TStreamOpenHandler& handler) = 0;
    virtual TStreamOpenHandler GetStreamOpenHandler() = 0;
    virtual TStreamCloseHandler GetStreamCloseHandler() = 0;
    virtual double GetTime() = 0;
    virtual TChannel* CreateChannel(const WideString& fileName, int32_t startMs) = 0;
};

class TChannel : public TCommonObject {
public:
    virtual TMusicPlayer* GetPlayer() = 0;
    virtual WideString GetFileName() = 0;
    virtual float GetVolume() = 0;
    virtual void SetVolume(float volume) = 0;
    virtual int32_t GetDuration() = 0;
    virtual int32_t GetPosition() = 0;
    virtual void SetPosition(int32_t ms) = 0;
    virtual bool Play(int32_t fadeMs) = 0;
    virtual bool Stop(int32_t fadeMs) = 0;
    virtual bool IsPlaying() = 0;
};

// The factory hook: nil until the back end's start-up installs its factory. The music player
// calls it on the thread that creates it and owns the result.
using TMusicPlayerFactory = TMusicPlayer* (*)();
TMusicPlayerFactory GetMusicPlayerFactory();
// Returns the previous factory. Called at start-up (and by tests) while no player exists.
TMusicPlayerFactory SetMusicPlayerFactory(TMusicPlayerFactory factory);

// Audio trace lines: "-> CALL [UNIT, LINE]" before a device call, "<- CALL [UNIT, LINE]" after
// it, "<- !!! CALL [UNIT, LINE]" after a failed one, "!!! WHAT [UNIT, LINE]" for a missing
// object, plain "WHAT [UNIT, LINE]" for a note. They go to the audio trace log.
void AudioTraceBefore(std::string_view call, std::string_view unit, int line);
void AudioTraceAfter(std::string_view call, std::string_view unit, int line, bool failed = false);
void AudioTraceMissing(std::string_view what, std::string_view unit, int line);
void AudioTraceNote(std::string_view what, std::string_view unit, int line);

// A failed internal check that must not raise (in a destructor, on a worker thread): the
// assertion text goes to the debugger output and the audio trace log.
void AudioReportFailedCheck(std::string_view message, const char* unit, int line);
