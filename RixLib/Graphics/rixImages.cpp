/*
 * Keeps a picture as a store of mip levels, each cached with the conversions asked of it, and
 * wraps such stores in image objects. GetLevel is the central path: it looks in the cache, then
 * has GetMipLevel load the level or halve the one above, and finally converts the first bitmap of
 * the level if format or class does not fit. Stores differ in LoadLevel, which takes level 0 from
 * a held bitmap or calls a maker for each level. Images share a store by reference count, and its
 * level cache is used under the store's lock. Decoders registered here turn streams into stores,
 * and the rotation hooks change a level after loading and before it is cached.
 */
#include "RixLib/Graphics/rixImages.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrStringUtils.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

// Holds a TSafeCriticalSection for a scope; Leave also runs when the work inside raises.
class TStoreLock {
public:
    // GetLevel enters itself again through GetMipLevel while it holds the lock, so the lock must
    // let the owning thread in more than once.
    explicit TStoreLock(TSafeCriticalSection& lock) : m_lock(lock) { m_lock.Enter(); }
    ~TStoreLock() { m_lock.Leave(); }
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;

private:
    TSafeCriticalSection& m_lock;
};

// The caller's pointer is nulled before the list object is freed, so code that runs during the
// free finds no list instead of a dying one.
void FreeDependents(TList*& list) {
    if (!list)
        return;
    TList::ExtractAll(list);
    TList* gone = list;
    list = nullptr;
    FreeObject(gone);
}

// Halving works on plain colour or colour with alpha; a luminance channel counts as alpha.
TCommonPixelFormat* WorkingFormatFor(const TCommonPixelFormat* format) {
    // A null format is treated as one without alpha and gives the 24-bit format.
    return format && format->HasAlpha() ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8();
}

std::vector<TImageLoader>& Registry() {
    // Built on first use, so a loader can be registered during static initialisation, whatever the
    // order of the source files.
    static std::vector<TImageLoader> loaders;
    return loaders;
}

} // namespace

// ---- TBitmapStore ------------------------------------------------------------------------

TBitmapStore::TBitmapStore(TImageParams params) : m_params(std::move(params)) {}

void TBitmapStore::Dispose() {
    for (TLevelCache& level : m_levels) {
        // Entries below FirstOwned are borrowed and must not be freed here. With FirstOwned = 1
        // and three bitmaps, entries 1 and 2 are freed and entry 0 is left to its owner.
        for (size_t i = size_t(level.FirstOwned); i < level.Bitmaps.size(); ++i)
            FreeObject(level.Bitmaps[i]);
        level.Bitmaps.clear();
    }
    m_levels.clear();
    FreeDependents(m_dependents);
    TCommonRefObject::Dispose();
}

// A null format or class means "any". Formats are compared by pointer, so two descriptions of the
// same layout at different addresses do not match.
TBitmap* TBitmapStore::MatchBitmap(TBitmap* bitmap, const TBitmapClass* wanted,
                                   TCommonPixelFormat* format) {
    if (!bitmap)
        return nullptr;
    if (format && bitmap->PixelFormat() != format)
        return nullptr;
    if (wanted && !bitmap->BitmapClass()->InheritsFrom(wanted))
        return nullptr;
    return bitmap;
}

bool TBitmapStore::DoProgress(float fraction, const TBitmap* sender) const {
    // With no handler assigned the answer is true, as if a handler had agreed.
    return m_progress.Assigned() ? m_progress.Code(m_progress.Data, sender, fraction) : true;
}

// Counts the first bitmap and its conversions; a level never asked for, or an index out of range,
// gives 0 and makes nothing.
int32_t TBitmapStore::LevelBitmapCount(int32_t index) {
    TStoreLock guard(m_lock);
    if (index < 0 || size_t(index) >= m_levels.size())
        return 0;
    return int32_t(m_levels[size_t(index)].Bitmaps.size());
}

TList* TBitmapStore::GetDependents() {
    // The lock covers the creation, so two threads cannot each make a list; it does not cover what
    // callers later do with the returned list, which stays the store's and is freed in Dispose.
    TStoreLock guard(m_lock);
    if (!m_dependents)
        m_dependents = new TList();
    return m_dependents;
}

// The returned bitmap stays with the store and lives until Dispose, so callers must not free it.
// The lock is held through loading, halving and converting, so a second thread asking for the same
// level waits and then finds it cached.
TBitmap* TBitmapStore::GetLevel(int32_t index, TCommonPixelFormat* format,
                                const TBitmapClass* wanted) {
    TStoreLock guard(m_lock);
    if (index < 0) {
        // The level cache has no slot for it; let the store report the wrong index its way.
        TMipLevelRecord record;
        GetMipLevel(index, format, record, wanted);
        if (record.Owned)
            FreeObject(record.Bitmap);
        AssertFailed("Incorrect MipLevelIndex");
    }
    if (size_t(index) >= m_levels.size()) {
        // Starts at 4 because doubling 0 would never end. Index 5 on an empty cache goes 4, 8 and
        // resizes to 8.
        size_t size = m_levels.empty() ? 4 : m_levels.size();
        while (size <= size_t(index))
            size *= 2;
        m_levels.resize(size);
    }
    {
        TLevelCache& level = m_levels[size_t(index)];
        for (TBitmap* bitmap : level.Bitmaps)
            if (TBitmap* found = MatchBitmap(bitmap, wanted, format))
                return found;
    }
    // GetMipLevel runs only for a level with nothing cached. Once one bitmap is there, other
    // formats and classes are met by converting it below.
    if (m_levels[size_t(index)].Bitmaps.empty()) {
        TMipLevelRecord record;
        // Making level n may take level n - 1 through GetLevel, which can grow m_levels:
        // the level is looked up again afterwards.
        GetMipLevel(index, format, record, wanted);
        if (!record.Bitmap)
            AssertFailed("\"" + ClassName() + ".GetMipLevel(" + std::to_string(index) +
                         ")\" Not Assigned");
        // Guards against a loader or hook that filled in another level. An owned bitmap is freed
        // first, since the cache has not taken it over yet.
        if (record.Index != index) {
            if (record.Owned)
                FreeObject(record.Bitmap);
            AssertFailed("Incorrect MipLevelIndex");
        }
        TLevelCache& level = m_levels[size_t(index)];
        level.Bitmaps.push_back(record.Bitmap);
        // Only the first entry can be borrowed: conversions are appended after it and belong to
        // the store, so a start of 0 or 1 describes the whole list.
        level.FirstOwned = record.Owned ? 0 : 1;
        if (TBitmap* found = MatchBitmap(record.Bitmap, wanted, format))
            return found;
    }
    // Conversions start from the front bitmap and not from an earlier conversion, so losses of one
    // format do not carry into the next.
    TBitmap* first = m_levels[size_t(index)].Bitmaps.front();
    TCommonPixelFormat* target = format ? format : first->PixelFormat();
    if (!target)
        AssertFailed("rixBitmap.DefBitmapClass Not Assigned");
    TOwned<TBitmap> converted = first->Convert(target, wanted, m_progress);
    if (!converted)
        AssertFailed("Invalid Combination Of Bitmap Parameters");
    TBitmap* result = converted.release();
    m_levels[size_t(index)].Bitmaps.push_back(result);
    return result;
}

// ---- TSysBitmapStore ---------------------------------------------------------------------

TSysBitmapStore::TSysBitmapStore(const WideString& name, THookFactory hookFactory, void* hookData,
                                 TCommonPixelFormat* format, int32_t width, int32_t height)
    : TBitmapStore(TImageParams{name, width, height, format}) {
    // The factory is asked once and its hook serves every loaded level. The test below knows the
    // quarter turns by address, both the built-in functions and whatever the replaceable pointers
    // hold at this moment; a different hook leaves Width and Height as given.
    if (hookFactory)
        m_hook = hookFactory(hookData, name);
    // A quarter turn makes every level height x width, so the picture's facts must say so
    // before anyone sizes an object by them.
    if (m_hook &&
        (m_hook == OrientationHookClockwise || m_hook == OrientationHookCounterClockwise ||
         m_hook == RotateClockwiseHook || m_hook == RotateCounterClockwiseHook))
        std::swap(m_params.Width, m_params.Height);
}

// Tries LoadLevel first and, if that leaves the level empty, halves the level above. The hook runs
// on loaded levels only: a halved level comes from one that has been through the hook already, and
// a second run would turn it twice.
void TSysBitmapStore::GetMipLevel(int32_t index, TCommonPixelFormat* format, TMipLevelRecord& level,
                                  const TBitmapClass* wanted) {
    if (index < 0)
        AssertFailed("TSysBitmapStore.GetMipLevel - Index<0");
    level = TMipLevelRecord{};
    LoadLevel(index, level);
    if (level.Bitmap) {
        level.Bitmap->SetProgress(m_progress);
        if (m_hook) {
            // The hook may swap the bitmap for a new one or clear it, so the pointer is tested
            // again and the progress handler set again.
            m_hook(this, level);
            if (level.Bitmap)
                level.Bitmap->SetProgress(m_progress);
        }
        return;
    }
    if (index == 0)
        return; // nothing to halve from; GetLevel reports the missing bitmap
    TCommonPixelFormat* working = WorkingFormatFor(m_params.PixelFormat);
    // Recurses through the cache: asking for level 3 when only level 0 can be loaded makes and
    // keeps levels 1 and 2 on the way. The working format is requested because the halving
    // routines below handle just 24 and 32 bits.
    auto* above = dynamic_cast<TSysBitmap*>(GetLevel(index - 1, working, TSysBitmap::ClassInfo()));
    Assert(above != nullptr, "Invalid Combination Of Bitmap Parameters");
    // Rounds up so that no side reaches 0: 5 gives 3, 2, 1 and then stays 1. The sum is done in 64
    // bits so that adding 1 cannot overflow.
    int32_t w = int32_t((int64_t(above->Width()) + 1) / 2);
    int32_t h = int32_t((int64_t(above->Height()) + 1) / 2);
    TOwned<TSysBitmap> halved;
    // Halving straight into the wanted class spares GetLevel a conversion afterwards. If the class
    // made is no TSysBitmap, it is dropped and a plain one is used.
    if ((!format || format == working) && wanted && wanted->InheritsFrom(TSysBitmap::ClassInfo())) {
        TOwned<TBitmap> made = CreateBitmap(w, h, working, m_progress, nullptr, wanted);
        if (auto* sys = dynamic_cast<TSysBitmap*>(made.get())) {
            made.release();
            halved.reset(sys);
        }
    }
    if (!halved)
        halved = CreateSysBitmap(w, h, working);
    halved->SetProgress(m_progress);
    switch (working->BitsPerPixel()) {
    case 24:
        HalveBitmap24(*above, *halved);
        break;
    case 32:
        HalveBitmap32(*above, *halved);
        break;
    default:
        AssertFailed("TSysBitmapStore.GetMipLevel - unsupported working format");
    }
    level.Bitmap = halved.release();
    level.Owned = true;
    // GetLevel rejects a record whose Index differs from the one it asked for.
    level.Index = index;
}

TBitmap* TSysBitmapStore::MatchBitmap(TBitmap* bitmap, const TBitmapClass* wanted,
                                      TCommonPixelFormat* format) {
    // A wrapped direct bitmap can answer a request for a direct class with the bitmap inside it,
    // so no conversion is made. The cache entry is still the wrapper, and requests that the inner
    // bitmap does not fit go on to the ordinary match.
    if (auto* wrapper = dynamic_cast<TSysDirectWrapper*>(bitmap);
        wrapper && wanted && wanted->InheritsFrom(TDirectBitmap::ClassInfo())) {
        TDirectBitmap* inner = wrapper->Wrapped();
        if (inner && (!format || inner->PixelFormat() == format) &&
            inner->BitmapClass()->InheritsFrom(wanted))
            return inner;
    }
    return TBitmapStore::MatchBitmap(bitmap, wanted, format);
}

// ---- TWrapperBitmapStore -----------------------------------------------------------------

namespace {
TBitmap* CheckedBitmap(TBitmap* bitmap) {
    Assert(bitmap != nullptr, "TWrapperBitmapStore.Create - Bitmap not Assigned");
    return bitmap;
}
} // namespace

// With owned set the store frees the bitmap in Dispose; otherwise the bitmap has to outlive the
// store, since level 0 points at it.
TWrapperBitmapStore::TWrapperBitmapStore(const WideString& name, THookFactory hookFactory,
                                         void* hookData, bool owned, TBitmap* bitmap)
    : TSysBitmapStore(name, hookFactory, hookData, CheckedBitmap(bitmap)->PixelFormat(),
                      bitmap->Width(), bitmap->Height()),
      m_bitmap(bitmap), m_owned(owned) {}

void TWrapperBitmapStore::Dispose() {
    // The cache goes first because its level 0 may still hold m_bitmap as a borrowed entry. The
    // pointer is then cleared as it is freed, so it cannot be freed twice.
    TSysBitmapStore::Dispose();
    if (m_owned)
        FreeObject(std::exchange(m_bitmap, nullptr));
}

// Hands the bitmap to the caller only while level 0 is uncached, because a cached level may point
// at it. Deeper levels are halved from level 0, so checking that one is enough. Afterwards the
// store has nothing to load from.
TBitmap* TWrapperBitmapStore::TakeWrapped() {
    if (!m_owned || LevelBitmapCount(0) != 0)
        return nullptr;
    m_owned = false;
    return std::exchange(m_bitmap, nullptr);
}

void TWrapperBitmapStore::LoadLevel(int32_t index, TMipLevelRecord& level) {
    level = TMipLevelRecord{};
    if (index == 0 && m_bitmap) {
        level.Bitmap = m_bitmap;
        // The level only borrows the bitmap; m_owned alone decides whether the store frees it.
        // Other indexes leave the record empty, which makes GetMipLevel halve.
        level.Owned = false;
        level.Index = 0;
    }
}

// ---- TGeneratedBitmapStore ---------------------------------------------------------------

TSize MipLevelSize(TSize fullSize, int32_t index) {
    // Sides below 1 count as 1, and the rounding matches the halving in GetMipLevel: 5 x 3 at
    // index 2 goes 3 x 2, then 2 x 1. The loop stops at 1 x 1, so a huge index costs no extra
    // rounds.
    int64_t w = std::max(fullSize.cx, 1), h = std::max(fullSize.cy, 1);
    for (int32_t i = 0; i < index && (w > 1 || h > 1); ++i) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return {int32_t(w), int32_t(h)};
}

namespace {
TSize CheckedFullSize(TSize size) {
    // Called from the initialiser list, so the size is tested before TSysBitmapStore is built with
    // it.
    Assert(size.cx > 0 && size.cy > 0, "TGeneratedBitmapStore.Create - empty size");
    return size;
}
} // namespace

TGeneratedBitmapStore::TGeneratedBitmapStore(const WideString& name, TCommonPixelFormat* format,
                                             TSize fullSize, TLevelMaker maker)
    : TSysBitmapStore(name, nullptr, nullptr, format, CheckedFullSize(fullSize).cx, fullSize.cy),
      m_maker(std::move(maker)) {
    Assert(static_cast<bool>(m_maker), "TGeneratedBitmapStore.Create - no maker");
}

void TGeneratedBitmapStore::Dispose() {
    TSysBitmapStore::Dispose();
    // Releases whatever the maker captured; from then on LoadLevel leaves its record empty.
    m_maker = nullptr;
}

void TGeneratedBitmapStore::LoadLevel(int32_t index, TMipLevelRecord& level) {
    level = TMipLevelRecord{};
    if (index < 0 || !m_maker)
        return;
    // The maker is called for each level with the size that level must have, so levels are drawn
    // afresh and not halved. A maker that returns nothing ends the request with EAbort and leaves
    // the level uncached.
    TOwned<TBitmap> made = m_maker(index, MipLevelSize({Width(), Height()}, index));
    if (!made)
        throw EAbort("");
    level.Bitmap = made.release();
    level.Owned = true;
    level.Index = index;
}

TOwned<TImage> MakeGeneratedImage(const WideString& name, TCommonPixelFormat* format,
                                  TSize fullSize, TGeneratedBitmapStore::TLevelMaker maker) {
    auto* store = new TGeneratedBitmapStore(name, format, fullSize, std::move(maker));
    // Holds the store while the image is built and takes its own reference. When this one goes at
    // the end of the scope, the image keeps the store alive.
    TRef<TBitmapStore> reference = TRef<TBitmapStore>::Adopt(store);
    return TOwned<TImage>(new TImage(store));
}

// ---- TImage ------------------------------------------------------------------------------

namespace {
TBitmapStore* CheckedStore(TBitmapStore* store) {
    Assert(store != nullptr, "TImage.Create - Store not Assigned");
    return store;
}
} // namespace

TImage::TImage(TBitmapStore* store) : m_store(CheckedStore(store)), m_params(store->Params()) {
    // Paired with the Release in Dispose; the store lives as long as some image or other reference
    // holds it.
    m_store->AddRef();
}

void TImage::Dispose() {
    if (TBitmapStore* store = std::exchange(m_store, nullptr))
        store->Release();
    FreeDependents(m_dependents);
    TCommonObject::Dispose();
}

TOwned<TImage> TImage::Clone() const {
    // The copy shares the store and so the cached levels, but starts with no dependents of its
    // own.
    return TOwned<TImage>(new TImage(m_store));
}

TList* TImage::GetDependents() {
    // Made on first request and freed in Dispose; this list belongs to the image and is separate
    // from the store's.
    if (!m_dependents)
        m_dependents = new TList();
    return m_dependents;
}

// Estimates the bytes for one level plus besidePerPixel bytes for each of its pixels. For a 100 x
// 50 24-bit image at index 1, not yet made, with 4 beside: 50 x 25 = 1250 pixels, 5000 + 3750 =
// 8750 bytes. Negative indexes count as level 0, and an empty image needs 0.
int64_t PictureRoomNeeded(TImage& image, int32_t index, int64_t besidePerPixel) {
    TBitmapStore* store = image.Store();
    if (!store || image.Width() <= 0 || image.Height() <= 0)
        return 0;
    const TSize size = MipLevelSize({image.Width(), image.Height()}, std::max(index, 0));
    const int64_t pixels = int64_t(size.cx) * size.cy;
    int64_t bytes = pixels * std::max<int64_t>(besidePerPixel, 0);
    // A store whose pixels are there from the start holds its level 0 already.
    const bool made = store->LevelBitmapCount(std::max(index, 0)) > 0 ||
                      (index <= 0 && !store->MakesLevelsOnDemand());
    // A level that exists already costs nothing more. An unknown format is counted at 4 bytes a
    // pixel.
    if (!made)
        bytes +=
            pixels * (image.PixelFormat() ? std::max(image.PixelFormat()->BytesPerPixel(), 1) : 4);
    return bytes;
}

void RequirePictureRoom(TImage& image, int32_t index, int64_t besidePerPixel) {
    const int64_t bytes = PictureRoomNeeded(image, index, besidePerPixel);
    TPictureMemory& memory = PictureMemory();
    // Charged and given back at once, so this tests for room without reserving any. If Charge
    // raises, nothing is given back here and the exception reaches the caller.
    memory.Charge(bytes, "a picture's level and what is made of it");
    memory.Uncharge(bytes);
}

// ---- Registry ----------------------------------------------------------------------------

void RegisterImageLoader(TImageDecoder decoder, std::vector<WideString> extensions) {
    std::vector<TImageLoader>& loaders = Registry();
    if (loaders.capacity() < 8)
        loaders.reserve(8);
    // Order of registration matters: LoadBitmapStore asks the loaders from first to last and takes
    // the first store it gets.
    loaders.push_back(TImageLoader{decoder, std::move(extensions)});
}

void ClearImageLoaders() {
    Registry().clear();
}

const std::vector<TImageLoader>& ImageLoaders() {
    // The live list, not a copy: later registrations show up in it, and they may invalidate
    // iterators into it.
    return Registry();
}

WideString ImageNameExtension(const WideString& name) {
    // Searching for separators too keeps a dot in a folder name from counting: "a.b\pic" stops at
    // the backslash and gives an empty result, while "pic.bmp" gives ".bmp". The dot is included,
    // so registered extensions need it as well.
    size_t at = name.find_last_of(u".\\/:");
    if (at == WideString::npos || name[at] != u'.')
        return {};
    return name.substr(at);
}

// A name with an extension reaches only loaders that list it, ignoring case; a name without one is
// offered to every loader in turn. The stream is not rewound between attempts, so a decoder that
// declines must leave it where it found it. Null means that no loader took it.
TRef<TBitmapStore> LoadBitmapStore(TStream* stream, const WideString& name,
                                   THookFactory hookFactory, void* hookData) {
    WideString extension = UpperCaseW(ImageNameExtension(name));
    for (const TImageLoader& loader : Registry()) {
        if (!extension.empty()) {
            bool listed = false;
            for (const WideString& own : loader.Extensions)
                if (UpperCaseW(own) == extension) {
                    listed = true;
                    break;
                }
            if (!listed)
                continue;
        }
        if (TRef<TBitmapStore> store = loader.Decoder(stream, name, hookFactory, hookData))
            return store;
    }
    return nullptr;
}

TOwned<TImage> LoadImageFromStream(TStream* stream, const WideString& name) {
    TRef<TBitmapStore> store = LoadBitmapStore(stream, name, nullptr, nullptr);
    if (!store)
        return nullptr;
    return TOwned<TImage>(new TImage(store.Get()));
}

// ---- Image hook --------------------------------------------------------------------------

TOwned<TImage> MakeImageFromBitmap(TBitmap* bitmap, bool owned, const WideString& name) {
    // A TSysBitmap is held as it is, with the caller's choice of ownership; the other two kinds
    // are replaced by an object that the store owns.
    if (!bitmap)
        return nullptr;
    TBitmap* held = bitmap;
    bool heldOwned = owned;
    if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
        // The wrapper belongs to the store in either case, while the owned flag passed to it
        // settles who frees the direct bitmap.
        held = new TSysDirectWrapper(direct, owned);
        heldOwned = true;
    } else if (!dynamic_cast<TSysBitmap*>(bitmap)) {
        TOwned<TSysBitmap> copy =
            CreateSysBitmap(bitmap->Width(), bitmap->Height(), bitmap->PixelFormat());
        copy->DrawBitmap(*bitmap);
        // The pixels are in the copy by now, so an owned original is no longer needed.
        if (owned)
            FreeObject(bitmap);
        held = copy.release();
        heldOwned = true;
    }
    auto* store = new TWrapperBitmapStore(name, nullptr, nullptr, heldOwned, held);
    TRef<TBitmapStore> reference = TRef<TBitmapStore>::Adopt(store);
    return TOwned<TImage>(new TImage(store));
}

// A plain variable, so a different maker can be put in its place; calls through it then use that
// one.
TMakeImageFunc ImageHook = &MakeImageFromBitmap;

namespace {
// Passes on the sender alone; the fraction and the data pointer are dropped, which is why
// LoadCallbackProgress can leave the data null.
bool PassToLoadCallback(void*, const TBitmap* sender, float) {
    return CallLoadCallback(sender);
}
} // namespace

TProgressMethod LoadCallbackProgress() {
    return TProgressMethod{&PassToLoadCallback, nullptr};
}

// ---- Mip level choice --------------------------------------------------------------------

int32_t MipLevelForSize(TSize fullSize, int32_t wantedWidth, int32_t wantedHeight) {
    // Sides stop shrinking at 1, so a wanted size of 0 would keep the loop below running for ever.
    Assert(wantedWidth > 0 && wantedHeight > 0, "MipLevelForSize - wanted size must be above 0");
    int64_t w = fullSize.cx;
    int64_t h = fullSize.cy;
    int32_t count = 0;
    while (w > wantedWidth && h > wantedHeight) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++count;
    }
    // One step back gives the last level with both sides still above the wanted size. For 1000 x
    // 800 and 200 x 200 the sizes run 500 x 400, 250 x 200; the loop stops at count 2 and level 1
    // is chosen. A picture not larger on both sides gives level 0.
    return count > 0 ? count - 1 : 0;
}

// ---- Orientation hooks -------------------------------------------------------------------

void ConvertHeldBitmap(TMipLevelRecord& level, TCommonPixelFormat* format,
                       const TBitmapClass* wanted, const TProgressMethod& progress) {
    Assert(format != nullptr, "ConvertHeldBitmap - Format not Assigned");
    TOwned<TBitmap> converted = level.Bitmap->Convert(format, wanted, progress);
    if (!converted)
        AssertFailed("Invalid Combination Of Bitmap Parameters");
    // Reached only with a finished conversion, so a failed one leaves the level as it was.
    ReplaceHeldBitmap(level, std::move(converted));
}

// A borrowed bitmap is just let go and stays with its owner. Index is not touched, so the level
// still passes the check in GetLevel.
void ReplaceHeldBitmap(TMipLevelRecord& level, TOwned<TBitmap> bitmap) {
    if (level.Owned)
        FreeObject(level.Bitmap);
    level.Bitmap = bitmap.release();
    level.Owned = true;
}

namespace {

// The level as an owned-or-not TSysBitmap in its working format; converts when it is not.
TSysBitmap* WorkingBitmap(TSysBitmapStore* store, TMipLevelRecord& level, bool needOwned,
                          TCommonPixelFormat*& working) {
    working = WorkingFormatFor(level.Bitmap->PixelFormat());
    auto* sys = dynamic_cast<TSysBitmap*>(level.Bitmap);
    // A borrowed bitmap that is about to be changed in place is converted even if its format fits,
    // because that gives the level its own copy. The old bitmap may be freed by this, so the
    // pointer is fetched again.
    if ((needOwned && !level.Owned) || !sys || sys->PixelFormat() != working) {
        ConvertHeldBitmap(level, working, TSysBitmap::ClassInfo(), store->Progress());
        sys = dynamic_cast<TSysBitmap*>(level.Bitmap);
        Assert(sys != nullptr, "Invalid Combination Of Bitmap Parameters");
    }
    return sys;
}

void RotateQuarter(TSysBitmapStore* store, TMipLevelRecord& level, bool clockwise) {
    if (!level.Bitmap)
        return;
    TCommonPixelFormat* working = nullptr;
    // The source is only read, so a borrowed bitmap will do. The result gets swapped sides: 300 x
    // 200 becomes 200 x 300.
    TSysBitmap* source = WorkingBitmap(store, level, false, working);
    TOwned<TSysBitmap> turned = CreateSysBitmap(source->Height(), source->Width(), working);
    turned->SetProgress(store->Progress());
    if (working->BitsPerPixel() == 32)
        clockwise ? RotateClockwise32(*source, *turned)
                  : RotateCounterClockwise32(*source, *turned);
    else
        clockwise ? RotateClockwise24(*source, *turned)
                  : RotateCounterClockwise24(*source, *turned);
    // Comes last because it may free the bitmap that source points to.
    ReplaceHeldBitmap(level, TOwned<TBitmap>(turned.release()));
}

} // namespace

void Rotate180Hook(TSysBitmapStore* store, TMipLevelRecord& level) {
    if (!level.Bitmap)
        return;
    TCommonPixelFormat* working = nullptr;
    // Turns the pixels in place, so it needs an owned bitmap; otherwise the bitmap lent to the
    // store would be turned too. The sides keep their lengths, so the store's Width and Height
    // need no swap.
    TSysBitmap* bitmap = WorkingBitmap(store, level, true, working);
    if (working->BitsPerPixel() == 32)
        Rotate180Bitmap32(*bitmap);
    else
        Rotate180Bitmap24(*bitmap);
}

void RotateClockwiseHook(TSysBitmapStore* store, TMipLevelRecord& level) {
    RotateQuarter(store, level, true);
}

void RotateCounterClockwiseHook(TSysBitmapStore* store, TMipLevelRecord& level) {
    RotateQuarter(store, level, false);
}

// These can be pointed at other functions. A store compares its hook with the two quarter-turn
// pointers once, at construction, so a later change does not affect the size of existing stores.
TPostProcessHook OrientationHook180 = &Rotate180Hook;
TPostProcessHook OrientationHookClockwise = &RotateClockwiseHook;
TPostProcessHook OrientationHookCounterClockwise = &RotateCounterClockwiseHook;
