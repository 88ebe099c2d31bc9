// Pixel routines over TSysBitmap rows: bilinear stretching, halving for mip levels, quarter
// and half turns, smoothing, greying, alpha masks from brightness, tiling and straight-alpha
// blending. Platform-neutral, integer arithmetic only. Works on "R8G8B8" (blue, green, red)
// and "A8R8G8B8" (blue, green, red, straight alpha) bitmaps; no palettes, no 16-bit pixels.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"

#include <cstdint>
#include <vector>

// Contract for every routine here: the caller's thread, no lock (bitmaps have none); wrong
// formats or sizes are failed assertions (EAbort). Long routines call DoProgress of the
// bitmap they read (or change in place) with the fraction done before each row and leave
// the remaining rows untouched when it answers false. Empty bitmaps and empty rectangles
// do nothing. Sizes are only limited by the 32-bit coordinates; nothing overflows at widths
// above 32768.

// Bilinear stretch (16.16 fixed point) of the whole source onto the whole destination; both
// 3 (or both 4) bytes per pixel; alpha is interpolated like a colour. DoProgress(1) at the
// end.
void StretchBilinear24(const TSysBitmap& source, TSysBitmap& dest);
void StretchBilinear32(const TSysBitmap& source, TSysBitmap& dest);

// Sets the alpha byte inside the clipped rectangle (4 bytes per pixel); progress per row and
// no final call.
void FillAlphaRect(TSysBitmap& bitmap, const TRect& rect, uint8_t alpha);

// In place inside the clipped rectangle: each pixel but the last column averaged with its
// right neighbour, then each pixel but the last row with the pixel below (per channel,
// sum shr 1); progress over twice the rows.
void SmoothRect32(TSysBitmap& bitmap, const TRect& rect);
void SmoothRect24(TSysBitmap& bitmap, const TRect& rect);

// The next mip level: destination (x, y) is the 3x3 binomial filter (1 2 1 / 2 4 2 / 1 2 1,
// div 16) around source (2x, 2y), neighbours clamped to the source's edges. Both bitmaps 3
// (or 4) bytes per pixel. Progress steps of 1 / (destination height + half the source
// height), DoProgress(1) at the end.
void HalveBitmap24(const TSysBitmap& source, TSysBitmap& dest);
void HalveBitmap32(const TSysBitmap& source, TSysBitmap& dest);

// The same halving a row at a time, for a reader that has the source rows one by one and
// never the whole source: Make writes destination row y from the source rows 2y - 1, 2y and
// 2y + 1, each clamped to the source by the caller (the rows of a picture of one row are all
// that row). Pixel for pixel what HalveBitmap24 / HalveBitmap32 make. No progress; keeps its
// scratch row between calls, so one instance serves a whole picture on one thread.
class THalvingRow {
public:
    // 3 or 4 bytes per pixel (failed assertion otherwise).
    THalvingRow(int32_t sourceWidth, int32_t destWidth, int32_t bytesPerPixel);
    void Make(const uint8_t* above, const uint8_t* centre, const uint8_t* below, uint8_t* out);

private:
    int32_t m_sourceWidth;
    int32_t m_destWidth;
    int32_t m_bytesPerPixel;
    std::vector<uint16_t> m_sums; // the vertical sums of the source row, per byte
};

// "R8G8B8" into an "A8R8G8B8" bitmap of the same size: alpha = max(red, green, blue), at
// least 1; colour white when the whole picture is grey, else each channel x 255 div alpha.
void MaskFromRGB24(const TSysBitmap& source, TSysBitmap& dest);
// "A8R8G8B8": true when every alpha is 0 or every alpha is 255; grey tells whether every
// pixel is grey (its colour channels differ pairwise by less than 3) and is meaningful only
// when the answer is true.
bool IsAlphaUniform(const TSysBitmap& bitmap, bool& grey);
// "A8R8G8B8", in place: the second step of MaskFromRGB24, white when `white` is set.
void AlphaFromBrightness(TSysBitmap& bitmap, bool white);

// In place: pixel (x, y) exchanged with (w - 1 - x, h - 1 - y); progress 2/h per row pair.
void Rotate180Bitmap32(TSysBitmap& bitmap);
void Rotate180Bitmap24(TSysBitmap& bitmap);
// Quarter turns; the destination is source height wide and source width high.
// Clockwise: destination (i, j) = source (j, h - 1 - i); counter-clockwise: destination
// (i, j) = source (w - 1 - j, i).
void RotateClockwise24(const TSysBitmap& source, TSysBitmap& dest);
void RotateClockwise32(const TSysBitmap& source, TSysBitmap& dest);
void RotateCounterClockwise24(const TSysBitmap& source, TSysBitmap& dest);
void RotateCounterClockwise32(const TSysBitmap& source, TSysBitmap& dest);

// 4 bytes per pixel, anything else untouched: blue, green and red become their average
// (div 3), alpha kept; GrayscaleFaded also divides alpha by 4. No progress.
void GrayscaleBitmap(TSysBitmap& bitmap);
void GrayscaleFaded(TSysBitmap& bitmap);

// Fills the target rectangle with copies of the source's tile rectangle, the pattern moved
// by the offset (both bitmaps 4 bytes per pixel). A tile of width or height 0 draws nothing.
void TiledCopy(TSysBitmap& dest, const TSysBitmap& source, const TRect& target, TPoint offset,
               const TRect& tile);
// Tiles the target rectangle from its top-left corner, drawing only inside clip.
void TiledCopyClipped(TSysBitmap& dest, const TSysBitmap& source, const TRect& target,
                      const TRect& clip, const TRect& tile);

// Straight-alpha "over" of a source area onto the destination, both "A8R8G8B8"; the area is
// clipped like a copy (ClipCopyRects). False when nothing remains. The blend table is made
// on the first call (any thread; made once) and lives until the program ends.
bool BlendBitmap(TSysBitmap& dest, int32_t destX, int32_t destY, const TSysBitmap& source,
                 int32_t sourceX, int32_t sourceY, int32_t width, int32_t height);
// One entry of the blend table for (destination alpha, source alpha).
struct TBlendEntry {
    uint8_t Alpha;       // result alpha r
    uint8_t DestWeight;  // da x (255 - sa) div 255
    uint32_t Reciprocal; // round(2^20 / r), 4113 for r = 255; 0 for r = 0
};
const TBlendEntry& BlendTableEntry(uint8_t destAlpha, uint8_t sourceAlpha);
