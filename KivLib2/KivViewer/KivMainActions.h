// What the main window's actions compute without a window: the slide times that next slide,
// previous slide and go to slide seek to, the address prefixes of web and mail actions, the
// command text of a run-stack entry and the start slide of a command line. Platform-neutral.
//
// Contract: pure functions of their arguments; any thread. Times are whole milliseconds; a
// time past the range of an int32 is clamped to 2147483646. A source without slides or
// without length gives 0 for every slide time.
#pragma once

#include "KivLib2/KivClasses/KivSource.h"
#include "RixLib/Win32/tyrCommandLine.h"

#include <cstdint>
#include <span>

// A show is given, it does not repeat, and the index is its slide count (the show's end).
bool IsShowEndIndex(const TKivSource* source, int32_t index);
// The start of slide index (below 0: 0), one millisecond later when the slide has no
// incoming transition and is not the show's end.
int32_t SlideStartTime(const TKivSource* source, int32_t index);
// The start of the next slide after pos (the show's end after the last slide of a show that
// does not repeat; the next cycle in one that does).
int32_t NextSlideTime(const TKivSource* source, int32_t pos);
// The fully shown start of the previous slide, or of the current one when pos is at least
// 500 ms past it; 0 within the first two slides.
int32_t PrevSlideTime(const TKivSource* source, int32_t pos);
// The text when it begins (in any letter case) with one of the prefixes, else the first
// prefix followed by the text.
WideString EnsureUrlPrefix(std::span<const WideStringView> prefixes, const WideString& text);
// Every "/" as "\".
WideString NormalizeSlashes(WideString path);
// The value n of the switch "slide": n - 1 when it is a whole number of at least 1, else 0.
int32_t GetStartSlide(TCommandsStorage& storage);
// The command text of a show to return to: the quoted path, " -slide " and the one-based
// slide number.
WideString RunStackItemText(const WideString& showPath, int32_t slideNumber);
