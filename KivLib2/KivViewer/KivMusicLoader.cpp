/*
 * Moves the creation and release of back-end channels onto the loader's event queue and lets the
 * player start channels in batches. A load request travels as a container holding a counted
 * reference; HandleEvent asks the back end for a channel and posts a second container, from which
 * TakeAnswer installs the result in the handle. Start then only lists the handle, and StartAll
 * plays what is listed. The decoder functions are separate: they copy two plug-ins into one
 * temporary folder and share three path strings under one mutex.
 */
#include "KivLib2/KivViewer/KivMusicLoader.h"

#include "KivLib2/KivViewer/KivMusicSource.h"
#include "KivLib2/Music/DllDecoder.h"
#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr int32_t ChannelFadeMs = 10;

void TraceElapsed(const char16_t* head, const WideString& name, const char16_t* middle,
                  uint32_t stamp) {
    AudioTraceLog().AddElapsed(WideString(head) + name + middle, stamp);
}

} // namespace

// ---- TKivChannel -------------------------------------------------------------------------

void TKivChannel::Dispose() {
    if (Backend) {
        uint32_t stamp = AudioTraceLog().Stamp();
        // Stop clears Started, so a channel that was already faded out is not stopped a second
        // time here.
        if (Started && !Stopped)
            Backend->Stop(ChannelFadeMs);
        Backend.reset();
        TraceElapsed(u"+++++++++++++++++++ Destroy Channel ", FileName, u" Time ", stamp);
    }
    TCommonRefObject::Dispose();
}

void TKivChannel::Start() {
    // A start before Loaded is set is dropped, not remembered; the caller has to call again
    // afterwards.
    if (!Loaded || Started)
        return;
    Started = true;
    StartList->Append(this);
}

void TKivChannel::Stop() {
    if (!Started)
        return;
    Started = false;
    // Still being listed means StartAll has not run since Start, so a start and stop within one
    // pass make no back-end call and leave Stopped as it was.
    if (StartList->Remove(this))
        return; // it never reached the back end
    if (!Backend)
        return;
    uint32_t stamp = AudioTraceLog().Stamp();
    Backend->Stop(ChannelFadeMs);
    TraceElapsed(u"+++++++++++++++++++ Channel ", FileName, u" Stop Time ", stamp);
    Stopped = true;
}

// ---- TChannelContainer, TChannelOperator -------------------------------------------------

TChannelContainer::TChannelContainer(TKivChannel* channel) : Channel(channel) {
    if (Channel)
        Channel->AddRef();
}

void TChannelContainer::Dispose() {
    // Non-null only when the answer was not taken; TakeAnswer clears the pointer once the handle
    // owns the channel.
    FreeObject(NewBackend);
    NewBackend = nullptr;
    if (Channel)
        Channel->Release();
    Channel = nullptr;
    TCommonObject::Dispose();
}

TKivChannel* TChannelContainer::TakeAnswer() {
    if (!Channel)
        return nullptr;
    // After a failed or cancelled load this stores null, and a channel the handle held before is
    // freed.
    Channel->Backend.reset(NewBackend);
    NewBackend = nullptr;
    if (HasFileEnd && FileEndTime < Channel->EndTime)
        Channel->EndTime = FileEndTime;
    // The pointer is borrowed: the container drops its own reference in Dispose, so the caller
    // needs another to keep using the handle.
    return Channel;
}

void TChannelOperator::StartAll() {
    // The list holds plain pointers without references, so a handle must stay alive until it is
    // played or removed.
    for (TKivChannel* channel : m_list) {
        if (!channel->Backend)
            continue;
        uint32_t stamp = AudioTraceLog().Stamp();
        channel->Backend->Play(ChannelFadeMs);
        // Cleared on a restart so that Dispose fades the channel out again.
        channel->Stopped = false;
        TraceElapsed(u"+++++++++++++++++++ Play Channel ", channel->FileName, u" Time ", stamp);
    }
    m_list.clear();
}

bool TChannelOperator::Remove(TKivChannel* channel) {
    auto it = std::find(m_list.begin(), m_list.end(), channel);
    if (it == m_list.end())
        return false;
    m_list.erase(it);
    return true;
}

// ---- TMusicLoader ------------------------------------------------------------------------

TMusicLoader::TMusicLoader(TFileAccessor* files, TThreadEventList* playerEvents,
                           TMusicPlayer* backend)
    : m_backend(backend), m_playerEvents(playerEvents), m_files(files) {
    Assert(files != nullptr, "No file accessor for the music loader");
    if (m_backend) {
        // The handlers are bound to this object, so it has to outlive any stream the back end
        // opens or closes through them.
        m_backend->SetStreamOpenHandler(TStreamOpenHandler::Bind<&TMusicLoader::OpenStream>(this));
        m_backend->SetStreamCloseHandler(
            TStreamCloseHandler::Bind<&TMusicLoader::CloseStream>(this));
    }
}

TStream* TMusicLoader::OpenStream(void*, const WideString& name) {
    // Ownership passes to the back end, which gives the stream back through CloseStream to be
    // freed.
    return m_files->OpenStream(name).release();
}

void TMusicLoader::CloseStream(void*, TStream* stream) {
    FreeObject(stream);
}

void TMusicLoader::HandleEvent(TThreadEventList*, int32_t code, bool& handled,
                               TCommonObject* payload) {
    auto* container = dynamic_cast<TChannelContainer*>(payload);
    if (!container || !container->Channel)
        return;
    handled = true;
    TKivChannel* channel = container->Channel;
    if (code == LoaderLoadChannel) {
        // An answer is posted even when the load is cancelled or fails, so the player gets one for
        // each load request handled.
        auto* answer = new TChannelContainer(channel);
        // A negative ItemId skips the creation. It is read once, so a cancel arriving later still
        // yields an answer with a channel.
        if (channel->ItemId.load() >= 0 && m_backend) {
            answer->NewBackend = m_backend->CreateChannel(channel->FileName, channel->FileOffset);
            if (!answer->NewBackend)
                AudioTraceLog().AddLineA("+++++++++++++++++++ Channel Create ERROR");
            else {
                answer->HasFileEnd = true;
                // Time left in the file, moved to the handle's start: duration 30000, offset 2000
                // and start 5000 give 33000. TakeAnswer then lowers an EndTime of 40000 to 33000
                // but keeps one of 20000.
                answer->FileEndTime =
                    answer->NewBackend->GetDuration() - channel->FileOffset + channel->StartTime;
            }
        }
        m_playerEvents->Post(LoaderChannelLoaded, answer);
    } else if (code == LoaderReleaseChannel) {
        // Detached first, so that the container's Dispose does not release the same reference
        // again.
        container->Channel = nullptr;
        channel->Release();
    }
}

void TMusicLoader::MainLoop() {
    Events().ProcessMessages();
    SleepMs(10);
}

void LoadChannel(TMusicLoader& loader, TKivChannel* channel) {
    if (channel)
        loader.Events().Post(LoaderLoadChannel, new TChannelContainer(channel));
}

void ReleaseChannel(TMusicLoader& loader, TKivChannel* channel) {
    if (!channel)
        return;
    // The container must take its reference before the caller's is dropped. With one reference the
    // count goes 1, 2, 1; the other order would free the handle on the calling thread.
    auto* container = new TChannelContainer(channel);
    channel->Release();
    loader.Events().Post(LoaderReleaseChannel, container);
}

// ---- Decoder plug-ins --------------------------------------------------------------------

namespace {

std::mutex g_decoderLock;
WideString g_dllFolder;
WideString g_wmaPath;
WideString g_oggPath;

// The show's file written into the plug-in folder under the target name; empty when the show
// lacks it or it cannot be written (also when no temporary folder can be made).
WideString ExtractShowFile(TFileAccessor& files, const WideString& showName,
                           const char16_t* targetName) {
    if (showName.empty())
        return {};
    TOwned<TStream> stream = files.OpenStream(showName);
    if (!stream)
        return {};
    try {
        // Made only once a plug-in has been opened, so a show without any leaves the folder name
        // empty. The caller must already hold g_decoderLock.
        if (g_dllFolder.empty())
            g_dllFolder = CreateTempFolder(true);
        WideString path = g_dllFolder + targetName;
        SaveStreamToFile(*stream, path);
        return path;
    } catch (const Exception&) {
        return {};
    }
}

} // namespace

void SetUpDecoders(TFileAccessor& files, TIniStorage* ini) {
    std::lock_guard<std::mutex> lock(g_decoderLock);
    if (!ini)
        return;
    // A non-empty path marks the plug-in as loaded; clearing it after a failed load is what lets
    // the next call try again.
    if (g_wmaPath.empty()) {
        g_wmaPath =
            ExtractShowFile(files, ini->ReadString(u"main", u"opt_wmapath", u""), u"kivwma.dll");
        if (!g_wmaPath.empty() && !LoadWmaDecoder(g_wmaPath)) {
            g_wmaPath.clear();
            AudioTraceLog().AddLineA("WMA INITIALIZE FAILED");
        }
    }
    if (g_oggPath.empty()) {
        g_oggPath =
            ExtractShowFile(files, ini->ReadString(u"main", u"opt_oggpath", u""), u"kivogg.dll");
        if (!g_oggPath.empty() && !LoadOggDecoder(g_oggPath)) {
            g_oggPath.clear();
            AudioTraceLog().AddLineA("OGG INITIALIZE FAILED");
        }
    }
}

void ShutDownDecoders() {
    std::lock_guard<std::mutex> lock(g_decoderLock);
    // No folder means nothing was extracted, hence nothing to unload.
    if (g_dllFolder.empty())
        return;
    try {
        // Unloading comes before the removal because Windows does not delete a DLL that is still
        // mapped.
        if (!g_wmaPath.empty())
            UnloadWmaDecoder();
        if (!g_oggPath.empty())
            UnloadOggDecoder();
        if (!RemoveDirectoryTree(g_dllFolder))
            AudioTraceLog().AddLine(u"+++++++++++++++++++ Delete Forlder ERROR: " + g_dllFolder);
    } catch (...) {
    }
    // Reset even if the removal failed, so a later SetUpDecoders starts over with a new folder.
    g_dllFolder.clear();
    g_wmaPath.clear();
    g_oggPath.clear();
}

WideString WmaPluginPath() {
    std::lock_guard<std::mutex> lock(g_decoderLock);
    // The copy is made while the lock is held, so the caller's string is unaffected by a later
    // shutdown.
    return g_wmaPath;
}

WideString OggPluginPath() {
    std::lock_guard<std::mutex> lock(g_decoderLock);
    return g_oggPath;
}

WideString PluginFolder() {
    std::lock_guard<std::mutex> lock(g_decoderLock);
    return g_dllFolder;
}
