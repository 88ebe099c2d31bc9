// The INI document that is loaded from and saved to streams: loading parses any encoding
// the reader chain knows; saving writes UTF-8 with a byte-order mark and CR LF line ends,
// every kept line as it was read (or as changed through the document). Platform-neutral.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixIniStorage.h"
#include "RixLib/rixTextWriter.h"

#include <cstdint>
#include <functional>

class TIniParser;
class TStream;

// The line sink of a save: every line ends in CR LF. Raises what the UTF-8 writer raises
// (EInvalidChar for a broken surrogate pair, EStreamWriteError when the stream refuses).
class TIniSaver : public TCommonObject, public IIniWriter {
public:
    // The byte-order mark EF BB BF is written at once, wherever the stream stands.
    explicit TIniSaver(TStream* stream);
    // Frees the writer (which flushes: callers that care Close first).
    void Dispose() override;
    void WriteEmptyLine() override;
    void WriteLine(const WideString& text) override;
    // Flushes what is buffered and lets go of the stream.
    void Close();

private:
    TUTF8Writer* m_writer;
};

// Contract: used by one thread at a time. OnError runs inside LoadFromStream for each parse
// error, with the file, the error code (TIniParseErrorCode), the position of the first
// non-blank character of the offending line and its 0-based line number.
class TIniFile : public TIniStorage {
public:
    using TErrorEvent =
        std::function<void(TIniFile& sender, uint8_t code, int32_t position, int32_t lineNumber)>;

    TIniFile() = default;

    // Clears the document and its name, parses the stream and returns (and keeps as the
    // loaded flag) the parse result. Raises EStreamReadError for an empty stream and what
    // the readers raise for bytes of no known character (EInvalidChar).
    bool LoadFromStream(TStream* stream);
    // Writes the document as UTF-8 text into an in-memory stream, then copies it to the
    // stream at its position. Never raises: false when anything failed (nothing is copied
    // then).
    bool SaveToStream(TStream* stream) const;
    // Forwards a parser's error to OnError (when set).
    void HandleParseError(TIniParser& parser, uint8_t code);

    const WideString& Name() const { return m_name; }
    void SetName(WideString name) { m_name = std::move(name); }
    const TErrorEvent& OnError() const { return m_onError; }
    void SetOnError(TErrorEvent handler) { m_onError = std::move(handler); }
    // The result of the last load (0 before any).
    uint8_t Loaded() const { return m_loaded; }

private:
    WideString m_name;
    TErrorEvent m_onError;
    uint8_t m_loaded = 0;
};
