#include "KivLib2/Music/MidiFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

uint32_t Big32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads inside one chunk's bytes; running off the end yields zeros and marks it done.
class TChunkReader {
public:
    explicit TChunkReader(const std::vector<uint8_t>& d) : m_data(d) {}
    bool AtEnd() const { return m_pos >= m_data.size(); }
    uint8_t Byte() { return m_pos < m_data.size() ? m_data[m_pos++] : (m_pos++, 0); }
    uint8_t Peek() const { return m_pos < m_data.size() ? m_data[m_pos] : 0; }
    // A variable-length quantity of at most four bytes (28 bits), as the format allows.
    uint32_t VarLen() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = Byte();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        return v;
    }
    void Skip(uint32_t n) {
        m_pos += std::min<size_t>(n, m_data.size() - std::min(m_pos, m_data.size()));
    }

private:
    const std::vector<uint8_t>& m_data;
    size_t m_pos = 0;
};

// Walks one track's events in file order and hands every kept one to sink, which answers
// false to stop the walk. The same walk counts the events and then stores them, so that
// the list is allocated once at its final size.
template <class TSink>
void WalkTrack(const std::vector<uint8_t>& data, int32_t trackNumber, TSink&& sink) {
    TChunkReader r(data);
    uint8_t status = 0;
    int64_t ticks = 0;
    int32_t index = 0;
    while (!r.AtEnd()) {
        uint32_t delta = r.VarLen();
        ticks = std::min<int64_t>(ticks + delta, INT32_MAX);
        if (r.AtEnd())
            break;
        if (r.Peek() & 0x80)
            status = r.Byte();
        TMidiEvent e;
        e.Status = status;
        e.AbsoluteTime = static_cast<int32_t>(ticks);
        e.Track = trackNumber;
        if (status == 0xFF) {
            e.Data1 = r.Byte();
            uint32_t len = r.VarLen();
            e.MetaLength = static_cast<int32_t>(std::min<uint32_t>(len, INT32_MAX));
            if (len == 3) {
                for (int i = 0; i < 3; ++i)
                    e.Meta[i] = r.Byte();
            } else {
                r.Skip(len);
            }
            // A meta event does not set the running status.
        } else if (status == 0xF0 || status == 0xF7) {
            r.Skip(r.VarLen());
            continue;
        } else if ((status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF)) {
            e.Data1 = r.Byte() & 0x7F;
            e.Data2 = r.Byte() & 0x7F;
        } else if (status >= 0xC0 && status <= 0xDF) {
            e.Data1 = r.Byte() & 0x7F;
        } else {
            // A data byte with no status before it, or a system message: dropped.
            if (!(r.Peek() & 0x80) && status < 0x80)
                r.Byte();
            continue;
        }
        e.Index = index++;
        if (!sink(e))
            return;
    }
}

} // namespace

void TMidiFile::Load() {
    Tracks.clear();
    NextEvent = 0;
    PendingTempo = -1;
    m_lastWrittenTicks = 0;
    bool header = false;
    TStreamWrapper& g = StreamWrapper();
    const int64_t size = g.Size(Stream);
    int64_t pos = StartOffset;
    // The track chunks are kept whole (together no more than the file) until their events
    // are counted and stored.
    std::vector<std::vector<uint8_t>> chunks;
    while (pos + 8 <= size) {
        g.Seek(Stream, 0, pos);
        uint8_t h[8];
        if (g.Read(Stream, h, 8) < 8)
            break;
        // A chunk is cut to the bytes the file holds, so no length makes a huge block.
        int64_t length = std::min<int64_t>(Big32(h + 4), size - (pos + 8));
        bool known = std::memcmp(h, "MThd", 4) == 0 || std::memcmp(h, "MTrk", 4) == 0;
        if (known) {
            std::vector<uint8_t> data(static_cast<size_t>(length));
            int32_t got = length > 0 ? g.Read(Stream, data.data(), int32_t(length)) : 0;
            data.resize(size_t(std::max(got, 0)));
            if (h[1] == 'T' && h[2] == 'h') {
                if (data.size() >= 6) {
                    int32_t format = data[1];
                    if (data[0] == 0 && format <= 2)
                        Format = format;
                    TrackCount = (data[2] << 8) | data[3];
                    Division = (data[4] << 8) | data[5];
                    header = true;
                }
            } else {
                chunks.push_back(std::move(data));
            }
        }
        pos += 8 + length;
    }
    if (!header || Division == 0 || chunks.empty())
        throw EMidiError("Not a playable MIDI file");

    // Every track goes into the first, in track order; events past the cap are dropped.
    size_t count = 0;
    for (size_t t = 0; t < chunks.size() && count < MaxMidiEvents; ++t)
        WalkTrack(chunks[t], static_cast<int32_t>(t),
                  [&](const TMidiEvent&) { return ++count < MaxMidiEvents; });
    Tracks.resize(1);
    std::vector<TMidiEvent>& all = Tracks[0].Events;
    all.reserve(count);
    for (size_t t = 0; t < chunks.size() && all.size() < count; ++t) {
        WalkTrack(chunks[t], static_cast<int32_t>(t), [&](const TMidiEvent& e) {
            all.push_back(e);
            return all.size() < count;
        });
        std::vector<uint8_t>().swap(chunks[t]);
    }
    // Of several tempo events at one tick only the last in list order counts; the others
    // are marked with a status no kept event has and taken out in place.
    {
        std::vector<std::pair<int32_t, size_t>> tempos; // tick, index in all
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].IsTempo())
                tempos.emplace_back(all[i].AbsoluteTime, i);
        std::stable_sort(tempos.begin(), tempos.end(),
                         [](auto& a, auto& b) { return a.first < b.first; });
        for (size_t k = 0; k + 1 < tempos.size(); ++k)
            if (tempos[k].first == tempos[k + 1].first)
                all[tempos[k].second].Status = 0;
        std::erase_if(all, [](const TMidiEvent& e) { return e.Status == 0; });
    }
    // Tick, track and index in the track tell every event apart, so an unstable sort gives
    // the one order and needs no second list.
    std::sort(all.begin(), all.end(), [](const TMidiEvent& a, const TMidiEvent& b) {
        if (a.AbsoluteTime != b.AbsoluteTime)
            return a.AbsoluteTime < b.AbsoluteTime;
        if (a.Track != b.Track)
            return a.Track < b.Track;
        return a.Index < b.Index;
    });

    // Times. Until the first tempo event the tempo is the format's default of 500000 us per
    // quarter note; SMPTE divisions count frames x ticks per second and ignore the tempo.
    const bool smpte = (Division & 0x8000) != 0;
    double msPerTick;
    if (smpte) {
        int32_t frames = -static_cast<int8_t>(Division >> 8);
        int32_t ticksPerFrame = Division & 0xFF;
        if (frames <= 0 || ticksPerFrame <= 0)
            throw EMidiError("Not a playable MIDI file");
        msPerTick = 1000.0 / (frames * ticksPerFrame);
        TickUs = msPerTick * 1000;
    } else {
        Tempo = 120;
        msPerTick = 500.0 / Division;
        TickUs = 500000.0 / Division;
    }
    m_startMsPerTick = msPerTick;
    m_smpte = smpte;
    double time = 0;
    int32_t previous = 0;
    for (TMidiEvent& e : all) {
        e.Delta = e.AbsoluteTime - previous;
        previous = e.AbsoluteTime;
        time += e.Delta * msPerTick;
        e.Time = time;
        if (!smpte && e.IsTempo() && e.TempoUs() > 0) {
            Tempo = 60000000.0 / e.TempoUs();
            TickUs = double(e.TempoUs()) / Division;
            msPerTick = TickUs / 1000;
        }
    }
    DurationMs = all.empty() ? 0 : RoundHalfEven(all.back().Time);
    TrackCount = 1;
}

const std::vector<TMidiEvent>& TMidiFile::Events() const {
    static const std::vector<TMidiEvent> none;
    return Tracks.empty() ? none : Tracks[0].Events;
}

int32_t TMidiFile::FillBuffer(uint8_t* buffer, bool& atEnd) {
    std::memset(buffer, 0, MidiBufferBytes);
    const std::vector<TMidiEvent>& all = Events();
    int32_t used = 0;
    auto put = [&](uint32_t delta, uint32_t event) {
        uint32_t words[3] = {delta, 0, event};
        std::memcpy(buffer + used, words, 12);
        used += 12;
    };
    if (NextEvent >= static_cast<int32_t>(all.size())) {
        atEnd = true;
        return 0;
    }
    if (PendingTempo >= 0 && PendingTempo < static_cast<int32_t>(all.size())) {
        put(0, (1u << 24) | (all[PendingTempo].TempoUs() & 0xFFFFFF));
        PendingTempo = -1;
    }
    if (NextEvent == 0)
        m_lastWrittenTicks = 0;
    while (NextEvent < static_cast<int32_t>(all.size()) && used < MidiBufferFillLimit) {
        const TMidiEvent& e = all[NextEvent++];
        // A skipped event's delta carries to the next written one, through the tick count.
        uint32_t delta = static_cast<uint32_t>(std::max(e.AbsoluteTime - m_lastWrittenTicks, 0));
        if (e.IsChannel()) {
            put(delta, uint32_t(e.Status) | (uint32_t(e.Data1) << 8) | (uint32_t(e.Data2) << 16));
        } else if (e.IsTempo() && e.TempoUs() > 0) {
            put(delta, (1u << 24) | (e.TempoUs() & 0xFFFFFF));
        } else {
            continue;
        }
        m_lastWrittenTicks = e.AbsoluteTime;
    }
    atEnd = NextEvent >= static_cast<int32_t>(all.size());
    return used;
}

bool TMidiFile::SeekTo(double ms) {
    const std::vector<TMidiEvent>& all = Events();
    PendingTempo = -1;
    double msPerTick = m_startMsPerTick;
    int32_t i = 0;
    for (; i < static_cast<int32_t>(all.size()); ++i) {
        if (all[i].Time >= ms)
            break;
        if (all[i].IsTempo()) {
            PendingTempo = i;
            if (!m_smpte && all[i].TempoUs() > 0 && Division > 0)
                msPerTick = double(all[i].TempoUs()) / Division / 1000;
        }
    }
    NextEvent = i;
    // The stream resumes at ms: the first event written waits for what lies between ms and
    // its own time, counted in ticks from the last event passed.
    if (i == 0 || msPerTick <= 0) {
        m_lastWrittenTicks = i == 0 ? 0 : all[i - 1].AbsoluteTime;
    } else {
        const TMidiEvent& before = all[i - 1];
        double ticks = (ms - before.Time) / msPerTick;
        int64_t at = before.AbsoluteTime + int64_t(std::floor(ticks + 0.5));
        if (i < static_cast<int32_t>(all.size()))
            at = std::min<int64_t>(at, all[i].AbsoluteTime);
        m_lastWrittenTicks = static_cast<int32_t>(std::clamp<int64_t>(at, 0, INT32_MAX));
    }
    return i >= static_cast<int32_t>(all.size());
}

int32_t TMidiInfo::GetDuration(int32_t offset) {
    TMidiFile file(m_stream, offset);
    file.Load();
    return file.DurationMs;
}
