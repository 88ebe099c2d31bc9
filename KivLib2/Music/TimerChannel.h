// The show clock: a silent looping two-second buffer whose play cursor says how much audio
// the device has really played, and a smooth millisecond clock on the multimedia timer that
// is pulled towards it by at most 1 ms per 10 ms tick, so that it never jumps.
// Platform-neutral over the sound-device seam; the device gives the time and the thread.
//
// Contract: made, started and freed by the back end (under its lock); Tick runs on the
// clock's own thread (or is called by a test when the device runs no threads); GetTime and
// GetAudioTime may be called from any thread. The constructor raises Exception
// ("SoundBuffer = nil") when the device makes no buffer; nothing else raises.
#pragma once

#include "KivLib2/Music/SoundDevice.h"
#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/tyrTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TDSEventThread;

// The clock buffer: 16-bit stereo at 44100 Hz, two seconds.
constexpr uint32_t ClockBytesPerSec = 176400;
constexpr uint32_t ClockBufferBytes = 2 * ClockBytesPerSec;
// How often the thread corrects the smooth clock, and every how many ticks it reads the
// device's cursor (reading it is the expensive part).
constexpr uint32_t ClockTickMs = 10;
constexpr int32_t ClockTicksPerCursorRead = 10;

class TTimerChannel : public TCommonObject {
public:
    explicit TTimerChannel(TSoundDevice* device);
    ~TTimerChannel() override;

    // Plays the buffer and starts the clock thread; only the first call does anything.
    // False when the buffer does not play (it stays lost through every retry, or the device
    // refuses): the clock then never moves, and its user should keep time without it.
    bool Start();
    bool Started() const { return m_started; }
    // The smooth clock: 0 until the device's cursor first moved, then ms counted from there.
    int32_t GetTime();
    // The device's clock: the cursor's position in ms, extrapolated between reads.
    int32_t GetAudioTime();
    // One correction step (the clock thread's work).
    void Tick();

private:
    int32_t AudioTimeLocked(uint32_t now);
    void ReadCursor(uint32_t now);

    TRef<TSoundDevice> m_device;
    TOwned<TSoundBuffer> m_buffer;
    uint32_t m_cursorTick = 0;
    int32_t m_lastCursor = -1;
    TCriticalSection m_lock;
    int32_t m_wrapBase = 0;
    std::unique_ptr<TDSEventThread> m_thread;
    int32_t m_tickCount = 0;
    bool m_started = false;
    bool m_playing = false;
    int32_t m_startTime = 0;
    std::atomic<uint32_t> m_origin{0};
    int32_t m_audioOffset = 0;
    std::atomic<bool> m_waitingForCursor{true};
};
