/*
 * Frees the cached draw filter, then lets the base class dispose.
 */
#include "KivLib2/KivClasses/KivFilter.h"

void TKivFilter::Dispose() {
    DrawFilter.reset();
    TFilterParams::Dispose();
}
