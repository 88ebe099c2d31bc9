/*
 * Shows one step of a push, slide or fade by copying or blending 24-bit pixel rows of two sources
 * into the output. The factories map the caller's kind to an internal one, and the constructor
 * derives the step range from it. Draw then turns progress into a whole step k inside that range
 * and picks the copy for the kind. The moving kinds rebuild the common area from k alone, so their
 * steps may come in any order. A fade also carries FadeParity from call to call and, with
 * unchanged sources, needs two draws at the same k to complete a picture.
 */
#include "KivLib2/GdiEngine/GdiPushSlideFade.h"

#include "KivLib2/GdiEngine/GdiRowBlend.h"

#include <algorithm>
#include <cstring>

TGdiPushSlideFadeEffects::TGdiPushSlideFadeEffects(TGdiEffSurface* output, int32_t kind,
                                                   TGdiEffSurface* first, TGdiEffSurface* second)
    : Kind(kind) {
    Output = output;
    SourceA = second;
    SourceB = first;
    m_width = std::min({output->Width(), first->Width(), second->Width()});
    m_height = std::min({output->Height(), first->Height(), second->Height()});
    const double W = m_width, H = m_height;
    switch (kind) {
    case PushHorizontal:
    case SlideFromLeft:
        // SetRange takes the end first: with W = 21 this range runs from RangeStart 0 to RangeEnd
        // 20. The right and top slides run downward instead, because their k is the line at which
        // the copy of A begins.
        SetRange(W - 1, 0);
        break;
    case PushVertical:
    case SlideFromBottom:
        SetRange(H - 1, 0);
        break;
    case SlideFromRight:
        SetRange(0, W - 1);
        break;
    case SlideFromTop:
        SetRange(0, H - 1);
        break;
    default:
        SetRange(256, 0);
        break;
    }
}

TOwned<TGdiPushSlideFadeEffects> TGdiPushSlideFadeEffects::CreatePush(TGdiEffSurface* output,
                                                                      int32_t kind,
                                                                      TGdiEffSurface* first,
                                                                      TGdiEffSurface* second) {
    return TOwned<TGdiPushSlideFadeEffects>(
        new TGdiPush(output, kind == 2 ? PushVertical : PushHorizontal, first, second));
}

TOwned<TGdiPushSlideFadeEffects> TGdiPushSlideFadeEffects::CreateSlide(TGdiEffSurface* output,
                                                                       int32_t kind,
                                                                       TGdiEffSurface* first,
                                                                       TGdiEffSurface* second) {
    // The public slide kinds are not in the order of the internal constants: kind 3 reads kinds[2]
    // and becomes SlideFromBottom, which is 4.
    static constexpr int32_t kinds[] = {SlideFromLeft, SlideFromRight, SlideFromBottom,
                                        SlideFromTop};
    const int32_t internal = kind >= 1 && kind <= 4 ? kinds[kind - 1] : SlideFromLeft;
    TOwned<TGdiPushSlideFadeEffects> e(new TGdiSlide(output, internal, first, second));
    // CopyRows dereferences both bitmaps, so an empty common area is kept away from it.
    if (e->m_width > 0 && e->m_height > 0)
        e->CopyRows(*first, 0, 0, e->m_height);
    return e;
}

TOwned<TGdiPushSlideFadeEffects> TGdiPushSlideFadeEffects::CreateFade(TGdiEffSurface* output,
                                                                      TGdiEffSurface* first,
                                                                      TGdiEffSurface* second) {
    return TOwned<TGdiPushSlideFadeEffects>(new TGdiFade(output, Fade, first, second));
}

// Columns [from, from + count) of the source onto [to, to + count) of the output.
void TGdiPushSlideFadeEffects::CopyColumns(const TGdiEffSurface& source, int32_t from, int32_t to,
                                           int32_t count) {
    // A push at its end asks for zero columns of B. A negative count would turn into a huge length
    // in the size_t cast.
    if (count <= 0)
        return;
    const TFastDIB& src = *source.Bitmap();
    const TFastDIB& out = *Output->Bitmap();
    for (int32_t y = 0; y < m_height; ++y)
        std::memmove(out.ScanLine(out.RowCount() - 1 - y) + size_t(to) * 3,
                     src.ScanLine(src.RowCount() - 1 - y) + size_t(from) * 3, size_t(count) * 3);
}

// Storage rows, counted from the bottom row of the picture.
void TGdiPushSlideFadeEffects::CopyRows(const TGdiEffSurface& source, int32_t from, int32_t to,
                                        int32_t count) {
    const TFastDIB& src = *source.Bitmap();
    const TFastDIB& out = *Output->Bitmap();
    // Skipping surplus bottom rows aligns the surfaces at their top edge, as CopyColumns does: a
    // bitmap of 15 rows with m_height 13 starts at storage row 2.
    const int32_t srcBase = src.RowCount() - m_height, outBase = out.RowCount() - m_height;
    for (int32_t i = 0; i < count; ++i)
        std::memmove(out.ScanLine(outBase + to + i), src.ScanLine(srcBase + from + i),
                     size_t(m_width) * 3);
}

void TGdiPushSlideFadeEffects::Draw(float progress) {
    if (Output == nullptr || SourceA == nullptr || SourceB == nullptr ||
        Output->Bitmap() == nullptr || SourceA->Bitmap() == nullptr ||
        SourceB->Bitmap() == nullptr || m_width <= 0 || m_height <= 0)
        return;
    // A step outside the range would index past the surfaces.
    const int32_t k = std::clamp(SaturatingTrunc(progress), std::min(RangeStart, RangeEnd),
                                 std::max(RangeStart, RangeEnd));
    Step = k;
    Output->MarkAll();
    const TGdiEffSurface& a = *SourceA;
    const TGdiEffSurface& b = *SourceB;
    switch (Kind) {
    case PushHorizontal: {
        // With W = 21 and k = 5, A's columns 15 to 20 land on 0 to 5 and B's columns 0 to 14 on 6
        // to 20.
        const int32_t end = RangeEnd;
        CopyColumns(a, end - k, 0, k + 1);
        CopyColumns(b, 0, k + 1, end - k);
        break;
    }
    case PushVertical: {
        // Rows count from the bottom, so A enters there and lifts B: with H = 13 and k = 5, A's
        // rows 7 to 12 land on 0 to 5.
        const int32_t end = RangeEnd;
        CopyRows(a, end - k, 0, k + 1);
        CopyRows(b, 0, k + 1, end - k);
        break;
    }
    case SlideFromLeft: {
        // Both copies cover column k and B comes second, so A shows on columns 0 to k - 1 and step
        // 0 is purely B.
        const int32_t end = RangeEnd;
        CopyColumns(a, end - k, 0, k + 1);
        CopyColumns(b, k, k, end - k + 1);
        break;
    }
    case SlideFromRight: {
        // Here too column k goes to B, which is copied last; at k = RangeStart that leaves nothing
        // of A.
        const int32_t start = RangeStart;
        CopyColumns(a, 0, k, start - k + 1);
        CopyColumns(b, 0, 0, k + 1);
        break;
    }
    case SlideFromBottom: {
        const int32_t end = RangeEnd;
        CopyRows(a, end - k, 0, k + 1);
        CopyRows(b, k, k, end - k + 1);
        break;
    }
    case SlideFromTop: {
        const int32_t start = RangeStart;
        CopyRows(a, 0, k, start - k + 1);
        CopyRows(b, 0, 0, k + 1);
        break;
    }
    default:
        DrawFade(k);
        break;
    }
}

void TGdiPushSlideFadeEffects::DrawFade(int32_t k) {
    const TFastDIB& out = *Output->Bitmap();
    const TFastDIB& a = *SourceA->Bitmap();
    const TFastDIB& b = *SourceB->Bitmap();
    int32_t first = FadeParity, stride = 2;
    if (SourceA->Changed || SourceB->Changed) {
        SourceA->MarkAll();
        SourceB->MarkAll();
        first = 0;
        stride = 1;
    }
    const int32_t outBase = out.RowCount() - m_height, aBase = a.RowCount() - m_height,
                  bBase = b.RowCount() - m_height;
    // Weight 0 gives B and 256 gives A. With stride 2 the skipped rows keep the blend of an
    // earlier step until the next Draw.
    for (int32_t row = first; row < m_height; row += stride)
        BlendRow(out.ScanLine(outBase + row), a.ScanLine(aBase + row), b.ScanLine(bBase + row), k,
                 size_t(m_width) * 3);
    // The parity flips after a full blend as well, so the next alternating pass may begin on
    // either row.
    FadeParity ^= 1;
}
