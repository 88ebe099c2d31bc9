// The seam under the audio back end: a sound device that makes looping secondary buffers,
// its buffers (the few DirectSound buffer operations the channels and the clock use), and
// the time and threads the device's users run on. Platform-neutral; winDirectSound puts
// DirectSound 8 behind it, the tests a fake with a stepped clock that runs no threads.
//
// Contract: a device is reference counted (every buffer user holds a reference); buffers
// are owned by whoever made them and freed through Free. The buffer operations return the
// device's result code (SoundOk, SoundBufferLost or another failure) and may be called
// from any thread, but one buffer is only ever used under its user's lock.
#pragma once

#include "KivLib2/Music/MusicTypes.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

constexpr int32_t SoundOk = 0;
constexpr int32_t SoundBufferLost = static_cast<int32_t>(0x88780096u);
constexpr int32_t SoundFailed = static_cast<int32_t>(0x80004005u);
inline bool SoundSucceeded(int32_t code) {
    return code >= 0;
}
// How often a buffer that answers "lost" to Play is restored and played again, 10 ms apart,
// before its user gives up: a device that stays lost for a second is not coming back soon,
// and the thread that waits on it has other work.
constexpr int32_t SoundLostPlayAttempts = 100;

// Buffer description flags (DSBCAPS_*): the streaming channels ask for
// get-current-position-2, global focus, volume control and software mixing; the clock the
// same without volume control.
constexpr uint32_t SoundBufferStreamFlags = 0x18088;
constexpr uint32_t SoundBufferClockFlags = 0x18008;
constexpr uint32_t SoundBufferCtrlVolume = 0x80;

class TSoundBuffer : public TCommonObject {
public:
    // Locks bytes from offset (wrapping at the end): the first region, and the second one
    // when the range wraps (nil and 0 otherwise).
    virtual int32_t Lock(uint32_t offset, uint32_t bytes, uint8_t*& part1, uint32_t& bytes1,
                         uint8_t*& part2, uint32_t& bytes2) = 0;
    virtual int32_t Unlock(uint8_t* part1, uint32_t bytes1, uint8_t* part2, uint32_t bytes2) = 0;
    virtual int32_t PlayLooping() = 0;
    virtual int32_t Restore() = 0;
    virtual int32_t Stop() = 0;
    // Play and write cursors in bytes; either may be nil.
    virtual int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) = 0;
    // Hundredths of a decibel, -10000 .. 0.
    virtual int32_t SetVolume(int32_t attenuation) = 0;
};

class TChannelKiller;

class TSoundDevice : public TCommonRefObject {
public:
    // A new buffer the caller owns, or nil when the device refuses.
    virtual TSoundBuffer* CreateSoundBuffer(uint32_t flags, uint32_t bytes,
                                            const TWaveFormat& format) = 0;
    // The multimedia timer (wrapping milliseconds) and a sleep on it. Any thread.
    virtual uint32_t Now();
    virtual void Sleep(uint32_t ms);
    // False for devices under test: the clock, the refill and the reaper passes then run
    // only when the test calls them, and nothing is started on a thread of its own.
    virtual bool RunsThreads() { return true; }
    // Where finished streaming instances go; nil means the process-wide reaper.
    TChannelKiller* Reaper = nullptr;
};
