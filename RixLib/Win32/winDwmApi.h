// The late binding of the Desktop Window Manager's DwmIsCompositionEnabled: "DWMAPI.DLL" is
// loaded once on first use and kept until the unit's finalization. Windows-bound; the other
// DWM functions are left out.
//
// Contract: main thread (the binding is not locked). Returns the function's result code, or
// E_NOTIMPL (0x80004001) with enabled untouched when the library or function is missing.
#pragma once

#include <cstdint>

constexpr int32_t DwmNotImplemented = static_cast<int32_t>(0x80004001u);

int32_t DwmIsCompositionEnabled(int32_t& enabled);
// Frees the library (the unit's finalization); the next call binds again.
void FinalizeDwmApiUnit();
// Tests: binds the next call to another library name (nil: the real one) and drops the
// current binding.
void SetDwmLibraryNameForTesting(const char* name);
