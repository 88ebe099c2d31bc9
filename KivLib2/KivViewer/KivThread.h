// The player's workers: TKivThread (the engine, the slide loader, the music loader and the
// music player), a thread with a fixed life cycle of start hook, loop steps and stop hook,
// and TThreadEventList, its message queue. Platform-neutral (over TThread).
//
// Contract of TThreadEventList:
// - Post (any thread): returns at once. The queue owns the payload from then on: it is freed
//   (FreeEventData) after the message was handled, or at once when the queue is closed.
// - Send (any thread): returns once the worker handled the message, or at once when the
//   queue is or becomes closed. The payload stays the sender's, handled or not. A worker
//   must never send to a thread that waits for it without handling its own queue meanwhile.
// - ProcessMessages: the worker's own thread; handles every queued message in queue order,
//   outside the lock. An exception from a handler is swallowed; the next messages are still
//   handled and every sender is released.
// - Close (any thread): releases every waiting sender and drops queued posts; later posts
//   free their payload at once and later sends return at once.
//
// Contract of TKivThread: Create, Start, Stop and StopAndWait belong to the owner; Stop may
// also be called from the worker itself. Stop closes the queue first, so that no other
// thread can stay blocked on a worker that is ending. The loop ends when Stop was called or
// when MainLoop raises; either way the queue is closed and the running flag cleared.
#pragma once

#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixEventList.h"
#include "RixLib/rixMethod.h"

#include <atomic>
#include <cstdint>
#include <deque>

class TThreadEventList;

// One queued message; the queue holds one reference, a sender one more while it waits.
// Releasing the last reference frees the payload (unless the sender took it back) and the
// completion event.
class TMessageItem : public TCommonRefObject {
public:
    TMessageItem(int32_t code, TCommonObject* payload, bool sent);
    void Dispose() override;
    int32_t Code;
    TCommonObject* Payload;
    TOwned<TEvent> Done; // sent messages only
};

// handler (list, code, handled, payload): sets handled to keep the message from the
// registered handlers of the list.
using TThreadMessageHandler =
    TMethodOf<void(TThreadEventList* list, int32_t code, bool& handled, TCommonObject* payload)>;

class TThreadEventList : public TPostEventList {
public:
    explicit TThreadEventList(const TThreadMessageHandler& handler = {});
    void Dispose() override;

    // The message handler first, then (unless it handled the message) the registered ones.
    void Fire(TCommonObject* sender, int32_t code, TCommonObject* payload) override;
    void Post(int32_t code, TCommonObject* payload) override;
    void Send(int32_t code, TCommonObject* payload) override;
    // Called under the lock after a message was queued: 0 for a post, 1 for a send. A
    // worker that sleeps between passes overrides it to wake up.
    virtual void Wake(int32_t kind);

    // The oldest message (the caller holds the queue's reference), or nil.
    TMessageItem* PopMessage();
    void ProcessMessages();
    void Close();
    bool IsClosed();
    int32_t Count();

    void SetMessageHandler(const TThreadMessageHandler& handler) { m_handler = handler; }

private:
    std::deque<TMessageItem*> m_queue;
    bool m_closed = false;
    TSafeCriticalSection m_lock;
    TThreadMessageHandler m_handler;
};

class TKivThread : public TThread {
public:
    TKivThread();
    void Dispose() override;

    // Closes the queue, then asks the loop to end.
    void Stop() override;
    virtual bool Start();
    virtual void StopAndWait();

    TThreadEventList& Events() { return *m_events; }
    bool Running() const { return m_running.load(); }

protected:
    void Execute() override;
    // The default message handler: nothing (the registered handlers then run).
    virtual void HandleEvent(TThreadEventList* list, int32_t code, bool& handled,
                             TCommonObject* payload);
    virtual void ThreadStarted() {}
    // Clears the running flag.
    virtual void ThreadStopped();
    // One pass of the loop; normally begins with Events().ProcessMessages().
    virtual void MainLoop() = 0;

private:
    void OnMessage(TThreadEventList* list, int32_t code, bool& handled, TCommonObject* payload);

    TOwned<TThreadEventList> m_events;
    std::atomic<bool> m_running{false};
};
