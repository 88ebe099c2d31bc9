#include "KivLib2/Music/winAcmCodec.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <float.h>

#include <algorithm>

namespace {

// The compression manager's drivers may unmask floating-point exceptions or leave some
// pending; the caller's control word is put back and pending flags cleared after each call.
class TFpuGuard {
public:
    TFpuGuard() : m_word(_controlfp(0, 0)) {}
    ~TFpuGuard() {
        _clearfp();
        _controlfp(m_word, 0xFFFFFFFFu);
    }
    TFpuGuard(const TFpuGuard&) = delete;
    TFpuGuard& operator=(const TFpuGuard&) = delete;

private:
    unsigned int m_word;
};

// An open conversion stream, closed when the call ends.
class TAcmStream {
public:
    TAcmStream(const TMediaInfo& source, const TWaveFormat& pcm) {
        auto* src = const_cast<WAVEFORMATEX*>(
            reinterpret_cast<const WAVEFORMATEX*>(source.ExtendedFormat()));
        auto* dst = const_cast<WAVEFORMATEX*>(reinterpret_cast<const WAVEFORMATEX*>(&pcm));
        if (acmStreamOpen(&m_handle, nullptr, src, dst, nullptr, 0, 0, 0) != 0)
            m_handle = nullptr;
    }
    ~TAcmStream() {
        if (m_handle)
            acmStreamClose(m_handle, 0);
    }
    TAcmStream(const TAcmStream&) = delete;
    TAcmStream& operator=(const TAcmStream&) = delete;
    HACMSTREAM Handle() const { return m_handle; }

private:
    HACMSTREAM m_handle = nullptr;
};

static_assert(sizeof(ACMSTREAMHEADER) == 84);

class TAcmAdpcmCodec : public TAdpcmCodec {
public:
    int32_t OutputSize(const TMediaInfo& source, const TWaveFormat& pcm, int32_t count) override {
        if (count <= 0)
            return 0;
        TFpuGuard fpu;
        TAcmStream stream(source, pcm);
        if (!stream.Handle())
            return 0;
        DWORD size = 0;
        if (acmStreamSize(stream.Handle(), static_cast<DWORD>(count), &size,
                          ACM_STREAMSIZEF_SOURCE) != 0)
            return 0;
        return size > static_cast<DWORD>(MaxLocalBufferBytes) ? 0 : static_cast<int32_t>(size);
    }

    bool Convert(const TMediaInfo& source, const TWaveFormat& pcm, const uint8_t* input,
                 int32_t count, uint8_t* out, int32_t capacity, int32_t& consumed,
                 int32_t& produced) override {
        consumed = produced = 0;
        TFpuGuard fpu;
        TAcmStream stream(source, pcm);
        if (!stream.Handle())
            return false;
        ACMSTREAMHEADER header = {};
        header.cbStruct = sizeof(header);
        header.pbSrc = const_cast<LPBYTE>(input);
        header.cbSrcLength = static_cast<DWORD>(count);
        header.pbDst = out;
        header.cbDstLength = static_cast<DWORD>(capacity);
        if (acmStreamPrepareHeader(stream.Handle(), &header, 0) != 0)
            return false;
        MMRESULT result = acmStreamConvert(stream.Handle(), &header, ACM_STREAMCONVERTF_BLOCKALIGN);
        acmStreamUnprepareHeader(stream.Handle(), &header, 0);
        if (result != 0)
            return false;
        // The driver's own counts: a short block or a driver that stops early must not make
        // the caller count bytes that were never written or drop input never converted.
        consumed = static_cast<int32_t>(std::min<DWORD>(header.cbSrcLengthUsed, DWORD(count)));
        produced = static_cast<int32_t>(std::min<DWORD>(header.cbDstLengthUsed, DWORD(capacity)));
        return true;
    }
};

} // namespace

TAdpcmCodec& AcmAdpcmCodec() {
    static TAcmAdpcmCodec codec;
    return codec;
}
