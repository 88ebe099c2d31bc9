/*
 * Checks the mapping from option text to action, with a new map built for each set of options.
 * Show wraps option lines into a description held in memory, the map is built from it, and KeyKind
 * or MouseAction is asked for the resulting kind. The mouse tests depend on the order of their
 * calls, because a map with a move detector compares each event with a position recorded earlier.
 */
#include "KivLib2/KivViewer/KivInputMapping.h"

#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The header is written "[Main]" while the map asks for "main", so these tests also rely on
// section names matching in any letter case.
TOwned<TIniFile> Show(const std::string& mainKeys) {
    TOwned<TIniFile> ini(new TIniFile);
    TOwned<TStringStream> stream(new TStringStream("[Main]\r\n" + mainKeys + "\r\n"));
    EXPECT_TRUE(ini->LoadFromStream(stream.get()));
    return ini;
}

// The action kind of a key-down; -1 when no entry answers.
int KeyKind(const TInputMappingClass& map, uint16_t key, TShiftState shift = 0) {
    // An entry's kind is an unsigned byte, so -1 cannot be confused with a kind that an entry
    // really holds.
    const TKeyMap* entry = map.KeyAction(shift, key, KeyKindDown);
    return entry ? entry->Action.Kind : -1;
}

// The last rows straddle the table's end: 255 is the last slot and has an empty chain, while 256
// and 65535 are turned away by the range check.
TEST(InputMapping, KeyTableWithItsModifiers) {
    TOwned<TIniFile> show = Show("opt_slidescount=12");
    TInputMappingClass map(show.get());
    struct TCase {
        const char* What;
        uint16_t Key;
        TShiftState Shift;
        int Kind;
    } cases[] = {
        {"Escape", 27, 0, KivActionExit},
        {"Space", 32, 0, KivActionPause},
        {"Pause", 19, 0, KivActionPause},
        {"Ctrl+P", 80, ssCtrl, KivActionPause},
        {"P alone", 80, 0, -1},
        {"Ctrl+Shift+P", 80, ssCtrl | ssShift, -1},
        {"media play", 179, 0, KivActionPause},
        {"media stop", 178, 0, KivActionStop},
        {"Left", 37, 0, KivActionPrevSlide},
        {"Page Up", 33, 0, KivActionPrevSlide},
        {"browser back", 166, 0, KivActionPrevSlide},
        {"previous track", 177, 0, KivActionPrevSlide},
        {"Right", 39, 0, KivActionNextSlide},
        {"Shift+Right", 39, ssShift, -1},
        {"Ctrl+Right", 39, ssCtrl, -1},
        {"Alt+Right", 39, ssAlt, -1},
        {"Right with the left button held", 39, ssLeft, KivActionNextSlide},
        {"Page Down", 34, 0, KivActionNextSlide},
        {"browser forward", 167, 0, KivActionNextSlide},
        {"next track", 176, 0, KivActionNextSlide},
        {"Home", 36, 0, KivActionGotoSlide},
        {"End", 35, 0, KivActionGotoSlide},
        {"F1", 112, 0, KivActionHelp},
        {"A", 65, 0, -1},
        {"code 255", 255, 0, -1},
        {"code 256", 256, 0, -1},
        {"code 65535", 65535, 0, -1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(KeyKind(map, c.Key, c.Shift), c.Kind) << c.What;
    // Home and End share one action kind, so only the index tells them apart.
    EXPECT_EQ(map.KeyAction(0, 36, KeyKindDown)->Action.Index, 0) << "Home: the show start";
    EXPECT_EQ(map.KeyAction(0, 35, KeyKindDown)->Action.Index, 12) << "End: the last slide";
    EXPECT_EQ(map.KeyAction(0, 39, KeyKindUp), nullptr) << "a key release is no key down";
}

// Escape exits in every row because it is added whatever the options say. F1 has its own option,
// so switching control off does not remove it.
TEST(InputMapping, OptionsChangeTheTable) {
    struct TCase {
        const char* What;
        const char* Keys;
        int Escape, Right, Space, F1;
    } cases[] = {
        {"no control: only Escape and F1", "opt_synchpermitcontrol=0", KivActionExit, -1, -1,
         KivActionHelp},
        {"F1 locked", "opt_lockf1=1", KivActionExit, KivActionNextSlide, KivActionPause, -1},
        {"both", "opt_synchpermitcontrol=0\r\nopt_lockf1=1", KivActionExit, -1, -1, -1},
    };
    for (const TCase& c : cases) {
        TOwned<TIniFile> show = Show(c.Keys);
        TInputMappingClass map(show.get());
        EXPECT_EQ(KeyKind(map, 27), c.Escape) << c.What;
        EXPECT_EQ(KeyKind(map, 39), c.Right) << c.What;
        EXPECT_EQ(KeyKind(map, 32), c.Space) << c.What;
        EXPECT_EQ(KeyKind(map, 112), c.F1) << c.What;
    }
}

TEST(InputMapping, AddedKeysGoInFrontOfTheChain) {
    TOwned<TIniFile> show = Show("");
    TInputMappingClass map(show.get());
    // Without Shift, 0 masked with ssShift is not ssShift, so the lookup passes this entry and
    // reaches the older one behind it.
    map.AddKey(KivActionPrint, 39, ssShift, ssShift, KeyKindDown);
    EXPECT_EQ(KeyKind(map, 39, ssShift), KivActionPrint);
    EXPECT_EQ(KeyKind(map, 39), KivActionNextSlide) << "the older entry still answers";
    // Any shift state masked with 0 gives 0, so this entry now hides all the older key-down
    // entries of the chain.
    map.AddKey(KivActionHelp, 39, 0, 0, KeyKindDown);
    EXPECT_EQ(KeyKind(map, 39), KivActionHelp) << "a mask of 0 matches first, in front";
}

// The rows "next slide" and "Next  slide" differ from a known name only by letter case or a second
// blank, and must map to nothing.
TEST(InputMapping, MouseButtonsActOnReleaseByTheirOptions) {
    struct TCase {
        const char* Option;
        int Kind;
    } cases[] = {
        {"Exit", KivActionExit},
        {"Next slide", KivActionNextSlide},
        {"Prev. slide", KivActionPrevSlide},
        {"Help", KivActionHelp},
        {"Pause", KivActionPause},
        {"Go to first", KivActionGotoSlide},
        {"next slide", KivActionNone},
        {"Next  slide", KivActionNone},
        {"", KivActionNone},
    };
    for (const TCase& c : cases) {
        // The right button stays on Exit while the left one varies, so a mix-up of the two options
        // would show.
        TOwned<TIniFile> show =
            Show(std::string("opt_leftmouse=") + c.Option + "\r\nopt_rightmouse=Exit");
        TInputMappingClass map(show.get());
        TKivActionInfo action;
        map.MouseAction(ssLeft, 10, action, MouseActionDown, MouseButtonLeft, 10);
        EXPECT_EQ(action.Kind, KivActionNone) << c.Option << ": a press does nothing";
        map.MouseAction(0, 10, action, MouseActionUp, MouseButtonLeft, 10);
        EXPECT_EQ(action.Kind, c.Kind) << c.Option;
        map.MouseAction(0, 10, action, MouseActionUp, MouseButtonRight, 10);
        EXPECT_EQ(action.Kind, KivActionExit) << "the right button has its own option";
        // The variable still holds Exit from the call before, so this also proves that MouseAction
        // clears the action it is given.
        map.MouseAction(0, 10, action, MouseActionUp, MouseButtonMiddle, 10);
        EXPECT_EQ(action.Kind, KivActionNone) << "the middle button has none";
        // The jump from 10 to 400 is far beyond jitter, yet without screen-saver or exit-on-move
        // mode there is no detector to notice it.
        map.MouseAction(0, 400, action, MouseActionMove, MouseButtonNone, 400);
        EXPECT_EQ(action.Kind, KivActionNone) << "moves do nothing without a detector";
    }
}

TEST(InputMapping, ScreenSaverModeEndsOnAnyKeyClickOrRealMove) {
    TOwned<TIniFile> show = Show("opt_ssaver=1\r\nopt_leftmouse=Next slide");
    TInputMappingClass map(show.get());
    EXPECT_EQ(KeyKind(map, 65), KivActionExit);
    EXPECT_EQ(KeyKind(map, 39), KivActionExit) << "even a navigation key";
    EXPECT_EQ(KeyKind(map, 1000), KivActionExit) << "even codes above the table";
    // The catch-all entry is stored as a key-down entry but must answer a release as well.
    const TKeyMap* up = map.KeyAction(ssShift, 16, KeyKindUp);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->Action.Kind, KivActionExit) << "every key event";

    TKivActionInfo action;
    map.MouseAction(0, 100, action, MouseActionMove, MouseButtonNone, 100);
    EXPECT_EQ(action.Kind, KivActionNone) << "the first event only records the position";
    // Measured from the recorded (100, 100), this point is 3 + 2 = 5 pixels away and the next one
    // 3 + 3 = 6. The next step alone is 1 pixel, so jitter must not shift the recorded position.
    map.MouseAction(0, 103, action, MouseActionMove, MouseButtonNone, 102);
    EXPECT_EQ(action.Kind, KivActionNone) << "jitter";
    map.MouseAction(0, 103, action, MouseActionMove, MouseButtonNone, 103);
    EXPECT_EQ(action.Kind, KivActionExit) << "6 pixels";
    // The held button decides before the detector is asked, and the left button's own option, Next
    // slide, is not reached.
    map.MouseAction(ssLeft, 103, action, MouseActionDown, MouseButtonLeft, 103);
    EXPECT_EQ(action.Kind, KivActionExit) << "a button held";
    map.MouseAction(ssCtrl, 103, action, MouseActionMove, MouseButtonNone, 103);
    EXPECT_EQ(action.Kind, KivActionExit) << "a modifier held";
}

TEST(InputMapping, ExitOnMoveKeepsKeysAndButtons) {
    TOwned<TIniFile> show = Show("opt_exitonmove=1\r\nopt_leftmouse=Next slide");
    TInputMappingClass map(show.get());
    EXPECT_EQ(KeyKind(map, 39), KivActionNextSlide);
    EXPECT_EQ(KeyKind(map, 65), -1);
    TKivActionInfo action;
    map.MouseAction(0, 0, action, MouseActionUp, MouseButtonLeft, 0);
    EXPECT_EQ(action.Kind, KivActionNextSlide) << "the first event records and goes on";
    // From the recorded (0, 0) this is 2 + 2 = 4 pixels and still jitter; the release at (4, 2) is
    // 4 + 2 = 6 and counts as a move.
    map.MouseAction(ssLeft, 2, action, MouseActionDown, MouseButtonLeft, 2);
    EXPECT_EQ(action.Kind, KivActionNone) << "a held button is no exit outside screen savers";
    map.MouseAction(0, 4, action, MouseActionUp, MouseButtonLeft, 2);
    EXPECT_EQ(action.Kind, KivActionExit) << "a real move wins over the release";
}

TEST(InputMapping, MissingMainSectionGivesTheDefaults) {
    // A null description must be accepted. With no opt_slidescount the count is 0, so End gets
    // index 0.
    TInputMappingClass map(nullptr);
    EXPECT_TRUE(map.PermitControl());
    EXPECT_FALSE(map.ScreenSaverMode());
    EXPECT_EQ(KeyKind(map, 39), KivActionNextSlide);
    EXPECT_EQ(map.KeyAction(0, 35, KeyKindDown)->Action.Index, 0);
}

} // namespace
