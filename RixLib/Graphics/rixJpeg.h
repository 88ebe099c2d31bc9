// JPEG pictures through the IJG libjpeg interface (libjpeg-turbo): TJPEGData keeps the way to
// the compressed bytes (or the bytes) and the header facts, TJpegImage decodes them at 1/1,
// 1/2, 1/4 or 1/8 into a bottom-up blue-first device-independent bitmap, and TJpegBitmapStore
// is the picture store whose levels 0 to 3 come straight from the decoder's scaling.
// Platform-neutral. Leaves out CMYK and YCCK files (declined) and GDI palette handles (the
// palette is kept as entries).
#pragma once

#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixStreams.h"

#include <cstdint>
#include <memory>
#include <span>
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
// markers, and what a 32-bit process can still copy into memory. A stream read further than
// this raises EJPEG "JPEG file too large", so one that never ends is not read on for ever.
constexpr int64_t MaxJpegFileBytes = MaxJpegPixels * 4;

// The file's structure is followed as its bytes are read, and where it stops being a JPEG
// file's the data ends, as a truncated file's does (the decoder then finds an end-of-image
// marker): a header that goes on without a picture declines after a bounded read, not after
// the whole of an entry that inflates to hundreds of megabytes.
//
// The most bytes of a file outside its scans' coded data: the marker segments before the
// first scan (EXIF of up to 64 KB with its thumbnail, ICC profiles and XMP of a few MB split
// over segments, the tables) and between scans. Generous for real files, a sixteenth of the
// file bound, and read in a moment.
constexpr int64_t MaxJpegMarkerBytes = int64_t(16) * 1024 * 1024;
// The most bytes where a marker must stand that are none: stray bytes and FF fill between
// segments, and whatever follows a scan's coded data up to the next marker once the decoder
// has read all of that scan. libjpeg passes over any number of them; real files have a few
// (a writer's padding), so a file of a start marker and then zeros ends after this many.
constexpr int64_t MaxJpegStrayBytes = int64_t(64) * 1024;
// A stream is read in blocks of this size, each read whole before it is handed on.
constexpr int32_t JpegReadBytes = 64 * 1024;

// The compressed picture shared by the images made from it: the header facts, and either the
// way to the file's bytes (over a stream that can be opened again) or the bytes themselves,
// charged to the picture memory for as long as they are held.
class TJPEGData : public TCommonRefObject {
public:
    TJPEGData();
    // Lets the held bytes go, and then their charge.
    void Dispose() override;

    // The held bytes; nullptr when none are held (the data is read through Opener, or empty).
    const uint8_t* Bytes() const { return m_count > 0 ? m_bytes.get() : nullptr; }
    // How many bytes of the file are held: 0 when it is read again for each decode.
    int64_t HeldBytes() const { return m_count; }
    // Opens the stream the picture was loaded from again; empty when the bytes are held.
    const TStreamOpener& Opener() const { return m_opener; }
    // Where the picture starts in the stream Opener opens.
    int64_t Start() const { return m_start; }
    // That stream's size when the picture was loaded; -1 when it was not known.
    int64_t SourceSize() const { return m_sourceSize; }

    int32_t Width = 0;
    int32_t Height = 0;
    bool Grayscale = false;   // the file's colour space is grayscale
    int32_t ColorSpace = 0;   // the file's colour space, as libjpeg numbers it
    int32_t Components = 0;   // of the frame
    bool Progressive = false; // progressive coding

private:
    friend class TJpegImage;
    // Moves the held bytes into room of exactly that many bytes, charged before it is taken
    // (EPictureMemory when refused, or when there is no such room); the old room is given
    // back once it went.
    void Reserve(int64_t room);
    // Holds the bytes after those held; when they do not fit, the room is first made twice
    // as large (or as large as they need).
    void Append(std::span<const uint8_t> bytes);
    // The room cut to the bytes held.
    void Fit();

    // Room that is not cleared when it is made: the bytes are read into it, and clearing it
    // first would cost a pass over a file's megabytes at every load.
    std::unique_ptr<uint8_t[]> m_bytes;
    int64_t m_count = 0;
    int64_t m_room = 0;
    TPictureCharge m_charge; // what m_room takes
    TStreamOpener m_opener;
    int64_t m_start = 0;
    int64_t m_sourceSize = -1;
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

    // Replaces the data with the picture at the stream's position. Its first two bytes must be
    // the start marker (EJPEG "Not a JPEG file" otherwise, nothing more read). Then:
    //  - over a stream that can be opened again (TStream::Opener), the header is read forward
    //    from the stream and the data keeps the opener, the start, the stream's size (-1 when
    //    unknown) and the header facts; nothing of the file is held, and each decode reads it
    //    again;
    //  - over another stream of known size (more than MaxJpegFileBytes from the position
    //    raise EJPEG "JPEG file too large"), the header is walked first, so that one that is
    //    no JPEG header raises EJPEG before anything is held; then, the stream put back at
    //    the position, ReadData of the bytes from there to the end;
    //  - over another stream of unknown size, the bytes are held up to where the file ends
    //    (its end-of-image marker, or where its structure stops being a JPEG file's: a header
    //    that is no JPEG header raises EJPEG at once), their room charged as it grows; the
    //    stream is then read without holding until it gives no more, and more than
    //    MaxJpegFileBytes in all raises EJPEG "JPEG file too large" (reading at most one block
    //    more than that).
    // Raises what ReadData raises, EPictureMemory when the memory refuses the bytes, and what
    // the stream raises; the stream's position is then wherever the reading left it.
    void LoadFromStream(TStream* stream);
    // Replaces the data with count bytes of the stream, charged to the picture memory before
    // they are read (EPictureMemory when refused; EJPEG "JPEG file too large" beyond
    // MaxJpegFileBytes; a short copy raises EStreamReadError) and, when count > 0, reads the
    // header: size, grayscale, progressive. A library error raises EJPEG ("JPEG error #%d");
    // a colour space other than grayscale, YCbCr or RGB, and a size beyond MaxJpegSide or
    // MaxJpegPixels, raise EJPEG too. (A file with more than MaxJpegScans scans raises EJPEG
    // when it is decoded.)
    void ReadData(int32_t count, TStream* stream);
    // (width, height) of the data; (0, 0) without data.
    TSize GetSize() const;
    // Decodes at 1 / 2^scale (0..3) into a new bottom-up DIB of 24 bits (blue, green, red),
    // or of 8 bits for grayscale output and the 8-bit pixel format; the caller owns it. Data
    // that is not held is opened again and read forward from its start; it must still be what
    // was loaded (the same size when that was known, the same width, height, colour space,
    // components and scan mode), or EJPEG "JPEG file changed since it was loaded" is raised,
    // and EJPEG "JPEG file is gone" when it cannot be opened. Reading stops once every row is
    // out or the file ends: what follows the picture is read no further than the block that
    // holds the picture's end. A library error raises EJPEG, and so does reading beyond
    // MaxJpegFileBytes; what the stream raises passes on (a damaged deflated entry's
    // EZDecompressionError). An EAbort from the progress event ends the decode quietly with
    // the rows made so far, or passes on when it comes before the DIB exists.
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
    // Holds count bytes of the stream, charged first; raises as ReadData.
    void HoldBytes(TStream* stream, int64_t count);
    // The header facts of the data, read from the stream when one is given (it stands after
    // the start marker) and else from the held bytes (none when there are none), then
    // Changed.
    void ReadHeader(TStream* stream = nullptr);
    TJPEGData* m_data = nullptr;
    bool m_progressive = false;
    bool m_headerRead = false;
    std::vector<TJpegPaletteEntry> m_palette; // up to 256 entries
    bool m_paletteBuilt = false;
};

// "B8G8R8" for pixel format 0, "Y8" for 1; any other value is a failed assertion.
TCommonPixelFormat* JpegPixelFormat(const TJpegImage& image);

// The JPEG picture store: levels 0 to 3 are decoded at 1/1, 1/2, 1/4 and 1/8 (each on its
// first request, under the store's lock, with a fresh decompressor, reading the file again
// when its bytes are not held); deeper levels are halved from level 3. Every level's rows are
// charged to the picture memory before they are decoded. The level bitmaps are owning
// "R8G8B8" TDibBitmap views; the nominal format is JpegPixelFormat. GetLevel raises
// EPictureMemory when the memory refuses a level, EJPEG for a library error or a file that
// changed or went since loading, and what the reopened stream raises; a progress method that
// says stop leaves the partly decoded level, or raises EAbort when it says so before the
// first row. A level that raised is left empty and made again at a later request.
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

// The registered decoder: reads the header (best speed) through TJpegImage::LoadFromStream
// and answers a store, or nullptr with the stream's position restored when the data is not a
// JPEG it can decode; data without the start marker is declined after two bytes. Over a
// stream that can be opened again it holds nothing of the file; over another it holds the
// file's bytes, charged, and raises EPictureMemory (the position restored) when the memory
// refuses them. An EOutOfMemory the stream raises (an inflater short of memory) passes on,
// the position restored. Raises nothing else.
TRef<TBitmapStore> LoadJpegStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                 void* hookData);

// Registers LoadJpegStore for ".jpg", ".jpeg", ".jpe" and ".jfif" (start-up, after the GFX
// and device-independent-bitmap decoders).
void RegisterJpegLoader();
