#include "RixLib/rixTextReader.h"

#include "RixLib/rixAnsiReader.h"
#include "RixLib/rixStreams.h"
#include "RixLib/rixUTF8.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// Reads the mark byte by byte with failing reads, stopping at the first byte that differs.
bool DetectMark(TStream* stream, std::initializer_list<uint8_t> mark) {
    for (uint8_t m : mark)
        if (stream->ReadByteOrFail() != m)
            return false;
    return true;
}

// Cuts count to the room left in text from the 1-based start; a start outside the text
// is a failed assertion.
int32_t RoomFor(const WideString& text, int32_t start, int32_t count) {
    int32_t size = static_cast<int32_t>(text.size());
    Assert(start >= 1 && start <= size, "Text position out of range");
    return std::min(count, size - start + 1);
}

template <class T>
TTextReader* CreateReader(TStream* stream) {
    return new T(stream);
}

} // namespace

int64_t TTextReader::ReadText(int64_t count) {
    constexpr int32_t block = 2048;
    int64_t dropped = 0;
    WideString chars;
    while (dropped < count) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(block, count - dropped));
        chars.resize(static_cast<size_t>(n));
        int32_t got = Read(chars, 1, n);
        dropped += got;
        if (got < n)
            break;
    }
    return dropped;
}

// UTF-16 LE ------------------------------------------------------------------------------

TUnicodeReader::TUnicodeReader(TStream* stream)
    : TTextReader(stream), m_buffer(BufferSize), m_bufferEnd(stream ? stream->GetPosition() : 0) {}

bool TUnicodeReader::Detect(TStream* stream) {
    return DetectMark(stream, {0xFF, 0xFE});
}

const TTextReaderClass& TUnicodeReader::Class() {
    static const TTextReaderClass c{"TUnicodeReader", &TUnicodeReader::Detect,
                                    &CreateReader<TUnicodeReader>};
    return c;
}

int32_t TUnicodeReader::Read(WideString& text, int32_t start, int32_t count) {
    count = RoomFor(text, start, count);
    int32_t total = 0;
    while (total < count) {
        total += ReadChars(text, start + total, count - total);
        // Whatever stays undecoded once the stream is exhausted is a character cut short by
        // the end of the text; it is dropped.
        if (total >= count || Refill() == 0)
            break;
    }
    return total;
}

int32_t TUnicodeReader::ReadChars(WideString& text, int32_t start, int32_t count) {
    WideChar* out = text.data() + (start - 1);
    int32_t n = 0;
    while (n < count && m_count - m_index >= 2) {
        out[n++] = static_cast<WideChar>(m_buffer[m_index] | m_buffer[m_index + 1] << 8);
        m_index += 2;
    }
    m_delivered += n;
    return n;
}

bool TUnicodeReader::PendingHalf(WideChar&, int64_t&) const {
    return false;
}

bool TUnicodeReader::RestorePending(WideChar) {
    return false;
}

int32_t TUnicodeReader::Refill() {
    int32_t rest = m_count - m_index;
    if (rest > 0 && m_index > 0)
        std::memmove(m_buffer.data(), m_buffer.data() + m_index, static_cast<size_t>(rest));
    m_index = 0;
    m_count = rest;
    int32_t got = m_stream ? m_stream->Read(m_buffer, BufferSize - rest, rest) : 0;
    if (got <= 0)
        return 0;
    m_count += got;
    m_bufferEnd += got;
    return got;
}

TOwned<TTextPosition> TUnicodeReader::GetPosition() {
    WideChar half = 0;
    int64_t byte = m_bufferEnd - (m_count - m_index);
    bool pending = PendingHalf(half, byte);
    return TOwned<TTextPosition>(new TUnicodeTextPosition(this, m_delivered, byte, pending, half));
}

void TUnicodeReader::SetPosition(const TTextPosition& position) {
    auto* p = dynamic_cast<const TUnicodeTextPosition*>(&position);
    if (!p || p->Reader() != this)
        throw EIncorrectPositionValue();
    if (p->Chars() == m_delivered)
        return;
    int64_t byte = p->BytePosition;
    m_stream->SetPosition(byte);
    if (m_stream->GetPosition() != byte)
        throw EStreamSeekError();
    m_index = 0;
    m_count = 0;
    m_bufferEnd = byte;
    RestorePending(0);
    m_delivered = p->Chars();
    if (p->HasPending && !RestorePending(p->Pending))
        throw EStreamSeekError();
}

// UTF-16 BE ------------------------------------------------------------------------------

bool TUnicodeBEReader::Detect(TStream* stream) {
    return DetectMark(stream, {0xFE, 0xFF});
}

const TTextReaderClass& TUnicodeBEReader::Class() {
    static const TTextReaderClass c{"TUnicodeBEReader", &TUnicodeBEReader::Detect,
                                    &CreateReader<TUnicodeBEReader>};
    return c;
}

int32_t TUnicodeBEReader::ReadChars(WideString& text, int32_t start, int32_t count) {
    WideChar* out = text.data() + (start - 1);
    int32_t n = 0;
    while (n < count && m_count - m_index >= 2) {
        out[n++] = static_cast<WideChar>(m_buffer[m_index] << 8 | m_buffer[m_index + 1]);
        m_index += 2;
    }
    m_delivered += n;
    return n;
}

// UTF-8 ----------------------------------------------------------------------------------

namespace {

// The length of the sequence a lead byte opens and the lead's value bits; 0 for a byte
// that opens none.
int SequenceLength(uint8_t lead, uint32_t& bits) {
    if (lead < 0x80) {
        bits = lead;
        return 1;
    }
    static constexpr struct {
        uint8_t below;
        uint8_t mask;
        int length;
    } forms[] = {{0xC0, 0, 0},    {0xE0, 0x1F, 2}, {0xF0, 0x0F, 3},
                 {0xF8, 0x07, 4}, {0xFC, 0x03, 5}, {0xFE, 0x01, 6}};
    for (const auto& f : forms)
        if (lead < f.below) {
            bits = lead & f.mask;
            return f.length;
        }
    return 0;
}

enum class TDecode { Char, Incomplete };

// Decodes the sequence at bytes[0 .. available); raises EInvalidChar for a bad lead byte,
// a bad continuation byte among those present, or a code point beyond UTF-16's reach.
TDecode DecodeSequence(const uint8_t* bytes, int32_t available, uint32_t& codePoint,
                       int32_t& length) {
    length = SequenceLength(bytes[0], codePoint);
    if (length == 0)
        throw EInvalidChar();
    int32_t present = std::min(length, available);
    for (int32_t k = 1; k < present; ++k) {
        if ((bytes[k] & 0xC0) != 0x80)
            throw EInvalidChar();
        codePoint = codePoint << 6 | (bytes[k] & 0x3Fu);
    }
    if (present < length)
        return TDecode::Incomplete;
    // Five- and six-byte forms (and high four-byte ones) can carry values no surrogate pair
    // can hold; they are bytes of no character, not an internal fault.
    if (codePoint > 0x10FFFF)
        throw EInvalidChar();
    return TDecode::Char;
}

} // namespace

bool TUTF8Reader::Detect(TStream* stream) {
    return DetectMark(stream, {0xEF, 0xBB, 0xBF});
}

const TTextReaderClass& TUTF8Reader::Class() {
    static const TTextReaderClass c{"TUTF8Reader", &TUTF8Reader::Detect,
                                    &CreateReader<TUTF8Reader>};
    return c;
}

int32_t TUTF8Reader::ReadChars(WideString& text, int32_t start, int32_t count) {
    WideChar* out = text.data() + (start - 1);
    const uint8_t* bytes = m_buffer.data();
    int32_t index = m_index;
    int32_t n = 0;
    if (m_hasPending && n < count) {
        out[n++] = m_pending;
        m_hasPending = false;
    }
    try {
        while (n < count && index < m_count) {
            // Most text is ASCII: copy a run of single bytes without the sequence decoder.
            const int32_t run = std::min(count - n, m_count - index);
            int32_t k = 0;
            // Eight bytes at a time while none has its high bit set.
            while (run - k >= 8) {
                uint64_t group = 0;
                std::memcpy(&group, bytes + index + k, sizeof group);
                if ((group & 0x8080808080808080ull) != 0)
                    break;
                for (int32_t j = 0; j < 8; ++j)
                    out[n + k + j] = static_cast<WideChar>(bytes[index + k + j]);
                k += 8;
            }
            while (k < run && bytes[index + k] < 0x80) {
                out[n + k] = static_cast<WideChar>(bytes[index + k]);
                ++k;
            }
            n += k;
            index += k;
            if (n >= count || index >= m_count)
                break;
            uint32_t codePoint = 0;
            int32_t length = 0;
            if (DecodeSequence(bytes + index, m_count - index, codePoint, length) ==
                TDecode::Incomplete)
                break;
            if (codePoint < 0x10000) {
                out[n++] = static_cast<WideChar>(codePoint);
            } else {
                WideChar high = 0;
                WideChar low = 0;
                SplitSurrogates(codePoint, high, low);
                out[n++] = high;
                if (n < count) {
                    out[n++] = low;
                } else {
                    m_hasPending = true;
                    m_pending = low;
                    m_pendingByte = m_bufferEnd - (m_count - index);
                }
            }
            index += length;
        }
    } catch (...) {
        m_index = index;
        m_delivered += n;
        throw;
    }
    m_index = index;
    m_delivered += n;
    return n;
}

bool TUTF8Reader::PendingHalf(WideChar& half, int64_t& byte) const {
    if (!m_hasPending)
        return false;
    half = m_pending;
    byte = m_pendingByte;
    return true;
}

bool TUTF8Reader::RestorePending(WideChar half) {
    m_hasPending = false;
    if (half == 0)
        return false;
    // The stream stands at the pair's sequence; decode it again and keep its low half.
    while (m_count < 4 && Refill() > 0) {
    }
    if (m_count == 0)
        return false;
    uint32_t codePoint = 0;
    int32_t length = 0;
    try {
        if (DecodeSequence(m_buffer.data(), m_count, codePoint, length) != TDecode::Char)
            return false;
    } catch (const EInvalidChar&) {
        return false;
    }
    if (codePoint < 0x10000)
        return false;
    WideChar high = 0;
    WideChar low = 0;
    SplitSurrogates(codePoint, high, low);
    if (low != half)
        return false;
    m_pendingByte = m_bufferEnd - m_count;
    m_index = length;
    m_hasPending = true;
    m_pending = low;
    return true;
}

// The chain ------------------------------------------------------------------------------

void TReaderInfo::Dispose() {
    // Freed iteratively so that a long chain cannot exhaust the stack.
    TReaderInfo* p = std::exchange(Previous, nullptr);
    while (p) {
        TReaderInfo* next = std::exchange(p->Previous, nullptr);
        p->Free();
        p = next;
    }
    TCommonObject::Dispose();
}

namespace {

struct TReaderChain {
    TReaderInfo* Last = nullptr; // the latest registration; owns the earlier ones
    bool Standard = false;
};

TReaderChain& Chain() {
    static TReaderChain chain;
    return chain;
}

void AddRegistration(const TTextReaderClass& readerClass) {
    auto& chain = Chain();
    chain.Last = new TReaderInfo(&readerClass, chain.Last);
}

void EnsureStandardReaders() {
    auto& chain = Chain();
    if (chain.Standard)
        return;
    chain.Standard = true;
    AddRegistration(TUnicodeReader::Class());
    AddRegistration(TUnicodeBEReader::Class());
    AddRegistration(TUTF8Reader::Class());
    // Last, so that it is asked last: it accepts every stream.
    AddRegistration(TAnsiReader::Class());
}

} // namespace

void RegisterTextReader(const TTextReaderClass& readerClass) {
    EnsureStandardReaders();
    AddRegistration(readerClass);
}

TTextReader* FindTextReader(TStream* stream) {
    EnsureStandardReaders();
    std::vector<const TTextReaderClass*> order;
    for (TReaderInfo* r = Chain().Last; r; r = r->Previous)
        order.push_back(r->ReaderClass);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        int64_t position = stream->GetPosition();
        bool accepted = false;
        try {
            accepted = (*it)->Detect(stream);
        } catch (...) {
            if (stream->GetPosition() != position)
                stream->SetPosition(position);
            throw;
        }
        if (accepted)
            return (*it)->Create(stream);
        if (stream->GetPosition() != position)
            stream->SetPosition(position);
    }
    return nullptr;
}

void FreeTextReaders() {
    auto& chain = Chain();
    FreeAndNil(chain.Last);
    chain.Standard = false;
}

// Line parser ----------------------------------------------------------------------------

namespace {

// The index of the first CR or LF in chars[i .. count), count when there is none. Four
// characters are tested at once for one below 14 (LF is 10, CR 13): without such a
// character no lane borrows, so the test is exact; only a group that has one is looked at
// character by character.
int32_t FindLineBreak(const WideChar* chars, int32_t i, int32_t count) {
    constexpr uint64_t lanes = 0x0001000100010001ull;
    constexpr uint64_t highBits = 0x8000800080008000ull;
    while (i < count) {
        if (count - i >= 4) {
            uint64_t group = 0;
            std::memcpy(&group, chars + i, sizeof group);
            if (((group - lanes * 14) & ~group & highBits) == 0) {
                i += 4;
                continue;
            }
        }
        if (chars[i] == u'\r' || chars[i] == u'\n')
            return i;
        ++i;
    }
    return count;
}

} // namespace

TTextParser::TTextParser() : m_buffer(BufferChars, WideChar(0)) {}

TTextParser::TTextParser(TStream* stream) : TTextParser() {
    TTextParser::SetStream(stream, false);
}

TTextParser::~TTextParser() {
    TTextParser::Close();
}

void TTextParser::Dispose() {
    TTextParser::Close();
    TStringParser::Dispose();
}

void TTextParser::Close() {
    m_startPosition.reset();
    TTextReader* reader = std::exchange(m_reader, nullptr);
    if (std::exchange(m_ownsReader, false))
        FreeObject(reader);
    TStream* stream = std::exchange(m_stream, nullptr);
    if (std::exchange(m_ownsStream, false))
        FreeObject(stream);
    m_bufferCount = 0;
    m_bufferIndex = 0;
    m_end = true;
}

void TTextParser::SetStream(TStream* stream, bool ownsStream) {
    Close();
    m_stream = stream;
    m_ownsStream = ownsStream && stream;
    if (!stream)
        return;
    TTextReader* reader = nullptr;
    try {
        reader = FindTextReader(stream);
    } catch (...) {
        Close();
        throw;
    }
    if (!reader)
        return;
    m_reader = reader;
    m_ownsReader = true;
    m_startPosition = reader->GetPosition();
    m_charsBeforeBuffer = reader->CharsDelivered();
    m_lineStart = m_charsBeforeBuffer;
    m_lineNumber = -1;
    m_lineEnd = leNone;
    m_end = false;
}

void TTextParser::SetReader(TTextReader* reader, bool ownsReader, bool ownsStream) {
    Close();
    if (!reader)
        return;
    m_reader = reader;
    m_ownsReader = ownsReader;
    m_stream = reader->Stream();
    m_ownsStream = ownsStream && m_stream;
    m_startPosition = reader->GetPosition();
    m_charsBeforeBuffer = reader->CharsDelivered();
    m_lineStart = m_charsBeforeBuffer;
    m_lineNumber = -1;
    m_lineEnd = leNone;
    m_end = false;
}

TStream* TTextParser::DetachStream() {
    m_ownsStream = false;
    return std::exchange(m_stream, nullptr);
}

TTextReader* TTextParser::DetachReader() {
    m_startPosition.reset();
    m_ownsReader = false;
    m_end = true;
    m_bufferCount = 0;
    m_bufferIndex = 0;
    return std::exchange(m_reader, nullptr);
}

bool TTextParser::First() {
    m_lineNumber = -1;
    if (!m_reader || !m_stream || !m_startPosition) {
        m_end = true;
        return false;
    }
    m_lineEnd = leNone;
    m_reader->SetPosition(*m_startPosition);
    m_charsBeforeBuffer = m_startPosition->Chars();
    m_lineStart = m_charsBeforeBuffer;
    m_bufferCount = 0;
    m_bufferIndex = 0;
    m_end = false;
    FillBuffer();
    return ReadLine();
}

bool TTextParser::FillBuffer() {
    m_charsBeforeBuffer += m_bufferCount;
    m_bufferCount = 0;
    m_bufferIndex = 0;
    if (m_end || !m_reader)
        return false;
    int32_t n = m_reader->Read(m_buffer, 1, BufferChars);
    m_bufferCount = n;
    // A reader delivers fewer characters than asked only at the end of its text.
    if (n < BufferChars)
        m_end = true;
    return n > 0;
}

bool TTextParser::ReadLine() {
    if (m_bufferIndex >= m_bufferCount && !FillBuffer())
        return false;
    m_lineStart = m_charsBeforeBuffer + m_bufferIndex;
    // The line is built in a scratch string that becomes the text by a swap, so that both
    // keep their capacity: no allocation per line once the longest line has been seen. A
    // reader error on the way leaves the previous line as the text.
    WideString& line = m_line;
    line.clear();
    bool found = false;
    for (;;) {
        const WideChar* chars = m_buffer.data();
        int32_t i = FindLineBreak(chars, m_bufferIndex, m_bufferCount);
        line.append(chars + m_bufferIndex, static_cast<size_t>(i - m_bufferIndex));
        m_bufferIndex = i;
        if (i < m_bufferCount) {
            found = true;
            break;
        }
        if (!FillBuffer())
            break;
    }
    if (!found) {
        m_lineEnd = leNone;
    } else {
        WideChar c = m_buffer[m_bufferIndex++];
        WideChar other = c == u'\r' ? u'\n' : u'\r';
        if (m_bufferIndex >= m_bufferCount)
            FillBuffer();
        if (m_bufferIndex < m_bufferCount && m_buffer[m_bufferIndex] == other) {
            ++m_bufferIndex;
            m_lineEnd = c == u'\r' ? leCRLF : leLFCR;
        } else {
            m_lineEnd = c == u'\r' ? leCR : leLF;
        }
    }
    ++m_lineNumber;
    m_text.swap(line);
    m_length = static_cast<int32_t>(m_text.size());
    m_index = 1;
    return true;
}
