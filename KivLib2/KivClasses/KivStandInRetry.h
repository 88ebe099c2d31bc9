// When a slide object asks the picture cache again for a picture it holds only as the error
// picture that stood in for it, refused for memory (IsRefusedStandIn): at most a few times a
// second, and at once when the memory has room for it again. Platform-neutral. It leaves out
// the loading itself, which is the holder's.
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/KivClasses/KivFileAccess.h"
#include "RixLib/Graphics/rixPictureMemory.h"

#include <functional>

// One per picture an object holds. Used where the object is drawn, on the engine thread: the
// slide it belongs to is in the engine's list then, and the slide loader, which made and
// prepared it, no longer touches it. Not shared between threads.
class TStandInRetry {
public:
    // Whether the picture stands in for a refused one and may be asked for again now.
    bool Due(const TImage* picture) const;
    // For the holder's IsChanged: true once when a try falls due, so that a still slide is
    // drawn again for it; not again until the holder has been drawn (Try was called), so that
    // a holder left undrawn does not have the engine draw on every pass.
    bool WantsDraw(const TImage* picture);
    // When the picture stands in and a try is due: `load` asks again and answers the picture
    // it had, or nullptr. True when that is the real picture; the drawer's copies of the
    // stand-in are let go then, and the caller puts what it loaded in its place. Otherwise
    // false, and the next try waits for the memory to have room for what was refused this
    // time, or for the interval. Exceptions of `load` pass on.
    bool Try(TImage* picture, TDeviceDrawer& drawer, const std::function<const TImage*()>& load);
    // Try with the picture of the stand-in's name from the accessor's cache: the real picture,
    // or nullptr.
    TOwned<TImage> Retry(TImage* picture, TFileAccessor& accessor, TDeviceDrawer& drawer);

private:
    TPictureRetry m_gate;
    bool m_drawAsked = false;
};
