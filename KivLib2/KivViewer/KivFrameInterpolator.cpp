#include "KivLib2/KivViewer/KivFrameInterpolator.h"

void TFrameInterpolator::Reset() {
    m_warmUp = WarmUpFrames;
    m_count = 0;
    m_ringIndex = 0;
    m_sum = 0;
}

void TFrameInterpolator::SetBypass(bool on) {
    if (on) {
        m_bypass = true;
        m_endBypass = false;
    } else if (m_bypass) {
        m_endBypass = true;
    }
}

double TFrameInterpolator::Smooth(double x) {
    double result = x;
    if (m_bypass) {
        // Passed through; the warm-up is not spent while the clock is not being smoothed.
    } else if (m_warmUp > 0) {
        --m_warmUp;
    } else {
        // The count stops growing once the ring is full: past that point only "full or
        // not" matters, and a count that wrapped would empty the ring again.
        if (m_count <= RingSize)
            ++m_count;
        if (m_count > RingSize)
            m_sum -= m_steps[m_ringIndex];
        double step = x - m_lastInput;
        m_sum += step;
        m_steps[m_ringIndex] = step;
        m_ringIndex = (m_ringIndex + 1) % RingSize;
        if (m_count > RingSize) {
            double predicted = m_lastOutput + m_sum / RingSize;
            result = predicted + (x - predicted) / 6;
        }
    }
    m_lastOutput = result;
    m_lastInput = x;
    if (m_endBypass) {
        m_endBypass = false;
        m_bypass = false;
    }
    return result;
}
