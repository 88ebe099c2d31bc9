// The ANSI text reader: the fallback of the reader chain, for texts without a byte-order
// mark, converting through the global ANSI code page (tyrCharConvert), single- or
// double-byte. Platform-neutral. It never raises for unknown bytes: they give character 0.
#pragma once

#include "RixLib/rixTextReader.h"
#include "RixLib/Win32/tyrCharConvert.h"

#include <cstdint>
#include <vector>

// The place of an ANSI reader: the stream byte of the next character.
class TAnsiPosition : public TTextPosition {
public:
    TAnsiPosition(const TTextReader* reader, int64_t chars, int64_t bytePosition)
        : TTextPosition(reader, chars), BytePosition(bytePosition) {}

    int64_t BytePosition;
};

// Reads the stream in blocks of up to 4096 bytes into its converter; a lead byte at the
// end of a block is carried over to the next one, and a lead byte at the end of the text
// is dropped. The code page is the one global TAnsiCodePage current when the reader is
// made; it must stay alive while the reader reads.
class TAnsiReader : public TTextReader {
public:
    static constexpr int32_t BlockSize = 4096;

    explicit TAnsiReader(TStream* stream);
    // Reads through the given code page instead of the global one.
    TAnsiReader(TStream* stream, const TAnsiCodePage& codePage);

    // Accepts every stream (reads nothing).
    static bool Detect(TStream* stream);
    static const TTextReaderClass& Class();

    int32_t Read(WideString& text, int32_t start, int32_t count) override;
    TOwned<TTextPosition> GetPosition() override;
    // Seeks the stream to the recorded byte and empties the block.
    void SetPosition(const TTextPosition& position) override;

    const TCharConverter& Converter() const { return *m_converter; }

private:
    // Reads the next block after any carried-over byte; false when the stream gave nothing.
    bool FillBlock();

    TOwned<TCharConverter> m_converter;
    std::vector<uint8_t> m_block;
    int32_t m_count = 0;    // bytes in the converter's array
    int64_t m_blockEnd = 0; // stream position just after the block
};
