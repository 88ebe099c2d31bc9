#include "KivLib2/Music/Converters.h"

#include "KivLib2/Music/AdpcmConverter.h"

TOwned<TWavConverter> CreateConverter(const TMediaInfo& info) {
    switch (info.Kind) {
    case MediaKindPcm:
        return TOwned<TWavConverter>(new TWavConverter);
    case MediaKindAdpcm:
        return TOwned<TWavConverter>(new TAdpcmConverter);
    default:
        return nullptr;
    }
}
