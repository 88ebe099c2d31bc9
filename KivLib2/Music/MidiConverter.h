// The MIDI player of a MIDI channel: TMidiConverter keeps two 50000-byte stream buffers queued
// on the MIDI mapper from its own playback thread, which takes play, stop, pause and quit
// commands and the device's finished buffers; TMidiVolume sets the system mixer's synthesizer
// level. Platform-neutral: the multimedia calls go through TMidiDevice (winmm on Windows; a
// recording device in the tests; none on the host, where opening fails).
#pragma once

#include "KivLib2/Music/MidiFile.h"
#include "KivLib2/Music/MusicTypes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One stream buffer. Header is the storage the device keeps its own header in (the MIDIHDR
// on Windows); Device may point at anything the device needs to find the buffer again.
struct TMidiBuffer {
    enum TState : uint8_t { Free = 0, Filled = 1, Queued = 2 };
    TState State = Free;
    std::vector<uint8_t> Data = std::vector<uint8_t>(MidiBufferBytes);
    int32_t BytesUsed = 0;
    bool AtEnd = false;
    alignas(8) uint8_t Header[64] = {};
};

// The MIDI stream and mixer calls with the effects of the multimedia interface. Every call
// but the done callback comes from the converter's playback thread (and its creator while no
// buffer is queued); done may come from any thread, once per queued buffer, also when Stop
// returns the buffers unplayed.
class TMidiDevice {
public:
    using TDone = void (*)(void* context, TMidiBuffer* buffer);
    virtual ~TMidiDevice() = default;
    virtual bool Open(TDone done, void* context) = 0; // a stream on the MIDI mapper
    virtual void Close() = 0;
    virtual bool SetTimeDivision(int32_t division) = 0;
    virtual bool Restart() = 0;
    virtual bool Pause() = 0;
    virtual bool Stop() = 0;
    virtual uint32_t PositionMs() = 0;
    virtual bool Prepare(TMidiBuffer& buffer) = 0;
    virtual bool Queue(TMidiBuffer& buffer) = 0;
    virtual bool Unprepare(TMidiBuffer& buffer) = 0;
    // The first speaker destination's synthesizer source: its channel count and level (0 to
    // 65535). False when there is no mixer or no such line.
    virtual bool FindSynthControl(int32_t& channels, uint32_t& level) = 0;
    virtual void SetSynthLevel(uint32_t level) = 0;
};

// The system's device (winmm on Windows, one that cannot open on the host), owned by the
// caller. Tests replace the factory.
using TMidiDeviceFactory = TMidiDevice* (*)();
TMidiDevice* CreateSystemMidiDevice();
TMidiDeviceFactory SetMidiDeviceFactory(TMidiDeviceFactory factory);

class TMidiVolume {
public:
    explicit TMidiVolume(TMidiDevice* device);
    // Puts the synthesizer level back as it was found.
    ~TMidiVolume();
    // v 0 to 255: the synthesizer level v x 257 on every channel (at most two channels).
    void SetVolume(int32_t v);
    bool HasMixer() const { return m_found; }

private:
    TMidiDevice* m_device;
    bool m_found = false;
    int32_t m_channels = 0;
    uint32_t m_original = 0;
    bool m_changed = false;
};

// Commands of the playback thread.
constexpr uint32_t MidiCmdBufferDone = 1024;
constexpr uint32_t MidiCmdPlay = 1025;
constexpr uint32_t MidiCmdStop = 1026;
constexpr uint32_t MidiCmdPause = 1027;
constexpr uint32_t MidiCmdQuit = 1028;

// Used by one MIDI channel on the music player's thread; commands wait up to 2000 ms for the
// playback thread's reply. Destruction ends the thread.
class TMidiConverter {
public:
    enum TState : uint8_t { Stopped = 0, Paused = 1, Playing = 2 };

    TMidiConverter();
    ~TMidiConverter();
    TMidiConverter(const TMidiConverter&) = delete;
    TMidiConverter& operator=(const TMidiConverter&) = delete;

    bool StreamOpen() const { return m_streamOpen; }
    // Loads the file at the record's DataOffset; false when it cannot be played.
    bool Open(const TMediaInfo& info, TStream* stream);
    int32_t GetDuration() const;
    int32_t GetPosition();
    void SetPosition(int32_t ms);
    void Play();
    void Pause();
    void Stop();
    void SetVolume(int32_t v);
    TState State() const { return m_state; }

private:
    struct TCommand {
        uint32_t Code;
        TMidiBuffer* Buffer;
    };
    static void DeviceDone(void* context, TMidiBuffer* buffer);
    void Post(uint32_t code, TMidiBuffer* buffer);
    void SendCommand(uint32_t code);
    void Run();
    void FillAndQueue(TMidiBuffer& buffer);
    void BufferDone(TMidiBuffer* buffer);
    bool BothFree() const;

    std::unique_ptr<TMidiDevice> m_device;
    std::unique_ptr<TMidiVolume> m_volume;
    std::unique_ptr<TMidiFile> m_file;
    TEvent m_wake, m_reply, m_stopped;
    std::atomic<bool> m_stopping{false};
    bool m_endQueued = false; // a buffer with the file's last events is with the device
    TMidiBuffer m_a, m_b;
    std::atomic<int32_t> m_positionBase{0};
    bool m_streamOpen = false;
    std::atomic<TState> m_state{Stopped};
    std::mutex m_queueLock;
    std::deque<TCommand> m_queue;
    std::thread m_thread;
};
