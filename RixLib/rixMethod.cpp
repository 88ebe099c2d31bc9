// The method references are templates; this file gives the unit its translation unit.
#include "RixLib/rixMethod.h"
