// A picture in a file that can be opened again, loaded by a picture decoder through a stream of
// the file that is freed at once, so that the store keeps nothing of that stream and must
// open the file again for what it reads later. Header only; platform-neutral.
#pragma once

#include "RixLib/Graphics/rixImages.h"
#include "tests/support/ReopenableBytes.h"

#include <vector>

struct TReopenedStore {
    TReopenableBytes File;
    TRef<TBitmapStore> Store;
    TReopenedStore(const std::vector<uint8_t>& bytes, TImageDecoder decoder, const WideString& name)
        : File(bytes) {
        TOwned<TStream> stream = File.Open();
        Store = decoder(stream.get(), name, nullptr, nullptr);
    }
};
