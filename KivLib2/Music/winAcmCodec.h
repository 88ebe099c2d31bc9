// The MS ADPCM codec through the Windows Audio Compression Manager: one conversion stream per
// call, from the file's extended format to 16-bit PCM. Windows only.
#pragma once

#include "KivLib2/Music/AdpcmConverter.h"

TAdpcmCodec& AcmAdpcmCodec();
