// The audio back end over a sound device: TMusicPlayerClass (the TMusicPlayer of the
// show), its channel kinds TChannelMusic (streamed WAV, ADPCM, MPEG and plug-in formats,
// played as TDSChannel instances) and TChannelMidi (MIDI through the converter's multimedia
// stream; one piece at a time), and the show clock on the device's silent loop.
// Platform-neutral over the sound-device seam; winDirectSound opens the real device and
// installs the factory.
//
// Locks: the player's Lock guards Channels and CurrentMidi; a MIDI channel's Lock guards its
// converter and position, a streaming channel's instance set's Lock its instances and
// position; the clock has a lock of its own and is read without any. Order: the player's
// lock before any channel's, and of two MIDI channels the one playing before the one it
// hands over from; no channel waits for its instances while holding its lock (the reaper
// needs it to remove them).
#pragma once

#include "KivLib2/Music/DSChannel.h"
#include "KivLib2/Music/MusicPlayer.h"
#include "KivLib2/Music/MusicTypes.h"
#include "KivLib2/Music/SoundDevice.h"
#include "KivLib2/Music/TimerChannel.h"
#include "RixLib/Win32/tyrThreads2.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCustomChannel;
class TChannelMidi;
class TMidiConverter;

// How a player learns what a file holds (ExtractMediaInfo unless a test gives its own): fills
// the record from the stream and the file's extension (".wav"); Kind stays 0 for anything
// not playable.
using TMediaProbe = bool (*)(TStream* stream, const std::string& extension, TMediaInfo& info);

class TMusicPlayerClass : public TMusicPlayer {
public:
    // Ready when a device is given (the caller opened it and set its cooperation level).
    explicit TMusicPlayerClass(TSoundDevice* device, TMediaProbe probe = nullptr);
    // Detaches and frees every channel (each waits for its instances to be reaped), then
    // frees the clock and lets go of the device.
    ~TMusicPlayerClass() override;

    bool IsReady() override { return m_ready; }
    void SetStreamCloseHandler(const TStreamCloseHandler& handler) override {
        m_closeHandler = handler;
    }
    void SetStreamOpenHandler(const TStreamOpenHandler& handler) override {
        m_openHandler = handler;
    }
    TStreamOpenHandler GetStreamOpenHandler() override { return m_openHandler; }
    TStreamCloseHandler GetStreamCloseHandler() override { return m_closeHandler; }
    // The show clock; made and started on first use. Without one (no buffer could be
    // made, or it would not play) the multimedia timer counts from the first call instead.
    // Never waits on the player's Lock, which channel work holds for long stretches (a MIDI
    // hand-over parses a file and waits on its converter's commands); once the clock runs
    // it takes no lock at all.
    double GetTime() override;
    TChannel* CreateChannel(const WideString& fileName, int32_t startMs) override;

    TSoundDevice* Device() { return m_device.Get(); }
    TTimerChannel* Clock() { return m_clock.get(); }
    int32_t ChannelCount();

    // Channel registration (the channels' own business).
    void AddChannel(TCustomChannel* channel);
    void RemoveChannel(TCustomChannel* channel);
    TCriticalSection& Lock() { return m_lock; }
    // The MIDI channel that owns the MIDI output (under Lock).
    TChannelMidi* CurrentMidi = nullptr;

private:
    std::vector<TCustomChannel*> m_channels;
    TCriticalSection m_lock;
    bool m_ready = false;
    TRef<TSoundDevice> m_device;
    // Making and starting the clock, and the timer that stands in for it.
    TCriticalSection m_clockLock;
    TOwned<TTimerChannel> m_clock;
    // The clock once it plays; read without a lock.
    std::atomic<TTimerChannel*> m_runningClock{nullptr};
    bool m_clockFailed = false;
    bool m_timerStarted = false;
    uint32_t m_timerOrigin = 0;
    TMediaProbe m_probe;
    TStreamOpenHandler m_openHandler;
    TStreamCloseHandler m_closeHandler;
};

class TCustomChannel : public TChannel {
public:
    TCustomChannel(TMusicPlayerClass* player, const TMediaInfo& info, const WideString& fileName);
    // Unregisters from the player (when still attached and the player is ready).
    void Dispose() override;

    TMusicPlayer* GetPlayer() override { return m_player; }
    WideString GetFileName() override { return m_fileName; }
    float GetVolume() override { return m_volume; }
    int32_t GetDuration() override { return m_mediaInfo.Duration; }

    bool Valid() const { return m_valid; }
    // The player lets go of the channel (its destruction): no unregistering afterwards.
    void Detach() { m_player = nullptr; }

protected:
    bool m_valid = false;
    TMediaInfo m_mediaInfo;
    TCriticalSection m_lock;
    TMusicPlayerClass* m_player;
    // The back end whose stream handlers and device the channel uses; kept when detached.
    TMusicPlayerClass* m_backEnd;
    WideString m_fileName;
    float m_volume = 1.0f;
};

// The playing instances of a streaming channel with the lock over them and the position they
// leave behind: the owner the instances and the reaper know. The channel owns it; when the
// channel gives up waiting for instances that have not played out, they keep it, and the
// last of them to be reaped frees it, so the reaper never calls into a freed channel.
class TChannelInstances : public TDSChannelOwner {
public:
    explicit TChannelInstances(TMusicPlayerClass* backEnd) : m_backEnd(backEnd) {}

    TMusicPlayer* StreamPlayer() override { return m_backEnd; }
    void RemoveStream(TDSChannel* instance) override;
    // The channel lets go of the set. Frees it when it is empty and reports true; otherwise
    // the set lives on until its last instance is removed.
    static bool Release(TChannelInstances* set);

    TCriticalSection Lock;
    std::vector<TDSChannel*> List; // oldest first; the last one is current
    int32_t Position = 0;

private:
    TMusicPlayerClass* m_backEnd;
    bool m_orphaned = false;
};

class TChannelMusic : public TCustomChannel {
public:
    TChannelMusic(TMusicPlayerClass* player, const TMediaInfo& info, const WideString& fileName);
    ~TChannelMusic() override;
    // Fades out every started instance over 10 ms and waits (in 10 ms steps, at most 300)
    // until the reaper has removed them; never-started ones are freed at once. Instances
    // still there after that are left to the reaper, which frees them when they have
    // played out.
    void Dispose() override;

    void SetVolume(float volume) override;
    int32_t GetPosition() override;
    void SetPosition(int32_t ms) override;
    bool Play(int32_t fadeMs) override;
    bool Stop(int32_t fadeMs) override;
    bool IsPlaying() override;

    int32_t InstanceCount();
    // A snapshot of the instances, oldest first.
    std::vector<TDSChannel*> Instances();
    // The newest instance (nil when there is none); for tests and the back end.
    TDSChannel* Current();

private:
    TDSChannel* AddInstance();
    TDSChannel* CurrentLocked() { return m_set->List.empty() ? nullptr : m_set->List.back(); }

    // Nil once disposal has let go of it.
    TChannelInstances* m_set;
};

class TChannelMidi : public TCustomChannel {
public:
    // Opens its stream through the player's open handler; not valid without one.
    TChannelMidi(TMusicPlayerClass* player, const TMediaInfo& info, const WideString& fileName);
    // Frees the converter, gives the stream back and lets go of the MIDI output.
    void Dispose() override;

    void SetVolume(float volume) override;
    int32_t GetPosition() override;
    void SetPosition(int32_t ms) override;
    // The fade is ignored. Takes the MIDI output from the channel that has it (which keeps
    // its position for its next Play).
    bool Play(int32_t fadeMs) override;
    bool Stop(int32_t fadeMs) override;
    bool IsPlaying() override;

    bool HasConverter();

private:
    // Under the channel's lock: keeps the position and frees the converter.
    void ReleaseConverterLocked();

    TStream* m_stream = nullptr;
    std::unique_ptr<TMidiConverter> m_converter;
    int32_t m_position = 0;
};
