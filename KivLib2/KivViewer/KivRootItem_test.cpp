/*
 * Checks when TRootItem asks for a redraw and what it then draws. Compositions go straight to
 * SetComposition without keys, so items are told apart by address. The root compares each
 * composition with the one before it, so the order of calls within a test matters.
 */
#include "KivLib2/KivViewer/KivRootItem.h"

#include "tests/support/RecordingDrawer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Stands in for a slide or overlay: it draws nothing, and throws on request to play a damaged
// item.
struct TNamedItem : TDrawItem {
    std::string Name;
    bool Throws = false;
    explicit TNamedItem(std::string name) : Name(std::move(name)) {}
    void Draw(TDeviceDrawer&) override {
        if (Throws)
            throw std::runtime_error("damaged");
    }
};

// Returns the recorded lines that begin with the prefix once their indentation is stripped, so
// nested calls count too. Blank lines are skipped.
std::vector<std::string> Calls(TRecordingDrawer& d, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : d.Lines()) {
        const size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0)
            out.push_back(line.substr(start));
    }
    return out;
}

// The rows build on each other. Row 3 changes through its items alone, as progress 0 equals the
// initial LastProgress; row 5 keeps the items but moves from 0 to 40. Row 6 has no filter, so only
// the new item at position 0 marks it.
TEST(RootItem, CompositionMarksChangesByPositionAndProgress) {
    TNamedItem a("a"), b("b"), overlay("overlay");
    TKivFilter filter;
    TRootItem root(false);
    struct Row {
        std::vector<TDrawItem*> items;
        double progress;
        bool withFilter;
        bool changed;
        const char* why;
    } rows[] = {
        {{&a, &overlay}, 0, false, true, "first composition"},
        {{&a, &overlay}, 0, false, false, "same items"},
        {{&a, &b, &overlay}, 0, true, true, "a new item at position 1"},
        {{&a, &b, &overlay}, 0, true, false, "same pair, same progress"},
        {{&a, &b, &overlay}, 40, true, true, "the progress moved"},
        {{&b, &overlay}, 40, false, true, "another slide"},
    };
    for (const Row& r : rows) {
        filter.Progress = r.progress;
        root.SetComposition(r.items, r.withFilter ? &filter : nullptr, false);
        EXPECT_EQ(root.ChangedFlag, r.changed) << r.why;
        EXPECT_EQ(root.IsChanged(), r.changed) << r.why;
    }
    EXPECT_EQ(root.ItemCount(), 2);
    EXPECT_EQ(root.GetItem(5), nullptr);
}

TEST(RootItem, HeldPairIgnoresTheIncomingSlidesChanges) {
    TNamedItem a("a"), b("b");
    TKivFilter filter;
    TRootItem root(false);
    root.SetComposition({&a, &b, nullptr}, &filter, true);
    // The first composition differs from the empty start and sets the flag. Repeating it clears
    // the flag, which would otherwise make IsChanged return true before it looks at the items.
    root.SetComposition({&a, &b, nullptr}, &filter, true);
    ASSERT_FALSE(root.ChangedFlag);
    b.Changed = true;
    EXPECT_FALSE(root.IsChanged()) << "item 1 is skipped while held";
    a.Changed = true;
    EXPECT_TRUE(root.IsChanged());
}

TEST(RootItem, DrawsThePairAsATransitionAndAbsorbsFailures) {
    TRecordingDrawer drawer(100, 80);
    drawer.ItemName = [](TDrawItem* item) {
        auto* n = dynamic_cast<TNamedItem*>(item);
        return n ? n->Name : std::string("root");
    };
    TNamedItem a("a"), b("b"), overlay("overlay");
    overlay.Throws = true;
    TKivFilter filter;
    TRootItem root(true);
    root.SurroundColour = {1, 2, 3};
    root.SetComposition({&a, &b, &overlay}, &filter, false);
    EXPECT_NO_THROW(root.Draw(drawer));
    EXPECT_EQ(Calls(drawer, "DrawTransition").size(), 1u);
    // The failing overlay ends the drawing: no surround in that frame.
    EXPECT_TRUE(Calls(drawer, "FillRect").empty());
    overlay.Throws = false;
    // Empties the record, or the first frame's DrawTransition would be counted again below.
    drawer.TakeLines();
    root.SetComposition({&a, &overlay}, nullptr, false);
    root.Draw(drawer);
    EXPECT_TRUE(Calls(drawer, "DrawTransition").empty());
    // Without a filter both the slide and the overlay go through DrawItem, and as nothing throws,
    // the surround is reached this time.
    EXPECT_EQ(Calls(drawer, "DrawItem").size(), 2u);
    EXPECT_FALSE(Calls(drawer, "FillRect").empty()) << "the surround around the clip";
}

} // namespace
