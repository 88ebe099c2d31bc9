/*
 * Implements the player, its streamed and MIDI channels, and the show clock. CreateChannel probes
 * a file, builds the matching channel and registers it. A streamed channel plays through a list of
 * instances: starting, seeking and stopping add or fade instances, and the reaper later removes
 * them through RemoveStream. MIDI channels hand a single output from one to the next under the
 * player's lock. Disposal first releases what a channel plays with and then unregisters it.
 */
#include "KivLib2/Music/MusicClasses.h"

#include "KivLib2/Music/MediaInfo.h"
#include "KivLib2/Music/MidiConverter.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixEventList.h"

#include <algorithm>

namespace {
constexpr const char* CheckUnit = "KivLib2/Music/MusicClasses";
constexpr int32_t InstanceFadeMs = 10;
constexpr int32_t DisposeWaitSteps = 300;

// The extension with its dot; only ASCII letters matter to the probe.
std::string ExtensionOf(const WideString& name) {
    size_t dot = name.find_last_of(u'.');
    size_t slash = name.find_last_of(u"\\/");
    // A dot inside a folder name is not an extension: "a.b/song" gives an empty string.
    if (dot == WideString::npos || (slash != WideString::npos && slash > dot))
        return {};
    std::string out;
    for (char16_t c : name.substr(dot))
        out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}
} // namespace

// ---- TMusicPlayerClass -------------------------------------------------------------------

TMusicPlayerClass::TMusicPlayerClass(TSoundDevice* device, TMediaProbe probe)
    : m_device(TRef<TSoundDevice>::Share(device)), m_probe(probe ? probe : &ExtractMediaInfo) {
    m_ready = device != nullptr;
}

TMusicPlayerClass::~TMusicPlayerClass() {
    std::vector<TCustomChannel*> channels;
    {
        TLockScope scope(m_lock);
        channels.swap(m_channels);
    }
    // Freed outside the lock: a channel waits for the reaper, which never takes it.
    for (TCustomChannel* c : channels) {
        // Detaching first keeps the channel's disposal from calling RemoveChannel, which would not
        // find it in the emptied list and would report a failed check.
        c->Detach();
        c->Free();
    }
    CurrentMidi = nullptr;
    // The lock-free pointer is cleared before the clock it points to is freed, and the clock goes
    // before the device it was made on.
    m_runningClock.store(nullptr);
    m_clock.reset();
    m_device = nullptr;
}

int32_t TMusicPlayerClass::ChannelCount() {
    TLockScope scope(m_lock);
    return static_cast<int32_t>(m_channels.size());
}

void TMusicPlayerClass::AddChannel(TCustomChannel* channel) {
    TLockScope scope(m_lock);
    m_channels.push_back(channel);
}

// Only unregisters; the channel itself is not freed here.
void TMusicPlayerClass::RemoveChannel(TCustomChannel* channel) {
    TLockScope scope(m_lock);
    auto it = std::find(m_channels.begin(), m_channels.end(), channel);
    if (it == m_channels.end()) {
        AudioReportFailedCheck("Unregistering an unknown channel", CheckUnit, __LINE__);
        return;
    }
    m_channels.erase(it);
}

double TMusicPlayerClass::GetTime() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees a fully started clock.
    if (TTimerChannel* running = m_runningClock.load(std::memory_order_acquire))
        return running->GetTime();
    uint32_t origin = 0;
    {
        TLockScope scope(m_clockLock);
        // A failure is remembered, so the clock is tried only once and the time never jumps from
        // the timer to a clock that starts later.
        if (!m_clock && !m_clockFailed && m_device) {
            try {
                m_clock.reset(new TTimerChannel(m_device.Get()));
            } catch (const Exception&) {
                m_clockFailed = true;
            }
            if (m_clock && !m_clock->Start()) {
                m_clock.reset();
                m_clockFailed = true;
            }
            if (m_clock)
                m_runningClock.store(m_clock.get(), std::memory_order_release);
        }
        // Also serves a thread that waited for the lock while another one made the clock.
        if (m_clock)
            return m_clock->GetTime();
        if (!m_timerStarted) {
            m_timerStarted = true;
            m_timerOrigin = m_device ? m_device->Now() : 0;
        }
        origin = m_timerOrigin;
    }
    // Without a clock buffer the show still moves, on the multimedia timer.
    uint32_t now = m_device ? m_device->Now() : 0;
    // Unsigned subtraction stays right when the timer wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    return static_cast<double>(now - origin);
}

// The stream opened here serves the probe only and is closed again; the channel opens the file
// anew by name. Returns null when the player is not ready, the file does not open, its kind is
// unknown or the channel is not valid.
TChannel* TMusicPlayerClass::CreateChannel(const WideString& fileName, int32_t startMs) {
    if (!m_ready)
        return nullptr;
    TStream* stream = nullptr;
    try {
        stream = StreamWrapper().Open(this, fileName, m_openHandler);
    } catch (...) {
        stream = nullptr;
    }
    if (!stream)
        return nullptr;
    TMediaInfo info;
    try {
        m_probe(stream, ExtensionOf(fileName), info);
    } catch (...) {
        // Discards a half-filled record, so that a probe that threw counts as an unknown kind. The
        // probe's return value is not used; Kind alone decides.
        info = TMediaInfo();
    }
    StreamWrapper().Close(this, stream, m_closeHandler);
    if (info.Kind == MediaKindUnknown)
        return nullptr;
    TCustomChannel* channel =
        info.Kind == MediaKindMidi
            ? static_cast<TCustomChannel*>(new TChannelMidi(this, info, fileName))
            : new TChannelMusic(this, info, fileName);
    if (!channel->Valid()) {
        // The channel is not registered yet, so it must not try to unregister when freed.
        channel->Detach();
        channel->Free();
        return nullptr;
    }
    // -1 means no start position was asked for; 0 is a real position and is set.
    if (startMs != -1)
        channel->SetPosition(startMs);
    AddChannel(channel);
    return channel;
}

// ---- TCustomChannel ----------------------------------------------------------------------

TCustomChannel::TCustomChannel(TMusicPlayerClass* player, const TMediaInfo& info,
                               const WideString& fileName)
    : m_mediaInfo(info), m_player(player), m_backEnd(player), m_fileName(fileName) {}

// The derived classes call this last, once their instances or converter and stream are released.
// m_backEnd stays set, unlike m_player.
void TCustomChannel::Dispose() {
    if (m_player && m_player->IsReady())
        m_player->RemoveChannel(this);
    m_player = nullptr;
    TChannel::Dispose();
}

// ---- TChannelInstances -------------------------------------------------------------------

void TChannelInstances::RemoveStream(TDSChannel* instance) {
    bool last = false;
    {
        TLockScope scope(Lock);
        auto it = std::find(List.begin(), List.end(), instance);
        if (it == List.end()) {
            AudioReportFailedCheck("Removing an unknown channel instance", CheckUnit, __LINE__);
            return;
        }
        // Has to be settled before the erase, which may leave another instance at the back.
        bool wasCurrent = instance == List.back();
        List.erase(it);
        // A stopped instance went on counting while it faded out; the position it was
        // stopped at is already kept, and a next Play resumes there.
        if (wasCurrent && instance->State() == DSChannelPlaying)
            Position = instance->GetPlayPosition();
        // Freed under the lock: the channel's disposal may end as soon as the list is empty.
        instance->Free();
        last = m_orphaned && List.empty();
    }
    // The set is deleted only after the scope has ended, because the lock is one of its members.
    // No owner is left by then: the channel gave the set up and the list is empty.
    if (last)
        delete this;
}

// With instances left, the flag passes ownership to them and RemoveStream deletes the set after
// the last one. Flag and list are looked at under the same lock, so exactly one side deletes.
bool TChannelInstances::Release(TChannelInstances* set) {
    {
        TLockScope scope(set->Lock);
        if (!set->List.empty()) {
            set->m_orphaned = true;
            return false;
        }
    }
    delete set;
    return true;
}

// ---- TChannelMusic -----------------------------------------------------------------------

TChannelMusic::TChannelMusic(TMusicPlayerClass* player, const TMediaInfo& info,
                             const WideString& fileName)
    : TCustomChannel(player, info, fileName), m_set(new TChannelInstances(player)) {
    TLockScope scope(m_set->Lock);
    AddInstance();
    // The channel is valid only if its first instance could be opened. That instance stays
    // prepared, ready for the first Play.
    m_valid = m_set->List.size() == 1;
}

TChannelMusic::~TChannelMusic() {
    // Null after Dispose, which has already released the set.
    if (m_set)
        TChannelInstances::Release(m_set);
}

// The caller holds the set's lock. The new instance goes to the back of the list and so becomes
// the current one; on failure the list is unchanged and null is returned.
TDSChannel* TChannelMusic::AddInstance() {
    auto* instance = new TDSChannel(m_set, m_mediaInfo, m_backEnd->Device());
    if (!instance->Valid() || !instance->Open(m_fileName)) {
        instance->Free();
        return nullptr;
    }
    instance->SetVolume(m_volume);
    m_set->List.push_back(instance);
    return instance;
}

void TChannelMusic::Dispose() {
    {
        TLockScope scope(m_set->Lock);
        std::vector<TDSChannel*>& list = m_set->List;
        // Walks backwards so that an erase does not shift entries still to be visited.
        for (size_t i = list.size(); i-- > 0;) {
            TDSChannel* instance = list[i];
            if (instance->State() == DSChannelPrepared) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                instance->Free();
            } else {
                instance->FadeOut(InstanceFadeMs);
            }
        }
    }
    TSoundDevice* device = m_backEnd->Device();
    int32_t steps = 0;
    // InstanceCount takes the lock only for the moment of counting, so the reaper can get in
    // between the sleeps. 300 steps of 10 ms make the limit about three seconds.
    while (InstanceCount() > 0) {
        if (++steps > DisposeWaitSteps) {
            AudioReportFailedCheck("Channel instances were not reaped in time", CheckUnit,
                                   __LINE__);
            break;
        }
        device->Sleep(10);
    }
    TChannelInstances::Release(m_set);
    // Keeps the destructor from releasing the set a second time.
    m_set = nullptr;
    TCustomChannel::Dispose();
}

int32_t TChannelMusic::InstanceCount() {
    TLockScope scope(m_set->Lock);
    return static_cast<int32_t>(m_set->List.size());
}

std::vector<TDSChannel*> TChannelMusic::Instances() {
    TLockScope scope(m_set->Lock);
    return m_set->List;
}

TDSChannel* TChannelMusic::Current() {
    TLockScope scope(m_set->Lock);
    return CurrentLocked();
}

void TChannelMusic::SetVolume(float volume) {
    TLockScope scope(m_set->Lock);
    m_volume = volume;
    // Only the newest instance follows the volume; older ones are fading out and are left alone.
    if (TDSChannel* current = CurrentLocked())
        current->SetVolume(volume);
}

int32_t TChannelMusic::GetPosition() {
    TLockScope scope(m_set->Lock);
    if (TDSChannel* current = CurrentLocked())
        m_set->Position = current->GetPlayPosition();
    // With no instance left, this is the position that Stop, SetPosition or RemoveStream last
    // stored.
    return m_set->Position;
}

void TChannelMusic::SetPosition(int32_t ms) {
    TLockScope scope(m_set->Lock);
    TDSChannel* current = CurrentLocked();
    if (current && current->State() == DSChannelPrepared) {
        // Not started yet, so the same instance can simply be filled again from the new position.
        current->Prefill(ms);
    } else if (current && current->State() == DSChannelPlaying) {
        // A cross-fade: the old instance fades out while the new one fades in. The new one
        // is made and filled first (a file opened, a buffer made, most of it decoded), so
        // that the old one plays on meanwhile instead of leaving silence for that long.
        TDSChannel* next = AddInstance();
        if (next)
            next->Prefill(ms);
        // The old instance fades out even when no new one could be made; the channel then falls
        // silent.
        current->FadeOut(InstanceFadeMs);
        if (next)
            next->Start(InstanceFadeMs);
    } else if (TDSChannel* next = AddInstance()) {
        // Nothing is playing, so the new instance is filled but not started; the next Play finds
        // it prepared.
        next->Prefill(ms);
    }
    // Stored even when no instance could be made, so that a later Play starts from here.
    m_set->Position = ms;
}

bool TChannelMusic::Play(int32_t fadeMs) {
    TLockScope scope(m_set->Lock);
    TDSChannel* current = CurrentLocked();
    if (current && current->State() == DSChannelPlaying)
        return false;
    // A prepared instance already holds the right data. One that was stopped is still fading and
    // is not started again, so a fresh one is filled from the kept position.
    if (!current || current->State() != DSChannelPrepared) {
        current = AddInstance();
        if (!current)
            return false;
        current->Prefill(m_set->Position);
    }
    current->Start(fadeMs);
    return true;
}

bool TChannelMusic::Stop(int32_t fadeMs) {
    TLockScope scope(m_set->Lock);
    TDSChannel* current = CurrentLocked();
    if (!current || current->State() != DSChannelPlaying)
        return false;
    // Read before the fade begins, so the time spent fading does not count and Play resumes where
    // Stop was called.
    m_set->Position = current->GetPlayPosition();
    current->FadeOut(fadeMs);
    return true;
}

bool TChannelMusic::IsPlaying() {
    TLockScope scope(m_set->Lock);
    TDSChannel* current = CurrentLocked();
    return current && current->State() == DSChannelPlaying;
}

// ---- TChannelMidi ------------------------------------------------------------------------

TChannelMidi::TChannelMidi(TMusicPlayerClass* player, const TMediaInfo& info,
                           const WideString& fileName)
    : TCustomChannel(player, info, fileName) {
    try {
        // Unlike the probe's stream, this one stays open until Dispose, since each new converter
        // reads from it.
        m_stream = StreamWrapper().Open(player, fileName, player->GetStreamOpenHandler());
    } catch (...) {
        m_stream = nullptr;
    }
    m_valid = m_stream != nullptr;
}

void TChannelMidi::Dispose() {
    {
        // Both locks are taken in the same order as in Play. The converter goes first, because it
        // was opened on the stream that is closed below.
        TLockScope playerScope(m_backEnd->Lock());
        TLockScope scope(m_lock);
        m_converter.reset();
        if (m_backEnd->CurrentMidi == this)
            m_backEnd->CurrentMidi = nullptr;
    }
    if (m_stream) {
        // The close handler is called with neither lock held.
        TStream* stream = m_stream;
        m_stream = nullptr;
        StreamWrapper().Close(m_backEnd, stream, m_backEnd->GetStreamCloseHandler());
    }
    TCustomChannel::Dispose();
}

void TChannelMidi::ReleaseConverterLocked() {
    if (!m_converter)
        return;
    // Saved before the converter is freed, so that the next Play can resume there.
    m_position = m_converter->GetPosition();
    m_converter.reset();
}

bool TChannelMidi::HasConverter() {
    TLockScope scope(m_lock);
    return m_converter != nullptr;
}

bool TChannelMidi::Play(int32_t) {
    TLockScope playerScope(m_backEnd->Lock());
    TLockScope scope(m_lock);
    if (!m_converter) {
        TChannelMidi* other = m_backEnd->CurrentMidi;
        if (other && other != this) {
            // Holding a second channel's lock cannot deadlock here: every hand-over runs under the
            // player's lock, so two channels never take each other's at once.
            TLockScope otherScope(other->m_lock);
            other->ReleaseConverterLocked();
        }
        // Cleared before the attempt, so that a failed open leaves no channel marked as owner.
        m_backEnd->CurrentMidi = nullptr;
        auto converter = std::make_unique<TMidiConverter>();
        if (converter->StreamOpen() && m_stream) {
            // A converter made earlier may have left the stream anywhere, so reading starts again
            // from the beginning.
            StreamWrapper().Seek(m_stream, 0, 0);
            if (converter->Open(m_mediaInfo, m_stream)) {
                if (m_position != 0)
                    converter->SetPosition(m_position);
                // Kept only once it has opened; otherwise it is freed at the end of this block and
                // Play returns false.
                m_converter = std::move(converter);
                m_backEnd->CurrentMidi = this;
            }
        }
    }
    // A converter paused by Stop is still here and goes on without being opened again.
    if (!m_converter || m_converter->State() == TMidiConverter::Playing)
        return false;
    // Maps 0 to 1 onto 0 to 255: 0.5 gives 127.5, which rounds to the even 128.
    m_converter->SetVolume(RoundHalfEven(m_volume * 255.0));
    m_converter->Play();
    return m_converter->State() == TMidiConverter::Playing;
}

bool TChannelMidi::Stop(int32_t) {
    TLockScope scope(m_lock);
    if (!m_converter || m_converter->State() != TMidiConverter::Playing)
        return false;
    // Pausing keeps the converter and the MIDI output with this channel until another channel's
    // Play takes it over.
    m_converter->Pause();
    return true;
}

bool TChannelMidi::IsPlaying() {
    TLockScope scope(m_lock);
    return m_converter && m_converter->State() == TMidiConverter::Playing;
}

void TChannelMidi::SetVolume(float volume) {
    TLockScope scope(m_lock);
    m_volume = volume;
    if (m_converter)
        m_converter->SetVolume(RoundHalfEven(volume * 255.0));
}

int32_t TChannelMidi::GetPosition() {
    TLockScope scope(m_lock);
    return m_converter ? m_converter->GetPosition() : m_position;
}

void TChannelMidi::SetPosition(int32_t ms) {
    TLockScope scope(m_lock);
    // Kept even without a converter, so that the one made by the next Play starts here.
    m_position = ms;
    if (m_converter)
        m_converter->SetPosition(ms);
}
