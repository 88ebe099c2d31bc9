// Text writers: UTF-16 text to the bytes of a text file on a stream, a byte-order mark
// first, then lines with a chosen line end (kinds as TLineEnd of rixTextReader).
// TUnicodeWriter writes UTF-16 LE, TUTF8Writer UTF-8. Platform-neutral; no ANSI output.
#pragma once

#include "RixLib/rixTextReader.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

class TStream;

// Writes to a stream it does not own (the stream must outlive the writer or Close must
// come first). Writers buffer: bytes reach the stream when the buffer is full, on Flush
// and on Close. Free a writer through Free / TOwned so that Dispose closes it; a Dispose
// whose flush fails becomes a failed assertion, so callers that care Close first.
// A writer is used by one thread at a time.
class TTextWriter : public TCommonObject {
public:
    // Keeps the stream; the concrete writers then put their byte-order mark into the
    // buffer at once when the stream is not nil.
    explicit TTextWriter(TStream* stream) : m_stream(stream) {}

    // Runs Close.
    void Dispose() override;
    virtual void WriteBom() = 0;
    // Lets go of the stream (buffering writers flush first; see TUnicodeWriter::Close).
    virtual void Close();
    // Write(text, leCRLF).
    virtual void WriteLine(const WideString& text);
    // The encoded characters, then the line end of that kind (nothing for leNone).
    virtual void Write(const WideString& text, int32_t lineEnd) = 0;
    // WriteLineEnd(leCRLF).
    virtual void WriteEmptyLine();
    virtual void WriteLineEnd(int32_t lineEnd) = 0;

    TStream* Stream() const { return m_stream; }

protected:
    TStream* m_stream;
};

// UTF-16 LE through a 32,768-byte buffer: FF FE, each unit low byte first (surrogates
// pass unchanged), line ends 0A 00 / 0D 00 / 0A 00 0D 00 / 0D 00 0A 00.
class TUnicodeWriter : public TTextWriter {
public:
    static constexpr int32_t BufferSize = 32768;

    explicit TUnicodeWriter(TStream* stream);

    void WriteBom() override;
    // Flushes a non-empty buffer, then lets go of the stream. Raises EStreamWriteError
    // when the flush fails (the stream is then kept, and the bytes stay buffered).
    void Close() override;
    void Write(const WideString& text, int32_t lineEnd) override;
    void WriteLineEnd(int32_t lineEnd) override;
    // Writes the buffered bytes to the stream and empties the buffer. No stream, or fewer
    // bytes written than buffered, raises EStreamWriteError; the bytes stay buffered.
    virtual void Flush();

    // The count of bytes waiting in the buffer.
    int32_t Buffered() const { return m_fill; }

protected:
    struct NoBom {};
    // For writers of another encoding: keeps the stream, writes no mark.
    TUnicodeWriter(TStream* stream, NoBom);

    // Appends bytes, flushing whenever the buffer becomes full.
    void Append(const uint8_t* bytes, int32_t count);
    // Flushes when more than limit bytes are buffered (room for the next character).
    void MakeRoom(int32_t limit);
    // Appends the line end of the kind in units of unitBytes bytes (2 UTF-16, 1 UTF-8).
    void AppendLineEnd(int32_t lineEnd, int32_t unitBytes);

    std::vector<uint8_t> m_buffer;
    int32_t m_fill = 0;
};

// UTF-8: EF BB BF, then each character (a surrogate pair joined into one code point of
// four bytes; a lone surrogate, or a high surrogate at the text's end, as three bytes of
// its own value); line ends 0A / 0D / 0A 0D / 0D 0A. A high surrogate followed by
// anything but a low surrogate raises EInvalidChar; the characters before it stay
// buffered.
class TUTF8Writer : public TUnicodeWriter {
public:
    explicit TUTF8Writer(TStream* stream);

    void WriteBom() override;
    void Write(const WideString& text, int32_t lineEnd) override;
    void WriteLineEnd(int32_t lineEnd) override;
};
