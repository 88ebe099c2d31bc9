// The two BMP readers: LoadBmp turns BMP data into a TDirectBitmap (the payload of the GFX
// picture container), and LoadDibStore, the picture decoder for ".bmp" and ".dib" files, reads
// them through TFastDIB into a picture store. Platform-neutral (TFastDIB stands on heap memory
// on the host). Leaves out JPEG- and PNG-compressed BMPs and the 108- and 124-byte headers.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixStreams.h"

#include <cstdint>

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

// The picture decoder (TImageDecoder) for ".bmp" and ".dib": TFastDIB.LoadFromStream with the
// alpha fix; pictures of 16 bits or fewer are widened to a 24-bit DIB (palette indexes through
// the colour table, 16-bit channels scaled to 8 bits); 32-bit bit fields take their masks as
// LoadBmp does. The answer is a TWrapperBitmapStore
// owning a TDibBitmap, or nullptr with the stream's position restored. Never raises.
TRef<TBitmapStore> LoadDibStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                void* hookData);

// Appends LoadDibStore to the picture-loader registry for ".bmp" and ".dib". Called once at
// start-up, after the GFX container's registration and before JPEG's.
void RegisterDibImageLoader();
