/*
 * Runs a millisecond clock whose zero point, m_origin, is nudged until it agrees with the buffer's
 * play cursor. The constructor makes and silences the buffer, and Start plays it and sets Tick
 * going. Tick waits for the cursor to leave 0, pins the clock's zero there, then compares both
 * clocks and reads the cursor again on every tenth counted tick. The cursor state is shared under
 * m_lock, while GetTime gets by with the two atomics.
 */
#include "KivLib2/Music/TimerChannel.h"

#include "KivLib2/Music/DSEventThread.h"
#include "KivLib2/Music/MusicPlayer.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixEventList.h"

#include <cstring>

namespace {
constexpr const char* Unit = "TimerChannel";
}

TTimerChannel::TTimerChannel(TSoundDevice* device) : m_device(TRef<TSoundDevice>::Share(device)) {
    m_origin = m_device->Now();
    TWaveFormat format = Pcm16Format(2, 44100);
    AudioTraceBefore("FDirectSound.CreateSoundBuffer", Unit, __LINE__);
    m_buffer.reset(m_device->CreateSoundBuffer(SoundBufferClockFlags, ClockBufferBytes, format));
    AudioTraceAfter("FDirectSound.CreateSoundBuffer", Unit, __LINE__, !m_buffer);
    if (!m_buffer) {
        AudioTraceMissing("SoundBuffer = nil", Unit, __LINE__);
        throw Exception("SoundBuffer = nil");
    }
    uint8_t *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    AudioTraceBefore("FSoundBuffer.Lock", Unit, __LINE__);
    int32_t hr = m_buffer->Lock(0, ClockBufferBytes, p1, n1, p2, n2);
    AudioTraceAfter("FSoundBuffer.Lock", Unit, __LINE__, !SoundSucceeded(hr));
    if (SoundSucceeded(hr)) {
        if (p1)
            std::memset(p1, 0, n1);
        AudioTraceBefore("FSoundBuffer.Unlock", Unit, __LINE__);
        m_buffer->Unlock(p1, n1, p2, n2);
        AudioTraceAfter("FSoundBuffer.Unlock", Unit, __LINE__);
    }
}

TTimerChannel::~TTimerChannel() {
    if (m_buffer) {
        AudioTraceBefore("FSoundBuffer.Stop", Unit, __LINE__);
        m_buffer->Stop();
        AudioTraceAfter("FSoundBuffer.Stop", Unit, __LINE__);
    }
    // The thread goes before the buffer, because its Tick reads the cursor through m_buffer.
    m_thread.reset();
    if (m_buffer) {
        AudioTraceBefore("FSoundBuffer := nil", Unit, __LINE__);
        m_buffer.reset();
        AudioTraceAfter("FSoundBuffer := nil", Unit, __LINE__);
    }
}

bool TTimerChannel::Start() {
    // A repeated call returns the first call's outcome, even when that was a failure.
    if (!m_buffer || m_started)
        return m_playing;
    m_started = true;
    int32_t hr = SoundBufferLost;
    for (int32_t attempt = 0; attempt < SoundLostPlayAttempts; ++attempt) {
        AudioTraceBefore("FSoundBuffer.Play", Unit, __LINE__);
        hr = m_buffer->PlayLooping();
        AudioTraceAfter("FSoundBuffer.Play", Unit, __LINE__, !SoundSucceeded(hr));
        if (hr != SoundBufferLost)
            break;
        AudioTraceBefore("FSoundBuffer.Restore", Unit, __LINE__);
        m_buffer->Restore();
        AudioTraceAfter("FSoundBuffer.Restore", Unit, __LINE__);
        m_device->Sleep(10);
    }
    if (!SoundSucceeded(hr))
        return false;
    m_playing = true;
    {
        TLockScope scope(m_lock);
        m_tickCount = 0;
        m_waitingForCursor = false;
        m_wrapBase = m_startTime;
        m_origin = m_device->Now() - static_cast<uint32_t>(m_startTime);
    }
    Tick();
    // Set before the thread starts, so that its first ticks look for a moving cursor and GetTime
    // stays at 0 meanwhile.
    m_waitingForCursor = true;
    if (m_device->RunsThreads()) {
        m_thread = std::make_unique<TDSEventThread>(
            TDSEventThread::TTickCallback::Bind<&TTimerChannel::Tick>(this),
            TDSEventThread::TStartCallback(), ClockTickMs);
        m_thread->Start(0);
    }
    return true;
}

void TTimerChannel::ReadCursor(uint32_t now) {
    uint32_t play = 0;
    AudioTraceBefore("FSoundBuffer.GetCurrentPosition", Unit, __LINE__);
    int32_t hr = m_buffer->GetCurrentPosition(&play, nullptr);
    AudioTraceAfter("FSoundBuffer.GetCurrentPosition", Unit, __LINE__, !SoundSucceeded(hr));
    if (!SoundSucceeded(hr))
        return;
    m_cursorTick = now;
    // A cursor below the last one is taken as one pass over the buffer's end, worth 2000 ms. This
    // holds only while successful reads come less than two seconds apart; a failed read leaves the
    // old cursor and its tick to extrapolate from.
    if (m_lastCursor != -1 && static_cast<int32_t>(play) < m_lastCursor)
        m_wrapBase += 2000;
    m_lastCursor = static_cast<int32_t>(play);
}

void TTimerChannel::Tick() {
    if (!m_buffer)
        return;
    TLockScope scope(m_lock);
    uint32_t now = m_device->Now();
    if (m_waitingForCursor) {
        uint32_t play = 0;
        AudioTraceBefore("FSoundBuffer.GetCurrentPosition", Unit, __LINE__);
        int32_t hr = m_buffer->GetCurrentPosition(&play, nullptr);
        AudioTraceAfter("FSoundBuffer.GetCurrentPosition", Unit, __LINE__, !SoundSucceeded(hr));
        if (!SoundSucceeded(hr) || play == 0)
            return;
        m_lastCursor = static_cast<int32_t>(play);
        m_cursorTick = now;
        m_origin = now - static_cast<uint32_t>(m_startTime);
        m_audioOffset = AudioTimeLocked(now) - m_startTime;
        // Cleared last: GetTime takes no lock, so m_origin must already be pinned when it sees
        // this flag down.
        m_waitingForCursor = false;
    }
    int32_t a = AudioTimeLocked(now);
    int32_t c = static_cast<int32_t>(now - m_origin.load());
    // Lowering m_origin by 1 makes GetTime read 1 ms more. With an offset of 10, a at 140 and c at
    // 100, the device is 30 ms ahead, and about thirty ticks close the gap.
    if (a - m_audioOffset - c > 0)
        m_origin = m_origin.load() - 1;
    else if (c + m_audioOffset - a > 0)
        m_origin = m_origin.load() + 1;
    if (++m_tickCount >= ClockTicksPerCursorRead) {
        m_tickCount = 0;
        ReadCursor(now);
    }
}

// The caller holds m_lock, since the wrap base, the cursor and its tick must belong to the same
// reading.
int32_t TTimerChannel::AudioTimeLocked(uint32_t now) {
    if (!m_started)
        return m_startTime;
    int32_t t = m_wrapBase;
    // Wrap base 2000, cursor 88200 and 30 ms since the read give 2000 + 30 + 882000 / 1764 = 2530
    // ms.
    if (m_lastCursor != -1)
        t += static_cast<int32_t>(now - m_cursorTick) +
             m_lastCursor * 10 / static_cast<int32_t>(ClockBytesPerSec / 100);
    return t;
}

int32_t TTimerChannel::GetAudioTime() {
    if (!m_buffer)
        return 0;
    TLockScope scope(m_lock);
    return AudioTimeLocked(m_device->Now());
}

int32_t TTimerChannel::GetTime() {
    if (m_waitingForCursor)
        return 0;
    // The unsigned difference survives the wrap of the millisecond counter: now 5 and origin
    // 4294967290 give 11.
    return static_cast<int32_t>(m_device->Now() - m_origin.load());
}
