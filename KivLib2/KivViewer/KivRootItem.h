// The root item of a frame: the draw item the engine hands to the draw controller, holding
// either one slide or the outgoing and incoming slide of a transition with its transition
// record, and the overlay last; Compose picks them from the prepared slides at the show time.
// Platform-neutral. Engine thread only.
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/KivClasses/KivFilter.h"
#include "RixLib/Graphics/rixColors.h"

#include <cstdint>

#include <vector>

class TDrawContainer;

// What an item of a composition is, for telling compositions apart: a slide by its show
// (producer serial) and absolute index, which names slide and cycle; anything else by its
// address. A freed slide's address may come back for the next slide, its index may not.
struct TRootItemKey {
    int64_t Show = 0;
    int64_t Value = 0;
    bool operator==(const TRootItemKey&) const = default;
};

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
    // Keys, when given, name the items (one per item); otherwise their addresses do.
    void SetComposition(std::vector<TDrawItem*> items, TKivFilter* filter, bool hold,
                        std::vector<TRootItemKey> keys = {});
    // From the prepared slides (ordered by index) at their timing's display time: the newest
    // started slide, with the previous one while its transition runs (the pair and its
    // filter), or with the next one held ahead of its transition; the overlay last (may be
    // nil). A time exactly on a boundary shows the slide that ends there, also at a cut.
    // False when nothing has started (the items are then empty).
    bool Compose(TDrawContainer* const* containers, TDrawItem* overlay, int32_t count);

    int32_t ItemCount() const { return int32_t(Items.size()); }
    TDrawItem* GetItem(int32_t index) const {
        return index >= 0 && index < ItemCount() ? Items[size_t(index)] : nullptr;
    }

    std::vector<TDrawItem*> Items;         // slide, slide or overlay (not owned)
    std::vector<TDrawItem*> PreviousItems; // the items of the previous composition
    std::vector<TRootItemKey> Keys;
    std::vector<TRootItemKey> PreviousKeys;
    bool DrawSurround = false;
    TKivFilter* Filter = nullptr; // of the composed transition (not owned)
    bool Hold = false;
    bool ChangedFlag = false;
    double LastProgress = 0;
    bool InTransition = false;
    TFColor SurroundColour{0, 0, 0};
};
