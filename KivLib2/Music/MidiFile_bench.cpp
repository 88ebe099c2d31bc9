// What loading a MIDI file costs: the memory a load holds at its peak for each event it keeps
// (the whole process's allocations are counted), and the time of a load against copying the
// same number of event records once. The file is the worst a small file can be: 3 MB of note
// events of three bytes each under running status, more events than a load keeps.
#include "KivLib2/Music/MidiFile.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/CountedHeap.h"
#include "tests/support/MidiFixtures.h"

#include <cstdio>
#include <vector>

namespace {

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
    const THeapRise heap;
    size_t events = 0;
    {
        TMidiFile f(s.get(), 0);
        f.Load();
        events = f.Events().size();
    }
    return events ? double(heap.Peak()) / double(events) : 0;
}

} // namespace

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
