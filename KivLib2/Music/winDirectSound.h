// The DirectSound side of the audio back end: "dsound.dll" loaded once, the default device
// opened for a window at priority cooperation behind the sound-device seam, and the factory
// CreateMusicPlayer that the start-up stores in the music-player hook. Windows-bound. Capture,
// 3D sound and device choice are left out.
#pragma once

#include "KivLib2/Music/MusicClasses.h"
#include "KivLib2/Music/SoundDevice.h"

#include <windows.h>

// True when "dsound.dll" loaded and exports DirectSoundCreate8 (looked up once).
bool DirectSoundAvailable();

// The default device with the cooperative level set for the window (a reference the
// caller adopts), or nil: no library, no entry point, no device or the level refused. Each
// step is traced in the audio trace log. Calls CoInitialize for the calling thread.
TSoundDevice* OpenDirectSoundDevice(HWND window);

// The factory of the hook: a back end for the application's window whose device can make
// the clock buffer, or nil (then the show runs on the multimedia timer). The thread that
// creates the music player calls it.
TMusicPlayer* CreateMusicPlayer();

// Start-up and end of the unit: stores CreateMusicPlayer in the hook; frees the reaper and
// the library at program end (after the last back end is gone).
void InstallDirectSoundMusicPlayer();
void FinalizeDirectSoundUnit();
