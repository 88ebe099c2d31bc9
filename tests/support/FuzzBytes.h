// For fuzz targets: the input as a stream of bytes, 0 once it is used up. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>

struct TFuzzBytes {
    const uint8_t* Data;
    size_t Size;
    uint8_t Byte() {
        if (Size == 0)
            return 0;
        --Size;
        return *Data++;
    }
    uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
};
