/*
 * Turns a form's events and a 20 ms timer into enter, leave, capture-lost and idle-hide notices
 * about the mouse pointer. Mouse and visibility events, timer ticks and the two handler setters
 * lead to Poll, which compares the pointer's place with m_inside, starts or drops the timer event
 * and checks the idle time. SetHidden records the resting position and activity time, and
 * CheckMovement measures moves against that position. Detach ends all this and may run twice,
 * since m_form is null after the first run.
 */
#include "RixLib/Application2/rixFormUtils.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrMouse.h"

namespace {

// Serves both adding and removing the handler, so the two stay matched. OnFormEvent needs a case
// for each id listed here, as its default branch is a failed assertion.
constexpr int32_t kWatchedEvents[] = {FormEventDestroy, FormEventCaptureChanged, FormEventMouse,
                                      FormEventVisible};

} // namespace

TMouseMonitor::TMouseMonitor(TRixForm* form, bool freeWithForm)
    : m_form(form), m_freeWithForm(freeWithForm), m_lastActivity(MultiTimerNow()) {
    Assert(form != nullptr, "Mouse monitor without a form");
    AddEventHandlers(form->Events(), kWatchedEvents,
                     TEventHandler::Bind<&TMouseMonitor::OnFormEvent>(this));
}

TMouseMonitor::~TMouseMonitor() = default;

void TMouseMonitor::Dispose() {
    m_freeWithForm = false;
    Detach();
    TCommonObject::Dispose();
}

void TMouseMonitor::Detach() {
    if (m_form) {
        RemoveEventHandlers(m_form->Events(), kWatchedEvents,
                            TEventHandler::Bind<&TMouseMonitor::OnFormEvent>(this));
        // From here on IsCursorInside answers false, and a second Detach does not touch a form
        // that may be gone.
        m_form = nullptr;
    }
    // The owner may be going away with its form: its handlers are not called again, and the
    // last poll only stops the timer.
    m_onEnter = {};
    m_onLeave = {};
    OnCaptureLost = {};
    OnHiddenChanged = {};
    OnPoll = {};
    Poll();
}

void TMouseMonitor::SetOnEnter(const TMouseMonitorHandler& handler) {
    m_onEnter = handler;
    if (IsCursorInside()) {
        // Set before Poll, which then finds no change and calls neither enter nor leave, but does
        // start the timer.
        m_inside = true;
        Poll();
    }
}

void TMouseMonitor::SetOnLeave(const TMouseMonitorHandler& handler) {
    m_onLeave = handler;
    if (IsCursorInside()) {
        m_inside = true;
        Poll();
    }
}

bool TMouseMonitor::IsCursorInside() {
    if (!m_form || !m_form->Visible())
        return false;
    TPoint p = m_form->ScreenToClient(GetMouseCursorPos());
    TRect client = m_form->GetClientRect();
    return client.Left <= p.X && p.X < client.Right && client.Top <= p.Y && p.Y < client.Bottom;
}

void TMouseMonitor::SetHidden(uint8_t hidden) {
    // Done even when the flag stays the same: a large move of a pointer already shown must still
    // renew its idle time and resting place.
    m_lastActivity = MultiTimerNow();
    TPoint p = GetMouseCursorPos();
    m_lastX = p.X;
    m_lastY = p.Y;
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    if (OnHiddenChanged)
        OnHiddenChanged(this);
}

void TMouseMonitor::SetIdleHide(int32_t ms) {
    if (ms < 0)
        ms = 0;
    if (ms == m_idleInterval)
        return;
    // Poll compares with >, so with 3000 a poll after exactly 3000 ticks of rest does nothing and
    // one after 3020 hides the pointer.
    m_idleInterval = ms;
    SetHidden(m_hidden);
}

void TMouseMonitor::Poll() {
    if (OnPoll)
        OnPoll(this);
    // Stays false without an enter or leave handler: no timer runs then, and the idle time is
    // checked only when a form event or a caller polls.
    bool insideNow = false;
    if (m_onEnter || m_onLeave) {
        insideNow = IsCursorInside();
        if (insideNow != m_inside) {
            // Updated before the handler runs, so Inside() already gives the new answer there.
            m_inside = insideNow;
            const TMouseMonitorHandler& handler = insideNow ? m_onEnter : m_onLeave;
            if (handler)
                handler(this);
        }
    }
    if (insideNow) {
        if (!m_pollEvent)
            m_pollEvent = AddTimerEvent(MouseMonitorPollMs, 0,
                                        TTimerEventHandler::Bind<&TMouseMonitor::OnTimer>(this));
    } else if (m_pollEvent) {
        RemoveTimerEvent(m_pollEvent);
    }
    // Only a shown pointer is hidden: hiding again would take the pointer's place now for its
    // resting place, and a mouse event polls before its move is checked, so the move that
    // should show the pointer would be lost.
    if (m_idleInterval >= 1 && m_hidden == 0 &&
        TickDistance(MultiTimerNow(), m_lastActivity) > m_idleInterval)
        SetHidden(1);
}

void TMouseMonitor::OnTimer(TMultiTimerEvent*) {
    Poll();
}

void TMouseMonitor::CheckMovement() {
    if (m_idleInterval == 0)
        return;
    TPoint p = GetMouseCursorPos();
    // Widened: the unknown last position is far from any real one.
    int64_t dx = static_cast<int64_t>(p.X) - m_lastX;
    int64_t dy = static_cast<int64_t>(p.Y) - m_lastY;
    // The distance is from the last recorded activity, not from the last event, so slow drift adds
    // up: 3 pixels and 3 more make 6, which shows the pointer. Each axis counts alone: 4 right and
    // 4 down is still no activity.
    if (dx > MouseMonitorDeadZone || dx < -MouseMonitorDeadZone || dy > MouseMonitorDeadZone ||
        dy < -MouseMonitorDeadZone)
        SetHidden(0);
}

void TMouseMonitor::OnFormEvent(TCommonObject*, int32_t id, TCommonObject*) {
    switch (id) {
    case FormEventDestroy: {
        bool freeMe = m_freeWithForm;
        Detach();
        if (freeMe)
            Free(); // nothing may follow
        break;
    }
    case FormEventCaptureChanged:
        // The event tells only that the capture changed, so the form is asked whether it still
        // holds it; gaining it reports nothing.
        if (m_form && !m_form->HasCapture() && OnCaptureLost)
            OnCaptureLost(this);
        break;
    case FormEventVisible:
        Poll();
        break;
    case FormEventMouse:
        Poll();
        CheckMovement();
        break;
    default:
        AssertFailed("Mouse monitor: unexpected form event");
    }
}
