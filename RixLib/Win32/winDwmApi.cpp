/*
 * Binds one DWM function at run time, so the program also starts where the library is missing. The
 * globals together hold one binding, and g_loadTried remembers a failed look-up as well as a good
 * one.
 */
#include "RixLib/Win32/winDwmApi.h"

#include <windows.h>

namespace {

using TDwmIsCompositionEnabled = HRESULT(WINAPI*)(BOOL*);

const char* g_libraryName = "DWMAPI.DLL";
HMODULE g_library = nullptr;
bool g_loadTried = false;
TDwmIsCompositionEnabled g_function = nullptr;

} // namespace

int32_t DwmIsCompositionEnabled(int32_t& enabled) {
    // One look-up: a system without the function is not asked again on every call.
    if (!g_loadTried) {
        g_loadTried = true;
        g_library = LoadLibraryA(g_libraryName);
        if (g_library)
            g_function = reinterpret_cast<TDwmIsCompositionEnabled>(
                reinterpret_cast<void*>(GetProcAddress(g_library, "DwmIsCompositionEnabled")));
    }
    if (!g_function)
        return DwmNotImplemented;
    BOOL value = FALSE;
    HRESULT result = g_function(&value);
    enabled = value;
    return static_cast<int32_t>(result);
}

void FinalizeDwmApiUnit() {
    // The pointer leads into the library, so it is dropped along with it.
    g_function = nullptr;
    if (g_library)
        FreeLibrary(g_library);
    g_library = nullptr;
    g_loadTried = false;
}

void SetDwmLibraryNameForTesting(const char* name) {
    // Without this the earlier look-up would still count and the new name would not be tried.
    FinalizeDwmApiUnit();
    g_libraryName = name ? name : "DWMAPI.DLL";
}
