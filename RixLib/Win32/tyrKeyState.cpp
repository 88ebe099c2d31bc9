/*
 * Turns raw window messages into calls of key, mouse and wheel handlers. Each decoder first tests
 * the message number and returns false for a foreign one, then unpacks the parameters, builds the
 * shift state and calls the handler synchronously. Held keys are read through ReadKeyState, which
 * uses a replaceable source kept in an atomic pointer, so the same decoding runs with real or
 * scripted keys. The registered wheel message number is the other shared state, filled in on first
 * need.
 */
#include "RixLib/Win32/tyrKeyState.h"

#ifdef _WIN32
#include <windows.h>

#include "RixLib/Win32/winWndAPI.h"
#else
#include "RixLib/Win32/tyrCharConvert.h"
#endif

#include <atomic>

namespace {

// windows.h is included only on Windows, so the message numbers, flags and key codes are spelled
// out here for the decoders to build on every platform.
constexpr uint32_t WmKeyDown = 0x100;
constexpr uint32_t WmKeyUp = 0x101;
constexpr uint32_t WmChar = 0x102;
constexpr uint32_t WmSysKeyDown = 0x104;
constexpr uint32_t WmSysKeyUp = 0x105;
constexpr uint32_t WmSysChar = 0x106;
constexpr uint32_t WmMouseMove = 0x200;
constexpr uint32_t WmMButtonDblClk = 0x209;
constexpr uint32_t WmMouseWheel = 0x20A;

constexpr uint32_t MkShift = 0x04;
constexpr uint32_t MkControl = 0x08;
constexpr uint32_t MkLButton = 0x01;
constexpr uint32_t MkRButton = 0x02;
constexpr uint32_t MkMButton = 0x10;

constexpr int32_t VkShift = 0x10;
constexpr int32_t VkControl = 0x11;
constexpr int32_t VkMenu = 0x12;

std::atomic<TKeyStateSource> g_keyStateSource{nullptr};
// 0 means not registered yet.
std::atomic<uint32_t> g_wheelMessage{0};

int16_t SystemKeyState(int32_t virtualKey) {
#ifdef _WIN32
    return GetKeyState(virtualKey);
#else
    (void)virtualKey;
    return 0;
#endif
}

bool IsUnicodeWindow(void* window) {
#ifdef _WIN32
    return IsWindowUnicode(static_cast<HWND>(window)) != 0;
#else
    (void)window;
    return true;
#endif
}

// Falls back to the byte's own value when the conversion gives nothing, so a character event is
// still sent.
uint16_t AnsiByteToChar(uint8_t byte) {
#ifdef _WIN32
    char source = static_cast<char>(byte);
    wchar_t result = 0;
    if (MultiByteToWideChar(CP_ACP, 0, &source, 1, &result, 1) != 1)
        return byte;
    return static_cast<uint16_t>(result);
#else
    WideChar c = AnsiCodePage().SingleChar(byte);
    return c ? static_cast<uint16_t>(c) : byte;
#endif
}

// If the mapping fails, x and y keep their screen values.
void ScreenToClientPoint(void* window, int32_t& x, int32_t& y) {
#ifdef _WIN32
    POINT p{x, y};
    if (ScreenToClient(static_cast<HWND>(window), &p)) {
        x = p.x;
        y = p.y;
    }
#else
    (void)window;
    (void)x;
    (void)y;
#endif
}

// The cast to int16_t restores the sign: a low half of 0xFED4 gives -300, not 65236, as needed for
// points left of or above the origin.
int32_t LowSigned(int32_t value) {
    return static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
}
int32_t HighSigned(int32_t value) {
    return static_cast<int16_t>((static_cast<uint32_t>(value) >> 16) & 0xFFFFu);
}

} // namespace

TKeyStateSource SetKeyStateSource(TKeyStateSource source) {
    return g_keyStateSource.exchange(source);
}

int16_t ReadKeyState(int32_t virtualKey) {
    TKeyStateSource source = g_keyStateSource.load();
    // A null source selects the system's key state, so passing null to SetKeyStateSource restores
    // the default.
    return source ? source(virtualKey) : SystemKeyState(virtualKey);
}

TShiftState KeysToShiftState(uint32_t keys) {
    TShiftState shift = 0;
    if (keys & MkShift)
        shift |= ssShift;
    if (keys & MkControl)
        shift |= ssCtrl;
    if (keys & MkLButton)
        shift |= ssLeft;
    if (keys & MkRButton)
        shift |= ssRight;
    if (keys & MkMButton)
        shift |= ssMiddle;
    // The mouse flags tested above have no Alt bit, so Alt is asked for separately; the sign bit
    // of the key state means held.
    if (ReadKeyState(VkMenu) < 0)
        shift |= ssAlt;
    return shift;
}

TShiftState KeyDataToShiftState(int32_t keyData) {
    TShiftState shift = 0;
    if (ReadKeyState(VkShift) < 0)
        shift |= ssShift;
    if (ReadKeyState(VkControl) < 0)
        shift |= ssCtrl;
    if (static_cast<uint32_t>(keyData) & (1u << 29))
        shift |= ssAlt;
    return shift;
}

void RegisterWheelMessage() {
    // Two threads may both get past this test; registering the same name again yields the same
    // number, so the second store changes nothing.
    if (g_wheelMessage.load() != 0)
        return;
#ifdef _WIN32
    g_wheelMessage.store(WndAPI().RegisterWindowMessage(u"MSWHEEL_ROLLMSG"));
#else
    // Registered messages live in 0xC000 .. 0xFFFF.
    g_wheelMessage.store(0xC0FEu);
#endif
}

uint32_t WheelMessage() {
    if (g_wheelMessage.load() == 0)
        RegisterWheelMessage();
    return g_wheelMessage.load();
}

bool DecodeKeyMessage(void* window, TWinMessage& message, const TKeyEventHandler& handler) {
    int32_t kind;
    switch (message.Msg) {
    case WmKeyDown:
    case WmSysKeyDown:
        kind = KeyKindDown;
        break;
    case WmKeyUp:
    case WmSysKeyUp:
        kind = KeyKindUp;
        break;
    case WmChar:
    case WmSysChar:
        kind = KeyKindChar;
        break;
    default:
        return false;
    }
    uint16_t original = static_cast<uint16_t>(message.WParam & 0xFFFFu);
    uint16_t key = original;
    TShiftState shift = KeyDataToShiftState(message.LParam);
    // With Ctrl held the value passes through unconverted.
    if (kind == KeyKindChar && !(shift & ssCtrl) && !IsUnicodeWindow(window))
        key = AnsiByteToChar(static_cast<uint8_t>(key & 0xFF));
    handler(shift, key, kind);
    // Saved before the Ctrl character call, so only the first call decides what goes back into the
    // message.
    uint16_t firstKey = key;
    if (kind == KeyKindDown && (shift & ssCtrl)) {
        // A separate copy of the original key: the character event ignores a change made by the
        // first call, and its own change is dropped.
        uint16_t character = original;
        handler(shift, character, KeyKindChar);
    }
    message.WParam = (message.WParam & 0xFFFF0000u) | firstKey;
    return true;
}

bool DecodeMouseMessage(void*, const TWinMessage& message, const TMouseEventHandler& handler) {
    if (message.Msg < WmMouseMove || message.Msg > WmMButtonDblClk)
        return false;
    int32_t button = MouseButtonNone;
    int32_t action = MouseActionMove;
    if (message.Msg != WmMouseMove) {
        // The button messages run in threes, down, up and double click for each button. 0x206
        // gives index 5: 5 / 3 = 1 is the right button, and 5 % 3 + 1 = 3 is a double click.
        uint32_t index = message.Msg - WmMouseMove - 1; // 0 .. 8
        static constexpr int32_t Buttons[3] = {MouseButtonLeft, MouseButtonRight,
                                               MouseButtonMiddle};
        button = Buttons[index / 3];
        action = static_cast<int32_t>(index % 3) + 1;
    }
    int32_t x = LowSigned(message.LParam);
    int32_t y = HighSigned(message.LParam);
    TShiftState shift = KeysToShiftState(message.WParam);
    if (action == MouseActionDoubleClick)
        handler(shift, x, MouseActionDown, button, y);
    handler(shift, x, action, button, y);
    return true;
}

bool DecodeWheelMessage(void* window, const TWinMessage& message,
                        const TWheelEventHandler& handler) {
    int32_t delta;
    TShiftState shift;
    if (message.Msg == WmMouseWheel) {
        delta = HighSigned(static_cast<int32_t>(message.WParam));
        shift = KeysToShiftState(message.WParam & 0xFFFFu);
    } else if (message.Msg != 0 && message.Msg == WheelMessage()) {
        delta = static_cast<int32_t>(message.WParam);
        shift = KeysToShiftState(0);
    } else {
        return false;
    }
    int32_t x = LowSigned(message.LParam);
    int32_t y = HighSigned(message.LParam);
    if (window)
        ScreenToClientPoint(window, x, y);
    // Each message is divided by itself and the remainder is dropped: 240 gives 2, -119 gives 0.
    handler(shift, x, delta / 120, y);
    return true;
}
