// Decoder plug-ins: TDllDec loads a plug-in library (five C exports) by its full path and
// forwards to it; the process-wide holders for the WMA and OGG plug-ins are loaded once and
// kept until unloaded. Platform-neutral: LoadLibraryW on Windows, dlopen on the host (where
// the Windows Media libraries never exist, so the WMA plug-in never loads).
#pragma once

#include "KivLib2/Music/MusicTypes.h"

#include <cstdint>

using TPluginHandle = uintptr_t;
// The write callback through which a plug-in delivers decoded PCM.
using TDecoderWriteCallback = void(KIV_CDECL*)(void* userData, const void* data, uint32_t count);

// The exports, all with the C calling convention.
using TPluginGetMediaInfo = uint8_t(KIV_CDECL*)(void* stream,
                                                const TDecoderStreamCallbacks* callbacks,
                                                int32_t* durationMs, int32_t* value,
                                                TWaveFormat* format);
using TPluginCreateDecoder = TPluginHandle(KIV_CDECL*)(void* stream,
                                                       const TDecoderStreamCallbacks* callbacks,
                                                       TDecoderWriteCallback write, void* userData,
                                                       int32_t reserved);
using TPluginDestroyDecoder = void(KIV_CDECL*)(TPluginHandle handle);
using TPluginDecode = int32_t(KIV_CDECL*)(TPluginHandle handle);
using TPluginSetPosition = int32_t(KIV_CDECL*)(TPluginHandle handle, int32_t* ms);

// One loaded plug-in. Valid only when all five exports exist; otherwise the library is freed
// again at once. Calls may come from any thread; the plug-in reads its stream through the
// callbacks, each under the stream guard's lock.
class TDllDec : public TCommonObject {
public:
    explicit TDllDec(const WideString& path);
    ~TDllDec() override;

    void* Module = nullptr;
    bool Valid = false;
    TPluginGetMediaInfo GetMediaInfoEntry = nullptr;
    TPluginCreateDecoder CreateDecoderEntry = nullptr;
    TPluginDestroyDecoder DestroyDecoderEntry = nullptr;
    TPluginDecode DecodeEntry = nullptr;
    TPluginSetPosition SetPositionEntry = nullptr;

    // Zero-fills the record, then asks the plug-in: Duration and DataOffset from its two
    // outputs, Format from its format. The caller sets Kind.
    bool GetMediaInfo(TStream* stream, TMediaInfo& info, const TDecoderStreamCallbacks* callbacks);
    TPluginHandle CreateDecoder(TStream* stream, TDecoderWriteCallback write, void* userData);
    void DestroyDecoder(TPluginHandle handle);
    void Decode(TPluginHandle handle);
    // In: the wanted position; out: the position reached.
    void SetPosition(TPluginHandle handle, int32_t& ms);
};

// Another export of a loaded plug-in (nullptr when it has none).
void* PluginEntry(TDllDec* plugin, const char* name);

// The loaded plug-ins, or nullptr.
TDllDec* WmaDecoder();
TDllDec* OggDecoder();
// True at once when the holder is set; otherwise loads the library by its full path and
// keeps it when it has all five exports. The WMA plug-in also needs "Wmasf.dll" and
// "WmvCore.dll" in the system folder (each loaded and freed again).
bool LoadWmaDecoder(const WideString& path);
bool LoadOggDecoder(const WideString& path);
void UnloadWmaDecoder();
void UnloadOggDecoder();
