// One playing instance of a streamed music file (TDSChannel): a converter decoding into a
// looping two-second buffer that its own refill thread keeps topped up, fades written into
// the samples, a play-position clock; and the process-wide reaper (TChannelKiller) that frees
// instances once their last data has been heard. A channel that restarts or seeks makes a
// new instance and fades the old one out, which gives cross-fades. Platform-neutral over the
// sound-device seam; nothing is resampled.
//
// Contract:
// - The owning channel makes an instance, opens, prefills and starts it, fades it out and
//   asks its position, all under the channel's lock, on the loader or the player thread.
// - Refill runs on the instance's refill thread (or is called by a test when the device runs
//   no threads) and does every buffer write under BufferLock; FadeOut only sets the fade and
//   wakes it.
// - Once the end is scheduled (the source ended or a fade-out finished) the instance is
//   handed to the reaper, which calls the owner's RemoveStream on its own thread once
//   IsPlayedOut holds; RemoveStream frees it. An instance never started is freed by its
//   owner directly.
// - Freeing stops the buffer, joins the refill thread (outside BufferLock, so a refill in
//   progress can end) and gives the source stream back through the close handler the
//   player had when the source was opened; the owner is not asked again.
#pragma once

#include "KivLib2/Music/MusicPlayer.h"
#include "KivLib2/Music/MusicTypes.h"
#include "KivLib2/Music/SoundDevice.h"
#include "KivLib2/Music/WavConverter.h"
#include "RixLib/Win32/tyrThreads2.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TDSChannel;
class TDSEventThread;

// What an instance needs from the channel that owns it.
class TDSChannelOwner {
public:
    virtual ~TDSChannelOwner() = default;
    // The back end whose stream handlers open and close the source.
    virtual TMusicPlayer* StreamPlayer() = 0;
    // Called by the reaper once the instance has played out; frees it.
    virtual void RemoveStream(TDSChannel* instance) = 0;
};

// The sample copy with a running gain: 16-bit samples become Round(sample x gain), 8-bit ones
// (centre 128) are scaled around 128; the gain moves by step after each frame and stops at
// its end (1 while fading in, 0 while fading out). Returns the frames after which the gain
// reached its end (-1 when it did not). bits is 8 or 16.
struct TFadeState {
    bool FadingIn = false;
    bool FadingOut = false;
    float Gain = 1.0f;
    float GainStep = 0.0f;
};
int32_t FadeCopy(uint8_t* dest, const uint8_t* src, int32_t frames, int32_t channels, int32_t bits,
                 TFadeState& fade);

// Instance states.
constexpr uint8_t DSChannelPrepared = 0;
constexpr uint8_t DSChannelPlaying = 1;
constexpr uint8_t DSChannelFadingOut = 2;

class TDSChannel : public TCommonObject {
public:
    TDSChannel(TDSChannelOwner* owner, const TMediaInfo& mediaInfo, TSoundDevice* device);
    ~TDSChannel() override;

    // Opens the source by name through the player's open handler and the converter of the
    // record's kind; false when there is no stream, no converter or the converter refuses.
    bool Open(const WideString& fileName);
    // Positions the source at ms and decodes 1.5 s ahead (only while prepared).
    void Prefill(int32_t ms);
    // Starts playing with a fade-in (prefilling at 0 first when nothing was prefilled).
    void Start(int32_t fadeMs);
    // Fades out from the gain reached (only once started).
    void FadeOut(int32_t fadeMs);
    int32_t GetPlayPosition();
    void SetVolume(float volume);
    bool IsPlayedOut();

    // The refill pass (refill thread) and the first action of that thread.
    void Refill();
    void StartPlayback(int32_t fadeMs);

    bool Valid() const { return m_valid; }
    uint8_t State() const { return m_state; }
    bool SourceEnded() const { return m_sourceEnded; }
    int32_t BufferBytes() const { return m_bufferBytes; }
    int32_t MaxRefill() const { return m_maxRefill; }
    int32_t PrefillBytes() const { return m_prefillBytes; }
    int32_t FadeFrames() const { return m_fadeFrames; }
    uint32_t WriteEnd() const { return m_writeEnd; }
    int32_t RemainingMs() const { return m_remainingMs.load(); }
    float Gain() const { return m_fade.Gain; }
    const TWaveFormat& OutFormat() const { return m_outFormat; }
    TDSChannelOwner* Owner() const { return m_owner; }
    TSoundDevice* Device() const { return m_device.Get(); }

    // 16-bit ones: how many frames of fmtBytes in n, rounded down; wrapping into the buffer.
    int32_t AlignToFrame(int32_t n) const { return n - n % m_frameBytes; }
    uint32_t WrapPosition(uint32_t p) const {
        return p >= static_cast<uint32_t>(m_bufferBytes) ? p - m_bufferBytes : p;
    }

private:
    void CopyWithFade(uint8_t* dest, const uint8_t* src, uint32_t& bytePos, int32_t length);
    void FadeQueued(uint8_t* data, uint32_t& bytePos, int32_t length);
    void FillRegion(uint8_t* dest, int32_t length, uint32_t& bytePos);
    void ScheduleEnd(uint32_t endPos);
    void UpdateClock();
    bool ReadCursors(uint32_t& play, uint32_t& write);

    TDSChannelOwner* m_owner;
    TRef<TSoundDevice> m_device;
    TOwned<TSoundBuffer> m_buffer;
    bool m_valid = false;
    int32_t m_basePosition = 0;
    TMediaInfo m_mediaInfo;
    TWaveFormat m_outFormat;
    int32_t m_frameBytes = 1;
    TOwned<TWavConverter> m_converter;
    std::unique_ptr<TDSEventThread> m_refillThread;
    TStream* m_sourceStream = nullptr;
    // Whom the source goes back to, taken when it is opened: the owner may be gone by the
    // time the reaper frees the instance.
    TMusicPlayer* m_streamPlayer = nullptr;
    TStreamCloseHandler m_closeHandler;
    int32_t m_bufferBytes = 0;
    int32_t m_maxRefill = 0;
    std::atomic<uint8_t> m_state{DSChannelPrepared};
    bool m_started = false;
    TFadeState m_fade;
    int32_t m_fadeFrames = 0;
    int32_t m_fadeOutFrames = 0;
    bool m_rewriteQueued = false;
    std::atomic<int32_t> m_remainingMs{-1};
    std::atomic<uint32_t> m_endScheduledAt{0};
    bool m_recomputeEnd = false;
    uint32_t m_writeEnd = 0;
    uint32_t m_cursorTick = 0;
    int32_t m_lastCursor = -1;
    TCriticalSection m_clockLock;
    TCriticalSection m_bufferLock;
    bool m_closed = false;
    std::vector<uint8_t> m_prefill;
    int32_t m_prefillBytes = 0;
    bool m_prefilled = false;
    bool m_sourceEnded = false;
};

// The reaper: a thread that frees played-out instances through their owners. One per
// process (GetChannelKiller); tests make their own without a thread and call Pass.
class TChannelKiller : public TCommonObject {
public:
    explicit TChannelKiller(bool ownThread = true);
    // Ends the thread (within 1000 ms, else reported and waited for); instances still listed
    // are a failed check.
    ~TChannelKiller() override;
    // Any thread.
    void Add(TDSChannel* instance);
    // One walk over the list from its end: every played-out instance goes to its owner's
    // RemoveStream. Returns how many are still listed.
    int32_t Pass();
    int32_t Count();

private:
    void Run();

    bool m_ownThread;
    std::mutex m_mutex;
    std::condition_variable m_signal;
    std::deque<TDSChannel*> m_incoming;
    std::vector<TDSChannel*> m_list; // the worker's own (or Pass's caller's)
    bool m_end = false;
    bool m_ended = false;
    std::thread m_thread;
};

// The process-wide reaper, made on first use; FreeChannelKiller ends it at program end.
TChannelKiller& GetChannelKiller();
void FreeChannelKiller();
