#include "RixLib/rixStreamUtils.h"

#include "tests/support/ForwardBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(int n, uint8_t first = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return v;
}

TOwned<TMemoryStream> Source(int n, uint8_t first = 0) {
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(Bytes(n, first).data(), n);
    s->SetPosition(0);
    return s;
}

// Notes when it is disposed, to show who frees an owned source.
class TNotingStream : public TMemoryStream {
public:
    explicit TNotingStream(bool* disposed) : m_disposed(disposed) { SetSize(100); }
    void Dispose() override {
        *m_disposed = true;
        TMemoryStream::Dispose();
    }

private:
    bool* m_disposed;
};

// Records the size of each read asked of it.
class TCountingStream : public TMemoryStream {
public:
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override {
        Reads.push_back(count);
        return TMemoryStream::Read(array, count, offset);
    }
    std::vector<int32_t> Reads;
};

std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

TEST(TPartialStream, WindowMustLieInsideTheSource) {
    struct Row {
        const char* shows;
        int64_t start, size;
        bool accepted;
    } rows[] = {
        {"the whole source", 0, 100, true},
        {"an empty window at the end", 100, 0, true},
        {"one byte too far", 10, 91, false},
        {"start beyond the source", 101, 0, false},
        {"negative start", -1, 10, false},
        {"negative size", 10, -1, false},
        {"start + size wraps around", 50, INT64_MAX, false},
        {"both huge", INT64_MAX, INT64_MAX, false},
    };
    for (const Row& r : rows) {
        TOwned<TMemoryStream> source = Source(100);
        if (r.accepted) {
            TPartialStream p(source.get(), false, r.start, r.size);
            EXPECT_EQ(p.Size(), r.size) << r.shows;
            EXPECT_EQ(p.Position(), 0) << r.shows;
            EXPECT_EQ(p.StepSize(), 32768) << r.shows;
        } else {
            EXPECT_EQ(MessageOf([&] { TPartialStream p(source.get(), false, r.start, r.size); }),
                      "Insufficient Source Size")
                << r.shows;
        }
    }

    // A refused window still frees a source it was handed.
    bool disposed = false;
    EXPECT_THROW(TPartialStream(new TNotingStream(&disposed), true, 0, 101), EStreamError);
    EXPECT_TRUE(disposed);
}

TEST(TPartialStream, ReadsNeverLeaveTheWindow) {
    TOwned<TMemoryStream> source = Source(100);
    TPartialStream p(source.get(), false, 10, 20);
    std::vector<uint8_t> buf(100, 0xEE);
    EXPECT_EQ(p.Read(buf, 100, 5), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(buf[size_t(5 + i)], 10 + i);
    EXPECT_EQ(buf[4], 0xEE);
    EXPECT_EQ(buf[25], 0xEE);
    EXPECT_EQ(p.Position(), 20);
    EXPECT_EQ(p.Read(buf, 100, 0), 0);

    p.SetPosition(18);
    EXPECT_EQ(p.ReadData(buf.data(), 8), 2);
    p.SetPosition(500); // beyond the end is kept, and gives nothing
    EXPECT_EQ(p.Position(), 500);
    EXPECT_EQ(p.ReadData(buf.data(), 8), 0);
    EXPECT_EQ(MessageOf([&] { p.SetPosition(-1); }), "Incorrect Position");

    TPartialStream empty(source.get(), false, 40, 0);
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.ReadData(buf.data(), 8), 0);
    EXPECT_THROW(empty.ReadByte(), EStreamReadError);
}

TEST(TPartialStream, WindowsSharingASourceKeepTheirOwnPositions) {
    TOwned<TMemoryStream> source = Source(100);
    TPartialStream a(source.get(), false, 0, 50);
    TPartialStream b(source.get(), false, 50, 50);
    EXPECT_EQ(a.ReadByte(), 0);
    EXPECT_EQ(b.ReadByte(), 50);
    EXPECT_EQ(a.ReadByte(), 1);
    source->SetPosition(99); // someone else moves the source in between
    EXPECT_EQ(b.ReadByte(), 51);
    EXPECT_EQ(a.Position(), 2);
    EXPECT_EQ(b.Position(), 2);
    b.SetPosition(10);
    EXPECT_EQ(a.ReadByte(), 2);
    EXPECT_EQ(b.ReadByte(), 60);
}

TEST(TPartialStream, StepsAndCallbacks) {
    struct Row {
        const char* shows;
        int32_t requested;
        bool withCallback;
        int32_t step;
    } rows[] = {
        {"a callback cuts 32768 to 256", 32768, true, 256},
        {"a callback keeps a small step", 100, true, 100},
        {"a step below 1 becomes 1", 0, true, 1},
        {"no callback means 32768", 100, false, 32768},
    };
    for (const Row& r : rows) {
        TCountingStream source;
        source.SetSize(1000);
        TPartialStream p(&source, false, 0, 1000);
        int calls = 0;
        TPartialStream* seen = nullptr;
        TPartialStreamCallback callback;
        if (r.withCallback)
            callback = [&](TPartialStream* s) {
                ++calls;
                seen = s;
            };
        p.SetProgressCallback(r.requested, callback);
        EXPECT_EQ(p.StepSize(), r.step) << r.shows;
        std::vector<uint8_t> buf(1000);
        EXPECT_EQ(p.Read(buf, 1000, 0), 1000) << r.shows;
        int steps = (1000 + r.step - 1) / r.step;
        // With a callback the source is read ahead in one go; the steps are the callback's.
        EXPECT_EQ(source.Reads.size(), size_t(r.withCallback ? 1 : steps)) << r.shows;
        EXPECT_EQ(source.Reads.back(), r.withCallback ? 1000 : 1000 - (steps - 1) * r.step)
            << r.shows;
        EXPECT_EQ(calls, r.withCallback ? steps : 0) << r.shows;
        if (r.withCallback) {
            EXPECT_EQ(seen, &p) << r.shows;
        }
    }
}

// A window read with a callback takes its source 32 KB at a time, whatever steps its reader
// asks for and whoever moves the source in between, and hands out the same bytes as one
// read straight from the source; a write drops what was read ahead.
TEST(TPartialStream, ReadingAheadGivesTheSourcesBytes) {
    TCountingStream source;
    const std::vector<uint8_t> bytes = Bytes(100000, 7);
    source.WriteData(bytes.data(), int32_t(bytes.size()));
    TPartialStream p(&source, false, 1000, 90000);
    int calls = 0;
    p.SetProgressCallback(32768, [&](TPartialStream*) { ++calls; });
    std::vector<uint8_t> got(90000);
    int32_t at = 0;
    for (int32_t ask : {1, 255, 300, 4096, 100000}) {
        source.SetPosition(0); // another user of the source in between
        at += p.Read(got, ask, at);
    }
    EXPECT_EQ(at, 90000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 1000));
    EXPECT_EQ(source.Reads, (std::vector<int32_t>{32768, 32768, 24464})) << "32 KB at a time";
    // After every step of at most 256 bytes: a step may end early at a read's or a refill's
    // end, never move more.
    EXPECT_GE(calls, (90000 + 255) / 256);
    EXPECT_LE(calls, (90000 + 255) / 256 + 5 + 3);
    // Back inside what was read ahead: no source read; past it: read again from there.
    p.SetPosition(70000);
    EXPECT_EQ(p.ReadByte(), bytes[71000]);
    EXPECT_EQ(source.Reads.size(), 3u);
    p.SetPosition(10);
    EXPECT_EQ(p.ReadByte(), bytes[1010]);
    EXPECT_EQ(source.Reads.size(), 4u);
    // A write through the window is seen by the next read.
    p.SetPosition(10);
    const uint8_t mark[1] = {0xEE};
    EXPECT_EQ(p.Write(mark, 1, 0), 1);
    p.SetPosition(10);
    EXPECT_EQ(p.ReadByte(), 0xEE);
}

TEST(TPartialStream, WritesAndCopiesStopAtTheWindowsEnd) {
    TOwned<TMemoryStream> target = Source(100);
    TPartialStream p(target.get(), false, 10, 20);
    std::vector<uint8_t> ones(40, 0xAA);
    p.SetPosition(15);
    EXPECT_EQ(p.Write(ones, 40, 0), 5);
    EXPECT_EQ(p.Position(), 20);

    int calls = 0;
    p.SetProgressCallback(4, [&](TPartialStream*) { ++calls; });
    TOwned<TMemoryStream> from = Source(50, 0x60);
    p.SetPosition(0);
    EXPECT_EQ(p.CopyFrom(from.get(), 50), 20);
    EXPECT_EQ(calls, 10); // one after each read and each write of 5 steps
    std::vector<uint8_t> all(target->Memory(), target->Memory() + 100);
    EXPECT_EQ(all[9], 9);
    EXPECT_EQ(all[10], 0x60);
    EXPECT_EQ(all[29], 0x60 + 19);
    EXPECT_EQ(all[30], 30);
    EXPECT_EQ(target->Size(), 100);

    EXPECT_EQ(MessageOf([&] { p.SetSize(5); }), "Stream Cannot be resized");
    EXPECT_EQ(MessageOf([&] { p.Clear(); }), "Stream Cannot be resized");
}

TEST(TPartialStream, FreesAnOwnedSource) {
    bool disposed = false;
    TOwned<TPartialStream> p(new TPartialStream(new TNotingStream(&disposed), true, 0, 100));
    p.reset();
    EXPECT_TRUE(disposed);

    disposed = false;
    TNotingStream kept(&disposed);
    TOwned<TPartialStream> q(new TPartialStream(&kept, false, 0, 100));
    q.reset();
    EXPECT_FALSE(disposed);
}

TEST(TCryptStream, KeyFollowsTheSourcePosition) {
    TOwned<TMemoryStream> zeros = Source(0);
    zeros->SetSize(10);
    TCryptStream c(zeros.get(), "AB", false);
    c.SetPosition(1);
    uint8_t buf[3];
    EXPECT_EQ(c.ReadData(buf, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "BAB");
    EXPECT_EQ(c.Position(), 4);
    EXPECT_EQ(c.Size(), 10);
}

TEST(TCryptStream, WritingAndReadingWithOneKeyRoundTrips) {
    struct Row {
        const char* shows;
        AnsiString key;
        int64_t position;
    } rows[] = {
        {"one-character key", "k", 0},
        {"key longer than the data", "0123456789abcdefghijklmnopqrstuvwxyz0123456789", 3},
        {"wraps mid-key", "xyz", 7},
    };
    const std::vector<uint8_t> plain = Bytes(20, 0x30);
    for (const Row& r : rows) {
        TMemoryStream raw;
        raw.SetSize(40);
        TCryptStream c(&raw, r.key, false);
        c.SetPosition(r.position);
        EXPECT_EQ(c.Write(plain, 20, 0), 20) << r.shows;
        for (int i = 0; i < 20; ++i) {
            size_t at = size_t(r.position + i);
            EXPECT_EQ(raw.Memory()[at], plain[size_t(i)] ^ uint8_t(r.key[at % r.key.size()]))
                << r.shows << " at " << i;
        }
        std::vector<uint8_t> back(25, 0);
        c.SetPosition(r.position);
        EXPECT_EQ(c.Read(back, 20, 5), 20) << r.shows;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin() + 5)) << r.shows;
    }
}

TEST(TCryptStream, RefusesBadArguments) {
    TMemoryStream raw;
    raw.SetSize(10);
    EXPECT_THROW(TCryptStream(nullptr, "k", false), EAbort);
    EXPECT_THROW(TCryptStream(&raw, "", false), EAbort);
    TCryptStream c(&raw, "k", false);
    std::vector<uint8_t> buf(4);
    EXPECT_THROW(c.Read(buf, 1, 5), EAbort);
    EXPECT_THROW(c.Write(buf, 1, -1), EAbort);
    EXPECT_EQ(c.Read(buf, 10, 4), 0);
    EXPECT_EQ(c.Write(buf, 10, 2), 2);
    EXPECT_EQ(raw.Position(), 2);
}

// ---- TForwardStream ----

std::string Pattern(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = char(i * 7 + (i >> 8));
    return bytes;
}

// One seek rule over a source that reads forward and rewinds only to its start: the head is
// read again for nothing, a seek costs nothing until a read follows it, forward reads skip on,
// and back beyond the head the source is read again from its start.
TEST(TForwardStream, EverySeekIsServedByTheOneRule) {
    const std::string bytes = Pattern(50000);
    TForwardBytes source(bytes);
    TForwardStream stream(&source, 1000);
    EXPECT_EQ(stream.GetSize(), -1);
    const struct {
        int64_t At;
        size_t Count;
        int64_t SourceBytes; // what the source gives for the step
        const char* Shows;
    } steps[] = {
        {0, 10, 10, "the start"},
        {500, 10, 500, "forward: skipped on, the gap kept in the head"},
        {3, 400, 0, "back among the kept bytes: nothing read again"},
        {990, 20, 500, "across the head's end: the head filled on the way"},
        {20000, 5, 20000 - 1010 + 5, "forward far beyond the head"},
        {100, 10, 0, "back into the head again"},
        {10000, 10, 10010, "back beyond the head: read again from the start"},
        {49995, 10, 39995 - 10 + 5, "on to the end: the read stops there"},
        {60000, 10, 0, "beyond the end: nothing, and no byte read"},
    };
    for (const auto& step : steps) {
        const int64_t before = source.BytesRead();
        stream.SetPosition(step.At);
        EXPECT_EQ(stream.GetPosition(), step.At) << step.Shows;
        EXPECT_EQ(ReadUpTo(&stream, step.Count),
                  bytes.substr(size_t(std::min<int64_t>(step.At, 50000)), step.Count))
            << step.Shows;
        EXPECT_EQ(source.BytesRead() - before, step.SourceBytes) << step.Shows;
    }
    EXPECT_EQ(stream.Head().size(), 1000u);
    EXPECT_EQ(stream.ReadEnd(), 50000);
    // A seek back that no read follows, as an inflater giving back its input, costs nothing.
    const int64_t before = source.BytesRead();
    stream.SetPosition(2000);
    stream.SetPosition(49000);
    EXPECT_EQ(source.BytesRead(), before);
}

TEST(TForwardStream, TheBoundEndsTheDataForTheReader) {
    const std::string bytes = Pattern(10000);
    TForwardBytes source(bytes, 0x55); // without end after its bytes
    TForwardStream stream(&source, 100, 6000);
    stream.SetPosition(5990);
    EXPECT_EQ(ReadUpTo(&stream, 100), bytes.substr(5990, 10)) << "to the bound, not beyond";
    EXPECT_EQ(source.BytesRead(), 6000);
    EXPECT_TRUE(stream.Reaches(6000));
    EXPECT_FALSE(stream.Reaches(6001));
    EXPECT_EQ(stream.GetPosition(), 6000) << "Reaches leaves the position";
    stream.SetBound(8000);
    EXPECT_TRUE(stream.Reaches(8000));
    EXPECT_FALSE(stream.Reaches(8001));
    EXPECT_EQ(source.BytesRead(), 8000);
    EXPECT_EQ(ReadUpTo(&stream, 5), bytes.substr(6000, 5));
}

// The step runs after every block taken from the source, skipped blocks included; a false
// answer stops the work with EAbort.
TEST(TForwardStream, TheStepRunsForEveryBlockAndCanStop) {
    const std::string bytes = Pattern(100000);
    TForwardBytes source(bytes);
    TForwardStream stream(&source, 0);
    int steps = 0;
    stream.SetStep([&] { return ++steps < 5; });
    stream.SetPosition(3 * 8192);
    EXPECT_EQ(ReadUpTo(&stream, 1), bytes.substr(3 * 8192, 1));
    EXPECT_EQ(steps, 4) << "three blocks skipped, one read";
    stream.SetPosition(50000);
    EXPECT_THROW(ReadUpTo(&stream, 1), EAbort);
    EXPECT_EQ(steps, 5);
}

// A source that cannot go back to its start: a seek back beyond the head raises
// EStreamSeekError from the read that needs it; so does a negative position at once.
class TOneWayStream : public TForwardBytes {
public:
    using TForwardBytes::TForwardBytes;
    void SetPosition(int64_t position) override {
        if (position < GetPosition())
            throw EStreamError("one way");
        TForwardBytes::SetPosition(position);
    }
};

TEST(TForwardStream, WhatItCannotServeRaisesASeekError) {
    const std::string bytes = Pattern(5000);
    TOneWayStream source(bytes);
    TForwardStream stream(&source, 100);
    EXPECT_EQ(ReadUpTo(&stream, 3000), bytes.substr(0, 3000));
    stream.SetPosition(50);
    EXPECT_EQ(ReadUpTo(&stream, 10), bytes.substr(50, 10)) << "within the head";
    stream.SetPosition(1000);
    EXPECT_THROW(ReadUpTo(&stream, 10), EStreamSeekError);
    EXPECT_THROW(stream.SetPosition(-1), EStreamSeekError);
    EXPECT_THROW(stream.SetSize(10), EStreamError);
    const uint8_t one = 1;
    EXPECT_EQ(stream.Write(std::span<const uint8_t>(&one, 1), 1, 0), 0);
}

// Over a source of known size a seek goes straight there: nothing is read again from the
// start; and an owned source is freed with the stream.
TEST(TForwardStream, ASourceOfKnownSizeSeeksAnywhere) {
    TOwned<TCountingStream> counted(new TCountingStream);
    const std::vector<uint8_t> data = Bytes(200, 0);
    counted->WriteData(data.data(), 200);
    counted->SetPosition(0);
    TCountingStream* source = counted.get();
    TForwardStream stream(TOwned<TStream>(std::move(counted)), 10);
    stream.SetPosition(150);
    uint8_t b[5];
    EXPECT_EQ(stream.ReadData(b, 5), 5);
    stream.SetPosition(100);
    EXPECT_EQ(stream.ReadData(b, 5), 5);
    EXPECT_EQ(b[0], 100);
    EXPECT_EQ(source->Reads, (std::vector<int32_t>{5, 5}));
}

} // namespace
