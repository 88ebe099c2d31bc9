// Tells real mouse movement from jitter and measures how long the mouse has been still; the
// overlay hides its panel by it and screen-saver shows end on a real move. Platform-neutral;
// one thread (the main thread) uses an instance.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

class TMouseMoveDetector : public TCommonObject {
public:
    using TTickSource = uint32_t (*)();
    // Distance (|dx| + |dy|, pixels) that counts as a move.
    static constexpr int32_t MoveDistance = 6;

    // idleInterval: ms without a move after which the mouse is idle. The tick source is the
    // system's millisecond tick unless a test gives its own.
    explicit TMouseMoveDetector(int32_t idleInterval, TTickSource tick = nullptr);

    // The first call records the position and answers false; later ones answer true when
    // the position is MoveDistance or more from the recorded one, which it then replaces
    // (the tick becoming the last move); smaller distances change nothing.
    bool MouseMoved(int32_t x, int32_t y);
    // True when more than the idle interval has passed since the last move. After
    // SetIdleAtStart(false) the first call starts the interval instead.
    bool IsIdle();
    // With flag, idle at once; without, the interval starts at the next IsIdle.
    void SetIdleAtStart(bool flag);

private:
    uint32_t Now() const;

    TTickSource m_tick;
    int32_t m_positions = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
    bool m_restart = true;
    uint32_t m_lastMove = 0;
    int32_t m_idleInterval;
};
