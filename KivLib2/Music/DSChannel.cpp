/*
 * Streams a music source into a looping sound buffer and has the instance removed once it has
 * played out. Open attaches the stream and converter, Prefill decodes the first part, and Start
 * leads to StartPlayback; Refill then tops up the ring behind the play cursor, with the gains
 * applied in CopyWithFade. When the source or a fade-out ends, ScheduleEnd starts a countdown and
 * hands the instance to the reaper, whose Pass removes it through its owner. The buffer lock
 * guards ring and fade state, the clock lock the position values, and the reaper has its own
 * mutex.
 */
#include "KivLib2/Music/DSChannel.h"

#include "KivLib2/Music/Converters.h"
#include "KivLib2/Music/DSEventThread.h"
#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixEventList.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* Unit = "DSChannel";

// Round half to even in float without a library call: adding and taking away 1.5 x 2^23
// leaves the nearest integer under the default rounding mode (the scaled samples stay far
// below 2^22). The x87 unit keeps the sum in extended precision, where the trick does not
// round, so there the processor's own rounding is used.
inline int32_t RoundToEven(float x) {
#if defined(__i386__) && !defined(__SSE2_MATH__)
    return static_cast<int32_t>(std::lrintf(x));
#else
    // Floats between 2^23 and 2^24 lie 1 apart, so the sum itself gets rounded: 2.5 becomes
    // 12582914 and gives 2, 3.5 becomes 12582916 and gives 4. Compiler options that regroup float
    // arithmetic would cancel the two constants and break this.
    return static_cast<int32_t>((x + 12582912.0f) - 12582912.0f);
#endif
}

// Steps a running fade over up to frames frames, frame k taking the gain plus k steps
// (computed directly, so that the copy has no chain of additions): the count of frames up
// to the one after which the fade reached its end (all of them when it did not) and whether
// it did.
int32_t StepGains(TFadeState& fade, int32_t frames, bool& reachedEnd) {
    const float g0 = fade.Gain;
    const float step = fade.FadingIn ? fade.GainStep : -fade.GainStep;
    // The frame after which the fade ends: the first whose next gain passes the end.
    double remaining = fade.FadingIn ? 1.0 - g0 : g0;
    // Fading in from 0 with a step of 0.25 gives ceil(4) - 1 = 3: frames 0 to 3 get 0, 0.25, 0.5
    // and 0.75, and the gain is then 1. A step of 0 means a fade without an end.
    int64_t endFrame = fade.GainStep > 0
                           ? static_cast<int64_t>(std::ceil(remaining / fade.GainStep)) - 1
                           : INT64_MAX;
    // A fade already at its end gives -1 here; raising it to 0 makes the call take one frame, so
    // the loop in FadeCopy moves on.
    endFrame = std::max<int64_t>(endFrame, 0);
    if (endFrame >= frames) {
        reachedEnd = false;
        // This is the gain the next frame would have had, so the following call continues without
        // a jump.
        fade.Gain = g0 + static_cast<float>(frames) * step;
        return frames;
    }
    reachedEnd = true;
    int32_t n = static_cast<int32_t>(endFrame) + 1;
    // A finished fade-in clears its flag and later data is copied plainly. A finished fade-out
    // keeps FadingOut set with gain 0, so whatever is written afterwards stays silent.
    if (fade.FadingIn) {
        fade.FadingIn = false;
        fade.Gain = 1.0f;
    } else {
        fade.Gain = 0.0f;
    }
    return n;
}

// Unsigned 8-bit samples rest at 128, so the distance from it is scaled, with both halves rounded
// alike: at gain 0.5, 228 becomes 178 and 28 becomes 78.
inline uint8_t ScaleSample8(uint8_t s, float gain) {
    if (s > 128)
        return static_cast<uint8_t>(128 + RoundToEven(static_cast<float>(s - 128) * gain));
    return static_cast<uint8_t>(128 - RoundToEven(static_cast<float>(128 - s) * gain));
}

// Frame k gets the gain g0 + k x step; plain loops over the samples, so that they vectorise.
void ApplyGains16(uint8_t* dest, const uint8_t* src, float g0, float step, int32_t frames,
                  int32_t channels) {
    // The constant channel count gives the compiler a fixed inner loop for stereo; the general
    // loop below does the same arithmetic.
    if (channels == 2) {
        for (int32_t k = 0; k < frames; ++k) {
            const float g = g0 + static_cast<float>(k) * step;
            for (int32_t c = 0; c < 2; ++c) {
                int16_t s;
                // Copying through a local avoids any alignment demand on the byte pointers, and
                // since a sample is read before its place is written, dest may be the same memory
                // as src.
                std::memcpy(&s, src + 4 * k + 2 * c, 2);
                int16_t v = static_cast<int16_t>(RoundToEven(static_cast<float>(s) * g));
                std::memcpy(dest + 4 * k + 2 * c, &v, 2);
            }
        }
        return;
    }
    for (int32_t k = 0; k < frames; ++k) {
        const float g = g0 + static_cast<float>(k) * step;
        for (int32_t c = 0; c < channels; ++c) {
            int16_t s;
            std::memcpy(&s, src + 2 * (k * channels + c), 2);
            int16_t v = static_cast<int16_t>(RoundToEven(static_cast<float>(s) * g));
            std::memcpy(dest + 2 * (k * channels + c), &v, 2);
        }
    }
}

} // namespace

// Returns the frame count up to the end of a fade-out, or -1 when none ended in this call, which
// includes a finished fade-in. Widths other than 16 are handled as 8, so the caller has to check
// them first.
int32_t FadeCopy(uint8_t* dest, const uint8_t* src, int32_t frames, int32_t channels, int32_t bits,
                 TFadeState& fade) {
    const int32_t frameBytes = channels * bits / 8;
    int32_t done = 0;
    while (done < frames && (fade.FadingIn || fade.FadingOut)) {
        // Direction, gain and step are taken before StepGains, which changes the state they come
        // from.
        const bool fadingOut = !fade.FadingIn;
        const float g0 = fade.Gain;
        const float step = fade.FadingIn ? fade.GainStep : -fade.GainStep;
        bool reachedEnd = false;
        int32_t n = StepGains(fade, frames - done, reachedEnd);
        const size_t offset = static_cast<size_t>(done) * frameBytes;
        if (bits == 16) {
            ApplyGains16(dest + offset, src + offset, g0, step, n, channels);
        } else {
            for (int32_t k = 0; k < n; ++k)
                for (int32_t c = 0; c < channels; ++c)
                    dest[offset + k * channels + c] = ScaleSample8(
                        src[offset + k * channels + c], g0 + static_cast<float>(k) * step);
        }
        done += n;
        if (reachedEnd && fadingOut) {
            // Past the end of a fade-out only silence follows.
            std::memset(dest + static_cast<size_t>(done) * frameBytes, bits == 8 ? 128 : 0,
                        static_cast<size_t>(frames - done) * frameBytes);
            return done;
        }
    }
    // Reached with frames left when a fade-in ended inside the block: of 1000 frames with 400
    // still fading, the other 600 are copied unscaled. In place they are already right.
    if (done < frames && dest != src)
        std::memcpy(dest + static_cast<size_t>(done) * frameBytes,
                    src + static_cast<size_t>(done) * frameBytes,
                    static_cast<size_t>(frames - done) * frameBytes);
    return -1;
}

TDSChannel::TDSChannel(TDSChannelOwner* owner, const TMediaInfo& mediaInfo, TSoundDevice* device)
    : m_owner(owner), m_device(TRef<TSoundDevice>::Share(device)), m_mediaInfo(mediaInfo) {
    m_outFormat = mediaInfo.Format;
    // Compressed sources are converted to 16-bit PCM, so the buffer gets that format with the
    // source's channels and rate.
    if (m_outFormat.FormatTag != WaveFormatPcm) {
        m_outFormat = Pcm16Format(m_outFormat.Channels, m_outFormat.SamplesPerSec);
        m_outFormat.ExtraSize = 0;
    }
    // Nothing below may divide by or allocate from a format that is not playable.
    if (!IsPlayableFormat(m_outFormat))
        return;
    // The ring holds two seconds, 352800 bytes for 16-bit stereo at 44100 Hz. ScheduleEnd and
    // UpdateClock count 2000 ms per turn of the ring and must change together with this.
    m_bufferBytes = static_cast<int32_t>(2 * m_outFormat.AvgBytesPerSec);
    m_frameBytes = m_outFormat.BitsPerSample * m_outFormat.Channels / 8;
    if (m_frameBytes <= 0)
        return;
    // One refill writes at most half a second, 88200 bytes in the same format.
    m_maxRefill = AlignToFrame(static_cast<int32_t>(m_outFormat.AvgBytesPerSec / 2));
    AudioTraceBefore("FDirectSound.CreateSoundBuffer", Unit, __LINE__);
    m_buffer.reset(m_device->CreateSoundBuffer(SoundBufferStreamFlags,
                                               static_cast<uint32_t>(m_bufferBytes), m_outFormat));
    AudioTraceAfter("FDirectSound.CreateSoundBuffer", Unit, __LINE__, !m_buffer);
    // Set at the very end, so an instance that left the constructor early ignores Prefill and
    // Start.
    m_valid = m_buffer != nullptr;
}

TDSChannel::~TDSChannel() {
    {
        TLockScope scope(m_bufferLock);
        if (m_buffer) {
            AudioTraceBefore("FBuffer.Stop", Unit, __LINE__);
            m_buffer->Stop();
            AudioTraceAfter("FBuffer.Stop", Unit, __LINE__);
        }
        // A refill or start still waiting for the lock sees this flag and returns without touching
        // the buffer.
        m_closed = true;
    }
    // Joined outside BufferLock: a refill in progress needs it to finish.
    m_refillThread.reset();
    if (m_buffer) {
        AudioTraceBefore("FBuffer := nil", Unit, __LINE__);
        m_buffer.reset();
        AudioTraceAfter("FBuffer := nil", Unit, __LINE__);
    }
    // The converter goes before the stream is closed because it holds a pointer to it.
    m_converter.reset();
    m_prefill.clear();
    if (m_sourceStream) {
        TStream* stream = m_sourceStream;
        m_sourceStream = nullptr;
        // An exception leaving a destructor would end the program, so a failing close is reported
        // instead.
        try {
            StreamWrapper().Close(m_streamPlayer, stream, m_closeHandler);
        } catch (...) {
            AudioReportFailedCheck("Closing a music stream failed", "KivLib2/Music/DSChannel",
                                   __LINE__);
        }
    }
}

bool TDSChannel::Open(const WideString& fileName) {
    m_converter = CreateConverter(m_mediaInfo);
    if (!m_converter)
        return false;
    TMusicPlayer* player = m_owner ? m_owner->StreamPlayer() : nullptr;
    TStreamOpenHandler open = player ? player->GetStreamOpenHandler() : TStreamOpenHandler();
    try {
        m_sourceStream = StreamWrapper().Open(player, fileName, open);
    } catch (...) {
        m_sourceStream = nullptr;
    }
    if (!m_sourceStream) {
        m_converter.reset();
        return false;
    }
    // The player and its close handler are remembered from the time of opening, so the destructor
    // closes the stream through the same pair.
    m_streamPlayer = player;
    m_closeHandler = player ? player->GetStreamCloseHandler() : TStreamCloseHandler();
    m_converter->Stream = m_sourceStream;
    if (!m_converter->Open(m_mediaInfo)) {
        // The stream stays in m_sourceStream after this failure, and the destructor closes it.
        m_converter.reset();
        return false;
    }
    return true;
}

void TDSChannel::Prefill(int32_t ms) {
    Assert(m_state == DSChannelPrepared, "Prefill of a started instance");
    if (!m_valid)
        return;
    m_basePosition = ms;
    // Three quarters of the ring, 1.5 seconds: 264600 of 352800 bytes.
    m_prefillBytes = AlignToFrame(m_bufferBytes / 4 * 3);
    // Starting from silence means a source shorter than the prefill leaves a quiet remainder.
    m_prefill.assign(static_cast<size_t>(m_prefillBytes), m_outFormat.BitsPerSample == 8 ? 128 : 0);
    m_sourceEnded = true;
    if (m_converter) {
        m_converter->Seek(static_cast<uint32_t>(std::max(ms, 0)));
        m_sourceEnded = !m_converter->Fill(m_prefillBytes);
        int32_t have = std::min(m_converter->Output.Used(), m_prefillBytes);
        std::memcpy(m_prefill.data(), m_converter->Output.Data(), static_cast<size_t>(have));
        m_converter->Output.Consume(m_prefillBytes);
    }
    // The ring offset where the first refill goes on, because StartPlayback writes the prefill
    // from offset 0.
    m_writeEnd = static_cast<uint32_t>(m_prefillBytes);
    m_prefilled = true;
}

void TDSChannel::Start(int32_t fadeMs) {
    if (!m_valid || m_started)
        return;
    if (!m_prefilled)
        Prefill(0);
    // State and flag are set before the thread exists, so a FadeOut arriving before StartPlayback
    // is accepted, not dropped.
    m_state = DSChannelPlaying;
    m_started = true;
    // With threads the event thread gets both callbacks, Refill as its tick and StartPlayback for
    // the start; otherwise StartPlayback runs here, before Start returns.
    if (m_device->RunsThreads()) {
        m_refillThread = std::make_unique<TDSEventThread>(
            TDSEventThread::TTickCallback::Bind<&TDSChannel::Refill>(this),
            TDSEventThread::TStartCallback::Bind<&TDSChannel::StartPlayback>(this), 100);
        m_refillThread->Start(fadeMs);
    } else {
        StartPlayback(fadeMs);
    }
}

void TDSChannel::StartPlayback(int32_t fadeMs) {
    {
        TLockScope scope(m_bufferLock);
        if (m_closed)
            return;
        const int32_t rate = static_cast<int32_t>(m_outFormat.SamplesPerSec);
        // A FadeOut that came in after Start has already set its own step, which a fade-in must
        // not overwrite.
        if (m_fadeOutFrames == 0) {
            // The product needs 64 bits: 60000 ms at 44100 Hz is 2646000000, beyond int32. At
            // least one frame keeps the step below from dividing by zero.
            m_fadeFrames =
                std::max<int32_t>(1, static_cast<int32_t>(int64_t(fadeMs) * rate / 1000));
            m_fade.FadingIn = true;
            m_fade.Gain = 0.0f;
            m_fade.GainStep = 1.0f / static_cast<float>(m_fadeFrames);
        }
        uint8_t *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        AudioTraceBefore("FBuffer.Lock", Unit, __LINE__);
        int32_t hr = m_buffer->Lock(0, static_cast<uint32_t>(m_prefillBytes), p1, n1, p2, n2);
        AudioTraceAfter("FBuffer.Lock", Unit, __LINE__, !SoundSucceeded(hr));
        if (SoundSucceeded(hr)) {
            uint32_t pos = 0;
            CopyWithFade(p1, m_prefill.data(), pos, static_cast<int32_t>(n1));
            if (p2)
                CopyWithFade(p2, m_prefill.data() + n1, pos, static_cast<int32_t>(n2));
            AudioTraceBefore("FBuffer.Unlock", Unit, __LINE__);
            m_buffer->Unlock(p1, n1, p2, n2);
            AudioTraceAfter("FBuffer.Unlock", Unit, __LINE__);
        }
        // Swapping with an empty vector releases the memory, where clear would keep its capacity.
        std::vector<uint8_t>().swap(m_prefill);
    }
    // A lost buffer is restored and tried again; the retries end with the instance (and
    // after a second of them), so a device that never comes back cannot hold this thread.
    for (int32_t attempt = 0; attempt < SoundLostPlayAttempts; ++attempt) {
        int32_t hr;
        {
            TLockScope scope(m_bufferLock);
            if (m_closed)
                return;
            AudioTraceBefore("FBuffer.Play", Unit, __LINE__);
            hr = m_buffer->PlayLooping();
            AudioTraceAfter("FBuffer.Play", Unit, __LINE__, !SoundSucceeded(hr));
            // Any result other than a lost buffer, success or failure, ends the attempts.
            if (hr != SoundBufferLost)
                return;
            AudioTraceBefore("FBuffer.Restore", Unit, __LINE__);
            m_buffer->Restore();
            AudioTraceAfter("FBuffer.Restore", Unit, __LINE__);
        }
        // The sleep is outside the lock so that closing or FadeOut can get in between two
        // attempts.
        m_device->Sleep(10);
    }
}

// Copies length bytes, scaled while a fade runs, and moves bytePos, the ring offset of dest, past
// them. The caller holds the buffer lock and passes whole frames, since a remainder would be left
// out of a fade.
void TDSChannel::CopyWithFade(uint8_t* dest, const uint8_t* src, uint32_t& bytePos,
                              int32_t length) {
    if (m_fade.FadingIn || m_fade.FadingOut) {
        // Once FadeOut has been called, a fade-in still running turns round here and falls from
        // the gain it had reached.
        if (m_fadeOutFrames > 0) {
            m_fade.FadingIn = false;
            m_fade.FadingOut = true;
        }
        const int32_t bits = m_outFormat.BitsPerSample;
        Assert(bits == 8 || bits == 16, "Unsupported sample width");
        int32_t frames = length / m_frameBytes;
        int32_t ended = FadeCopy(dest, src, frames, m_outFormat.Channels, bits, m_fade);
        // The end is the frame where silence begins, not the end of the region: from offset
        // 352000, 400 frames of 4 bytes reach 353600, which is 800 in a ring of 352800 bytes.
        if (ended >= 0)
            ScheduleEnd(WrapPosition(bytePos + static_cast<uint32_t>(ended * m_frameBytes)));
    } else if (dest != src) {
        std::memcpy(dest, src, static_cast<size_t>(length));
    }
    bytePos = WrapPosition(bytePos + static_cast<uint32_t>(length));
}

// Scales queued data in place. Without a fade-out it still advances bytePos, so the offset of a
// second region stays right.
void TDSChannel::FadeQueued(uint8_t* data, uint32_t& bytePos, int32_t length) {
    if (!m_fade.FadingOut) {
        bytePos = WrapPosition(bytePos + static_cast<uint32_t>(length));
        return;
    }
    CopyWithFade(data, data, bytePos, length);
}

// Records the request under the lock and wakes the refill thread; the buffer itself is changed in
// the next Refill. The current gain is left alone because data already written was scaled up to
// it.
void TDSChannel::FadeOut(int32_t fadeMs) {
    TLockScope scope(m_bufferLock);
    if (!m_started)
        return;
    const int32_t rate = static_cast<int32_t>(m_outFormat.SamplesPerSec);
    m_fadeOutFrames = std::max<int32_t>(1, static_cast<int32_t>(int64_t(fadeMs) * rate / 1000));
    m_fadeFrames = m_fadeOutFrames;
    m_fade.FadingIn = false;
    m_fade.GainStep = 1.0f / static_cast<float>(m_fadeOutFrames);
    m_state = DSChannelFadingOut;
    m_rewriteQueued = true;
    // Lets ScheduleEnd replace an end that was already set when the source ran out.
    m_recomputeEnd = true;
    if (m_refillThread)
        m_refillThread->Wake();
}

// Offsets outside the ring count as a failed read, because the callers do modular arithmetic with
// them.
bool TDSChannel::ReadCursors(uint32_t& play, uint32_t& write) {
    AudioTraceBefore("FBuffer.GetCurrentPosition", Unit, __LINE__);
    int32_t hr = m_buffer->GetCurrentPosition(&play, &write);
    AudioTraceAfter("FBuffer.GetCurrentPosition", Unit, __LINE__, !SoundSucceeded(hr));
    return SoundSucceeded(hr) && play < static_cast<uint32_t>(m_bufferBytes) &&
           write < static_cast<uint32_t>(m_bufferBytes);
}

void TDSChannel::Refill() {
    {
        TLockScope scope(m_bufferLock);
        if (m_closed || !m_buffer)
            return;
        uint32_t play = 0, write = 0;
        if (m_rewriteQueued) {
            m_rewriteQueued = false;
            m_fade.FadingOut = true;
            m_fade.FadingIn = false;
            if (ReadCursors(play, write)) {
                // Data up to 25 ms past the write cursor may already be on its way out.
                uint32_t lead =
                    static_cast<uint32_t>(m_frameBytes) * (m_outFormat.SamplesPerSec / 40);
                uint32_t size = static_cast<uint32_t>(m_bufferBytes);
                // With a ring of 352800, write at 350000 and a lead of 4408, pos wraps to 1608. A
                // write end of 200000 then leaves 198392 bytes queued, less than the 212800 ahead
                // of a play cursor at 340000, so they are rewritten.
                uint32_t pos = (write + lead) % size;
                uint32_t queued = (m_writeEnd + size - pos) % size;
                // The write end at the play cursor means a full buffer.
                uint32_t ahead = (m_writeEnd + size - play) % size;
                if (ahead == 0)
                    ahead = size;
                // Only data still queued ahead of the play cursor is rewritten; when less
                // than the lead is queued, the fade starts with the next refill instead.
                if (pos != m_writeEnd && queued < ahead) {
                    uint8_t *p1 = nullptr, *p2 = nullptr;
                    uint32_t n1 = 0, n2 = 0;
                    AudioTraceBefore("FBuffer.Lock", Unit, __LINE__);
                    int32_t hr = m_buffer->Lock(pos, queued, p1, n1, p2, n2);
                    AudioTraceAfter("FBuffer.Lock", Unit, __LINE__, !SoundSucceeded(hr));
                    if (SoundSucceeded(hr)) {
                        // The queued data already carries the gains it was written with (a
                        // fade-in, or an earlier, longer fade-out): the new fade scales it
                        // from 1 down, so it starts at the level the data has there, and
                        // what is written after it goes on from the product.
                        const float carried = m_fade.Gain;
                        m_fade.Gain = 1.0f;
                        uint32_t bytePos = pos;
                        FadeQueued(p1, bytePos, static_cast<int32_t>(n1));
                        if (p2)
                            FadeQueued(p2, bytePos, static_cast<int32_t>(n2));
                        // If the data was written up to gain 0.4 and the rewrite came down to 0.5,
                        // the next refill continues from 0.2.
                        m_fade.Gain *= carried;
                        AudioTraceBefore("FBuffer.Unlock", Unit, __LINE__);
                        m_buffer->Unlock(p1, n1, p2, n2);
                        AudioTraceAfter("FBuffer.Unlock", Unit, __LINE__);
                    }
                }
            }
        }
        // The cursors are read again since the rewrite took time. Equal offsets are taken as a
        // full ring, so there is nothing to write.
        if (!ReadCursors(play, write) || play == m_writeEnd)
            return;
        // Play at 100000 and write end at 264600 give -164600, and adding the ring size 352800
        // leaves 188200 bytes free, of which one refill takes up to m_maxRefill.
        int32_t free = static_cast<int32_t>(play) - static_cast<int32_t>(m_writeEnd);
        if (play < m_writeEnd)
            free += m_bufferBytes;
        int32_t n = AlignToFrame(std::min(m_maxRefill, free));
        if (n > 0) {
            uint8_t *p1 = nullptr, *p2 = nullptr;
            uint32_t n1 = 0, n2 = 0;
            AudioTraceBefore("FBuffer.Lock", Unit, __LINE__);
            int32_t hr = m_buffer->Lock(m_writeEnd, static_cast<uint32_t>(n), p1, n1, p2, n2);
            AudioTraceAfter("FBuffer.Lock", Unit, __LINE__, !SoundSucceeded(hr));
            if (SoundSucceeded(hr)) {
                uint32_t bytePos = m_writeEnd;
                FillRegion(p1, static_cast<int32_t>(n1), bytePos);
                if (p2)
                    FillRegion(p2, static_cast<int32_t>(n2), bytePos);
                AudioTraceBefore("FBuffer.Unlock", Unit, __LINE__);
                m_buffer->Unlock(p1, n1, p2, n2);
                AudioTraceAfter("FBuffer.Unlock", Unit, __LINE__);
                // A second region starts at offset 0, so its length is the new write end; a single
                // region may stop exactly at the ring's end and then wraps to 0.
                m_writeEnd = p2 ? n2 : WrapPosition(m_writeEnd + n1);
            }
        }
    }
    // Called after the buffer lock is released, so the clock lock is not nested inside it and
    // position queries do not wait for decoding.
    UpdateClock();
}

void TDSChannel::FillRegion(uint8_t* dest, int32_t length, uint32_t& bytePos) {
    if (length <= 0)
        return;
    const uint8_t silence = m_outFormat.BitsPerSample == 8 ? 128 : 0;
    if (m_converter) {
        try {
            m_sourceEnded = !m_converter->Fill(length);
        } catch (...) {
            // A source that fails to read ends here; the instance plays out its silence.
            m_sourceEnded = true;
        }
        int32_t have = std::min(m_converter->Output.Used(), length);
        std::vector<uint8_t> pad;
        const uint8_t* src = m_converter->Output.Data();
        // The region must be filled completely, since the buffer loops and would otherwise replay
        // what was there a turn earlier.
        if (have < length) {
            pad.assign(static_cast<size_t>(length), silence);
            std::memcpy(pad.data(), src, static_cast<size_t>(have));
            src = pad.data();
        }
        CopyWithFade(dest, src, bytePos, length);
        // Consumed after the copy, because src may point straight into Output.
        m_converter->Output.Consume(length);
    } else {
        m_sourceEnded = true;
        std::memset(dest, silence, static_cast<size_t>(length));
        bytePos = WrapPosition(bytePos + static_cast<uint32_t>(length));
    }
    // bytePos is past any padding by now, so the scheduled end covers the whole region. If a
    // fade-out ended inside it, CopyWithFade has already scheduled the earlier end and this call
    // changes nothing.
    if (m_sourceEnded)
        ScheduleEnd(bytePos);
}

void TDSChannel::ScheduleEnd(uint32_t endPos) {
    // -1 marks an instance with no end scheduled yet; after that, a new end is accepted once per
    // FadeOut.
    bool first = m_remainingMs.load() == -1;
    if (!first && !m_recomputeEnd)
        return;
    uint32_t play = 0;
    AudioTraceBefore("FBuffer.GetCurrentPosition", Unit, __LINE__);
    int32_t hr = m_buffer->GetCurrentPosition(&play, nullptr);
    AudioTraceAfter("FBuffer.GetCurrentPosition", Unit, __LINE__, !SoundSucceeded(hr));
    double bytes = static_cast<double>(endPos) - static_cast<double>(play);
    int32_t remaining = RoundHalfEven(bytes / m_outFormat.AvgBytesPerSec * 1000.0);
    // An end behind the play cursor is reached after the wrap: 176400 bytes behind is -1000 ms,
    // which becomes 1000. Zero counts as a full turn of 2000.
    if (remaining <= 0)
        remaining += 2000;
    remaining += 20;
    // Stored before m_remainingMs, because IsPlayedOut on the reaper's thread takes a non-negative
    // remainder as the sign that this time is set.
    m_endScheduledAt = m_device->Now();
    m_remainingMs = remaining;
    m_recomputeEnd = false;
    // Handing over just the first time keeps the instance from being listed, and so removed,
    // twice.
    if (first) {
        TChannelKiller& killer = m_device->Reaper ? *m_device->Reaper : GetChannelKiller();
        killer.Add(this);
    }
}

// Runs with the reaper's mutex held, while Add is called under the buffer lock; taking the buffer
// lock here could therefore deadlock, so atomics are read instead.
bool TDSChannel::IsPlayedOut() {
    int32_t remaining = m_remainingMs.load();
    if (remaining < 0)
        return false;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFFB to 5 is 10 ms.
    uint32_t elapsed = m_device->Now() - m_endScheduledAt.load();
    return static_cast<int64_t>(remaining) < static_cast<int64_t>(elapsed);
}

void TDSChannel::UpdateClock() {
    uint32_t play = 0;
    AudioTraceBefore("FBuffer.GetCurrentPosition", Unit, __LINE__);
    int32_t hr = m_buffer->GetCurrentPosition(&play, nullptr);
    AudioTraceAfter("FBuffer.GetCurrentPosition", Unit, __LINE__, !SoundSucceeded(hr));
    if (!SoundSucceeded(hr))
        return;
    TLockScope scope(m_clockLock);
    m_cursorTick = m_device->Now();
    // A cursor lower than the last one means the ring went round, which adds its two seconds. This
    // needs an update at least once per turn; the first one just records the cursor.
    if (m_lastCursor != -1 && static_cast<int32_t>(play) < m_lastCursor)
        m_basePosition += 2000;
    m_lastCursor = static_cast<int32_t>(play);
}

int32_t TDSChannel::GetPlayPosition() {
    TLockScope scope(m_clockLock);
    int32_t position = m_basePosition;
    // Below 100 bytes per second the divisor would be 0. At 176400 it is 1764, so a cursor of
    // 176400 gives 1000 ms, to which the time since that reading is added.
    if (m_lastCursor != -1 && m_outFormat.AvgBytesPerSec >= 100)
        position += static_cast<int32_t>(m_device->Now() - m_cursorTick) +
                    m_lastCursor * 10 / static_cast<int32_t>(m_outFormat.AvgBytesPerSec / 100);
    return position;
}

void TDSChannel::SetVolume(float volume) {
    if (!m_buffer)
        return;
    // Volume 1 maps to 0, 0.5 to -5000 and 0 to -10000; values outside that range are clamped.
    int32_t attenuation = std::clamp(RoundHalfEven(volume * 10000.0) - 10000, -10000, 0);
    TLockScope scope(m_bufferLock);
    AudioTraceBefore("FBuffer.SetVolume", Unit, __LINE__);
    int32_t hr = m_buffer->SetVolume(attenuation);
    AudioTraceAfter("FBuffer.SetVolume", Unit, __LINE__, !SoundSucceeded(hr));
}

// ---- Reaper ------------------------------------------------------------------------------

TChannelKiller::TChannelKiller(bool ownThread) : m_ownThread(ownThread) {
    if (m_ownThread)
        m_thread = std::thread([this] { Run(); });
}

TChannelKiller::~TChannelKiller() {
    if (m_thread.joinable()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_end = true;
        m_signal.notify_all();
        if (!m_signal.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_ended; }))
            AudioReportFailedCheck("Channel killer did not end in time",
                                   "KivLib2/Music/ChannelKiller", __LINE__);
        // Run takes the mutex once more on its way out, so joining with it held could block
        // forever.
        lock.unlock();
        m_thread.join();
    }
    if (!m_list.empty() || !m_incoming.empty())
        AudioReportFailedCheck("Channels left in the channel killer", "KivLib2/Music/ChannelKiller",
                               __LINE__);
}

// New instances go to a separate queue that Pass merges, and the notification wakes a Run that was
// idle.
void TChannelKiller::Add(TDSChannel* instance) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_incoming.push_back(instance);
    m_signal.notify_all();
}

int32_t TChannelKiller::Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int32_t>(m_list.size() + m_incoming.size());
}

int32_t TChannelKiller::Pass() {
    std::vector<TDSChannel*> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_incoming.empty()) {
            m_list.push_back(m_incoming.front());
            m_incoming.pop_front();
        }
        // Going backwards lets an element be erased without shifting those still to be checked.
        for (size_t i = m_list.size(); i-- > 0;)
            if (m_list[i]->IsPlayedOut()) {
                done.push_back(m_list[i]);
                m_list.erase(m_list.begin() + static_cast<std::ptrdiff_t>(i));
            }
    }
    // Outside the lock: freeing an instance joins its refill thread, which may be adding.
    for (TDSChannel* instance : done)
        instance->Owner()->RemoveStream(instance);
    return Count();
}

void TChannelKiller::Run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Sleeps while both lists are empty; as long as an instance is waiting, the loop polls
            // about every 10 ms.
            m_signal.wait(lock, [this] { return m_end || !m_incoming.empty() || !m_list.empty(); });
            if (m_end)
                break;
        }
        Pass();
        SleepMs(10);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_signal.notify_all();
}

namespace {
std::mutex g_killerMutex;
TChannelKiller* g_killer = nullptr;
} // namespace

// Created on first use, with its own thread; the reference holds until FreeChannelKiller.
TChannelKiller& GetChannelKiller() {
    std::lock_guard<std::mutex> lock(g_killerMutex);
    if (!g_killer)
        g_killer = new TChannelKiller(true);
    return *g_killer;
}

void FreeChannelKiller() {
    TChannelKiller* killer;
    {
        // The pointer is detached under the lock but freed outside it: the destructor waits for
        // the reaper's thread, which may be joining a refill thread that needs this same lock in
        // GetChannelKiller.
        std::lock_guard<std::mutex> lock(g_killerMutex);
        killer = g_killer;
        g_killer = nullptr;
    }
    FreeObject(killer);
}
