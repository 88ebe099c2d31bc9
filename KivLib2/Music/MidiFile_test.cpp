/*
 * Builds small MIDI files in memory, loads them through TMidiFile and compares event times, order,
 * duration and the 12-byte stream records with values worked out by hand. Load comes first, since
 * it makes the merged list that SeekTo and FillBuffer then walk. Those two share the NextEvent
 * position, so a second fill in a test goes on where the first stopped. Expected times follow from
 * ticks × tempo / division: 480 ticks at division 480 and 500000 us last 500 ms.
 */
#include "KivLib2/Music/MidiFile.h"

#include "tests/support/MidiFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Owns the bytes and the reader over them, loaded on construction. Stream must stay declared
// before File: members are initialised in declaration order, and File takes the raw pointer from
// Stream. An exception from Load leaves through the constructor.
struct TLoaded {
    TOwned<TMemoryStream> Stream;
    TMidiFile File;
    explicit TLoaded(const TFixtureBytes& bytes, int32_t offset = 0)
        : Stream(StreamOfBytes(bytes)), File(Stream.get(), offset) {
        File.Load();
    }
};

// The times (ms) of the channel events, in order.
std::vector<double> ChannelTimes(const TMidiFile& f) {
    // Tempo, meta and system exclusive events are left out, so a test's expected list names just
    // its notes.
    std::vector<double> t;
    for (const TMidiEvent& e : f.Events())
        if (e.IsChannel())
            t.push_back(e.Time);
    return t;
}

// Mirrors one record as FillBuffer writes it: three 32-bit fields with no padding, 12 bytes in
// all, which the memcpy in Written relies on.
struct TStreamEvent {
    uint32_t Delta, Id, Event;
};

// Copies the records out rather than casting the byte buffer, so its alignment doesn't matter. The
// division drops a partial record at the end.
std::vector<TStreamEvent> Written(const uint8_t* buffer, int32_t used) {
    std::vector<TStreamEvent> out(size_t(used / 12));
    std::memcpy(out.data(), buffer, out.size() * 12);
    return out;
}

TEST(MidiFile, TimingOfEvents) {
    struct TCase {
        const char* Shows;
        TFixtureBytes File;
        std::vector<double> Times;
        int32_t Duration;
    };
    // Times lists channel events alone, while Duration also counts what follows them: in the
    // second case the end-of-track event lies 96 ticks after the last note, moving the end from
    // 500 to 1000 ms. In the SMPTE case the high byte 0xE7 is -25 as a signed byte and the low
    // byte 0x28 is 40, so a tick is 1 ms and the tempo event changes nothing.
    const TCase cases[] = {
        {"120 bpm, division 480: 1920 ticks are 2000 ms",
         BuildMidi(0, 480, {{MidiTempo(0, 500000), MidiNoteOn(0, 60), MidiNoteOn(1920, 62)}}),
         {0, 2000},
         2000},
        {"no tempo event: 500000 us per quarter note",
         BuildMidi(0, 96, {{MidiNoteOn(0, 60), MidiNoteOn(96, 62), MidiEndOfTrack(96)}}),
         {0, 500},
         1000},
        {"the default tempo holds until the first tempo event",
         BuildMidi(0, 480, {{MidiNoteOn(480, 60), MidiTempo(0, 250000), MidiNoteOn(480, 62)}}),
         {500, 750},
         750},
        {"of two tempo events at one tick the later counts",
         BuildMidi(0, 480,
                   {{MidiTempo(0, 1000000), MidiTempo(0, 250000), MidiNoteOn(0, 60),
                     MidiNoteOn(480, 62)}}),
         {0, 250},
         250},
        {"a GM reset at the start shifts nothing",
         BuildMidi(0, 480,
                   {{{0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                     MidiNoteOn(480, 60),
                     MidiNoteOn(480, 62)}}),
         {500, 1000},
         1000},
        {"running status",
         BuildMidi(0, 480, {{MidiNoteOn(0, 60), {480, {62, 100}}, {480, {64, 100}}}}),
         {0, 500, 1000},
         1000},
        {"SMPTE: 25 frames of 40 ticks are 1000 ticks a second",
         BuildMidi(0, 0xE728, {{MidiTempo(0, 250000), MidiNoteOn(0, 60), MidiNoteOn(1000, 62)}}),
         {0, 1000},
         1000},
        {"tracks merge by time",
         BuildMidi(1, 480,
                   {{MidiTempo(0, 500000), MidiNoteOn(960, 60)},
                    {MidiNoteOn(480, 61), MidiNoteOn(960, 62)}}),
         {500, 1000, 1500},
         1500},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TLoaded m(c.File);
        // Holds for the two-track case as well, because loading merges the tracks into one.
        EXPECT_EQ(m.File.TrackCount, 1);
        std::vector<double> t = ChannelTimes(m.File);
        // Stops here on a mismatch, as the loop below indexes c.Times by the size of t.
        ASSERT_EQ(t.size(), c.Times.size());
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_NEAR(t[i], c.Times[i], 1e-9) << i;
        EXPECT_EQ(m.File.DurationMs, c.Duration);
    }
}

TEST(MidiFile, SameTickOrderedByTrack) {
    // Three notes share tick 100, so time alone can't order them; the keys 70 to 72 show which
    // track each came from.
    TLoaded m(
        BuildMidi(1, 480, {{MidiNoteOn(100, 70)}, {MidiNoteOn(100, 71)}, {MidiNoteOn(100, 72)}}));
    std::vector<uint8_t> keys;
    for (const TMidiEvent& e : m.File.Events())
        if (e.IsChannel())
            keys.push_back(e.Data1);
    EXPECT_EQ(keys, (std::vector<uint8_t>{70, 71, 72}));
}

TEST(MidiFile, DamagedChunksAreBoundedOrRefused) {
    TFixtureBytes good = BuildMidi(0, 480, {{MidiNoteOn(0, 60), MidiNoteOn(480, 62)}});
    // An unknown chunk before the track is skipped by its length.
    TFixtureBytes withJunk(good.begin(), good.begin() + 14);
    // A four-byte tag, a big-endian length of 3 and three data bytes, put in at byte 14, where the
    // file header ends.
    TFixtureBytes junk{'J', 'U', 'N', 'K', 0, 0, 0, 3, 1, 2, 3};
    withJunk.insert(withJunk.end(), junk.begin(), junk.end());
    withJunk.insert(withJunk.end(), good.begin() + 14, good.end());
    EXPECT_EQ(TLoaded(withJunk).File.DurationMs, 500);
    // A track length far past the file's end is cut to the bytes there.
    TFixtureBytes longTrack = good;
    // Byte 14 starts the track chunk and its length follows the four-byte tag. Setting the top
    // byte of that big-endian length to 0x7F claims over two billion bytes.
    longTrack[14 + 4] = 0x7F;
    EXPECT_EQ(TLoaded(longTrack).File.DurationMs, 500);
    struct TCase {
        const char* Shows;
        TFixtureBytes File;
    };
    // In the SMPTE case 25 frames of 0 ticks give 0 ticks a second, so no tick length can be
    // derived.
    const TCase refused[] = {
        {"division 0", BuildMidi(0, 0, {{MidiNoteOn(0, 60)}})},
        {"no header", TFixtureBytes(good.begin() + 14, good.end())},
        {"no track", TFixtureBytes(good.begin(), good.begin() + 14)},
        {"SMPTE with 0 ticks per frame", BuildMidi(0, 0xE700, {{MidiNoteOn(0, 60)}})},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.Shows);
        TOwned<TMemoryStream> s = StreamOfBytes(c.File);
        // Built without TLoaded so that Load is the one call expected to throw.
        TMidiFile f(s.get(), 0);
        EXPECT_THROW(f.Load(), EMidiError);
    }
}

TEST(MidiFile, FillWritesChannelAndTempoEvents) {
    // A lyric between two notes (as .kar files have) is not written; its delta goes to the
    // next note, so the music keeps its time.
    TLoaded m(BuildMidi(0, 480,
                        {{MidiTempo(0, 600000),
                          MidiNoteOn(0, 60),
                          {100, {0xFF, 0x05, 2, 'l', 'a'}},
                          {100, {0xC0, 5}},
                          MidiEndOfTrack(0)}}));
    // Filled with 0xCC so that the zero checked after the used bytes can come only from
    // FillBuffer's clearing.
    std::vector<uint8_t> buffer(MidiBufferBytes, 0xCC);
    bool atEnd = false;
    int32_t used = m.File.FillBuffer(buffer.data(), atEnd);
    EXPECT_TRUE(atEnd);
    std::vector<TStreamEvent> w = Written(buffer.data(), used);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].Delta, 0u);
    // A tempo record has 1 in its top byte and the microseconds per quarter note in the low 24
    // bits.
    EXPECT_EQ(w[0].Event, (1u << 24) | 600000u);
    // Status is the lowest byte, then the data bytes: 0x90 note on, 0x3C key 60, 0x64 velocity
    // 100.
    EXPECT_EQ(w[1].Event, 0x00643C90u);
    EXPECT_EQ(w[2].Delta, 200u);
    EXPECT_EQ(w[2].Event, 0x05C0u);
    for (const TStreamEvent& e : w)
        EXPECT_EQ(e.Id, 0u);
    EXPECT_EQ(buffer[size_t(used)], 0); // the rest is cleared
    EXPECT_EQ(m.File.FillBuffer(buffer.data(), atEnd), 0);
    EXPECT_TRUE(atEnd);
}

TEST(MidiFile, FillStopsNearTheBufferEnd) {
    TMidiFixtureTrack track;
    for (int i = 0; i < 5000; ++i)
        track.push_back(MidiNoteOn(10, uint8_t(i % 100)));
    TLoaded m(BuildMidi(0, 480, {track}));
    std::vector<uint8_t> buffer(MidiBufferBytes);
    // Starts as true so that the false expected below must have been written by the fill.
    bool atEnd = true;
    // After 4165 records 49980 bytes are used, still under the limit of 49988, so one more fits;
    // at 49992 the fill stops. The other 834 events go into the next buffer.
    EXPECT_EQ(m.File.FillBuffer(buffer.data(), atEnd), 4166 * 12);
    EXPECT_FALSE(atEnd);
    EXPECT_EQ(m.File.FillBuffer(buffer.data(), atEnd), (5000 - 4166) * 12);
    EXPECT_TRUE(atEnd);
    // The second buffer's first delta counts from the last event of the first.
    EXPECT_EQ(Written(buffer.data(), 12)[0].Delta, 10u);
}

TEST(MidiFile, SeekWritesThePassedTempoFirst) {
    TLoaded m(BuildMidi(0, 480,
                        {{MidiTempo(0, 500000), MidiNoteOn(480, 60), MidiTempo(0, 400000),
                          MidiNoteOn(480, 62), MidiNoteOn(480, 64)}}));
    // The notes lie at 500, 900 and 1300 ms, the last two timed by the 400000 us tempo set at 500
    // ms. Seeking to 600 passes that tempo event, so the fill has to write it again ahead of the
    // note at 900.
    EXPECT_FALSE(m.File.SeekTo(600));
    std::vector<uint8_t> buffer(MidiBufferBytes);
    bool atEnd = false;
    std::vector<TStreamEvent> w = Written(buffer.data(), m.File.FillBuffer(buffer.data(), atEnd));
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].Delta, 0u);
    EXPECT_EQ(w[0].Event, (1u << 24) | 400000u);
    EXPECT_EQ(w[1].Event & 0xFFFF, 0x3E90u);
    // Resumed at 600 ms: the note of 900 ms waits 300 ms, 360 ticks at the passed tempo.
    EXPECT_EQ(w[1].Delta, 360u);
    EXPECT_EQ(w[2].Delta, 480u);
    EXPECT_TRUE(m.File.SeekTo(5000));
    EXPECT_EQ(m.File.FillBuffer(buffer.data(), atEnd), 0);
    EXPECT_TRUE(atEnd);
}

TEST(MidiFile, AFileWithTooManyEventsIsCutAtTheCapInTrackOrder) {
    // Division 480 at the default tempo: a tick is 500 / 480 ms.
    const double tickMs = 500.0 / 480;
    // With one event per tick, the kept counts per track give both the total and the last tick.
    const size_t cap = MaxMidiEvents;
    struct TCase {
        const char* Shows;
        std::vector<size_t> Events; // per track, one tick apart
        std::vector<size_t> Kept;   // per track
    } cases[] = {
        {"a normal song", {20000, 15000}, {20000, 15000}},
        {"just at the cap", {cap - 10, 10}, {cap - 10, 10}},
        {"one track over the cap", {cap + 1000}, {cap}},
        {"the cap inside the second track", {10, cap}, {10, cap - 10}},
        {"3 MB of three-byte events", {3 * 1024 * 1024 / 3}, {cap}},
        {"tracks past the cap", {cap, 5, 5}, {cap, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        std::vector<TFixtureBytes> bodies;
        for (size_t n : c.Events)
            bodies.push_back(MidiDenseTrackBody(n, 1));
        TFixtureBytes bytes = BuildMidiFromBodies(1, 480, bodies);
        TLoaded m(bytes);
        const std::vector<TMidiEvent>& all = m.File.Events();
        std::vector<size_t> kept(c.Events.size(), 0);
        int32_t lastTick = 0;
        for (const TMidiEvent& e : all) {
            // Guards the index into kept; a negative track number becomes huge in the cast and
            // fails too.
            ASSERT_LT(size_t(e.Track), kept.size());
            ++kept[size_t(e.Track)];
            lastTick = std::max(lastTick, e.AbsoluteTime);
        }
        EXPECT_EQ(kept, c.Kept);
        // Each track keeps its first events, so the longest kept track sets the end.
        size_t longest = *std::max_element(c.Kept.begin(), c.Kept.end());
        // The first event is at tick 0, so n events one tick apart end at tick n - 1: 20000 events
        // end at 19999, which is 20832 ms after rounding.
        EXPECT_EQ(size_t(lastTick), longest - 1);
        EXPECT_EQ(m.File.DurationMs, RoundHalfEven(double(longest - 1) * tickMs));
        // What a load keeps of any file stays within the cap's 24 MB of records.
        EXPECT_LE(all.size() * sizeof(TMidiEvent), size_t(24) << 20);
        // The probe sees the same piece, and the player writes it out to its end.
        TOwned<TMemoryStream> probe = StreamOfBytes(bytes);
        EXPECT_EQ(TMidiInfo(probe.get()).GetDuration(0), m.File.DurationMs);
        std::vector<uint8_t> buffer(MidiBufferBytes);
        size_t written = 0;
        bool atEnd = false;
        while (!atEnd)
            written += size_t(m.File.FillBuffer(buffer.data(), atEnd)) / 12;
        // Equal counts mean one record per kept event, with none lost or repeated between buffers.
        // A full 500000 events take 121 fills of at most 4166.
        EXPECT_EQ(written, all.size());
    }
}

TEST(MidiFile, RmidStartsAtItsOffset) {
    TFixtureBytes smf = BuildMidi(0, 480, {{MidiNoteOn(0, 60), MidiNoteOn(960, 62)}});
    // Twenty bytes stand before the MIDI header: the RIFF tag and size, the RMID type, then the
    // data tag and size. Both sizes are zero, so the offset passed in is what finds the header;
    // from offset 0 the reader meets RIFF and raises.
    TFixtureBytes rmid{'R', 'I', 'F', 'F', 0,   0,   0, 0, 'R', 'M',
                       'I', 'D', 'd', 'a', 't', 'a', 0, 0, 0,   0};
    rmid.insert(rmid.end(), smf.begin(), smf.end());
    TOwned<TMemoryStream> s = StreamOfBytes(rmid);
    EXPECT_EQ(TMidiInfo(s.get()).GetDuration(20), 1000);
    EXPECT_THROW(TMidiInfo(s.get()).GetDuration(0), EMidiError);
}

} // namespace
