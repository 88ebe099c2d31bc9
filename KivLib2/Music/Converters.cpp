/*
 * Maps a media kind to a new converter owned by the caller; both plug-in kinds share one class,
 * and any kind without a case gives nullptr, which callers must check.
 */
#include "KivLib2/Music/Converters.h"

#include "KivLib2/Music/AdpcmConverter.h"
#include "KivLib2/Music/DllConverter.h"
#include "KivLib2/Music/MpegConverter.h"

TOwned<TWavConverter> CreateConverter(const TMediaInfo& info) {
    switch (info.Kind) {
    case MediaKindPcm:
        return TOwned<TWavConverter>(new TWavConverter);
    case MediaKindAdpcm:
        return TOwned<TWavConverter>(new TAdpcmConverter);
    case MediaKindMpeg:
        return TOwned<TWavConverter>(new TMpegConverter);
    case MediaKindWma:
    case MediaKindOgg:
        return TOwned<TWavConverter>(new TDllConverter);
    default:
        return nullptr;
    }
}
