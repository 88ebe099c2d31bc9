// The mouse pointer's position in screen coordinates. Platform-neutral interface; on
// Windows it is GetCursorPos, elsewhere the pointer rests at (0, 0). Tests may put their
// own source in. Any thread; the source is swapped atomically.
#pragma once

#include "RixLib/Graphics/rixIntGeometry.h"

// (0, 0) when the system cannot tell.
TPoint GetMouseCursorPos();

using TMouseCursorPosSource = TPoint (*)();
// Returns the previous source (nil: the system's).
TMouseCursorPosSource SetMouseCursorPosSource(TMouseCursorPosSource source);
