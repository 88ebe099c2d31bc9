// The application's cross-thread queue: events handed in by any thread and fired on the
// main thread, delivered by a private window message to the application's hidden window.
// Windows-bound; the queue fires on its owner, an event list that owns the window (the
// application) and keys the window's hooks.
//
// Contract:
// - Post (any thread): queues the event and returns at once; the queue owns the data from
//   then on and frees it (FreeEventData) after the handlers ran, or at once once closed.
// - Send (any thread): returns once the handlers ran on the main thread; at once, with no
//   handler run, once closed. The data stays the caller's. From the main thread the
//   handlers run inside the call. There is no time-out: the main thread must keep
//   dispatching messages, or drain, for a sender to go on.
// - Drain and Close: main thread, during the application's shutdown wait.
// - Handlers of queued events run on the main thread, inside the window's procedure (or in
//   Drain); their sender is the queue.
#pragma once

#include "RixLib/Win32/winHooks.h"
#include "RixLib/Win32/winWndAPI.h"

#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/rixEventList.h"
#include "RixLib/rixLists.h"

#include <cstdint>

// A queued event; the queue holds one reference, a sender one more.
class TEventItem : public TCommonRefObject {
public:
    TEventItem(int32_t id, TCommonObject* data) : EventId(id), Data(data), Done(new TEvent) {}
    void Dispose() override;
    int32_t EventId;
    TCommonObject* Data; // owned for posted items
    TOwned<TEvent> Done;
    bool Sent = false;
};

class TWinAppEventList : public TCommonObject {
public:
    // Registers the queue's message hook on the owner. The wake signal (may be nil) is
    // signalled after each posted or sent event.
    TWinAppEventList(TEventList* owner, TEvent* wake);
    ~TWinAppEventList() override;
    // A failed assertion when events remain queued (they are released first).
    void Dispose() override;

    void Post(HWND window, int32_t id, TCommonObject* data);
    // A SendNotifyMessage that fails takes the event back out of the queue before the
    // failed assertion is raised, so no later drain fires it with data the caller got back.
    void Send(HWND window, int32_t id, TCommonObject* data);
    // Fires every queued event, oldest first (sent events stand in front of posted ones).
    void Drain();
    void Close();

    bool Closed();
    int32_t QueuedCount();
    TEventList* Owner() const { return m_owner; }

private:
    void MessageHook(HWND window, TWinMessage& message, bool& handled);
    void FireItem(TEventItem* item);

    TEventList* m_owner;
    TEvent* m_wake;
    TOwned<TCriticalSection> m_lock;
    TList m_queue;
    bool m_closed = false;
    bool m_hooked = false;
};

// The private message of the queue: taken from the hook manager at the unit's start-up, as
// the first private message of the system (5121).
void InitializeAppEventListUnit();
uint32_t AppEventListMessage();
