/*
 * Manages Direct3D drawing as a chain of owners: an application holds the engine and a list of
 * screens, and a screen holds the renderer, a stack of render targets, a vertex batch and a list
 * of textures and batches. InitDevice has to succeed before anything can be drawn. A draw call
 * opens the batch with its textures, adds triangles converted to device units and flushes them,
 * and at that point missing device textures are created and filled. Device results go through
 * TD3DScreen::Check, which turns failures into exceptions. Releasing frees device resources but
 * keeps the objects registered, so textures come back on their next use.
 */
#include "KivLib2/3DBasics/kivD3DApp.h"

#include "RixLib/Graphics/rixPixelFormats.h"

#include <algorithm>
#include <string>

// Doubles from min while the value is at most max, so 32 and 200 give 32, 64, 128. A min of zero
// or below gives an empty list, since doubling zero would never end.
std::vector<int32_t> PowerOfTwoSizes(int32_t min, int32_t max) {
    std::vector<int32_t> sizes;
    // The counter has 64 bits so that doubling a value above 2^30 does not overflow before the
    // comparison with max.
    for (int64_t s = min; min > 0 && s <= max; s *= 2)
        sizes.push_back(int32_t(s));
    return sizes;
}

// Covers length with pieces from sizes, which must be in ascending order; the last piece may reach
// beyond the end. With sizes 32, 64, 128 a length of 100 first gives 64, 32, 32. The two 32s join
// to 64, then the two 64s to 128, so a single piece is left.
std::vector<int32_t> SplitLengthIntoSizes(int32_t length, const std::vector<int32_t>& sizes) {
    std::vector<int32_t> pieces;
    if (sizes.empty() || sizes.front() <= 0)
        return pieces;
    for (int64_t rest = length; rest > 0;) {
        int32_t piece = sizes.front();
        // The last size that fits wins, which is the largest one because of the ascending order.
        // When none fits, the smallest is used and rest drops below zero, ending the loop.
        for (int32_t s : sizes)
            if (s <= rest)
                piece = s;
        pieces.push_back(piece);
        rest -= piece;
    }
    // Joins equal pieces at the end as long as the doubled size is on offer. A join can make a new
    // equal pair, hence the loop.
    while (pieces.size() >= 2 && pieces[pieces.size() - 1] == pieces[pieces.size() - 2] &&
           std::find(sizes.begin(), sizes.end(), int64_t(pieces.back()) * 2) != sizes.end()) {
        pieces.pop_back();
        pieces.back() *= 2;
    }
    return pieces;
}

// Rounds up to a power of two of at least 32 and returns in scale the factor from pixels to
// texture coordinates. For n = 100 the size is 128 and the scale 1/128. For n <= 0 both are 0,
// which GetTexture takes as nothing to create.
int32_t TextureSizeFor(int32_t n, double& scale) {
    if (n <= 0) {
        scale = 0;
        return 0;
    }
    int64_t size = 32;
    while (size < n)
        size *= 2;
    scale = 1.0 / double(size);
    return int32_t(size);
}

// Each output pixel is the average of a 2 by 2 block, channel by channel and rounded down.
// Positions past the last row or column are clamped to it, so a source one pixel wide or high
// still works by counting that pixel twice.
void HalveBitmapBox(const TSysBitmap& source, TSysBitmap& dest) {
    Assert(source.PixelFormat() && source.PixelFormat()->Name() == "A8R8G8B8",
           "HalveBitmapBox: source is not A8R8G8B8");
    Assert(dest.PixelFormat() && dest.PixelFormat()->Name() == "A8R8G8B8",
           "HalveBitmapBox: dest is not A8R8G8B8");
    Assert(source.Width() > 0 && source.Height() > 0, "HalveBitmapBox: empty source");
    const int32_t lastX = source.Width() - 1;
    const int32_t lastY = source.Height() - 1;
    for (int32_t y = 0; y < dest.Height(); ++y) {
        const TFColorA* row0 = source.Line32(std::min(2 * y, lastY));
        const TFColorA* row1 = source.Line32(std::min(2 * y + 1, lastY));
        TFColorA* out = dest.Line32(y);
        for (int32_t x = 0; x < dest.Width(); ++x) {
            const int32_t x0 = std::min(2 * x, lastX);
            const int32_t x1 = std::min(2 * x + 1, lastX);
            const TFColorA* p[4] = {&row0[x0], &row0[x1], &row1[x0], &row1[x1]};
            // The operands are promoted to int, so the sum of at most 4 * 255 = 1020 fits before
            // the shift brings it back to 8 bits.
            auto avg = [&](uint8_t TFColorA::*c) {
                return uint8_t((p[0]->*c + p[1]->*c + p[2]->*c + p[3]->*c) >> 2);
            };
            out[x] = {avg(&TFColorA::B), avg(&TFColorA::G), avg(&TFColorA::R), avg(&TFColorA::A)};
        }
    }
}

// ---- registry

void TD3DObject::Register() {
    // Appends to the end of the owner's list, so the walk order is the order of creation. It must
    // run once per attachment, as linking an object twice would break the chain. An object without
    // an owner stays unlinked.
    TD3DObjectList* owner = GetOwner();
    if (!owner)
        return;
    Prev = owner->Last;
    Next = nullptr;
    if (owner->Last)
        owner->Last->Next = this;
    else
        owner->First = this;
    owner->Last = this;
}

// Unlinks in constant time by joining the two neighbours. Without an owner there is nothing to
// undo.
void TD3DObject::Detach() {
    TD3DObjectList* owner = GetOwner();
    if (!owner)
        return;
    if (Prev)
        Prev->Next = Next;
    else {
        // No predecessor has to mean head of the list. An object that was never linked would
        // otherwise overwrite First with its own null Next and lose the whole list.
        Assert(owner->First == this, ClassName() + ".Owner.First<>Self");
        owner->First = Next;
    }
    if (Next)
        Next->Prev = Prev;
    else {
        Assert(owner->Last == this, ClassName() + ".Owner.Last<>Self");
        owner->Last = Prev;
    }
    Prev = Next = nullptr;
    OwnerDetached();
}

// Detaching comes first, so the owner's ReleaseAll can no longer reach an object that is being
// taken down.
void TD3DObject::Dispose() {
    Detach();
    ReleaseResources();
    TCommonObject::Dispose();
}

// Children go before the list's own resources: on a screen, textures and batches let go before the
// renderer that made them. The step to o->Next follows the call, so releasing an object must not
// unlink it.
void TD3DObjectList::ReleaseAll() {
    for (TD3DObject* o = First; o; o = o->Next)
        o->ReleaseAll();
    ReleaseResources();
}

// Detach moves First along, which is what ends the loop. The objects are unlinked, not deleted.
void TD3DObjectList::DetachAll() {
    while (First)
        First->Detach();
}

int32_t TD3DObjectList::RegisteredCount() const {
    int32_t n = 0;
    for (TD3DObject* o = First; o; o = o->Next)
        ++n;
    return n;
}

// Releases while the children are still linked, since DetachAll empties the list.
// TD3DObject::Dispose then calls ReleaseResources a second time, so overrides have to cope with
// having nothing left to free.
void TD3DObjectList::Dispose() {
    ReleaseAll();
    DetachAll();
    TD3DObject::Dispose();
}

// ---- application

TD3DApp::TD3DApp() : Engine(Create3DEngine()) {
    // Engine is looked up when the hook is called, not when it is set, so after a failed
    // ReadDisplayMode the hook answers null.
    CreateRendererHook = [this](const T3DRendererParams& p) -> T3DRenderer* {
        return Engine ? Engine->CreateRenderer(p) : nullptr;
    };
    // The default runs the routine at once in the caller. TD3DScreen hands its release of the
    // renderer through this hook.
    ReleaseHook = [](const std::function<void()>& routine) { routine(); };
}

void TD3DApp::Dispose() {
    DetachAll();
    Engine.reset();
    TD3DObjectList::Dispose();
}

// A failure also drops the engine. From then on HasEngine is false and InitDevice stops at its
// first check.
bool TD3DApp::ReadDisplayMode(T3DDisplayMode& mode, int32_t adapter) {
    if (Engine && Engine->GetDisplayMode(mode, adapter))
        return true;
    Engine.reset();
    return false;
}

bool HasEngine(const TD3DApp* app) {
    return app && app->Engine;
}

// ---- screen

TD3DScreen::TD3DScreen(TD3DApp* app) : App(app) {
    // App is set in the initialiser list because Register asks for the owner. The engine check
    // stands before it, ahead of joining the list.
    Assert(HasEngine(app), "TD3DScreen: no Direct3D engine");
    Register();
}

void TD3DScreen::Dispose() {
    TD3DObjectList::Dispose();
}

void TD3DScreen::ReleaseResources() {
    if (Renderer && App)
        App->ReleaseHook([this] { FreeRenderer(); });
    else
        FreeRenderer();
}

// The vertex list and the target surfaces came from the renderer, so they are let go before it.
void TD3DScreen::FreeRenderer() {
    Batch.reset();
    Targets.clear();
    Renderer.reset();
}

// Operation and status are noted on success as well, and before a throw, so they describe the
// latest checked call either way.
void TD3DScreen::Check(const std::string& operation, uint8_t status) {
    LastOperation = operation;
    LastStatus = status;
    // Short of memory, not broken: what it was for (a picture's texture) is left out.
    if (status == ResultOutOfMemory)
        throw EPictureMemory(operation + ": the device has no memory for it");
    if (status != ResultOk)
        throw ED3DError(operation, status);
}

// Replaces the device with a new one. The old one is released before the checks, so after a
// failure the screen is left without a renderer. Steps that fail throw through Check; the batch,
// projection and viewport need the renderer and therefore come after it.
void TD3DScreen::InitDevice(void* window, const TRect& rect, bool exclusive) {
    ReleaseDevice();
    Window = window;
    Exclusive = exclusive;
    if (!HasEngine(App))
        Check("Can`t Init", ResultDeviceLost);
    T3DEngine& engine = *App->Engine;
    if (!engine.IsDeviceUsable())
        Check("Can`t Init", ResultDeviceLost);
    Adapter = engine.FindBestAdapter(rect);
    // A failed read has already destroyed the engine that the local reference points to. Check
    // throws here, so the reference is not used again.
    if (!App->ReadDisplayMode(Mode, Adapter))
        Check("InitDevice", ResultOther);
    MaxTexWidth = engine.GetCapability(u"MaxTexWidth", Adapter);
    MaxTexHeight = engine.GetCapability(u"MaxTexHeight", Adapter);
    // Tiles are laid out for at least this size; a smaller limit (or a failed query, which
    // answers 0) would make every texture creation fail later, mid-drawing.
    if (MaxTexWidth < MinDeviceTextureSize || MaxTexHeight < MinDeviceTextureSize)
        Check("InitDevice", ResultOther);
    if (exclusive) {
        ScreenRect = {0, 0, Mode.Width, Mode.Height};
        ProjWidth = Mode.Width;
        ProjHeight = Mode.Height;
    } else {
        ProjWidth = rect.Width();
        ProjHeight = rect.Height();
        ScreenRect = {0, 0, ProjWidth, ProjHeight};
    }
    Params = {};
    Params.Window = window;
    Params.Windowed = exclusive ? 0 : 1;
    // The back buffer takes the size of the display mode in a window too, while ScreenRect covers
    // just the window's own area. An 800 by 600 window on a 1920 by 1080 mode has a back buffer of
    // 1920 by 1080.
    Params.Width = Mode.Width;
    Params.Height = Mode.Height;
    Params.RefreshRate = Mode.RefreshRate;
    Params.BackBufferFormat = Mode.Format;
    Params.Adapter = Adapter;
    Renderer.reset(App->CreateRendererHook(Params));
    // A null renderer is a failure even if the engine reports state 0, which is replaced by
    // ResultOther so that Check does throw.
    Check("InitDevice",
          Renderer ? ResultOk : (engine.ResultState() ? engine.ResultState() : ResultOther));
    Batch.reset(new TVertexBuffer(this));
    Batch->Blend = false;
    Batch->Allocate(32, 2);
    SetProjection(0, 0, float(ProjWidth), float(ProjHeight));
    SetViewPort(ScreenRect, 0, 1);
    Renderer->SetCullingOff(true);
    Targets.clear();
    // The bottom entry is the renderer's own target. SetRenderTarget leaves it on the stack, so
    // there is something to return to.
    Targets.push_back({0, 0, Renderer->GetRenderTarget()});
    TargetOffsetX = TargetOffsetY = 0;
}

void TD3DScreen::BeginScene() {
    Assert(bool(Renderer), "TD3DScreen.BeginScene: no renderer");
    Renderer->BeginScene();
    Check("Begin Scene", Renderer->ResultState());
}

void TD3DScreen::EndScene(bool present) {
    Assert(bool(Renderer), "TD3DScreen.EndScene: no renderer");
    Renderer->EndScene();
    Check("End Scene", Renderer->ResultState());
    if (present) {
        Renderer->Present(&ScreenRect, 1, &ScreenRect);
        Check("Present", Renderer->ResultState());
    }
}

void TD3DScreen::Clear(uint32_t colour) {
    if (!Renderer)
        return;
    // Just the size of the target counts here, as the clear works in the target's own pixels from
    // 0. The area is one pixel larger on each side: a 256 by 256 target gives {-1, -1, 257, 257}.
    TRect r = GetTargetRect();
    TRect area{-1, -1, r.Width() + 1, r.Height() + 1};
    Renderer->Clear(&area, ClearTarget, colour, 1, 1);
    Check("Clear", Renderer->ResultState());
}

void TD3DScreen::FillRect(uint32_t colour, const TRect& rect) {
    if (!Renderer)
        return;
    Renderer->Clear(&rect, ClearTarget, colour, 1, 1);
    Check("Clear", Renderer->ResultState());
}

// Gives the part of the scene that the current target shows. A 256 by 256 texture with offset
// (100, 50) gives {100, 50, 356, 306}. Without a renderer or target it falls back to ScreenRect.
TRect TD3DScreen::GetTargetRect() {
    T3DSurface* target = Renderer ? Renderer->GetRenderTarget() : nullptr;
    if (!target)
        return ScreenRect;
    int32_t w = 0, h = 0;
    target->GetSize(w, h);
    return {TargetOffsetX, TargetOffsetY, TargetOffsetX + w, TargetOffsetY + h};
}

void TD3DScreen::SetViewPort(const TRect& rect, float minZ, float maxZ) {
    Assert(bool(Renderer), "TD3DScreen.SetViewPort: no renderer");
    Renderer->SetViewport(rect, minZ, maxZ);
    Check("SetViewPort", Renderer->ResultState());
}

// The viewport starts at 0 in the target while the projection starts at the offset, so the scene
// point at the offset lands in the target's top left corner.
void TD3DScreen::SelectTargetView() {
    TRect r = GetTargetRect();
    SetViewPort({0, 0, r.Width(), r.Height()}, 0, 1);
    SetProjection(float(TargetOffsetX), float(TargetOffsetY), float(r.Width()), float(r.Height()));
}

// A texture is pushed as the new target and null returns to the one before, so the calls nest in
// pairs. A texture without a surface throws before the stack is touched. View and projection are
// set again after each change, because size and offset differ per target.
void TD3DScreen::SetRenderTarget(TCustomTexture* texture, int32_t offsetX, int32_t offsetY) {
    Assert(bool(Renderer), "TD3DScreen.SetRenderTarget: no renderer");
    if (texture) {
        T3DTexture* t = texture->GetTexture();
        T3DSurface* surface = t ? t->GetSurface(0) : nullptr;
        if (!surface)
            Check("Set RenderTarget", ResultInvalidCall);
        Targets.push_back({offsetX, offsetY, surface});
        TargetOffsetX = offsetX;
        TargetOffsetY = offsetY;
        Renderer->SetRenderTarget(surface);
    } else {
        Assert(!Targets.empty(), "TD3DScreen.SetRenderTarget: empty target stack");
        // At the bottom nothing is popped and the base target is simply selected again.
        if (Targets.size() > 1)
            Targets.pop_back();
        const TRenderTargetWrapper& top = Targets.back();
        TargetOffsetX = top.OffsetX;
        TargetOffsetY = top.OffsetY;
        Renderer->SetRenderTarget(top.Surface);
    }
    Check("Set RenderTarget", Renderer->ResultState());
    SelectTargetView();
}

bool TD3DScreen::ResetTargets() {
    if (!Renderer || Targets.size() <= 1)
        return false;
    // Cuts the stack to its base in one go. The call below then finds one entry, pops nothing and
    // selects it. The result tells whether there was anything to undo.
    Targets.resize(1);
    SetRenderTarget(nullptr);
    return true;
}

void TD3DScreen::SetProjection(float x, float y, float w, float h) {
    SetProjection2D(x, y, w, h, float(ProjWidth), float(ProjHeight));
}

// Shows the area x, y, w, h of a scene measured in refW by refH on the whole viewport. For z = 0
// the point x ends at -1 and x + w at 1: with x = 100 and w = 256 these are 100 and 356. Larger z
// shrinks towards the middle of the reference area.
void TD3DScreen::SetProjection2D(float x, float y, float w, float h, float refW, float refH) {
    Assert(bool(Renderer), "TD3DScreen.SetProjection: no renderer");
    Assert(w > 0 && h > 0 && refW > 0 && refH > 0, "TD3DScreen.SetProjection: empty area");
    float tx = 0, ty = 0;
    Renderer->GetTexelOffset(tx, ty);
    // Turns the texel offset from pixels into device units, where 2 units span refW pixels. An
    // offset of 0.5 with refW = 1024 gives about -0.00098.
    const float a = -2 * tx / refW;
    const float b = 2 * ty / refH;
    T3DMatrix world;
    world.M[2][0] = a;
    world.M[2][1] = b;
    world.M[3][0] = a;
    world.M[3][1] = b;
    // Moves the plane z = 0 to depth 1, where the later division by depth changes nothing and one
    // unit stays one pixel.
    world.M[3][2] = 1;
    Renderer->SetTransform(TransformWorld, world);
    Check("SetWorld", Renderer->ResultState());
    T3DMatrix view;
    // The shift sits in the row that is multiplied by depth, so the division by depth cancels it
    // out again. A target with an offset therefore keeps the same perspective as the screen.
    view.M[2][0] = 1 - (2 * x + w) / refW;
    view.M[2][1] = (2 * y + h) / refH - 1;
    Renderer->SetTransform(TransformView, view);
    Check("SetView", Renderer->ResultState());
    const double zn = 0.01, zf = 1000000;
    const double q = zf / (zf - zn);
    T3DMatrix proj;
    for (auto& row : proj.M)
        std::fill(std::begin(row), std::end(row), 0.0f);
    proj.M[0][0] = refW / w;
    proj.M[1][1] = refH / h;
    proj.M[2][2] = float(q);
    // Copies depth into the divisor, which makes the projection a perspective one. The depth
    // result is q * (1 - zn / depth), running from 0 at zn to 1 at zf.
    proj.M[2][3] = 1;
    proj.M[3][2] = float(-q * zn);
    Renderer->SetTransform(TransformProjection, proj);
    Check("SetProjection", Renderer->ResultState());
}

// Maps 0..ProjWidth to -1..1 and turns y over, as device y points up. With 800 by 600 the point
// (400, 150, 300) becomes (0, 0.5, 0.5). Depth is divided by the height.
TPoint3F TD3DScreen::ToDevice(const TPoint3F& p) const {
    return {float(2.0 * p.x / ProjWidth - 1), float(1 - 2.0 * p.y / ProjHeight),
            float(double(p.z) / ProjHeight)};
}

void TD3DScreen::DrawColoredTriangle(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3,
                                     uint32_t c1, uint32_t c2, uint32_t c3) {
    Assert(bool(Batch), "TD3DScreen: no device");
    // Opening the batch first draws whatever was still waiting with its own textures.
    Batch->BeginUntextured();
    Batch->AddTriangle(p1, p2, p3, c1, c2, c3, nullptr, 0);
    Batch->Flush();
}

void TD3DScreen::DrawColoredTriangle2D(const TPoint2F& p1, const TPoint2F& p2, const TPoint2F& p3,
                                       uint32_t c1, uint32_t c2, uint32_t c3) {
    DrawColoredTriangle({p1.x, p1.y, 0}, {p2.x, p2.y, 0}, {p3.x, p3.y, 0}, c1, c2, c3);
}

void TD3DScreen::QuadVertices(TCustomTexture* const* textures, int32_t stageCount,
                              const TPoint3F& position, const TPoint2F& pivot,
                              const TPoint3F& axisX, const TPoint3F& axisY, const TRectF& source,
                              const uint32_t colours[4], bool modulate) {
    Assert(bool(Batch), "TD3DScreen: no device");
    Assert(stageCount >= 0 && stageCount < MaxTexturePairs, "TD3DScreen: too many stages");
    // Source coordinates are texture pixels: the corner is position plus its distance from the
    // pivot along both axes. With unit axes, position (100, 50), pivot (32, 32) and source corner
    // (0, 0) the result is (68, 18).
    auto corner = [&](float u, float v) {
        const float du = u - pivot.x, dv = v - pivot.y;
        return TPoint3F{position.x + du * axisX.x + dv * axisY.x,
                        position.y + du * axisX.y + dv * axisY.y,
                        position.z + du * axisX.z + dv * axisY.z};
    };
    const TPoint3F lt = corner(source.left, source.top), rt = corner(source.right, source.top),
                   lb = corner(source.left, source.bottom),
                   rb = corner(source.right, source.bottom);
    TPoint2F uv1[MaxTexturePairs * 3], uv2[MaxTexturePairs * 3];
    for (int32_t s = 0; s < stageCount; ++s) {
        uv1[s * 3 + 0] = {source.left, source.bottom};
        uv1[s * 3 + 1] = {source.left, source.top};
        uv1[s * 3 + 2] = {source.right, source.bottom};
        uv2[s * 3 + 0] = {source.right, source.bottom};
        uv2[s * 3 + 1] = {source.left, source.top};
        uv2[s * 3 + 2] = {source.right, source.top};
    }
    Batch->SetTextures(textures, {}, {}, {}, stageCount);
    // Flush reads this flag, and SetTextures flushes the previous batch. Setting it any earlier
    // would apply it to those triangles too.
    Batch->Modulate = modulate;
    // The colours are ordered top left, top right, bottom left, bottom right, and both triangles
    // share the edge from bottom right to top left.
    Batch->AddTriangle(lb, lt, rb, colours[2], colours[0], colours[3], uv1, stageCount);
    Batch->AddTriangle(rb, lt, rt, colours[3], colours[0], colours[1], uv2, stageCount);
    Batch->Flush();
    Batch->Modulate = false;
}

void TD3DScreen::DrawTexturedQuad(TCustomTexture* const* textures, int32_t stageCount,
                                  const TPoint3F& position, const TPoint2F& pivot,
                                  const TPoint3F& axisX, const TPoint3F& axisY,
                                  const TRectF& source) {
    uint32_t alpha = 255;
    if (stageCount >= 1 && textures[0]->Translucent)
        alpha = textures[0]->Alpha;
    // With several stages the colour is multiplied in, so it has to be white to leave the textures
    // unchanged. With one stage just the alpha can count. Alpha 128 gives 0x80FFFFFF and
    // 0x80000000.
    const uint32_t colour = (alpha << 24) | (stageCount > 1 ? 0xFFFFFFu : 0u);
    const uint32_t colours[4] = {colour, colour, colour, colour};
    QuadVertices(textures, stageCount, position, pivot, axisX, axisY, source, colours,
                 stageCount > 1);
}

void TD3DScreen::DrawTextures(TCustomTexture* const* textures, int32_t stageCount,
                              const TPoint2F& position, const TPoint2F& pivot,
                              const TPoint2F& axisX, const TPoint2F& axisY, const TRectF& source) {
    DrawTexturedQuad(textures, stageCount, {position.x, position.y, 0}, pivot,
                     {axisX.x, axisX.y, 0}, {axisY.x, axisY.y, 0}, source);
}

// Modulates even with a single stage, so the corner colours tint the picture. The Alpha of the
// texture is not used here; transparency has to be in the colours.
void TD3DScreen::DrawColoredTexturedQuad(TCustomTexture* const* textures, const uint32_t colours[4],
                                         const TPoint3F& position, const TPoint2F& pivot,
                                         const TPoint3F& axisX, const TPoint3F& axisY,
                                         const TRectF& source, int32_t stageCount) {
    QuadVertices(textures, stageCount, position, pivot, axisX, axisY, source, colours, true);
}

// ---- vertex batches

TVertexBuffer::TVertexBuffer(TD3DScreen* screen) : Screen(screen) {
    if (!screen)
        throw ED3DError("Screen Not Assigned", ResultOther);
    Register();
}

// Capacity is kept on purpose of reuse: the next SetTextures finds no list and allocates one of
// the same size.
void TVertexBuffer::ReleaseResources() {
    VertexList.reset();
    Textures.clear();
    Vertices.clear();
    StageCount = 0;
    Limit = 0;
    Count = 0;
}

T3DRenderer& TVertexBuffer::RendererOf(const char* operation) {
    // Released or detached: the device is gone, which the drawer handles as a lost device.
    if (!Screen || !Screen->Renderer)
        throw ED3DError(operation, ResultDeviceLost);
    return *Screen->Renderer;
}

// Makes room for the given number of triangles, three vertices each. Capacity is what the device
// list holds and Limit how far it may be filled, so asking for 32 with a Capacity of 1024 just
// lowers Limit.
void TVertexBuffer::Allocate(int32_t triangles, int32_t stages) {
    Assert(triangles > 0 && stages >= 0 && stages <= MaxTexturePairs,
           "TVertexBuffer.Allocate: bad size");
    // Waiting triangles have to be drawn while their list and old limit still stand.
    Flush();
    if (VertexList && Capacity >= triangles) {
        Limit = triangles;
        return;
    }
    const char* op = "TVertexBuffer: Create Vertex Buffer";
    T3DRenderer& renderer = RendererOf(op);
    VertexList.reset();
    VertexList.reset(renderer.CreateVertexList(3 * triangles, VertexHasColor, stages));
    // Raises a state of 0 to 1, so that a null list is not taken for success.
    Screen->Check(op, VertexList ? ResultOk : std::max<uint8_t>(renderer.ResultState(), 1));
    Capacity = Limit = triangles;
}

// Opens a batch: draws what is waiting, clears the vertices and notes textures and mapping. The
// texture pointers are not owned and must stay valid until the batch is flushed.
void TVertexBuffer::SetTextures(TCustomTexture* const* textures, const TPoint2F& axisA,
                                const TPoint2F& axisB, const TPoint2F& origin, int32_t stageCount) {
    Assert(stageCount >= 0 && stageCount < MaxTexturePairs,
           "TVertexBuffer.SetTextures: stage count");
    if (VertexList)
        Flush();
    else
        Allocate(Capacity > 0 ? Capacity : 1024, std::max(stageCount, 2));
    Vertices.assign(size_t(3 * Capacity), T3DSourceVertex{});
    Assert(stageCount == 0 || textures != nullptr, "TVertexBuffer.SetTextures: no textures");
    Textures.assign(textures, textures + stageCount);
    for (TCustomTexture* t : Textures)
        Assert(t != nullptr, "TVertexBuffer.SetTextures: nil texture");
    if (stageCount == 1 && Textures[0]->Translucent)
        Blend = true;
    StageCount = stageCount;
    Mapping = {};
    // Mapping takes a scene point back to texture pixels, as origin and axes say where the texture
    // lies.
    if (stageCount > 0)
        InitTransform2(Mapping, origin, axisA, axisB);
}

void TVertexBuffer::BeginUntextured() {
    SetTextures(nullptr, {}, {}, {}, 0);
}

void TVertexBuffer::SetTileTexture(TCustomTexture* texture, const TPoint2F& axisA,
                                   const TPoint2F& axisB, const TPoint2F& origin) {
    SetTextures(&texture, axisA, axisB, origin, 1);
}

// Draws a full batch and reopens it with the same textures. Flush ends in Discard, which clears
// Textures and StageCount, hence the copies. With a Limit of 32 the 33rd triangle sets this off.
void TVertexBuffer::MakeRoom() {
    if (Count < Limit)
        return;
    std::vector<TCustomTexture*> keep = Textures;
    const TFrame2 mapping = Mapping;
    const int32_t stages = StageCount;
    Flush();
    Textures = keep;
    StageCount = stages;
    Mapping = mapping;
}

// Writes the next three vertices and returns them so that the caller can add texture coordinates.
// AddTriangle does not make room first, so its callers must stay within Limit.
T3DSourceVertex* TVertexBuffer::NextTriangle(const TPoint3F& p1, const TPoint3F& p2,
                                             const TPoint3F& p3, uint32_t c1, uint32_t c2,
                                             uint32_t c3) {
    Assert(Count < Limit, "TVertexBuffer: batch full");
    Assert(size_t(3 * (Count + 1)) <= Vertices.size(), "TVertexBuffer: batch not open");
    T3DSourceVertex* v = &Vertices[size_t(3 * Count)];
    const TPoint3F p[3] = {p1, p2, p3};
    const uint32_t c[3] = {c1, c2, c3};
    for (int i = 0; i < 3; ++i) {
        // The slot may hold a triangle from before a flush, whose texture coordinates would
        // otherwise remain.
        v[i] = {};
        const TPoint3F d = Screen ? Screen->ToDevice(p[i]) : p[i];
        v[i].X = d.x;
        v[i].Y = d.y;
        v[i].Z = d.z;
        v[i].Diffuse = c[i];
    }
    ++Count;
    return v;
}

// The scales turn texture pixels into the range 0 to 1: pixel 64 in a texture 128 wide gives 0.5.
// Without a texture the coordinates stay zero.
void TVertexBuffer::MapStage0(T3DSourceVertex& v, const TPoint2F& p) const {
    if (StageCount < 1)
        return;
    const TPoint2F uv = TransformToLocal2(Mapping, p);
    v.UV[0][0] = float(uv.x * Textures[0]->UScale);
    v.UV[0][1] = float(uv.y * Textures[0]->VScale);
}

// Coordinates are grouped by stage, three per group, so stage 1 of the third vertex is uv[5]. They
// are given in texture pixels and scaled by the texture of their stage.
void TVertexBuffer::AddTriangle(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3,
                                uint32_t c1, uint32_t c2, uint32_t c3, const TPoint2F* uv,
                                int32_t stages) {
    Assert(stages >= 0 && stages < MaxTexturePairs && stages <= StageCount,
           "TVertexBuffer.AddTriangle: stage count");
    Assert(stages == 0 || uv != nullptr, "TVertexBuffer.AddTriangle: no coordinates");
    T3DSourceVertex* v = NextTriangle(p1, p2, p3, c1, c2, c3);
    for (int32_t s = 0; s < stages; ++s)
        for (int i = 0; i < 3; ++i) {
            v[i].UV[s][0] = float(uv[s * 3 + i].x * Textures[size_t(s)]->UScale);
            v[i].UV[s][1] = float(uv[s * 3 + i].y * Textures[size_t(s)]->VScale);
        }
}

void TVertexBuffer::AddMappedTriangle3D(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3,
                                        uint32_t c1, uint32_t c2, uint32_t c3, const TPoint2F& s1,
                                        const TPoint2F& s2, const TPoint2F& s3) {
    // Has to come before NextTriangle, because a flush in between would draw the triangle without
    // its coordinates.
    MakeRoom();
    T3DSourceVertex* v = NextTriangle(p1, p2, p3, c1, c2, c3);
    MapStage0(v[0], s1);
    MapStage0(v[1], s2);
    MapStage0(v[2], s3);
}

void TVertexBuffer::AddMappedTriangle2D(const TPoint2F& p1, const TPoint2F& p2, const TPoint2F& p3,
                                        uint32_t c1, uint32_t c2, uint32_t c3, const TPoint2F& s1,
                                        const TPoint2F& s2, const TPoint2F& s3) {
    AddMappedTriangle3D({p1.x, p1.y, 0}, {p2.x, p2.y, 0}, {p3.x, p3.y, 0}, c1, c2, c3, s1, s2, s3);
}

// The points serve both as positions and as places in the texture mapping, and their z is dropped.
void TVertexBuffer::AddMappedTriangle(const TPoint3F& p1, const TPoint3F& p2, const TPoint3F& p3,
                                      uint32_t c1, uint32_t c2, uint32_t c3) {
    AddMappedTriangle2D({p1.x, p1.y}, {p2.x, p2.y}, {p3.x, p3.y}, c1, c2, c3, {p1.x, p1.y},
                        {p2.x, p2.y}, {p3.x, p3.y});
}

void TVertexBuffer::AddMappedTriangleAlpha(const TPoint3F& p1, const TPoint3F& p2,
                                           const TPoint3F& p3, float a1, float a2, float a3) {
    auto withAlpha = [this](float a) {
        // Alpha runs from 0 to 255, not 0 to 1, and fractions are cut off: 127.9 gives 127.
        // Clamping comes before the cast, as converting a negative float to an unsigned type is
        // undefined.
        const uint32_t alpha = uint32_t(std::clamp(a, 0.0f, 255.0f));
        return (BaseColour & 0xFFFFFFu) | (alpha << 24);
    };
    AddMappedTriangle(p1, p2, p3, withAlpha(a1), withAlpha(a2), withAlpha(a3));
}

void TVertexBuffer::Discard() {
    Textures.clear();
    StageCount = 0;
    Count = 0;
}

// Uploads the vertices, prepares the textures and draws, leaving an empty batch. Without a
// renderer or vertex list the triangles are dropped without an error.
void TVertexBuffer::Flush() {
    // A failed draw must not leave its triangles for the next batch to draw again.
    TOnLeave emptied([this] { Discard(); });
    if (Count > 0 && VertexList && Screen && Screen->Renderer) {
        T3DRenderer& renderer = *Screen->Renderer;
        VertexList->SetVertices(0, Vertices.data(), 3 * Count, 0);
        Screen->Check("TVertexBuffer: Set Vertices", VertexList->ResultState());
        VertexList->SetDrawRange(0, Count, PrimitiveTriangleList);
        std::vector<T3DTexture*> devices;
        for (TCustomTexture* t : Textures) {
            // The device texture is created and filled here if it does not exist yet, so a flush
            // can also fail for lack of memory. A null result keeps its place in the list, so
            // later textures stay on their stage.
            T3DTexture* d = t->GetTexture();
            if (d) {
                // Clamping stops linear filtering from mixing in the opposite edge of the texture.
                d->SetAddressModes(AddressClamp, AddressClamp);
                d->SetFilter(t->NoFiltering ? FilterPoint : FilterLinear);
            }
            devices.push_back(d);
        }
        uint32_t flags = DrawTextured;
        // Without textures the vertex colour alone is drawn. Modulate outranks Blend and uses both
        // colour and alpha; Blend uses the vertex alpha and works with a single stage only.
        if (StageCount == 0)
            flags = DrawModulate | DrawModulateAlpha;
        else if (Modulate)
            flags = DrawTextured | DrawModulate | DrawModulateAlpha;
        else if (StageCount == 1 && Blend)
            flags = DrawTextured | DrawModulateAlpha;
        renderer.DrawVertexList(devices.data(), flags, *VertexList, StageCount);
        Screen->Check("TVertexBuffer: Draw", renderer.ResultState());
    }
}

// ---- textures

TCustomTexture::TCustomTexture(TD3DScreen* screen) : Screen(screen) {
    if (!screen)
        throw ED3DError("Screen Not Assigned", ResultOther);
    Register();
}

// Drops the device texture, whose size no longer fits, and leaves making a new one to GetTexture.
// A picture of 100 by 40 gets a texture of 128 by 64.
void TCustomTexture::SetSize(int32_t width, int32_t height) {
    ReleaseResources();
    Width = width;
    Height = height;
    TexWidth = TextureSizeFor(width, UScale);
    TexHeight = TextureSizeFor(height, VScale);
}

void TCustomTexture::SetMipMaps(bool on) {
    if (on == MipMaps)
        return;
    // The first switch to on has to drop a texture that was made without a chain. Later switches
    // change the flag and keep the texture.
    if (!MipMapsEver)
        ReleaseResources();
    MipMapsEver = MipMapsEver || on;
    MipMaps = on;
}

void TCustomTexture::SetKind(uint8_t kind) {
    // The kind is read when the device texture is created, so an existing one has to go.
    ReleaseResources();
    Kind = kind;
}

// Counts 4 bytes per pixel, and with mip maps adds the levels down to 1 by 1. A 4 by 2 texture
// takes 32 bytes, or 32 + 8 + 4 = 44 with its chain. Negative sizes count as 0.
int64_t PlainTextureBytes(int32_t width, int32_t height, bool mipMaps) {
    int64_t bytes = 0;
    for (int64_t w = std::max(width, 0), h = std::max(height, 0); w > 0 && h > 0;) {
        bytes += w * h * 4;
        if (!mipMaps || (w == 1 && h == 1))
            break;
        w = std::max<int64_t>(w / 2, 1);
        h = std::max<int64_t>(h / 2, 1);
    }
    return bytes;
}

// Creates the device texture on first use and returns the same one afterwards. The result is null
// while there is no size or no renderer; device failures throw. Plain textures are charged for
// memory and filled, the other kinds are neither.
T3DTexture* TCustomTexture::GetTexture() {
    if (!Texture && TexWidth >= 1 && TexHeight >= 1 && Screen && Screen->Renderer) {
        T3DRenderer& renderer = *Screen->Renderer;
        const bool plain = Kind == TextureKindPlain;
        // Taken before the texture is made, so that a picture beyond the budget costs nothing.
        TPictureCharge charge;
        if (plain)
            charge = TPictureCharge(2 * PlainTextureBytes(TexWidth, TexHeight, MipMaps),
                                    "CreateTexture");
        Texture.reset(renderer.CreateTexture(Kind, TexWidth, TexHeight, MipMaps));
        Screen->Check("CreateTexture",
                      Texture ? ResultOk : std::max<uint8_t>(renderer.ResultState(), 1));
        // A device that made fewer levels than asked holds fewer bytes: less than was taken,
        // so the smaller charge is had without asking.
        if (plain && MipMaps && Texture->GetLevelCount() == 1) {
            charge.Reset();
            TPictureMemoryExempt within;
            charge =
                TPictureCharge(2 * PlainTextureBytes(TexWidth, TexHeight, false), "CreateTexture");
        }
        if (plain) {
            try {
                FillLevels();
            } catch (...) {
                // A half-filled texture must not be drawn on the next use.
                Texture.reset();
                throw;
            }
        }
        // Handed over last, so the member takes the charge only for a texture that was made and
        // filled.
        Charge = std::move(charge);
    }
    return Texture.get();
}

TSize TCustomTexture::LevelSize(int32_t level) const {
    return {std::max(1, TexWidth >> level), std::max(1, TexHeight >> level)};
}

// Clips rect to the level and locks it. False means there was nothing to lock, with bitmap left
// null; a refusal by the device throws. After true the caller has to unlock the surface.
bool TCustomTexture::LockLevel(const TRect& rect, TRefBitmap*& bitmap, int32_t level) {
    bitmap = nullptr;
    const TSize size = LevelSize(level);
    TRect r{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, size.cx),
            std::min(rect.Bottom, size.cy)};
    if (r.Left >= r.Right || r.Top >= r.Bottom || !Texture)
        return false;
    T3DSurface* surface = Texture->GetSurface(level);
    if (!surface)
        Screen->Check("Lock Texture", ResultInvalidCall);
    // Rectangles are given from the bottom row up and surfaces count from the top. In a level 64
    // high, rows 0 to 16 become 48 to 64.
    const TRect flipped{r.Left, size.cy - r.Bottom, r.Right, size.cy - r.Top};
    bitmap = surface->Lock(flipped, false);
    if (!bitmap)
        Screen->Check("Lock Texture", std::max<uint8_t>(surface->ResultState(), 1));
    return true;
}

// Draws level 0 and derives each further level from the one before it. The levels stay locked
// until the end, because the next one reads its predecessor's bits.
void TCustomTexture::FillLevels() {
    if (!Texture)
        return;
    const int32_t levels = Texture->GetLevelCount();
    std::vector<std::pair<T3DSurface*, TRefBitmap*>> locked;
    try {
        for (int32_t i = 0; i < levels; ++i) {
            TRefBitmap* bitmap = nullptr;
            const TSize size = LevelSize(i);
            if (!LockLevel({0, 0, size.cx, size.cy}, bitmap, i))
                break;
            // Noted before filling, so the level is unlocked too if filling it throws.
            locked.push_back({Texture->GetSurface(i), bitmap});
            if (i == 0)
                FillLevel0(*bitmap);
            else
                HalveBitmapBox(*locked[size_t(i - 1)].second, *bitmap);
        }
    } catch (...) {
        for (auto& [surface, bitmap] : locked)
            surface->Unlock(bitmap);
        throw;
    }
    for (auto& [surface, bitmap] : locked)
        surface->Unlock(bitmap);
}

// Makes and fills the texture ahead of its first draw, so that the work does not fall into a
// flush.
void TCustomTexture::Preload() {
    if (T3DTexture* t = GetTexture())
        t->Preload();
}

void TCustomTexture::Draw2D(const TPoint2F& position, const TPoint2F& pivot, const TRectF& source,
                            const TPoint2F& axisX, const TPoint2F& axisY) {
    // Alpha 0 hides the texture only while Translucent is set; an opaque one ignores Alpha.
    if ((Translucent && Alpha == 0) || !Screen)
        return;
    TCustomTexture* self = this;
    Screen->DrawTextures(&self, 1, position, pivot, axisX, axisY, source);
}

void TCustomTexture::Draw3D(const TPoint3F& position, const TPoint2F& pivot, const TRectF& source,
                            const TPoint3F& axisX, const TPoint3F& axisY) {
    if ((Translucent && Alpha == 0) || !Screen)
        return;
    TCustomTexture* self = this;
    Screen->DrawTexturedQuad(&self, 1, position, pivot, axisX, axisY, source);
}
