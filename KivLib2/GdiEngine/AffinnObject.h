// The affine texture mapper of the software renderer. A quad (TAffinn) is a parallelogram in
// window space, the affine image of a texture-space rectangle: either textured (a 24- or 32-bit
// picture level) or a fill (solid or a two-colour linear gradient). A layer (TAffinnType)
// collects one frame's quads, compares them with the last frame's, marks the 8x8 cells whose
// content may have changed, works out which cells an opaque quad hides, and renders only the
// changed cells, row by row in 16.16 fixed point. Platform-neutral; one drawing thread per
// layer. Perspective, clipping paths and other texture depths are left out.
#pragma once

#include "KivLib2/GdiEngine/GdiEffSurface.h"
#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class TAffinn;
class TSafeCriticalSection;

// One band (cell row) of a quad: outer span = the x range the quad touches anywhere in the 8
// rows; inner span = where every row of the band lies inside the quad shrunk by one texel.
struct TBandRecord {
    double OuterLeft = -10000.0;
    double InnerLeft = -10000.0;
    double InnerRight = -10000.0;
    double OuterRight = -10000.0;
    bool operator==(const TBandRecord&) const = default;
};

// A run routine draws band `band` of the quad over the pixels [xs, xe) of its target surface.
using TSpanRoutine = void (*)(const TAffinn& quad, int32_t band, int32_t xs, int32_t xe);

// Kinds of span routines, in the order the routine tables hold them.
enum TSpanKind : int {
    SpanOpaque32 = 0,
    SpanOpaque24 = 1,
    SpanTranslucent32 = 2,
    SpanTranslucent24 = 3
};

class TAffinn : public TCommonObject {
public:
    TAffinn();
    // Frees the edge strips and the blurred quad, and the texture unless it is not owned.
    void Dispose() override;

    // Texture := bitmap (24 or 32 bits; others are taken as no texture), source rectangle := the
    // whole bitmap, alpha := 32 bits.
    void SetTexture(TFastDIB* bitmap);
    TFastDIB* Texture() const { return m_texture; }
    // With a texture the rectangle is clipped to it. A different rectangle sets changed, so that
    // a new crop is drawn although the quad did not move.
    void SetSourceRect(const TRect& r);
    const TRect& SourceRect() const { return m_source; }
    // trunc(percent x 255 / 100) with percent held to 0..100 (NaN as 0). A different value sets
    // changed; going from above 0 to 0 sets geometry changed.
    void SetOpacity(double percent);
    int32_t Opacity() const { return m_opacity; }
    void SetSampling(bool smoothing, bool edgeSampling);
    // For a quad without texture.
    void SetAlphaFill(bool alpha);
    // Colours 0xAARRGGBB; direction (dx, dy) of the gradient in texture space.
    void SetGradient(uint32_t colour1, uint32_t colour2, TFloatPoint2 direction);
    // A text colour replaces the colour of 32-bit texels (their alpha stays); off restores the
    // picture's own colours.
    void SetTextColour(bool on, TFColor colour);
    // Geometry: the window position of texture point (0, 0) and the window displacement of one
    // texel step along u and v. Marks nothing; TAffinnType.AddQuad does.
    void SetQuad(TFloatPoint2 origin, TFloatPoint2 u, TFloatPoint2 v);
    // The band records for the target surface's cell rows: outer spans (k = 0), then inner.
    void ComputeSpans(int32_t k = 0);

    // The four edge strips of an anti-aliased picture of this quad's texture (made once; left,
    // right, top, bottom), and the quad of its blurred copy (made once). Their bitmaps are
    // copies, charged to the picture memory before they are made: EPictureMemory when refused,
    // and nothing is made then.
    void MakeEdgeStrips();
    TAffinn* EdgeStrip(int i) const { return m_strips[size_t(i)]; }
    TAffinn* BlurredQuad();
    TAffinn* ExistingBlurredQuad() const { return m_blurred; }
    // The same in two steps, so that the making (which may take long or be refused) needs no
    // lock and only the handing over does: made but not yet the quad's (empty when the quad
    // has them already or has no texture), then installed (ignored when the quad has them).
    std::array<TOwned<TAffinn>, 4> NewEdgeStrips() const;
    void InstallEdgeStrips(std::array<TOwned<TAffinn>, 4> strips);
    TOwned<TAffinn> NewBlurredQuad() const;
    void InstallBlurredQuad(TOwned<TAffinn> quad);
    // For another picture level: hands out the strips and the blurred quad (made from the old
    // texture; the caller frees them once no layer refers to them) and drops the texture
    // (freed when owned).
    std::vector<TAffinn*> TakeDerived();

    bool IsFill() const { return m_fill; }
    bool HasAlpha() const { return m_alpha; }
    bool IsOpaque() const { return !m_alpha && m_opacity == 255; }
    bool IsDegenerate() const { return m_degenerate; }
    const std::vector<TBandRecord>& Bands() const { return m_bands; }
    TGdiEffSurface* Target() const { return m_target; }
    TFloatPoint2 Origin() const { return m_origin; }
    TFloatPoint2 UAxis() const { return m_u; }
    TFloatPoint2 VAxis() const { return m_v; }
    TFixed DuDx() const { return m_dudx; }
    TFixed DvDx() const { return m_dvdx; }
    TFixed DuDy() const { return m_dudy; }
    TFixed DvDy() const { return m_dvdy; }

    // Marks the cells under the outer spans in the target surface.
    void MarkOuterCells() const;

    // Drawn with the inverse map: the 16.16 texture point of window point (x, y).
    TFixedPoint TexturePoint(double x, double y) const;

    uint8_t Changed = 0;
    uint8_t GeometryChanged = 0;
    uint8_t TextureNotOwned = 0;
    // The picture memory an owned texture holds (given back when the texture goes).
    TPictureCharge TextureCharge;
    // A picture left out for want of memory is tried again when this says so; one whose level
    // failed otherwise is not tried again while its image lives.
    TPictureRetry Retry;
    bool Failed = false;
    // The drawer frame in which the quad was last used, and the picture level it draws.
    int32_t FrameMark = 0;
    int32_t Level = 0;
    // Set (under the owner's release lock) once the quad's owner is gone: never drawn again.
    bool Released = false;

private:
    friend class TAffinnType;
    friend struct TAffinnSpans;
    void InstallRoutines();
    void ComputeGradientSteps();
    void AttachTo(TGdiEffSurface* surface);

    TGdiEffSurface* m_target = nullptr;
    TFastDIB* m_texture = nullptr;
    TFloatPoint2 m_origin;
    TFloatPoint2 m_u{1, 0};
    TFloatPoint2 m_v{0, 1};
    double m_invDet = 1.0;
    TFixed m_dudx = FixedOne, m_dvdx = 0, m_dudy = 0, m_dvdy = FixedOne;
    TRect m_source;
    int32_t m_opacity = 255;
    bool m_smoothing = false;
    bool m_edgeSampling = false;
    bool m_alpha = false;
    bool m_fill = true;
    bool m_degenerate = false;
    bool m_textColourOn = false;
    TFColor m_textColour{255, 255, 255};
    TFloatPoint2 m_gradStart;
    float m_gradScale = 1.0f;
    TFloatPoint2 m_gradDir;
    // Per channel (blue, green, red, alpha) the 16.16 change per window pixel in x and in y.
    std::array<TFixed, 4> m_gradStepX{};
    std::array<TFixed, 4> m_gradStepY{};
    std::array<uint8_t, 4> m_colour1{0, 0, 0, 255};
    std::array<uint8_t, 4> m_colour2{0, 0, 0, 255};
    std::vector<TBandRecord> m_bands;
    // The surface the quad was attached to before (compared, never used) and its spans there.
    TGdiEffSurface* m_previousTarget = nullptr;
    std::vector<TBandRecord> m_previousBands;
    std::array<TSpanRoutine, 4> m_edge{};
    std::array<TSpanRoutine, 4> m_interior{};
    std::array<TAffinn*, 4> m_strips{};
    TAffinn* m_blurred = nullptr;
};

// One layer. The quads are not owned; the surface is.
class TAffinnType : public TCommonObject {
public:
    explicit TAffinnType(TOwned<TGdiEffSurface> surface);
    void Dispose() override;

    // Adds a quad to this frame at origin with the axes; marks its old cells when it moved.
    void AddQuad(TAffinn* quad, TFloatPoint2 origin, TFloatPoint2 vAxis, TFloatPoint2 uAxis);
    // Compares, marks, computes owners, calls the compose callback, renders the changed cells.
    // With a release lock, quads released before the call are dropped from this frame, and the
    // lock is held while quads are rendered so that no picture goes away under the renderer.
    void Finish(TSafeCriticalSection* releaseLock = nullptr);
    // Marks cleared; this frame's quads become the last frame's, their flags cleared.
    void EndFrame();

    TGdiEffSurface* Surface() const { return m_surface.get(); }
    const std::vector<TAffinn*>& LastFrame() const { return m_last; }
    const std::vector<TAffinn*>& ThisFrame() const { return m_this; }
    bool Holds(const TAffinn* quad) const;

    uint8_t Changed = 0;
    uint8_t Visible = 0;
    // Called by Finish between marking and rendering (the overlay's compose step).
    std::function<void()> Compose;
    // Changed cells are cleared to black before rendering, so a moving object leaves no trail;
    // the overlay turns it off, as its changed cells receive the layer below.
    bool ClearsChangedCells = true;

private:
    void CompareLists();
    void Render();

    std::vector<TAffinn*> m_last;
    std::vector<TAffinn*> m_this;
    TOwned<TGdiEffSurface> m_surface;
};

// Whether opaque one-colour fills whose axes follow the window's (boxes neither rotated nor
// sheared) are drawn as rectangles, the default, or through the general fill loop; both give
// the same pixels. For the tests and benchmarks that compare the two; set while no layer
// renders.
void SetRectangleFills(bool on);

// The bytes of a DIB of w x h pixels at `bits` per pixel, rows padded to 4 bytes.
int64_t DibBytes(int32_t width, int32_t height, int32_t bits);

// The blurred copy of a 24- or 32-bit bitmap: each pixel the average (sum >> 2) of itself, its
// right neighbour and the two pixels below them, per channel; the bottom row and the rightmost
// column copied unchanged. Same size, bit count and row order.
TOwned<TFastDIB> MakeBlurredCopy(const TFastDIB& source);

// The four edge-strip bitmaps (32 bits) of a picture: left and right 2 x (height + 2), top and
// bottom (width - 1) x 2. Index 0 left, 1 right, 2 top, 3 bottom.
std::array<TOwned<TFastDIB>, 4> MakeEdgeStripBitmaps(const TFastDIB& picture);
