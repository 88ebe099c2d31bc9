#include "RixLib/rixAnsiReader.h"

#include "RixLib/rixStreams.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>

namespace {

TTextReader* CreateAnsiReader(TStream* stream) {
    return new TAnsiReader(stream);
}

} // namespace

TAnsiReader::TAnsiReader(TStream* stream) : TAnsiReader(stream, AnsiCodePage()) {}

TAnsiReader::TAnsiReader(TStream* stream, const TAnsiCodePage& codePage)
    : TTextReader(stream), m_converter(new TAnsiConverter(&codePage)), m_block(BlockSize),
      m_blockEnd(stream ? stream->GetPosition() : 0) {}

bool TAnsiReader::Detect(TStream*) {
    return true;
}

const TTextReaderClass& TAnsiReader::Class() {
    static const TTextReaderClass c{"TAnsiReader", &TAnsiReader::Detect, &CreateAnsiReader};
    return c;
}

int32_t TAnsiReader::Read(WideString& text, int32_t start, int32_t count) {
    int32_t size = static_cast<int32_t>(text.size());
    Assert(start >= 1 && start <= size, "Text position out of range");
    count = std::min(count, size - start + 1);
    int32_t total = 0;
    while (total < count) {
        total += m_converter->Convert(text, start + total, count - total);
        // A lead byte still unconverted when the stream is exhausted is a character cut
        // short by the end of the text; it is dropped.
        if (total >= count || !FillBlock())
            break;
    }
    m_delivered += total;
    return total;
}

bool TAnsiReader::FillBlock() {
    if (!m_stream)
        return false;
    // Convert stops short only at the array's end or before a lead byte that is the
    // array's last byte; that byte opens the next block.
    int32_t carry = std::max(m_converter->Length() - m_converter->Index(), 0);
    if (carry > 0)
        std::copy_n(m_converter->Bytes().end() - carry, carry, m_block.begin());
    int32_t got = m_stream->Read(m_block, BlockSize - carry, carry);
    if (got <= 0)
        return false;
    m_converter->SetBytes(m_block, 0, carry + got);
    m_converter->SetIndex(0);
    m_count = carry + got;
    m_blockEnd += got;
    return true;
}

TOwned<TTextPosition> TAnsiReader::GetPosition() {
    int64_t unconverted = std::max(m_converter->Length() - m_converter->Index(), 0);
    return TOwned<TTextPosition>(new TAnsiPosition(this, m_delivered, m_blockEnd - unconverted));
}

void TAnsiReader::SetPosition(const TTextPosition& position) {
    auto* p = dynamic_cast<const TAnsiPosition*>(&position);
    if (!p || p->Reader() != this)
        throw EIncorrectPositionValue();
    if (p->Chars() == m_delivered)
        return;
    m_stream->SetPosition(p->BytePosition);
    if (m_stream->GetPosition() != p->BytePosition)
        throw EStreamSeekError();
    m_converter->SetData(AnsiString());
    m_count = 0;
    m_blockEnd = p->BytePosition;
    m_delivered = p->Chars();
}
