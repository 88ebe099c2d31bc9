#include "KivLib2/KivClasses/KivStandInRetry.h"

bool TStandInRetry::Due(const TImage* picture) const {
    return IsRefusedStandIn(picture) && m_gate.Due();
}

bool TStandInRetry::WantsDraw(const TImage* picture) {
    if (m_drawAsked || !Due(picture))
        return false;
    m_drawAsked = true;
    return true;
}

bool TStandInRetry::Try(TImage* picture, TDeviceDrawer& drawer,
                        const std::function<const TImage*()>& load) {
    // Reset ahead of the early returns, so that a call which loads nothing also lets WantsDraw ask
    // again.
    m_drawAsked = false;
    if (!IsRefusedStandIn(picture)) {
        m_gate.Clear();
        return false;
    }
    if (!m_gate.Due())
        return false;
    // The refusal seen by this thread while asking tells how much to wait for: the cache
    // tries the picture again on this thread.
    TPictureShortageScope shortage;
    const TImage* had = load();
    if (!had || IsRefusedStandIn(had)) {
        m_gate.Refused(shortage.Short() ? TPictureMemory::LastRefusedBytes() : 0);
        return false;
    }
    m_gate.Clear();
    drawer.ReleaseImage(picture);
    return true;
}

TOwned<TImage> TStandInRetry::Retry(TImage* picture, TFileAccessor& accessor,
                                    TDeviceDrawer& drawer) {
    TOwned<TImage> again;
    if (!Try(picture, drawer, [&]() -> const TImage* {
            again = accessor.LoadImage(picture->Name());
            return again.get();
        }))
        return nullptr;
    return again;
}
