/*
 * Turns a show's options into one chain of entries per key code and two mouse-button actions, then
 * answers events from them. The constructor fills the chains through AddKey; afterwards KeyAction
 * picks a chain by key code and Find picks the entry by event type and shift state. MouseAction
 * tries its reasons in a fixed order: screen-saver exit, exit on a real move, then the action of a
 * released button. Key lookups change nothing, but mouse events feed the move detector, which
 * keeps state between calls.
 */
#include "KivLib2/KivViewer/KivInputMapping.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniUtils.h"

namespace {

constexpr uint8_t KeyDown = KeyKindDown;
// Every navigation key is taken only with none of Shift, Alt and Ctrl held.
constexpr uint8_t ModifierMask = ssShift | ssAlt | ssCtrl;

TKivActionInfo Action(uint8_t kind, int32_t index = 0) {
    TKivActionInfo action;
    MakeActionInfo(kind, index, WideString(), action);
    return action;
}

} // namespace

// Bits outside an entry's mask are ignored. The Ctrl+P entry still matches with a mouse button
// held, but Ctrl+Shift leaves two bits after masking and fails.
const TKeyMap* TKeyMap::Find(TShiftState shift, uint8_t eventType) const {
    for (const TKeyMap* entry = this; entry; entry = entry->Next.get())
        if (entry->EventType == eventType && (shift & entry->ShiftMask) == entry->ShiftValue)
            return entry;
    return nullptr;
}

TKivActionInfo MouseOptionAction(WideStringView text) {
    struct TName {
        WideStringView Text;
        uint8_t Kind;
    };
    static constexpr TName names[] = {
        {u"Exit", KivActionExit},
        {u"Next slide", KivActionNextSlide},
        {u"Prev. slide", KivActionPrevSlide},
        {u"Help", KivActionHelp},
        {u"Pause", KivActionPause},
        {u"Go to first", KivActionGotoSlide},
    };
    for (const TName& name : names)
        if (text == name.Text)
            return Action(name.Kind);
    return TKivActionInfo();
}

TInputMappingClass::TInputMappingClass(const TIniStorage* show) {
    TIniSection* main = show ? show->FindSection(u"main") : nullptr;
    m_leftButton = MouseOptionAction(main ? main->ReadString(u"opt_leftmouse", u"") : u"");
    m_rightButton = MouseOptionAction(main ? main->ReadString(u"opt_rightmouse", u"") : u"");
    m_screenSaver = IniReadBool(main, u"opt_ssaver", false);
    bool exitOnMove = IniReadBool(main, u"opt_exitonmove", false);
    m_permitControl = IniReadBool(main, u"opt_synchpermitcontrol", true);
    int32_t slideCount = IniReadInteger(main, u"opt_slidescount", 0);
    bool lockF1 = IniReadBool(main, u"opt_lockf1", false);

    // Added outside the control option, so Escape still leaves a show that takes no navigation
    // keys.
    AddKey(KivActionExit, 27, ModifierMask, 0, KeyDown);
    if (m_permitControl) {
        struct TKey {
            uint16_t Code;
            uint8_t Kind;
            uint8_t Value;
        };
        static constexpr TKey keys[] = {
            {32, KivActionPause, 0},      {19, KivActionPause, 0},
            {80, KivActionPause, ssCtrl}, {179, KivActionPause, 0},
            {178, KivActionStop, 0},      {37, KivActionPrevSlide, 0},
            {33, KivActionPrevSlide, 0},  {166, KivActionPrevSlide, 0},
            {177, KivActionPrevSlide, 0}, {39, KivActionNextSlide, 0},
            {34, KivActionNextSlide, 0},  {167, KivActionNextSlide, 0},
            {176, KivActionNextSlide, 0}, {36, KivActionGotoSlide, 0},
        };
        for (const TKey& k : keys)
            AddKey(k.Kind, k.Code, ModifierMask, k.Value, KeyDown);
        // AddKey gives every entry index 0, so the index is set through the returned pointer:
        // opt_slidescount=12 gives End index 12, while Home keeps 0.
        AddKey(KivActionGotoSlide, 35, ModifierMask, 0, KeyDown)->Action.Index = slideCount;
    }
    if (!lockF1)
        AddKey(KivActionHelp, 112, ModifierMask, 0, KeyDown);

    // KeyAction returns this entry without calling Find, so its key-down type does not limit it.
    if (m_screenSaver)
        m_catchAll = std::make_unique<TKeyMap>(0, 0, KeyDown, Action(KivActionExit));
    if (m_screenSaver || exitOnMove)
        m_moveDetector = std::make_unique<TMouseMoveDetector>(0);
}

TKeyMap* TInputMappingClass::AddKey(uint8_t kind, uint16_t key, uint8_t mask, uint8_t value,
                                    uint8_t eventType) {
    Assert(key < KeyCount, "Key code out of range");
    auto entry = std::make_unique<TKeyMap>(mask, value, eventType, Action(kind));
    // The old head must move into Next before the slot is overwritten; the other way round, the
    // assignment would destroy the existing chain.
    entry->Next = std::move(m_keys[key]);
    m_keys[key] = std::move(entry);
    return m_keys[key].get();
}

const TKeyMap* TInputMappingClass::KeyAction(TShiftState shift, uint16_t key,
                                             uint8_t eventType) const {
    // Tested before the range check, so even codes past the table give the exit entry.
    if (m_screenSaver)
        return m_catchAll.get();
    if (key >= KeyCount || !m_keys[key])
        return nullptr;
    return m_keys[key]->Find(shift, eventType);
}

void TInputMappingClass::MouseAction(TShiftState shift, int32_t x, TKivActionInfo& action,
                                     int32_t eventKind, int32_t button, int32_t y) {
    action = TKivActionInfo();
    // The shift state also carries held mouse buttons, so a press ends the screen saver as a
    // modifier key does.
    if (m_screenSaver && shift != 0) {
        action = Action(KivActionExit);
        return;
    }
    // Presses and releases reach the detector too, so this must stand before the release test.
    if (m_moveDetector && m_moveDetector->MouseMoved(x, y)) {
        action = Action(KivActionExit);
        return;
    }
    if (eventKind != MouseActionUp)
        return;
    if (button == MouseButtonLeft)
        action = m_leftButton;
    else if (button == MouseButtonRight)
        action = m_rightButton;
}
