// The start-up benchmark's floor: only what the platform must do before a slide show's first
// frame. One window, a Direct3D 9 device on it, one DirectSound buffer looping a short
// silence, one frame cleared and presented; then it writes the milliseconds since its process
// was created into the file named by its command line, and ends. Exit code 0 when every step
// worked, 2 when one failed (the time is written all the same).
#include "winStartupReference.h"

#include <windows.h>
// The sound header needs the wave format types that the lean Windows header leaves out.
#include <mmsystem.h>
#include <d3d9.h>
#include <dsound.h>

#include <cstring>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

template <typename T>
void Release(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

using TCreate9 = IDirect3D9*(WINAPI*)(UINT);
using TCreateSound = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// A looping secondary buffer of a quarter second of 16-bit stereo silence, playing.
IDirectSoundBuffer* PlaySilence(IDirectSound* sound) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 44100 * 4;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = format.nAvgBytesPerSec / 4;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(sound->CreateSoundBuffer(&desc, &buffer, nullptr)) || !buffer)
        return nullptr;
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD size1 = 0, size2 = 0;
    if (SUCCEEDED(buffer->Lock(0, desc.dwBufferBytes, &part1, &size1, &part2, &size2, 0))) {
        std::memset(part1, 0, size1);
        if (part2)
            std::memset(part2, 0, size2);
        buffer->Unlock(part1, size1, part2, size2);
    }
    if (FAILED(buffer->Play(0, 0, DSBPLAY_LOOPING)))
        Release(buffer);
    return buffer;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
    const char* outputName = commandLine && *commandLine ? commandLine : "floor.txt";
    HWND window =
        OpenReferenceWindow(instance, "KivPlatformFloor", "Floor", WindowProc, nullptr, show);
    if (!window)
        return 1;

    bool ok = true;
    IDirectSound* sound = nullptr;
    IDirectSoundBuffer* buffer = nullptr;
    HMODULE dsound = LoadLibraryA("dsound.dll");
    auto createSound = dsound ? reinterpret_cast<TCreateSound>(reinterpret_cast<void*>(
                                    GetProcAddress(dsound, "DirectSoundCreate")))
                              : nullptr;
    if (createSound && SUCCEEDED(createSound(nullptr, &sound, nullptr)) && sound &&
        SUCCEEDED(sound->SetCooperativeLevel(window, DSSCL_PRIORITY)))
        buffer = PlaySilence(sound);
    ok = ok && buffer != nullptr;

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    HMODULE d3d9 = LoadLibraryA("d3d9.dll");
    auto create9 = d3d9 ? reinterpret_cast<TCreate9>(
                              reinterpret_cast<void*>(GetProcAddress(d3d9, "Direct3DCreate9")))
                        : nullptr;
    if (create9)
        d3d = create9(D3D_SDK_VERSION);
    D3DDISPLAYMODE mode{};
    if (d3d && SUCCEEDED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) {
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.BackBufferFormat = mode.Format;
        pp.hDeviceWindow = window;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED |
                                         D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                     &pp, &device)))
            device = nullptr;
    }
    ok = ok && device != nullptr;
    if (device) {
        ok = SUCCEEDED(
                 device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(48, 96, 192), 1, 0)) &&
             ok;
        ok = SUCCEEDED(device->BeginScene()) && SUCCEEDED(device->EndScene()) && ok;
        ok = SUCCEEDED(device->Present(nullptr, nullptr, nullptr, nullptr)) && ok;
    }
    WriteUptime(outputName);

    Release(device);
    Release(d3d);
    if (buffer)
        buffer->Stop();
    Release(buffer);
    Release(sound);
    DestroyWindow(window);
    if (d3d9)
        FreeLibrary(d3d9);
    if (dsound)
        FreeLibrary(dsound);
    return ok ? 0 : 2;
}
