#include "KivLib2/KivViewer/KivRootItem.h"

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

void TRootItem::SetComposition(std::vector<TDrawItem*> items, TKivFilter* filter, bool hold) {
    PreviousItems = std::move(Items);
    Items = std::move(items);
    ChangedFlag = false;
    for (size_t i = 0; i < Items.size(); ++i)
        if (i >= PreviousItems.size() || PreviousItems[i] != Items[i])
            ChangedFlag = true;
    Filter = filter;
    Hold = hold;
    if (filter && filter->Progress != LastProgress) {
        ChangedFlag = true;
        LastProgress = filter->Progress;
    }
}
