// Frame-time smoothing: the music clock advances in the audio output's steps, not in frame
// steps, so the engine passes each raw reading through TFrameInterpolator, which predicts
// the frame time from the mean step of the last 32 frames and pulls it a sixth of the way
// towards the raw clock. Platform-neutral; no locking (the engine thread alone uses it).
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <array>
#include <cstdint>

class TFrameInterpolator : public TCommonObject {
public:
    // Readings passed through unchanged after a reset.
    static constexpr int32_t WarmUpFrames = 16;
    // Steps the prediction averages over.
    static constexpr int32_t RingSize = 32;

    TFrameInterpolator() { Reset(); }

    // Starts over: the next WarmUpFrames readings, then the next RingSize, come back as they
    // are while the step ring fills.
    void Reset();
    // On: readings pass through unchanged. Off while in bypass: the next reading still passes
    // through, then smoothing resumes from it.
    void SetBypass(bool on);
    bool InBypass() const { return m_bypass; }
    // The smoothed time (ms) for a raw clock reading (ms).
    double Smooth(double x);

private:
    double m_lastOutput = 0;
    int32_t m_warmUp = 0;
    double m_lastInput = 0;
    std::array<double, RingSize> m_steps{};
    int32_t m_count = 0;
    int32_t m_ringIndex = 0;
    double m_sum = 0;
    bool m_bypass = false;
    bool m_endBypass = false;
};
