// Helpers on zero-terminated 8-bit strings, for buffers handed to the Windows common
// dialogs. Platform-neutral; no bounds are known, so the caller sizes the destination.
#pragma once

#include <cstddef>

// The length without the terminator; 0 for nil.
size_t StrLen(const char* text);
// Copies source with its terminator into dest; returns dest.
char* StrCopy(char* dest, const char* source);
// Copies source with its terminator into dest; returns the terminator's place in dest.
char* StrECopy(char* dest, const char* source);
