/*
 * Animates an item by key points: SetTime() finds the two key points around a moment and
 * Interpolate() mixes their values into m_current. Rotation, zoom and pan may each have a speed
 * profile, a TSpeedStorage, whose intervals ease the motion between two key points; without one
 * the values run pair by pair. A profile refers to key points by index and repeats their times in
 * whole milliseconds, so adding, removing and moving key points has to update both sides, with
 * SyncSpeedStorages() bringing the times back in line. The list owns its key points and profiles.
 * It also keeps a compact copy of the times, which RefreshTimes() rebuilds after a change.
 */
#include "KivLib2/KivClasses/KivKeyPoints.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

// Cuts towards zero: 1999.9 becomes 1999 and -0.5 becomes 0. NaN gives 0 and values out of range
// stop at the limits, because converting them directly is undefined in C++.
int32_t WholeMs(double time) {
    if (!(time == time))
        return 0;
    if (time >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (time <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(time);
}

// ---- Speed profiles ------------------------------------------------------------------

namespace {

// Bounds of the counts in a profile's text: enough for any hand-made animation, small
// enough that a corrupt count cannot ask for a huge allocation.
constexpr int32_t MaxSpeedItems = 10000;

// u is where easing in ends and w where easing out begins, as fractions of the interval. 0.25 and
// 0.75 pass, 0.8 and 0.2 do not; NaN fails the comparisons as well.
bool ValidFractions(double u, double w) {
    return 0.0 <= u && u <= w && w <= 1.0;
}

// Reads the items of a profile's text one ";"-terminated field at a time.
class TSpeedTextReader {
public:
    // Keeps a view, not a copy, so the text must outlive the reader.
    explicit TSpeedTextReader(WideStringView text) : m_text(text) {}
    bool AtEnd() const { return m_pos >= m_text.size(); }
    bool Int(int32_t& value) {
        WideStringView field;
        return Field(field) && TryTextToInt(field, value) == 0;
    }
    bool Float(double& value) {
        WideStringView field;
        return Field(field) && TryTextToFloat(field, value) == 0 && std::isfinite(value);
    }

private:
    bool Field(WideStringView& field) {
        // An empty field and a last field without its ";" are both refused, and the position then
        // stays where it was.
        size_t end = m_text.find(u';', m_pos);
        if (end == WideStringView::npos || end == m_pos)
            return false;
        field = m_text.substr(m_pos, end - m_pos);
        m_pos = end + 1;
        return true;
    }
    WideStringView m_text;
    size_t m_pos = 0;
};

void AppendItem(WideString& text, WideStringView item) {
    text += item;
    text += u';';
}

} // namespace

// A single key time has no interval. The first one arises when InsertKeyTime adds a second time.
TSpeedStorage::TSpeedStorage(int32_t firstKeyTime) {
    m_keyTimes.push_back({firstKeyTime});
}

// A time equal to existing ones goes behind them: adding 1000 to 0, 1000 gives index 2. The index
// is taken before the insert, which may invalidate the iterator.
int32_t TSpeedStorage::AddKeyTime(int32_t t) {
    auto at = std::upper_bound(m_keyTimes.begin(), m_keyTimes.end(), t,
                               [](int32_t v, const TSpeedKeyPoint& k) { return v < k.Time; });
    const auto index = at - m_keyTimes.begin();
    m_keyTimes.insert(at, TSpeedKeyPoint{t});
    return int32_t(index);
}

// Index k itself stays; just the indexes beyond it move.
void TSpeedStorage::ShiftIndexesAbove(int32_t k, int32_t by) {
    for (TInterval& i : m_intervals) {
        if (i.From > k)
            i.From += by;
        if (i.To > k)
            i.To += by;
    }
}

// Keeps the intervals fitted to the key times. With 0 and 1000 and the interval 0-1, adding 2000
// stretches it to 0-2, and adding 500 gives 0-2 as well, since the old end moved up by one.
void TSpeedStorage::InsertKeyTime(int32_t t) {
    if (m_keyTimes.empty()) {
        m_keyTimes.push_back({t});
    } else if (m_keyTimes.size() == 1) {
        AddKeyTime(t);
        m_intervals.push_back({0, 1, m_easeIn, m_easeOut});
    } else {
        int32_t k = AddKeyTime(t);
        if (k == 0) {
            // The interval that began at the old first key now begins at the new one.
            ShiftIndexesAbove(0, 1);
        } else if (k == KeyTimeCount() - 1) {
            // The last interval is drawn out to the new end instead of a further one being added.
            // k is the new time's own index here.
            if (!m_intervals.empty())
                m_intervals.back().To = k;
        } else {
            // An interval that spanned the new key time spans it afterwards.
            ShiftIndexesAbove(k - 1, 1);
        }
    }
    Changed();
}

// The time must be one of those stored; of several equal ones the first goes. A profile with a
// single key time keeps it.
void TSpeedStorage::DeleteKeyTime(int32_t t) {
    if (m_keyTimes.size() < 2)
        return;
    auto at = std::find_if(m_keyTimes.begin(), m_keyTimes.end(),
                           [t](const TSpeedKeyPoint& k) { return k.Time == t; });
    Assert(at != m_keyTimes.end(), "Speed key time not found");
    const int32_t k = int32_t(at - m_keyTimes.begin());
    auto startsAt = [this, k] {
        return std::find_if(m_intervals.begin(), m_intervals.end(),
                            [k](const TInterval& i) { return i.From == k; });
    };
    auto endsAt = [this, k] {
        return std::find_if(m_intervals.begin(), m_intervals.end(),
                            [k](const TInterval& i) { return i.To == k; });
    };
    // Both iterators stay usable through ShiftIndexesAbove, which changes values but does not add
    // or remove intervals.
    auto c = startsAt();
    auto d = endsAt();
    const bool hasC = c != m_intervals.end(), hasD = d != m_intervals.end();
    if (hasD && !hasC) {
        // Intervals after k move down with the key times, so none is left pointing one past.
        ShiftIndexesAbove(k, -1);
        // The interval now ends one key time earlier: 0-2 becomes 0-1 when key 2 goes, and 0-1
        // would become 0-0 and is dropped.
        d->To -= 1;
        if (d->From >= d->To)
            m_intervals.erase(d);
    } else if (hasC && !hasD) {
        // The interval keeps its From, which is now the index of the key time that followed k. An
        // interval 0-1 that loses key 0 shrinks to 0-0 and is dropped.
        ShiftIndexesAbove(k, -1);
        if (c->From >= c->To)
            m_intervals.erase(c);
    } else if (hasC && hasD) {
        ShiftIndexesAbove(k, -1);
        // Two intervals meeting at k become one, with the fractions of the earlier. Deleting key 1
        // from 0-1 and 1-2 first shifts the second to 1-1, then extends the first to that end,
        // giving 0-1.
        d->To = c->To;
        m_intervals.erase(c);
    } else {
        // No interval begins or ends at k, so one that spans it just gets shorter: 0-2 without key
        // 1 is 0-1.
        ShiftIndexesAbove(k, -1);
    }
    m_keyTimes.erase(m_keyTimes.begin() + k);
    Changed();
}

// Retimes the key times and leaves the intervals alone, since their indexes stay valid while the
// count is the same. With another count nothing is changed.
bool TSpeedStorage::SetKeyTimes(const int32_t* times, int32_t count) {
    if (count != KeyTimeCount())
        return false;
    for (int32_t i = 0; i < count; ++i)
        m_keyTimes[size_t(i)].Time = times[i];
    Changed();
    return true;
}

// Applies to intervals created later; existing ones keep their own fractions.
void TSpeedStorage::SetDefaults(double easeIn, double easeOut) {
    m_easeIn = easeIn;
    m_easeOut = easeOut;
    Changed();
}

// Writes the key time count and times, the interval count, then From, To, U and W of the
// intervals, and last the two defaults. Key times 0 and 1000 start the text with "2;0;1000;".
// LoadFromText reads the fields in this order.
WideString TSpeedStorage::SaveToText() const {
    WideString text;
    AppendItem(text, IntToTextW(KeyTimeCount()));
    for (const TSpeedKeyPoint& k : m_keyTimes)
        AppendItem(text, IntToTextW(k.Time));
    AppendItem(text, IntToTextW(IntervalCount()));
    for (const TInterval& i : m_intervals) {
        AppendItem(text, IntToTextW(i.From));
        AppendItem(text, IntToTextW(i.To));
        AppendItem(text, FloatToTextW(i.U, 16));
        AppendItem(text, FloatToTextW(i.W, 16));
    }
    AppendItem(text, FloatToTextW(m_easeIn, 16));
    AppendItem(text, FloatToTextW(m_easeOut, 16));
    return text;
}

// Leaves one key time at 0 and fractions of 0 and 1, which mean no easing. Calling Changed() is
// left to the caller.
void TSpeedStorage::Reset() {
    m_keyTimes.assign(1, {0});
    m_intervals.clear();
    m_easeIn = 0.0;
    m_easeOut = 1.0;
}

// An unreadable field or a count out of bounds discards what was read so far and ends in Reset().
// An interval that breaks the rules is merely skipped.
void TSpeedStorage::LoadFromText(WideStringView text) {
    m_keyTimes.clear();
    m_intervals.clear();
    m_easeIn = 0.0;
    m_easeOut = 1.0;
    TSpeedTextReader reader(text);
    auto load = [&]() -> bool {
        int32_t n = 0, m = 0;
        if (!reader.Int(n) || n < 0 || n > MaxSpeedItems)
            return false;
        m_keyTimes.resize(size_t(n));
        for (TSpeedKeyPoint& k : m_keyTimes)
            if (!reader.Int(k.Time))
                return false;
        if (!reader.Int(m) || m < 0 || m > MaxSpeedItems)
            return false;
        for (int32_t j = 0; j < m; ++j) {
            TInterval i;
            if (!reader.Int(i.From) || !reader.Int(i.To) || !reader.Float(i.U) ||
                !reader.Float(i.W))
                return false;
            // Intervals must lie on the key times in order without overlapping, or the index
            // upkeep (which joins the one interval ending at a key time with the one starting
            // there) would leave indexes past the key times.
            if (i.From < 0 || i.To >= n || i.From > i.To || !ValidFractions(i.U, i.W))
                continue;
            // Compared with the last interval kept: after 0-2, an interval 1-3 is skipped, while
            // 2-3 may follow because ends can be shared.
            if (!m_intervals.empty() && i.From < m_intervals.back().To)
                continue;
            if (i.From == i.To && n > 1)
                continue;
            m_intervals.push_back(i);
        }
        // The two defaults may be missing at the end of the text. Values that are not valid
        // fractions leave 0 and 1 in place.
        if (!reader.AtEnd()) {
            double a = 0, b = 0;
            if (!reader.Float(a) || !reader.Float(b))
                return false;
            if (ValidFractions(a, b)) {
                m_easeIn = a;
                m_easeOut = b;
            }
        }
        return true;
    };
    if (!load())
        Reset();
    Changed();
}

// ---- Key points ----------------------------------------------------------------------

namespace {
// Numbers key points in order of creation, which settles the order of equal times. Relaxed
// ordering is enough, as the number has to be unique but guards no other data.
std::atomic<uint64_t> g_keyPointSerial{0};
}

// Joins the end of the list without sorting and without telling the profiles; AddKeyPoint does
// both afterwards.
TKeyPoint::TKeyPoint(TKeyPointList* list)
    : m_list(list), m_serial(g_keyPointSerial.fetch_add(1, std::memory_order_relaxed)) {
    if (m_list)
        m_list->Attach(this);
}

void TKeyPoint::Dispose() {
    TKeyPointList* list = m_list;
    if (!list)
        return;
    // The profiles must hold the current times before one is deleted, or DeleteKeyTime would not
    // find t. The time is also read before detaching, because without a list GetTime gives 0. A
    // second call returns above.
    list->SyncSpeedStorages();
    int32_t t = GetTimeMs();
    for (TSpeedStorage* profile : list->m_profiles)
        if (profile)
            profile->DeleteKeyTime(t);
    list->Detach(this);
    m_list = nullptr;
}

// The offset counts from the moment its origin names, so a key point moves along with it: at -500
// from an anchor of 8000 it lies at 7500, and at 5500 once the anchor is 6000.
double TKeyPoint::GetTime() const {
    return m_list ? m_list->GetAnchorTime(m_origin) + m_offset : 0.0;
}

void TKeyPoint::SetTime(uint8_t origin, double offset) {
    m_origin = origin;
    m_offset = offset;
    if (m_list) {
        // Sorting comes first, since the sync compares key points and profile times index by
        // index.
        m_list->SortKeyPoints();
        m_list->SyncSpeedStorages();
    }
}

// ---- Key-point lists -----------------------------------------------------------------

TKeyPointList::~TKeyPointList() {
    TKeyPointList::Dispose();
}

void TKeyPointList::Dispose() {
    // Profiles go first, so that freeing the key points does no index upkeep.
    for (TSpeedStorage*& profile : m_profiles) {
        delete profile;
        profile = nullptr;
    }
    for (int32_t i = 0; i < m_keyPoints.Count(); ++i) {
        TKeyPoint* keyPoint = KeyPoint(i);
        // Without a list, TKeyPoint::Dispose returns at once, so a key point being freed does not
        // take itself out of the list during this loop.
        keyPoint->m_list = nullptr;
        keyPoint->Free();
    }
    m_keyPoints.Clear();
    RefreshTimes();
}

void TKeyPointList::Attach(TKeyPoint* keyPoint) {
    m_keyPoints.Add(keyPoint);
    RefreshTimes();
}

void TKeyPointList::Detach(TKeyPoint* keyPoint) {
    m_keyPoints.Remove(keyPoint);
    RefreshTimes();
}

// Must run after a change to the number, order, origin or offset of the key points, since SetTime
// reads this copy to find its place. Short lists use the inline array. The pointer is set anew
// each time because a resize can move the heap array.
void TKeyPointList::RefreshTimes() {
    const size_t count = size_t(Count());
    TTimeSource* times = m_inlineTimes;
    if (count > InlineTimes) {
        m_heapTimes.resize(count);
        times = m_heapTimes.data();
    } else {
        m_heapTimes.clear();
    }
    m_times = times;
    m_timeCount = int32_t(count);
    m_originsUsed = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        const TKeyPoint& k = *KeyPoint(i);
        times[i] = {k.m_offset, k.m_origin};
        // One bit per origin tells SetTime which anchors to ask for. Origins of 8 and above do not
        // fit the mask and leave no bit.
        m_originsUsed |= uint8_t(k.m_origin < 8 ? 1u << k.m_origin : 0);
    }
}

// Equal times fall back to the serial number, so the order does not depend on whether the sort is
// stable.
int32_t TKeyPointList::CompareKeyPoints(TCommonObject* a, TCommonObject* b) {
    auto* p = static_cast<TKeyPoint*>(a);
    auto* q = static_cast<TKeyPoint*>(b);
    double tp = p->GetTime(), tq = q->GetTime();
    if (tp < tq)
        return -1;
    if (tp > tq)
        return 1;
    return p->m_serial < q->m_serial ? -1 : p->m_serial > q->m_serial ? 1 : 0;
}

void TKeyPointList::SortKeyPoints() {
    m_keyPoints.Sort(&CompareKeyPoints);
    RefreshTimes();
}

// The new key point first enters the profiles at the time it has on creation. SetTime then moves
// it and syncs, and by then the counts must agree, or the sync would replace the profiles and lose
// their intervals.
TKeyPoint* TKeyPointList::AddKeyPoint(uint8_t origin, double offset) {
    auto* keyPoint = new TKeyPoint(this);
    int32_t t = keyPoint->GetTimeMs();
    for (TSpeedStorage* profile : m_profiles)
        if (profile)
            profile->InsertKeyTime(t);
    keyPoint->SetTime(origin, offset);
    return keyPoint;
}

// Gives one interval from the first key point to the last: three key points yield 0-1 and then
// 0-2. An empty list has no profile, so callers must expect null. The caller owns the result.
TSpeedStorage* TKeyPointList::CreateSpeedStorage() const {
    if (Count() == 0)
        return nullptr;
    auto* profile = new TSpeedStorage(KeyPoint(0)->GetTimeMs());
    for (int32_t i = 1; i < Count(); ++i)
        profile->InsertKeyTime(KeyPoint(i)->GetTimeMs());
    return profile;
}

TSpeedStorage* TKeyPointList::FindSpeedStorage(TSpeedKind kind) const {
    return m_profiles[size_t(kind)];
}

TSpeedStorage* TKeyPointList::SpeedStorage(TSpeedKind kind) {
    TSpeedStorage*& profile = m_profiles[size_t(kind)];
    if (!profile)
        profile = CreateSpeedStorage();
    return profile;
}

// The key points must be there already, otherwise the text is dropped. A text made for another
// number of key points is replaced by a fresh profile; a malformed one usually ends there too,
// because Reset leaves a single key time.
void TKeyPointList::LoadSpeedText(TSpeedKind kind, WideStringView text) {
    TSpeedStorage* profile = SpeedStorage(kind);
    if (!profile)
        return;
    profile->LoadFromText(text);
    if (profile->KeyTimeCount() != Count()) {
        delete profile;
        m_profiles[size_t(kind)] = CreateSpeedStorage();
    }
}

void TKeyPointList::SyncSpeedStorages() {
    // Pan, zoom, rotation: the first that exists stands for all of them.
    TSpeedStorage* first = nullptr;
    for (TSpeedStorage* profile : m_profiles)
        if (!first)
            first = profile;
    if (!first)
        return;
    const int32_t n = Count();
    bool same = first->KeyTimeCount() == n;
    for (int32_t i = 0; same && i < n; ++i)
        same = first->KeyTime(i) == KeyPoint(i)->GetTimeMs();
    if (same)
        return;
    std::vector<int32_t> times(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        times[size_t(i)] = KeyPoint(i)->GetTimeMs();
    // Moving anchors can change the order. With key points at slide begin + 5000 and slide end -
    // 2000, shortening the slide from 10000 to 6000 moves the second from 8000 to 4000, ahead of
    // the first.
    if (!std::is_sorted(times.begin(), times.end())) {
        std::sort(times.begin(), times.end());
        SortKeyPoints();
    }
    for (TSpeedStorage*& profile : m_profiles) {
        if (!profile || profile->SetKeyTimes(times.data(), n))
            continue;
        // The profile no longer matches the key points (a hand-edited text, or key points
        // added or removed behind its back): it starts again as linear motion.
        delete profile;
        profile = CreateSpeedStorage();
    }
}

// The stored anchors count just while SetTime runs Interpolate; otherwise the time is worked out
// afresh.
double TKeyPointList::TimeOf(const TKeyPoint& k) const {
    if (m_anchorsSet && k.m_origin < 4)
        return m_anchors[k.m_origin] + k.m_offset;
    return k.GetTime();
}

void TKeyPointList::SetTime(double t) {
    m_time = t;
    // Anchors are asked once per call, and only those the key points use.
    m_anchors[koSlideBegin] = GetAnchorTime(koSlideBegin);
    m_anchors[koSlideEnd] = GetAnchorTime(koSlideEnd);
    for (uint8_t origin : {koTransitionInEnd, koTransitionOutBegin})
        m_anchors[origin] = m_originsUsed & (1u << origin) ? GetAnchorTime(origin) : 0.0;
    // Both ends belong to the visible span.
    m_visible = m_anchors[koSlideBegin] <= t && t <= m_anchors[koSlideEnd];
    const int32_t count = m_timeCount;
    if (count == 0)
        return;
    auto timeOf = [this](const TTimeSource& s) {
        return (s.Origin < 4 ? m_anchors[s.Origin] : GetAnchorTime(s.Origin)) + s.Offset;
    };
    int32_t i = 0;
    double next = 0;
    // Stops at the first key point later than t. With key points at 0, 1000 and 3000, t = 1500
    // gives i = 2 and f = 500 / 2000 = 0.25; t = 1000 also gives i = 2, with f = 0.
    while (i < count && !((next = timeOf(m_times[i])) > t))
        ++i;
    if (i > 0 && i < count) {
        float t0 = float(timeOf(m_times[i - 1]));
        double d = next - t0;
        // Rounding t0 to float can lift it up to the next time, so d is checked before dividing.
        float f = d > 0 ? float((t - t0) / d) : 0.0f;
        m_anchorsSet = true;
        Interpolate(*KeyPoint(i - 1), *KeyPoint(i), t, f);
        m_anchorsSet = false;
    } else {
        // Before the first key point its values hold, and from the last one on those of the last.
        LoadCurrentValues(*KeyPoint(i == 0 ? 0 : count - 1));
    }
}

namespace {
inline float Lerp(float p, float q, float s) {
    return p + (q - p) * s;
}
} // namespace

// Intervals lie in order, so a t before the start of one is in none of the later ones either. At a
// shared end the earlier interval wins. The outputs are set just when the result is true.
bool TKeyPointList::FindSpeedInterval(const TSpeedStorage* profile, double t, const TKeyPoint*& p,
                                      const TKeyPoint*& q, double& u, double& w) const {
    if (!profile)
        return false;
    for (int32_t j = 0; j < profile->IntervalCount(); ++j) {
        const TInterval& interval = profile->Interval(j);
        const TKeyPoint* from = KeyPoint(interval.From);
        const TKeyPoint* to = KeyPoint(interval.To);
        // An interval past the key points (a text that does not fit them) is not eased.
        if (!from || !to)
            return false;
        double tp = TimeOf(*from);
        if (t < tp)
            return false;
        if (t <= TimeOf(*to)) {
            // Equal whole-ms ends leave no time to ease over.
            if (WholeMs(tp) == WholeMs(TimeOf(*to)))
                return false;
            // Fractions that round to 0 percent at both ends, such as U = 0.004 and W = 0.996,
            // count as no easing, and the caller mixes pair by pair.
            if (std::nearbyint(interval.U * 100) == 0 &&
                std::nearbyint((1 - interval.W) * 100) == 0)
                return false;
            p = from;
            q = to;
            u = interval.U;
            w = interval.W;
            return true;
        }
    }
    return false;
}

// Makes the reciprocal of the scale run evenly, as with a steady approach. From scale 100 to 200
// at f = 0.5, r is 0.5 and the result 0.25 / 0.75 = 1/3, a scale of about 133. Fractions 0 and 1
// stay as they are, and a zero scale at the end leaves f unchanged.
float TKeyPointList::PairFraction(const TKeyPoint& k1, const TKeyPoint& k2, float f) const {
    if (k2.Values.ScaleX == 0)
        return f;
    float r = k1.Values.ScaleX / k2.Values.ScaleX;
    float denominator = 1 - f * (1 - r);
    return denominator != 0 ? f * r / denominator : f;
}

float TKeyPointList::PerspectiveFraction(double t, float f) const {
    if (!m_perspective)
        return f;
    for (int32_t i = 0; i + 1 < Count(); ++i) {
        const TKeyPoint& k1 = *KeyPoint(i);
        const TKeyPoint& k2 = *KeyPoint(i + 1);
        if (k1.GetTime() <= t && t <= k2.GetTime())
            return PairFraction(k1, k2, f);
    }
    return f;
}

// The correction of PairFraction applied to a time: between 0 and 1000 with scales 100 and 200, t
// = 500 becomes about 333. Times at or outside the ends are returned as they are.
double TKeyPointList::PerspectiveTime(const TKeyPoint& p, const TKeyPoint& q, double t) const {
    double tp = TimeOf(p), tq = TimeOf(q);
    if (!m_perspective || q.Values.ScaleX == 0 || tq == tp)
        return t;
    double r = double(p.Values.ScaleX) / q.Values.ScaleX;
    double d = tq - tp;
    double c = (t - tp) / d;
    if (!(0 < c && c < 1))
        return t;
    double denominator = 1 - c * (1 - r);
    return denominator != 0 ? tp + d * c * r / denominator : t;
}

// Eases a group of values over a whole interval, using just its two end key points; the values of
// key points in between are passed over. On false m_current is untouched and the caller must fill
// the group.
template <size_t N>
bool TKeyPointList::EaseGroup(const TSpeedStorage* profile, double t, bool perspective,
                              float TKeyValues::*const (&members)[N]) {
    const TKeyPoint* p = nullptr;
    const TKeyPoint* q = nullptr;
    double u = 0, w = 1;
    if (!FindSpeedInterval(profile, t, p, q, u, w))
        return false;
    const int32_t pMs = WholeMs(TimeOf(*p));
    const double d = double(WholeMs(TimeOf(*q))) - pMs;
    const double at = (perspective ? PerspectiveTime(*p, *q, t) : t) - pMs;
    for (float TKeyValues::*member : members) {
        // The three lengths add up to d: u = 0.25, w = 0.75 and d = 2000 give 500, 1000 and 500.
        // SpeedProfileValue gets nothing but the time, so it depends on the setup made directly
        // before it for the same member.
        SetupSpeedProfile(float(u * d), float((w - u) * d), float((1 - w) * d), p->Values.*member,
                          q->Values.*member);
        m_current.*member = SpeedProfileValue(float(at));
    }
    return true;
}

// Opacity and centre run evenly whatever the profiles say. Zoom and pan take the perspective
// correction with or without easing, so position and size stay in step; rotation goes without it.
void TKeyPointList::Interpolate(const TKeyPoint& a, const TKeyPoint& b, double t, float f) {
    static constexpr float TKeyValues::*rotation[] = {&TKeyValues::Angle, &TKeyValues::AngleX,
                                                      &TKeyValues::AngleY};
    static constexpr float TKeyValues::*zoom[] = {&TKeyValues::ScaleX, &TKeyValues::ScaleY};
    static constexpr float TKeyValues::*pan[] = {&TKeyValues::X, &TKeyValues::Y, &TKeyValues::Z};
    const TKeyValues& p = a.Values;
    const TKeyValues& q = b.Values;
    m_current.Opacity = Lerp(p.Opacity, q.Opacity, f);
    if (!EaseGroup(FindSpeedStorage(TSpeedKind::Rotate), t, false, rotation))
        for (auto member : rotation)
            m_current.*member = Lerp(p.*member, q.*member, f);
    if (!EaseGroup(FindSpeedStorage(TSpeedKind::Zoom), t, true, zoom)) {
        float fz = m_perspective ? PairFraction(a, b, f) : f;
        for (auto member : zoom)
            m_current.*member = Lerp(p.*member, q.*member, fz);
    }
    m_current.CenterX = Lerp(p.CenterX, q.CenterX, f);
    m_current.CenterY = Lerp(p.CenterY, q.CenterY, f);
    if (!EaseGroup(FindSpeedStorage(TSpeedKind::Pan), t, true, pan)) {
        float fp = m_perspective ? PairFraction(a, b, f) : f;
        for (auto member : pan)
            m_current.*member = Lerp(p.*member, q.*member, fp);
    }
}
