// Text readers and the line parser: a chain of reader classes chosen by a stream's first
// bytes (UTF-16 LE, UTF-16 BE, UTF-8 by their byte-order marks, the ANSI code page
// otherwise), UTF-16 decoding with 32 KB refills, and TTextParser, which cuts the text
// into lines and records each line's end. Platform-neutral; the ANSI reader is in
// rixAnsiReader, its code pages in tyrCharConvert. Readers do not write.
#pragma once

#include "RixLib/rixStringParser.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

class TStream;
class TTextReader;

// How a line ended; the text writers use the same numbering.
enum TLineEnd : int32_t {
    leLF = 0,
    leCR = 1,
    leLFCR = 2,
    leCRLF = 3,
    leNone = 4, // end of text without a line end
};

// A reader's place in its text, owned by whoever asked for it. Only the reader that made
// a position (and only a position of its own kind) can return to it.
class TTextPosition : public TCommonObject {
public:
    TTextPosition(const TTextReader* reader, int64_t chars) : m_reader(reader), m_chars(chars) {}

    const TTextReader* Reader() const { return m_reader; }
    // The count of characters the reader had delivered at this place.
    int64_t Chars() const { return m_chars; }

private:
    const TTextReader* m_reader;
    int64_t m_chars;
};

// A reader class of the chain: its byte-order-mark test and its constructor.
// Detect reads the mark with failing byte reads and stops at the first byte that differs;
// it raises EStreamReadError when the stream ends inside the mark (an empty stream
// therefore cannot be opened). It may leave the stream anywhere; FindTextReader restores
// the position on refusal. Create makes a reader on a stream placed just after the mark;
// the caller owns the reader, the reader does not own the stream.
struct TTextReaderClass {
    const char* Name;
    bool (*Detect)(TStream* stream);
    TTextReader* (*Create)(TStream* stream);
};

// Turns the bytes of a stream into UTF-16 characters. The stream is not owned and must
// outlive the reader; a reader and its stream are used by one thread at a time.
class TTextReader : public TCommonObject {
public:
    explicit TTextReader(TStream* stream) : m_stream(stream) {}

    // Writes up to count characters into the existing text from the 1-based position
    // start (count is cut to the room left in the text). Returns the count written; fewer
    // than asked only at the end of the text (a character cut short by the end of the
    // stream is dropped). A start outside the text is a failed assertion (EAbort). Raises
    // EInvalidChar for bytes that are no character of the reader's encoding.
    virtual int32_t Read(WideString& text, int32_t start, int32_t count) = 0;
    // Reads and drops count characters in blocks of at most 2048; returns how many it
    // dropped.
    virtual int64_t ReadText(int64_t count);
    // The place of the next character; the caller owns the result.
    virtual TOwned<TTextPosition> GetPosition() = 0;
    // Returns to a place made by GetPosition of this reader. Raises EIncorrectPositionValue
    // for a position of another kind or another reader, and EStreamSeekError when the
    // stream does not land on the recorded byte or what was pending there cannot be read
    // again. A position at the current character count changes nothing.
    virtual void SetPosition(const TTextPosition& position) = 0;

    TStream* Stream() const { return m_stream; }
    // The count of characters delivered since the start of the text.
    int64_t CharsDelivered() const { return m_delivered; }

protected:
    TStream* m_stream;
    int64_t m_delivered = 0;
};

// The place of a UTF-16 or UTF-8 reader: the stream byte of the next character and, for
// a surrogate pair whose high half was delivered, the low half still to come.
class TUnicodeTextPosition : public TTextPosition {
public:
    TUnicodeTextPosition(const TTextReader* reader, int64_t chars, int64_t bytePosition,
                         bool hasPending, WideChar pending)
        : TTextPosition(reader, chars), BytePosition(bytePosition), HasPending(hasPending),
          Pending(pending) {}

    int64_t BytePosition;
    bool HasPending;
    WideChar Pending;
};

// UTF-16 little-endian, announced by FF FE. Reads the stream through a 32 KB byte buffer;
// undecoded bytes at the buffer's end move to its start before each refill.
class TUnicodeReader : public TTextReader {
public:
    static constexpr int32_t BufferSize = 32768;

    explicit TUnicodeReader(TStream* stream);

    static bool Detect(TStream* stream);
    static const TTextReaderClass& Class();

    int32_t Read(WideString& text, int32_t start, int32_t count) override;
    TOwned<TTextPosition> GetPosition() override;
    void SetPosition(const TTextPosition& position) override;

protected:
    // Decodes characters from the buffer into text[start - 1 ...], at most count (count
    // already fits the text); returns the count decoded. Stops at a character whose bytes
    // are not all in the buffer.
    virtual int32_t ReadChars(WideString& text, int32_t start, int32_t count);
    // The pending half of a pair (UTF-8 only) and the stream byte of its sequence.
    virtual bool PendingHalf(WideChar& half, int64_t& byte) const;
    // Re-establishes a pending half after a seek; false when it cannot be read again.
    virtual bool RestorePending(WideChar half);
    // Moves the undecoded bytes to the buffer's start and reads after them; returns the
    // count of bytes read from the stream.
    int32_t Refill();

    std::vector<uint8_t> m_buffer;
    int64_t m_bufferEnd = 0; // stream position just after the bytes buffered so far
    int32_t m_index = 0;
    int32_t m_count = 0;
};

// UTF-16 big-endian, announced by FE FF.
class TUnicodeBEReader : public TUnicodeReader {
public:
    using TUnicodeReader::TUnicodeReader;

    static bool Detect(TStream* stream);
    static const TTextReaderClass& Class();

protected:
    int32_t ReadChars(WideString& text, int32_t start, int32_t count) override;
};

// UTF-8, announced by EF BB BF. Lead bytes C0-DF, E0-EF, F0-F7, F8-FB and FC-FD open
// sequences of 2 to 6 bytes; overlong forms and encoded surrogates pass. A lead byte
// 80-BF, FE or FF, a continuation byte outside 80-BF and a code point above 10FFFF raise
// EInvalidChar. A pair whose low half finds no room is delivered across two reads.
class TUTF8Reader : public TUnicodeReader {
public:
    using TUnicodeReader::TUnicodeReader;

    static bool Detect(TStream* stream);
    static const TTextReaderClass& Class();

protected:
    int32_t ReadChars(WideString& text, int32_t start, int32_t count) override;
    bool PendingHalf(WideChar& half, int64_t& byte) const override;
    bool RestorePending(WideChar half) override;

private:
    bool m_hasPending = false;
    WideChar m_pending = 0;
    int64_t m_pendingByte = 0; // stream byte of the sequence whose low half is pending
};

// The chain of reader classes. The standard readers are registered on first use of the
// chain, in this order: UTF-16 LE, UTF-16 BE, UTF-8, ANSI (the fallback, which accepts
// every stream). Registering and finding are not thread-safe against each other; the
// chain is filled before threads read texts.
class TReaderInfo : public TCommonObject {
public:
    TReaderInfo(const TTextReaderClass* readerClass, TReaderInfo* previous)
        : ReaderClass(readerClass), Previous(previous) {}
    void Dispose() override;

    const TTextReaderClass* ReaderClass;
    TReaderInfo* Previous; // owned
};

// Adds a registration in front of the chain (it is asked after every earlier one).
void RegisterTextReader(const TTextReaderClass& readerClass);
// Asks the registrations earliest first; returns a new reader (owned by the caller) of
// the first class that accepts, placed just after its mark, or nullptr when none accepts.
// On refusal a detector's reads are undone. Raises EStreamReadError when the stream ends
// inside a mark test (an empty stream).
TTextReader* FindTextReader(TStream* stream);
// Frees the chain; the next use registers the standard readers again.
void FreeTextReaders();

// Cuts a reader's text into lines. The current line is the string parser's text (without
// its line end). Used by one thread at a time.
class TTextParser : public TStringParser {
public:
    static constexpr int32_t BufferChars = 4096;

    // Empty: no reader, end of text, line-end kind leNone.
    TTextParser();
    // SetStream(stream, false).
    explicit TTextParser(TStream* stream);
    // Closes, so that a parser that is simply destroyed frees what it owns as well.
    ~TTextParser() override;

    void Dispose() override;
    // Frees the owned reader, the owned stream and the start position.
    virtual void Close();
    // Close, then a reader from FindTextReader (owned) and its start position. Raises what
    // FindTextReader raises (EStreamReadError for an empty stream); the parser is then
    // closed, and owns nothing (an owned stream is freed).
    virtual void SetStream(TStream* stream, bool ownsStream);
    // Close, then the reader (and its stream) and the reader's current place as the start.
    virtual void SetReader(TTextReader* reader, bool ownsReader, bool ownsStream);
    // Lets go of the stream without freeing it; the caller owns it from then on.
    virtual TStream* DetachStream();
    // Lets go of the reader (and the start position) without freeing the reader.
    virtual TTextReader* DetachReader();
    // Back to the start of the text; reads the first line. Returns whether there was one;
    // false (end of text) without a reader. The line number becomes 0 for the first line.
    virtual bool First();
    // The next line into the text; false at the end of the text. Raises what the reader
    // raises (EInvalidChar).
    virtual bool ReadLine();

    TTextReader* Reader() const { return m_reader; }
    TStream* Stream() const { return m_stream; }
    // The kind of the last line's end.
    TLineEnd LineEnd() const { return m_lineEnd; }
    // 0-based; -1 before the first line.
    int32_t LineNumber() const { return m_lineNumber; }
    // The character offset of the current line from the start of the text.
    int64_t LineStart() const { return m_lineStart; }
    // True once the reader has delivered its last character.
    bool EndOfText() const { return m_end; }

private:
    // Refills the character buffer; false when the reader gives nothing more.
    bool FillBuffer();

    TStream* m_stream = nullptr;
    bool m_ownsStream = false;
    TTextReader* m_reader = nullptr;
    bool m_ownsReader = false;
    TOwned<TTextPosition> m_startPosition;
    int64_t m_charsBeforeBuffer = 0;
    int64_t m_lineStart = 0;
    WideString m_buffer;
    WideString m_line; // scratch for the line being read
    int32_t m_bufferCount = 0;
    int32_t m_bufferIndex = 0;
    bool m_end = true;
    TLineEnd m_lineEnd = leNone;
    int32_t m_lineNumber = -1;
};
