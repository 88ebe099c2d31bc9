// A Standard MIDI File generator for the MIDI tests and seed corpora: tracks of raw events
// (delta ticks and the event's bytes, running status left to the caller), tempo and
// end-of-track helpers. Header-only.
#pragma once

#include "tests/support/BmpFixtures.h"

#include <string>
#include <vector>

struct TMidiFixtureEvent {
    uint32_t Delta = 0;
    TFixtureBytes Bytes; // status (or none, for running status) and data
};
using TMidiFixtureTrack = std::vector<TMidiFixtureEvent>;

inline void FixturePutVarLen(TFixtureBytes& out, uint32_t v) {
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = uint8_t(v & 0x7F);
    while (v >>= 7)
        bytes[n++] = uint8_t(0x80 | (v & 0x7F));
    while (n)
        out.push_back(bytes[--n]);
}

inline void FixturePutBig32(TFixtureBytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

inline TMidiFixtureEvent MidiTempo(uint32_t delta, uint32_t usPerQuarter) {
    return {delta,
            {0xFF, 0x51, 3, uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8),
             uint8_t(usPerQuarter)}};
}
inline TMidiFixtureEvent MidiEndOfTrack(uint32_t delta) {
    return {delta, {0xFF, 0x2F, 0}};
}
inline TMidiFixtureEvent MidiNoteOn(uint32_t delta, uint8_t key, uint8_t velocity = 100) {
    return {delta, {0x90, key, velocity}};
}

// "MThd" with format, track count and division, then one "MTrk" around each body.
inline TFixtureBytes BuildMidiFromBodies(uint16_t format, uint16_t division,
                                         const std::vector<TFixtureBytes>& bodies) {
    TFixtureBytes out{'M', 'T', 'h', 'd'};
    FixturePutBig32(out, 6);
    out.push_back(uint8_t(format >> 8));
    out.push_back(uint8_t(format));
    out.push_back(uint8_t(bodies.size() >> 8));
    out.push_back(uint8_t(bodies.size()));
    out.push_back(uint8_t(division >> 8));
    out.push_back(uint8_t(division));
    for (const TFixtureBytes& body : bodies) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        FixturePutBig32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// The same from tracks of events.
inline TFixtureBytes BuildMidi(uint16_t format, uint16_t division,
                               const std::vector<TMidiFixtureTrack>& tracks) {
    std::vector<TFixtureBytes> bodies;
    for (const TMidiFixtureTrack& t : tracks) {
        TFixtureBytes& body = bodies.emplace_back();
        for (const TMidiFixtureEvent& e : t) {
            FixturePutVarLen(body, e.Delta);
            body.insert(body.end(), e.Bytes.begin(), e.Bytes.end());
        }
    }
    return BuildMidiFromBodies(format, division, bodies);
}

// A track body of count note-ons, delta ticks apart (below 128) under running status: three
// bytes an event after the first, as dense as a file can hold events.
inline TFixtureBytes MidiDenseTrackBody(size_t count, uint8_t delta) {
    TFixtureBytes body;
    body.reserve(count * 3 + 1);
    for (size_t i = 0; i < count; ++i) {
        body.push_back(i == 0 ? 0 : delta);
        if (i == 0)
            body.push_back(0x90);
        body.push_back(uint8_t(60 + i % 12));
        body.push_back(100);
    }
    return body;
}
