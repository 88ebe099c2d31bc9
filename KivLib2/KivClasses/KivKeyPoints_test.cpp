/*
 * Checks the speed profiles first on their own and then as key-point lists use them. The profile
 * tests load a text or edit key times and compare the saved text, the key times or the interval
 * indexes. The list tests add key points, set a show time and read the current values, with
 * expected numbers worked out by hand from the interpolation and easing rules. Key points go in
 * before a profile text is loaded, because a list without key points ignores the text. Most cases
 * are rows of a table whose first field names the case in a failure message.
 */
#include "KivLib2/KivClasses/KivKeyPoints.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixUTF8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A list whose four anchors the test sets.
class TTestList : public TKeyPointList {
public:
    // With the slide begin at 0, a key point of origin koSlideBegin has its offset as its time, so
    // tests can write plain times. The slide end at 10000 leaves room after them.
    double Anchors[4] = {0, 0, 0, 10000};
    // The array has four entries, so an origin above 3 reads as 0 instead of reaching past its
    // end.
    double GetAnchorTime(uint8_t origin) const override { return origin < 4 ? Anchors[origin] : 0; }
};

// Narrows character by character, which loses nothing because a profile's text holds only ASCII
// digits, signs, points and semicolons.
std::string Text(const TSpeedStorage& s) {
    WideString w = s.SaveToText();
    return std::string(w.begin(), w.end());
}

// Widens byte by byte, so it suits ASCII text only; a multi-byte UTF-8 character would come out as
// several wrong ones.
WideString W(const std::string& s) {
    return WideString(s.begin(), s.end());
}

// Shows only the index pairs, as in "(0,2)(3,4)"; a test that cares about the fractions reads U
// and W itself or compares the whole text.
std::string Intervals(const TSpeedStorage& s) {
    std::string out;
    for (int32_t i = 0; i < s.IntervalCount(); ++i)
        out +=
            "(" + std::to_string(s.Interval(i).From) + "," + std::to_string(s.Interval(i).To) + ")";
    return out;
}

std::vector<int32_t> KeyTimes(const TSpeedStorage& s) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < s.KeyTimeCount(); ++i)
        out.push_back(s.KeyTime(i));
    return out;
}

// Key points at the given times with X taking the given values.
TTestList& WithPoints(TTestList& list, std::vector<std::pair<double, float>> points) {
    // Only X is set, so the other values stay at their defaults (opacity and scales 100) and do
    // not change between the key points unless a test sets them.
    for (auto [time, x] : points)
        list.AddKeyPoint(koSlideBegin, time)->Values.X = x;
    return list;
}

TEST(SpeedStorage, TextForm) {
    struct TRow {
        const char* Shows;
        // The input may be malformed; Saved is what the profile writes after reading it, so a
        // rejected text shows as "1;0;0;0;1;" and a dropped interval as a smaller interval count.
        const char* Text;
        const char* Saved;
    } rows[] = {
        {"two key times, one plain interval", "2;12000;20500;1;0;1;0;1;0;1;",
         "2;12000;20500;1;0;1;0;1;0;1;"},
        {"one key time, no interval", "1;12000;0;0;1;", "1;12000;0;0;1;"},
        {"fractions keep up to 16 decimals", "2;0;10;1;0;1;0.25;0.3333333333333333;0.1;0.9;",
         "2;0;10;1;0;1;0.25;0.3333333333333333;0.1;0.9;"},
        {"defaults may be left out", "2;0;10;1;0;1;0.5;0.5;", "2;0;10;1;0;1;0.5;0.5;0;1;"},
        {"from = to dropped with several key times", "2;0;10;2;0;0;0;1;0;1;0.2;0.8;0;1;",
         "2;0;10;1;0;1;0.2;0.8;0;1;"},
        {"from = to kept with one key time", "1;5;1;0;0;0.5;0.5;0;1;", "1;5;1;0;0;0.5;0.5;0;1;"},
        {"interval past the key times dropped", "2;0;10;2;0;2;0;1;0;1;0;1;0;1;",
         "2;0;10;1;0;1;0;1;0;1;"},
        {"negative index dropped", "2;0;10;1;-1;1;0;1;0;1;", "2;0;10;0;0;1;"},
        {"backward interval dropped", "3;0;10;20;1;2;0;0;1;0;1;", "3;0;10;20;0;0;1;"},
        {"overlapping interval dropped", "3;0;10;20;2;0;2;0;1;1;2;0;1;0;1;",
         "3;0;10;20;1;0;2;0;1;0;1;"},
        {"touching intervals kept", "3;0;10;20;2;0;1;0;1;1;2;0.5;0.5;0;1;",
         "3;0;10;20;2;0;1;0;1;1;2;0.5;0.5;0;1;"},
        {"u above w dropped", "2;0;10;1;0;1;0.7;0.3;0;1;", "2;0;10;0;0;1;"},
        {"w above 1 dropped", "2;0;10;1;0;1;0;1.5;0;1;", "2;0;10;0;0;1;"},
        {"defaults out of order read as 0 and 1", "1;0;0;0.9;0.1;", "1;0;0;0;1;"},
        {"zero key times", "0;0;0;1;", "0;0;0;1;"},
        {"missing ;", "2;0;10;1;0;1;0;1;0;1", "1;0;0;0;1;"},
        {"key time count 10001", "10001;0;", "1;0;0;0;1;"},
        {"negative count", "-1;0;0;1;", "1;0;0;0;1;"},
        {"bad number", "2;0;x;0;0;1;", "1;0;0;0;1;"},
        {"blank before a number", "2; 0;10;0;0;1;", "1;0;0;0;1;"},
        {"empty field", "2;;10;0;0;1;", "1;0;0;0;1;"},
        {"empty text", "", "1;0;0;0;1;"},
        {"interval count 10001", "1;0;10001;", "1;0;0;0;1;"},
        {"interval cut short", "2;0;10;1;0;1;0.5;", "1;0;0;0;1;"},
        {"only one default", "1;0;0;0.5;", "1;0;0;0;1;"},
    };
    for (const TRow& r : rows) {
        // Starts from key time 77 so that a rejected text has to replace it: a load that merely
        // left the profile alone would save 77, not 0.
        TSpeedStorage s(77);
        s.LoadFromText(W(r.Text));
        EXPECT_EQ(Text(s), r.Saved) << r.Shows;
        // The saved form must be stable: read into a fresh profile, it gives the same text again,
        // also for rows whose input was repaired, such as the one with omitted defaults.
        TSpeedStorage again(0);
        again.LoadFromText(s.SaveToText());
        EXPECT_EQ(Text(again), r.Saved) << r.Shows;
    }
}

// 10000 is the largest count accepted; the text table shows 10001 being refused, so together they
// pin the limit from both sides.
TEST(SpeedStorage, TenThousandKeyTimesLoad) {
    std::string text = "10000;";
    for (int i = 0; i < 10000; ++i)
        text += std::to_string(i) + ";";
    // Closes the text with no intervals and the defaults 0 and 1.
    text += "0;0;1;";
    TSpeedStorage s(0);
    s.LoadFromText(W(text));
    EXPECT_EQ(s.KeyTimeCount(), 10000);
    EXPECT_EQ(s.KeyTime(9999), 9999);
}

// Each row starts from key times 0, 100, 200, 300 with the given intervals, inserts or
// deletes one key time and shows the key times and intervals afterwards.
TEST(SpeedStorage, IndexUpkeep) {
    struct TRow {
        const char* Shows;
        // Interval groups of from;to;u;w only, indexing the four starting key times. The test adds
        // the counts in front, and the defaults are left out, so they read as 0 and 1.
        const char* Start;
        bool Insert;
        int32_t Time;
        std::vector<int32_t> Times;
        // Indexes into the key times after the edit. Deleting 200 from (0,2)(2,3), for example,
        // leaves 0, 100, 300 and the single interval (0,2).
        const char* Intervals;
    } rows[] = {
        {"insert first: the first interval starts at the new key",
         "0;1;0;1;2;3;0;1;",
         true,
         -50,
         {-50, 0, 100, 200, 300},
         "(0,2)(3,4)"},
        {"insert last: the last interval reaches it",
         "0;1;0;1;2;3;0;1;",
         true,
         400,
         {0, 100, 200, 300, 400},
         "(0,1)(2,4)"},
        {"insert inside spans it", "0;3;0;1;", true, 150, {0, 100, 150, 200, 300}, "(0,4)"},
        {"insert between two intervals",
         "0;1;0;1;2;3;0;1;",
         true,
         150,
         {0, 100, 150, 200, 300},
         "(0,1)(3,4)"},
        {"insert equal goes after",
         "0;1;0;1;1;2;0;1;",
         true,
         100,
         {0, 100, 100, 200, 300},
         "(0,1)(1,3)"},
        {"delete inside one interval", "0;3;0;1;", false, 100, {0, 200, 300}, "(0,2)"},
        {"delete joins two intervals", "0;1;0;1;1;3;0;1;", false, 100, {0, 200, 300}, "(0,2)"},
        {"delete an interval's end drops it when empty", "0;1;0;1;", false, 100, {0, 200, 300}, ""},
        {"delete an interval's end and later ones move down",
         "0;1;0;1;2;3;0;1;",
         false,
         100,
         {0, 200, 300},
         "(1,2)"},
        {"delete where two intervals meet", "0;2;0;1;2;3;0;1;", false, 200, {0, 100, 300}, "(0,2)"},
        {"delete an interval's start", "1;3;0;1;", false, 100, {0, 200, 300}, "(1,2)"},
        {"delete a start that empties it", "2;3;0;1;", false, 200, {0, 100, 300}, ""},
        {"delete outside every interval", "0;1;0;1;", false, 300, {0, 100, 200}, "(0,1)"},
        {"delete the first key time", "1;3;0;1;", false, 0, {100, 200, 300}, "(0,2)"},
    };
    for (const TRow& r : rows) {
        TSpeedStorage s(0);
        // The start's interval count is its number of "(from;to;u;w)" groups.
        std::string start = r.Start;
        // Each group ends four fields with a semicolon, so "0;1;0;1;2;3;0;1;" has 8 of them and
        // gives 2 groups. A row that added defaults to its start would break this count.
        int32_t groups = int32_t(std::count(start.begin(), start.end(), ';')) / 4;
        s.LoadFromText(W("4;0;100;200;300;" + std::to_string(groups) + ";" + start));
        int changes = 0;
        // Set after the load, so that only the edit under test is counted.
        s.SetOnChange([&changes] { ++changes; });
        if (r.Insert)
            s.InsertKeyTime(r.Time);
        else
            s.DeleteKeyTime(r.Time);
        EXPECT_EQ(KeyTimes(s), r.Times) << r.Shows;
        EXPECT_EQ(Intervals(s), r.Intervals) << r.Shows;
        // One edit reports one change, even where it moves a key time, shifts later indexes and
        // joins or drops intervals as well.
        EXPECT_EQ(changes, 1) << r.Shows;
    }
}

// The second key time is what first makes an interval possible; it takes the profile's default
// fractions.
TEST(SpeedStorage, FirstKeysAndDeleteLimits) {
    TSpeedStorage s(10);
    s.SetDefaults(0.25, 0.75);
    s.InsertKeyTime(20);
    EXPECT_EQ(Intervals(s), "(0,1)");
    EXPECT_EQ(s.Interval(0).U, 0.25);
    EXPECT_EQ(s.Interval(0).W, 0.75);
    // With two key times present, deleting a time that is not among them fails an assertion, which
    // arrives here as EAbort.
    EXPECT_THROW(s.DeleteKeyTime(15), EAbort);
    s.DeleteKeyTime(20);
    EXPECT_EQ(KeyTimes(s), std::vector<int32_t>{10});
    s.DeleteKeyTime(10); // fewer than two: nothing
    // 99 is not a key time either, yet nothing is thrown: with fewer than two key times the call
    // does nothing, whatever time it is given.
    s.DeleteKeyTime(99);
    EXPECT_EQ(KeyTimes(s), std::vector<int32_t>{10});
    const int32_t times[] = {1, 2};
    // Two times for one key time are refused and 10 stays; the next call passes the same array
    // with count 1, so only its first entry is used.
    EXPECT_FALSE(s.SetKeyTimes(times, 2));
    EXPECT_TRUE(s.SetKeyTimes(times, 1));
    EXPECT_EQ(KeyTimes(s), std::vector<int32_t>{1});
}

// Between neighbours X is linear: at 1500 the fraction is 500 / 2000 = 0.25 and X is 10 + 40 x
// 0.25 = 20. Outside the key points the nearest end's values hold.
TEST(KeyPointList, PlainInterpolation) {
    struct TRow {
        const char* Shows;
        double Time;
        float X;
    } rows[] = {
        {"before the first key point", -500, 10},
        {"at the first", 1000, 10},
        {"a quarter in", 1500, 20},
        {"at the middle key point", 3000, 50},
        {"between middle and last", 3500, 25},
        {"at the last", 4000, 0},
        {"after the last", 90000, 0},
    };
    TTestList list;
    WithPoints(list, {{1000, 10}, {3000, 50}, {4000, 0}});
    for (const TRow& r : rows) {
        list.SetTime(r.Time);
        EXPECT_FLOAT_EQ(list.Current().X, r.X) << r.Shows;
        EXPECT_EQ(list.CurrentTime(), r.Time) << r.Shows;
    }
}

TEST(KeyPointList, OneKeyPointAndVisibility) {
    TTestList list;
    list.Anchors[0] = 100;
    list.Anchors[3] = 200;
    TKeyPoint* k = list.AddKeyPoint(koSlideBegin, 50);
    // Filled in declaration order with a different number for every value, so a swapped or skipped
    // member shows up: Z is the seventh (6) and AngleY the last (10).
    k->Values = {55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct TRow {
        double Time;
        bool Visible;
    } rows[] = {{0, false}, {100, true}, {150, true}, {200, true}, {200.5, false}};
    // Both slide ends count as visible. The single key point lies at 100 + 50 = 150, and its
    // values apply at every time, including those at which the object is not visible.
    for (const TRow& r : rows) {
        list.SetTime(r.Time);
        EXPECT_EQ(list.Visible(), r.Visible) << r.Time;
        EXPECT_EQ(list.Current().Opacity, 55) << r.Time;
        EXPECT_EQ(list.Current().AngleY, 10) << r.Time;
        EXPECT_EQ(list.Current().Z, 6) << r.Time;
    }
    // Without key points there is nothing to interpolate, so SetTime keeps the current values (X
    // stays 42) but still sets the visibility, which starts out false.
    TTestList empty;
    empty.Current().X = 42;
    empty.SetTime(5);
    EXPECT_TRUE(empty.Visible());
    EXPECT_EQ(empty.Current().X, 42);
    EXPECT_EQ(empty.GetPanSpeed(), nullptr);
    // A well-formed text changes nothing here, since a profile needs key points to mirror.
    empty.LoadSpeedText(TSpeedKind::Pan, u"2;0;10;1;0;1;0.5;0.5;0;1;");
    EXPECT_EQ(empty.FindSpeedStorage(TSpeedKind::Pan), nullptr);
}

TEST(KeyPointList, EqualTimesAndOrder) {
    TTestList list;
    TKeyPoint* a = list.AddKeyPoint(koSlideBegin, 1000);
    TKeyPoint* b = list.AddKeyPoint(koSlideBegin, 1000);
    TKeyPoint* c = list.AddKeyPoint(koSlideBegin, 2000);
    a->Values.X = 1;
    b->Values.X = 2;
    c->Values.X = 3;
    // Equal times keep the order in which the key points were made, whatever the sort met.
    c->SetTime(koSlideBegin, 500);
    // Moving c before the others and back makes the list sort twice; a and b must come out in
    // creation order both times.
    c->SetTime(koSlideBegin, 2000);
    EXPECT_EQ(list.KeyPoint(0), a);
    EXPECT_EQ(list.KeyPoint(1), b);
    EXPECT_EQ(list.KeyPoint(2), c);
    list.SetTime(1000); // segment b..c with f = 0
    EXPECT_EQ(list.Current().X, 2);
    // Several key points at one time: the time lands on the segment after the last of them.
    c->SetTime(koSlideBegin, 1000);
    // Gives the three key points at 1000 a later neighbour. The time 1000 then falls on the pair
    // c..d with fraction 0, so c's 3 shows and not the 1 or 2 of a and b.
    TKeyPoint* d = list.AddKeyPoint(koSlideBegin, 3000);
    d->Values.X = 9;
    list.SetTime(1000);
    EXPECT_EQ(list.Current().X, 3);
    EXPECT_EQ(list.KeyPoint(5), nullptr);
    EXPECT_EQ(list.KeyPoint(-1), nullptr);
}

// Offsets count from the anchor and may be negative: b lies at 5000 - 1000 = 4000. At 2500 the
// fraction is 1500 / 3000, which gives opacity 50.
TEST(KeyPointList, Anchors) {
    TTestList list;
    list.Anchors[1] = 1000;
    list.Anchors[2] = 5000;
    list.Anchors[3] = 6000;
    TKeyPoint* a = list.AddKeyPoint(koTransitionInEnd, 0);
    TKeyPoint* b = list.AddKeyPoint(koTransitionOutBegin, -1000);
    a->Values.Opacity = 0;
    b->Values.Opacity = 100;
    EXPECT_EQ(a->GetTime(), 1000);
    EXPECT_EQ(b->GetTime(), 4000);
    list.SetTime(2500);
    EXPECT_FLOAT_EQ(list.Current().Opacity, 50);
    // The slide's timing changes: the animation follows it.
    list.Anchors[2] = 9000;
    // No other call is needed after the anchor changed, because SetTime reads the anchors itself.
    // b now lies at 8000, so the same time is only 1500 / 7000 of the way, about 21.4.
    list.SetTime(2500);
    EXPECT_FLOAT_EQ(list.Current().Opacity, 1500.0f / 7000 * 100);
    TKeyPoint loose(nullptr);
    EXPECT_EQ(loose.GetTime(), 0);
}

// Three key points at 0, 1000, 2000; a pan profile with one interval over all three eased
// with u = w = 0.5: the middle key point does not influence the pan group.
TEST(KeyPointList, EasedIntervalSpansKeyPoints) {
    // The ease covers 0..2000, speeding up for the first half and slowing down for the second: at
    // 500 X is 50 x (500 / 1000)^2 = 12.5, and at 1500 it mirrors to 87.5. The 999 of the middle
    // key point must not show, while opacity, which no profile eases, still passes through that
    // key point's 0.
    TTestList list;
    WithPoints(list, {{0, 0}, {1000, 999}, {2000, 100}});
    list.KeyPoint(1)->Values.Opacity = 0;
    list.LoadSpeedText(TSpeedKind::Pan, u"3;0;1000;2000;1;0;2;0.5;0.5;0;1;");
    ASSERT_NE(list.FindSpeedStorage(TSpeedKind::Pan), nullptr);
    struct TRow {
        double Time;
        float X;
        float Opacity; // not eased: linear between neighbours
    } rows[] = {
        {0, 0, 100},       {500, 12.5f, 50}, {1000, 50, 0},
        {1500, 87.5f, 50}, {2000, 100, 100}, {1999, 100, 99.9f},
    };
    for (const TRow& r : rows) {
        list.SetTime(r.Time);
        EXPECT_NEAR(list.Current().X, r.X, 1e-3) << r.Time;
        EXPECT_NEAR(list.Current().Opacity, r.Opacity, 1e-3) << r.Time;
        EXPECT_EQ(list.Current().Y, 0) << r.Time;
    }
}

TEST(KeyPointList, WhichIntervalsEase) {
    struct TRow {
        const char* Shows;
        const char* Profile;
        // Plain linear motion gives 25. With ease-out only the value is higher, about 26.3,
        // because the cruise has to run above the average speed to make up for the slow last 100
        // ms.
        float XAt250; // key points 0 -> 0 and 1000 -> 100
    } rows[] = {
        {"u = 0, w = 1 is linear", "2;0;1000;1;0;1;0;1;0;1;", 25},
        {"u = 0.004 rounds to 0 percent: linear", "2;0;1000;1;0;1;0.004;1;0;1;", 25},
        {"u = w = 0.5 accelerates", "2;0;1000;1;0;1;0.5;0.5;0;1;", 12.5f},
        // T1 = 0, cruise 900, T3 = 100: m = 100 / 1900, value 2m x 250.
        {"ease-out only", "2;0;1000;1;0;1;0;0.9;0;1;", 250 * 200.0f / 1900},
        {"no interval", "2;0;1000;0;0;1;", 25},
        {"a text of other key times gives linear motion", "3;0;500;1000;1;0;2;0.5;0.5;0;1;", 25},
    };
    for (const TRow& r : rows) {
        TTestList list;
        WithPoints(list, {{0, 0}, {1000, 100}});
        // Loaded after the key points so that the key times can be compared with them. In the last
        // row three key times meet two key points, so the easing is discarded; had it been kept, X
        // would be 12.5.
        list.LoadSpeedText(TSpeedKind::Pan, W(r.Profile));
        list.SetTime(250);
        EXPECT_NEAR(list.Current().X, r.XAt250, 1e-3) << r.Shows;
    }
}

TEST(KeyPointList, GroupsTakeTheirOwnProfiles) {
    TTestList list;
    TKeyPoint* a = list.AddKeyPoint(koSlideBegin, 0);
    TKeyPoint* b = list.AddKeyPoint(koSlideBegin, 1000);
    // Fields are in declaration order: opacity 0, angle 100, scales 200 and 300, the rest 100. The
    // two scales differ so that a mix-up between them shows.
    b->Values = {0, 100, 200, 300, 100, 100, 100, 100, 100, 100, 100};
    a->Values = {100, 0, 100, 100, 0, 0, 0, 0, 0, 0, 0};
    // At 250 of 1000 this ease has covered 0.125 of the way where linear motion has covered 0.25,
    // so each value tells which of the two was applied to it.
    list.LoadSpeedText(TSpeedKind::Rotate, u"2;0;1000;1;0;1;0.5;0.5;0;1;");
    list.SetTime(250);
    const TKeyValues& v = list.Current();
    EXPECT_NEAR(v.Angle, 12.5f, 1e-3);
    EXPECT_NEAR(v.AngleX, 12.5f, 1e-3);
    EXPECT_NEAR(v.AngleY, 12.5f, 1e-3);
    EXPECT_NEAR(v.ScaleX, 125, 1e-3); // zoom and pan stay linear
    EXPECT_NEAR(v.ScaleY, 150, 1e-3);
    EXPECT_NEAR(v.X, 25, 1e-3);
    EXPECT_NEAR(v.Z, 25, 1e-3);
    EXPECT_NEAR(v.CenterX, 25, 1e-3);
    EXPECT_NEAR(v.Opacity, 75, 1e-3);
    // The zoom profile is added beside the rotation one. ScaleY drops from the linear 150 to 125,
    // and X stays at 25 because the pan group still has no profile.
    list.LoadSpeedText(TSpeedKind::Zoom, u"2;0;1000;1;0;1;0.5;0.5;0;1;");
    list.SetTime(250);
    EXPECT_NEAR(list.Current().ScaleY, 100 + 200 * 0.125f, 1e-3);
    EXPECT_NEAR(list.Current().X, 25, 1e-3);
}

TEST(KeyPointList, EqualWholeMsEndsAreNotEased) {
    TTestList list;
    // Both times truncate to 100 ms, so the profile text below matches the key points and is
    // accepted, but its interval has no length in whole ms.
    WithPoints(list, {{100.2, 0}, {100.7, 100}});
    list.LoadSpeedText(TSpeedKind::Pan, u"2;100;100;1;0;1;0.5;0.5;0;1;");
    ASSERT_NE(list.FindSpeedStorage(TSpeedKind::Pan), nullptr);
    // X falls back to the linear value over the exact times: 0.25 / 0.5 is half way, so 50.
    list.SetTime(100.45);
    EXPECT_NEAR(list.Current().X, 50, 1e-2);
}

TEST(KeyPointList, Perspective) {
    struct TRow {
        const char* Shows;
        // They become the ScaleX of the two key points; ScaleY stays 100. With r = Scale1 / Scale2
        // the fraction f becomes f x r / (1 - f x (1 - r)): for 100 to 200 that is 0.25 / 0.75, a
        // third. Equal scales give r = 1 and leave f as it is.
        float Scale1, Scale2;
        bool Correct;
        float X;
    } rows[] = {
        {"100 to 200: half way becomes a third", 100, 200, true, 100.0f / 3},
        {"off: linear", 100, 200, false, 50},
        {"equal scales: linear", 150, 150, true, 50},
        {"end scale 0 keeps f", 100, 0, true, 50},
        // r = -1: 1 - 0.5 x 2 = 0.
        {"zero denominator keeps f", -100, 100, true, 50},
    };
    for (const TRow& r : rows) {
        TTestList list;
        WithPoints(list, {{0, 0}, {1000, 100}});
        list.SetPerspectiveCorrection(r.Correct);
        list.KeyPoint(0)->Values.ScaleX = r.Scale1;
        list.KeyPoint(1)->Values.ScaleX = r.Scale2;
        list.SetTime(500);
        EXPECT_NEAR(list.Current().X, r.X, 1e-3) << r.Shows;
        // A scale of 0 or a change of sign must not let a division result reach the scale itself.
        EXPECT_TRUE(std::isfinite(list.Current().ScaleX)) << r.Shows;
    }
}

TEST(KeyPointList, PerspectiveTime) {
    TTestList list;
    WithPoints(list, {{0, 0}, {1000, 100}});
    TKeyPoint& p = *list.KeyPoint(0);
    TKeyPoint& q = *list.KeyPoint(1);
    p.Values.ScaleX = 100;
    q.Values.ScaleX = 200;
    // The scales already differ, but without the correction switched on the time comes back
    // unchanged.
    EXPECT_EQ(list.PerspectiveTime(p, q, 500), 500); // off
    list.SetPerspectiveCorrection(true);
    EXPECT_NEAR(list.PerspectiveTime(p, q, 500), 1000.0 / 3, 1e-9);
    // The ends map to themselves and a time past the pair is returned as it is, so the correction
    // only bends the time between the two key points.
    EXPECT_EQ(list.PerspectiveTime(p, q, 0), 0);
    EXPECT_EQ(list.PerspectiveTime(p, q, 1000), 1000);
    EXPECT_EQ(list.PerspectiveTime(p, q, 1200), 1200);
    // r = -200 / 200 = -1 makes the denominator 1 - 0.5 x 2 = 0, and the time is kept.
    p.Values.ScaleX = -200;
    EXPECT_EQ(list.PerspectiveTime(p, q, 500), 500); // zero denominator
    // The eased pan group runs on the perspective time: r = 1/2 and c = 0.5 give a third of
    // the stretch, inside the quadratic ease-in that covers half the way by 500 ms.
    p.Values.ScaleX = 100;
    list.LoadSpeedText(TSpeedKind::Pan, u"2;0;1000;1;0;1;0.5;0.5;0;1;");
    list.SetTime(500);
    float c = 1.0f / 3;
    // Works out to 50 x (2 / 3)^2, about 22.2. The ease alone would give 50 and the perspective
    // alone 33.3, so the value shows that both apply.
    EXPECT_NEAR(list.Current().X, 50 * (2 * c) * (2 * c), 1e-3);
}

TEST(KeyPointList, ProfilesFollowTheKeyPoints) {
    TTestList list;
    WithPoints(list, {{0, 0}, {1000, 100}, {2000, 0}});
    TSpeedStorage* pan = list.GetPanSpeed();
    ASSERT_NE(pan, nullptr);
    // A profile made on demand has one interval from the first to the last key point with
    // fractions 0 and 1, which is linear motion.
    EXPECT_EQ(Text(*pan), "3;0;1000;2000;1;0;2;0;1;0;1;");
    EXPECT_EQ(list.GetPanSpeed(), pan);
    list.LoadSpeedText(TSpeedKind::Pan, u"3;0;1000;2000;2;0;1;0.5;0.5;1;2;0;1;0;1;");
    // Fetched again after the load instead of relying on the earlier pointer. From here on the
    // same profile is followed through adding, moving and freeing a key point.
    pan = list.FindSpeedStorage(TSpeedKind::Pan);
    // A key point added inside the first eased interval is spanned by it.
    TKeyPoint* k = list.AddKeyPoint(koSlideBegin, 500);
    EXPECT_EQ(KeyTimes(*pan), (std::vector<int32_t>{0, 500, 1000, 2000}));
    // The new index 1 widens the first interval from (0,1) to (0,2) and moves the second from
    // (1,2) to (2,3).
    EXPECT_EQ(Intervals(*pan), "(0,2)(2,3)");
    // Moving a key point takes the profile's key times along.
    k->SetTime(koSlideBegin, 700.9);
    // 700.9 is truncated, not rounded, as profiles hold whole milliseconds.
    EXPECT_EQ(KeyTimes(*pan), (std::vector<int32_t>{0, 700, 1000, 2000}));
    // Freeing it joins nothing and keeps the eased stretch over the others.
    k->Free();
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(KeyTimes(*pan), (std::vector<int32_t>{0, 1000, 2000}));
    EXPECT_EQ(Intervals(*pan), "(0,1)(1,2)");
    list.SetTime(250);
    // The first interval is still eased after the edits: 50 x (250 / 500)^2 = 12.5, where linear
    // motion would give 25.
    EXPECT_NEAR(list.Current().X, 12.5f, 1e-3);
    // A slide whose anchors moved: a sync takes the new times.
    list.Anchors[0] = 100;
    // The profile is not told when an anchor moves, so its key times are brought up to date by
    // this call. All three key points start from anchor 0, so each moves by 100.
    list.SyncSpeedStorages();
    EXPECT_EQ(KeyTimes(*pan), (std::vector<int32_t>{100, 1100, 2100}));
}

TEST(KeyPointList, MismatchedProfileIsRebuilt) {
    TTestList list;
    WithPoints(list, {{0, 0}, {1000, 100}});
    TSpeedStorage* pan = list.GetPanSpeed();
    // Leaves the profile with three key times against two key points, so the next edit of the list
    // finds them out of step.
    pan->LoadFromText(u"3;0;10;20;1;0;2;0.5;0.5;0;1;"); // behind the list's back
    list.AddKeyPoint(koSlideBegin, 3000);
    // Looked up again because the earlier pointer may not outlive a rebuild.
    pan = list.FindSpeedStorage(TSpeedKind::Pan);
    ASSERT_NE(pan, nullptr);
    // The new profile covers all three key points and is linear; the 0.5 fractions of the
    // mismatched text are gone.
    EXPECT_EQ(Text(*pan), "3;0;1000;3000;1;0;2;0;1;0;1;");
}

TEST(KeyPointList, FreeingEveryKeyPoint) {
    TTestList list;
    WithPoints(list, {{0, 0}, {1000, 100}});
    list.GetZoomSpeed();
    list.GetRotateSpeed();
    // Each Free takes the key point out of the list, so index 0 names the next one until none is
    // left.
    while (list.Count() > 0)
        list.KeyPoint(0)->Free();
    list.SyncSpeedStorages();
    EXPECT_EQ(list.FindSpeedStorage(TSpeedKind::Zoom), nullptr);
    // A list that has lost its key points must still accept a time, and afterwards take new key
    // points as a fresh one does.
    list.SetTime(10);
    WithPoints(list, {{0, 5}});
    list.SetTime(10);
    EXPECT_EQ(list.Current().X, 5);
}

TEST(KeyPointList, WholeMs) {
    struct TRow {
        double Time;
        // The lowest value is written as -2147483647 - 1 in the table because 2147483648 does not
        // fit in an int.
        int32_t Ms;
    } rows[] = {{12.9, 12},        {-12.9, -12}, {3.4e38, 2147483647}, {-3.4e38, -2147483647 - 1},
                {std::nan(""), 0}, {0, 0}};
    for (const TRow& r : rows)
        EXPECT_EQ(WholeMs(r.Time), r.Ms) << r.Time;
    TTestList list;
    // A slide that never ends: the key point's whole-ms time saturates, and a profile can still be
    // made from it.
    list.Anchors[3] = 3.4e38;
    TKeyPoint* k = list.AddKeyPoint(koSlideEnd, 0);
    EXPECT_EQ(k->GetTimeMs(), 2147483647);
    list.GetPanSpeed();
    // Later than even the 3.4e38 anchor, so the object is not visible. The time is also beyond the
    // range of a float and stays finite only as a double.
    list.SetTime(1e39);
    EXPECT_FALSE(list.Visible());
}

// Puts the four anchors at 0, 1000, 2000 and 3000.
class TOwner : public IKeyPointOwner {
public:
    double GetAnchorTime(uint8_t origin) const override { return origin * 1000.0; }
};

TEST(KeyPoints, AnchorsFromTheOwner) {
    TOwner owner;
    // Declared after the owner and so destroyed before it, as the list keeps only a pointer to its
    // owner.
    TKeyPoints points(&owner);
    TKeyPoint* k = points.AddKeyPoint(koSlideEnd, 5);
    EXPECT_EQ(k->GetTime(), 3005);
    EXPECT_EQ(points.Owner(), &owner);
    // Without an owner every anchor is 0, so the key point's time is its bare offset, 5.
    TKeyPoints orphan(nullptr);
    EXPECT_EQ(orphan.AddKeyPoint(koSlideEnd, 5)->GetTime(), 5);
}

} // namespace
