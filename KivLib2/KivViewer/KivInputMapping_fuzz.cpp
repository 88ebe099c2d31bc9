// The input-map reader over fuzzed show text: the bytes are the whole description (any
// "Main", none, or no description at all when the text does not load), then every key code (also
// past the table), shift state and key event type is looked up and a path of mouse events (moves of
// every size, presses and releases of each button, screen corners far apart) is mapped. Building
// and every lookup must end (a hang fails), answer only entries that match what was asked, and act
// on the mouse buttons at their release only.
#include "KivLib2/KivViewer/KivInputMapping.h"

#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"
#include "tests/support/FuzzAssertions.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool KnownKind(uint8_t kind) {
    return kind <= KivActionChangePrinter;
}

void LookUpEveryKey(const TInputMappingClass& map) {
    const int32_t eventTypes[] = {KeyKindUp, KeyKindDown, KeyKindChar, 3};
    for (uint32_t key = 0; key <= TInputMappingClass::KeyCount + 2; ++key)
        for (uint32_t shift = 0; shift < 64; ++shift)
            for (int32_t type : eventTypes) {
                const TKeyMap* entry =
                    map.KeyAction(TShiftState(shift), uint16_t(key), uint8_t(type));
                if (map.ScreenSaverMode()) {
                    // Any key ends a screen saver, whatever else the show maps.
                    Check(entry && entry->Action.Kind == KivActionExit);
                    continue;
                }
                if (!entry)
                    continue;
                Check(key < TInputMappingClass::KeyCount);
                Check(entry->EventType == type);
                Check((shift & entry->ShiftMask) == entry->ShiftValue);
                Check(KnownKind(entry->Action.Kind) && entry->Action.Kind != KivActionNone);
            }
    // Escape alone always exits.
    const TKeyMap* escape = map.KeyAction(0, 27, KeyKindDown);
    Check(escape && escape->Action.Kind == KivActionExit);
}

void MapMousePath(TInputMappingClass& map) {
    struct TPoint {
        int32_t X, Y;
    };
    // Still, jitter below the move distance, exactly at it, and jumps between far corners
    // whose differences do not fit 32 bits.
    const TPoint path[] = {{0, 0},
                           {0, 0},
                           {3, 2},
                           {5, 0},
                           {11, 0},
                           {11, 6},
                           {INT_MIN, INT_MIN},
                           {INT_MAX, INT_MAX},
                           {INT_MIN, INT_MAX},
                           {-1, -1}};
    const int32_t kinds[] = {MouseActionMove, MouseActionDown, MouseActionUp,
                             MouseActionDoubleClick};
    const int32_t buttons[] = {MouseButtonNone, MouseButtonLeft, 2, MouseButtonRight, 7};
    const TShiftState shifts[] = {0, ssShift, ssLeft, ssRight | ssCtrl, 63};
    for (const TPoint& p : path)
        for (int32_t kind : kinds)
            for (int32_t button : buttons)
                for (TShiftState shift : shifts) {
                    TKivActionInfo action;
                    action.Kind = 0xFF;
                    map.MouseAction(shift, p.X, action, kind, button, p.Y);
                    Check(KnownKind(action.Kind));
                    if (action.Kind == KivActionExit)
                        continue;
                    if (kind != MouseActionUp ||
                        (button != MouseButtonLeft && button != MouseButtonRight))
                        Check(action.Kind == KivActionNone);
                }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    TOwned<TIniFile> show(new TIniFile);
    TOwned<TStringStream> stream(
        new TStringStream(std::string(reinterpret_cast<const char*>(data), size)));
    try {
        show->LoadFromStream(stream.get());
    } catch (const std::exception&) {
        show.reset(); // text that is no show description: the map is built without one
    }
    try {
        TInputMappingClass map(show.get());
        LookUpEveryKey(map);
        MapMousePath(map);
    } catch (const EAbort&) {
        std::abort(); // the reader only adds keys it knows; an assertion is a finding
    }
    return 0;
}
