/*
 * Plays MIDI through a winmm stream and sets the synthesizer level through the mixer. A buffer
 * goes through Prepare, Queue and, once it has played, Unprepare; Callback hands it back through
 * the done function given to Open. The stream methods fail or return 0 while no stream is open.
 * The mixer handle has its own life: FindSynthControl opens it and finds the control that
 * SetSynthLevel later writes, and the destructor closes it.
 */
#include "KivLib2/Music/winMidiDevice.h"

#include <windows.h>
#include <mmsystem.h>

#include <vector>

namespace {

// The MIDIHDR is laid over the Header storage inside the buffer, so that storage must be large
// enough for it.
static_assert(sizeof(MIDIHDR) <= sizeof(TMidiBuffer::Header));

MIDIHDR* HeaderOf(TMidiBuffer& b) {
    return reinterpret_cast<MIDIHDR*>(b.Header);
}

class TWinMidiDevice : public TMidiDevice {
public:
    ~TWinMidiDevice() override {
        Close();
        if (m_mixer)
            mixerClose(m_mixer);
    }

    bool Open(TDone done, void* context) override {
        // Both are stored before the stream opens, because the driver can call Callback from then
        // on. It gets this object's address, so the object must stay in place while the stream is
        // open.
        m_done = done;
        m_context = context;
        // midiStreamOpen takes the device number by pointer; the 1 after it is a fixed value winmm
        // requires.
        UINT device = MIDI_MAPPER;
        if (midiStreamOpen(&m_stream, &device, 1, reinterpret_cast<DWORD_PTR>(&Callback),
                           reinterpret_cast<DWORD_PTR>(this),
                           CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
            // Null is the mark for "not open" that the other stream methods test.
            m_stream = nullptr;
            return false;
        }
        return true;
    }
    void Close() override {
        if (m_stream)
            midiStreamClose(m_stream);
        m_stream = nullptr;
    }
    // winmm accepts a new time division only while the stream is stopped, so this belongs between
    // Open and Restart.
    bool SetTimeDivision(int32_t division) override {
        if (!m_stream)
            return false;
        MIDIPROPTIMEDIV prop{sizeof(prop), DWORD(division)};
        return midiStreamProperty(m_stream, reinterpret_cast<LPBYTE>(&prop),
                                  MIDIPROP_SET | MIDIPROP_TIMEDIV) == MMSYSERR_NOERROR;
    }
    // A stream opens paused, so nothing is heard until this is called, even with buffers queued.
    bool Restart() override { return m_stream && midiStreamRestart(m_stream) == MMSYSERR_NOERROR; }
    bool Pause() override { return m_stream && midiStreamPause(m_stream) == MMSYSERR_NOERROR; }
    // Unlike Pause, stopping gives up the queued buffers: winmm returns them as done, so the done
    // function runs for buffers that were not played to the end.
    bool Stop() override { return m_stream && midiStreamStop(m_stream) == MMSYSERR_NOERROR; }
    uint32_t PositionMs() override {
        if (!m_stream)
            return 0;
        MMTIME t{};
        t.wType = TIME_MS;
        // A driver that cannot report milliseconds changes wType to the format it used, and
        // reading ms would then misread the union. The 0 returned here looks the same as a
        // position at the start.
        if (midiStreamPosition(m_stream, &t, sizeof(t)) != MMSYSERR_NOERROR || t.wType != TIME_MS)
            return 0;
        return t.u.ms;
    }
    bool Prepare(TMidiBuffer& b) override {
        if (!m_stream)
            return false;
        MIDIHDR* h = HeaderOf(b);
        *h = MIDIHDR{};
        h->lpData = reinterpret_cast<LPSTR>(b.Data.data());
        // This is the room in the data block, while dwBytesRecorded is the part that holds events
        // to play.
        h->dwBufferLength = MidiBufferBytes;
        h->dwBytesRecorded = DWORD(b.BytesUsed);
        // Callback finds its way from the header back to the buffer through this address, so the
        // buffer must not move until it is unprepared.
        h->dwUser = reinterpret_cast<DWORD_PTR>(&b);
        return midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(m_stream), h, sizeof(MIDIHDR)) ==
               MMSYSERR_NOERROR;
    }
    // Needs a buffer that Prepare has accepted, and returns at once; the buffer belongs to the
    // driver until the done function reports it.
    bool Queue(TMidiBuffer& b) override {
        return m_stream &&
               midiStreamOut(m_stream, HeaderOf(b), sizeof(MIDIHDR)) == MMSYSERR_NOERROR;
    }
    // winmm refuses this while the buffer is still queued. After Close there is no stream to
    // unprepare with, so it has to happen before.
    bool Unprepare(TMidiBuffer& b) override {
        return m_stream && midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(m_stream), HeaderOf(b),
                                                  sizeof(MIDIHDR)) == MMSYSERR_NOERROR;
    }

    // Walks from the speaker destinations to the source lines feeding them and takes the first
    // synthesizer line that has controls. The outputs are written only on success. On failure
    // after the mixer opened, the handle stays for the destructor to close.
    bool FindSynthControl(int32_t& channels, uint32_t& level) override {
        if (mixerGetNumDevs() == 0 ||
            mixerOpen(&m_mixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) {
            m_mixer = nullptr;
            return false;
        }
        MIXERCAPSA caps{};
        if (mixerGetDevCapsA(UINT_PTR(m_mixer), &caps, sizeof(caps)) != MMSYSERR_NOERROR)
            return false;
        for (DWORD d = 0; d < caps.cDestinations; ++d) {
            MIXERLINEA dest{};
            dest.cbStruct = sizeof(dest);
            dest.dwDestination = d;
            if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(m_mixer), &dest,
                                  MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR ||
                dest.dwComponentType != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS)
                continue;
            for (DWORD s = 0; s < dest.cConnections; ++s) {
                MIXERLINEA src{};
                src.cbStruct = sizeof(src);
                src.dwDestination = d;
                src.dwSource = s;
                if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(m_mixer), &src,
                                      MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR ||
                    src.dwComponentType != MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER ||
                    src.cControls == 0)
                    continue;
                // The query for all controls fills the whole array, so it must have exactly the
                // count the line reported. Lines with no controls were skipped above, which is why
                // controls[0] exists.
                std::vector<MIXERCONTROLA> controls(src.cControls);
                MIXERLINECONTROLSA lc{};
                lc.cbStruct = sizeof(lc);
                lc.dwLineID = src.dwLineID;
                lc.cControls = src.cControls;
                lc.cbmxctrl = sizeof(MIXERCONTROLA);
                lc.pamxctrl = controls.data();
                if (mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(m_mixer), &lc,
                                          MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
                    continue;
                // ReadLevel builds its request from m_channels and m_control, so both must be set
                // before it runs.
                m_channels = int32_t(src.cChannels);
                m_control = controls[0].dwControlID;
                channels = m_channels;
                level = ReadLevel();
                return true;
            }
        }
        return false;
    }
    void SetSynthLevel(uint32_t level) override {
        // The value array has two entries, so a line with more channels is left alone. A count of
        // 0 means no control has been found yet.
        if (!m_mixer || m_channels < 1 || m_channels > 2)
            return;
        // Left and right get the same level.
        MIXERCONTROLDETAILS_UNSIGNED value[2] = {{level}, {level}};
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof(d);
        d.dwControlID = m_control;
        d.cChannels = DWORD(m_channels);
        d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        d.paDetails = value;
        mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(m_mixer), &d,
                               MIXER_SETCONTROLDETAILSF_VALUE);
    }

private:
    uint32_t ReadLevel() {
        MIXERCONTROLDETAILS_UNSIGNED value[2] = {};
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof(d);
        d.dwControlID = m_control;
        // Only two values fit, so a line with more channels is asked as if it had one: 6 channels
        // become 1, and 2 stay 2.
        d.cChannels = DWORD(m_channels > 2 ? 1 : m_channels);
        d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        d.paDetails = value;
        if (mixerGetControlDetailsA(reinterpret_cast<HMIXEROBJ>(m_mixer), &d,
                                    MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR)
            return 0;
        // For a stereo line this is the first channel's level; the second is ignored.
        return value[0].dwValue;
    }

    // winmm calls this on a thread of its own, so the done function runs there too and must be
    // short. Calling winmm from inside it can deadlock.
    static void CALLBACK Callback(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR) {
        auto* self = reinterpret_cast<TWinMidiDevice*>(instance);
        if (message == MOM_DONE && self && self->m_done) {
            // For MOM_DONE the first parameter is the finished header. Other messages, such as
            // open and close, only give up the time slice.
            auto* header = reinterpret_cast<MIDIHDR*>(param1);
            self->m_done(self->m_context, reinterpret_cast<TMidiBuffer*>(header->dwUser));
        } else {
            Sleep(0);
        }
    }

    HMIDISTRM m_stream = nullptr;
    HMIXER m_mixer = nullptr;
    TDone m_done = nullptr;
    void* m_context = nullptr;
    // Stays 0 until FindSynthControl succeeds, which keeps SetSynthLevel from writing to an
    // unknown control.
    int32_t m_channels = 0;
    DWORD m_control = 0;
};

} // namespace

TMidiDevice* CreateWinMidiDevice() {
    return new TWinMidiDevice;
}
