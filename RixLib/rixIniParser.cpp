/*
 * Turns each line of a text into one item of an INI document. Parse resets the state and feeds
 * ParseLine line by line; ParseLine classifies by the first non-blank character, then by an "=",
 * then by the words "end" and "object". Items go to m_current, which a section header replaces, an
 * object block pushes on m_stack and "end" restores. Soft errors go to the callback and parsing
 * continues, while an EIniParseError ends Parse with false.
 */
#include "RixLib/rixIniParser.h"

#include "RixLib/Win32/tyrStringUtils.h"

namespace {

bool IsBlankChar(WideChar c) {
    return c == u' ' || c == u'\t';
}

} // namespace

EIniCodedParseError::EIniCodedParseError(uint8_t code) : ErrorCode(code) {}

TIniParser::TIniParser(TStream* stream) : TTextParser(stream) {}

bool TIniParser::Parse(TIniStorage& file) {
    m_file = &file;
    m_current = &file;
    m_stack.Clear();
    try {
        // A text without lines is a success and leaves the document as it was; otherwise First has
        // already loaded the first line, hence the do loop.
        if (!First())
            return true;
        do
            ParseLine();
        while (ReadLine());
        if (m_stack.Count() > 0)
            ReportError(ipeObjectsOpen);
    } catch (const EIniParseError& e) {
        auto* coded = dynamic_cast<const EIniCodedParseError*>(&e);
        ReportError(coded ? coded->ErrorCode : uint8_t(ipeUnknownLine));
        return false;
    }
    return true;
}

void TIniParser::Append(TCommonIniItem* item) {
    // Guards the item until SetOwner has linked it; from then on the collection frees it.
    TOwned<TCommonIniItem> owned(item);
    item->SetOwner(m_current);
    owned.release();
}

void TIniParser::ReportError(uint8_t code) {
    if (m_onError)
        m_onError(*this, code);
}

void TIniParser::ParseLine() {
    const WideString& text = m_text;
    const int32_t length = static_cast<int32_t>(text.size());
    // Positions are 1-based: the character at position i is text[i - 1].
    auto at = [&text](int32_t i) { return text[static_cast<size_t>(i - 1)]; };
    auto skipBlanks = [&](int32_t i) {
        while (i <= length && IsBlankChar(at(i)))
            ++i;
        return i;
    };

    const int32_t first = skipBlanks(1);
    if (first > length) {
        Append(new TIniEmptyLine_);
        return;
    }
    const WideChar c = at(first);
    if (c == u';') {
        Append(new TIniComment_(text, first));
        return;
    }
    if (c == u'=') {
        Append(new TIniTextLine_(text));
        return;
    }
    if (c == u'[') {
        const int32_t nameStart = skipBlanks(first + 1);
        // Starting one past nameStart demands a name of at least one character: in "[]" nameStart
        // is 2 and close starts at 3, past the end, so the line stays plain text.
        int32_t close = nameStart + 1;
        while (close <= length && at(close) != u']')
            ++close;
        if (nameStart > length || close > length) {
            Append(new TIniTextLine_(text));
            return;
        }
        int32_t nameEnd = close - 1;
        while (nameEnd > nameStart && IsBlankChar(at(nameEnd)))
            --nameEnd;
        // Sections always belong to the document, also inside an open object block.
        TOwned<TIniSection> section(new TIniSection_(text, nameStart, nameEnd - nameStart + 1));
        section->SetOwner(m_file);
        m_current = section.release();
        return;
    }

    // The first "=" of the line, when it is in the first word or right after it, is found
    // on the way over the word (0: none there).
    int32_t wordEnd = first; // the position after the first word
    int32_t equals = 0;
    while (wordEnd <= length) {
        const WideChar w = at(wordEnd);
        if (w < u'>') { // neither blanks nor "=" are above it
            if (IsBlankChar(w))
                break;
            if (w == u'=' && equals == 0)
                equals = wordEnd;
        }
        ++wordEnd;
    }
    const int32_t afterWord = skipBlanks(wordEnd);
    // In "ab =c=d" the word ends before position 3 and the "=" is at 4, so the name is "ab" and
    // the value "c=d".
    if (equals == 0 && afterWord <= length && at(afterWord) == u'=')
        equals = afterWord;
    if (equals != 0) {
        int32_t nameEnd = equals - 1;
        while (nameEnd >= first && IsBlankChar(at(nameEnd)))
            --nameEnd;
        Append(new TIniIdent_(text, first, nameEnd - first + 1, skipBlanks(equals + 1)));
        return;
    }

    // Keywords are tested after the "=" check, so "end=1" is an identifier.
    const int32_t wordLength = wordEnd - first;
    if (wordLength == 3 &&
        LowerCaseW(WideStringView(text).substr(static_cast<size_t>(first - 1), 3)) == u"end") {
        // A section opened inside a block makes m_current a section, so a following "end" closes
        // nothing and is reported.
        auto* object = dynamic_cast<TIniObject*>(m_current);
        if (object && m_stack.Count() > 0) {
            Append(new TIniTextLine_(text));
            // The "end" line is appended before this, so it belongs to the block it closes. The
            // cast names the pointer type that was pushed.
            m_current = static_cast<TIniCollection*>(m_stack.Last());
            m_stack.Delete(m_stack.Count() - 1);
        } else {
            ReportError(ipeEndWithoutObject);
        }
        return;
    }
    if (wordLength == 6 &&
        LowerCaseW(WideStringView(text).substr(static_cast<size_t>(first - 1), 6)) == u"object") {
        if (m_stack.Count() >= MaxObjectDepth)
            throw EIniCodedParseError(ipeNestingTooDeep);
        const int32_t nameStart = afterWord;
        // Searching from the end makes the last colon the divider: "object a:b:TText" has the name
        // "a:b". Without a colon the name is empty and the rest is the type.
        int32_t colon = length;
        while (colon >= nameStart && at(colon) != u':')
            --colon;
        int32_t nameLength = 0;
        int32_t typeStart = nameStart;
        if (colon >= nameStart) {
            int32_t nameEnd = colon - 1;
            while (nameEnd >= nameStart && IsBlankChar(at(nameEnd)))
                --nameEnd;
            nameLength = nameEnd - nameStart + 1;
            typeStart = skipBlanks(colon + 1);
        }
        int32_t indent = 0;
        while (indent < length && at(indent + 1) < 33)
            ++indent;
        TOwned<TIniObject> object(new TIniObject_(text, nameStart, nameLength, typeStart, indent));
        object->SetOwner(m_current);
        if (m_stack.Add(m_current) < 0)
            throw EIniCodedParseError(ipeNestingTooDeep);
        m_current = object.release();
        return;
    }
    ReportError(ipeUnknownLine);
}
