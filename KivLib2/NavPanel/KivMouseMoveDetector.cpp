/*
 * Measures each position against a recorded one, so slow drift still adds up to a move, and
 * compares the tick of the last move with the idle interval.
 */
#include "KivLib2/NavPanel/KivMouseMoveDetector.h"

#include "RixLib/Win32/tyrDateTime.h"

#include <cstdlib>

TMouseMoveDetector::TMouseMoveDetector(int32_t idleInterval, TTickSource tick)
    : m_tick(tick ? tick : &TickCount), m_idleInterval(idleInterval) {
    // Uses m_tick, which the initialiser list has already set to a non-null source.
    m_lastMove = Now();
}

uint32_t TMouseMoveDetector::Now() const {
    return m_tick();
}

bool TMouseMoveDetector::MouseMoved(int32_t x, int32_t y) {
    if (m_positions == 0) {
        m_positions = 1;
        m_x = x;
        m_y = y;
        return false;
    }
    // In 64 bits: screen positions come from messages and may be anything.
    int64_t distance = std::llabs(int64_t{x} - m_x) + std::llabs(int64_t{y} - m_y);
    if (distance < MoveDistance)
        return false;
    if (m_positions < 2)
        ++m_positions;
    m_x = x;
    m_y = y;
    m_lastMove = Now();
    return true;
}

bool TMouseMoveDetector::IsIdle() {
    if (m_restart) {
        m_restart = false;
        m_lastMove = Now();
    }
    return TickDistance(Now(), m_lastMove) > m_idleInterval;
}

void TMouseMoveDetector::SetIdleAtStart(bool flag) {
    m_restart = !flag;
    // One more than the interval, because IsIdle compares strictly: tick 5 and interval 1000 wrap
    // to 0xFFFFFC1C, a distance of 1001.
    if (flag)
        m_lastMove = Now() - static_cast<uint32_t>(m_idleInterval) - 1;
}
