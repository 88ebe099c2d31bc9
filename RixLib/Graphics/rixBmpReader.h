// The two BMP readers: LoadBmp turns BMP data into a TDirectBitmap and ReadBmpLevel makes one
// mip level of the same picture in a single forward pass over its data (the payload of the GFX
// picture container, inflated as it is read); LoadDibStore, the picture decoder for ".bmp" and
// ".dib" files, makes a TDibBitmapStore that reads each level from the file when it is asked
// for, at the level's size. Platform-neutral (TFastDIB stands on heap memory on the host).
// Leaves out JPEG- and PNG-compressed BMPs and the 108- and 124-byte headers.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixStreams.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

// The largest side and pixel count LoadBmp accepts: sizes in the file are untrusted and the
// bitmap (and for RLE the index buffer) is allocated before the pixels are read.
constexpr int32_t BmpMaxSide = 32767;
constexpr int64_t BmpMaxPixels = 0x4000000;

// Reads a BMP (file header "BM", a 40- or 12-byte info header; 1, 4 and 8 bits with a colour
// table, uncompressed or RLE8/RLE4; 16 bits as 5-5-5 or bit fields 5-5-5/5-6-5; 24 bits; 32
// bits with the fourth byte kept as alpha, or bit fields whose masks are three distinct whole
// bytes, put in blue, green, red order with the remaining byte as alpha; other masks are
// declined) from the stream's position. Palette pictures come
// out as "R8G8B8", 16 bits as "B5G5R5X1" or "B5G6R5", 24 as "R8G8B8", 32 as "A8R8G8B8"; row 0
// is the picture's top. Anything it does not take or damaged data answers nullptr with the
// stream back at its start; it never raises and never returns a partly filled bitmap. The
// caller owns the bitmap. Any thread; the stream is used by this call only.
TOwned<TDirectBitmap> LoadBmp(TStream* stream);

// Data LoadBmp declines, met while ReadBmpLevel reads it; the message says what is wrong.
RIX_DECLARE_EXCEPTION(EBmpDeclined, TCommonException)

// Told the fraction of a level's rows read so far, with the level being made; the work stops
// (EAbort) when it answers false.
using TBmpLevelProgress = std::function<bool(float fraction, const TBitmap* level)>;

// The most bytes ReadBmpLevel reads of a BMP of width x height pixels: 4 bytes a pixel (row
// padding included), its headers and a full colour table, and BmpDataSlack for what writers
// leave between the headers and the rows or after them. Sides of 0 or less count as 0.
constexpr int64_t BmpDataSlack = 64 * 1024;
int64_t BmpDataAllowance(int32_t width, int32_t height);

// Level `index` of the picture LoadBmp reads from the data, made while the data is read once
// forward from the stream's position, as an inflating stream gives it: each row is converted
// and halved as it comes (THalvingRow), so that nothing of the picture is held but the level
// and a few rows, and for RLE one index byte a pixel (LoadBmp's runs may wrap across rows),
// charged to the picture memory while it lives. Level 0 is LoadBmp's bitmap: its own size and
// format, a TSysDirectWrapper over a TDirectBitmap. Level n >= 1 is that bitmap converted to
// "A8R8G8B8" and halved n times by HalveBitmap32, pixel for pixel, MipLevelSize of the BMP's
// own size.
//
// The data is read as far as the picture needs and no further: its headers, its rows (RLE
// data to the end of the picture, in blocks of 32 KB), and on to the file size its header
// gives, which LoadBmp requires the data to hold; bytes after that are never read, whatever
// they are. The picture's data must lie within min(maxBytes, BmpDataAllowance of the BMP's own
// size): a file size or rows further out are declined before the level is allocated, and RLE
// data ends there. Within that, the level is declined exactly when LoadBmp declines the same
// bytes. Skipping and reading on to the file size report to the progress as the rows do.
//
// Raises EBmpDeclined when it declines, EPictureMemory when the picture memory refuses the
// level or the index buffer, EAbort when the progress says stop, and what the stream raises
// (EZDecompressionError for damaged deflate data, EZOutOfMemory when the inflater's memory
// fails); nothing is kept then. The caller owns the bitmap. Any thread; the stream is used by
// this call only.
TOwned<TSysBitmap> ReadBmpLevel(TStream* data, int32_t index, int64_t maxBytes,
                                const TBmpLevelProgress& progress = nullptr);

// A BMP's file went, or no longer holds what it held when its picture was loaded (another
// size, other headers, fewer bytes): raised out of GetLevel, the level left empty.
RIX_DECLARE_EXCEPTION(EBmpSourceChanged, EStreamReadError)

// The picture store of a BMP or DIB file: the files TFastDIB.LoadFromStream takes, pictures of
// 24 bits or fewer as "R8G8B8" (palette indexes through the colour table, 16-bit channels
// scaled to 8 bits), 32 bits as "A8R8G8B8" (32-bit bit fields put in order as LoadBmp does;
// all alpha 0 becomes opaque). Its levels are owning TDibBitmap views over bottom-up DIBs.
//
// Over a stream that can be opened again (TStream::Opener) the store keeps the file's headers
// and the opener, nothing of its pixels: each level is made on its first request, under the
// store's lock, by opening the file again and reading its rows, RLE data included, reduced by
// 2^n as they come through a cascade of row halvings (THalvingRow), so that making level n
// holds the level and three rows a halving. Level n is, pixel for pixel, level 0 halved n
// times (HalveBitmap24 / HalveBitmap32), for every n. The stream may be one of unknown size
// that only reads forward (an entry inflated as it is read: forward seeks skip, a seek to 0
// rewinds); a shorter stream cannot be told from a changed one without a size, so over such a
// stream a level is read as the load reads it, rows the data lacks staying 0. Over any other
// stream (memory) level 0 is read whole while loading and held; deeper levels are halved from
// it.
//
// Every level's bytes are charged to the picture memory before it is allocated and given back
// when the store goes. GetLevel raises EPictureMemory when the memory refuses a level,
// EBmpSourceChanged when the file is gone or changed since loading (its headers differ, or,
// when its size is known, another size or fewer bytes), EAbort when the progress method says
// stop, and what the reopened stream raises (a damaged inflating entry's EZDecompressionError);
// the level is then left empty and a later GetLevel tries again. Several threads may ask
// levels of several stores over one file source at once: each level opens a stream of its own.
class TDibBitmapStore : public TSysBitmapStore {
public:
    struct TFile; // the headers, the opener, how rows become pixels

    TDibBitmapStore(const WideString& name, THookFactory hookFactory, void* hookData,
                    std::unique_ptr<TFile> file);
    ~TDibBitmapStore() override;
    void Dispose() override;
    void LoadLevel(int32_t index, TMipLevelRecord& level) override;
    // True when the levels are read from the file again; false when level 0 was read whole.
    bool MakesLevelsOnDemand() const override;

private:
    friend TRef<TBitmapStore> LoadDibStore(TStream* stream, const WideString& name,
                                           THookFactory hookFactory, void* hookData);
    void MakeLevel(int32_t index, TMipLevelRecord& level);

    std::unique_ptr<TFile> m_file;
    TOwned<TBitmap> m_whole;
    TPictureCharge m_wholeCharge;
    std::map<int32_t, TPictureCharge> m_levelCharges; // what each made level holds
};

// The picture decoder (TImageDecoder) for ".bmp" and ".dib": reads the headers (with the
// checks of TFastDIB.LoadFromStream) and answers a TDibBitmapStore, or nullptr with the
// stream's position restored for data it does not take. Over a stream that can be opened again
// it reads nothing beyond the headers and takes no memory of the picture memory; over any
// other it reads level 0 whole, charged first, and raises EPictureMemory (the position
// restored) when the memory refuses it. An EOutOfMemory the stream raises (an inflater short
// of memory) passes on, the position restored. Raises nothing else.
TRef<TBitmapStore> LoadDibStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                void* hookData);

// Appends LoadDibStore to the picture-loader registry for ".bmp" and ".dib". Called once at
// start-up, after the GFX container's registration and before JPEG's.
void RegisterDibImageLoader();
