// What the test main captures in place of the screen and the debugger: every message box
// (answered with a settable value, never shown) and the debugger output lines. Any thread.
#pragma once

#include "RixLib/Win32/tyrExceptions.h"

#include <string>
#include <vector>

// Takes (and clears) the message boxes asked for since the last call.
std::vector<TMessageBoxCall> TakeCapturedMessageBoxes();
// The answer the captured boxes give (IDOK = 1 unless set); returns the previous one.
int SetCapturedMessageBoxAnswer(int answer);
// Takes (and clears) the debugger output lines (the newest 1000 are kept).
std::vector<std::u16string> TakeCapturedDebugOutput();

// The hooks the test main installs; a test that installs its own puts these back.
int CaptureMessageBox(const TMessageBoxCall& call);
void CaptureDebugOutput(std::u16string_view line);
