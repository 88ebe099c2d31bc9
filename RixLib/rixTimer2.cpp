/*
 * Runs many periodic events on a single timer obtained from the global factory. AddEvent programs
 * that timer when the new event is due before the next expected tick; the timer's handler is Tick,
 * which fires what is due and shortens the interval if some event needs it sooner. An event's hold
 * count, shared between its creator and a running Tick, decides when ReleaseHold frees it. A
 * factory must be set before the first multi-timer is made.
 */
#include "RixLib/rixTimer2.h"

#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <atomic>
#include <vector>

void TCustomWinTimer::Dispose() {
    // Done here and not in a destructor, because the virtual UpdateTimer would no longer reach the
    // derived class from there.
    SetEnabled(false);
    TCustomTimer::Dispose();
}

void TCustomWinTimer::SetEnabled(bool enabled) {
    if (m_enabled == enabled)
        return;
    // Stored first: UpdateTimer takes no arguments and has to read the new state from the object.
    m_enabled = enabled;
    UpdateTimer();
}

void TCustomWinTimer::SetInterval(int32_t interval) {
    if (m_interval == interval)
        return;
    m_interval = interval;
    UpdateTimer();
}

void TCustomWinTimer::SetOnTimer(const TTimerHandler& handler) {
    m_onTimer = handler;
    UpdateTimer();
}

void TCustomWinTimer::DoTimer() {
    if (m_onTimer)
        m_onTimer(this);
}

namespace {

std::atomic<TTimerFactory> g_timerFactory{nullptr};
std::atomic<TTickSource> g_clock{nullptr};
TMultiTimer* g_multiTimer = nullptr;

} // namespace

TTimerFactory SetTimerFactory(TTimerFactory factory) {
    return g_timerFactory.exchange(factory);
}

TTimerFactory GetTimerFactory() {
    return g_timerFactory.load();
}

TTickSource SetMultiTimerClock(TTickSource source) {
    return g_clock.exchange(source);
}

uint32_t MultiTimerNow() {
    // Loaded once, so that the source tested is also the one called, even if it is exchanged in
    // between.
    TTickSource source = g_clock.load();
    return source ? source() : TickCount();
}

TMultiTimer::TMultiTimer() {
    TTimerFactory factory = GetTimerFactory();
    Assert(factory != nullptr, "Timer factory is not set");
    m_timer.reset(factory());
    m_timer->SetOnTimer(TTimerHandler::Bind<&TMultiTimer::Tick>(this));
}

TMultiTimer::~TMultiTimer() = default;

void TMultiTimer::Dispose() {
    // Fails before anything is released, so the caller can still remove the events and free the
    // multi-timer afterwards.
    Assert(m_events.Count() == 0, "Multi timer still has events");
    m_timer.reset();
    TCommonObject::Dispose();
}

TMultiTimerEvent* TMultiTimer::AddEvent(int32_t interval, int32_t tag,
                                        const TTimerEventHandler& handler) {
    if (interval < 1 || !handler)
        return nullptr;
    auto* event = new TMultiTimerEvent;
    event->Interval = interval;
    event->Tag = tag;
    event->Handler = handler;
    event->HoldCount = 1;
    event->CreationTime = MultiTimerNow();
    event->DueTime = event->CreationTime + static_cast<uint32_t>(interval);
    m_events.Add(event);
    // The programmed tick serves when it comes no later than the new event is due.
    if (m_timer->GetEnabled() && TickDistance(event->DueTime, m_lastDue) >= 0)
        return event;
    // Reached when the timer is off or would come too late. With a tick expected at 2000, an event
    // of 20 ms added at 1500 is due at 1520, a distance of -480, so the timer is set to 20.
    m_timer->SetInterval(interval);
    m_lastDue = event->DueTime;
    m_timer->SetEnabled(true);
    return event;
}

void TMultiTimer::ReleaseHold(TMultiTimerEvent* event) {
    if (--event->HoldCount > 0)
        return;
    // Off the list before it is freed, so that the list never holds a dead event.
    m_events.Remove(event);
    if (m_events.Count() == 0)
        m_timer->SetEnabled(false);
    event->Free();
}

void TMultiTimer::RemoveEvent(TMultiTimerEvent*& event) {
    TMultiTimerEvent* e = event;
    event = nullptr;
    if (e)
        ReleaseHold(e);
}

void TMultiTimer::Tick(TCustomTimer*) {
    uint32_t now = MultiTimerNow();
    // Every event of this tick is held for the whole walk, so that a handler may remove any
    // event (its own, a neighbour) without the walk reaching a freed one.
    struct THolds {
        TMultiTimer* Owner;
        std::vector<TMultiTimerEvent*> Events;
        // Runs on leaving Tick, also when a handler raises. Until then removed events stay in the
        // list, so the timer is not switched off in mid-walk.
        ~THolds() {
            for (TMultiTimerEvent* e : Events)
                Owner->ReleaseHold(e);
        }
    } holds{this, {}};
    // With the room reserved, push_back cannot fail between raising a hold and recording it.
    holds.Events.reserve(static_cast<size_t>(m_events.Count()));
    for (int32_t i = 0; i < m_events.Count(); ++i) {
        auto* e = m_events.GetAs<TMultiTimerEvent>(i);
        ++e->HoldCount;
        holds.Events.push_back(e);
    }
    for (TMultiTimerEvent* e : holds.Events) {
        int32_t fired = 0;
        // A hold count of 1 means only this tick still holds it: it was removed.
        while (e->HoldCount > 1 && TickDistance(e->DueTime, now) <= 0) {
            // At an interval of 20 and a tick at 65, the loop fires for 20, 40 and 60 and ends
            // with 80 due, well below the cap.
            if (fired == MultiTimerMaxCatchUp) {
                e->DueTime = now + static_cast<uint32_t>(e->Interval);
                break;
            }
            ++fired;
            // The handler sees FireCount and DueTime as they were before this firing. If it
            // removes the event, the tick's hold keeps the object valid for the two updates below.
            e->Handler(e);
            ++e->FireCount;
            e->DueTime += static_cast<uint32_t>(e->Interval);
        }
    }
    int32_t smallest = 2147483647;
    // Reads the list afresh to include events added by handlers. Those also have a hold count of
    // 1, so only the search in the holds tells them from removed ones.
    for (int32_t i = 0; i < m_events.Count(); ++i) {
        auto* e = m_events.GetAs<TMultiTimerEvent>(i);
        // Held by this tick alone: removed during it, leaving at the end of the walk.
        bool removed = e->HoldCount == 1 &&
                       std::find(holds.Events.begin(), holds.Events.end(), e) != holds.Events.end();
        int32_t wait = TickDistance(e->DueTime, now);
        if (!removed && wait > 0 && wait < smallest)
            smallest = wait;
    }
    // Only ever shortens: waits of 5 and 15 bring an interval of 100 down to 5, but a later wait
    // of 10 leaves it at 5.
    if (smallest < m_timer->GetInterval())
        m_timer->SetInterval(smallest);
    // The timer comes again one interval from now, whether or not it was just set.
    if (m_timer->GetEnabled())
        m_lastDue = now + static_cast<uint32_t>(m_timer->GetInterval());
}

TMultiTimerEvent* AddTimerEvent(int32_t interval, int32_t tag, const TTimerEventHandler& handler) {
    if (!g_multiTimer)
        g_multiTimer = new TMultiTimer;
    return g_multiTimer->AddEvent(interval, tag, handler);
}

void RemoveTimerEvent(TMultiTimerEvent*& event) {
    Assert(g_multiTimer != nullptr, "No multi timer");
    g_multiTimer->RemoveEvent(event);
}

TMultiTimer* GlobalMultiTimer() {
    return g_multiTimer;
}

void FinalizeTimerUnit() {
    // Events still registered make Dispose fail its assertion, so their creators must remove them
    // first.
    FreeAndNil(g_multiTimer);
}
