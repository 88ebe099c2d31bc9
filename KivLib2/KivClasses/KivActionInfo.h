// The action record (TKivActionInfo) that slide objects, panel buttons, keys, mouse options,
// slide ends and the exit program produce, and the parser of the show's action texts.
// Platform-neutral pure functions; carrying the action out is the main window's job.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

enum : uint8_t {
    KivActionNone = 0,
    KivActionExit = 1,
    KivActionPrevSlide = 2,
    KivActionNextSlide = 3,
    KivActionHelp = 4,
    KivActionPause = 5,
    KivActionPrint = 6,
    KivActionGotoSlide = 7, // index: 1-based slide, 0 the first, -1 not a valid number
    KivActionWebSite = 8,   // text: address
    KivActionEmail = 9,     // text: address
    KivActionRunApp = 10,   // text: program or document
    KivActionRunAppAndExit = 11,
    KivActionRunShow = 12, // text: show
    KivActionStop = 13,
    KivActionRunShowAndReturn = 14,
    KivActionOpenDialog = 15, // text: dialog name
    KivActionCloseDialog = 16,
    KivActionSaveSlide = 17,
    KivActionChangePrinter = 18,
};

struct TKivActionInfo {
    uint8_t Kind = KivActionNone;
    int32_t Index = 0;
    WideString Text;
    bool operator==(const TKivActionInfo&) const = default;
};

void MakeActionInfo(uint8_t kind, int32_t index, const WideString& text, TKivActionInfo& out);

// The action of a show's action text. The word is matched in any letter case against the
// whole text ("nextslide") or its head ("runapp("); the parameter keeps its letter case. A
// quoted parameter loses the double quotes that are there (a missing one is not required)
// and the closing parenthesis; one shorter than its quotes is empty. "gotoslide(N)" gives the
// number, -1 when it is not one. Anything else, a leading blank included, is no action.
TKivActionInfo ParseActionText(WideStringView text);
