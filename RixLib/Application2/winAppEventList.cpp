/*
 * Carries events to a window's thread and fires them there through the owner list. Post and Send
 * queue an item under the lock, then send a private message whose WParam is the item's address;
 * MessageHook or Drain takes the item out and fires it. Removing an item under the lock gives the
 * right to fire it, so one item is not fired twice. After Close, Post frees its data and Send
 * returns at once.
 */
#include "RixLib/Application2/winAppEventList.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<uint32_t> g_message{0};
std::once_flag g_messageOnce;

// Signals the item's done signal and drops one reference on every way out.
class TItemFinish {
public:
    explicit TItemFinish(TEventItem* item) : m_item(item) {}
    ~TItemFinish() {
        // Signalled before the release, which may drop the last reference and with it Done.
        m_item->Done->SetEvent();
        m_item->Release();
    }
    TItemFinish(const TItemFinish&) = delete;
    TItemFinish& operator=(const TItemFinish&) = delete;

private:
    TEventItem* m_item;
};

} // namespace

void InitializeAppEventListUnit() {
    std::call_once(g_messageOnce, [] {
        InitializeHooksUnit();
        g_message.store(HookManager().NewPrivateMessage());
    });
}

uint32_t AppEventListMessage() {
    InitializeAppEventListUnit();
    return g_message.load();
}

void TEventItem::Dispose() {
    TCommonObject* data = Data;
    Data = nullptr;
    // Data of a sent event stays with the sender; posted data belongs to the item.
    if (!Sent)
        FreeEventData(data);
    Done.reset();
    TCommonRefObject::Dispose();
}

TWinAppEventList::TWinAppEventList(TEventList* owner, TEvent* wake)
    : m_owner(owner), m_wake(wake), m_lock(new TCriticalSection) {
    uint32_t message = AppEventListMessage();
    HookManager().AddMessageHooks(m_owner, {&message, 1},
                                  TBeforeHookHandler::Bind<&TWinAppEventList::MessageHook>(this));
    m_hooked = true;
}

TWinAppEventList::~TWinAppEventList() = default;

void TWinAppEventList::Dispose() {
    int32_t left = 0;
    if (m_lock) {
        TLockScope guard(*m_lock);
        left = m_queue.Count();
        for (int32_t i = 0; i < left; ++i) {
            auto* item = m_queue.GetAs<TEventItem>(i);
            // Wakes a thread blocked in Send. Its own reference keeps the item valid until it has
            // finished.
            item->Done->SetEvent();
            item->Release();
        }
        m_queue.Clear();
    }
    if (m_hooked) {
        m_hooked = false;
        uint32_t message = AppEventListMessage();
        HookManager().RemoveMessageHooks(
            m_owner, {&message, 1}, TBeforeHookHandler::Bind<&TWinAppEventList::MessageHook>(this));
    }
    // Released after the hook is removed, because MessageHook takes this lock.
    m_lock.reset();
    TCommonObject::Dispose();
    // Reported last, when the cleanup is done; left is a local, so no member is read here.
    Assert(left == 0, "Application event queue is not empty");
}

void TWinAppEventList::Post(HWND window, int32_t id, TCommonObject* data) {
    TEventItem* item;
    {
        // Testing m_closed and adding under one lock means that no item joins the queue once Close
        // has returned.
        TLockScope guard(*m_lock);
        if (m_closed) {
            FreeEventData(data);
            return;
        }
        item = new TEventItem(id, data);
        m_queue.Add(item);
    }
    // The item may be fired and freed as soon as the message is out: it is not touched again.
    WndAPI().PostMessage(window, AppEventListMessage(), reinterpret_cast<WPARAM>(item), 0);
    if (m_wake)
        m_wake->SetEvent();
}

void TWinAppEventList::Send(HWND window, int32_t id, TCommonObject* data) {
    TEventItem* item;
    {
        TLockScope guard(*m_lock);
        if (m_closed)
            return;
        item = new TEventItem(id, data);
        item->Sent = true;
        // The second reference is the sender's: firing drops the queue's one, and Done is still
        // needed after that.
        item->AddRef();
        // Placed in front, so Drain takes it before posted events; of two waiting sent events the
        // later one goes first.
        m_queue.Insert(0, item);
    }
    struct TSenderFinish {
        TEventItem* Item;
        ~TSenderFinish() {
            Item->Data = nullptr;
            Item->Done->SetEvent();
            Item->Release();
        }
    } finish{item};
    if (!WndAPI().SendNotifyMessage(window, AppEventListMessage(), reinterpret_cast<WPARAM>(item),
                                    0)) {
        bool taken;
        {
            TLockScope guard(*m_lock);
            // Finding it still queued means nobody else can fire it, so giving up is possible.
            taken = m_queue.Remove(item) >= 0;
        }
        if (taken) {
            item->Release(); // the queue's reference
            AssertFailed("SendNotifyMessage failed");
        }
        // Otherwise a drain took it meanwhile and fires it: wait for that as usual.
    }
    if (m_wake)
        m_wake->SetEvent();
    // Ends when the handlers have run, even if one threw, or when Dispose discards the item.
    item->Done->WaitForever();
    item->Done->ResetEvent();
}

void TWinAppEventList::FireItem(TEventItem* item) {
    TItemFinish finish(item);
    m_owner->Fire(this, item->EventId, item->Data);
}

void TWinAppEventList::MessageHook(HWND, TWinMessage& message, bool& handled) {
    handled = true;
    auto* item = reinterpret_cast<TEventItem*>(message.WParam);
    message.Result = static_cast<int32_t>(message.WParam);
    bool queued;
    {
        TLockScope guard(*m_lock);
        // Until it is found in the queue, the item is a bare address: Drain may already have fired
        // and released it.
        queued = m_queue.Remove(item) >= 0;
    }
    // An item that is not queued any more belongs to whoever took it; it must not be touched.
    Assert(queued, "Application event is not queued");
    FireItem(item);
}

void TWinAppEventList::Drain() {
    for (;;) {
        TEventItem* item;
        {
            TLockScope guard(*m_lock);
            if (m_queue.Count() == 0)
                return;
            item = static_cast<TEventItem*>(m_queue.Extract(0));
        }
        // Fired outside the lock, so other threads can queue meanwhile; the next round picks up
        // what they added.
        FireItem(item);
    }
}

// Items already queued stay and can still be fired.
void TWinAppEventList::Close() {
    TLockScope guard(*m_lock);
    m_closed = true;
}

bool TWinAppEventList::Closed() {
    TLockScope guard(*m_lock);
    return m_closed;
}

// A snapshot: other threads may change the number once the lock is released.
int32_t TWinAppEventList::QueuedCount() {
    TLockScope guard(*m_lock);
    return m_queue.Count();
}
