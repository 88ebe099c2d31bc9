// Puts the picture memory's limit back when it goes, whatever a test set meanwhile. Header
// only; platform-neutral.
#pragma once

#include "RixLib/Graphics/rixPictureMemory.h"

#include <cstdint>

struct TPictureBudgetGuard {
    int64_t Saved = PictureMemory().Limit();
    ~TPictureBudgetGuard() { PictureMemory().SetLimit(Saved); }
};
