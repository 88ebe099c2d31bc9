// Stream adaptors: TPartialStream, a window onto a byte range of another stream moved in
// steps with a progress callback, and TCryptStream, bytes XORed with a repeating key.
// Platform-neutral. Neither buffers; both forward to their source on every call.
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
