// The player's own dialogs: the show password asked before a show opens, and the print
// dialog that prints or saves the current slide, with the glue the main window calls.
// Windows-bound: the dialogs are in-memory dialogs run modally on the main thread.
// Every entry point here is for the main thread only.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <windows.h>

#include <cstdint>

class TRixForm;
class TKivShowLocator;
class TImage;

// True when the show may open: asks for the show's password when its description sets
// opt_usepass. A refusal is silent; any error raised while asking counts as a refusal.
bool MayOpenShow(TRixForm& mainForm, TKivShowLocator& locator);
// Runs the print dialog over the captured frame (not owned; may be nil) of the slide with
// the index (-1: none). Errors of the dialog's commands (no printer, a file that cannot be
// made) pass on to the caller after the dialog has ended.
void PrintSlideImage(TRixForm& mainForm, TImage* frame, int32_t slideIndex);
// A message box captioned "Slideshow Error" with the exclamation icon, owned by the main
// window.
void ShowErrorBox(TRixForm& mainForm, WideStringView text);
// The Win32 window of the form's controller; nil when the form has no Win32 controller.
HWND MainWindowHandle(TRixForm& mainForm);
