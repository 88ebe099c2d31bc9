// Deflate fixtures: real raw deflate of any bytes, and a deflated file handed out as the show's
// file source hands out a deflated entry, a stream that inflates as it is read. Header only;
// platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivPackWriter.h"
#include "RixLib/Win32/tyrZLib.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/ReopenableBytes.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

// While it lives, zlib's allocations for the inflate streams go through the gate (SetZAllocGate).
struct TZAllocGateScope {
    TZAllocGate Before;
    explicit TZAllocGateScope(TZAllocGate gate) : Before(SetZAllocGate(gate)) {}
    ~TZAllocGateScope() { SetZAllocGate(Before); }
    TZAllocGateScope(const TZAllocGateScope&) = delete;
    TZAllocGateScope& operator=(const TZAllocGateScope&) = delete;
};

// The bytes as a raw deflate stream at the level, as the packer deflates them.
inline TFixtureBytes RawDeflate(const TFixtureBytes& data, int level = 9) {
    return DeflateRaw(data, level);
}

// Raw deflate of `head` and then `total` bytes that repeat the chunk, made a chunk at a time,
// so that an entry that inflates to hundreds of megabytes is made without its plain bytes ever
// being held.
inline TFixtureBytes DeflateChunks(const TFixtureBytes& head, const TFixtureBytes& chunk,
                                   int64_t total, int level = 6) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    TFixtureBytes out;
    std::vector<uint8_t> room(65536);
    auto feed = [&](const uint8_t* data, size_t n, int flush) {
        z.next_in = const_cast<uint8_t*>(data);
        z.avail_in = uInt(n);
        do {
            z.next_out = room.data();
            z.avail_out = uInt(room.size());
            deflate(&z, flush);
            out.insert(out.end(), room.data(), room.data() + (room.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(head.data(), head.size(), Z_NO_FLUSH);
    for (int64_t left = chunk.empty() ? 0 : total; left > 0; left -= int64_t(chunk.size()))
        feed(chunk.data(), size_t(std::min<int64_t>(left, int64_t(chunk.size()))), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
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
    // Owns the deflated stream it inflates, unbounded, of unknown size.
    class TEntryStream : public TInflateStream {
    public:
        TEntryStream(TOwned<TStream> deflated, TStreamOpener opener)
            : TInflateStream(std::move(deflated), -1), m_opener(std::move(opener)) {}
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
