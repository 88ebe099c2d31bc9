#include "KivLib2/KivClasses/KivFileAccess.h"

#include "KivLib2/KivClasses/KivStartupDialog.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/VectorGraphics/rixTextProducer.h"
#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixHashLists.h"
#include "RixLib/rixUTF8.h"
#include "RixLib/rixStreamUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// The process-wide cache. Made on first use and never freed: images still held at exit keep
// their handles, and those reach back into the table when they go.
struct TPictureCache {
    TSafeCriticalSection Lock;
    THashList Table{9997}; // upper-cased name -> the handles, one per source id
    int32_t Live = 0;
    uint32_t NextSourceId = 0;
};

TPictureCache& Cache() {
    static TPictureCache* cache = new TPictureCache;
    return *cache;
}

using TCacheLock = TLockScope<TSafeCriticalSection>;

// The store's progress: the load callback sees every step, but a shared picture's production
// is never stopped half-way from here.
bool ImageLoadProgress(void*, const TBitmap* sender, float) {
    CallLoadCallback(sender);
    return true;
}

// How OpenSourceFile opens a file again: the source (a reference, so that it lives as long as
// a picture that reads its file again for each level it makes), the name and the reading.
struct TSourceFileOrigin {
    TRef<TFileSource> Source;
    WideString Name;
    TFileReading Reading;
    TStreamOpener Opener() const {
        return [source = Source, name = Name, reading = Reading] {
            return OpenSourceFile(source.Get(), name, reading);
        };
    }
};

// The window OpenSourceFile hands out for a stream of known size.
class TSourceFileStream : public TPartialStream {
public:
    TSourceFileStream(TStream* file, int64_t size, TSourceFileOrigin origin)
        : TPartialStream(file, true, 0, size), m_origin(std::move(origin)) {}
    void Dispose() override {
        m_origin.Source.Reset();
        TPartialStream::Dispose();
    }
    TStreamOpener Opener() const override { return m_origin.Opener(); }

private:
    TSourceFileOrigin m_origin;
};

// What OpenSourceFile hands out for a stream of unknown size (a deflated entry inflating as it
// is read): a forward stream that keeps the first KivForwardHeadBytes, so that a decoder may go
// back among them (to the start of a picture after sniffing its signature, to a BMP's rows
// after its header block) without the entry inflating again, and reports to the load callback
// after every block it takes from the entry. Read-only: writes move nothing.
class TForwardSourceStream : public TForwardStream {
public:
    TForwardSourceStream(TOwned<TStream> file, TSourceFileOrigin origin)
        : TForwardStream(std::move(file), KivForwardHeadBytes), m_origin(std::move(origin)) {
        SetStep([this] {
            CallLoadCallback(this);
            return true;
        });
    }
    void Dispose() override {
        TForwardStream::Dispose();
        m_origin.Source.Reset();
    }
    TStreamOpener Opener() const override { return m_origin.Opener(); }

private:
    TSourceFileOrigin m_origin;
};

void SplitPath(const WideString& name, WideString& folder, WideString& file) {
    const size_t cut = name.find_last_of(u"\\/:");
    if (cut == WideString::npos) {
        folder.clear();
        file = name;
    } else {
        folder = name.substr(0, cut + 1);
        file = name.substr(cut + 1);
    }
}

} // namespace

// ---- File sources ----------------------------------------------------------------------

TFileSource::TFileSource() {
    TCacheLock lock(Cache().Lock);
    m_id = ++Cache().NextSourceId;
}

void TFileSource::Dispose() {
    std::lock_guard<std::mutex> lock(m_providerLock);
    for (auto& [handle, provider] : m_providers)
        handle->m_source = nullptr;
    m_providers.clear();
    TCommonRefObject::Dispose();
}

TOwned<TCallbackHandle> TFileSource::AddImageProvider(TImageProvider provider) {
    auto shared = std::make_shared<TImageProvider>(std::move(provider));
    TOwned<TCallbackHandle> handle(new TCallbackHandle(this, shared));
    std::lock_guard<std::mutex> lock(m_providerLock);
    m_providers.emplace_back(handle.get(), std::move(shared));
    return handle;
}

void TFileSource::RemoveProvider(TCallbackHandle* handle) {
    std::lock_guard<std::mutex> lock(m_providerLock);
    std::erase_if(m_providers, [handle](const auto& entry) { return entry.first == handle; });
}

TOwned<TImage> TFileSource::AskImageProviders(const WideString& name) {
    // A snapshot, so that no lock is held while a provider runs (it may load other pictures
    // of this source, on this thread or through threads it waits for).
    std::vector<std::shared_ptr<TImageProvider>> providers;
    {
        std::lock_guard<std::mutex> lock(m_providerLock);
        for (const auto& entry : m_providers)
            providers.push_back(entry.second);
    }
    for (const auto& provider : providers)
        if (TOwned<TImage> image = (*provider)(*this, name))
            return image;
    return nullptr;
}

void TCallbackHandle::Dispose() {
    if (m_source)
        m_source->RemoveProvider(this);
    m_source = nullptr;
    TCommonObject::Dispose();
}

TOwned<TStream> OpenDiskFileForReading(const WideString& name) {
    if (name.empty())
        return nullptr;
    try {
        return TFileStream::CreateOpen(name, FileOpenExisting, FileShareRead, FileGenericRead);
    } catch (const std::exception&) {
        return nullptr;
    }
}

TOwned<TStream> TRealFileSource::OpenFile(const WideString& name, TFileReading) {
    return OpenDiskFileForReading(name);
}

TOwned<TStream> OpenSourceFile(TFileSource* source, const WideString& name, TFileReading reading) {
    if (!source)
        return nullptr;
    TOwned<TStream> stream;
    {
        TLockScope lock(source->Lock());
        stream = source->OpenFile(name, reading);
    }
    if (!stream)
        return nullptr;
    TSourceFileOrigin origin{TRef<TFileSource>::Share(source), name, reading};
    const int64_t size = stream->GetSize();
    if (size < 0)
        return TOwned<TStream>(new TForwardSourceStream(std::move(stream), std::move(origin)));
    TOwned<TPartialStream> window(new TSourceFileStream(stream.release(), size, std::move(origin)));
    window->SetProgressCallback(32768, [](TPartialStream* s) { CallLoadCallback(s); });
    return window;
}

// ---- Accessors -------------------------------------------------------------------------

TFileAccessor::TFileAccessor(TFileSource* source) {
    Assert(source != nullptr, "TFileAccessor.Create - Source is nil");
    m_source = TRef<TFileSource>::Share(source);
}

void TFileAccessor::Dispose() {
    m_source.Reset();
    TCommonObject::Dispose();
}

TOwned<TFileAccessor> TFileAccessor::Clone() const {
    return TOwned<TFileAccessor>(new TFileAccessor(m_source.Get()));
}

TOwned<TStream> TFileAccessor::OpenStream(const WideString& name) {
    TOwned<TStream> stream = OpenSourceFile(m_source.Get(), name, TFileReading::Anywhere);
    if (stream && !m_startupName.empty() && name == m_startupName) {
        TOwned<TMemoryStream> converted;
        if (ConvertStartupDialog(stream.get(), converted))
            return converted;
    }
    if (!stream && m_fallback)
        stream = m_fallback(name);
    return stream;
}

TOwned<TImage> TFileAccessor::LoadImage(const WideString& name) {
    return LoadSharedImage(m_source.Get(), name);
}

TOwned<TFileAccessor> CreateDiskFileAccessor() {
    TRef<TRealFileSource> source = MakeRef<TRealFileSource>();
    return TOwned<TFileAccessor>(new TFileAccessor(source.Get()));
}

TFileAccessor& DefaultDiskAccessor() {
    static TFileAccessor* accessor = CreateDiskFileAccessor().release();
    return *accessor;
}

// ---- The picture cache -----------------------------------------------------------------

void TImageHandle::Dispose() {
    TPictureCache& cache = Cache();
    TKeyItem* entry = nullptr;
    if (cache.Table.Find(m_key, entry)) {
        entry->Remove(this);
        if (entry->Count() == 0)
            FreeObject(entry);
    }
    --cache.Live;
    m_store.Reset();
    TCommonRefObject::Dispose();
}

TKivCachedImage::TKivCachedImage(TImageHandle* handle, TBitmapStore* store, bool standIn)
    : TImage(store), m_handle(handle), m_standIn(standIn) {
    m_handle->AddRef();
}

void TKivCachedImage::Dispose() {
    if (TImageHandle* handle = std::exchange(m_handle, nullptr)) {
        TCacheLock lock(Cache().Lock);
        handle->Release();
    }
    TImage::Dispose();
}

TOwned<TImage> TKivCachedImage::Clone() const {
    return TOwned<TImage>(new TKivCachedImage(m_handle, Store(), m_standIn));
}

bool IsRefusedStandIn(const TImage* image) {
    auto* cached = dynamic_cast<const TKivCachedImage*>(image);
    return cached && cached->StandsIn();
}

void RequireNoStandIn(const TImage* image, const char* what) {
    if (IsRefusedStandIn(image))
        throw EPictureMemory(std::string(what) + ": its picture was refused for memory");
}

int32_t LiveImageHandleCount() {
    TCacheLock lock(Cache().Lock);
    return Cache().Live;
}

namespace {

// A line of the error picture: a name is outside data of any length, and a line wider than a
// text picture may be would leave no error picture at all. Any real path fits.
constexpr size_t ErrorLineMaxChars = 260;

WideString ErrorLine(const WideString& text) {
    if (text.size() <= ErrorLineMaxChars)
        return text;
    return text.substr(0, ErrorLineMaxChars - 3) + u"...";
}

} // namespace

TOwned<TImage> MakeImageErrorPicture(const WideString& name, bool found) {
    // The picture that stands for one refused for memory must be had all the same.
    TPictureMemoryExempt exempt;
    try {
        WideString folder, file;
        SplitPath(name, folder, file);
        TOwned<TTextProducer> producer(new TTextProducer);
        IStringList* lines = producer->GetLines();
        lines->Add(found ? u"Image load Error:" : u"Image not Found:");
        lines->Add(ErrorLine(file));
        lines->Add(u"Path:");
        lines->Add(ErrorLine(folder));
        return producer->RenderImageAtPoints(MakeARGB(255, 255, 0, 255), MakeARGB(0, 0, 255, 255),
                                             name, 18.0f);
    } catch (const std::exception&) {
        return nullptr;
    }
}

TOwned<TImage> LoadSharedImage(TFileSource* source, const WideString& name) {
    if (!source)
        return nullptr;
    TPictureCache& cache = Cache();
    const WideString key = UpperCaseW(name);
    TImageHandle* handle = nullptr;
    {
        TCacheLock lock(cache.Lock);
        TKeyItem* entry = cache.Table.Ensure(key);
        for (int32_t i = 0; i < entry->Count() && !handle; ++i) {
            auto* h = entry->GetAs<TImageHandle>(i);
            if (h->SourceId() == source->Id()) {
                h->AddRef();
                handle = h;
            }
        }
        if (!handle) {
            handle = new TImageHandle(source->Id(), key);
            entry->Add(handle);
            ++cache.Live;
        }
    }
    // The reference taken above goes back under the cache lock, whatever happens below, so
    // a handle never leaves its bucket while another thread is looking it up.
    struct TRelease {
        TImageHandle* handle;
        ~TRelease() {
            TCacheLock lock(Cache().Lock);
            handle->Release();
        }
    } release{handle};

    TOwned<TImage> result;
    TLockScope handleLock(handle->m_lock);
    if (!handle->m_loaded) {
        TRef<TBitmapStore> store;
        bool found = false;
        bool refused = false;
        try {
            if (TOwned<TImage> provided = source->AskImageProviders(name)) {
                store = TRef<TBitmapStore>::Share(provided->Store());
            } else if (TOwned<TStream> stream =
                           OpenSourceFile(source, name, TFileReading::Forward)) {
                found = true;
                // Every decoder reads streams of unknown size: a picture none of them takes
                // costs this one forward read, never a whole copy.
                store = LoadBitmapStore(stream.get(), name, source->PixelTransform,
                                        source->PixelTransformData);
            }
        } catch (const EOutOfMemory& e) {
            // The picture memory's refusal, or an allocation of the reading (an inflater's
            // window) that failed: nothing is wrong with the picture.
            // Short of memory: the error picture for now, made again on the next request,
            // when the memory may be there.
            // Once while the picture stands in: its holders ask again a few times a second.
            if (!std::exchange(handle->m_refusalNoted, true))
                LogLine(u"Picture refused: " + name + u": " + UTF8ToWide(e.Message()));
            store.Reset();
            found = true;
            refused = true;
        } catch (const std::exception&) {
            // A damaged file or a failing generator is this picture's problem only.
            store.Reset();
            found = true;
        }
        if (!CallLoadCallback(handle)) {
            // Stopped: what was made may be partial, so nothing is kept for the next request.
            return nullptr;
        }
        if (!store)
            if (TOwned<TImage> error = MakeImageErrorPicture(name, found))
                store = TRef<TBitmapStore>::Share(error->Store());
        if (store)
            store->SetProgress(TProgressMethod{&ImageLoadProgress, nullptr});
        handle->m_store = store;
        handle->m_loaded.store(!refused, std::memory_order_release);
    }
    if (handle->m_store)
        result.reset(new TKivCachedImage(handle, handle->m_store.Get(), !handle->Loaded()));
    return result;
}
