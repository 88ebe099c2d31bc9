// Timers: the timer interface (TCustomTimer, TCustomWinTimer), the global timer factory, and
// the multi-timer that runs any number of periodic events on one timer. Platform-neutral;
// the window-message timer that serves the factory is the application's (winApplication).
//
// Contract: timers and multi-timer events are made, changed, fired and freed on the main
// thread only (handlers run from the application's WM_TIMER hook); nothing here locks.
// Due times are millisecond ticks that wrap; they are compared as signed 32-bit distances.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixLists.h"
#include "RixLib/rixMethod.h"

#include <cstdint>

class TCustomTimer;
class TMultiTimerEvent;

using TTimerHandler = TMethodOf<void(TCustomTimer* sender)>;
using TTimerEventHandler = TMethodOf<void(TMultiTimerEvent* event)>;

class TCustomTimer : public TCommonObject {
public:
    virtual bool GetEnabled() const = 0;
    virtual int32_t GetInterval() const = 0;
    virtual TTimerHandler GetOnTimer() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetInterval(int32_t interval) = 0;
    virtual void SetOnTimer(const TTimerHandler& handler) = 0;
};

// A timer whose underlying system timer follows its three settings: SetEnabled and
// SetInterval call UpdateTimer when the value changes, SetOnTimer always. Dispose disables.
class TCustomWinTimer : public TCustomTimer {
public:
    void Dispose() override;
    bool GetEnabled() const override { return m_enabled; }
    int32_t GetInterval() const override { return m_interval; }
    TTimerHandler GetOnTimer() const override { return m_onTimer; }
    void SetEnabled(bool enabled) override;
    void SetInterval(int32_t interval) override;
    void SetOnTimer(const TTimerHandler& handler) override;

protected:
    // Starts, restarts or stops the underlying timer after a change; may raise ETimerError.
    virtual void UpdateTimer() = 0;
    // Calls the handler when one is set (for the implementation's timer message).
    void DoTimer();

    bool m_enabled = false;
    int32_t m_interval = 1000;
    TTimerHandler m_onTimer;
};

// The global factory of timers (the caller owns what it makes); unset until the application
// unit installs its window-message timer. Returns the previous factory.
using TTimerFactory = TCustomTimer* (*)();
TTimerFactory SetTimerFactory(TTimerFactory factory);
TTimerFactory GetTimerFactory();

// Where the multi-timer reads the time (TickCount unless a test puts its own clock in).
// Returns the previous source.
using TTickSource = uint32_t (*)();
TTickSource SetMultiTimerClock(TTickSource source);
uint32_t MultiTimerNow();

class TTimerEvent : public TCommonObject {};

// One periodic event. Interval and tag are the creator's; the rest is the multi-timer's.
class TMultiTimerEvent : public TTimerEvent {
public:
    int32_t Interval = 0;
    int32_t Tag = 0;
    TTimerEventHandler Handler;
    int32_t FireCount = 0;
    int32_t HoldCount = 0;
    uint32_t CreationTime = 0;
    uint32_t DueTime = 0;
};

// An event that fell behind fires once for every missed period, but never more than this
// many times in one tick; after that its missed periods are dropped and it is next due one
// interval from the tick.
constexpr int32_t MultiTimerMaxCatchUp = 16;

class TMultiTimer : public TCommonObject {
public:
    // Fails an assertion when no timer factory is set.
    TMultiTimer();
    ~TMultiTimer() override;
    // Fails an assertion while events remain.
    void Dispose() override;

    // Nil for an interval below 1 or an unset handler. The multi-timer owns the event; give
    // it back through RemoveEvent.
    TMultiTimerEvent* AddEvent(int32_t interval, int32_t tag, const TTimerEventHandler& handler);
    // Drops the caller's hold (the event is freed once no tick holds it) and clears the
    // reference; nothing for nil.
    void RemoveEvent(TMultiTimerEvent*& event);
    // Fires every due event (from the timer's handler).
    void Tick(TCustomTimer* sender = nullptr);

    TCustomTimer* Timer() const { return m_timer.get(); }
    int32_t EventCount() const { return m_events.Count(); }
    TMultiTimerEvent* Event(int32_t index) const { return m_events.GetAs<TMultiTimerEvent>(index); }
    // The tick the timer was last set to come at (-1 as unsigned until it first is).
    uint32_t LastProgrammedDue() const { return m_lastDue; }

private:
    void ReleaseHold(TMultiTimerEvent* event);

    TOwned<TCustomTimer> m_timer;
    TList m_events;
    uint32_t m_lastDue = 0xFFFFFFFFu;
};

// The global multi-timer, made on the first AddTimerEvent. RemoveTimerEvent without one is a
// failed assertion.
TMultiTimerEvent* AddTimerEvent(int32_t interval, int32_t tag, const TTimerEventHandler& handler);
void RemoveTimerEvent(TMultiTimerEvent*& event);
// The global multi-timer, nil when none was made.
TMultiTimer* GlobalMultiTimer();
// Frees the global multi-timer (the unit's finalization).
void FinalizeTimerUnit();
