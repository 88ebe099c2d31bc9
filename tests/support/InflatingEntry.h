// Deflate fixtures: real raw deflate of any bytes, and a deflated file handed out as the show's
// file source hands out a deflated entry, a stream that inflates as it is read. Header only;
// platform-neutral.
#pragma once

#include "RixLib/Win32/tyrZLib.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/ReopenableBytes.h"

#include <zlib.h>

#include <cstdlib>
#include <utility>

// The bytes as a raw deflate stream (window bits -15) at the level.
inline TFixtureBytes RawDeflate(const TFixtureBytes& data, int level = 9) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    TFixtureBytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A file of raw-deflated bytes handed out as the show's file source hands out a deflated
// entry: a stream that inflates as it is read (Size() -1, reads forward, forward seeks skip,
// SetPosition(0) rewinds, other seeks back raise) and whose Opener opens it again from the
// start. The deflated bytes are a TReopenableBytes, to be changed, removed and counted.
class TInflatingEntry {
public:
    explicit TInflatingEntry(TFixtureBytes deflated) : m_file(std::move(deflated)) {}

    TReopenableBytes& Deflated() { return m_file; }
    TOwned<TStream> Open() const { return OpenEntry(m_file.Opener()); }

private:
    struct TSource {
        TOwned<TStream> Deflated;
    };
    // The source is a base before the inflating stream, so it is there when that is made.
    class TEntryStream : private TSource, public TInflateStream {
    public:
        TEntryStream(TOwned<TStream> deflated, TStreamOpener opener)
            : TSource{std::move(deflated)}, TInflateStream(TSource::Deflated.get(), -1),
              m_opener(std::move(opener)) {}
        TStreamOpener Opener() const override {
            return [opener = m_opener] { return OpenEntry(opener); };
        }

    private:
        TStreamOpener m_opener;
    };

    static TOwned<TStream> OpenEntry(const TStreamOpener& opener) {
        TOwned<TStream> deflated = opener();
        if (!deflated)
            return nullptr;
        return TOwned<TStream>(new TEntryStream(std::move(deflated), opener));
    }

    TReopenableBytes m_file;
};
