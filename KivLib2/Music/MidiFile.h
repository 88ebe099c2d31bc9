// The Standard MIDI File reader: TMidiFile merges every track into one event list ordered by
// time with millisecond times, and fills MIDI stream buffers (12-byte stream events) from a
// position; TMidiInfo answers a file's duration for the probe. Platform-neutral; the file is
// read through the stream guard. Chunk and event lengths are bounded by the bytes left.
#pragma once

#include "KivLib2/Music/MusicTypes.h"

#include <cstdint>
#include <vector>

RIX_DECLARE_EXCEPTION(EMidiError, Exception)

struct TMidiEvent {
    uint8_t Status = 0; // 0xFF for meta events
    uint8_t Data1 = 0;  // the meta type for meta events
    uint8_t Data2 = 0;
    int32_t Delta = 0;        // ticks from the previous event after merging
    int32_t AbsoluteTime = 0; // ticks
    int32_t Track = 0;
    int32_t Index = 0; // in its track
    double Time = 0;   // ms from the start
    int32_t MetaLength = 0;
    int32_t Meta[3] = {}; // the first three meta data bytes (when the length is 3)

    bool IsTempo() const { return Status == 0xFF && Data1 == 0x51 && MetaLength == 3; }
    uint32_t TempoUs() const { return uint32_t(Meta[0] << 16 | Meta[1] << 8 | Meta[2]); }
    bool IsChannel() const { return Status >= 0x80 && Status < 0xF0; }
};

class TMidiTrack {
public:
    std::vector<TMidiEvent> Events;
};

// Bytes a stream buffer holds; a fill ends once this many less one event are used.
constexpr int32_t MidiBufferBytes = 50000;
constexpr int32_t MidiBufferFillLimit = 49988;
// The most events a file may hold; those after it (in track order) are dropped. A load
// holds one 48-byte record per event besides the file's bytes, and a file is loaded twice
// (the probe, then the player, which keeps it while it plays), so this bounds a load at some
// 24 MB. That is half an hour of a dense orchestral piece (250 events a second), more than
// a soundtrack has; three-byte events under running status reach it in 1.5 MB of file.
constexpr int32_t MaxMidiEvents = 500000;

class TMidiFile {
public:
    TMidiFile(TStream* stream, int32_t startOffset) : Stream(stream), StartOffset(startOffset) {}

    TStream* Stream;
    int32_t StartOffset;
    int32_t Format = 0;
    int32_t TrackCount = 0;
    int32_t Division = 0; // ticks per quarter note, or the raw SMPTE value (top bit set)
    double Tempo = 120;   // quarter notes per minute
    double TickUs = 0;
    int32_t DurationMs = 0;
    std::vector<TMidiTrack> Tracks;
    int32_t NextEvent = 0;
    int32_t PendingTempo = -1;

    // Reads, merges and times the file. Raises EMidiError when it has no header, a division
    // of 0 or no track; stream errors propagate.
    void Load();
    // Writes stream events into buffer (MidiBufferBytes, cleared first) from NextEvent;
    // returns the bytes used. atEnd tells whether every event has been written.
    int32_t FillBuffer(uint8_t* buffer, bool& atEnd);
    // Moves NextEvent to the first event at or after ms; true when every event lies before.
    bool SeekTo(double ms);

    const std::vector<TMidiEvent>& Events() const;

private:
    int32_t m_lastWrittenTicks = 0;
    double m_startMsPerTick = 0; // before any tempo event
    bool m_smpte = false;
};

class TMidiInfo {
public:
    explicit TMidiInfo(TStream* stream) : m_stream(stream) {}
    // Loads the file from offset and returns its length in ms (raises as TMidiFile.Load).
    int32_t GetDuration(int32_t offset);

private:
    TStream* m_stream;
};
