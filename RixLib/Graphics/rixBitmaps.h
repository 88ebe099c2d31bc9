// Bitmaps: a rectangle of pixels in one pixel format. TDirectBitmap owns its rows, TSysBitmap
// only points at rows that live elsewhere (another bitmap, a device-independent bitmap
// section, a locked texture), and the bitmap factory chain lets a platform unit supply its
// own kind of bitmap. Platform-neutral; the DIB-section bitmap plugs in through the factory.
#pragma once

#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class TBitmap;

// Run-time class identification for the factory chain: every bitmap class has one
// descriptor (a function-local static reached through its ClassInfo) naming its parent.
struct TBitmapClass {
    const char* Name;
    const TBitmapClass* Parent;
    // True when this class is `other` or descends from it; nullptr gives false.
    bool InheritsFrom(const TBitmapClass* other) const;
};

// The progress method a bitmap carries. It is called with the fraction done (0..1) by long
// operations on the thread doing them; false means "stop". A code below 65536 counts as
// absent (such a value cannot be the address of a function).
struct TProgressMethod {
    bool (*Code)(void* data, const TBitmap* sender, float fraction) = nullptr;
    void* Data = nullptr;
    bool Assigned() const { return reinterpret_cast<uintptr_t>(Code) >= 65536; }
};

// The bitmap factory: makes a bitmap of the size and format, carrying the progress method,
// with the source's pixels copied in (converted) when a source is given. `wanted` is the
// class the caller asks for (the result is that class or a descendant), nullptr for any.
// A link answers nullptr when it cannot make such a bitmap. The caller owns the result.
using TBitmapFactory = TOwned<TBitmap> (*)(int32_t width, int32_t height,
                                           TCommonPixelFormat* format,
                                           const TProgressMethod& progress, const TBitmap* source,
                                           const TBitmapClass* wanted);

// The chain, front first: whatever a platform unit installed (the DIB-section bitmaps),
// then DefaultBitmapFactory, then DirectBitmapFactory. InstallBitmapFactory puts a link in
// front and returns the link that was there; the new link keeps it, passes on what it does
// not make, and is taken out again by installing the kept link. Install at start-up and
// shut-down only (the cell has no lock).
TBitmapFactory InstallBitmapFactory(TBitmapFactory link);
TBitmapFactory CurrentBitmapFactory();
// Asks the front link.
TOwned<TBitmap> CreateBitmap(int32_t width, int32_t height, TCommonPixelFormat* format,
                             const TProgressMethod& progress, const TBitmap* source,
                             const TBitmapClass* wanted);
// No class wanted, or TSysDirectWrapper is the wanted class or descends from it: a
// TSysDirectWrapper owning a new TDirectBitmap. Otherwise DirectBitmapFactory.
TOwned<TBitmap> DefaultBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                                     const TProgressMethod& progress, const TBitmap* source,
                                     const TBitmapClass* wanted);
// TDirectBitmap is the wanted class or descends from it: a new TDirectBitmap; else nullptr.
TOwned<TBitmap> DirectBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                                    const TProgressMethod& progress, const TBitmap* source,
                                    const TBitmapClass* wanted);

// Clips a copy of a w x h area from source point (sx, sy) to destination point (dx, dy)
// against both bitmaps' sizes, moving the other side's position with every cut. False when
// nothing remains.
bool ClipCopyRects(int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy,
                   TSize dstSize, TSize srcSize);

// The abstract bitmap. No lock: one thread changes a bitmap at a time; several may read one.
// Every check below is a failed assertion (EAbort) whose text is the class name followed by
// the quoted words.
class TBitmap : public TCommonObject {
public:
    static const TBitmapClass* ClassInfo();
    virtual const TBitmapClass* BitmapClass() const = 0;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    TSize Size() const { return {m_width, m_height}; }
    TRect BoundsRect() const { return {0, 0, m_width, m_height}; }
    TCommonPixelFormat* PixelFormat() const { return m_format; }
    int32_t BytesPerPixel() const { return m_format ? m_format->BytesPerPixel() : 0; }

    const TProgressMethod& Progress() const { return m_progress; }
    void SetProgress(const TProgressMethod& progress) { m_progress = progress; }
    // Calls the progress method with the fraction; true when there is none.
    bool DoProgress(float fraction) const;

    // A new bitmap of the same class and format with a copy of the pixels (Convert with the
    // own format and class); nullptr when no factory link makes this class.
    virtual TOwned<TBitmap> Clone() const;
    // A new bitmap of the same size through the factory, pixels converted; a missing format
    // means the own format, a missing progress method the own one.
    TOwned<TBitmap> Convert(TCommonPixelFormat* format, const TBitmapClass* wanted,
                            const TProgressMethod& progress = {}) const;

    // Copies `count` pixels of `row` from column x, as raw bytes of the bitmap's format, into
    // the buffer from byte `position`. Returns the bytes written.
    virtual int32_t GetPixels(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                              int32_t position) const = 0;
    // The same for formats of 1, 2, 3 and 4 bytes per pixel; the position counts elements.
    virtual int32_t GetPixels8(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                               int32_t position) const = 0;
    virtual int32_t GetPixels16(std::span<uint16_t> buffer, int32_t count, int32_t row, int32_t x,
                                int32_t position) const = 0;
    virtual int32_t GetPixels24(std::span<TFColor> buffer, int32_t count, int32_t row, int32_t x,
                                int32_t position) const = 0;
    virtual int32_t GetPixels32(std::span<TFColorA> buffer, int32_t count, int32_t row, int32_t x,
                                int32_t position) const = 0;

protected:
    TBitmap(int32_t width, int32_t height, TCommonPixelFormat* format)
        : m_width(width), m_height(height), m_format(format) {}

    int32_t m_width;
    int32_t m_height;
    TCommonPixelFormat* m_format; // owned by the format cache
    TProgressMethod m_progress;
};

using TDynByteArray = std::vector<uint8_t>;
using TDynWordArray = std::vector<uint16_t>;
using TFColorLine = std::vector<TFColor>;
using TFColorALine = std::vector<TFColorA>;

// Owns its rows, zero-filled at construction, row 0 on top. Rows are kept by bytes per
// pixel: bytes, 16-bit words, colour triples, four-byte pixels, or bytes-per-pixel x width
// bytes for any other size.
class TDirectBitmap : public TBitmap {
public:
    // Width and height above 0, a format given (".Create" assertions otherwise).
    TDirectBitmap(int32_t width, int32_t height, TCommonPixelFormat* format);

    static const TBitmapClass* ClassInfo();
    const TBitmapClass* BitmapClass() const override { return ClassInfo(); }

    // x and row inside the bitmap (".GetPixels (X,Y) out of Bitmap.Size"), position not
    // negative (".GetPixels - Offset out of Bounds"); count cut to the row; the buffer must
    // hold the bytes (".GetPixels - Not Enought Pixel Buffer Space").
    int32_t GetPixels(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                      int32_t position) const override;
    // The format's bytes per pixel must match; x + count within the row (".GetPixelsN out of
    // Bitmap.Size") and position + count within the buffer (".GetPixelsN - Out of Pixel
    // Buffer Bounds").
    int32_t GetPixels8(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                       int32_t position) const override;
    int32_t GetPixels16(std::span<uint16_t> buffer, int32_t count, int32_t row, int32_t x,
                        int32_t position) const override;
    int32_t GetPixels24(std::span<TFColor> buffer, int32_t count, int32_t row, int32_t x,
                        int32_t position) const override;
    int32_t GetPixels32(std::span<TFColorA> buffer, int32_t count, int32_t row, int32_t x,
                        int32_t position) const override;

    // Copies the source's pixels from sourcePoint into the destination rectangle, both
    // clipped (ClipCopyRects), converting the format when the format objects differ.
    virtual void CopyRect(const TRect& dest, const TBitmap& source, TPoint sourcePoint);
    // CopyRect of the whole bitmap from source point (0, 0).
    void DrawBitmap(const TBitmap& source);
    // The colour (0xAARRGGBB) written into the clipped rectangle: 1 byte per pixel the
    // average of blue, green and red; 2 bytes blue in the low bits, as Windows bitmaps hold
    // them (5-6-5 for "B5G6R5" and "R5G6B5", 5-5-5 for "B5G5R5X1" and "X1R5G5B5"); 3 bytes
    // blue, green, red; 4 bytes the value itself; any other format through its converter
    // from "A8R8G8B8".
    void FillRect(const TRect& rect, TColorValue colour);

    // The start of a row's bytes; nullptr outside the bitmap. Valid while the bitmap lives.
    uint8_t* RowBytes(int32_t row);
    const uint8_t* RowBytes(int32_t row) const;
    // The rows of one element size; the format must have that size (failed assertion).
    TDynByteArray& ByteRow(int32_t row);
    TDynWordArray& WordRow(int32_t row);
    TFColorLine& ColorRow(int32_t row);
    TFColorALine& ColorARow(int32_t row);

private:
    void CheckRow(int32_t row, int32_t bytes, const char* what) const;

    // Its pixels, counted against the picture memory before they are allocated: a bitmap
    // beyond the budget is EPictureMemory, never a process out of address space.
    TPictureCharge m_charge;
    std::vector<TDynByteArray> m_byteRows; // 1 byte per pixel and unusual sizes
    std::vector<TDynWordArray> m_wordRows;
    std::vector<TFColorLine> m_colorRows;
    std::vector<TFColorALine> m_colorARows;
};

// A table of row pointers, row 0 first; rows may be in any order and at any distance.
using TScanLines = std::vector<uint8_t*>;

// A bitmap over rows it does not own; valid while the memory behind the rows lives.
class TSysBitmap : public TBitmap {
public:
    // Width at least 0, one scan line per row (failed assertions otherwise).
    TSysBitmap(TSize size, TScanLines scanLines, TCommonPixelFormat* format);

    static const TBitmapClass* ClassInfo();
    const TBitmapClass* BitmapClass() const override { return ClassInfo(); }

    // No assertions: the count is cut to what the buffer holds from the position and to the
    // row; x and row outside the bitmap copy nothing.
    int32_t GetPixels(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                      int32_t position) const override;
    // Assert the format's bytes per pixel, then GetPixels.
    int32_t GetPixels8(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                       int32_t position) const override;
    int32_t GetPixels16(std::span<uint16_t> buffer, int32_t count, int32_t row, int32_t x,
                        int32_t position) const override;
    int32_t GetPixels24(std::span<TFColor> buffer, int32_t count, int32_t row, int32_t x,
                        int32_t position) const override;
    int32_t GetPixels32(std::span<TFColorA> buffer, int32_t count, int32_t row, int32_t x,
                        int32_t position) const override;

    // Copies into the clipped destination rectangle row by row, converting when the format
    // objects differ. Calls DoProgress with the fraction of rows done before each row, stops
    // when it answers false, and DoProgress(1) after the last row.
    virtual void CopyRect(const TRect& dest, const TBitmap& source, TPoint sourcePoint);
    void DrawBitmap(const TBitmap& source);
    // The colour converted once into the bitmap's format (from "A8R8G8B8") and copied into
    // every row of the clipped rectangle; DoProgress(1) at the end.
    void FillRect(const TRect& rect, TColorValue colour);

    const TScanLines& ScanLines() const { return m_scanLines; }
    // A row's start; the typed views assume the format has that many bytes per pixel.
    uint8_t* ScanLine(int32_t row) const { return m_scanLines[size_t(row)]; }
    uint8_t* Line8(int32_t row) const { return m_scanLines[size_t(row)]; }
    uint16_t* Line16(int32_t row) const {
        return reinterpret_cast<uint16_t*>(m_scanLines[size_t(row)]);
    }
    TFColor* Line24(int32_t row) const {
        return reinterpret_cast<TFColor*>(m_scanLines[size_t(row)]);
    }
    TFColorA* Line32(int32_t row) const {
        return reinterpret_cast<TFColorA*>(m_scanLines[size_t(row)]);
    }

protected:
    // For descendants that make their memory first (device-independent bitmap sections):
    // an empty bitmap of the format, given rows later by SetRowPointers.
    explicit TSysBitmap(TCommonPixelFormat* format);
    // Replaces the table; the height becomes the number of lines.
    void SetRowPointers(int32_t width, TScanLines scanLines);

    TScanLines m_scanLines;
};

// A TSysBitmap over the memory of another object, which it frees when owned.
class TRefBitmap : public TSysBitmap {
public:
    TRefBitmap(TSize size, bool owned, TCommonObject* referenced, TScanLines scanLines,
               TCommonPixelFormat* format);
    // A view of the rectangle (clipped to the source) of a TSysBitmap; its rows point into
    // the source at the rectangle's left column. An empty result is the assertion
    // ".Create - Bitmap is Empty". When owned, the source is freed with the view.
    TRefBitmap(const TRect& rect, bool owned, TSysBitmap* source);

    static TOwned<TRefBitmap> CreateFromLines(TSize size, bool owned, TCommonObject* referenced,
                                              TScanLines scanLines, TCommonPixelFormat* format);

    static const TBitmapClass* ClassInfo();
    const TBitmapClass* BitmapClass() const override { return ClassInfo(); }
    void Dispose() override;

    TCommonObject* Referenced() const { return m_referenced; }
    bool Owned() const { return m_owned; }

protected:
    // The rectangle clipped to the source; an empty result is the assertion of `className`.
    static TRect ClipToSource(const TRect& rect, const TSysBitmap* source,
                              const std::string& className);

private:
    TCommonObject* m_referenced;
    bool m_owned;
};

// The cropping view the Direct3D layer makes.
class TCropBitmap : public TRefBitmap {
public:
    TCropBitmap(const TRect& rect, bool owned, TSysBitmap* source)
        : TRefBitmap(ClipToSource(rect, source, "TCropBitmap"), owned, source) {}
    static const TBitmapClass* ClassInfo();
    const TBitmapClass* BitmapClass() const override { return ClassInfo(); }
};

// A TSysBitmap view over the rows of a TDirectBitmap, freeing it when owned. A bitmap not
// given is ".Create - Bitmap not Assigned", an empty one ".Create - Bitmap is Empty".
class TSysDirectWrapper : public TSysBitmap {
public:
    TSysDirectWrapper(TDirectBitmap* bitmap, bool owned);

    static const TBitmapClass* ClassInfo();
    const TBitmapClass* BitmapClass() const override { return ClassInfo(); }
    void Dispose() override;

    TDirectBitmap* Wrapped() const { return m_bitmap; }
    bool Owned() const { return m_owned; }

private:
    TDirectBitmap* m_bitmap;
    bool m_owned;
};

// A TSysBitmap from the factory with no progress method and no source; in this system a
// TSysDirectWrapper over a fresh zero-filled TDirectBitmap. The caller owns it.
TOwned<TSysBitmap> CreateSysBitmap(int32_t width, int32_t height, TCommonPixelFormat* format);
TOwned<TSysBitmap> CreateSysBitmapOfSize(TSize size, TCommonPixelFormat* format);
