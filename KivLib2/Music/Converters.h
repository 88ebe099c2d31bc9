// CreateConverter: the converter class chosen by a probed file's media kind. Platform-neutral
// (the ADPCM converter reaches the compression manager through its own seam).
#pragma once

#include "KivLib2/Music/WavConverter.h"

// The converter for a record's kind (PCM, ADPCM, MPEG, plug-in kinds), or nullptr for the
// kinds that are not streamed (unknown, MIDI). The caller sets Stream and calls Open.
TOwned<TWavConverter> CreateConverter(const TMediaInfo& info);
