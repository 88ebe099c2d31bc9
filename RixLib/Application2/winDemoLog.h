// The log of the small programs that scripts drive: one line per call, flushed at once so
// that a script polling the file sees each line as it is written, and message boxes logged
// instead of shown. Windows-bound (the message-box seam). Main thread of such a program.
#pragma once

#include "RixLib/Win32/tyrExceptions.h"

#include <string>

// Opens the log, truncating it; false when it cannot be opened, and lines then go nowhere.
bool OpenDemoLog(const char* path);
void CloseDemoLog();
void DemoLine(const std::string& text);
// The start of such a program: the message-box hook, the root units and the assertion hook,
// then the log named by the first argument. False (nothing opened) when there are fewer than
// two arguments, the log and the mode.
bool StartDemo(int argc, char** argv);
// The message-box hook that writes "box TEXT" instead of showing the box (answers 1).
int DemoLogBox(const TMessageBoxCall& call);
