// GFX picture fixtures for the picture readers' tests, the fuzz target and the benchmark: real
// raw deflate of any bytes, a container around a BMP, the picture as the container made it
// whole (the payload inflated whole, LoadBmp, deeper levels converted and halved) to compare
// levels against, and a deflated file handed out as a stream that inflates as it is read.
// Header only; platform-neutral.
#pragma once

#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixGfxImage.h"
#include "RixLib/Win32/tyrZLib.h"
#include "RixLib/Win32/tyrZlibUnpack.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/ReopenableBytes.h"

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

using TGfxFields = std::vector<std::pair<std::string, std::string>>;

inline TGfxFields GfxRequiredFields(const std::string& width, const std::string& height) {
    return {{"File", "pic.bmp"}, {"Width", width}, {"Height", height}, {"OriginalSize", "1234"}};
}

// A container saying width x height around the payload.
inline TFixtureBytes GfxAround(const TFixtureBytes& payload, int32_t width, int32_t height) {
    return BuildGfx(GfxRequiredFields(std::to_string(width), std::to_string(height)), payload);
}

// The picture of a payload as the container made it whole: inflated whole by TInflator within
// GfxInflateLimit of the header's size, then LoadBmp; nullptr when either declines.
inline TOwned<TDirectBitmap> WholeGfxPicture(const TFixtureBytes& payload, int32_t width,
                                             int32_t height) {
    try {
        TOwned<TMemoryStream> compressed = StreamOfBytes(payload);
        TOwned<TMemoryStream> inflated(new TMemoryStream);
        TInflator inflator;
        inflator.Inflate(compressed.get(), inflated.get(), GfxInflateLimit(width, height));
        inflated->SetPosition(0);
        return LoadBmp(inflated.get());
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Level `index` of that picture as the container made it: level 0 the picture itself (a view
// the caller owns, not the picture); deeper levels level 0 converted to "A8R8G8B8" and halved
// that many times by HalveBitmap32.
inline TOwned<TSysBitmap> WholeGfxLevel(TDirectBitmap& picture, int32_t index) {
    if (index == 0)
        return TOwned<TSysBitmap>(new TSysDirectWrapper(&picture, false));
    TOwned<TBitmap> converted = picture.Convert(PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo());
    TOwned<TSysBitmap> level(dynamic_cast<TSysBitmap*>(converted.release()));
    for (int32_t i = 0; i < index; ++i) {
        TOwned<TSysBitmap> halved = CreateSysBitmap(
            (level->Width() + 1) / 2, (level->Height() + 1) / 2, PixelFormatA8R8G8B8());
        HalveBitmap32(*level, *halved);
        level = std::move(halved);
    }
    return level;
}

// The store's levels `deepest` down to 0 against the picture made whole; "" when every level is
// alike, else where the first differs.
inline std::string GfxLevelsDifference(TBitmapStore& store, TDirectBitmap& picture,
                                       int32_t deepest) {
    for (int32_t index = deepest; index >= 0; --index) {
        TOwned<TSysBitmap> whole = WholeGfxLevel(picture, index);
        const std::string difference = BitmapDifference(*store.GetLevel(index), *whole);
        if (!difference.empty())
            return "level " + std::to_string(index) + ": " + difference;
    }
    return {};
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
