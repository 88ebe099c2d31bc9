// The root item of a frame: the draw item the engine hands to the draw controller, holding
// either one slide or the outgoing and incoming slide of a transition with its transition
// record, and the overlay last. Platform-neutral. Only the item and its drawing are here; the
// composition from prepared slides (the slide cache) is not part of this unit yet, so callers
// set the items through SetComposition.
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/KivClasses/KivFilter.h"
#include "RixLib/Graphics/rixColors.h"

#include <vector>

class TRootItem : public TDrawItem {
public:
    explicit TRootItem(bool drawSurround) : DrawSurround(drawSurround) {}

    // True when the changed flag is set or any item reports a change (item 1 is skipped while
    // the pair is held).
    bool IsChanged() override;
    // With a filter and at least two items: DrawTransition(item 0, item 1, filter, hold), then
    // DrawItem for each further item; otherwise DrawItem for each item. Then, with the
    // surround, FillOutsideClip in the surround colour. Exceptions while drawing are absorbed.
    void Draw(TDeviceDrawer& drawer) override;

    // One composition: the current items become the previous ones; the root is marked changed
    // where an item differs from the previous one at its position, and when the filter's
    // progress differs from the last progress (which is then stored). Items may be nullptr
    // (an absent overlay); the filter stays the caller's.
    void SetComposition(std::vector<TDrawItem*> items, TKivFilter* filter, bool hold);

    int32_t ItemCount() const { return int32_t(Items.size()); }
    TDrawItem* GetItem(int32_t index) const {
        return index >= 0 && index < ItemCount() ? Items[size_t(index)] : nullptr;
    }

    std::vector<TDrawItem*> Items;         // slide, slide or overlay (not owned)
    std::vector<TDrawItem*> PreviousItems; // the items of the previous composition
    bool DrawSurround = false;
    TKivFilter* Filter = nullptr; // of the composed transition (not owned)
    bool Hold = false;
    bool ChangedFlag = false;
    double LastProgress = 0;
    bool InTransition = false;
    TFColor SurroundColour{0, 0, 0};
};
