// Loaded pictures: TBitmapStore (a reference-counted picture with lazily made mip levels in any
// format and bitmap class, each kept once made), TImage (a named handle onto a store), the
// picture-loader registry tried by file extension, the image hook and the orientation hooks.
// Platform-neutral. Decoders live in their own units and register here; this unit decodes nothing.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixLists.h"
#include "RixLib/rixStreams.h"

#include <cstdint>
#include <functional>
#include <vector>

// The facts of a picture: its name, the size of level 0 and its nominal pixel format (the
// format a decoder reports; the level bitmaps may be in another one).
struct TImageParams {
    WideString Name;
    int32_t Width = 0;
    int32_t Height = 0;
    TCommonPixelFormat* PixelFormat = nullptr; // owned by the format cache
};

// What a store's GetMipLevel or a decoder's LoadLevel hands back: the bitmap, whether the
// store takes it over (owned) or it belongs to someone else, and the level it is for.
struct TMipLevelRecord {
    TBitmap* Bitmap = nullptr;
    bool Owned = false;
    int32_t Index = 0;
};

// The bitmaps made for one mip level, in order of making; those from FirstOwned on belong to
// the store (FirstOwned is 1 when the level's first bitmap belongs to someone else).
struct TLevelCache {
    std::vector<TBitmap*> Bitmaps;
    int32_t FirstOwned = 0;
};

// A loaded picture.
//
// Contract: any thread may call GetLevel; the store's lock (re-entrant on its thread) is held
// for the whole lookup, decoding, halving and conversion, so that each level in each format
// and class is made exactly once while other threads asking the same store wait. The bitmap
// returned belongs to the store and lives as long as the store; callers never free it. A
// decoder's error (EJPEG and the like) passes out of GetLevel and leaves the level empty, so a
// later call tries again; inconsistent levels and impossible conversions are failed
// assertions (EAbort). The store lives while references to it exist (images, the picture
// cache, drawers); the last Release frees it with every bitmap it owns.
class TBitmapStore : public TCommonRefObject {
public:
    // Frees every owned bitmap of every level and the dependents (reference-counted entries
    // released, others freed).
    void Dispose() override;

    // Makes the bitmap of a level for a consumer that asked for the format and class (either
    // may be nullptr for "any"). Called by GetLevel only, under the lock.
    virtual void GetMipLevel(int32_t index, TCommonPixelFormat* format, TMipLevelRecord& level,
                             const TBitmapClass* wanted) = 0;
    // The bitmap to hand out for a request, or nullptr: the bitmap itself when its format is
    // the asked one (or none was asked) and its class is the wanted one or a descendant (or
    // none was asked). Called under the lock.
    virtual TBitmap* MatchBitmap(TBitmap* bitmap, const TBitmapClass* wanted,
                                 TCommonPixelFormat* format);

    // Level n is the picture halved n times (sides rounded up). The one entry point that
    // consumers use; see the contract above. A negative index is a failed assertion.
    TBitmap* GetLevel(int32_t index, TCommonPixelFormat* format = nullptr,
                      const TBitmapClass* wanted = nullptr);

    // Per-picture objects of drawers and the picture cache (textures and the like), made on
    // first use under the lock and released with the store. Callers lock the list themselves
    // when several threads change it.
    TList* GetDependents();

    const TImageParams& Params() const { return m_params; }
    const WideString& Name() const { return m_params.Name; }
    int32_t Width() const { return m_params.Width; }
    int32_t Height() const { return m_params.Height; }
    TCommonPixelFormat* PixelFormat() const { return m_params.PixelFormat; }

    // The progress method given to every bitmap the store makes (and called by decoders with
    // the fraction decoded, sender nullptr before the level's bitmap exists). Set by the
    // picture cache right after loading, before other threads use the store.
    const TProgressMethod& Progress() const { return m_progress; }
    void SetProgress(const TProgressMethod& progress) { m_progress = progress; }
    // Calls the progress method with the fraction; true when there is none or it says go on.
    bool DoProgress(float fraction, const TBitmap* sender = nullptr) const;

    // How many bitmaps a level holds so far (0 for a level never asked for); for tests and
    // diagnostics.
    int32_t LevelBitmapCount(int32_t index);
    // True when the store makes its levels only as they are asked for, so that holding it
    // costs little more than its description (a compressed photo, a generated picture);
    // false when its pixels are there from the start.
    virtual bool MakesLevelsOnDemand() const { return false; }

protected:
    explicit TBitmapStore(TImageParams params);

    TImageParams m_params;
    TProgressMethod m_progress;

private:
    std::vector<TLevelCache> m_levels; // at least 4 entries once used, grown by doubling
    TSafeCriticalSection m_lock;
    TList* m_dependents = nullptr;
};

class TSysBitmapStore;
// Post-processing of a freshly decoded level (the orientation hooks below); it may replace
// the record's bitmap. Called under the store's lock.
using TPostProcessHook = void (*)(TSysBitmapStore* store, TMipLevelRecord& level);
// Chooses the post-processing for a picture by its name (the show's file source answers with
// an orientation hook or nullptr).
using THookFactory = TPostProcessHook (*)(void* hookData, const WideString& name);

// The base of the concrete stores: asks its decoder for a level (LoadLevel) and, when the
// decoder has none, halves the level above it.
class TSysBitmapStore : public TBitmapStore {
public:
    // A negative index is the failed assertion "TSysBitmapStore.GetMipLevel - Index<0".
    void GetMipLevel(int32_t index, TCommonPixelFormat* format, TMipLevelRecord& level,
                     const TBitmapClass* wanted) override;
    // A TSysDirectWrapper asked for as a TDirectBitmap class hands out the bitmap it wraps.
    TBitmap* MatchBitmap(TBitmap* bitmap, const TBitmapClass* wanted,
                         TCommonPixelFormat* format) override;
    // The decoder's bitmap of a level, or a record without bitmap when the decoder makes
    // none (the level is then halved). Called under the lock; may raise the decoder's error.
    virtual void LoadLevel(int32_t index, TMipLevelRecord& level) = 0;

    TPostProcessHook PostProcessHook() const { return m_hook; }

protected:
    // The hook factory (or nullptr) is asked once, here, with (hookData, name).
    TSysBitmapStore(const WideString& name, THookFactory hookFactory, void* hookData,
                    TCommonPixelFormat* format, int32_t width, int32_t height);

private:
    TPostProcessHook m_hook = nullptr;
};

// A store over an existing bitmap: level 0 is that bitmap (never owned by the level), deeper
// levels are halved. The bitmap is freed with the store when owned.
class TWrapperBitmapStore : public TSysBitmapStore {
public:
    // A bitmap must be given (failed assertion otherwise); format and size are its own.
    TWrapperBitmapStore(const WideString& name, THookFactory hookFactory, void* hookData,
                        bool owned, TBitmap* bitmap);
    void Dispose() override;
    void LoadLevel(int32_t index, TMipLevelRecord& level) override;

    TBitmap* Wrapped() const { return m_bitmap; }
    // Hands the wrapped bitmap over to the caller, who owns it from then on; nullptr when the
    // store does not own it or has handed it out as its level 0 already. The store has no
    // level 0 afterwards: for an image about to go whose bitmap lives on elsewhere.
    TBitmap* TakeWrapped();

private:
    TBitmap* m_bitmap;
    bool m_owned;
};

// The size of level `index` of a picture of the full size: halved that many times, each side
// rounded up and at least 1.
TSize MipLevelSize(TSize fullSize, int32_t index);

// A picture made level by level from its description (the generated pictures): it reports
// the full size its description gives and makes only the levels asked for, each at its own
// size (MipLevelSize), so that a picture drawn small never exists at full size. The maker is
// called under the store's lock with the level's index and size and answers the bitmap of
// that level, which the store then owns; it raises when the level cannot be made
// (EPictureMemory when the picture memory is short), and the level stays empty for a later
// try. A maker that answers nullptr was stopped by the load callback: EAbort, as a decoder
// that is stopped. The maker is dropped with the store.
class TGeneratedBitmapStore : public TSysBitmapStore {
public:
    using TLevelMaker = std::function<TOwned<TBitmap>(int32_t index, TSize size)>;
    // A maker must be given and the size must not be empty (failed assertions otherwise).
    TGeneratedBitmapStore(const WideString& name, TCommonPixelFormat* format, TSize fullSize,
                          TLevelMaker maker);
    void Dispose() override;
    void LoadLevel(int32_t index, TMipLevelRecord& level) override;
    bool MakesLevelsOnDemand() const override { return true; }

private:
    TLevelMaker m_maker;
};

// A handle onto a store: one counted reference and a copy of its facts. Not shared between
// threads without a lock of the holder's own; the store underneath may be.
class TImage : public TCommonObject {
public:
    // A store must be given (failed assertion otherwise); takes a reference to it.
    explicit TImage(TBitmapStore* store);
    // Releases the store and frees the dependents (reference-counted entries released).
    void Dispose() override;
    // A new handle over the same store; the caller owns it.
    virtual TOwned<TImage> Clone() const;

    TBitmapStore* Store() const { return m_store; }
    const TImageParams& Params() const { return m_params; }
    const WideString& Name() const { return m_params.Name; }
    int32_t Width() const { return m_params.Width; }
    int32_t Height() const { return m_params.Height; }
    TCommonPixelFormat* PixelFormat() const { return m_params.PixelFormat; }
    // This handle's own per-picture objects, made on first use.
    TList* GetDependents();

private:
    TBitmapStore* m_store;
    TImageParams m_params;
    TList* m_dependents = nullptr;
};

// An image over a new TGeneratedBitmapStore; the caller owns it.
TOwned<TImage> MakeGeneratedImage(const WideString& name, TCommonPixelFormat* format,
                                  TSize fullSize, TGeneratedBitmapStore::TLevelMaker maker);

// Whether the picture memory has room now for level `index` of the image (unless it is made
// already) and for `besidePerPixel` bytes a pixel of that level beside it (a drawer's
// textures or copy of it); EPictureMemory when it has not. Nothing is taken: a drawer asks
// before it makes anything of a picture, so that a picture it could not have whole leaves
// no level behind that would hold memory it cannot draw with.
void RequirePictureRoom(TImage& image, int32_t index, int64_t besidePerPixel);
// The bytes RequirePictureRoom asks room for: the level unless it is made already, and
// `besidePerPixel` bytes a pixel of it.
int64_t PictureRoomNeeded(TImage& image, int32_t index, int64_t besidePerPixel);

// ---- Loader registry ---------------------------------------------------------------------

// A decoder: reads a picture from the stream's position. It answers a new store (the caller
// receives its one reference) or nullptr when the data is not its own, leaving the stream's
// position where it was so that the next decoder can look. Called on any thread; it must not
// keep the stream.
using TImageDecoder = TRef<TBitmapStore> (*)(TStream* stream, const WideString& name,
                                             THookFactory hookFactory, void* hookData);

struct TImageLoader {
    TImageDecoder Decoder = nullptr;
    std::vector<WideString> Extensions; // with the point, such as u".jpg"
};

// Appends a decoder with its extensions. The registry is filled at start-up, in the decoder
// units' order (GFX container, device-independent bitmaps, JPEG), before any thread loads;
// afterwards it is only read. Not thread-safe against loading.
void RegisterImageLoader(TImageDecoder decoder, std::vector<WideString> extensions);
// Empties the registry (finalization; tests that install their own decoders).
void ClearImageLoaders();
const std::vector<TImageLoader>& ImageLoaders();

// The name's extension with the point ("" when the name has none; folders are not looked at).
WideString ImageNameExtension(const WideString& name);

// Tries the decoders in registration order, skipping those whose extensions do not contain
// the name's extension (letter case ignored); with no extension every decoder is tried. The
// first store wins; nullptr when every decoder declines. A decoder's exception passes on.
TRef<TBitmapStore> LoadBitmapStore(TStream* stream, const WideString& name,
                                   THookFactory hookFactory, void* hookData);
// LoadBitmapStore without a hook factory, then an image holding the only reference.
TOwned<TImage> LoadImageFromStream(TStream* stream, const WideString& name);

// ---- Image hook --------------------------------------------------------------------------

// Turns a bitmap into an image named `name` over a TWrapperBitmapStore: a TDirectBitmap is
// wrapped into a TSysDirectWrapper (owning it when `owned`); a TSysBitmap is wrapped as it is,
// owned as given; any other bitmap is copied into a new TSysBitmap (the given one freed when
// owned). nullptr gives nullptr. The caller owns the image.
TOwned<TImage> MakeImageFromBitmap(TBitmap* bitmap, bool owned, const WideString& name);

using TMakeImageFunc = TOwned<TImage> (*)(TBitmap* bitmap, bool owned, const WideString& name);
// The hook cell every generated picture goes through; holds MakeImageFromBitmap from the
// start. Set at start-up only.
extern TMakeImageFunc ImageHook;

// A progress method for stores that passes every report to the load callback (the sender is
// the bitmap being made, nullptr while decoding) and stops the work when the callback says
// stop. Any thread.
TProgressMethod LoadCallbackProgress();

// ---- Mip level choice --------------------------------------------------------------------

// The smallest level still larger than the wanted size in both directions (0 when the picture
// is not larger). Both wanted sides must be above 0 (failed assertion otherwise).
int32_t MipLevelForSize(TSize fullSize, int32_t wantedWidth, int32_t wantedHeight);

// ---- Orientation hooks -------------------------------------------------------------------

// Turn a freshly decoded level by 180 degrees, a quarter clockwise or a quarter
// counter-clockwise, working in "A8R8G8B8" when the level's format has alpha, else "R8G8B8".
// The level is converted into an owned bitmap of the working format first when needed.
void Rotate180Hook(TSysBitmapStore* store, TMipLevelRecord& level);
void RotateClockwiseHook(TSysBitmapStore* store, TMipLevelRecord& level);
void RotateCounterClockwiseHook(TSysBitmapStore* store, TMipLevelRecord& level);

// The three cells the show's file source reads for the orientation codes 3, 6 and 8; they
// hold the hooks above from the start. Set at start-up only.
extern TPostProcessHook OrientationHook180;
extern TPostProcessHook OrientationHookClockwise;
extern TPostProcessHook OrientationHookCounterClockwise;

// Replaces the record's bitmap by its conversion to the format (which must be given; failed
// assertion otherwise) and class; the old bitmap is freed when it was owned, the new one is.
void ConvertHeldBitmap(TMipLevelRecord& level, TCommonPixelFormat* format,
                       const TBitmapClass* wanted, const TProgressMethod& progress);
// Puts a new (owned) bitmap into the record, freeing the old one when it was owned.
void ReplaceHeldBitmap(TMipLevelRecord& level, TOwned<TBitmap> bitmap);
