// Named-file access and the process-wide picture cache: file sources (the disk, a show
// container, test memory), the accessor through which every part of the player reads the
// show's files by name, image providers for generated pictures, and the cache that decodes
// each picture once per name and source while any image of it is alive. Platform-neutral.
// The container and mapped sources are in KivShowLocator.
#pragma once

#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixStreams.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TFileSource;
class TCallbackHandle;

// An image provider: makes the named picture (a generated one) or answers nullptr when the
// name is not its own. Called on any loading thread, with no cache or source lock held, so
// it may load other pictures through the cache. The caller owns the image.
using TImageProvider = std::function<TOwned<TImage>(TFileSource& source, const WideString& name)>;

// How the reader of a file means to read it, told to the source that opens it.
enum class TFileReading : uint8_t {
    // Seeks anywhere and may ask the size: a stream of known size. A file the source holds
    // packed (a deflated container entry) comes as a whole copy in memory, which counts
    // against the picture memory while the stream lives (see OpenPackedStream).
    Anywhere,
    // Reads mostly forward and takes a stream whose size is unknown (GetSize -1): a picture
    // decoder. A deflated entry then inflates as it is read and is never held whole; going
    // back within the first bytes OpenSourceFile keeps is free, going back beyond them inflates
    // the entry again up to the position.
    Forward,
};

// Where the show's files come from. Reference counted (starts at 1); accessors and clones
// share it, so the container stays open until the last user releases it.
//
// Contract: OpenFile is called only through OpenSourceFile, under the source's lock, so an
// implementation reads its tables and directory one thread at a time; it answers a stream the
// caller owns, or nullptr for "not found". For TFileReading::Anywhere the stream has a known
// size and seeks anywhere; for Forward it may be a forward stream of unknown size, and a
// source that has nothing cheaper answers as for Anywhere. Providers are added and removed
// while no picture of the source is being loaded (the slide host does so around its own
// lifetime).
class TFileSource : public TCommonRefObject {
public:
    TFileSource();
    // Frees the remaining provider entries' link to this source.
    void Dispose() override;
    virtual TOwned<TStream> OpenFile(const WideString& name, TFileReading reading) = 0;

    // Appends a provider; freeing the returned handle removes it again.
    TOwned<TCallbackHandle> AddImageProvider(TImageProvider provider);
    // Asks the providers in registration order; the first image wins. Exceptions pass on.
    TOwned<TImage> AskImageProviders(const WideString& name);

    // Unique per process; the cache keeps the pictures of different sources apart by it.
    uint32_t Id() const { return m_id; }
    TSafeCriticalSection& Lock() { return m_lock; }

    // The per-picture post-processing lookup handed to the picture loaders (the mapped source
    // installs its rotation table here); nullptr when none.
    THookFactory PixelTransform = nullptr;
    void* PixelTransformData = nullptr;

private:
    friend class TCallbackHandle;
    void RemoveProvider(TCallbackHandle* handle);

    TSafeCriticalSection m_lock;
    uint32_t m_id;
    std::mutex m_providerLock; // the provider list only; never held while a provider runs
    std::vector<std::pair<TCallbackHandle*, std::shared_ptr<TImageProvider>>> m_providers;
};

// One registered provider; freeing it removes the provider from its source.
class TCallbackHandle : public TCommonObject {
public:
    TCallbackHandle(TFileSource* source, std::shared_ptr<TImageProvider> provider)
        : m_source(source), m_provider(std::move(provider)) {}
    void Dispose() override;
    TFileSource* Source() const { return m_source; }

private:
    friend class TFileSource;
    TFileSource* m_source; // nullptr once the source is gone
    std::shared_ptr<TImageProvider> m_provider;
};

// Opens an existing disk file for reading, others may read; nullptr when that fails.
TOwned<TStream> OpenDiskFileForReading(const WideString& name);

// The disk as a file source: names are file paths.
class TRealFileSource : public TFileSource {
public:
    // The disk file whatever the reading.
    TOwned<TStream> OpenFile(const WideString& name, TFileReading reading) override;
};

// What the forward stream of OpenSourceFile keeps of a file's first bytes, so that a decoder
// may go back among them: a picture's headers and colour table fit many times over.
inline constexpr int64_t KivForwardHeadBytes = 64 * 1024;

// OpenFile under the source's lock; a stream that comes back is wrapped in a stream that owns
// it and reports progress to the load callback: a partial stream over its whole size when the
// size is known, otherwise a TForwardStream of unknown size that keeps the first
// KivForwardHeadBytes and serves every other seek by its one rule (forward by skipping, back
// by inflating the entry again from its start, both when a read comes). nullptr when the
// source has no such file. The caller owns the stream; exceptions of the source pass on, and
// a forward stream raises what its source's stream raises when read (EZDecompressionError for
// a damaged deflated entry). The stream can be opened again (TStream::Opener): the opener
// holds a reference to the source, the name and the reading, and answers OpenSourceFile of
// them, on any thread.
TOwned<TStream> OpenSourceFile(TFileSource* source, const WideString& name, TFileReading reading);

// Reads the show's files by name. One accessor per user thread (Clone gives another over the
// same source); an accessor itself is not shared between threads at once.
class TFileAccessor : public TCommonObject {
public:
    // Answers a stream for a name the source does not have, or nullptr.
    using TFallbackOpener = std::function<TOwned<TStream>(const WideString& name)>;

    // A nil source is a failed assertion; takes a reference.
    explicit TFileAccessor(TFileSource* source);
    void Dispose() override;
    // A new accessor over the same source (which gains a reference). The caller owns it.
    virtual TOwned<TFileAccessor> Clone() const;

    // The named file as a stream the caller owns, or nullptr, read anywhere
    // (TFileReading::Anywhere: a deflated entry is a whole copy counted against the picture
    // memory while the stream lives). The startup-dialog name (exact comparison) yields the
    // converted show description when the file converts. A name the source lacks goes to the
    // fallback opener when one is set.
    TOwned<TStream> OpenStream(const WideString& name);
    // The picture through the cache (LoadSharedImage), its store reporting progress to the
    // load callback. The caller owns the image; nullptr only when the load callback stopped
    // the production or not even the error picture could be made.
    TOwned<TImage> LoadImage(const WideString& name);

    TFileSource* Source() const { return m_source.Get(); }
    const TFallbackOpener& FallbackOpener() const { return m_fallback; }
    void SetFallbackOpener(TFallbackOpener opener) { m_fallback = std::move(opener); }
    const WideString& StartupDialogName() const { return m_startupName; }
    void SetStartupDialogName(const WideString& name) { m_startupName = name; }

private:
    TRef<TFileSource> m_source;
    TFallbackOpener m_fallback;
    WideString m_startupName;
};

// An accessor over a new disk source (the accessor holds the only reference).
TOwned<TFileAccessor> CreateDiskFileAccessor();
// The process's default disk accessor, made on first use. Its source may be shared; the
// accessor itself is for the main thread (clone it for others).
TFileAccessor& DefaultDiskAccessor();

// One cached picture: the store decoded once for a name and a source. Lives while images
// over it exist; the cache lock guards its place in the cache, its own lock its loading.
class TImageHandle : public TCommonRefObject {
public:
    TImageHandle(uint32_t sourceId, const WideString& key) : m_sourceId(sourceId), m_key(key) {}
    // Leaves the cache (the caller holds the cache lock) and releases the store.
    void Dispose() override;

    TBitmapStore* Store() const { return m_store.Get(); }
    // Any thread, without the handle's lock: false while the store is the error picture of a
    // picture refused for memory, which the next request tries again.
    bool Loaded() const { return m_loaded.load(std::memory_order_acquire); }
    uint32_t SourceId() const { return m_sourceId; }

private:
    friend TOwned<TImage> LoadSharedImage(TFileSource* source, const WideString& name);
    TSafeCriticalSection m_lock;
    TRef<TBitmapStore> m_store;
    std::atomic<bool> m_loaded{false};
    bool m_refusalNoted = false; // the log said it was refused (under the handle's lock)
    uint32_t m_sourceId;
    WideString m_key;
};

// An image over a cached picture; holds a reference to its handle.
class TKivCachedImage : public TImage {
public:
    // Takes a reference to the handle; the store is the one the handle held when the image
    // was made, which the handle may replace later (a refused picture had at last).
    TKivCachedImage(TImageHandle* handle, TBitmapStore* store, bool standIn);
    // Releases the handle under the cache lock, then the store.
    void Dispose() override;
    // Over the same store, standing in as this one does.
    TOwned<TImage> Clone() const override;
    TImageHandle* Handle() const { return m_handle; }
    // The error picture that stood in for the picture, refused for memory when this image was
    // made: asking the cache again may give the real one. Fixed at making; any thread.
    bool StandsIn() const { return m_standIn; }

private:
    TImageHandle* m_handle;
    bool m_standIn;
};

// Whether the image is the cache's error picture standing in for a picture refused for
// memory (TKivCachedImage::StandsIn); false for nullptr and for any other image, the error
// pictures of missing or damaged files included.
bool IsRefusedStandIn(const TImage* image);
// Raises EPictureMemory (with `what` in the message) when the image stands in for a picture
// refused for memory: a picture made from another is not built from the error picture, and
// whoever asked for it (the cache, a drawer) tries again later.
void RequireNoStandIn(const TImage* image, const char* what);

// The picture of the name from the source through the cache: providers first, then the
// source's file, opened once for reading forward, through the picture loaders, else the error
// picture: a file that no loader takes costs that one read, never a whole copy. A loader,
// stream or provider exception is caught here and gives the "Image load Error:" picture; an
// EOutOfMemory (the picture memory's refusal, or an inflater's allocation) gives it as a
// stand-in that the next request tries again. Threads that ask for a picture being
// decoded wait for it and share it; the cache lock is never held while decoding. When the
// load callback answers "stop" after the production, the picture is not kept as loaded and
// nullptr is returned, so the next request makes it again.
TOwned<TImage> LoadSharedImage(TFileSource* source, const WideString& name);

// The four-line text picture of a picture that could not be made: "Image load Error:" when a
// stream was found, "Image not Found:" otherwise, then the file name, "Path:" and the folder
// (each cut to 260 characters, ending in "..." when cut), at 18 points, yellow on opaque
// blue; the picture carries the whole name. nullptr when the text cannot be rendered.
TOwned<TImage> MakeImageErrorPicture(const WideString& name, bool found);

// Handles alive in the cache (for tests and diagnostics).
int32_t LiveImageHandleCount();
