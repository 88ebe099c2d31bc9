// The startup dialog conversion: turns a show description that carries a startup window
// ("dialog_startup") into the description of a one-slide show whose slide is that dialog,
// for the process that shows the startup window. Platform-neutral; INI documents only.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixStreams.h"

#include <cstdint>

// At most this many custom dialogs are carried over: the count comes from the show file.
inline constexpr int32_t KivMaxStartupCustomDialogs = 1024;

// Reads the source (from its position) as an INI document; when it loads and holds the
// sections "dialog_startup", "main" and "FileMap" (letter case ignored), out receives a new
// memory stream at position 0 with the converted description (UTF-8 with a byte-order mark)
// and the result is true. Otherwise out is nil, the result is false and the source is put
// back where it stood. The source stays the caller's; nothing raises for a source that does
// not load. The custom dialog count is cut to 0 .. KivMaxStartupCustomDialogs.
bool ConvertStartupDialog(TStream* source, TOwned<TMemoryStream>& out);
