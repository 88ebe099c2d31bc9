// Millisecond ticks, sleeping, timer resolution, local time and its text forms, the process's
// age, leap years and day numbers. Platform-neutral interface; Windows calls (timeGetTime, Sleep,
// timeBeginPeriod, GetLocalTime, GetProcessTimes) on the target, std::chrono stand-ins on the host.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

// The Win32 SYSTEMTIME fields, in its order.
struct TSystemTime {
    uint16_t Year = 0;
    uint16_t Month = 0;
    uint16_t DayOfWeek = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint16_t Milliseconds = 0;
};

// Milliseconds, 32-bit, wrapping (compare with TickDistance). Any thread.
uint32_t TickCount();
void SleepMs(uint32_t ms);
// Timer resolution requests; each Begin is matched by an End with the same value.
void BeginTimerPeriod(uint32_t ms);
void EndTimerPeriod(uint32_t ms);
void ReadLocalTime(TSystemTime& time);
// Milliseconds since the process was created (GetProcessTimes against the system clock);
// on the host, since this unit was set up. -1 when the system does not say. Any thread.
int64_t ProcessUptimeMs();

// The date in a format: runs of D/d, M/m, Y/y (either case) of length n become the last n
// digits of the day, month or year, padded with "0"; other characters are copied. An empty
// format means "DD.MM.YYYY".
WideString FormatDateText(const TSystemTime& time, WideStringView format = {});
void FormatDateText(const TSystemTime& time, WideStringView format, WideString& text);
// "HH:MM"; mode 1 adds ":SS"; mode 2 adds ":SS,mmm".
WideString FormatTimeText(const TSystemTime& time, int mode = 0);
void FormatTimeText(const TSystemTime& time, int mode, WideString& text);

bool IsLeapYear(int32_t year);
// Days from 1 January of year 1 (day 1) to the date.
int32_t DateToDayNumber(int32_t year, int32_t month, int32_t day);
