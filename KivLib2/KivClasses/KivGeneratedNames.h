// What the generated pictures ("Shadow: ", "PresetedMask: ", "PictureWithBorder: ",
// "Button: ", "Mask: ") share: their caps, the size they are made at for the view, the budget
// of one slide's pictures, and the field reading of their names (a prefix, ":"-ended fields,
// numbers that read as 0 when they are none). Platform-neutral, C locale.
#pragma once

#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

// The most pixels a picture made from its name alone has (preset masks, button faces): a
// 4096 x 4096 square, far above any screen a show plays on. A name is outside data, so its
// sizes are refused beyond this before anything is allocated.
constexpr int64_t MaxGeneratedPixels = int64_t(16) * 1024 * 1024;
// The most pixels a picture made around another picture has (bordered pictures): as many as
// the picture loaders decode at most.
constexpr int64_t MaxFramedPixels = int64_t(64) * 1024 * 1024;

// A picture made for the view is never made larger than it can be drawn there: its shorter
// side at most this many times the view's longer side. At that size it still covers the view
// under any fit with room above the mip oversampling (1.3333), so a full-view picture keeps
// its quality; beyond it only memory and time grow.
constexpr int32_t GeneratedViewFactor = 2;

// The size a generated picture of w x h is made at for a view: scaled down, its shape kept
// and each side at least 1, until its shorter side is at most GeneratedViewFactor times the
// view's longer side. Unchanged for an empty view (none known) and for pictures within it.
TSize FitGeneratedToView(int32_t w, int32_t h, TSize view);

// What the generated pictures of one slide may cost together, in pixels: as many as one
// picture from a file may have. Each picture keeps its own cap; this bounds how many a slide
// makes, so that a slide of many large ones cannot hold the show up or exhaust the process.
// Pictures from files are never charged, nor a picture the cache already holds.
constexpr int64_t SlideGeneratedPixels = int64_t(64) * 1024 * 1024;

// A slide's account of the generated pictures made for it. Once it is spent, the generators
// refuse (the cache then gives the error picture); the picture that spends it is still made,
// so a slide overdraws by at most one picture under its cap. Used by one thread at a time,
// like the slide that owns it.
class TGeneratedBudget {
public:
    explicit TGeneratedBudget(int64_t pixels = SlideGeneratedPixels) : m_limit(pixels) {}
    bool Spent() const { return m_used >= m_limit; }
    void Charge(int64_t pixels) { m_used += pixels; }
    int64_t Used() const { return m_used; }

    // The budget of the innermost scope open on this thread, nullptr when none: pictures
    // made outside any slide (tests, tools, the overlay) are not limited.
    static TGeneratedBudget* Current();

private:
    int64_t m_limit;
    int64_t m_used = 0;
};

// Charges the generated pictures this thread makes to the budget while it lives; scopes
// nest, the innermost wins, and the previous one is back at its end.
class TGeneratedBudgetScope {
public:
    explicit TGeneratedBudgetScope(TGeneratedBudget& budget);
    ~TGeneratedBudgetScope();
    TGeneratedBudgetScope(const TGeneratedBudgetScope&) = delete;
    TGeneratedBudgetScope& operator=(const TGeneratedBudgetScope&) = delete;

private:
    TGeneratedBudget* m_previous;
};

// True when the name begins with the prefix; the rest is what follows it.
bool SplitNamePrefix(const WideString& name, WideStringView prefix, WideStringView& rest);
// Splits off `count` fields, each ended by ":"; the text after the last of them (colons
// included) stays in `rest`. Fields the name does not have are empty.
std::vector<WideStringView> SplitNameFields(WideStringView& rest, size_t count);
// The field as an integer, `otherwise` when it is not one.
int32_t NameFieldInt(WideStringView field, int32_t otherwise = 0);
// The field as a float; 0 when it is no number or lies beyond the float range (a value that
// could not be written back).
float NameFieldFloat(WideStringView field);
