/*
 * Loads a document by emptying it and letting a parser fill it, and saves it by writing every line
 * through a UTF-8 writer into memory first. The target stream sees the bytes only after the whole
 * text has been written and flushed, so text that cannot be encoded leaves it untouched.
 */
#include "RixLib/rixIniFile.h"

#include "RixLib/rixIniParser.h"
#include "RixLib/rixStreams.h"

TIniSaver::TIniSaver(TStream* stream) : m_writer(new TUTF8Writer(stream)) {}

void TIniSaver::Dispose() {
    TUTF8Writer* writer = m_writer;
    // Dropped before the free, whose flush may raise, so that no pointer to a freed writer stays
    // behind.
    m_writer = nullptr;
    FreeObject(writer);
    TCommonObject::Dispose();
}

void TIniSaver::WriteEmptyLine() {
    m_writer->WriteEmptyLine();
}

void TIniSaver::WriteLine(const WideString& text) {
    m_writer->WriteLine(text);
}

void TIniSaver::Close() {
    m_writer->Close();
}

bool TIniFile::LoadFromStream(TStream* stream) {
    Clear();
    m_name.clear();
    // Reset before parsing, so the flag stays 0 when the parser raises instead of returning.
    m_loaded = 0;
    TOwned<TIniParser> parser(new TIniParser(stream));
    parser->SetOnError([this](TIniParser& p, uint8_t code) { HandleParseError(p, code); });
    bool result = parser->Parse(*this);
    m_loaded = result ? 1 : 0;
    return result;
}

void TIniFile::HandleParseError(TIniParser& parser, uint8_t code) {
    if (!m_onError)
        return;
    // Characters count from 1: three blanks before the text give position 4, and a line of blanks
    // only gives its length plus 1.
    int32_t position = 1;
    while (position <= parser.Length() &&
           (parser.CharAt(position) == u' ' || parser.CharAt(position) == u'\t'))
        ++position;
    m_onError(*this, code, position, parser.LineNumber());
}

bool TIniFile::SaveToStream(TStream* stream) const {
    if (!stream)
        return false;
    try {
        TOwned<TMemoryStream> buffer(new TMemoryStream);
        bool written = false;
        TIniSaver* saver = nullptr;
        try {
            saver = new TIniSaver(buffer.get());
            WriteTo(*saver);
            saver->Close();
            written = true;
        } catch (...) {
        }
        // A writer that still holds bytes flushes them while it is freed; when that fails
        // the free raises too, which the outer handler turns into false.
        FreeObject(saver);
        if (!written)
            return false;
        const int32_t size = static_cast<int32_t>(buffer->GetSize());
        // A short write counts as a failure too.
        return stream->WriteData(buffer->Memory(), size) == size;
    } catch (...) {
        return false;
    }
}
