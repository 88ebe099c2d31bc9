/*
 * Wraps the platform's tick, sleep, timer and clock calls, and turns times into text and dates
 * into day numbers. Each clock function picks the Windows call or its host counterpart when it is
 * compiled. The formatting and calendar functions work on their arguments alone, so they give the
 * same results on both platforms. Each text function has one form that fills the caller's string
 * and one that wraps it and returns a new string.
 */
#include "RixLib/Win32/tyrDateTime.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#endif

uint32_t TickCount() {
#ifdef _WIN32
    return timeGetTime();
#else
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the host count wraps like the Windows one, after 2^32 ms
    // or about 49.7 days.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}

void SleepMs(uint32_t ms) {
#ifdef _WIN32
    Sleep(ms);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

void BeginTimerPeriod(uint32_t ms) {
#ifdef _WIN32
    timeBeginPeriod(ms);
#else
    (void)ms;
#endif
}

void EndTimerPeriod(uint32_t ms) {
#ifdef _WIN32
    timeEndPeriod(ms);
#else
    (void)ms;
#endif
}

#ifndef _WIN32
namespace {
// Set while the unit's static objects are made. The steady clock is used so that a change of the
// system time does not alter the age.
const std::chrono::steady_clock::time_point g_unitStart = std::chrono::steady_clock::now();
}
#endif

int64_t ProcessUptimeMs() {
#ifdef _WIN32
    FILETIME creation, exitTime, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user))
        return -1;
    GetSystemTimeAsFileTime(&now);
    // FILETIME holds a 64-bit count in two 32-bit halves. Dividing by 10000 turns 100 ns units
    // into milliseconds. The lower limit of 0 covers a system clock set back to before the process
    // started and keeps -1 for failure.
    auto ticks = [](const FILETIME& t) {
        return int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    // Both in 100 ns units since 1601.
    return std::max<int64_t>(0, (ticks(now) - ticks(creation)) / 10000);
#else
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now() - g_unitStart).count();
#endif
}

void ReadLocalTime(TSystemTime& time) {
#ifdef _WIN32
    SYSTEMTIME t;
    GetLocalTime(&t);
    time = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
            t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
#else
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // time_t holds whole seconds, so the milliseconds come from the same time point; a second
    // clock reading could already lie in the next second.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // tm counts years from 1900 and months from 0, hence the two offsets. Its weekday starts with
    // Sunday as 0, as in SYSTEMTIME, and is copied as it is.
    time.Year = static_cast<uint16_t>(local.tm_year + 1900);
    time.Month = static_cast<uint16_t>(local.tm_mon + 1);
    time.DayOfWeek = static_cast<uint16_t>(local.tm_wday);
    time.Day = static_cast<uint16_t>(local.tm_mday);
    time.Hour = static_cast<uint16_t>(local.tm_hour);
    time.Minute = static_cast<uint16_t>(local.tm_min);
    time.Second = static_cast<uint16_t>(local.tm_sec);
    time.Milliseconds = static_cast<uint16_t>(ms < 0 ? 0 : ms);
#endif
}

// The last count digits of the value, padded with "0" on the left.
static WideString LastDigits(unsigned value, size_t count) {
    // Filled from the right; higher digits that do not fit are dropped. 2026 with count 2 gives
    // "26", and 5 with count 3 gives "005".
    WideString digits(count, u'0');
    for (size_t i = count; i > 0; --i) {
        digits[i - 1] = static_cast<WideChar>(u'0' + value % 10);
        value /= 10;
    }
    return digits;
}

// At least count digits.
static WideString PaddedDigits(unsigned value, size_t count) {
    WideString digits;
    // The loop runs at least once, so 0 gives "0" and not an empty text.
    do {
        digits.insert(digits.begin(), static_cast<WideChar>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    if (digits.size() < count)
        digits.insert(digits.begin(), count - digits.size(), u'0');
    return digits;
}

// Folds both cases of a format letter into one; 0 marks a character to be copied.
static WideChar FieldOf(WideChar c) {
    switch (c) {
    case u'D':
    case u'd':
        return u'D';
    case u'M':
    case u'm':
        return u'M';
    case u'Y':
    case u'y':
        return u'Y';
    default:
        return 0;
    }
}

void FormatDateText(const TSystemTime& time, WideStringView format, WideString& text) {
    if (format.empty())
        format = u"DD.MM.YYYY";
    text.clear();
    size_t i = 0;
    while (i < format.size()) {
        WideChar field = FieldOf(format[i]);
        if (!field) {
            text += format[i++];
            continue;
        }
        // The run is compared by field and not by character, so "dD" is one run of two digits. The
        // run is at least 1 long, so the loop always moves on.
        size_t run = 0;
        while (i + run < format.size() && FieldOf(format[i + run]) == field)
            ++run;
        unsigned value = field == u'D' ? time.Day : field == u'M' ? time.Month : time.Year;
        text += LastDigits(value, run);
        i += run;
    }
}

WideString FormatDateText(const TSystemTime& time, WideStringView format) {
    WideString text;
    FormatDateText(time, format, text);
    return text;
}

void FormatTimeText(const TSystemTime& time, int mode, WideString& text) {
    text = PaddedDigits(time.Hour, 2) + u":" + PaddedDigits(time.Minute, 2);
    if (mode == 1 || mode == 2)
        text += u":" + PaddedDigits(time.Second, 2);
    if (mode == 2)
        text += u"," + PaddedDigits(time.Milliseconds, 3);
}

WideString FormatTimeText(const TSystemTime& time, int mode) {
    WideString text;
    FormatTimeText(time, mode, text);
    return text;
}

bool IsLeapYear(int32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int32_t DateToDayNumber(int32_t year, int32_t month, int32_t day) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t y = year - 1;
    // The days of the whole years before this one. For 1 March 2024, y is 2023: 738395 + 505 - 20
    // + 5 = 738885. January, February with its leap day, and day 1 add 31 + 29 + 1, which makes
    // 738946.
    int32_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int32_t m = 1; m < month && m <= 12; ++m)
        days += kDays[m - 1] + (m == 2 && IsLeapYear(year) ? 1 : 0);
    return days + day;
}
