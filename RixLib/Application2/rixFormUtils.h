// TMouseMonitor: watches the mouse pointer over one form, reports when it enters and leaves
// the client area, and hides it after it has rested for a set time, showing it again once it
// moves by more than 4 pixels. Platform-neutral (the form's events, the multi-timer and the
// pointer position); what "hidden" does to the pointer is the owner's business.
//
// Contract: main thread only (form events and multi-timer events run there). While the
// pointer is inside, the monitor polls every 20 ms through the global multi-timer;
// outside, it waits for the form's mouse and visibility events. Handlers are optional and
// get the monitor as sender. Once the form is destroyed the monitor is detached: it calls no
// handler any more, and it frees itself when it was made to go with the form. Times are
// MultiTimerNow ticks.
#pragma once

#include "RixLib/Application2/rixForms.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/rixMethod.h"
#include "RixLib/rixTimer2.h"

#include <cstdint>

class TMouseMonitor;
using TMouseMonitorHandler = TMethodOf<void(TMouseMonitor* sender)>;

constexpr int32_t MouseMonitorPollMs = 20;
// A move of this many pixels or less in x and y is no activity.
constexpr int32_t MouseMonitorDeadZone = 4;
// The last position before any is known: no pointer is ever there.
constexpr int32_t MouseMonitorNoPosition = static_cast<int32_t>(0x80000001u);

class TMouseMonitor : public TCommonObject {
public:
    // A nil form is a failed assertion. With freeWithForm the monitor frees itself when the
    // form is destroyed; otherwise its owner frees it.
    TMouseMonitor(TRixForm* form, bool freeWithForm);
    ~TMouseMonitor() override;
    // Detaches from the form (a monitor freed by its owner is not freed again).
    void Dispose() override;

    // Stores the handler; when the pointer is inside now, marks inside (without calling
    // OnEnter) and polls once.
    void SetOnEnter(const TMouseMonitorHandler& handler);
    void SetOnLeave(const TMouseMonitorHandler& handler);
    TMouseMonitorHandler OnCaptureLost;
    TMouseMonitorHandler OnHiddenChanged;
    TMouseMonitorHandler OnPoll;

    // False without a form or when the form is not visible; else whether the pointer lies in
    // the form's client rectangle (right and bottom exclusive).
    bool IsCursorInside();
    // Restarts the idle time at the pointer's position; calls OnHiddenChanged on a change.
    void SetHidden(uint8_t hidden);
    // A negative value counts as 0 (no hiding); a change restarts the idle time.
    void SetIdleHide(int32_t ms);
    // Also the 20 ms timer event's work.
    void Poll();

    TRixForm* Form() const { return m_form; }
    uint8_t Hidden() const { return m_hidden; }
    bool Inside() const { return m_inside; }
    int32_t IdleInterval() const { return m_idleInterval; }
    bool Polling() const { return m_pollEvent != nullptr; }

private:
    void OnFormEvent(TCommonObject* sender, int32_t id, TCommonObject* data);
    void OnTimer(TMultiTimerEvent* event);
    void Detach();
    void CheckMovement();

    TRixForm* m_form;
    bool m_freeWithForm;
    TMultiTimerEvent* m_pollEvent = nullptr;
    bool m_inside = false;
    TMouseMonitorHandler m_onEnter;
    TMouseMonitorHandler m_onLeave;
    int32_t m_idleInterval = 0;
    uint8_t m_hidden = 0;
    int32_t m_lastX = MouseMonitorNoPosition;
    int32_t m_lastY = MouseMonitorNoPosition;
    uint32_t m_lastActivity = 0;
};
