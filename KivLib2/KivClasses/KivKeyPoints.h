// Key-point animation of slide objects: key points anchored to the slide's four times, the
// key-point list that interpolates the value block at a show time, and the speed profiles
// (pan, rotation, zoom) that ease chosen stretches, with their text form. Platform-neutral.
// Not thread-safe: a list is read and advanced by one thread at a time (the engine's).
#pragma once

#include "RixLib/VectorGraphics/rixRasterizer.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixLists.h"

#include <cstdint>
#include <functional>
#include <vector>

// The animated values, all single floats, in this order.
struct TKeyValues {
    float Opacity = 100; // percent
    float Angle = 0;     // radians, in the picture plane
    float ScaleX = 100;  // percent
    float ScaleY = 100;
    float X = 0; // units of the owning object
    float Y = 0;
    float Z = 0;
    float CenterX = 0;
    float CenterY = 0;
    float AngleX = 0; // radians, about the horizontal axis
    float AngleY = 0; // radians, about the vertical axis
};

// Anchors of key-point times.
enum : uint8_t {
    koSlideBegin = 0,
    koTransitionInEnd = 1,
    koTransitionOutBegin = 2,
    koSlideEnd = 3,
};

// A time in whole milliseconds, truncated toward zero; times beyond the 32-bit range (a
// "never" anchor of 3.4e38) saturate and NaN gives 0, so no caller converts out of range.
int32_t WholeMs(double time);

class TKeyPointList;

// An eased stretch between two key times: accelerate for the fraction U, cruise, decelerate
// after the fraction W. Valid data has 0 <= U <= W <= 1 and From < To.
struct TInterval {
    int32_t From = 0;
    int32_t To = 0;
    double U = 0.0;
    double W = 1.0;
};

// One key time of a speed profile (whole milliseconds).
struct TSpeedKeyPoint {
    int32_t Time = 0;
};

// A speed profile over the key times of one key-point list. The intervals index the key
// times, and the key times mirror the list's key points one for one, so the list keeps them
// in step (TKeyPointList::SyncSpeedStorages).
class TSpeedStorage {
public:
    explicit TSpeedStorage(int32_t firstKeyTime);

    // Inserted before the first key time greater than t (after equal ones); its index.
    int32_t AddKeyTime(int32_t t);
    // A new key time that keeps every interval over the key times it spanned before.
    void InsertKeyTime(int32_t t);
    // Removes the key time t, joining or shrinking the intervals that touched it; nothing with
    // fewer than two key times. A time that is not there is a failed assertion (EAbort).
    void DeleteKeyTime(int32_t t);
    // Replaces the key times in place; false, and nothing changed, when count differs from
    // the number of key times.
    bool SetKeyTimes(const int32_t* times, int32_t count);

    // "n;t1;...;tn;m;from;to;u;w;...;a;b;" with floats in fixed notation, at most 16
    // decimals, C locale.
    WideString SaveToText() const;
    // Any malformed text (a missing ";", a count outside 0..10000, a bad number) leaves one
    // key time 0 and no intervals. An interval outside the key times, overlapping the one
    // before or with its fractions out of order is dropped. Defaults a and b outside
    // 0 <= a <= b <= 1 read as 0 and 1.
    void LoadFromText(WideStringView text);

    int32_t KeyTimeCount() const { return int32_t(m_keyTimes.size()); }
    int32_t KeyTime(int32_t index) const { return m_keyTimes[size_t(index)].Time; }
    int32_t IntervalCount() const { return int32_t(m_intervals.size()); }
    const TInterval& Interval(int32_t index) const { return m_intervals[size_t(index)]; }
    double DefaultEaseIn() const { return m_easeIn; }
    double DefaultEaseOut() const { return m_easeOut; }
    // Appends an interval as it is (test and editing use; no checks).
    void AddInterval(const TInterval& interval) { m_intervals.push_back(interval); }
    void SetDefaults(double easeIn, double easeOut);

    // Called after every change of key times or intervals.
    void SetOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

private:
    void Changed() const {
        if (m_onChange)
            m_onChange();
    }
    void ShiftIndexesAbove(int32_t k, int32_t by);
    void Reset();

    double m_easeIn = 0.0;
    double m_easeOut = 1.0;
    std::vector<TSpeedKeyPoint> m_keyTimes;
    std::vector<TInterval> m_intervals;
    std::function<void()> m_onChange;
};

// One key point: its values are reached at anchor(origin) + offset.
class TKeyPoint : public TCommonObject {
public:
    // Default values, origin 0, offset 0, appended to the list's key points (when given).
    explicit TKeyPoint(TKeyPointList* list);
    // Takes its time out of the list's profiles and itself out of the list.
    void Dispose() override;

    // 0 without a list.
    double GetTime() const;
    int32_t GetTimeMs() const { return WholeMs(GetTime()); }
    // Stores both; the list re-sorts its key points and brings its profiles in step.
    void SetTime(uint8_t origin, double offset);

    uint8_t Origin() const { return m_origin; }
    double Offset() const { return m_offset; }
    TKeyValues Values;

private:
    friend class TKeyPointList;
    TKeyPointList* m_list;
    double m_offset = 0;
    uint8_t m_origin = koSlideBegin;
    // Creation order, which orders key points of equal times the same way on every run.
    uint64_t m_serial;
};

enum class TSpeedKind { Pan, Zoom, Rotate };

// The key points of one object (owned, kept sorted by time) and the current values at the
// current time. SetTime runs for every object on every frame: it scans the key points once,
// sets up at most one speed profile per value and allocates nothing.
class TKeyPointList : public TSmoother {
public:
    TKeyPointList() = default;
    ~TKeyPointList() override;
    void Dispose() override;

    // The anchor time of an origin (0..3), in ms.
    virtual double GetAnchorTime(uint8_t origin) const = 0;
    virtual void SetTime(double t);

    TKeyPoint* AddKeyPoint(uint8_t origin, double offset);
    int32_t Count() const { return m_keyPoints.Count(); }
    // Nil for an index outside the list.
    TKeyPoint* KeyPoint(int32_t index) const { return m_keyPoints.GetAs<TKeyPoint>(index); }

    void StoreCurrentValues(TKeyPoint& keyPoint) const { keyPoint.Values = m_current; }
    void LoadCurrentValues(const TKeyPoint& keyPoint) { m_current = keyPoint.Values; }
    void SetScale(float x, float y) {
        m_current.ScaleX = x;
        m_current.ScaleY = y;
    }

    // The profile, made from the key points when missing; nil while there are no key points
    // (a profile needs a first key time).
    TSpeedStorage* GetPanSpeed() { return SpeedStorage(TSpeedKind::Pan); }
    TSpeedStorage* GetZoomSpeed() { return SpeedStorage(TSpeedKind::Zoom); }
    TSpeedStorage* GetRotateSpeed() { return SpeedStorage(TSpeedKind::Rotate); }
    TSpeedStorage* SpeedStorage(TSpeedKind kind);
    // The existing profile, or nil.
    TSpeedStorage* FindSpeedStorage(TSpeedKind kind) const;
    // Reads a profile's text (an object's "PanSpeed", "ZoomSpeed" or "RotateSpeed"); a text
    // whose key times do not match the key points gives the profile made from the key points
    // (linear motion). Nothing while there are no key points.
    void LoadSpeedText(TSpeedKind kind, WideStringView text);
    // A profile made from the key points' whole-ms times: one interval over all of them,
    // not eased.
    TSpeedStorage* CreateSpeedStorage() const;
    // After key times changed: the profiles take the key points' whole-ms times again.
    void SyncSpeedStorages();

    double CurrentTime() const { return m_time; }
    bool Visible() const { return m_visible; }
    const TKeyValues& Current() const { return m_current; }
    TKeyValues& Current() { return m_current; }
    bool PerspectiveCorrection() const { return m_perspective; }
    void SetPerspectiveCorrection(bool value) { m_perspective = value; }

    // Interpolation steps, open for tests and for the objects' own use. Interpolate takes
    // the perspective over its own pair a, b (SetTime hands it the pair that holds t).
    void Interpolate(const TKeyPoint& a, const TKeyPoint& b, double t, float f);
    // The eased interval of a profile that holds t: its end key points and fractions.
    bool FindSpeedInterval(const TSpeedStorage* profile, double t, const TKeyPoint*& p,
                           const TKeyPoint*& q, double& u, double& w) const;
    float PerspectiveFraction(double t, float f) const;
    double PerspectiveTime(const TKeyPoint& p, const TKeyPoint& q, double t) const;

private:
    friend class TKeyPoint;
    static int32_t CompareKeyPoints(TCommonObject* a, TCommonObject* b);
    void SortKeyPoints();
    void Attach(TKeyPoint* keyPoint);
    void Detach(TKeyPoint* keyPoint);
    void RefreshTimes();
    // A key point's time from the anchors SetTime read, while it interpolates.
    double TimeOf(const TKeyPoint& k) const;
    float PairFraction(const TKeyPoint& k1, const TKeyPoint& k2, float f) const;
    // Eases one group of values between the interval's end key points; false when the
    // profile has no eased interval at t.
    template <size_t N>
    bool EaseGroup(const TSpeedStorage* profile, double t, bool perspective,
                   float TKeyValues::*const (&members)[N]);

    // Where each key point's time comes from, in list order: SetTime scans this compact copy
    // instead of reaching into every key point.
    struct TTimeSource {
        double Offset;
        uint8_t Origin;
    };

    // Most objects have a handful of key points: their sources stay inside the list, so the
    // per-frame scan reads no other memory.
    static constexpr size_t InlineTimes = 6;

    // What every frame reads sits together, ahead of what only edits touch.
    double m_time = 0;
    int32_t m_timeCount = 0;
    uint8_t m_originsUsed = 0; // bit per origin of the key points
    bool m_visible = false;
    bool m_perspective = false;
    bool m_anchorsSet = false;
    const TTimeSource* m_times = m_inlineTimes;
    TSpeedStorage* m_profiles[3] = {}; // pan, zoom, rotation; owned
    TTimeSource m_inlineTimes[InlineTimes] = {};
    TKeyValues m_current;
    double m_anchors[4] = {};
    TList m_keyPoints;
    std::vector<TTimeSource> m_heapTimes;
};

// Where a key-point list of a slide object takes its anchors from (the object's parameters).
class IKeyPointOwner {
public:
    virtual double GetAnchorTime(uint8_t origin) const = 0;

protected:
    ~IKeyPointOwner() = default;
};

// The key points of a slide object: anchors come from the owner, which outlives the list.
class TKeyPoints : public TKeyPointList {
public:
    explicit TKeyPoints(const IKeyPointOwner* owner) : m_owner(owner) {}
    double GetAnchorTime(uint8_t origin) const override {
        return m_owner ? m_owner->GetAnchorTime(origin) : 0.0;
    }
    const IKeyPointOwner* Owner() const { return m_owner; }

private:
    const IKeyPointOwner* m_owner;
};
