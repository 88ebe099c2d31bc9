// What loading a MIDI file costs: the memory a load holds at its peak for each event it keeps
// (the whole process's allocations are counted), and the time of a load against copying the
// same number of event records once. The file is the worst a small file can be: 3 MB of note
// events of three bytes each under running status, more events than a load keeps.
#include "KivLib2/Music/MidiFile.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/MidiFixtures.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

// Each block carries its size in front, so that freeing it can count it off.
constexpr size_t HeaderBytes = alignof(std::max_align_t);

void* CountedAlloc(size_t n) {
    void* p = std::malloc(n + HeaderBytes);
    if (!p)
        throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    size_t live = g_live.fetch_add(n) + n;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + HeaderBytes;
}

void CountedFree(void* p) {
    if (!p)
        return;
    char* block = static_cast<char*>(p) - HeaderBytes;
    g_live.fetch_sub(*reinterpret_cast<size_t*>(block));
    std::free(block);
}

TFixtureBytes DenseFile() {
    constexpr size_t FileBytes = 3 * 1024 * 1024;
    return BuildMidiFromBodies(0, 480, {MidiDenseTrackBody(FileBytes / 3, 1)});
}

const TFixtureBytes& Dense() {
    static const TFixtureBytes bytes = DenseFile();
    return bytes;
}

size_t LoadedEvents() {
    static const size_t count = [] {
        TOwned<TMemoryStream> s = StreamOfBytes(Dense());
        TMidiFile f(s.get(), 0);
        f.Load();
        return f.Events().size();
    }();
    return count;
}

void LoadDense(benchmark::State& state) {
    TOwned<TMemoryStream> s = StreamOfBytes(Dense());
    for (auto _ : state) {
        TMidiFile f(s.get(), 0);
        f.Load();
        benchmark::DoNotOptimize(f.Events().data());
    }
}

void CopyRecords(benchmark::State& state) {
    std::vector<TMidiEvent> records(LoadedEvents());
    for (auto _ : state) {
        std::vector<TMidiEvent> copy(records);
        benchmark::DoNotOptimize(copy.data());
    }
}

BENCHMARK(LoadDense)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyRecords)->Unit(benchmark::kMillisecond);

// The most bytes held at once during one load, over the events it kept.
double PeakBytesPerEvent() {
    TOwned<TMemoryStream> s = StreamOfBytes(Dense());
    size_t before = g_live.load();
    g_peak.store(before);
    size_t events = 0;
    {
        TMidiFile f(s.get(), 0);
        f.Load();
        events = f.Events().size();
    }
    return events ? double(g_peak.load() - before) / double(events) : 0;
}

} // namespace

void* operator new(size_t n) {
    return CountedAlloc(n);
}
void* operator new[](size_t n) {
    return CountedAlloc(n);
}
void operator delete(void* p) noexcept {
    CountedFree(p);
}
void operator delete[](void* p) noexcept {
    CountedFree(p);
}
void operator delete(void* p, size_t) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    CountedFree(p);
}

int main(int argc, char** argv) {
    double perEvent = PeakBytesPerEvent();
    std::printf("MIDI load: %zu events kept of a %zu-byte file, peak %.1f bytes per event "
                "(a record is %zu)\n",
                LoadedEvents(), Dense().size(), perEvent, sizeof(TMidiEvent));
    int result = RunBenchmarksWithRatios(
        argc, argv, {{"midi_load_vs_record_copy", "CopyRecords", "LoadDense"}});
    // Above 1 would mean less than a record per event; 1 is the least a load can hold.
    std::printf("ratio midi_record_vs_load_peak_per_event %.4g\n",
                perEvent > 0 ? double(sizeof(TMidiEvent)) / perEvent : 0.0);
    return result;
}
