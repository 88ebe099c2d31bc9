/*
 * Creates bitmaps through a replaceable chain of factories, and copies, converts and fills their
 * pixels. TDirectBitmap owns its rows as typed arrays, while TSysBitmap holds only pointers to
 * rows that live elsewhere; TSysDirectWrapper joins the two by pointing at the rows of a
 * TDirectBitmap, and TRefBitmap points into another object's rows. A copy first clips both
 * rectangles, then moves each row directly when the formats are the same or through a converter
 * when they differ. Row pointers are valid only as long as the memory behind them, so the two
 * pointing classes can own the object they refer to and free it in Dispose.
 */
#include "RixLib/Graphics/rixBitmaps.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// The front of the factory chain. Constant-initialised, so it holds the default link before
// any unit's start-up code runs.
TBitmapFactory g_bitmapFactory = &DefaultBitmapFactory;

// The text is appended straight to the class name, so it must bring its own separator, as in
// ".GetPixels ...".
[[noreturn]] void FailFor(const TCommonObject& object, const char* what) {
    AssertFailed(object.ClassName() + what);
}

// Shows a typed pixel buffer as plain bytes without copying, so one byte-based read can serve all
// pixel sizes. Positions into the result count bytes, no longer elements.
template <class T>
std::span<uint8_t> AsBytes(std::span<T> buffer) {
    return {reinterpret_cast<uint8_t*>(buffer.data()), buffer.size_bytes()};
}

// Does no range check of its own; the caller must have checked the row.
template <class Row>
uint8_t* RowStart(std::vector<Row>& rows, int32_t row) {
    return reinterpret_cast<uint8_t*>(rows[size_t(row)].data());
}

} // namespace

// A class counts as inheriting from itself. Classes are compared by address, which works because
// each ClassInfo returns the same static object on each call.
bool TBitmapClass::InheritsFrom(const TBitmapClass* other) const {
    if (!other)
        return false;
    for (const TBitmapClass* c = this; c; c = c->Parent)
        if (c == other)
            return true;
    return false;
}

// ---- Factory chain -------------------------------------------------------------------------

TBitmapFactory InstallBitmapFactory(TBitmapFactory link) {
    // Returns the former front link, so that the caller can pass on requests it does not handle,
    // or put the link back later. CreateBitmap calls the front link without a check, so it must
    // not be null.
    return std::exchange(g_bitmapFactory, link);
}

TBitmapFactory CurrentBitmapFactory() {
    return g_bitmapFactory;
}

TOwned<TBitmap> CreateBitmap(int32_t width, int32_t height, TCommonPixelFormat* format,
                             const TProgressMethod& progress, const TBitmap* source,
                             const TBitmapClass* wanted) {
    // The result may be null when no link makes the wanted class.
    return g_bitmapFactory(width, height, format, progress, source, wanted);
}

// Makes a TSysDirectWrapper when wanted is null or is that class or one of its ancestors, such as
// TSysBitmap or TBitmap. A request it cannot meet goes on to DirectBitmapFactory, which can still
// serve TDirectBitmap.
TOwned<TBitmap> DefaultBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                                     const TProgressMethod& progress, const TBitmap* source,
                                     const TBitmapClass* wanted) {
    if (wanted && !TSysDirectWrapper::ClassInfo()->InheritsFrom(wanted))
        return DirectBitmapFactory(width, height, format, progress, source, wanted);
    TOwned<TDirectBitmap> rows(new TDirectBitmap(width, height, format));
    // rows keeps ownership until the wrapper is complete. If its creation throws, rows frees the
    // bitmap; releasing it earlier would leak it, and not releasing it afterwards would free it
    // twice.
    TOwned<TSysDirectWrapper> made(new TSysDirectWrapper(rows.get(), true));
    rows.release();
    // Set before drawing, so that copying the source already reports. If the method stops the
    // copy, the partly filled bitmap is still returned.
    made->SetProgress(progress);
    if (source)
        made->DrawBitmap(*source);
    return TOwned<TBitmap>(made.release());
}

// The end of the default chain: a class that is neither TDirectBitmap nor an ancestor of it gives
// null.
TOwned<TBitmap> DirectBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                                    const TProgressMethod& progress, const TBitmap* source,
                                    const TBitmapClass* wanted) {
    if (wanted && !TDirectBitmap::ClassInfo()->InheritsFrom(wanted))
        return nullptr;
    TOwned<TDirectBitmap> made(new TDirectBitmap(width, height, format));
    // Copying into a TDirectBitmap reports no progress itself; the method is kept and becomes the
    // default for a later Convert.
    made->SetProgress(progress);
    if (source)
        made->DrawBitmap(*source);
    return TOwned<TBitmap>(made.release());
}

TOwned<TSysBitmap> CreateSysBitmap(int32_t width, int32_t height, TCommonPixelFormat* format) {
    TOwned<TBitmap> made =
        CreateBitmap(width, height, format, TProgressMethod{}, nullptr, TSysBitmap::ClassInfo());
    // An installed link may return another class or null. The cast gives null in both cases, so a
    // single check covers them.
    auto* sys = dynamic_cast<TSysBitmap*>(made.get());
    Assert(sys != nullptr, "CreateSysBitmap - the factory made no TSysBitmap");
    // Ownership moves only after the check, so when the assertion throws, made still frees the
    // bitmap.
    made.release();
    return TOwned<TSysBitmap>(sys);
}

TOwned<TSysBitmap> CreateSysBitmapOfSize(TSize size, TCommonPixelFormat* format) {
    return CreateSysBitmap(size.cx, size.cy, format);
}

// ---- Clipping -----------------------------------------------------------------------------

bool ClipCopyRects(int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy,
                   TSize dstSize, TSize srcSize) {
    // 64-bit throughout: positions near the 32-bit limits must not wrap while being moved.
    int64_t x = dx, y = dy, cw = w, ch = h, u = sx, v = sy;
    // Early exit for destinations wholly outside. x + cw is computed in 64 bits, so a right edge
    // past 2147483647 does not turn negative.
    if (x >= dstSize.cx || y >= dstSize.cy || x + cw <= 0 || y + ch <= 0)
        return false;
    // What is cut off on the left must also be skipped in the source. For example x = -3, width
    // 10, source 0 becomes x = 0, width 7, source 3.
    if (x < 0) {
        u -= x;
        cw += x;
        x = 0;
    }
    if (y < 0) {
        v -= y;
        ch += y;
        y = 0;
    }
    cw = std::min<int64_t>(cw, dstSize.cx - x);
    ch = std::min<int64_t>(ch, dstSize.cy - y);
    // The same the other way round: a source start of -2 moves the destination right by 2 and
    // takes 2 off the width. x + cw stays the same, so the right edge trimmed above still fits the
    // destination.
    if (u < 0) {
        x -= u;
        cw += u;
        u = 0;
    }
    if (v < 0) {
        y -= v;
        ch += v;
        v = 0;
    }
    cw = std::min<int64_t>(cw, srcSize.cx - u);
    ch = std::min<int64_t>(ch, srcSize.cy - v);
    // Also catches sizes that were zero or negative from the start, and an x pushed past the
    // destination by a source far to the left.
    if (cw <= 0 || ch <= 0)
        return false;
    // The arguments are written only on success, so after false they hold what the caller passed
    // in. By now each value lies within a bitmap and fits 32 bits.
    dx = int32_t(x);
    dy = int32_t(y);
    w = int32_t(cw);
    h = int32_t(ch);
    sx = int32_t(u);
    sy = int32_t(v);
    return true;
}

// ---- TBitmap ------------------------------------------------------------------------------

const TBitmapClass* TBitmap::ClassInfo() {
    // One object per class, built on first use. Its address identifies the class, and a derived
    // ClassInfo can call its parent's in any start-up order.
    static const TBitmapClass info{"TBitmap", nullptr};
    return &info;
}

// False from the method means stop; without a method the work goes on. The fraction runs from 0 to
// 1.
bool TBitmap::DoProgress(float fraction) const {
    if (!m_progress.Assigned())
        return true;
    return m_progress.Code(m_progress.Data, this, fraction);
}

// Asks the factory for the same format and class. The default links make only wrappers and direct
// bitmaps, so for another class, such as TRefBitmap, they return null.
TOwned<TBitmap> TBitmap::Clone() const {
    return Convert(m_format, BitmapClass());
}

// A null format keeps this bitmap's format, and an unassigned progress method falls back to its
// own. The pixels are copied by the factory, which receives this bitmap as the source.
TOwned<TBitmap> TBitmap::Convert(TCommonPixelFormat* format, const TBitmapClass* wanted,
                                 const TProgressMethod& progress) const {
    return CreateBitmap(m_width, m_height, format ? format : m_format,
                        progress.Assigned() ? progress : m_progress, this, wanted);
}

// ---- TDirectBitmap ------------------------------------------------------------------------

TDirectBitmap::TDirectBitmap(int32_t width, int32_t height, TCommonPixelFormat* format)
    : TBitmap(width, height, format) {
    // Empty sizes are refused here, whereas a TSysBitmap may be 0 x 0.
    Assert(width > 0 && height > 0);
    Assert(format != nullptr);
    size_t w = size_t(width);
    // Widened before multiplying: 40000 x 30000 x 4 = 4800000000 would not fit 32 bits. At least
    // one byte per pixel is counted.
    const int64_t bytes = int64_t(width) * height * std::max(format->BytesPerPixel(), 1);
    // Taken before the rows are allocated and held as a member, so it goes away with the bitmap,
    // and also when the allocation below throws.
    m_charge = TPictureCharge(bytes, "TDirectBitmap");
    try {
        // Only the row array that matches the pixel size is filled; the other three stay empty.
        // RowBytes, FillRect and CopyRect choose by the same number, so a new size has to be added
        // in all of them. Each row is its own allocation, so the next row does not follow it in
        // memory.
        switch (format->BytesPerPixel()) {
        case 1:
            m_byteRows.assign(size_t(height), TDynByteArray(w));
            break;
        case 2:
            m_wordRows.assign(size_t(height), TDynWordArray(w));
            break;
        case 3:
            m_colorRows.assign(size_t(height), TFColorLine(w, TFColor{0, 0, 0}));
            break;
        case 4:
            m_colorARows.assign(size_t(height), TFColorALine(w, TFColorA{0, 0, 0, 0}));
            break;
        default:
            // Other pixel sizes have no type of their own and are kept as plain bytes, width x
            // bytes per pixel for each row.
            m_byteRows.assign(size_t(height), TDynByteArray(w * size_t(format->BytesPerPixel())));
            break;
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes the picture exception and names the size that was asked
        // for.
        throw EPictureMemory("TDirectBitmap: no memory for " + std::to_string(width) + " x " +
                             std::to_string(height));
    }
}

const TBitmapClass* TDirectBitmap::ClassInfo() {
    static const TBitmapClass info{"TDirectBitmap", TBitmap::ClassInfo()};
    return &info;
}

const uint8_t* TDirectBitmap::RowBytes(int32_t row) const {
    // The other overload only looks up the address and writes nothing, so dropping const here is
    // harmless; the result is const again.
    return const_cast<TDirectBitmap*>(this)->RowBytes(row);
}

// Returns null for a row outside the bitmap, unlike the typed row methods, which fail. The pointer
// holds only while the row's array is not resized.
uint8_t* TDirectBitmap::RowBytes(int32_t row) {
    if (row < 0 || row >= m_height)
        return nullptr;
    switch (BytesPerPixel()) {
    case 2:
        return RowStart(m_wordRows, row);
    case 3:
        return RowStart(m_colorRows, row);
    case 4:
        return RowStart(m_colorARows, row);
    default:
        return RowStart(m_byteRows, row);
    }
}

// Compares the pixel size first, because with the wrong size the array to be indexed is empty even
// for a valid row.
void TDirectBitmap::CheckRow(int32_t row, int32_t bytes, const char* what) const {
    Assert(BytesPerPixel() == bytes);
    if (row < 0 || row >= m_height)
        FailFor(*this, what);
}

// Gives out the row's own array. Its elements may be changed but its length must not:
// TSysDirectWrapper keeps pointers into it, and copies and fills rely on its holding the full
// width.
TDynByteArray& TDirectBitmap::ByteRow(int32_t row) {
    CheckRow(row, 1, ".ByteRow out of Bitmap.Size");
    return m_byteRows[size_t(row)];
}
TDynWordArray& TDirectBitmap::WordRow(int32_t row) {
    CheckRow(row, 2, ".WordRow out of Bitmap.Size");
    return m_wordRows[size_t(row)];
}
TFColorLine& TDirectBitmap::ColorRow(int32_t row) {
    CheckRow(row, 3, ".ColorRow out of Bitmap.Size");
    return m_colorRows[size_t(row)];
}
TFColorALine& TDirectBitmap::ColorARow(int32_t row) {
    CheckRow(row, 4, ".ColorARow out of Bitmap.Size");
    return m_colorARows[size_t(row)];
}

// Strict about the start but lenient about the count: a start outside the bitmap fails, while the
// count is cut to the rest of the row. With width 10, x = 8 and count 5, two pixels are copied.
// The position and the result are in bytes.
int32_t TDirectBitmap::GetPixels(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                                 int32_t position) const {
    if (x < 0 || x >= m_width || row < 0 || row >= m_height)
        FailFor(*this, ".GetPixels (X,Y) out of Bitmap.Size");
    if (position < 0)
        FailFor(*this, ".GetPixels - Offset out of Bounds");
    count = std::clamp(count, 0, m_width - x);
    int64_t bpp = BytesPerPixel();
    int64_t bytes = int64_t(count) * bpp;
    // The buffer has to hold the count after cutting, not the one asked for.
    if (int64_t(position) + bytes > int64_t(buffer.size()))
        FailFor(*this, ".GetPixels - Not Enought Pixel Buffer Space");
    if (bytes > 0)
        std::memcpy(buffer.data() + position, RowBytes(row) + size_t(x) * size_t(bpp),
                    size_t(bytes));
    return int32_t(bytes);
}

namespace {

// The shared checks and copy of the typed reads of a TDirectBitmap.
template <class T>
int32_t DirectTypedRead(const TDirectBitmap& bitmap, std::span<T> buffer, int32_t count,
                        int32_t row, int32_t x, int32_t position, const char* outOfSize,
                        const char* outOfBuffer) {
    // The pixel type must be as wide as the bitmap's pixels, since the copy steps by sizeof(T).
    Assert(bitmap.BytesPerPixel() == int32_t(sizeof(T)));
    // Unlike GetPixels, the count is not cut: width 10, x = 8 and count 5 fail. The sums are
    // 64-bit, so a huge count cannot wrap and pass.
    if (x < 0 || row < 0 || int64_t(x) + count > bitmap.Width() || row >= bitmap.Height())
        FailFor(bitmap, outOfSize);
    // The position counts elements of T, while the result below counts bytes.
    if (position < 0 || int64_t(position) + count > int64_t(buffer.size()))
        FailFor(bitmap, outOfBuffer);
    if (count <= 0)
        return 0;
    std::memcpy(buffer.data() + position, bitmap.RowBytes(row) + size_t(x) * sizeof(T),
                size_t(count) * sizeof(T));
    return count * int32_t(sizeof(T));
}

} // namespace

int32_t TDirectBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                                  int32_t position) const {
    return DirectTypedRead(*this, buffer, count, row, x, position, ".GetPixels8 out of Bitmap.Size",
                           ".GetPixels8 - Out of Pixel Buffer Bounds");
}
int32_t TDirectBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t count, int32_t row,
                                   int32_t x, int32_t position) const {
    return DirectTypedRead(*this, buffer, count, row, x, position,
                           ".GetPixels16 out of Bitmap.Size",
                           ".GetPixels16 - Out of Pixel Buffer Bounds");
}
int32_t TDirectBitmap::GetPixels24(std::span<TFColor> buffer, int32_t count, int32_t row, int32_t x,
                                   int32_t position) const {
    return DirectTypedRead(*this, buffer, count, row, x, position,
                           ".GetPixels24 out of Bitmap.Size",
                           ".GetPixels24 - Out of Pixel Buffer Bounds");
}
int32_t TDirectBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t count, int32_t row,
                                   int32_t x, int32_t position) const {
    return DirectTypedRead(*this, buffer, count, row, x, position,
                           ".GetPixels32 out of Bitmap.Size",
                           ".GetPixels32 - Out of Pixel Buffer Bounds");
}

// Copies the part of the source that meets both bitmaps, without scaling. After clipping, w, h and
// all positions are in range, so the strict reads of another TDirectBitmap accept them.
void TDirectBitmap::CopyRect(const TRect& dest, const TBitmap& source, TPoint sourcePoint) {
    int32_t dx = dest.Left, dy = dest.Top, w = dest.Width(), h = dest.Height();
    int32_t sx = sourcePoint.X, sy = sourcePoint.Y;
    if (!ClipCopyRects(dx, dy, w, h, sx, sy, Size(), source.Size()))
        return;
    int32_t bpp = BytesPerPixel();
    size_t rowBytes = size_t(m_width) * size_t(bpp);
    // Formats are compared by address. With the same format and 1 to 4 bytes, the source writes
    // straight into the row arrays with no buffer between; wider pixels take the path below.
    if (source.PixelFormat() == m_format && bpp >= 1 && bpp <= 4) {
        for (int32_t j = 0; j < h; ++j) {
            int32_t row = dy + j;
            switch (bpp) {
            case 1:
                source.GetPixels8(m_byteRows[size_t(row)], w, sy + j, sx, dx);
                break;
            case 2:
                source.GetPixels16(m_wordRows[size_t(row)], w, sy + j, sx, dx);
                break;
            case 3:
                source.GetPixels24(m_colorRows[size_t(row)], w, sy + j, sx, dx);
                break;
            default:
                source.GetPixels32(m_colorARows[size_t(row)], w, sy + j, sx, dx);
                break;
            }
        }
        return;
    }
    TConvertOperator* converter = ConverterFor(m_format, source.PixelFormat());
    // Holds one row of the clipped width in the source's format and is used again for each row.
    std::vector<uint8_t> buffer(size_t(w) * size_t(source.BytesPerPixel()));
    for (int32_t j = 0; j < h; ++j) {
        int32_t row = dy + j;
        int32_t got = source.GetPixels(buffer, w, sy + j, sx, 0);
        // A source may deliver fewer bytes than asked, as TSysBitmap does, so only the pixels that
        // arrived are converted. The test avoids dividing by zero.
        int32_t n = source.BytesPerPixel() > 0 ? got / source.BytesPerPixel() : 0;
        switch (bpp) {
        case 1:
            converter->ConvertTo8(m_byteRows[size_t(row)], buffer, dx, 0, n);
            break;
        case 2:
            converter->ConvertTo16(m_wordRows[size_t(row)], buffer, dx, 0, n);
            break;
        case 3:
            converter->ConvertTo24(m_colorRows[size_t(row)], buffer, dx, 0, n);
            break;
        case 4:
            converter->ConvertTo32(m_colorARows[size_t(row)], buffer, dx, 0, n);
            break;
        default:
            // The byte rows of wider formats are written through a raw pointer, so the end is
            // compared with the row length first.
            if (size_t(dx + n) * size_t(bpp) <= rowBytes)
                converter->ConvertPixels(RowBytes(row) + size_t(dx) * size_t(bpp), buffer.data(),
                                         n);
            break;
        }
    }
}

void TDirectBitmap::DrawBitmap(const TBitmap& source) {
    // Both pictures start at their top left corners. A larger source is cut, and beyond a smaller
    // one the old pixels remain.
    CopyRect(BoundsRect(), source, TPoint{0, 0});
}

namespace {

bool Is565(const TCommonPixelFormat* format) {
    return format->Name() == "B5G6R5" || format->Name() == "R5G6B5";
}
bool Is555(const TCommonPixelFormat* format) {
    return format->Name() == "B5G5R5X1" || format->Name() == "X1R5G5B5";
}

// A colour value as a Windows 16-bit pixel: blue in the low bits, as device-independent
// bitmaps and BMP files hold it.
uint16_t Pack16(TColorValue colour, bool green6) {
    // For 0xFF8040, blue is 64, green 128 and red 255. With 6 green bits that gives 8 + (32 shl 5)
    // + (31 shl 11) = 0xFC08; with 5 it gives 8 + (16 shl 5) + (31 shl 10) = 0x7E08, and the top
    // bit stays 0.
    uint32_t b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = (colour >> 16) & 0xFF;
    if (green6)
        return uint16_t((b >> 3) | ((g >> 2) << 5) | ((r >> 3) << 11));
    return uint16_t((b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10));
}

// The colour as one pixel of the format, through the cached converter.
std::vector<uint8_t> ConvertedColour(TCommonPixelFormat* format, TColorValue colour) {
    // Written byte by byte as blue, green, red, alpha, the order of an A8R8G8B8 pixel in memory,
    // so it does not depend on how the machine stores integers.
    uint8_t argb[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                       uint8_t(colour >> 24)};
    std::vector<uint8_t> pixel(size_t(std::max(format->BytesPerPixel(), 1)));
    ConverterFor(format, PixelFormatA8R8G8B8())->ConvertPixels(pixel.data(), argb, 1);
    return pixel;
}

} // namespace

// Replaces the pixels of the rectangle without blending: alpha is stored when the format has 4
// bytes and otherwise takes no part in the built-in layouts. Right and bottom are exclusive, and a
// rectangle outside the bitmap does nothing.
void TDirectBitmap::FillRect(const TRect& rect, TColorValue colour) {
    TRect r;
    if (!IntersectRect(r, rect, BoundsRect()))
        return;
    int32_t bpp = BytesPerPixel();
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        switch (bpp) {
        case 1: {
            // The plain average of the three colours: 0xFF8040 gives (64 + 128 + 255) / 3 = 149.
            uint8_t grey =
                uint8_t(((colour & 0xFF) + ((colour >> 8) & 0xFF) + ((colour >> 16) & 0xFF)) / 3);
            std::fill(m_byteRows[size_t(y)].begin() + r.Left,
                      m_byteRows[size_t(y)].begin() + r.Right, grey);
            break;
        }
        case 2: {
            if (!Is565(m_format) && !Is555(m_format)) {
                // Some other 16-bit layout: only its converter knows where the channels go.
                std::vector<uint8_t> pixel = ConvertedColour(m_format, colour);
                // The converter delivers bytes, so the first becomes the low half of the word, as
                // on a little-endian machine.
                uint16_t v = uint16_t(pixel[0] | (pixel[1] << 8));
                std::fill(m_wordRows[size_t(y)].begin() + r.Left,
                          m_wordRows[size_t(y)].begin() + r.Right, v);
                break;
            }
            uint16_t v = Pack16(colour, Is565(m_format));
            std::fill(m_wordRows[size_t(y)].begin() + r.Left,
                      m_wordRows[size_t(y)].begin() + r.Right, v);
            break;
        }
        case 3: {
            TFColor c{uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)};
            std::fill(m_colorRows[size_t(y)].begin() + r.Left,
                      m_colorRows[size_t(y)].begin() + r.Right, c);
            break;
        }
        case 4: {
            TFColorA c{uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                       uint8_t(colour >> 24)};
            std::fill(m_colorARows[size_t(y)].begin() + r.Left,
                      m_colorARows[size_t(y)].begin() + r.Right, c);
            break;
        }
        default: {
            std::vector<uint8_t> pixel = ConvertedColour(m_format, colour);
            uint8_t* p = RowBytes(y) + size_t(r.Left) * size_t(bpp);
            for (int32_t x = r.Left; x < r.Right; ++x, p += bpp)
                std::memcpy(p, pixel.data(), size_t(bpp));
            break;
        }
        }
    }
}

// ---- TSysBitmap ---------------------------------------------------------------------------

TSysBitmap::TSysBitmap(TSize size, TScanLines scanLines, TCommonPixelFormat* format)
    : TBitmap(size.cx, size.cy, format) {
    // The list must have one pointer per row, because later row accesses use the height as their
    // only limit. The bitmap does not own the memory behind the pointers, so that memory must
    // outlive it.
    Assert(size.cx >= 0);
    Assert(size.cy >= 0 && scanLines.size() == size_t(size.cy));
    Assert(format != nullptr);
    m_scanLines = std::move(scanLines);
}

// Starts empty. Derived constructors work out their rows first and then hand them over with
// SetRowPointers.
TSysBitmap::TSysBitmap(TCommonPixelFormat* format) : TBitmap(0, 0, format) {}

void TSysBitmap::SetRowPointers(int32_t width, TScanLines scanLines) {
    Assert(width >= 0);
    m_width = width;
    // The height is taken from the list, so the two cannot disagree, and it must be read before
    // the list is moved away.
    m_height = int32_t(scanLines.size());
    m_scanLines = std::move(scanLines);
}

const TBitmapClass* TSysBitmap::ClassInfo() {
    static const TBitmapClass info{"TSysBitmap", TBitmap::ClassInfo()};
    return &info;
}

int32_t TSysBitmap::GetPixels(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                              int32_t position) const {
    // Reading outside the rows would reach memory of any kind: copy nothing instead.
    if (x < 0 || x >= m_width || row < 0 || row >= m_height || position < 0 ||
        size_t(position) > buffer.size())
        return 0;
    int32_t bpp = BytesPerPixel();
    if (bpp <= 0)
        return 0;
    // Counts whole pixels only: with 10 bytes left and 3 per pixel there is room for 3. A short
    // buffer thus shortens the copy instead of failing as in TDirectBitmap.
    int64_t room = int64_t(buffer.size() - size_t(position)) / bpp;
    int64_t n = std::min<int64_t>({int64_t(count), int64_t(m_width - x), room});
    if (n <= 0)
        return 0;
    size_t bytes = size_t(n) * size_t(bpp);
    std::memcpy(buffer.data() + position, m_scanLines[size_t(row)] + size_t(x) * size_t(bpp),
                bytes);
    return int32_t(bytes);
}

namespace {

// The byte offset of element `position` of a typed buffer; -1 (nothing is copied) for a
// negative position or one whose offset does not fit 32 bits, which no buffer can reach.
int32_t TypedBufferOffset(int32_t position, int32_t elementBytes) {
    const int64_t offset = int64_t(position) * elementBytes;
    // For example 800000000 x 4 = 3200000000 is above the 32-bit limit and gives -1, which
    // GetPixels answers with 0 bytes.
    return position < 0 || offset > INT32_MAX ? -1 : int32_t(offset);
}

} // namespace

int32_t TSysBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t count, int32_t row, int32_t x,
                               int32_t position) const {
    Assert(BytesPerPixel() == 1);
    return GetPixels(buffer, count, row, x, position);
}
int32_t TSysBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t count, int32_t row, int32_t x,
                                int32_t position) const {
    Assert(BytesPerPixel() == 2);
    // The caller's position counts 16-bit elements while GetPixels counts bytes: position 5
    // becomes byte 10.
    return GetPixels(AsBytes(buffer), count, row, x, TypedBufferOffset(position, 2));
}
int32_t TSysBitmap::GetPixels24(std::span<TFColor> buffer, int32_t count, int32_t row, int32_t x,
                                int32_t position) const {
    Assert(BytesPerPixel() == 3);
    return GetPixels(AsBytes(buffer), count, row, x, TypedBufferOffset(position, 3));
}
int32_t TSysBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t count, int32_t row, int32_t x,
                                int32_t position) const {
    Assert(BytesPerPixel() == 4);
    return GetPixels(AsBytes(buffer), count, row, x, TypedBufferOffset(position, 4));
}

// Copies the clipped part row by row in one of four ways. A TSysBitmap source is read through its
// row pointers, any other through GetPixels, and either is copied as it is or converted.
void TSysBitmap::CopyRect(const TRect& dest, const TBitmap& source, TPoint sourcePoint) {
    int32_t dx = dest.Left, dy = dest.Top, w = dest.Width(), h = dest.Height();
    int32_t sx = sourcePoint.X, sy = sourcePoint.Y;
    if (!ClipCopyRects(dx, dy, w, h, sx, sy, Size(), source.Size()))
        return;
    size_t bpp = size_t(BytesPerPixel());
    size_t sbpp = size_t(source.BytesPerPixel());
    bool same = source.PixelFormat() == m_format;
    TConvertOperator* converter = same ? nullptr : ConverterFor(m_format, source.PixelFormat());
    const auto* sys = dynamic_cast<const TSysBitmap*>(&source);
    std::vector<uint8_t> buffer;
    // A buffer is needed only when pixels must be converted and the source has no row pointers to
    // read from.
    if (!same && !sys)
        buffer.resize(size_t(w) * sbpp);
    for (int32_t j = 0; j < h; ++j) {
        // Asks this bitmap's progress method, not the source's, before each row. When it says
        // stop, the rows above are already copied and the closing report of 1 is left out.
        if (!DoProgress(float(j) / float(h)))
            return;
        uint8_t* target = m_scanLines[size_t(dy + j)] + size_t(dx) * bpp;
        if (sys) {
            const uint8_t* from = sys->ScanLine(sy + j) + size_t(sx) * sbpp;
            if (same)
                std::memmove(target, from, size_t(w) * bpp); // the source may be this bitmap
            else
                converter->ConvertPixels(target, from, w);
        } else if (same) {
            // Reads straight into the target row. The span starts at column dx, so the position is
            // 0, and its length of w pixels keeps the read from writing past the rectangle.
            source.GetPixels({target, size_t(w) * bpp}, w, sy + j, sx, 0);
        } else {
            int32_t got = source.GetPixels(buffer, w, sy + j, sx, 0);
            // got is in bytes, and dividing by the source's pixel size gives the number of pixels
            // that arrived.
            if (sbpp > 0)
                converter->ConvertPixels(target, buffer.data(), got / int32_t(sbpp));
        }
    }
    DoProgress(1);
}

void TSysBitmap::DrawBitmap(const TBitmap& source) {
    CopyRect(BoundsRect(), source, TPoint{0, 0});
}

void TSysBitmap::FillRect(const TRect& rect, TColorValue colour) {
    TRect r;
    if (IntersectRect(r, rect, BoundsRect())) {
        size_t bpp = size_t(BytesPerPixel());
        // Converted once for the whole fill, since each pixel gets the same bytes.
        std::vector<uint8_t> pixel = ConvertedColour(m_format, colour);
        // A pattern of whole pixels, at most 3072 bytes and at most one row of the rectangle,
        // grown by doubling.
        size_t limit = std::min((3072 / bpp) * bpp, size_t(r.Width()) * bpp);
        std::vector<uint8_t> pattern(pixel.begin(), pixel.begin() + std::ptrdiff_t(bpp));
        // For 4-byte pixels and a width of 1000 the limit is 3072: the pattern grows 4, 8, 16 and
        // so on to 2048, then by the missing 1024. For 3 bytes and a width of 5 it grows 3, 6, 12,
        // 15.
        while (pattern.size() < limit) {
            size_t add = std::min(pattern.size(), limit - pattern.size());
            pattern.insert(pattern.end(), pattern.begin(), pattern.begin() + std::ptrdiff_t(add));
        }
        size_t rowBytes = size_t(r.Width()) * bpp;
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            uint8_t* p = m_scanLines[size_t(y)] + size_t(r.Left) * bpp;
            // The pattern is a whole number of pixels, so each repeat starts on a pixel boundary.
            // A row of 4000 bytes takes 3072 and then the remaining 928.
            for (size_t done = 0; done < rowBytes; done += pattern.size())
                std::memcpy(p + done, pattern.data(), std::min(pattern.size(), rowBytes - done));
        }
    }
    // Reported also when the rectangle missed the bitmap and nothing was filled.
    DoProgress(1);
}

// ---- TRefBitmap, TCropBitmap, TSysDirectWrapper -------------------------------------------

TRefBitmap::TRefBitmap(TSize size, bool owned, TCommonObject* referenced, TScanLines scanLines,
                       TCommonPixelFormat* format)
    : TSysBitmap(size, std::move(scanLines), format), m_referenced(referenced), m_owned(owned) {}

TRect TRefBitmap::ClipToSource(const TRect& rect, const TSysBitmap* source,
                               const std::string& className) {
    TRect r;
    // The null test has to come first, as the intersection needs the source's bounds. What passes
    // has at least one pixel in common with the source.
    if (!source || !IntersectRect(r, rect, source->BoundsRect()))
        AssertFailed(className + ".Create - Bitmap is Empty");
    return r;
}

TRefBitmap::TRefBitmap(const TRect& rect, bool owned, TSysBitmap* source)
    : TSysBitmap(source ? source->PixelFormat() : nullptr), m_referenced(source), m_owned(owned) {
    // Must run before source is used below: the base was built with a null format for a missing
    // source, and this call turns that into the error.
    TRect r = ClipToSource(rect, source, ClassName());
    // The rows point into the source and no pixels are copied, so writing here changes the source.
    // With Left = 2 and 4 bytes per pixel, each pointer starts 8 bytes into its row, and row 0
    // here is row r.Top there.
    size_t offset = size_t(r.Left) * size_t(source->BytesPerPixel());
    TScanLines lines(size_t(r.Height()));
    for (int32_t j = 0; j < r.Height(); ++j)
        lines[size_t(j)] = source->ScanLine(r.Top + j) + offset;
    SetRowPointers(r.Width(), std::move(lines));
}

TOwned<TRefBitmap> TRefBitmap::CreateFromLines(TSize size, bool owned, TCommonObject* referenced,
                                               TScanLines scanLines, TCommonPixelFormat* format) {
    // The line count must equal the height, which the base constructor asserts. referenced is the
    // object that Dispose frees when owned is true.
    return TOwned<TRefBitmap>(
        new TRefBitmap(size, owned, referenced, std::move(scanLines), format));
}

const TBitmapClass* TRefBitmap::ClassInfo() {
    static const TBitmapClass info{"TRefBitmap", TSysBitmap::ClassInfo()};
    return &info;
}

void TRefBitmap::Dispose() {
    if (m_owned) {
        // The member is cleared before the object is freed, so a second Dispose finds null and
        // does not free it again. An object that is not owned is left to its owner.
        TCommonObject* referenced = std::exchange(m_referenced, nullptr);
        FreeObject(referenced);
    }
    TSysBitmap::Dispose();
}

const TBitmapClass* TCropBitmap::ClassInfo() {
    static const TBitmapClass info{"TCropBitmap", TRefBitmap::ClassInfo()};
    return &info;
}

TSysDirectWrapper::TSysDirectWrapper(TDirectBitmap* bitmap, bool owned)
    : TSysBitmap(bitmap ? bitmap->PixelFormat() : nullptr), m_bitmap(bitmap), m_owned(owned) {
    if (!bitmap) {
        // Ownership is dropped before failing, so this half-built wrapper lays no claim to the
        // bitmap. In DefaultBitmapFactory the caller's handle still owns it at this point.
        m_owned = false;
        FailFor(*this, ".Create - Bitmap not Assigned");
    }
    if (bitmap->Width() <= 0 || bitmap->Height() <= 0) {
        m_owned = false;
        FailFor(*this, ".Create - Bitmap is Empty");
    }
    TScanLines lines(size_t(bitmap->Height()));
    // Each row is a separate array, so the pointers are fetched one by one. Since the wrapper
    // shares these rows, drawing through it changes the TDirectBitmap itself.
    for (int32_t j = 0; j < bitmap->Height(); ++j)
        lines[size_t(j)] = bitmap->RowBytes(j);
    SetRowPointers(bitmap->Width(), std::move(lines));
}

const TBitmapClass* TSysDirectWrapper::ClassInfo() {
    static const TBitmapClass info{"TSysDirectWrapper", TSysBitmap::ClassInfo()};
    return &info;
}

void TSysDirectWrapper::Dispose() {
    // An owned TDirectBitmap takes the pixel rows with it, so no row pointer may be used after
    // this. The member is cleared first, as in TRefBitmap, so a repeated call frees nothing twice.
    if (m_owned) {
        TDirectBitmap* bitmap = std::exchange(m_bitmap, nullptr);
        FreeObject(bitmap);
    }
    TSysBitmap::Dispose();
}
