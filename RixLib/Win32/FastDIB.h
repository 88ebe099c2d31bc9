// Device-independent bitmaps: TFastDIB (a bottom-up or top-down DIB with its scan-line table,
// BMP reading and writing), TDibBitmap (the TSysBitmap view over one), the bitmap-factory link
// that makes such bitmaps, and the processor features detected at start-up. Builds for both
// sides: on Windows the pixels live in a GDI DIB section with its own memory device context;
// on the host they are plain heap memory with the same row layout and the GDI calls do nothing.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixStreams.h"

#include <cstdint>
#include <functional>
#include <vector>

constexpr uint32_t DibCompressionRGB = 0;
constexpr uint32_t DibCompressionRLE8 = 1;
constexpr uint32_t DibCompressionRLE4 = 2;
constexpr uint32_t DibCompressionBitFields = 3;

// The largest side and pixel-memory size a DIB read from data may have. Sizes in files are
// untrusted; these keep every allocation within what a 32-bit process can hold.
constexpr int32_t DibMaxSide = 32767;
constexpr int64_t DibMaxImageBytes = 0x10000000;

// The 40-byte BITMAPINFOHEADER, field by field.
struct TDibInfoHeader {
    uint32_t Size = 40;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t Planes = 1;
    uint16_t BitCount = 0;
    uint32_t Compression = DibCompressionRGB;
    uint32_t SizeImage = 0;
    int32_t XPelsPerMeter = 0;
    int32_t YPelsPerMeter = 0;
    uint32_t ClrUsed = 0;
    uint32_t ClrImportant = 0;
};
static_assert(sizeof(TDibInfoHeader) == 40, "the info header is 40 packed bytes");

struct TDibQuad {
    uint8_t Blue = 0;
    uint8_t Green = 0;
    uint8_t Red = 0;
    uint8_t Reserved = 0;
};

// A bit-field mask as it stands in a colour-table entry, and back.
uint32_t QuadAsMask(const TDibQuad& q);
TDibQuad MaskAsQuad(uint32_t mask);
// The channel width a mask gives: highest set bit minus lowest set bit plus one; 0 for none.
int32_t DibMaskWidth(uint32_t mask);

// How far uncompressed pixel data may fall short of the picture it declares (see
// TFastDIB::LoadFromStream).
constexpr int64_t DibShortDataFactor = 2;
constexpr int64_t DibShortDataSlack = 65536;

// A BITMAPINFO with room for a full colour table (1064 bytes). For bit fields the first three
// entries hold the red, green and blue masks.
struct TDibInfo {
    TDibInfoHeader Header;
    TDibQuad Colors[256] = {};
};
static_assert(sizeof(TDibInfo) == 1064, "header and 256 colour entries");

class TFastDIB;

// Called after every (re)allocation with the DIB.
struct TDibChangeEvent {
    void (*Code)(void* data, TFastDIB* sender) = nullptr;
    void* Data = nullptr;
};

class TDibBitmap;

// A DIB. One thread at a time. Rows are reached through the scan-line table (memory row 0
// first); a positive height stores the picture bottom-up (memory row 0 is its last row), a
// negative one top-down. Allocation failures (no section, no memory, a size beyond
// DibMaxImageBytes) raise EOutOfMemory; a bit count or channel widths that do not fit are
// failed assertions. Every TDibBitmap over the DIB must be gone before it is reallocated or
// freed, unless the view owns it.
class TFastDIB : public TCommonObject {
public:
    // An empty DIB (header size 40, planes 1) that will use a DIB section.
    TFastDIB();
    ~TFastDIB() override;
    // Releases the section, device context, brush and heap bits.
    void Dispose() override;

    // Allocate without external memory and without channel widths.
    void SetSize(int32_t width, int32_t height, int32_t bits);
    // bits 0 means the screen's depth; any width given selects bit fields; external memory
    // (not owned) replaces the own allocation. Unchanged width, height, bits and widths
    // without external memory keep the memory as it is.
    void Allocate(void* externalBits, int32_t width, int32_t blueBits, int32_t greenBits,
                  int32_t redBits, int32_t bits, int32_t height);
    // Takes width, height, bit count, channel widths (from bit-field masks), the colour table
    // (8 bits and fewer) and the colour counts; RLE compressions are taken as uncompressed.
    void SetBitmapInfo(const TDibInfo& info);
    // Takes the other's layout, and its image bytes when pixels is set.
    void CopyFrom(const TFastDIB& other, bool pixels);

    // Reads a BMP from the stream's position ("BM" file header, 40- or 12-byte info header,
    // uncompressed, bit fields, RLE8 or RLE4 data). False for anything else or damaged data;
    // the DIB is then 0 x 0 at 24 bits. Never raises. With fixAlpha a 32-bit picture whose
    // alpha bytes are all 0 becomes opaque. Missing rows of uncompressed data stay 0, but a
    // picture whose pixels would need more than DibShortDataFactor times the bytes the
    // stream holds after the data offset (plus DibShortDataSlack) is declined before its
    // memory is taken: a few bytes must not cost hundreds of megabytes.
    bool LoadFromStream(TStream* stream, bool fixAlpha);
    // Writes the DIB as a BMP file (file header, info header, colour table, image bytes);
    // stream and file errors pass out.
    void SaveToStream(TStream* stream) const;
    void SaveToFile(const WideString& name) const;

    // The whole DIB at 1:1 to (x, y) of a device context (an HDC); nothing on the host.
    void Draw(void* dc, int32_t x, int32_t y) const;
    // Selects a new brush (LOGBRUSH style, hatch, colour as 0x00BBGGRR) into the DIB's device
    // context; FillRect paints a rectangle with it. On the host FillRect paints solid brushes
    // into 24- and 32-bit DIBs itself.
    void SetBrush(uint32_t style, int32_t hatch, uint32_t colour);
    void FillRect(const TRect& rect);
    // 32 bits only (failed assertion otherwise): all alpha bytes 0 become 255.
    void FixAlpha();
    // A TDibBitmap over this DIB in the format of its bit count; owned frees the DIB with it.
    TOwned<TDibBitmap> CreateBitmapWrapper(bool owned);

    int32_t Width() const { return m_info.Header.Width; }
    // The header's height: negative for a top-down DIB.
    int32_t Height() const { return m_info.Header.Height; }
    int32_t RowCount() const { return m_rows; }
    int32_t BitCount() const { return m_info.Header.BitCount; }
    uint32_t Compression() const { return m_info.Header.Compression; }
    int32_t BytesPerRow() const { return m_bytesPerRow; }
    int32_t Gap() const { return m_gap; }
    uint32_t ImageSize() const { return m_info.Header.SizeImage; }
    uint8_t* Bits() const { return m_bits; }
    const TDibInfo& Info() const { return m_info; }
    TDibQuad* Colors() { return m_info.Colors; }
    const TDibQuad* Colors() const { return m_info.Colors; }
    // Hands the colour table to the section after Colors() changed (8 bits and fewer).
    void SyncColorTable();
    int32_t BlueBits() const { return m_blueBits; }
    int32_t GreenBits() const { return m_greenBits; }
    int32_t RedBits() const { return m_redBits; }
    // Memory row i (0 .. RowCount - 1).
    uint8_t* ScanLine(int32_t row) const { return m_scanLines[size_t(row)]; }
    const std::vector<uint8_t*>& ScanLines() const { return m_scanLines; }
    uint16_t* Pixels16(int32_t row) const {
        return reinterpret_cast<uint16_t*>(m_scanLines[size_t(row)]);
    }
    TFColor* Pixels24(int32_t row) const {
        return reinterpret_cast<TFColor*>(m_scanLines[size_t(row)]);
    }
    TFColorA* Pixels32(int32_t row) const {
        return reinterpret_cast<TFColorA*>(m_scanLines[size_t(row)]);
    }
    // The memory device context (an HDC) and the section (an HBITMAP); nullptr on the host.
    void* DC() const { return m_dc; }
    void* Section() const { return m_section; }

    bool UseSection() const { return m_useSection; }
    // Without a section the bits come from the heap (set before the first allocation).
    void SetUseSection(bool use) { m_useSection = use; }
    void SetOnChange(TDibChangeEvent event) { m_onChange = event; }

private:
    void ReleaseMemory();
    void RebuildScanLines();

    TDibChangeEvent m_onChange;
    void* m_dc = nullptr;
    void* m_brush = nullptr;
    void* m_oldBitmap = nullptr; // what the device context held before the section
    void* m_oldBrush = nullptr;
    void* m_section = nullptr;
    int32_t m_bytesPerRow = 0;
    int32_t m_gap = 0;
    uint8_t* m_bits = nullptr;
    TDibInfo m_info;
    int32_t m_rows = 0;
    uint8_t m_blueBits = 0;
    uint8_t m_greenBits = 0;
    uint8_t m_redBits = 0;
    uint8_t m_blueShr = 0;
    uint8_t m_greenShr = 0;
    uint8_t m_redShr = 0;
    uint8_t m_greenShl = 0;
    uint8_t m_redShl = 0;
    std::vector<uint8_t*> m_scanLines;
    uint32_t m_brushColour = 0; // the host's fill colour
    bool m_useSection = true;
    bool m_dcOwned = false;
    bool m_bitsOwned = false;
    bool m_sectionOwned = false;
};

// The RLE decoders of the DIB: pairs of bytes from `data` into the rows of the DIB, memory row
// 0 upward. Writes only inside the rows: pixels beyond a row's width and rows beyond the row
// count are dropped; reading stops at the end-of-bitmap escape or at the end of the data.
void DecodeDibRLE8(TFastDIB& dib, const uint8_t* data, size_t length);
void DecodeDibRLE4(TFastDIB& dib, const uint8_t* data, size_t length);

// Receives one memory row of an RLE picture: its index (0 first) and one palette index a pixel.
using TDibRleRowSink = std::function<void(int32_t memoryRow, const uint8_t* indexes)>;
// The same decoding a row at a time, for a reader that never holds the whole picture: reads at
// most `length` bytes of RLE data (RLE4 when `four`, else RLE8) from the stream's position in
// blocks and hands every memory row of a picture of width x rows to the sink once, in order,
// as soon as the decoder has left it (rows it never reached are all index 0), so that the rows
// match what DecodeDibRLE8 / DecodeDibRLE4 make in a zero-filled DIB. False when the stream
// ended before `length` bytes while the decoder still wanted data. Stream errors pass on.
bool DecodeDibRLERows(TStream* stream, int64_t length, bool four, int32_t width, int32_t rows,
                      const TDibRleRowSink& sink);

// What the headers of a BMP say and where its pixels are, as TFastDIB::LoadFromStream reads
// them: enough to read the pixels later, row by row, and to tell whether the file changed.
struct TDibFileLayout {
    TDibInfo Info;           // header and colour table (or masks) as the DIB takes them
    bool MasksRead = false;  // bit fields whose three masks were all in the data
    int64_t Start = 0;       // the stream position of "BM"
    int64_t StreamSize = -1; // the stream's size when read; -1 when unknown
    int64_t DataStart = 0;   // the stream position of the pixel data
    // The bytes of pixel data the reader takes: uncompressed, at most the image size (rows
    // beyond stay 0); RLE, as far as the file header declares, within what the stream holds.
    int64_t DataLength = 0;
    int32_t Rows = 0;                 // the absolute height
    int64_t Stride = 0;               // bytes a memory row
    std::vector<uint8_t> HeaderBlock; // the bytes read for the headers (at most 1078)

    bool Rle() const {
        return Info.Header.Compression == DibCompressionRLE8 ||
               Info.Header.Compression == DibCompressionRLE4;
    }
};
// Reads the headers from the stream's position with the checks of TFastDIB::LoadFromStream;
// false for anything it declines (the stream's position is then anywhere). Raises nothing but
// an EOutOfMemory of the stream (an inflater short of memory), which passes on: the headers
// may be read once memory is there.
bool ReadDibFileLayout(TStream* stream, TDibFileLayout& layout);

// 8 "Y8", 15 "B5G5R5X1", 16 "B5G6R5", 24 "R8G8B8", 32 "A8R8G8B8"; others are failed assertions.
TCommonPixelFormat* PixelFormatForBits(int32_t bits);
// The format of a DIB's pixels: PixelFormatForBits of its bit count, except that a 16-bit
// DIB with 5-bit green is "B5G5R5X1".
TCommonPixelFormat* PixelFormatForDib(const TFastDIB& dib);

// The view: its row i is memory row (height - 1 - i) of a bottom-up DIB and memory row i of a
// top-down one, so row 0 is always the top of the picture.
class TDibBitmap : public TSysBitmap {
public:
    // The DIB's bit count must equal the format's bits (failed assertion "Pixel Formats Not
    // Compatible").
    TDibBitmap(TFastDIB* dib, TCommonPixelFormat* format, bool owned);
    void Dispose() override;

    static const TBitmapClass* ClassInfo();
    const TBitmapClass* BitmapClass() const override { return ClassInfo(); }

    TFastDIB* DIB() const { return m_dib; }
    bool Owned() const { return m_owned; }

private:
    TFastDIB* m_dib;
    bool m_owned;
};

// The bitmap-factory link: for the wanted class TDibBitmap exactly and a format that is
// PixelFormatForBits of its own bits, an owning TDibBitmap over a new zero-filled DIB of the
// size (8-bit DIBs get a grey table), carrying the progress method, with the source copied
// in; anything else goes to the link that was in front before.
TOwned<TBitmap> DibBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                                 const TProgressMethod& progress, const TBitmap* source,
                                 const TBitmapClass* wanted);

// The screen's bits per pixel (32 on the host) and, for 16-bit screens, the green width of
// its pixels (5 or 6; 6 on the host).
int32_t ScreenBitsPerPixel();
int32_t DisplayGreenBits();

// ---- Processor features -------------------------------------------------------------------

constexpr uint8_t CPUFeatureCMOV = 1;
constexpr uint8_t CPUFeatureMMX = 2;
constexpr uint8_t CPUFeatureMMXExt = 4;
constexpr uint8_t CPUFeatureSSE = 8;
constexpr uint8_t CPUFeatureSSE2 = 16;
constexpr uint8_t CPUFeature3DNow = 32;
constexpr uint8_t CPUFeature3DNowExt = 64;

struct TCPUFeatures {
    AnsiString Vendor; // up to 12 characters
    uint8_t Flags = 0;
    uint8_t Family = 0;
    uint8_t Model = 0;
    uint8_t ProcessorCount = 0; // low byte of the system's count
};

// What the CPUID instruction answered (registers as it gave them).
struct TCPUIDAnswers {
    bool HasCPUID = false;
    uint32_t MaxLeaf = 0;
    uint32_t VendorEBX = 0, VendorEDX = 0, VendorECX = 0;
    uint32_t Leaf1EAX = 0, Leaf1EDX = 0;
    uint32_t MaxExtendedLeaf = 0;
    uint32_t Extended1EDX = 0;
};

// The record those answers and the processor count give.
TCPUFeatures DecodeCPUFeatures(const TCPUIDAnswers& answers, uint32_t processorCount);
// Asks the processor and the system and fills the record. Called once at start-up.
void DetectCPUFeatures();
// The record as last detected (empty before DetectCPUFeatures).
const TCPUFeatures& CPUFeatures();

// The unit's start-up: DibBitmapFactory in front of the factory chain, then the processor
// features. FinalizeFastDIBUnit puts the previous link back. Called once by the main program.
void InitializeFastDIBUnit();
void FinalizeFastDIBUnit();
