// The INI line parser: reads a text stream in any encoding the reader chain knows and fills
// an INI document with every line it can classify (blank lines, comments, text lines,
// sections, identifiers, nested object blocks). Platform-neutral. No escapes, quoting or
// continuation lines: a value is the rest of its line after the first "=".
#pragma once

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixIniStorage.h"
#include "RixLib/rixLists.h"
#include "RixLib/rixTextReader.h"

#include <cstdint>
#include <functional>

class TStream;

// The items the parser makes; they behave exactly as the document's own classes.
class TIniEmptyLine_ : public TIniEmptyLine {};
class TIniTextLine_ : public TIniTextLine {
public:
    using TIniTextLine::TIniTextLine;
};
class TIniComment_ : public TIniComment {
public:
    using TIniComment::TIniComment;
};
class TIniIdent_ : public TIniIdent {
public:
    using TIniIdent::TIniIdent;
};
class TIniSection_ : public TIniSection {
public:
    using TIniSection::TIniSection;
};
class TIniObject_ : public TIniObject {
public:
    using TIniObject::TIniObject;
};

// Error codes reported through the parser's error callback.
enum TIniParseErrorCode : uint8_t {
    ipeEndWithoutObject = 0, // "end" without an open object block (the line is dropped)
    ipeObjectsOpen = 1,      // object blocks still open at the end of the text
    ipeUnknownLine = 2,      // a line of no known kind (the line is dropped)
    ipeNestingTooDeep = 3,   // an object block opened inside MaxObjectDepth open ones
};

// A parse error that stops the parse, with its code.
class EIniCodedParseError : public EIniParseError {
public:
    explicit EIniCodedParseError(uint8_t code);
    uint8_t ErrorCode;
};

// Contract: made on a stream (not owned) that must outlive it; Parse is called once, on the
// parser's thread. The error callback runs inside Parse for every error, with the offending
// line as the parser's current text. Construction raises EStreamReadError for an empty
// stream; Parse lets reader errors (EInvalidChar, EAbort for a code point beyond the
// Unicode range) pass out, leaving the document with the lines read so far.
class TIniParser : public TTextParser {
public:
    // Open object blocks beyond this many would make the document too deep to walk safely.
    static constexpr int32_t MaxObjectDepth = 64;

    using TErrorHandler = std::function<void(TIniParser& parser, uint8_t code)>;

    explicit TIniParser(TStream* stream);

    // Fills the document (appending to what it holds) and returns true; false when an
    // EIniParseError stopped it (its code is reported first). Errors 0 to 2 are reported
    // and parsing goes on; the result stays true.
    bool Parse(TIniStorage& file);

    const TErrorHandler& OnError() const { return m_onError; }
    void SetOnError(TErrorHandler handler) { m_onError = std::move(handler); }
    // The count of object blocks open at the current line.
    int32_t OpenBlocks() const { return m_stack.Count(); }

protected:
    virtual void ParseLine();

private:
    void Append(TCommonIniItem* item);
    void ReportError(uint8_t code);

    TList m_stack; // the collections that were current when each open block began
    TIniStorage* m_file = nullptr;
    TIniCollection* m_current = nullptr;
    TErrorHandler m_onError;
};
