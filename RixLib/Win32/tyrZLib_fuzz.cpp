// Any bytes as compressed data: through the inflate streams (raw deflate with and without a
// size, bounded over a source of its own, zlib format, with seeks) and through the call-back
// inflater. Damage may only ever raise the inflate and stream errors; whenever both raw
// inflaters finish, they agree, and a bounded one agrees with them within its bound.
#include "RixLib/Win32/tyrZLib.h"
#include "RixLib/Win32/tyrZlibUnpack.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Output beyond this is not examined: deflate expands up to about 1000 to 1.
constexpr int32_t kCap = 1 << 20;

using TBytes = std::vector<uint8_t>;

// Reads up to kCap + 1 bytes; ok is false when inflating raised.
TBytes Drain(TStream& s, bool& ok) {
    TBytes all;
    TBytes block(4096);
    ok = true;
    try {
        while (all.size() <= size_t(kCap)) {
            int32_t n = s.Read(block, 4096, 0);
            if (n == 0)
                break;
            if (n < 0 || n > 4096)
                std::abort();
            all.insert(all.end(), block.begin(), block.begin() + n);
        }
    } catch (const EZDecompressionError&) {
        ok = false;
    }
    return all;
}

void Expect(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream source;
    source.WriteData(data, static_cast<int32_t>(size));
    source.SetPosition(0);

    // Raw deflate, size unknown.
    bool streamOk = false;
    TBytes viaStream;
    {
        TInflateStream s(&source, -1);
        viaStream = Drain(s, streamOk);
        Expect(s.Position() == int64_t(viaStream.size()));
        // A rewind gives the same bytes again.
        s.SetPosition(0);
        bool againOk = false;
        TBytes again = Drain(s, againOk);
        Expect(againOk == streamOk && again == viaStream);
    }

    // Raw deflate with a size: never more than that, seeks forward or fail cleanly.
    {
        source.SetPosition(0);
        int64_t expected = size > 0 ? data[0] * 37 : 0;
        TInflateStream s(&source, expected);
        TMemoryStream out;
        try {
            out.LoadFromStream(&s);
            Expect(out.Size() == expected);
        } catch (const EZDecompressionError&) {
        } catch (const EStreamError&) {
        }
        Expect(s.Position() <= expected);
        try {
            s.SetPosition(0);
            s.SetPosition(expected / 2);
            s.Seek(0, TZDecompressionStream::FromEnd);
            Expect(s.Position() <= expected);
        } catch (const EZDecompressionError&) {
        } catch (const EStreamError&) {
        }
    }

    // Raw deflate over an owned copy, bounded: the bytes of the unbounded stream when they
    // fit in the bound, an error when they go beyond it.
    {
        const int64_t bound = size > 1 ? data[1] * 53 : 0;
        TOwned<TStream> copy(new TMemoryStream);
        copy->WriteData(data, static_cast<int32_t>(size));
        copy->SetPosition(0);
        TInflateStream s(std::move(copy), bound);
        bool ok = false;
        TBytes bounded = Drain(s, ok);
        Expect(int64_t(bounded.size()) <= bound);
        if (streamOk && viaStream.size() <= size_t(kCap)) {
            Expect(ok == (int64_t(viaStream.size()) <= bound));
            if (ok)
                Expect(bounded == viaStream);
        }
    }

    // The same bytes as zlib-format data.
    {
        source.SetPosition(0);
        TZDecompressionStream z(&source);
        bool ok = false;
        Drain(z, ok);
    }

    // The call-back inflater, capped.
    {
        source.SetPosition(0);
        TMemoryStream out;
        TInflator inflator;
        bool ok = true;
        try {
            inflator.Inflate(&source, &out, kCap);
        } catch (const EZDecompressionError&) {
            ok = false;
        }
        Expect(out.Size() <= kCap);
        if (ok && streamOk && viaStream.size() <= size_t(kCap)) {
            Expect(out.Size() == int64_t(viaStream.size()));
            Expect(std::equal(viaStream.begin(), viaStream.end(), out.Memory()));
        }
    }
    return 0;
}
