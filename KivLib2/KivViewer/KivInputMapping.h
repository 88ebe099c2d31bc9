// The show's input mapping: keys and mouse buttons to actions, by the show's options (the
// navigation keys, F1, the two mouse-button options, screen-saver and exit-on-move modes).
// Platform-neutral; built by the main window for every loaded show and asked on the main
// thread for each key and mouse event. Carrying the actions out is the main window's job.
#pragma once

#include "KivLib2/KivClasses/KivActionInfo.h"
#include "KivLib2/NavPanel/KivMouseMoveDetector.h"
#include "RixLib/Win32/tyrKeyState.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixIniStorage.h"

#include <array>
#include <cstdint>
#include <memory>

// One entry of a key's chain: it matches an event of its type whose shift state, masked,
// equals its value.
class TKeyMap : public TCommonObject {
public:
    TKeyMap(uint8_t mask, uint8_t value, uint8_t eventType, const TKivActionInfo& action)
        : ShiftMask(mask), ShiftValue(value), EventType(eventType), Action(action) {}

    // This entry or a later one of the chain that matches; nil at the end.
    const TKeyMap* Find(TShiftState shift, uint8_t eventType) const;

    std::unique_ptr<TKeyMap> Next;
    uint8_t ShiftMask;
    uint8_t ShiftValue;
    uint8_t EventType;
    TKivActionInfo Action;
};

class TInputMappingClass : public TCommonObject {
public:
    static constexpr int32_t KeyCount = 256;

    // Reads the section "Main" of the show description (a missing section gives the
    // defaults) and builds the key table.
    explicit TInputMappingClass(const TIniStorage* show);

    // A new entry in front of the key's chain; keys of KeyCount and above are a failed
    // assertion.
    TKeyMap* AddKey(uint8_t kind, uint16_t key, uint8_t mask, uint8_t value, uint8_t eventType);
    // The entry for a key event (event type 1 is key down); nil for none. In screen-saver
    // mode every key event gives the exit entry.
    const TKeyMap* KeyAction(TShiftState shift, uint16_t key, uint8_t eventType) const;
    // The action of a mouse event (kind: 0 move, 1 down, 2 up; button: 1 left, 4 right);
    // kind 0 for none. The mouse buttons act on release only.
    void MouseAction(TShiftState shift, int32_t x, TKivActionInfo& action, int32_t eventKind,
                     int32_t button, int32_t y);

    bool ScreenSaverMode() const { return m_screenSaver; }
    bool PermitControl() const { return m_permitControl; }

private:
    std::array<std::unique_ptr<TKeyMap>, KeyCount> m_keys;
    TKivActionInfo m_leftButton;
    TKivActionInfo m_rightButton;
    bool m_permitControl = true;
    bool m_screenSaver = false;
    std::unique_ptr<TKeyMap> m_catchAll;
    std::unique_ptr<TMouseMoveDetector> m_moveDetector;
};

// The action of a mouse-button option's text ("Exit", "Next slide", "Prev. slide", "Help",
// "Pause", "Go to first", compared exactly); kind 0 for anything else.
TKivActionInfo MouseOptionAction(WideStringView text);
