#include "KivLib2/KivViewer/KivRootItem.h"

#include "KivLib2/KivViewer/KivSlideProducer.h"

#include <algorithm>

bool TRootItem::IsChanged() {
    if (ChangedFlag)
        return true;
    for (size_t i = 0; i < Items.size(); ++i) {
        if (Hold && i == 1)
            continue;
        if (Items[i] && Items[i]->IsChanged())
            return true;
    }
    return false;
}

void TRootItem::Draw(TDeviceDrawer& drawer) {
    try {
        size_t first = 0;
        if (Filter && Items.size() >= 2) {
            drawer.DrawTransition(Items[0], Items[1], Filter, Hold);
            first = 2;
        }
        for (size_t i = first; i < Items.size(); ++i)
            if (Items[i])
                drawer.DrawItem(Items[i]);
        if (DrawSurround)
            drawer.FillOutsideClip(
                MakeARGB(SurroundColour.R, SurroundColour.G, SurroundColour.B, 255));
    } catch (...) {
        // A damaged item must not fail every frame; the next frame tries again.
    }
}

void TRootItem::SetComposition(std::vector<TDrawItem*> items, TKivFilter* filter, bool hold,
                               std::vector<TRootItemKey> keys) {
    if (keys.size() != items.size()) {
        keys.clear();
        for (TDrawItem* item : items)
            keys.push_back({0, int64_t(reinterpret_cast<intptr_t>(item))});
    }
    PreviousItems = std::move(Items);
    PreviousKeys = std::move(Keys);
    Items = std::move(items);
    Keys = std::move(keys);
    ChangedFlag = false;
    for (size_t i = 0; i < Items.size(); ++i)
        if (i >= PreviousKeys.size() || !(PreviousKeys[i] == Keys[i]))
            ChangedFlag = true;
    Filter = filter;
    Hold = hold;
    if (filter && filter->Progress != LastProgress) {
        ChangedFlag = true;
        LastProgress = filter->Progress;
    }
}

bool TRootItem::Compose(TDrawContainer* const* containers, TDrawItem* overlay, int32_t count) {
    if (count <= 0 || !containers) {
        SetComposition({}, nullptr, false);
        return false;
    }
    int32_t i = count - 1;
    while (i >= 0 && !(containers[i]->DisplayTime() >= containers[i]->Start()))
        --i;
    if (i < 0) {
        SetComposition({}, nullptr, false);
        return false;
    }
    int32_t b = i;
    // A time exactly on a boundary belongs to the slide that ends there, cut or not: a show
    // held at a slide's end, or stopped at its last one, keeps that slide on screen. A cut
    // has no outgoing time, so one moment later the new slide shows alone.
    // The blank lead-in is no slide of the show: at a cut into the first slide, time 0 (where
    // the stop action returns) shows the first slide.
    if (i > 0 && containers[i]->Filter &&
        !(containers[i - 1]->Index < 0 && containers[i]->Filter->TransitionClass <= 0)) {
        const TDrawContainer* prev = containers[i - 1];
        const double t = prev->DisplayTime();
        if (t >= prev->Start() && t <= prev->Gone())
            b = i - 1;
    }
    for (int32_t k = b; k <= i; ++k) {
        double t = containers[k]->DisplayTime();
        if (k == i)
            t = std::min(t, containers[k]->Gone());
        containers[k]->SetTime(t);
    }
    std::vector<TDrawContainer*> slides;
    TKivFilter* filter = nullptr;
    bool hold = false;
    if (b < i) {
        slides.push_back(containers[b]);
        if (containers[i]->Filter->TransitionClass > 0) {
            slides.push_back(containers[i]);
            filter = containers[i]->Filter;
        }
        InTransition = filter != nullptr;
    } else {
        TDrawContainer* next = i + 1 < count ? containers[i + 1] : nullptr;
        slides.push_back(containers[b]);
        if (next && !InTransition && next->Filter && next->Filter->TransitionClass > 0) {
            slides.push_back(next);
            filter = next->Filter;
            hold = true;
        }
        InTransition = false;
    }
    // A container whose slide could not be made draws nothing; a pair needs both slides.
    if (filter && (!slides[0]->Slide || !slides[1]->Slide)) {
        filter = nullptr;
        hold = false;
        slides.resize(1);
    }
    std::vector<TDrawItem*> items;
    std::vector<TRootItemKey> keys;
    for (TDrawContainer* c : slides) {
        items.push_back(c->Slide.get());
        keys.push_back({c->ShowSerial, c->Index});
    }
    items.push_back(overlay);
    keys.push_back({0, int64_t(reinterpret_cast<intptr_t>(overlay))});
    SetComposition(std::move(items), filter, hold, std::move(keys));
    return true;
}
