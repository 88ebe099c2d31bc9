#include "KivLib2/Music/Converters.h"

TOwned<TWavConverter> CreateConverter(const TMediaInfo& info) {
    switch (info.Kind) {
    case MediaKindPcm:
        return TOwned<TWavConverter>(new TWavConverter);
    default:
        return nullptr;
    }
}
