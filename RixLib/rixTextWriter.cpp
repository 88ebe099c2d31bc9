/*
 * Text is encoded into a byte buffer that goes to the stream when it fills up, on Flush and on
 * Close. Characters pass through MakeRoom and Append, and the UTF-8 writer shares this buffer
 * handling with the UTF-16 one, differing in mark, encoding and width of line ends. Bytes may wait
 * in the buffer, so the stream must outlive Close, which Dispose calls.
 */
#include "RixLib/rixTextWriter.h"

#include "RixLib/rixStreams.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cstring>

void TTextWriter::Dispose() {
    Close();
    TCommonObject::Dispose();
}

void TTextWriter::Close() {
    m_stream = nullptr;
}

void TTextWriter::WriteLine(const WideString& text) {
    Write(text, leCRLF);
}

void TTextWriter::WriteEmptyLine() {
    WriteLineEnd(leCRLF);
}

// UTF-16 LE ------------------------------------------------------------------------------

TUnicodeWriter::TUnicodeWriter(TStream* stream) : TUnicodeWriter(stream, NoBom{}) {
    if (stream)
        TUnicodeWriter::WriteBom();
}

// For derived writers: the public constructor would put FF FE in front of their own mark.
TUnicodeWriter::TUnicodeWriter(TStream* stream, NoBom)
    : TTextWriter(stream), m_buffer(BufferSize) {}

void TUnicodeWriter::WriteBom() {
    static constexpr uint8_t mark[] = {0xFF, 0xFE};
    Append(mark, 2);
}

void TUnicodeWriter::Close() {
    // The test lets a writer without a stream, or one already closed, be closed again; Flush would
    // throw for it.
    if (m_fill > 0)
        Flush();
    TTextWriter::Close();
}

void TUnicodeWriter::Flush() {
    if (!m_stream)
        throw EStreamWriteError();
    if (m_fill == 0)
        return;
    int32_t written = m_stream->Write(std::span<const uint8_t>(m_buffer.data(), m_fill), m_fill, 0);
    if (written != m_fill)
        throw EStreamWriteError();
    m_fill = 0;
}

void TUnicodeWriter::Append(const uint8_t* bytes, int32_t count) {
    while (count > 0) {
        int32_t n = std::min(count, BufferSize - m_fill);
        std::memcpy(m_buffer.data() + m_fill, bytes, static_cast<size_t>(n));
        m_fill += n;
        bytes += n;
        count -= n;
        // Flushing as soon as the buffer is full leaves room for the next pass, so n is at least 1
        // and the loop ends.
        if (m_fill == BufferSize)
            Flush();
    }
}

void TUnicodeWriter::MakeRoom(int32_t limit) {
    if (m_fill > limit)
        Flush();
}

void TUnicodeWriter::Write(const WideString& text, int32_t lineEnd) {
    for (WideChar c : text) {
        // At least two bytes stay free, so a unit is not divided between two stream writes.
        MakeRoom(BufferSize - 2);
        const uint8_t bytes[2] = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)};
        Append(bytes, 2);
    }
    WriteLineEnd(lineEnd);
}

void TUnicodeWriter::AppendLineEnd(int32_t lineEnd, int32_t unitBytes) {
    // Both encodings write CR and LF as one unit, UTF-16 little-endian with a zero high byte.
    static constexpr uint8_t lf[] = {0x0A, 0x00};
    static constexpr uint8_t cr[] = {0x0D, 0x00};
    // The width picks how much of each unit is written: CR LF is 0D 00 0A 00 with 2 and 0D 0A with
    // 1. Other values, such as leNone, write nothing.
    const uint8_t* first = lineEnd == leCR || lineEnd == leCRLF ? cr : lf;
    const uint8_t* second = lineEnd == leLFCR ? cr : lf;
    switch (lineEnd) {
    case leLF:
    case leCR:
        Append(first, unitBytes);
        break;
    case leLFCR:
    case leCRLF:
        Append(first, unitBytes);
        Append(second, unitBytes);
        break;
    default:
        break;
    }
}

void TUnicodeWriter::WriteLineEnd(int32_t lineEnd) {
    AppendLineEnd(lineEnd, 2);
}

// UTF-8 ----------------------------------------------------------------------------------

TUTF8Writer::TUTF8Writer(TStream* stream) : TUnicodeWriter(stream, NoBom{}) {
    if (stream)
        TUTF8Writer::WriteBom();
}

void TUTF8Writer::WriteBom() {
    static constexpr uint8_t mark[] = {0xEF, 0xBB, 0xBF};
    Append(mark, 3);
}

namespace {

// Encodes a code point of up to 31 bits in one to six bytes; returns the count.
int32_t EncodeUTF8(uint32_t c, uint8_t (&out)[6]) {
    if (c < 0x80) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    int32_t length = c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
    static constexpr uint8_t leads[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Six bits at a time are taken from the low end, filling the bytes backwards: U+20AC gives AC,
    // then 82, and the remaining 2 joins the lead E0 as E2.
    for (int32_t k = length - 1; k > 0; --k) {
        out[k] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<uint8_t>(leads[length] | c);
    return length;
}

bool IsHighSurrogate(WideChar c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(WideChar c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

void TUTF8Writer::Write(const WideString& text, int32_t lineEnd) {
    size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < n) {
            WideChar low = text[i + 1];
            if (!IsLowSurrogate(low))
                throw EInvalidChar();
            // D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 = 0x1F600.
            c = ((c & 0x3FF) << 10 | (low & 0x3FFu)) + 0x10000;
            ++i;
        }
        MakeRoom(BufferSize - 6);
        uint8_t bytes[6];
        Append(bytes, EncodeUTF8(c, bytes));
    }
    WriteLineEnd(lineEnd);
}

void TUTF8Writer::WriteLineEnd(int32_t lineEnd) {
    AppendLineEnd(lineEnd, 1);
}
