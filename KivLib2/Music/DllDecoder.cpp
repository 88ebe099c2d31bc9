/*
 * Loads plug-in libraries by path, resolves their five exports into typed function pointers and
 * forwards calls to them. Two process-wide holders keep one plug-in each for WMA and OGG, and
 * every read or change of a holder takes g_holders. A plug-in reaches a holder only when it is
 * Valid, and the forwarding methods test that flag too, so an unusable one does nothing. The
 * holders own their objects until an unload or the end of the program.
 */
#include "KivLib2/Music/DllDecoder.h"

#include "RixLib/rixUTF8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <mutex>

namespace {

#ifdef _WIN32
void* OpenModule(const WideString& path) {
    return LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str()));
}
void* FindEntry(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void ReleaseModule(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}
// Only the system folder's copy counts: a library of the name beside the program or in the
// show's folder must not stand in for the Windows Media runtime.
bool SystemLibraryLoads(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // When the buffer is too small, the call returns the size needed instead of the length
    // written.
    if (n == 0 || n >= MAX_PATH)
        return false;
    std::wstring path(folder, n);
    path += L"\\";
    path += name;
    HMODULE m = LoadLibraryW(path.c_str());
    if (!m)
        return false;
    FreeLibrary(m);
    return true;
}
#else
void* OpenModule(const WideString& path) {
    // RTLD_NOW makes a library with unresolved symbols fail here and not at its first call;
    // RTLD_LOCAL keeps plug-ins that export the same names apart.
    return dlopen(WideToUTF8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* FindEntry(void* module, const char* name) {
    return dlsym(module, name);
}
void ReleaseModule(void* module) {
    dlclose(module);
}
#endif

template <class T>
void Lookup(void* module, const char* name, T& entry) {
    entry = reinterpret_cast<T>(FindEntry(module, name));
}

std::mutex g_holders;
TDllDec* g_wma = nullptr;
TDllDec* g_ogg = nullptr;

bool LoadDecoder(const WideString& path, TDllDec*& holder) {
    // Held during the whole load, so two threads cannot both find the holder empty and load twice.
    std::lock_guard<std::mutex> hold(g_holders);
    if (holder)
        return true;
    TDllDec* plugin = new TDllDec(path);
    if (!plugin->Valid) {
        plugin->Free();
        return false;
    }
    holder = plugin;
    return true;
}

void UnloadDecoder(TDllDec*& holder) {
    std::lock_guard<std::mutex> hold(g_holders);
    // Decoders made by this plug-in must be destroyed first, since their converters still call
    // through its pointer.
    FreeAndNil(holder);
}

// Plug-ins still loaded when the program ends are freed with the unit.
struct THolderFinalizer {
    // Being defined after the mutex and the holders, this object is destroyed while they are still
    // usable.
    ~THolderFinalizer() {
        UnloadDecoder(g_wma);
        UnloadDecoder(g_ogg);
    }
} g_finalizer;

} // namespace

TDllDec::TDllDec(const WideString& path) {
    Module = OpenModule(path);
    if (!Module)
        return;
    Lookup(Module, "GetMediaInfo", GetMediaInfoEntry);
    Lookup(Module, "CreateDecoder", CreateDecoderEntry);
    Lookup(Module, "DestroyDecoder", DestroyDecoderEntry);
    Lookup(Module, "Decode", DecodeEntry);
    Lookup(Module, "SetPosition", SetPositionEntry);
    Valid = GetMediaInfoEntry && CreateDecoderEntry && DestroyDecoderEntry && DecodeEntry &&
            SetPositionEntry;
    // The entry pointers keep their old values after the release, so Valid must be checked before
    // any of them is called.
    if (!Valid) {
        ReleaseModule(Module);
        Module = nullptr;
    }
}

TDllDec::~TDllDec() {
    if (Module) {
#ifdef _WIN32
        // Lets a plug-in's own threads leave its code before the library goes.
        Sleep(0);
#endif
        ReleaseModule(Module);
    }
}

bool TDllDec::GetMediaInfo(TStream* stream, TMediaInfo& info,
                           const TDecoderStreamCallbacks* callbacks) {
    info = TMediaInfo{};
    if (!Valid)
        return false;
    int32_t duration = 0, value = 0;
    // The plug-in writes straight into the record's Format, so a refusal may leave it partly
    // filled.
    if (!GetMediaInfoEntry(stream, callbacks, &duration, &value, &info.Format))
        return false;
    info.Duration = duration;
    info.DataOffset = value;
    return true;
}

TPluginHandle TDllDec::CreateDecoder(TStream* stream, TDecoderWriteCallback write, void* userData) {
    return Valid ? CreateDecoderEntry(stream, DecoderStreamCallbacks(), write, userData, 0) : 0;
}

void TDllDec::DestroyDecoder(TPluginHandle handle) {
    if (Valid && handle)
        DestroyDecoderEntry(handle);
}

void TDllDec::Decode(TPluginHandle handle) {
    if (Valid && handle)
        DecodeEntry(handle);
}

void TDllDec::SetPosition(TPluginHandle handle, int32_t& ms) {
    if (Valid && handle)
        SetPositionEntry(handle, &ms);
}

void* PluginEntry(TDllDec* plugin, const char* name) {
    return plugin && plugin->Module ? FindEntry(plugin->Module, name) : nullptr;
}

TDllDec* WmaDecoder() {
    std::lock_guard<std::mutex> hold(g_holders);
    return g_wma;
}

TDllDec* OggDecoder() {
    // The lock covers only the reading of the pointer; the caller must finish with the plug-in
    // before it is unloaded.
    std::lock_guard<std::mutex> hold(g_holders);
    return g_ogg;
}

bool LoadWmaDecoder(const WideString& path) {
#ifdef _WIN32
    if (!SystemLibraryLoads(L"Wmasf.dll") || !SystemLibraryLoads(L"WmvCore.dll"))
        return false;
    return LoadDecoder(path, g_wma);
#else
    (void)path;
    return false;
#endif
}

bool LoadOggDecoder(const WideString& path) {
    return LoadDecoder(path, g_ogg);
}

void UnloadWmaDecoder() {
    UnloadDecoder(g_wma);
}

void UnloadOggDecoder() {
    UnloadDecoder(g_ogg);
}
