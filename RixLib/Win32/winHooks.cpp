/*
 * Keeps message hooks in singly linked chains, one for all-messages hooks, one for after hooks and
 * 256 for per-message hooks, and runs those of one key around a window message. A chain owns the
 * reference a hook is created with; Unlink passes it to the caller and FreeChain drops it. A
 * dispatch first collects the matching hooks in a THookSnapshot, then calls those not yet marked
 * Removed. The global manager is made and freed under g_managerLock.
 */
#include "RixLib/Win32/winHooks.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <mutex>
#include <vector>

namespace {

std::atomic<TPrivateHookManager*> g_manager{nullptr};
std::mutex g_managerLock;

// The hooks of one dispatch, each held until the dispatch is over.
class THookSnapshot {
public:
    ~THookSnapshot() {
        for (TMsgHook* hook : Hooks)
            hook->Release();
    }
    void Take(TMsgHook* hook) {
        hook->AddRef();
        Hooks.push_back(hook);
    }
    std::vector<TMsgHook*> Hooks;
};

} // namespace

TPrivateHookManager::~TPrivateHookManager() {
    FreeChain(m_windowHooks);
    FreeChain(m_afterHooks);
    for (TMsgHook*& head : m_messageHooks)
        FreeChain(head);
}

void TPrivateHookManager::Dispose() {
    FreeChain(m_windowHooks);
    FreeChain(m_afterHooks);
    for (TMsgHook*& head : m_messageHooks)
        FreeChain(head);
    m_named.clear();
    THookManager::Dispose();
}

// The head moves on before Release, because Release may delete the hook and its Next with it.
// Removed is set for a dispatch that still holds the hook. The head ends up null, so the
// destructor finds nothing left after Dispose.
void TPrivateHookManager::FreeChain(TMsgHook*& head) {
    while (TMsgHook* hook = head) {
        head = hook->Next;
        hook->Next = nullptr;
        hook->Removed = true;
        hook->Release();
    }
}

uint32_t TPrivateHookManager::NewPrivateMessage() {
    // fetch_add returns the value before the step, so from 5120 the first caller gets 5121.
    return m_counter.fetch_add(1) + 1;
}

uint32_t TPrivateHookManager::RegisterPrivateMessage(WideStringView name) {
    WideString key(name);
    auto it = m_named.find(key);
    if (it != m_named.end())
        return it->second;
    uint32_t number = NewPrivateMessage();
    m_named.emplace(std::move(key), number);
    return number;
}

void TPrivateHookManager::Push(TMsgHook*& head, TMsgHook* hook) {
    hook->Next = head;
    head = hook;
}

TMsgHook* TPrivateHookManager::Unlink(TMsgHook*& head, const void* key, uint32_t msg,
                                      bool perMessage, const TBeforeHookHandler* before,
                                      const TAfterHookHandler* after) {
    // link points at the pointer that leads to the hook, first head and then a Next field, so the
    // first hook and a middle one come out by the same assignment.
    for (TMsgHook** link = &head; *link; link = &(*link)->Next) {
        TMsgHook* hook = *link;
        if (hook->Key != key || (perMessage && hook->Msg != msg))
            continue;
        if ((before && hook->Before == *before) || (after && hook->After == *after)) {
            *link = hook->Next;
            hook->Next = nullptr;
            hook->Removed = true;
            return hook;
        }
    }
    return nullptr;
}

void TPrivateHookManager::AddWindowHook(const void* key, const TBeforeHookHandler& handler) {
    auto* hook = new TMsgHook;
    hook->Key = key;
    hook->Before = handler;
    Push(m_windowHooks, hook);
}

void TPrivateHookManager::RemoveWindowHook(const void* key, const TBeforeHookHandler& handler) {
    TMsgHook* hook = Unlink(m_windowHooks, key, 0, false, &handler, nullptr);
    // Assert throws EAbort when nothing matched, so Release is not reached with a null hook.
    Assert(hook != nullptr, "Window hook not found");
    hook->Release();
}

void TPrivateHookManager::AddMessageHooks(const void* key, std::span<const uint32_t> messages,
                                          const TBeforeHookHandler& handler) {
    // A number listed twice makes two hooks and both run; removal with the same list takes both
    // out again.
    for (uint32_t msg : messages) {
        auto* hook = new TMsgHook;
        hook->Key = key;
        hook->Msg = msg;
        hook->Before = handler;
        // 0x113 and 0x1113 both land on chain 0x13, which is why Unlink and the dispatch compare
        // Msg as well.
        Push(m_messageHooks[msg % 256], hook);
    }
}

void TPrivateHookManager::RemoveMessageHooks(const void* key, std::span<const uint32_t> messages,
                                             const TBeforeHookHandler& handler) {
    for (uint32_t msg : messages) {
        TMsgHook* hook = Unlink(m_messageHooks[msg % 256], key, msg, true, &handler, nullptr);
        Assert(hook != nullptr, "UnHook error");
        hook->Release();
    }
}

void TPrivateHookManager::DispatchBefore(const void* key, HWND window, bool& handled,
                                         TWinMessage& message) {
    // Snapshot first: a handler may take out any hook, also the one the walk would go to
    // next; held hooks stay valid and their Removed flag says whether they still run.
    THookSnapshot snapshot;
    for (TMsgHook* hook = m_windowHooks; hook; hook = hook->Next)
        if (hook->Key == key)
            snapshot.Take(hook);
    // message.Msg selects the hooks before the first handler runs, so a handler that changes it
    // does not change which hooks follow.
    for (TMsgHook* hook = m_messageHooks[message.Msg % 256]; hook; hook = hook->Next)
        if (hook->Key == key && hook->Msg == message.Msg)
            snapshot.Take(hook);
    for (TMsgHook* hook : snapshot.Hooks)
        if (!hook->Removed)
            hook->Before(window, message, handled);
}

void TPrivateHookManager::AddAfterHook(const void* key, const TAfterHookHandler& handler) {
    auto* hook = new TMsgHook;
    hook->Key = key;
    hook->After = handler;
    Push(m_afterHooks, hook);
}

void TPrivateHookManager::RemoveAfterHook(const void* key, const TAfterHookHandler& handler) {
    TMsgHook* hook = Unlink(m_afterHooks, key, 0, false, nullptr, &handler);
    Assert(hook != nullptr, "After hook not found");
    hook->Release();
}

void TPrivateHookManager::DispatchAfter(const void* key, HWND window, TWinMessage& message) {
    THookSnapshot snapshot;
    for (TMsgHook* hook = m_afterHooks; hook; hook = hook->Next)
        if (hook->Key == key)
            snapshot.Take(hook);
    for (TMsgHook* hook : snapshot.Hooks)
        if (!hook->Removed)
            hook->After(window, message);
}

int32_t TPrivateHookManager::HookCount() const {
    int32_t count = 0;
    auto countChain = [&count](const TMsgHook* hook) {
        for (; hook; hook = hook->Next)
            ++count;
    };
    countChain(m_windowHooks);
    countChain(m_afterHooks);
    for (const TMsgHook* head : m_messageHooks)
        countChain(head);
    return count;
}

void InitializeHooksUnit() {
    HookManager();
}

void FinalizeHooksUnit() {
    std::lock_guard<std::mutex> guard(g_managerLock);
    // exchange empties the pointer before the manager is freed, so a second call finds null and
    // does nothing. A later HookManager call makes a new manager, whose numbers start at 5121
    // again.
    if (TPrivateHookManager* manager = g_manager.exchange(nullptr))
        manager->Free();
}

TPrivateHookManager& HookManager() {
    TPrivateHookManager* manager = g_manager.load();
    if (manager)
        return *manager;
    std::lock_guard<std::mutex> guard(g_managerLock);
    // Another thread may have made the manager between the first load and the lock; without this
    // second look it would be replaced, along with the hooks already added to it.
    manager = g_manager.load();
    if (!manager) {
        manager = new TPrivateHookManager;
        g_manager.store(manager);
    }
    return *manager;
}
