// Any bytes, read line by line through the reader chain. The first byte chooses the ANSI
// code page, the second how many bytes each stream read hands out (so that characters
// straddle refills); the rest is the text. The only errors a text may cause are the
// readers' own (bad UTF-8, a stream ending inside the mark test); anything else escaping,
// an assertion included, is a crash. Every delivered character must be accounted for by
// the lines and their ends, and a second pass must give the same lines.
#include "RixLib/rixAnsiReader.h"
#include "RixLib/rixStreams.h"
#include "RixLib/rixTextReader.h"
#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrCharConvert.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::array<uint32_t, 6> CodePages = {932, 936, 1251, 1252, 65001, 949};

// Tables are built once per code page; building them per input would swamp the run.
const TAnsiCodePage& CodePage(size_t i) {
    static std::array<TOwned<TAnsiCodePage>, CodePages.size()> pages;
    if (!pages[i])
        pages[i].reset(new TAnsiCodePage(CodePages[i]));
    return *pages[i];
}

class TChunkStream : public TMemoryStream {
public:
    TChunkStream(const uint8_t* data, size_t size, int32_t chunk) : m_chunk(chunk) {
        if (size > 0)
            WriteData(data, static_cast<int32_t>(size));
        SetPosition(0);
    }
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override {
        return TMemoryStream::Read(array, std::min(count, m_chunk), offset);
    }

private:
    int32_t m_chunk;
};

int64_t LineEndChars(TLineEnd end) {
    switch (end) {
    case leLF:
    case leCR:
        return 1;
    case leLFCR:
    case leCRLF:
        return 2;
    default:
        return 0;
    }
}

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitializeAssertHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const TAnsiCodePage& page = CodePage(data[0] % CodePages.size());
    int32_t chunk = data[1] >= 192 ? (1 << 20) : 1 + data[1] % 64;
    TChunkStream stream(data + 2, size - 2, chunk);
    try {
        TTextReader* reader = FindTextReader(&stream);
        Check(reader != nullptr);
        if (dynamic_cast<TAnsiReader*>(reader)) {
            FreeObject(reader);
            reader = new TAnsiReader(&stream, page);
        }
        TTextParser parser;
        parser.SetReader(reader, true, false);
        std::vector<WideString> lines;
        int64_t chars = 0;
        for (bool more = parser.First(); more; more = parser.ReadLine()) {
            Check(parser.LineNumber() == static_cast<int32_t>(lines.size()));
            Check(parser.LineStart() == chars);
            lines.push_back(parser.Text());
            chars += parser.Length() + LineEndChars(parser.LineEnd());
            for (WideChar c : parser.Text())
                Check(c != u'\r' && c != u'\n');
        }
        Check(chars == reader->CharsDelivered());
        size_t i = 0;
        for (bool more = parser.First(); more; more = parser.ReadLine(), ++i)
            Check(i < lines.size() && parser.Text() == lines[i]);
        Check(i == lines.size());
    } catch (const EInvalidChar&) {
    } catch (const EStreamReadError&) {
    }
    return 0;
}
