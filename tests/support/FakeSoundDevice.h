// A sound device for tests: a stepped millisecond clock, buffers whose play cursor moves
// with that clock at the buffer's byte rate, and a record of every buffer call with the
// clock time it was made at. It runs no threads, so clock ticks, refills and reaper passes
// happen only when the test calls them.
#pragma once

#include "KivLib2/Music/SoundDevice.h"
#include "RixLib/Win32/tyrDateTime.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TFakeSoundDevice;

class TFakeSoundBuffer : public TSoundBuffer {
public:
    TFakeSoundBuffer(TFakeSoundDevice* device, uint32_t flags, uint32_t bytes,
                     const TWaveFormat& format);
    ~TFakeSoundBuffer() override;

    int32_t Lock(uint32_t offset, uint32_t bytes, uint8_t*& part1, uint32_t& bytes1,
                 uint8_t*& part2, uint32_t& bytes2) override;
    int32_t Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) override;
    int32_t PlayLooping() override;
    int32_t Restore() override;
    int32_t Stop() override;
    int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override;
    int32_t SetVolume(int32_t attenuation) override;

    // The play cursor at the device's current time.
    uint32_t PlayCursor() const;

    TFakeSoundDevice* Device;
    uint32_t Flags;
    TWaveFormat Format;
    std::vector<uint8_t> Data;
    bool Playing = false;
    uint32_t PlayStartTick = 0;
    uint32_t CursorAtStart = 0;
    int32_t Volume = 0;
    // Bytes added to the cursor on top of the clock (a device that runs ahead).
    int64_t CursorSkew = 0;
    int32_t LostPlays = 0;              // how many PlayLooping calls answer "buffer lost" first
    uint32_t StartDelayMs = 0;          // the cursor stays put this long after PlayLooping
    mutable std::recursive_mutex Mutex; // refill threads and the test both use a buffer
};

class TFakeSoundDevice : public TSoundDevice {
public:
    TSoundBuffer* CreateSoundBuffer(uint32_t flags, uint32_t bytes,
                                    const TWaveFormat& format) override {
        Record("CreateSoundBuffer " + std::to_string(bytes));
        if (OnCreateBuffer)
            OnCreateBuffer();
        if (RefuseBuffers)
            return nullptr;
        auto* b = new TFakeSoundBuffer(this, flags, bytes, format);
        b->LostPlays = LostPlaysOfNewBuffers;
        b->StartDelayMs = StartDelayOfNewBuffers;
        Buffers.push_back(b);
        return b;
    }
    uint32_t Now() override {
        std::lock_guard<std::mutex> lock(Mutex);
        return Clock;
    }
    // Sleeping advances the stepped clock (nothing else would).
    void Sleep(uint32_t ms) override {
        Record("Sleep " + std::to_string(ms));
        Step(ms);
        if (OnSleep)
            OnSleep();
    }
    bool RunsThreads() override { return false; }

    void Step(uint32_t ms) {
        std::lock_guard<std::mutex> lock(Mutex);
        Clock += ms;
    }
    void Record(const std::string& what) {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back(std::to_string(Clock) + " " + what);
    }
    // How many recorded calls begin (after the time) with the text.
    int CountCalls(const std::string& what) {
        std::lock_guard<std::mutex> lock(Mutex);
        int n = 0;
        for (auto& c : Calls)
            if (c.compare(c.find(' ') + 1, what.size(), what) == 0)
                ++n;
        return n;
    }

    std::mutex Mutex;
    uint32_t Clock = 1000;
    std::vector<std::string> Calls;
    std::vector<TFakeSoundBuffer*> Buffers; // live buffers, oldest first
    bool RefuseBuffers = false;
    // Runs after each Sleep: what the device's threads would have done meanwhile.
    std::function<void()> OnSleep;
    // Runs as each buffer is asked for, before it is made.
    std::function<void()> OnCreateBuffer;
    int32_t LostPlaysOfNewBuffers = 0;
    uint32_t StartDelayOfNewBuffers = 0;
    // Milliseconds between the write cursor and the play cursor.
    uint32_t WriteLeadMs = 15;
};

// The same device on the real timer, with the refill, clock and reaper threads running.
class TThreadedFakeSoundDevice : public TFakeSoundDevice {
public:
    uint32_t Now() override { return TickCount(); }
    void Sleep(uint32_t ms) override { SleepMs(ms); }
    bool RunsThreads() override { return true; }
};

inline TFakeSoundBuffer::TFakeSoundBuffer(TFakeSoundDevice* device, uint32_t flags, uint32_t bytes,
                                          const TWaveFormat& format)
    : Device(device), Flags(flags), Format(format), Data(bytes, 0x5A) {}

inline TFakeSoundBuffer::~TFakeSoundBuffer() {
    Device->Record("Release");
    auto& list = Device->Buffers;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == this) {
            list.erase(it);
            break;
        }
}

inline uint32_t TFakeSoundBuffer::PlayCursor() const {
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    if (Data.empty())
        return 0;
    int64_t pos = CursorAtStart + CursorSkew;
    if (Playing) {
        int64_t ms = static_cast<int64_t>(Device->Now() - PlayStartTick) - StartDelayMs;
        if (ms > 0)
            pos += ms * Format.AvgBytesPerSec / 1000;
    }
    if (Format.BlockAlign)
        pos -= pos % Format.BlockAlign;
    int64_t size = static_cast<int64_t>(Data.size());
    return static_cast<uint32_t>(((pos % size) + size) % size);
}

inline int32_t TFakeSoundBuffer::Lock(uint32_t offset, uint32_t bytes, uint8_t*& part1,
                                      uint32_t& bytes1, uint8_t*& part2, uint32_t& bytes2) {
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    Device->Record("Lock " + std::to_string(offset) + " " + std::to_string(bytes));
    uint32_t size = static_cast<uint32_t>(Data.size());
    if (offset >= size || bytes > size)
        return SoundFailed;
    part1 = Data.data() + offset;
    bytes1 = bytes;
    part2 = nullptr;
    bytes2 = 0;
    if (offset + bytes > size) {
        bytes1 = size - offset;
        part2 = Data.data();
        bytes2 = bytes - bytes1;
    }
    return SoundOk;
}

inline int32_t TFakeSoundBuffer::Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) {
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    Device->Record("Unlock");
    return SoundOk;
}

inline int32_t TFakeSoundBuffer::PlayLooping() {
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    Device->Record("Play");
    if (LostPlays > 0) {
        --LostPlays;
        return SoundBufferLost;
    }
    if (!Playing) {
        CursorAtStart = PlayCursor();
        PlayStartTick = Device->Now();
        Playing = true;
    }
    return SoundOk;
}

inline int32_t TFakeSoundBuffer::Restore() {
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    Device->Record("Restore");
    return SoundOk;
}

inline int32_t TFakeSoundBuffer::Stop() {
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    Device->Record("Stop");
    if (Playing) {
        CursorAtStart = PlayCursor();
        CursorSkew = 0;
        Playing = false;
    }
    return SoundOk;
}

inline int32_t TFakeSoundBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write) {
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    uint32_t p = PlayCursor();
    if (play)
        *play = p;
    if (write) {
        uint32_t lead = Format.AvgBytesPerSec / 1000 * Device->WriteLeadMs;
        if (Format.BlockAlign)
            lead -= lead % Format.BlockAlign;
        *write = Playing ? static_cast<uint32_t>((p + lead) % Data.size()) : p;
    }
    return SoundOk;
}

inline int32_t TFakeSoundBuffer::SetVolume(int32_t attenuation) {
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    Device->Record("SetVolume " + std::to_string(attenuation));
    Volume = attenuation;
    return SoundOk;
}
