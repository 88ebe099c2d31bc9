// JPEG pictures through the IJG libjpeg interface (libjpeg-turbo): TJPEGData keeps the
// compressed bytes and header facts, TJpegImage decodes them at 1/1, 1/2, 1/4 or 1/8 into a
// bottom-up blue-first device-independent bitmap, and TJpegBitmapStore is the picture store
// whose levels 0 to 3 come straight from the decoder's scaling. Platform-neutral. Leaves out
// CMYK and YCCK files (declined) and GDI palette handles (the palette is kept as entries).
#pragma once

#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixStreams.h"

#include <cstdint>
#include <vector>

// Sizes accepted from a file before anything is allocated: a side longer than a DIB may have
// or more pixels than a 32-bit process can hold in a few decoded levels are declined.
constexpr int32_t MaxJpegSide = DibMaxSide;
constexpr int64_t MaxJpegPixels = int64_t(64) * 1024 * 1024;
// Scans accepted in one file. Every scan of a progressive file goes over the whole picture,
// and a scan costs a few bytes, so a small file could otherwise keep a decode busy for
// minutes; real files have about ten. As a scan's cost grows with the picture, the scans
// accepted fall from MaxJpegScans for pictures of up to JpegScanBudget / MaxJpegScans pixels
// to MinJpegScans for the largest (JpegScanLimit).
constexpr int32_t MaxJpegScans = 1000;
constexpr int32_t MinJpegScans = 32;
constexpr int64_t JpegScanBudget = int64_t(1) << 31; // pixels times scans
int32_t JpegScanLimit(int64_t pixels);
// The most memory libjpeg may take for one decode: the coefficients of a progressive file
// (about 2 bytes per pixel and component at full size, whatever the scale) and the picture
// of a two-pass quantization. A larger need is an error (no backing store), so a small file
// that declares a huge picture declines instead of exhausting a 32-bit process.
constexpr long JpegMaxMemory = 128L * 1024 * 1024;
// The most bytes a JPEG file read from a stream may have: four per pixel of the largest
// picture accepted, more than an encoder spends at full quality on noise with all its
// markers, and what a 32-bit process can still copy into memory. A stream of unknown size is
// read up to this and no further, so one that never ends is declined rather than copied.
constexpr int64_t MaxJpegFileBytes = MaxJpegPixels * 4;

// The compressed picture shared by the images made from it.
class TJPEGData : public TCommonRefObject {
public:
    TJPEGData();
    void Dispose() override;

    TMemoryStream* Data() const { return m_data; }
    int32_t Width = 0;
    int32_t Height = 0;
    bool Grayscale = false; // the file's colour space is grayscale

private:
    TMemoryStream* m_data;
};

// Which part of a decode a progress report belongs to.
enum class TProgressStage : uint8_t { Starting, Running, Ending };

// An object that reports decoding progress.
class TProgress : public TCommonObject {
public:
    virtual void Progress(TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                          const AnsiString& message) = 0;
    virtual void Changed() {}
};

class TJpegImage;
// The progress event: called on the decoding thread; raising EAbort from it ends the decode
// quietly with the rows decoded so far, any other exception ends it and passes on.
struct TJpegProgressEvent {
    void (*Code)(void* data, TJpegImage* sender, TProgressStage stage, uint8_t percent, bool redraw,
                 const TRect& rect, const AnsiString& message) = nullptr;
    void* Data = nullptr;
};

// One entry of the logical palette: red, green, blue, flags.
struct TJpegPaletteEntry {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    uint8_t Flags = 0;
};

// A JPEG picture: the shared compressed data and the decoding settings. One thread at a time
// (a store decodes under its lock). A fresh image has every setting 0: scale 1/1, no
// smoothing, 24 bits, best quality, no progressive display.
class TJpegImage : public TProgress {
public:
    TJpegImage();
    void Dispose() override;
    void Progress(TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                  const AnsiString& message) override;

    // ReadData with the bytes from the stream's position to its end: up to its size when the
    // size is known, else until the stream gives no more. More than MaxJpegFileBytes raises
    // EJPEG "JPEG file too large" (and reads at most one byte more than that).
    void LoadFromStream(TStream* stream);
    // Replaces the data with count bytes of the stream (a short copy raises
    // EStreamReadError) and, when count > 0, reads the header: size, grayscale, progressive.
    // A library error raises EJPEG ("JPEG error #%d"); a colour space other than grayscale,
    // YCbCr or RGB, and a size beyond MaxJpegSide or MaxJpegPixels, raise EJPEG too.
    // (A file with more than MaxJpegScans scans raises EJPEG when it is decoded.)
    void ReadData(int32_t count, TStream* stream);
    // (width, height) of the data; (0, 0) without data.
    TSize GetSize() const;
    // Decodes at 1 / 2^scale (0..3) into a new bottom-up DIB of 24 bits (blue, green, red),
    // or of 8 bits for grayscale output and the 8-bit pixel format; the caller owns it. A
    // library error raises EJPEG. An EAbort from the progress event ends the decode quietly
    // with the rows made so far, or passes on when it comes before the DIB exists.
    TOwned<TFastDIB> Decode(uint8_t scale);

    TJPEGData* Data() const { return m_data; }
    bool ProgressiveFile() const { return m_progressive; }
    bool HeaderRead() const { return m_headerRead; }
    const std::vector<TJpegPaletteEntry>& Palette() const { return m_palette; }
    bool PaletteBuilt() const { return m_paletteBuilt; }

    uint8_t Scale = 0;       // 0 = 1/1, 1 = 1/2, 2 = 1/4, 3 = 1/8
    bool Smoothing = false;  // block smoothing of progressive files
    uint8_t PixelFormat = 0; // 0 = 24 bits, 1 = 8 bits
    uint8_t Performance = 0; // 0 = best quality, 1 = best speed
    bool ProgressiveDisplay = false;
    TJpegProgressEvent OnProgress;

private:
    friend struct TJpegDecodeRun;
    // Fresh, empty data in place of the old.
    void ResetData();
    // The header facts of the data (none for empty data), then Changed.
    void ReadHeader();
    TJPEGData* m_data = nullptr;
    bool m_progressive = false;
    bool m_headerRead = false;
    std::vector<TJpegPaletteEntry> m_palette; // up to 256 entries
    bool m_paletteBuilt = false;
};

// "B8G8R8" for pixel format 0, "Y8" for 1; any other value is a failed assertion.
TCommonPixelFormat* JpegPixelFormat(const TJpegImage& image);

// The JPEG picture store: levels 0 to 3 are decoded at 1/1, 1/2, 1/4 and 1/8 (each on its
// first request, under the store's lock, with a fresh decompressor); deeper levels are halved
// from level 3. The level bitmaps are owning "R8G8B8" TDibBitmap views; the nominal format is
// JpegPixelFormat. A library error raises EJPEG out of GetLevel; a progress method that says
// stop leaves the partly decoded level, or raises EAbort (level left empty) when it says so
// before the first row.
class TJpegBitmapStore : public TSysBitmapStore {
public:
    // An image must be given (failed assertion otherwise); the store takes it over and points
    // its progress event at itself.
    TJpegBitmapStore(const WideString& name, THookFactory hookFactory, void* hookData,
                     TJpegImage* image);
    void Dispose() override;
    void LoadLevel(int32_t index, TMipLevelRecord& level) override;
    bool MakesLevelsOnDemand() const override { return true; }

    TJpegImage* Image() const { return m_image; }

private:
    static void OnJpegProgress(void* data, TJpegImage* sender, TProgressStage stage,
                               uint8_t percent, bool redraw, const TRect& rect,
                               const AnsiString& message);
    TJpegImage* m_image;
    // What each decoded level holds of the picture memory, for as long as the store lives.
    TPictureCharge m_levelCharges[4];
};

// The registered decoder: reads the header (best speed) and answers a store, or nullptr with
// the stream's position restored when the data is not a JPEG it can decode.
TRef<TBitmapStore> LoadJpegStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                 void* hookData);

// Registers LoadJpegStore for ".jpg", ".jpeg", ".jpe" and ".jfif" (start-up, after the GFX
// and device-independent-bitmap decoders).
void RegisterJpegLoader();
