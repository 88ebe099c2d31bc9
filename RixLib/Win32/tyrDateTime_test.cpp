/*
 * Checks the date and time texts and the calendar functions against literal tables, and the clock
 * functions against the real clock. Real time cannot be fixed in advance, so the clock tests ask
 * for ranges and minimum differences instead of exact values.
 */
#include "RixLib/Win32/tyrDateTime.h"

#include <gtest/gtest.h>

namespace {

// DayOfWeek stays 0, since neither of the formatting functions reads it.
TSystemTime Time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                 int ms = 0) {
    TSystemTime t;
    t.Year = static_cast<uint16_t>(year);
    t.Month = static_cast<uint16_t>(month);
    t.Day = static_cast<uint16_t>(day);
    t.Hour = static_cast<uint16_t>(hour);
    t.Minute = static_cast<uint16_t>(minute);
    t.Second = static_cast<uint16_t>(second);
    t.Milliseconds = static_cast<uint16_t>(ms);
    return t;
}

TEST(FormatDateText, Formats) {
    struct Row {
        TSystemTime time;
        const char16_t* format;
        const char16_t* expected;
    };
    // In "DMY" each letter is a run of its own, so 5 March 2026 gives the last digit of day, month
    // and year: 5, 3 and 6.
    const Row rows[] = {
        {Time(2026, 3, 5), u"", u"05.03.2026"}, // empty format: DD.MM.YYYY
        {Time(2026, 3, 5), u"YY-M-DDD", u"26-3-005"},
        {Time(2026, 12, 25), u"d", u"5"},               // one letter: the last digit only
        {Time(2026, 12, 25), u"dD/mM/yY", u"25/12/26"}, // either case, mixed in a run
        {Time(987, 1, 1), u"YYYYYY", u"000987"},
        {Time(2026, 3, 5), u"[x] DD", u"[x] 05"}, // other characters are copied
        {Time(2026, 3, 5), u"DMY", u"536"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FormatDateText(r.time, r.format), r.expected);
    // The old content shows that the filling form replaces the text and does not append to it.
    std::u16string out = u"old";
    FormatDateText(Time(2001, 2, 3), u"", out);
    EXPECT_EQ(out, u"03.02.2001");
}

TEST(FormatTimeText, Modes) {
    struct Row {
        TSystemTime time;
        int mode;
        const char16_t* expected;
    };
    // The hour 123 and the 1000 ms are outside the clock's range on purpose: they show that the
    // widths 2 and 3 are minimums, unlike the run lengths of a date format.
    const Row rows[] = {
        {Time(0, 0, 0, 9, 5, 7, 42), 0, u"09:05"},
        {Time(0, 0, 0, 9, 5, 7, 42), 1, u"09:05:07"},
        {Time(0, 0, 0, 9, 5, 7, 42), 2, u"09:05:07,042"},
        {Time(0, 0, 0, 23, 59, 59, 999), 2, u"23:59:59,999"},
        {Time(0, 0, 0, 0, 0, 0, 0), 2, u"00:00:00,000"},
        {Time(0, 0, 0, 123, 0, 0, 1000), 2, u"123:00:00,1000"}, // at least, never cut
    };
    for (const Row& r : rows)
        EXPECT_EQ(FormatTimeText(r.time, r.mode), r.expected);
}

TEST(Calendar, LeapYearsAndDayNumbers) {
    // 1900 and 2100 divide by 100 but not by 400, so they are common years; 2000 and 2400 divide
    // by 400 and are leap years.
    const std::pair<int, bool> leaps[] = {{2024, true}, {2023, false}, {1900, false},
                                          {2000, true}, {2100, false}, {2400, true}};
    for (auto& [year, leap] : leaps)
        EXPECT_EQ(IsLeapYear(year), leap) << year;
    EXPECT_EQ(DateToDayNumber(1, 1, 1), 1);
    EXPECT_EQ(DateToDayNumber(1, 12, 31), 365);
    EXPECT_EQ(DateToDayNumber(2, 1, 1), 366);
    // Consecutive days across month ends and the leap day.
    EXPECT_EQ(DateToDayNumber(2024, 3, 1) - DateToDayNumber(2024, 2, 28), 2);
    EXPECT_EQ(DateToDayNumber(2023, 3, 1) - DateToDayNumber(2023, 2, 28), 1);
    EXPECT_EQ(DateToDayNumber(2025, 1, 1) - DateToDayNumber(2024, 1, 1), 366);
    // 100 * 365 = 36500, plus the 25 leap days from 1904 to 2000.
    EXPECT_EQ(DateToDayNumber(2001, 1, 1) - DateToDayNumber(1901, 1, 1),
              36525); // 2000 is a leap year
}

TEST(Clock, TicksAndLocalTime) {
    uint32_t before = TickCount();
    SleepMs(20);
    // The limit is below the 20 ms slept, because the tick count may advance in coarse steps.
    EXPECT_GE(TickDistance(TickCount(), before), 15);
    // The pair uses the same value, as the requests must balance. The test shows no more than that
    // both calls return.
    BeginTimerPeriod(1);
    EndTimerPeriod(1);
    TSystemTime now;
    ReadLocalTime(now);
    EXPECT_GE(now.Year, 2020);
    EXPECT_GE(now.Month, 1);
    EXPECT_LE(now.Month, 12);
    EXPECT_GE(now.Day, 1);
    EXPECT_LE(now.Day, 31);
    EXPECT_LT(now.Hour, 24);
    EXPECT_LT(now.Milliseconds, 1000);
}

TEST(Clock, TheProcessAgeGrowsWithTheClock) {
    const int64_t first = ProcessUptimeMs();
    // A value of -1 would mean that the system did not give the creation time.
    ASSERT_GE(first, 0);
    EXPECT_LT(first, 3600 * 1000) << "this test process started less than an hour ago";
    // With one clock step of 16 ms lost, 40 ms of sleep must still show as at least 24.
    SleepMs(40);
    const int64_t later = ProcessUptimeMs();
    // The system clock may step in 16 ms units.
    EXPECT_GE(later - first, 40 - 16);
}

} // namespace
