// What the main window's actions compute without a window: the slide times that next slide,
// previous slide, go to slide and the wheel seek to, the address prefixes of web and mail
// actions, the command text of a run-stack entry and the start slide of a command line, where
// another show is found and why it is refused, the exit program of a close, the slide the
// print dialog names, and a startup-window child's command line and owner. Platform-neutral.
//
// Contract: pure functions of their arguments (files are asked through the caller's
// predicate); any thread. Times are whole milliseconds; a
// time past the range of an int32 is clamped to 2147483646. A source without slides or
// without length gives 0 for every slide time.
#pragma once

#include "KivLib2/KivClasses/KivActionInfo.h"
#include "KivLib2/KivClasses/KivShowLocator.h"
#include "KivLib2/KivClasses/KivSource.h"
#include "RixLib/Win32/tyrCommandLine.h"

#include <cstdint>
#include <functional>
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
// 500 ms past it, one millisecond later when that slide has no incoming transition; 0 within
// the first two slides.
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

// The slide the print dialog names for the show time: the slide there modulo the show's slide
// count, 0 without a show, without slides or before the first slide.
int32_t PrintSlideIndex(const TKivSource* source, int32_t pos);

// Whether a file is at a path; the window side passes the file gate, tests a table.
using TFileExists = std::function<bool(const WideString& path)>;

// The file a show path opens: the path itself when the locator redirects it to a show file
// or it names an ".exe"; for an ".app" bundle its "Contents\Resources\slideshow.dat" when
// that exists; else the path unchanged.
WideString ResolveShowExecutable(const WideString& path, bool redirected,
                                 const TFileExists& exists);

// Where the show an open-show action names is found: the path when a file is there; else,
// when the current show knows the executable it was authored as (exefn), the path's place
// relative to that executable, taken from the current show's folder; else the file of that
// name in the current show's folder; else the path unchanged. exists answers for the file a
// path opens (after ResolveShowExecutable).
WideString LocateOtherShow(const WideString& path, const WideString& showFolder,
                           const WideString& exefn, const TFileExists& exists);

// The reason an open-show action refuses the other show, as the box says it, or empty when
// it may open: its version text could not be read (file there or not) or differs from the
// version of the first show.
WideString OtherShowRefusal(bool versionRead, bool fileExists, const WideString& version,
                            const WideString& firstVersion, const WideString& path);

// What a failed open-show action leaves: the current show playing on (open and return),
// or the player ending (open). While a close is being decided the close decides: the
// failed show was the exit show or a show to return to, and closing again from inside it
// would hide the window that may yet play the next show.
enum class TOpenShowFailure : uint8_t { KeepShow, EndPlayer, LeaveToClose };
TOpenShowFailure OpenShowFailure(uint8_t kind, bool closing);

// The version an open-show action compares with the other show's, which is read from that
// show's container: for a show from a container the container's own version, so that like
// is compared with like; for a show file, which has no container, its description's
// "KivVersion".
WideString ShowVersionOf(const TKivShowLocator& locator);

// The command line of the child that shows a show's startup window: the program, the show
// as " -exename" or " -filename", each in double quotes, " -startup", and " -display " with the
// display switch's value when there is one.
WideString StartupChildCommandLine(const WideString& program, const WideString& showPath,
                                   bool isExecutable, const WideString& display);

// The action closing the window runs first (the show's exit program): the run action for
// opt_runapponexit 1 (and any other value above 0 but 2), the open-show action for 2, none
// for 0 or less; none when the program is bound to the last slide and the show did not end
// there, and none when no exit was asked for (the close box, the system).
uint8_t ExitProgramKind(int32_t runAppOnExit, bool onlyAtLastSlide, bool endedAtLastSlide,
                        bool exitRequested);

// Where a turn of the wheel seeks: with Ctrl alone a slide a step (toward the user forward,
// keeping the pause state), otherwise 700 ms back for each step away from the user (a target
// below 0 is the viewer's to ignore). A turn of 0 steps seeks nowhere.
struct TWheelSeek {
    bool Seek = false;
    bool SlideStep = false;
    int32_t Target = 0;
};
TWheelSeek WheelSeek(const TKivSource* source, int32_t pos, int32_t steps, bool ctrlOnly);

// The owner window a startup-window child names by its last argument (" -ownerwnd " and the
// handle in decimal): the last of the raw tokens (the program first) read as a 64-bit
// number, its low 32 bits kept; 0 with fewer than two arguments after the program or when
// the last is not a number.
uint32_t OwnerWindowArgument(TStringList& tokens);
