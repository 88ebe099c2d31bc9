// Stream adaptors: TPartialStream, a window onto a byte range of another stream moved in
// steps with a progress callback; TCryptStream, bytes XORed with a repeating key; and
// TForwardStream, a stream that reads forward (an entry inflating as it is read) made fit for
// readers that seek. Platform-neutral. The first two forward to their source on every call.
#pragma once

#include "RixLib/rixStreams.h"

#include <functional>

class TPartialStream;

// Called after every step a partial stream moves, on the thread that called the stream;
// whatever object the callback needs travels in the function itself.
using TPartialStreamCallback = std::function<void(TPartialStream* stream)>;

// A window [start, start + size) of a source stream; positions are relative to the window.
// The window keeps its own position and puts the source there before each transfer, so
// several windows (and other users) may share one source, one call at a time. Reads and
// writes never go past the window; a position beyond the window's end is kept and reads
// there give 0 bytes, a negative position raises EStreamError "Incorrect Position".
// An owned source is freed by Dispose (so the partial stream is freed through Free/TOwned).
class TPartialStream : public TStream {
public:
    // Raises EStreamError "Insufficient Source Size" when the window does not lie inside the
    // source (a negative start or size counts as not inside); an owned source is freed
    // before that error leaves. No callback, steps of 32,768 bytes, position 0.
    TPartialStream(TStream* source, bool ownsSource, int64_t start, int64_t size);

    void Dispose() override;
    // With a callback, steps are the requested step cut to 1 .. 256 bytes and the callback
    // runs after every step; without one (an empty function) steps are 32,768 bytes. With a
    // callback, reads take the source 32,768 bytes at a time into a buffer of the window's
    // own and hand them out step by step: a picture streams in with the callback as often as
    // before, without a call into the source (a seek and a read of the file under it) for
    // every 256 bytes. Writes go straight through and drop what was read ahead.
    void SetProgressCallback(int32_t step, TPartialStreamCallback callback);

    int64_t GetPosition() override { return m_position; }
    void SetPosition(int64_t position) override;
    int64_t GetSize() override { return m_size; }
    // Raises EStreamError "Stream Cannot be resized" (so Clear raises too).
    void SetSize(int64_t size) override;
    // Copies from source2 into the window at the position, in steps, calling the callback
    // after each read and after each write; raises EStreamWriteError when the underlying
    // source accepts fewer bytes. Stops at the window's end.
    int64_t CopyFrom(TStream* source2, int64_t count) override;
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override;
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override;

    TStream* Source() const { return m_source; }
    int64_t Start() const { return m_start; }
    int32_t StepSize() const { return m_step; }

private:
    // Puts the source at the window's position.
    void PlaceSource();
    void Progress();
    // The step loop shared by Read and Write; move(n, offset) transfers n bytes at the
    // array offset through the source and returns the count it moved.
    // The source is put at the window's position first when `place`.
    template <class TSpan, class TMove>
    int32_t Transfer(TSpan array, int32_t count, int32_t offset, bool place, TMove move);

    TStream* m_source = nullptr;
    bool m_ownsSource = false;
    int64_t m_start = 0;
    int64_t m_size = 0;
    int64_t m_position = 0;
    TPartialStreamCallback m_callback;
    int32_t m_step = 0;
    std::vector<uint8_t> m_stepBuffer;
    // What a read with a callback took from the source ahead: its bytes stand for the
    // window's positions from m_aheadAt on.
    std::vector<uint8_t> m_ahead;
    int64_t m_aheadAt = 0;
    int32_t m_aheadCount = 0;
};

// The byte at source position p is XORed with key[p mod key length], on reading and writing
// alike, so one key decodes what it encoded. Position and size are the source's. An offset
// below 0 or beyond the array's size is a failed assertion. An owned source is freed by
// Dispose.
class TCryptStream : public TStream {
public:
    // A nil source or an empty key is a failed assertion.
    TCryptStream(TStream* source, const AnsiString& key, bool ownsSource);

    void Dispose() override;
    int64_t GetPosition() override { return m_source->GetPosition(); }
    void SetPosition(int64_t position) override { m_source->SetPosition(position); }
    int64_t GetSize() override { return m_source->GetSize(); }
    void SetSize(int64_t size) override { m_source->SetSize(size); }
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override;
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override;

    TStream* Source() const { return m_source; }

private:
    void Apply(uint8_t* bytes, int32_t n, int64_t sourcePosition) const;

    TStream* m_source = nullptr;
    bool m_ownsSource = false;
    AnsiString m_key;
};

// A source read forward, once, as an inflating stream gives its data, for a reader that seeks
// (a picture decoder going back to a header, skipping to rows). Positions are the source's own.
//
// The head: the first `headBytes` bytes read in order from where the source stood at
// construction are kept, so that reading among them again costs nothing.
//
// The one seek rule: SetPosition takes any position of 0 or more and only notes it; the next
// read that needs the source puts it there. A source that stands before the position is read
// on and its bytes dropped; one that stands beyond it (the reader went back past the head) is
// opened again from its start, SetPosition(0), which rewinds an inflate stream, and read on to
// the position. A source of known size, which seeks anywhere, is set to the position instead.
// So a seek back that no read follows (an inflater giving back the input it did not use)
// costs nothing, and one that a read follows costs the reading up to it. A read where the
// data has ended gives 0 bytes.
//
// The bound: at most `bound` bytes are read from where the source stood (-1: no bound); there
// the data ends for the reader, so hostile data inflates no further than the reader takes. A
// reader that must tell data ending at its bound from data going on asks for one byte more.
//
// Raises EStreamSeekError for a negative position, and from the read that needs it when the
// source cannot be opened again from its start (it raises EStreamError for SetPosition(0), or
// does not stand at 0 after it); what the source raises otherwise passes on. The step, when
// set, runs after every block taken from the source, skipped blocks included, and stops the
// work with EAbort when it answers false. Writes move nothing and the size cannot be set; the
// size is the source's. Used by one thread at a time, like the source.
class TForwardStream : public TStream {
public:
    using TStep = std::function<bool()>;

    // Over a source it borrows; the source must outlive it.
    TForwardStream(TStream* source, int64_t headBytes, int64_t bound = -1);
    // Over a source it owns and frees with itself.
    TForwardStream(TOwned<TStream> source, int64_t headBytes, int64_t bound = -1);

    void Dispose() override;
    int64_t GetPosition() override { return m_position; }
    void SetPosition(int64_t position) override;
    int64_t GetSize() override { return m_source->GetSize(); }
    // Raises EStreamError "Stream Cannot be resized".
    void SetSize(int64_t size) override;
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override;
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override;
    // The source's opener: this stream's data opened again is the source's.
    TStreamOpener Opener() const override { return m_source->Opener(); }

    void SetStep(TStep step) { m_step = std::move(step); }
    // A new bound from the start (-1: none); reads beyond a bound that bytes were already read
    // past give nothing.
    void SetBound(int64_t bound) { m_bound = bound < 0 ? -1 : bound; }
    // Whether the data holds a byte before `end`, reading and dropping on as far as needed
    // (within the bound); the position stays.
    bool Reaches(int64_t end);

    // The bytes kept from where the source stood at construction.
    std::span<const uint8_t> Head() const { return m_head; }
    // How far the source has been read: the end of the furthest byte taken from it.
    int64_t ReadEnd() const { return m_furthest; }

private:
    int64_t HeadEnd() const { return m_start + int64_t(m_head.size()); }
    // Where the bound ends the data; INT64_MAX without one.
    int64_t Limit() const { return m_bound < 0 ? INT64_MAX : m_start + m_bound; }
    // Puts the source at `at`; false when the data ends before it.
    bool Place(int64_t at);
    // Takes up to n bytes at the source's position into `into` (at most to the bound),
    // keeping them in the head when they extend it, and runs the step.
    int32_t Take(uint8_t* into, int32_t n);

    TStream* m_source;
    TOwned<TStream> m_owned;
    int64_t m_headBytes;
    int64_t m_bound;
    int64_t m_start;
    int64_t m_sourceAt; // where the source stands
    int64_t m_position;
    int64_t m_furthest;
    std::vector<uint8_t> m_head;
    TStep m_step;
};
