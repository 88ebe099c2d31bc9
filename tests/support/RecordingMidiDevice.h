// A MIDI device of the tests' own, standing where the multimedia stream calls stand: it plays
// queued stream buffers against a clock that the test advances, records every short message
// with the stream time (ms) it was sent at, returns finished buffers through the done callback
// and keeps the synthesizer level. Header-only; all members are guarded, as the converter's
// thread and the test's thread both call in.
#pragma once

#include "KivLib2/Music/MidiConverter.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct TRecordedMidi {
    // The due time worked out from the event deltas, with its fraction, not the whole millisecond
    // of the clock at which it was sent.
    double TimeMs;
    uint32_t Message;
};

// Queue appends buffers, Advance moves the clock and PlayDue sends from the front buffer. The
// device keeps pointers only, so a queued buffer must stay alive until the done callback returns
// it, from Advance once it is played out or from Stop at once.
class TRecordingMidiDevice : public TMidiDevice {
public:
    // Set before the converter is made (the factory hands this one object out once).
    bool OpenFails = false;
    bool HasSynth = true;
    int32_t SynthChannels = 2;
    // Also receives every level set, and outlives the device (which its converter frees).
    std::vector<uint32_t>* LevelSink = nullptr;

    bool Open(TDone done, void* context) override {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_calls.push_back("open");
        if (OpenFails)
            return false;
        // Stored only on success. Queue refuses buffers while the device is closed, so there is a
        // callback to call whenever a buffer is waiting.
        m_done = done;
        m_context = context;
        m_open = true;
        return true;
    }
    void Close() override {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_calls.push_back("close");
        m_open = false;
    }
    bool SetTimeDivision(int32_t division) override {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_division = division;
        return m_open;
    }
    bool Restart() override {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_running = true;
        return m_open;
    }
    bool Pause() override {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_running = false;
        return m_open;
    }
    bool Stop() override {
        std::vector<TMidiBuffer*> back;
        {
            std::lock_guard<std::recursive_mutex> hold(m_lock);
            m_calls.push_back("stop");
            m_running = false;
            m_position = 0;
            m_nextDue = 0;
            // Without this, the first event queued after the stop would count as already timed and
            // play at 0, its own delta ignored. The tempo and the division carry over.
            m_haveDue = false;
            for (TQueued& q : m_queue)
                back.push_back(q.Buffer);
            m_queue.clear();
        }
        // Called after the lock is released, in queue order, so that another thread can use the
        // device while a callback runs.
        for (TMidiBuffer* b : back)
            m_done(m_context, b);
        return m_open;
    }
    uint32_t PositionMs() override {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return uint32_t(m_position);
    }
    bool Prepare(TMidiBuffer&) override { return m_open; }
    bool Queue(TMidiBuffer& b) override {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (!m_open)
            return false;
        m_queue.push_back({&b, 0});
        ++m_queuedCount;
        return true;
    }
    bool Unprepare(TMidiBuffer&) override { return m_open; }
    // The channels and the level are filled in even when the answer is false.
    bool FindSynthControl(int32_t& channels, uint32_t& level) override {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        channels = SynthChannels;
        level = m_level;
        return HasSynth;
    }
    void SetSynthLevel(uint32_t level) override {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_level = level;
        m_levels.push_back(level);
        if (LevelSink)
            LevelSink->push_back(level);
    }

    // Moves the clock on by ms, 1 ms at a time, sending every event that falls due.
    void Advance(int32_t ms) {
        // The running flag is read afresh for each millisecond, so a callback that pauses the
        // device stops the clock from the next step on. Paused steps are used up without moving
        // the clock.
        for (int32_t i = 0; i < ms; ++i) {
            std::vector<TMidiBuffer*> finished;
            {
                std::lock_guard<std::recursive_mutex> hold(m_lock);
                if (!m_running)
                    continue;
                m_position += 1;
                PlayDue(finished);
            }
            for (TMidiBuffer* b : finished)
                m_done(m_context, b);
        }
    }

    std::vector<TRecordedMidi> Messages() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_messages;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_calls;
    }
    std::vector<uint32_t> Levels() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_levels;
    }
    uint32_t Level() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_level;
    }
    // Changes the level without an entry in Levels() or LevelSink, unlike SetSynthLevel.
    void SetLevel(uint32_t level) {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_level = level;
    }
    size_t QueuedNow() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_queue.size();
    }
    int32_t QueuedEver() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_queuedCount;
    }
    bool Running() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_running;
    }
    int32_t Division() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_division;
    }

private:
    struct TQueued {
        TMidiBuffer* Buffer;
        int32_t Offset; // bytes of the buffer already sent
    };

    // The caller holds m_lock. Finished buffers are only collected here; Advance returns them once
    // the lock is free.
    void PlayDue(std::vector<TMidiBuffer*>& finished) {
        while (!m_queue.empty()) {
            TQueued& q = m_queue.front();
            // An event takes 12 bytes. With BytesUsed 24, the events at 0 and 12 play, then 24 +
            // 12 > 24 ends the buffer in the same millisecond as its last event. An empty buffer
            // ends as soon as it reaches the front.
            if (q.Offset + 12 > q.Buffer->BytesUsed) {
                finished.push_back(q.Buffer);
                m_queue.pop_front();
                m_haveDue = false;
                continue;
            }
            uint32_t w[3];
            std::memcpy(w, q.Buffer->Data.data() + q.Offset, 12);
            if (!m_haveDue) {
                // Ticks times microseconds per quarter note, over 1000 and the ticks per quarter
                // note: 240 ticks at tempo 500000 and division 480 add 250 ms. Adding to the last
                // due time, not to the clock, keeps fractions from being lost, also across
                // buffers.
                m_nextDue += double(w[0]) * m_tempo / 1000.0 / (m_division > 0 ? m_division : 1);
                m_haveDue = true;
            }
            // The margin absorbs rounding in the sum, which could otherwise delay an event by a
            // whole step. An event due at 250.4 goes out when the clock reaches 251.
            if (m_nextDue > m_position + 1e-9)
                return;
            m_haveDue = false;
            q.Offset += 12;
            // The top byte is the event type: 1 sets the tempo, which counts from the next event's
            // delta on, and 0 is a short message. Other types record nothing, though their delta
            // has been counted.
            if ((w[2] >> 24) == 1)
                m_tempo = w[2] & 0xFFFFFF;
            else if ((w[2] >> 24) == 0)
                m_messages.push_back({m_nextDue, w[2] & 0xFFFFFF});
        }
    }

    std::recursive_mutex m_lock;
    TDone m_done = nullptr;
    void* m_context = nullptr;
    bool m_open = false;
    bool m_running = false;
    int32_t m_division = 0;
    double m_tempo = 500000;
    double m_position = 0;
    // The front event's due time while m_haveDue is set, otherwise that of the last event passed.
    // The flag keeps a waiting event's delta from being added again at every step.
    double m_nextDue = 0;
    bool m_haveDue = false;
    std::deque<TQueued> m_queue;
    int32_t m_queuedCount = 0;
    std::vector<TRecordedMidi> m_messages;
    std::vector<std::string> m_calls;
    uint32_t m_level = 40000;
    std::vector<uint32_t> m_levels;
};
