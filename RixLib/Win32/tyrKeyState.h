// Input messages: the window message record the hooks pass around, the shift-state byte of
// every input event, and the decoders that turn keyboard, mouse and wheel messages into
// calls of form handlers. Platform-neutral interface; on Windows the key state, the Unicode
// test of windows, the ANSI character conversion and the screen-to-client mapping come from
// the system, elsewhere no key is held, every window is a Unicode one and screen and client
// coordinates are the same.
//
// The decoders run on the thread that owns the window (the main thread), inside its window
// procedure; the handler runs before the decoder returns and may raise (it propagates).
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixMethod.h"

#include <cstdint>

// A window message as the hooks see it (four 32-bit values); a hook may change any of them.
struct TWinMessage {
    uint32_t Msg = 0;
    uint32_t WParam = 0;
    int32_t LParam = 0;
    int32_t Result = 0;
};

// Shift state bits.
using TShiftState = uint8_t;
constexpr TShiftState ssShift = 1;
constexpr TShiftState ssAlt = 2;
constexpr TShiftState ssCtrl = 4;
constexpr TShiftState ssLeft = 8;
constexpr TShiftState ssRight = 16;
constexpr TShiftState ssMiddle = 32;

// Key event kinds, mouse actions and buttons as the handlers receive them.
constexpr int32_t KeyKindUp = 0;
constexpr int32_t KeyKindDown = 1;
constexpr int32_t KeyKindChar = 2;
constexpr int32_t MouseActionMove = 0;
constexpr int32_t MouseActionDown = 1;
constexpr int32_t MouseActionUp = 2;
constexpr int32_t MouseActionDoubleClick = 3;
constexpr int32_t MouseButtonNone = 0;
constexpr int32_t MouseButtonLeft = 1;
constexpr int32_t MouseButtonRight = 4;
constexpr int32_t MouseButtonMiddle = 5;

// handler (shift, var key, kind): key is a virtual-key code, or a UTF-16 unit for kind 2.
using TKeyEventHandler = TMethodOf<void(TShiftState shift, uint16_t& key, int32_t kind)>;
// handler (shift, x, action, button, y), client coordinates.
using TMouseEventHandler =
    TMethodOf<void(TShiftState shift, int32_t x, int32_t action, int32_t button, int32_t y)>;
// handler (shift, x, delta, y): delta in notches (positive away from the user).
using TWheelEventHandler = TMethodOf<void(TShiftState shift, int32_t x, int32_t delta, int32_t y)>;

// Where the decoders read whether a key is held: the system's GetKeyState on Windows
// (negative while held), "nothing held" elsewhere. Tests may put their own source in;
// returns the previous one (nil: the default).
using TKeyStateSource = int16_t (*)(int32_t virtualKey);
TKeyStateSource SetKeyStateSource(TKeyStateSource source);
int16_t ReadKeyState(int32_t virtualKey);

// Flags of a mouse message's word parameter -> shift state (Alt from the key state).
TShiftState KeysToShiftState(uint32_t keys);
// Long parameter of a key message -> shift state (Shift and Ctrl from the key state, Alt
// from bit 29 of the key data).
TShiftState KeyDataToShiftState(int32_t keyData);

// Registers "MSWHEEL_ROLLMSG" (the unit's start-up; again does nothing) and the number it
// got (registered on first use when the start-up has not run). Any thread.
void RegisterWheelMessage();
uint32_t WheelMessage();

// True when the message was of the decoder's kind and the handler was called. Window is the
// window the message came to (a HWND on Windows; nil: no window).
// - Keys: down, up and character messages (and their system forms). A character of a
//   non-Unicode window is converted from the ANSI code page unless Ctrl is held; a key-down
//   with Ctrl held is followed by a character event carrying the virtual-key code. The key
//   the first call left is written back into the message's word parameter.
// - Mouse: moves, and down, up and double click of the three buttons (a double click calls
//   the handler with a down first).
// - Wheel: WM_MOUSEWHEEL, whose word parameter holds the key flags in its low half and the
//   delta in its high half, and the registered wheel message, whose whole word parameter is
//   the delta (no key flags). The point, given in screen coordinates, is made relative to
//   the window's client area when a window is given; the delta is in notches of 120,
//   truncated toward zero.
bool DecodeKeyMessage(void* window, TWinMessage& message, const TKeyEventHandler& handler);
bool DecodeMouseMessage(void* window, const TWinMessage& message,
                        const TMouseEventHandler& handler);
bool DecodeWheelMessage(void* window, const TWinMessage& message,
                        const TWheelEventHandler& handler);
