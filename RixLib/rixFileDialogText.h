// The texts that the system's save-file dialog takes and gives back: the filter with its
// zero separators, the option bits as dialog flags, the file buffer with the proposed name,
// the default extension, and the chosen names read from the returned buffer.
// Platform-neutral and pure; the Windows dialog wrapper sits on top of it.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

// Bits of TSaveDialog::Options.
enum : uint32_t {
    SaveOptionOverwritePrompt = 1u << 1,
    SaveOptionAllowMultiSelect = 1u << 6,
};
constexpr int32_t SaveOptionBitCount = 21;

// OFN_EXPLORER and the dialog flag of every option bit set (bits beyond the 21 are ignored).
uint32_t SaveDialogFlags(uint32_t options);
// Pairs separated by "|" become zero-separated and end with two zeros; empty stays empty.
WideString DialogFilterText(WideStringView filter);
// The characters of the file buffer: 65519 with multiple selection, else 260.
int32_t FileBufferLength(uint32_t options);
// A buffer of length + 2 characters holding as much of the name as fits before a zero.
WideString FileBufferFor(WideStringView fileName, int32_t length);
// The default extension: the given one, else the name's extension without its point.
WideString DefaultExtensionFor(WideStringView defaultExt, const WideString& fileName);
// The names in a returned buffer (never read past size). With multiple selection a folder
// followed by names gives each as a full path; a lone string is taken as it is.
std::vector<WideString> FileNamesOfBuffer(const char16_t* buffer, size_t size, bool multiSelect);
