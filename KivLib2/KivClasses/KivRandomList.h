// The random slide order: one permutation of slide indices per show, made on first request
// and kept for the life of the process, and GetSlideSection, the show-description section
// of a slide index through that order. Platform-neutral. No reshuffling and no shortening.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixIniStorage.h"

#include <cstdint>
#include <vector>

// An order never grows beyond this many entries: the slide count comes from the show file,
// and the shuffle's sort takes time quadratic in it. Indices at or beyond the bound play
// their own slide.
inline constexpr int32_t KivMaxSlideOrderLength = 16384;

struct TSlideRandomEntry {
    // The slide number that plays at this position.
    int32_t Slide = 0;
    // Used only while shuffling.
    int32_t Key = 0;
};

// The order of one show. Orders are owned by the process-wide table and live until the
// process ends; entries are read and extended under the table's lock, so any thread may
// ask.
class TSlideRandomList : public TCommonObject {
public:
    // The section "Main" must exist (a failed assertion otherwise). Entries 0 .. n-1 map to
    // themselves, n being "opt_slidescount" cut to 0 .. KivMaxSlideOrderLength; with
    // "opt_random" on they are shuffled.
    explicit TSlideRandomList(const TIniStorage* showDescription);

    // The slide count the order was made for (after the cut); part of the order's key.
    int32_t SlideCount() const { return m_slideCount; }
    // The current length (grows when GetSlideSection asks past it).
    int32_t Count() const;
    // The slide that plays at the position; the position itself when it lies outside.
    int32_t SlideAt(int32_t position) const;
    // Extends the order to position + 1 entries mapping to themselves when it is shorter and
    // the position is below KivMaxSlideOrderLength; then SlideAt.
    int32_t ExtendAndGet(int32_t position);

private:
    std::vector<TSlideRandomEntry> m_entries;
    int32_t m_slideCount = 0;
};

// The section "Slide" followed by (the order's slide at index) + 1, or by index + 1 when the
// show has no order; section names compare without regard to letter case; nil when the
// section is absent. A nil show description or a negative index is a failed assertion.
// Any thread.
TIniSection* GetSlideSection(const TIniStorage* showDescription, int32_t index);

// The process-wide order of the show: nil when its "Main" key "ProjectFilePath" is empty.
// Orders are keyed by that path and by the show's slide count, so that shows of one path
// share an order only when they have as many slides; the first one made is kept. Any thread.
TSlideRandomList* GetSlideRandomList(const TIniStorage* showDescription);

// Gives each of the first n entries a random key below 1000000 (generator seeded from the
// clock on every call) and sorts them by key with SortSlideOrderByKey.
void ShuffleSlideOrder(std::vector<TSlideRandomEntry>& entries, int32_t n);
// Ascending by key through repeated selection of the maximum over the unsorted front part of
// length m: the candidate starts at entry 0 and entries m-1 down to 1 replace it only with a
// strictly greater key; it is exchanged with entry m-1 when elsewhere. n is cut to the size.
void SortSlideOrderByKey(std::vector<TSlideRandomEntry>& entries, int32_t n);
