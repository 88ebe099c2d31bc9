/*
 * Plays a loaded MIDI file by keeping two stream buffers in rotation between TMidiFile and the
 * device. Public calls post a command to a queue and wait for the reply; the device's done
 * callback posts to the same queue, so buffer states change on the playback thread alone while it
 * runs. That thread empties the queue first and refills free buffers only when nothing is waiting.
 * A stop is complete once both buffers are free again, which m_stopped signals, and only then may
 * the caller reposition the file.
 */
#include "KivLib2/Music/MidiConverter.h"

#ifdef _WIN32
#include "KivLib2/Music/winMidiDevice.h"
#endif

#include <atomic>

namespace {

// The host has no MIDI output: the stream never opens.
class TNoMidiDevice : public TMidiDevice {
public:
    bool Open(TDone, void*) override { return false; }
    void Close() override {}
    bool SetTimeDivision(int32_t) override { return false; }
    bool Restart() override { return false; }
    bool Pause() override { return false; }
    bool Stop() override { return false; }
    uint32_t PositionMs() override { return 0; }
    bool Prepare(TMidiBuffer&) override { return false; }
    bool Queue(TMidiBuffer&) override { return false; }
    bool Unprepare(TMidiBuffer&) override { return false; }
    bool FindSynthControl(int32_t&, uint32_t&) override { return false; }
    void SetSynthLevel(uint32_t) override {}
};

TMidiDevice* DefaultDevice() {
#ifdef _WIN32
    return CreateWinMidiDevice();
#else
    return new TNoMidiDevice;
#endif
}

std::atomic<TMidiDeviceFactory> g_factory{nullptr};

constexpr uint32_t ReplyWaitMs = 2000;
constexpr uint32_t IdleWaitMs = 10000;

} // namespace

TMidiDevice* CreateSystemMidiDevice() {
    // Loaded once, so the null test and the call see the same pointer even if another thread swaps
    // the factory.
    TMidiDeviceFactory f = g_factory.load();
    return f ? f() : DefaultDevice();
}

TMidiDeviceFactory SetMidiDeviceFactory(TMidiDeviceFactory factory) {
    return g_factory.exchange(factory);
}

// ---- Volume --------------------------------------------------------------------------------

TMidiVolume::TMidiVolume(TMidiDevice* device) : m_device(device) {
    // With a null device or no synthesizer line m_found stays false, which turns SetVolume and the
    // destructor's restore into no-ops.
    m_found = device && device->FindSynthControl(m_channels, m_original);
}

TMidiVolume::~TMidiVolume() {
    if (m_found && m_changed)
        m_device->SetSynthLevel(m_original);
}

void TMidiVolume::SetVolume(int32_t v) {
    if (!m_found || m_channels > 2)
        return;
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    // Scales 0..255 onto 0..65535: 255 x 257 = 65535, 128 x 257 = 32896.
    m_device->SetSynthLevel(uint32_t(v) * 257u);
    m_changed = true;
}

// ---- Converter -----------------------------------------------------------------------------

TMidiConverter::TMidiConverter() : m_device(CreateSystemMidiDevice()) {
    m_volume = std::make_unique<TMidiVolume>(m_device.get());
    m_streamOpen = m_device->Open(&DeviceDone, this);
    // Started last, because Run uses the device and m_streamOpen without a lock.
    m_thread = std::thread([this] { Run(); });
}

TMidiConverter::~TMidiConverter() {
    SendCommand(MidiCmdQuit);
    // After the join no one reads the queue, so buffers returned by the Stop below keep their
    // state and are unprepared here instead of in BufferDone.
    if (m_thread.joinable())
        m_thread.join();
    if (m_streamOpen) {
        // Buffers still with the device come back before the stream may close.
        if (m_a.State == TMidiBuffer::Queued || m_b.State == TMidiBuffer::Queued)
            m_device->Stop();
        for (TMidiBuffer* b : {&m_a, &m_b})
            if (b->State != TMidiBuffer::Free)
                m_device->Unprepare(*b);
        m_device->Close();
    }
    m_file.reset();
    // The volume's destructor may still set the level through the device, so it goes while
    // m_device exists.
    m_volume.reset();
}

// May run on a thread of the device's, so it touches no buffer state and only queues the buffer
// for Run.
void TMidiConverter::DeviceDone(void* context, TMidiBuffer* buffer) {
    static_cast<TMidiConverter*>(context)->Post(MidiCmdBufferDone, buffer);
}

void TMidiConverter::Post(uint32_t code, TMidiBuffer* buffer) {
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_queue.push_back({code, buffer});
    }
    m_wake.SetEvent();
}

void TMidiConverter::SendCommand(uint32_t code) {
    // Reset before posting: the thread may answer at once, and a later reset would wipe out that
    // reply. A wait that times out is not reported to the caller.
    m_reply.ResetEvent();
    Post(code, nullptr);
    m_reply.WaitFor(ReplyWaitMs);
}

bool TMidiConverter::BothFree() const {
    return m_a.State == TMidiBuffer::Free && m_b.State == TMidiBuffer::Free;
}

void TMidiConverter::Run() {
    for (;;) {
        TCommand command{0, nullptr};
        bool have = false;
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            if (!m_queue.empty()) {
                command = m_queue.front();
                m_queue.pop_front();
                have = true;
            }
        }
        if (!have) {
            if (m_state == Playing) {
                FillAndQueue(m_a);
                FillAndQueue(m_b);
            }
            m_wake.WaitFor(IdleWaitMs);
            // No post is lost here: Post queues its entry before signalling, and the loop looks at
            // the queue again after this reset.
            m_wake.ResetEvent();
            continue;
        }
        switch (command.Code) {
        case MidiCmdBufferDone:
            BufferDone(command.Buffer);
            // Skips the reply below, so a returning buffer cannot release a caller that is waiting
            // for its command.
            continue;
        case MidiCmdPlay:
            // Only a paused stream is restarted here; from Stopped, the next idle pass fills the
            // buffers and FillAndQueue starts the stream.
            if (m_state == Paused)
                m_device->Restart();
            if (m_state != Playing)
                m_state = Playing;
            break;
        case MidiCmdStop:
            if (m_state == Paused || m_state == Playing)
                m_device->Stop();
            m_state = Stopped;
            // Nothing queued means nothing comes back: the stop is complete now.
            if (BothFree())
                m_stopped.SetEvent();
            break;
        case MidiCmdPause:
            if (m_state == Playing) {
                m_device->Pause();
                m_state = Paused;
            }
            break;
        case MidiCmdQuit:
            m_reply.SetEvent();
            return;
        default:
            continue;
        }
        m_reply.SetEvent();
    }
}

void TMidiConverter::FillAndQueue(TMidiBuffer& buffer) {
    // Once the last events are queued nothing more is: the piece ends when they come back,
    // rather than starting over if this thread refills before the other buffer returns.
    if (!m_file || buffer.State != TMidiBuffer::Free || !m_streamOpen || m_endQueued)
        return;
    bool atEnd = false;
    int32_t used = m_file->FillBuffer(buffer.Data.data(), atEnd);
    if (used == 0 && !atEnd)
        return;
    buffer.BytesUsed = used;
    buffer.AtEnd = atEnd;
    buffer.State = TMidiBuffer::Filled;
    m_device->Pause();
    m_device->Restart();
    if (m_device->Prepare(buffer) && m_device->Queue(buffer) && m_device->Restart()) {
        // Setting this after Queue is sound even if the buffer is already back: its done message
        // waits in the queue until this thread returns to Run.
        buffer.State = TMidiBuffer::Queued;
        m_endQueued = atEnd;
    }
}

void TMidiConverter::BufferDone(TMidiBuffer* buffer) {
    if (buffer != &m_a && buffer != &m_b)
        return;
    m_device->Unprepare(*buffer);
    buffer->State = TMidiBuffer::Free;
    const bool both = BothFree();
    // No buffer is left with the device, either after a stop or because the piece ran out, so the
    // stream is halted and a later Play may fill again.
    if (both) {
        m_device->Stop();
        m_state = Stopped;
        m_endQueued = false;
    }
    if (buffer->AtEnd) {
        buffer->AtEnd = false;
        // A piece that ended by itself is rewound; during Stop the file is left alone, since the
        // caller may be about to seek.
        if (!m_stopping && m_file) {
            m_file->SeekTo(0);
            m_positionBase = 0;
        }
    }
    // Signalled last, because the thread waiting in Stop may use the file as soon as it wakes.
    if (both)
        m_stopped.SetEvent();
}

bool TMidiConverter::Open(const TMediaInfo& info, TStream* stream) {
    // Loaded into a local first, so a file that fails to load leaves the current one in place.
    auto file = std::make_unique<TMidiFile>(stream, info.DataOffset);
    try {
        file->Load();
    } catch (const Exception&) {
        return false;
    }
    m_device->SetTimeDivision(file->Division);
    m_file = std::move(file);
    return true;
}

int32_t TMidiConverter::GetDuration() const {
    return m_file ? m_file->DurationMs : 0;
}

int32_t TMidiConverter::GetPosition() {
    if (!m_file)
        return 0;
    // The device counts from where the stream started, the base holds the seek target: 299 ms
    // after a seek to 700 gives 999.
    return static_cast<int32_t>(m_device->PositionMs()) + m_positionBase;
}

void TMidiConverter::SetPosition(int32_t ms) {
    if (!m_file)
        return;
    const TState was = m_state;
    if (was != Stopped)
        Stop();
    // The playback thread is idle now (stopped, nothing queued): the file is the caller's.
    if (m_file->SeekTo(ms)) {
        // SeekTo returns true when no event lies at or after ms: in a 1500 ms piece, seeking to
        // 5000 stays stopped and reports 1500. Otherwise only a piece that was playing resumes; a
        // paused one ends up stopped at the new position.
        m_state = Stopped;
        m_positionBase = m_file->DurationMs;
    } else {
        m_positionBase = ms;
        if (was == Playing)
            Play();
    }
}

void TMidiConverter::Play() {
    if (m_file)
        SendCommand(MidiCmdPlay);
}

void TMidiConverter::Pause() {
    if (m_file)
        SendCommand(MidiCmdPause);
}

void TMidiConverter::Stop() {
    if (!m_file)
        return;
    // The flag and the reset come before the command, since the thread may return the buffers and
    // signal m_stopped before SendCommand returns.
    m_stopping = true;
    m_stopped.ResetEvent();
    SendCommand(MidiCmdStop);
    m_stopped.WaitFor(ReplyWaitMs);
    m_stopping = false;
}

void TMidiConverter::SetVolume(int32_t v) {
    m_volume->SetVolume(v);
}
