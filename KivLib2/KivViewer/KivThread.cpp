/*
 * Moves messages from other threads to a worker and runs that worker's life cycle. Post and Send
 * append items under a lock; the worker takes them out in ProcessMessages and runs the handlers
 * without holding it. Close is the common way out: it empties the queue and wakes waiting senders,
 * and both Stop and a failing Execute go through it.
 */
#include "KivLib2/KivViewer/KivThread.h"

#include <exception>

// The event exists for sent messages alone, so a non-null Done is how the other methods tell a
// send from a post.
TMessageItem::TMessageItem(int32_t code, TCommonObject* payload, bool sent)
    : Code(code), Payload(payload), Done(sent ? new TEvent : nullptr) {}

// A sent message arrives here with a null Payload, because Send takes it back before giving up its
// reference.
void TMessageItem::Dispose() {
    TCommonObject* payload = Payload;
    Payload = nullptr;
    FreeEventData(payload);
    Done.reset();
    TCommonRefObject::Dispose();
}

TThreadEventList::TThreadEventList(const TThreadMessageHandler& handler) : m_handler(handler) {}

void TThreadEventList::Dispose() {
    Close();
    TPostEventList::Dispose();
}

// An exception from the message handler ends here, and handled keeps the value it had at that
// moment, so the registered handlers may still run. Exceptions from those do leave this method and
// are caught in ProcessMessages.
void TThreadEventList::Fire(TCommonObject* sender, int32_t code, TCommonObject* payload) {
    bool handled = false;
    if (m_handler) {
        try {
            m_handler(this, code, handled, payload);
        } catch (...) {
            // The worker's own handler must not end the pass.
        }
    }
    if (!handled)
        TPostEventList::Fire(sender, code, payload);
}

void TThreadEventList::Wake(int32_t) {}

void TThreadEventList::Post(int32_t code, TCommonObject* payload) {
    if (IsClosed()) {
        FreeEventData(payload);
        return;
    }
    auto* item = new TMessageItem(code, payload, false);
    bool queued = false;
    {
        // Checked again under the lock, since Close may have run after the first test. An item
        // added after Close emptied the queue would never be handled.
        TLockScope scope(m_lock);
        if (!m_closed) {
            m_queue.push_back(item);
            Wake(0);
            queued = true;
        }
    }
    if (!queued)
        item->Release(); // frees the payload
}

void TThreadEventList::Send(int32_t code, TCommonObject* payload) {
    if (IsClosed())
        return;
    auto* item = new TMessageItem(code, payload, true);
    // Taken before the item is queued: the worker may handle and release it before this thread
    // gets any further, and Done must still exist for the wait.
    item->AddRef(); // the sender's
    bool queued = false;
    {
        TLockScope scope(m_lock);
        if (!m_closed) {
            m_queue.push_back(item);
            Wake(1);
            queued = true;
        }
    }
    if (queued)
        item->Done->WaitForever();
    else
        item->Release();     // the queue's, never used
    item->Payload = nullptr; // stays the sender's
    item->Release();
}

TMessageItem* TThreadEventList::PopMessage() {
    TLockScope scope(m_lock);
    if (m_queue.empty())
        return nullptr;
    TMessageItem* item = m_queue.front();
    m_queue.pop_front();
    return item;
}

// Runs until the queue is empty, so a message posted by a handler is handled in the same pass.
void TThreadEventList::ProcessMessages() {
    while (TMessageItem* item = PopMessage()) {
        try {
            Fire(this, item->Code, item->Payload);
        } catch (...) {
            // Registered handlers raising must not keep the rest or the sender waiting.
        }
        if (item->Done)
            item->Done->SetEvent();
        item->Release();
    }
}

void TThreadEventList::Close() {
    std::deque<TMessageItem*> dropped;
    {
        // Items are taken out and senders woken under the lock, but released after it, because
        // freeing a payload runs foreign code. A message already popped is not touched here;
        // ProcessMessages wakes its sender.
        TLockScope scope(m_lock);
        m_closed = true;
        dropped.swap(m_queue);
        for (TMessageItem* item : dropped)
            if (item->Done)
                item->Done->SetEvent();
    }
    for (TMessageItem* item : dropped)
        item->Release();
}

bool TThreadEventList::IsClosed() {
    TLockScope scope(m_lock);
    return m_closed;
}

int32_t TThreadEventList::Count() {
    TLockScope scope(m_lock);
    return static_cast<int32_t>(m_queue.size());
}

// ---- TKivThread --------------------------------------------------------------------------

TKivThread::TKivThread()
    : m_events(new TThreadEventList(TThreadMessageHandler::Bind<&TKivThread::OnMessage>(this))) {}

void TKivThread::Dispose() {
    TThread::Dispose();
    m_events.reset();
}

void TKivThread::OnMessage(TThreadEventList* list, int32_t code, bool& handled,
                           TCommonObject* payload) {
    HandleEvent(list, code, handled, payload);
}

void TKivThread::HandleEvent(TThreadEventList*, int32_t, bool&, TCommonObject*) {}

void TKivThread::ThreadStopped() {
    m_running = false;
}

bool TKivThread::Start() {
    // Set before the run begins: a run that ends at once clears it again.
    m_running = true;
    bool started = TThread::Start();
    if (!started)
        m_running = false;
    return started;
}

void TKivThread::Stop() {
    if (m_events)
        m_events->Close();
    TThread::Stop();
}

void TKivThread::StopAndWait() {
    Stop();
    WaitForEnd();
}

// An exception from the start hook takes the same path as one from MainLoop, and it is raised
// again after the cleanup.
void TKivThread::Execute() {
    try {
        ThreadStarted();
        while (!Terminated())
            MainLoop();
    } catch (...) {
        // The worker is gone: nobody may wait on its queue any more.
        m_events->Close();
        // The stop hook's own failure is swallowed so that it cannot replace the exception being
        // passed on.
        try {
            ThreadStopped();
        } catch (...) {
        }
        // Repeated because an override of ThreadStopped may raise before it reaches the base
        // version that clears the flag.
        m_running = false;
        throw;
    }
    try {
        ThreadStopped();
    } catch (...) {
    }
}
