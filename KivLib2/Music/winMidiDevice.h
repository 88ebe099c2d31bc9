// The MIDI device over winmm: a MIDI stream on the MIDI mapper with a callback function, and
// the mixer's synthesizer level. Windows only.
#pragma once

#include "KivLib2/Music/MidiConverter.h"

TMidiDevice* CreateWinMidiDevice();
