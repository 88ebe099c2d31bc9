/*
 * Looks up DirectSound's entry points at run time and wraps its device and buffers as TSoundDevice
 * and TSoundBuffer. CreateMusicPlayer ties this together: it opens a device for the application's
 * window, tries out a clock buffer on it and builds the player over it. The library handle and
 * entry points are shared globals, filled once. Devices and buffers run code inside the library,
 * so they must be released before FinalizeDirectSoundUnit unloads it.
 */
#include "KivLib2/Music/winDirectSound.h"

#include "KivLib2/Music/MusicPlayer.h"
#include "KivLib2/Music/TimerChannel.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <mmsystem.h>

#include <dsound.h>

#include <cstring>
#include <mutex>

// 36 bytes is the size with 4-byte pointers: four DWORDs, the format pointer and a 16-byte GUID. A
// build with 8-byte pointers stops here.
static_assert(sizeof(DSBUFFERDESC) == 36);
// CreateSoundBuffer copies the format as raw bytes, which needs both structures to be the same
// size.
static_assert(sizeof(WAVEFORMATEX) == sizeof(TWaveFormat));

namespace {

constexpr const char* Unit = "MusicClasses";

using TDirectSoundCreate8Proc = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND8*, LPUNKNOWN);
using TDirectSoundCreateProc = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// The flag stays used after FinalizeDirectSoundUnit, so the library is not loaded a second time;
// later calls find null entry points and report no DirectSound.
std::once_flag g_loadOnce;
HMODULE g_module = nullptr;
TDirectSoundCreate8Proc g_create8 = nullptr;
TDirectSoundCreateProc g_create = nullptr;

void LoadDirectSound() {
    std::call_once(g_loadOnce, [] {
        g_module = LoadLibraryW(L"dsound.dll");
        if (!g_module)
            return;
        g_create8 = reinterpret_cast<TDirectSoundCreate8Proc>(
            reinterpret_cast<void*>(GetProcAddress(g_module, "DirectSoundCreate8")));
        g_create = reinterpret_cast<TDirectSoundCreateProc>(
            reinterpret_cast<void*>(GetProcAddress(g_module, "DirectSoundCreate")));
    });
}

class TDirectSoundBuffer : public TSoundBuffer {
public:
    // Takes over the caller's reference without adding one; the destructor gives it back.
    explicit TDirectSoundBuffer(IDirectSoundBuffer* buffer) : m_buffer(buffer) {}
    ~TDirectSoundBuffer() override { m_buffer->Release(); }

    // The buffer is a ring, so a range that runs past its end comes back in two parts. In a
    // 1000-byte buffer, 300 bytes from offset 900 give 100 bytes in part1 and 200 at the buffer's
    // start in part2. Without a wrap part2 is null with length 0.
    int32_t Lock(uint32_t offset, uint32_t bytes, uint8_t*& part1, uint32_t& bytes1,
                 uint8_t*& part2, uint32_t& bytes2) override {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        HRESULT hr = m_buffer->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0);
        part1 = static_cast<uint8_t*>(p1);
        part2 = static_cast<uint8_t*>(p2);
        bytes1 = n1;
        bytes2 = n2;
        return static_cast<int32_t>(hr);
    }
    // Takes the pointers that Lock returned, with the number of bytes actually written to each
    // part.
    int32_t Unlock(uint8_t* part1, uint32_t bytes1, uint8_t* part2, uint32_t bytes2) override {
        return static_cast<int32_t>(m_buffer->Unlock(part1, bytes1, part2, bytes2));
    }
    // The buffer repeats until Stop, so old sound is heard again unless new data is written ahead
    // of the play cursor.
    int32_t PlayLooping() override {
        return static_cast<int32_t>(m_buffer->Play(0, 0, DSBPLAY_LOOPING));
    }
    // Restoring brings back the memory of a lost buffer but not its contents, which must be
    // written again.
    int32_t Restore() override { return static_cast<int32_t>(m_buffer->Restore()); }
    int32_t Stop() override { return static_cast<int32_t>(m_buffer->Stop()); }
    // The cursors go through locals so that a caller may pass null for one it does not need.
    int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override {
        DWORD p = 0, w = 0;
        HRESULT hr = m_buffer->GetCurrentPosition(&p, &w);
        if (play)
            *play = p;
        if (write)
            *write = w;
        return static_cast<int32_t>(hr);
    }
    // The unit is a hundredth of a decibel: 0 is full volume and -10000 is silence.
    int32_t SetVolume(int32_t attenuation) override {
        return static_cast<int32_t>(m_buffer->SetVolume(attenuation));
    }

private:
    IDirectSoundBuffer* m_buffer;
};

class TDirectSoundDevice : public TSoundDevice {
public:
    explicit TDirectSoundDevice(IDirectSound* device) : m_device(device) {}
    ~TDirectSoundDevice() override {
        AudioTraceBefore("FDirectSound := nil", Unit, __LINE__);
        m_device->Release();
        AudioTraceAfter("FDirectSound := nil", Unit, __LINE__);
    }
    TSoundBuffer* CreateSoundBuffer(uint32_t flags, uint32_t bytes,
                                    const TWaveFormat& format) override {
        WAVEFORMATEX wave;
        std::memcpy(&wave, &format, sizeof(wave));
        DSBUFFERDESC desc;
        // DirectSound wants the reserved field zero and reads the structure's size from dwSize, so
        // clear first and then set the fields.
        std::memset(&desc, 0, sizeof(desc));
        desc.dwSize = sizeof(desc);
        desc.dwFlags = flags;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &wave;
        IDirectSoundBuffer* buffer = nullptr;
        if (FAILED(m_device->CreateSoundBuffer(&desc, &buffer, nullptr)) || !buffer)
            return nullptr;
        return new TDirectSoundBuffer(buffer);
    }

private:
    IDirectSound* m_device;
};

} // namespace

bool DirectSoundAvailable() {
    LoadDirectSound();
    return g_create8 != nullptr;
}

TSoundDevice* OpenDirectSoundDevice(HWND window) {
    CoInitialize(nullptr);
    LoadDirectSound();
    IDirectSound* device = nullptr;
    // The older DirectSoundCreate is tried only when DirectSoundCreate8 exists and fails. Without
    // DirectSoundCreate8 no device is opened, which agrees with DirectSoundAvailable.
    if (g_create8) {
        AudioTraceBefore("DirectSoundCreate8", Unit, 158);
        IDirectSound8* device8 = nullptr;
        if (FAILED(g_create8(nullptr, &device8, nullptr)))
            device8 = nullptr;
        AudioTraceAfter("DirectSoundCreate8", Unit, 160);
        if (device8) {
            AudioTraceNote("DirectSound8 <> nil", Unit, 163);
            // The first slots of IDirectSound8 are those of IDirectSound.
            device = reinterpret_cast<IDirectSound*>(device8);
        } else if (g_create) {
            AudioTraceBefore("DirectSoundCreate", Unit, 167);
            if (FAILED(g_create(nullptr, &device, nullptr)))
                device = nullptr;
            AudioTraceAfter("DirectSoundCreate", Unit, 169);
        }
    }
    if (!device) {
        AudioTraceMissing("FDirectSound = nil", Unit, 173);
        return nullptr;
    }
    // No wrapper owns the device yet, so a refused level has to release it by hand.
    if (FAILED(device->SetCooperativeLevel(window, DSSCL_PRIORITY))) {
        AudioTraceAfter("FDirectSound.SetCooperativeLevel", Unit, 186, true);
        device->Release();
        return nullptr;
    }
    return new TDirectSoundDevice(device);
}

TMusicPlayer* CreateMusicPlayer() {
    TWinApplication* app = WinApplication();
    HWND window = app ? app->Handle() : nullptr;
    if (!window) {
        AudioReportFailedCheck("No application window for the music player",
                               "KivLib2/Music/MusicClasses", __LINE__);
        return nullptr;
    }
    // Adopt takes over the reference that comes with the new device, so the early returns below
    // release it.
    TRef<TSoundDevice> device = TRef<TSoundDevice>::Adopt(OpenDirectSoundDevice(window));
    if (!device)
        return nullptr;
    // A device that cannot make the clock's buffer cannot play anything either.
    try {
        // The probe is destroyed at once; what matters is whether its constructor throws.
        TTimerChannel probe(device.Get());
    } catch (const Exception&) {
        return nullptr;
    }
    return new TMusicPlayerClass(device.Get());
}

void InstallDirectSoundMusicPlayer() {
    SetMusicPlayerFactory(&CreateMusicPlayer);
}

void FinalizeDirectSoundUnit() {
    // The reaper is freed while the library is still loaded. Clearing the globals makes a second
    // call skip the unloading.
    FreeChannelKiller();
    if (g_module) {
        FreeLibrary(g_module);
        g_module = nullptr;
        g_create8 = nullptr;
        g_create = nullptr;
    }
}
