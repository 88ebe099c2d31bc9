// The Direct3D application layer over the abstract 3D device: one TD3DApp holding the
// engine, a TD3DScreen per drawer owning the renderer, the render-target stack and the
// projection, TVertexBuffer batches of textured, coloured triangles and TCustomTexture with
// power-of-two sizes and box-filtered mip levels. Every device object registers with its
// owner so that a lost device is handled by releasing everything at once and initialising
// again; the device is never reset in place. Platform-neutral.
//
// Failed device calls raise ED3DError (the operation's name, the renderer's result state);
// misuse is a failed assertion (EAbort). No locks: the drawer serialises device creation,
// release and uploads, and drawing runs on one thread at a time.
#pragma once

#include "KivLib2/3DBasics/kiv3DDevice.h"
#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <functional>
#include <string>
#include <vector>

// min, 2 * min, 4 * min, ... while not above max (empty for min <= 0).
std::vector<int32_t> PowerOfTwoSizes(int32_t min, int32_t max);
// Covers length with pieces of the allowed sizes (ascending): the largest size not above the
// remainder (the smallest when none fits) until nothing remains, then equal last pieces
// merged while their double is allowed. Largest first; empty for a length <= 0.
std::vector<int32_t> SplitLengthIntoSizes(int32_t length, const std::vector<int32_t>& sizes);
// The smallest power of two >= n and at least 32, scale = 1 / size; 0 and 0 for n <= 0.
int32_t TextureSizeFor(int32_t n, double& scale);
// The next mip level: each destination pixel is the per-channel average of the 2 x 2 source
// block at twice its position. A one-pixel-wide or -high source repeats its edge, so a
// destination of max(1, w / 2) x max(1, h / 2) never reads outside the source. Both bitmaps
// must be "A8R8G8B8" and the source not empty (failed assertions).
void HalveBitmapBox(const TSysBitmap& source, TSysBitmap& dest);

class TD3DObjectList;

// A device resource registered with its owner. Derived constructors call Register once they
// are complete; Dispose detaches the object and releases its resources.
class TD3DObject : public TCommonObject {
public:
    void Dispose() override;
    virtual void ReleaseAll() { ReleaseResources(); }
    virtual TD3DObjectList* GetOwner() = 0;
    // The owner let go of the object: it forgets it.
    virtual void OwnerDetached() = 0;
    virtual void ReleaseResources() = 0;
    // Unlinks from the owner (consistency checks are assertions) and forgets it.
    void Detach();

    TD3DObject* Prev = nullptr;
    TD3DObject* Next = nullptr;

protected:
    // Appends the object at its owner's end when it has one.
    void Register();
};

class TD3DObjectList : public TD3DObject {
public:
    void Dispose() override;
    // Registered objects first (device objects go before the renderer that made them), then
    // the list's own resources.
    void ReleaseAll() override;
    void DetachAll();
    int32_t RegisteredCount() const;

    TD3DObject* First = nullptr;
    TD3DObject* Last = nullptr;
};

class TD3DScreen;
class TCustomTexture;

class TD3DApp : public TD3DObjectList {
public:
    // Engine from the 3D engine factory hook (nil when Direct3D cannot be used).
    TD3DApp();
    void Dispose() override;
    TD3DObjectList* GetOwner() override { return nullptr; }
    void OwnerDetached() override {}
    void ReleaseResources() override { Engine.reset(); }
    // Asks the engine; when it fails the engine is dropped (the application has none then).
    bool ReadDisplayMode(T3DDisplayMode& mode, int32_t adapter);

    TOwned<T3DEngine> Engine;
    // Makes the renderer of a screen (default: the engine's CreateRenderer).
    std::function<T3DRenderer*(const T3DRendererParams&)> CreateRendererHook;
    // Runs a release routine (default: at once); the drawer may defer it to its own thread.
    std::function<void(const std::function<void()>&)> ReleaseHook;
};

bool HasEngine(const TD3DApp* app);

struct TRenderTargetWrapper {
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
    T3DSurface* Surface = nullptr;
};

class TVertexBuffer;

class TD3DScreen : public TD3DObjectList {
public:
    // The application and its engine must exist (failed assertion).
    explicit TD3DScreen(TD3DApp* app);
    void Dispose() override;
    TD3DObjectList* GetOwner() override { return App; }
    void OwnerDetached() override { App = nullptr; }
    void ReleaseResources() override;
    void FreeRenderer();

    // Records operation and status; a non-zero status raises ED3DError(operation, status),
    // but OutOfMemory raises EPictureMemory: the device is fine, a resource could not be had.
    void Check(const std::string& operation, uint8_t status);
    void InitDevice(void* window, const TRect& rect, bool exclusive);
    void ReleaseDevice() { ReleaseAll(); }

    void BeginScene();
    void EndScene(bool present);
    void Clear(uint32_t colour);
    void FillRect(uint32_t colour, const TRect& rect);
    TRect GetTargetRect();
    int32_t GetTargetDepth() const { return int32_t(Targets.size()); }
    void SetViewPort(const TRect& rect, float minZ, float maxZ);
    // A texture's level 0 becomes the target at the offset; nil returns to the target below.
    void SetRenderTarget(TCustomTexture* texture, int32_t offsetX = 0, int32_t offsetY = 0);
    // Back to the back buffer, dropping every target pushed above it; true when there were
    // any (the view and projection are then the back buffer's own).
    bool ResetTargets();
    void SetProjection(float x, float y, float w, float h);
    void SetProjection2D(float x, float y, float w, float h, float refW, float refH);
    // Pixel position (x right, y down, z away) in device coordinates.
    TPoint3F ToDevice(const TPoint3F& p) const;

    void DrawColoredTriangle(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3,
                             uint32_t c1, uint32_t c2, uint32_t c3);
    void DrawColoredTriangle2D(const TPoint2F& p1, const TPoint2F& p2, const TPoint2F& p3,
                               uint32_t c1, uint32_t c2, uint32_t c3);
    // One quad of up to seven stages, all with the same source rectangle in texels: its
    // corner (u, v) goes to position + (u - pivot.x) * axisX + (v - pivot.y) * axisY.
    void DrawTexturedQuad(TCustomTexture* const* textures, int32_t stageCount,
                          const TPoint3F& position, const TPoint2F& pivot, const TPoint3F& axisX,
                          const TPoint3F& axisY, const TRectF& source);
    void DrawTextures(TCustomTexture* const* textures, int32_t stageCount, const TPoint2F& position,
                      const TPoint2F& pivot, const TPoint2F& axisX, const TPoint2F& axisY,
                      const TRectF& source);
    // The same quad with a colour per corner (left-top, right-top, left-bottom,
    // right-bottom), always modulated.
    void DrawColoredTexturedQuad(TCustomTexture* const* textures, const uint32_t colours[4],
                                 const TPoint3F& position, const TPoint2F& pivot,
                                 const TPoint3F& axisX, const TPoint3F& axisY, const TRectF& source,
                                 int32_t stageCount);

    TD3DApp* App;
    T3DDisplayMode Mode;
    TOwned<T3DRenderer> Renderer;
    TOwned<TVertexBuffer> Batch;
    T3DRendererParams Params;
    int32_t MaxTexWidth = 0;
    int32_t MaxTexHeight = 0;
    uint8_t LastStatus = ResultOk;
    std::string LastOperation;
    bool Exclusive = false;
    void* Window = nullptr;
    TRect ScreenRect;
    int32_t ProjWidth = 0;
    int32_t ProjHeight = 0;
    std::vector<TRenderTargetWrapper> Targets;
    int32_t TargetOffsetX = 0;
    int32_t TargetOffsetY = 0;
    int32_t Adapter = 0;

private:
    void QuadVertices(TCustomTexture* const* textures, int32_t stageCount, const TPoint3F& position,
                      const TPoint2F& pivot, const TPoint3F& axisX, const TPoint3F& axisY,
                      const TRectF& source, const uint32_t colours[4], bool modulate);
    // Viewport and projection for the current top of the target stack.
    void SelectTargetView();
};

// The smallest texture limit a device must offer; below it InitDevice fails.
constexpr int32_t MinDeviceTextureSize = 256;

class TVertexBuffer : public TD3DObject {
public:
    // A nil screen raises ED3DError("Screen Not Assigned", 3).
    explicit TVertexBuffer(TD3DScreen* screen);
    TD3DObjectList* GetOwner() override { return Screen; }
    void OwnerDetached() override { Screen = nullptr; }
    void ReleaseResources() override;

    void Allocate(int32_t triangles, int32_t stages);
    // Opens a batch over stageCount textures; the map takes positions to stage-0 texels
    // (p = origin + u * axisA + v * axisB).
    void SetTextures(TCustomTexture* const* textures, const TPoint2F& axisA, const TPoint2F& axisB,
                     const TPoint2F& origin, int32_t stageCount);
    void BeginUntextured();
    void SetTileTexture(TCustomTexture* texture, const TPoint2F& axisA, const TPoint2F& axisB,
                        const TPoint2F& origin);
    // Texture coordinates in texels per stage and vertex: uv[stage * 3 + vertex].
    void AddTriangle(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3, uint32_t c1,
                     uint32_t c2, uint32_t c3, const TPoint2F* uv, int32_t stages);
    void AddMappedTriangle2D(const TPoint2F& p1, const TPoint2F& p2, const TPoint2F& p3,
                             uint32_t c1, uint32_t c2, uint32_t c3, const TPoint2F& s1,
                             const TPoint2F& s2, const TPoint2F& s3);
    void AddMappedTriangle(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3, uint32_t c1,
                           uint32_t c2, uint32_t c3);
    void AddMappedTriangleAlpha(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3,
                                float a1, float a2, float a3);
    void AddMappedTriangle3D(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3,
                             uint32_t c1, uint32_t c2, uint32_t c3, const TPoint2F& s1,
                             const TPoint2F& s2, const TPoint2F& s3);
    // Draws what is batched; the batch is empty afterwards, whether the draw worked or not.
    void Flush();
    // Drops what is batched without drawing it.
    void Discard();

    TD3DScreen* Screen;
    TOwned<T3DVertexList> VertexList;
    int32_t Capacity = 0;
    int32_t Limit = 0;
    int32_t Count = 0;
    std::vector<TCustomTexture*> Textures;
    TFrame2 Mapping;
    std::vector<T3DSourceVertex> Vertices;
    int32_t StageCount = 0;
    bool Blend = true;
    bool Modulate = false;
    uint32_t BaseColour = 0xFF000000u;

private:
    // Room for one more triangle: mapped variants flush and reopen with the same textures.
    void MakeRoom();
    T3DSourceVertex* NextTriangle(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3,
                                  uint32_t c1, uint32_t c2, uint32_t c3);
    void MapStage0(T3DSourceVertex& v, const TPoint2F& p) const;
    T3DRenderer& RendererOf(const char* operation);
};

// What a plain texture of w x h texels holds: 4 bytes a texel, with its mip chain down to 1 x 1
// when `mipMaps`.
int64_t PlainTextureBytes(int32_t width, int32_t height, bool mipMaps);

class TCustomTexture : public TD3DObject {
public:
    // A nil screen raises ED3DError("Screen Not Assigned", 3).
    explicit TCustomTexture(TD3DScreen* screen);
    TD3DObjectList* GetOwner() override { return Screen; }
    void OwnerDetached() override { Screen = nullptr; }
    // The device texture goes, and its bytes go back to the picture memory.
    void ReleaseResources() override {
        Texture.reset();
        Charge.Reset();
    }

    // Made on first use (filled for Kind 0); nil while no size is set or without a device.
    // A plain texture (Kind 0) is a picture: its bytes are taken from the picture memory
    // before it is made, twice (see Charge); a refusal, or a device without memory for it,
    // raises EPictureMemory and leaves no texture.
    virtual T3DTexture* GetTexture();
    virtual void SetSize(int32_t width, int32_t height);
    // Fills the locked level 0 (TexWidth x TexHeight, row 0 at the top of the picture).
    virtual void FillLevel0(TSysBitmap& level0) = 0;
    virtual void FillLevels();
    virtual void Preload();
    virtual void Draw2D(const TPoint2F& position, const TPoint2F& pivot, const TRectF& source,
                        const TPoint2F& axisX, const TPoint2F& axisY);
    virtual void Draw3D(const TPoint3F& position, const TPoint2F& pivot, const TRectF& source,
                        const TPoint3F& axisX, const TPoint3F& axisY);
    void SetMipMaps(bool on);
    void SetKind(uint8_t kind);
    // The clamped rectangle (picture rows, bottom-up) of a level locked, or false when empty.
    bool LockLevel(const TRect& rect, TRefBitmap*& bitmap, int32_t level);
    // Level i of the device texture: max(1, TexWidth >> i) x max(1, TexHeight >> i).
    TSize LevelSize(int32_t level) const;

    TD3DScreen* Screen;
    TOwned<T3DTexture> Texture;
    // The picture memory a plain texture holds while it exists. Plain textures live in the
    // managed pool, so the runtime keeps a copy of every level inside the process; under Wine
    // the GL driver keeps one more of its own, also inside the process: both are counted.
    // Render targets (Kind other than 0) are the drawer's own buffers and count nothing.
    TPictureCharge Charge;
    uint8_t Kind = TextureKindPlain;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t TexWidth = 0;
    int32_t TexHeight = 0;
    double UScale = 0;
    double VScale = 0;
    bool MipMaps = false;
    bool MipMapsEver = false;
    bool Translucent = false;
    bool NoFiltering = false;
    uint8_t Alpha = 255;
};
