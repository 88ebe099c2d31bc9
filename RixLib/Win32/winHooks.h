// The hook manager: message hooks that objects register for the windows they own (keyed by
// the owning object), run by every window procedure of the system before ("before" hooks,
// which may mark the message handled) and after its own handling ("after" hooks); and the
// private message numbers of the system. Windows-bound.
//
// Contract: hooks are added, removed and run on the main thread, inside window procedures;
// there is no lock (only the private-message counter may be stepped from any thread).
// A handler may add and remove hooks, its own and others', while a dispatch runs: the
// dispatch calls only the hooks that were registered when it began and are still
// registered when their turn comes. A handler's exception propagates to the window
// procedure that dispatched (after the dispatch's holds are dropped).
#pragma once

#include "RixLib/Win32/winWndAPI.h"

#include "RixLib/Win32/tyrKeyState.h"
#include "RixLib/rixMethod.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <span>

// before (window, message record, var handled); after (window, message record).
using TBeforeHookHandler = TMethodOf<void(HWND window, TWinMessage& message, bool& handled)>;
using TAfterHookHandler = TMethodOf<void(HWND window, TWinMessage& message)>;

// The first private message number is one above this.
constexpr uint32_t PrivateMessageBase = 5120;

// One hook of a chain (chains run newest first).
class TMsgHook : public TCommonRefObject {
public:
    const void* Key = nullptr;
    uint32_t Msg = 0; // per-message hooks only
    TBeforeHookHandler Before;
    TAfterHookHandler After;
    TMsgHook* Next = nullptr;
    bool Removed = false;
};

class THookManager : public TCommonObject {
public:
    virtual uint32_t NewPrivateMessage() = 0;
    virtual uint32_t RegisterPrivateMessage(WideStringView name) = 0;
    virtual void AddWindowHook(const void* key, const TBeforeHookHandler& handler) = 0;
    virtual void RemoveWindowHook(const void* key, const TBeforeHookHandler& handler) = 0;
    virtual void AddMessageHooks(const void* key, std::span<const uint32_t> messages,
                                 const TBeforeHookHandler& handler) = 0;
    virtual void RemoveMessageHooks(const void* key, std::span<const uint32_t> messages,
                                    const TBeforeHookHandler& handler) = 0;
    virtual void DispatchBefore(const void* key, HWND window, bool& handled,
                                TWinMessage& message) = 0;
    virtual void AddAfterHook(const void* key, const TAfterHookHandler& handler) = 0;
    virtual void RemoveAfterHook(const void* key, const TAfterHookHandler& handler) = 0;
    virtual void DispatchAfter(const void* key, HWND window, TWinMessage& message) = 0;
};

class TPrivateHookManager : public THookManager {
public:
    ~TPrivateHookManager() override;
    void Dispose() override;

    // The counter after an atomic increment: 5121 first.
    uint32_t NewPrivateMessage() override;
    // The number kept for the name, taking a new one the first time.
    uint32_t RegisterPrivateMessage(WideStringView name) override;
    // A hook for all messages of the key.
    void AddWindowHook(const void* key, const TBeforeHookHandler& handler) override;
    // Removals take out the newest matching hook; none is a failed assertion ("UnHook
    // error" for per-message hooks).
    void RemoveWindowHook(const void* key, const TBeforeHookHandler& handler) override;
    // One hook per message number, on the chain of its number modulo 256.
    void AddMessageHooks(const void* key, std::span<const uint32_t> messages,
                         const TBeforeHookHandler& handler) override;
    void RemoveMessageHooks(const void* key, std::span<const uint32_t> messages,
                            const TBeforeHookHandler& handler) override;
    // The all-messages hooks of the key, then the hooks of the key for this exact message;
    // every one runs, also after one has set handled.
    void DispatchBefore(const void* key, HWND window, bool& handled, TWinMessage& message) override;
    void AddAfterHook(const void* key, const TAfterHookHandler& handler) override;
    void RemoveAfterHook(const void* key, const TAfterHookHandler& handler) override;
    void DispatchAfter(const void* key, HWND window, TWinMessage& message) override;

    // How many hooks are registered (all chains).
    int32_t HookCount() const;

private:
    static void Push(TMsgHook*& head, TMsgHook* hook);
    static TMsgHook* Unlink(TMsgHook*& head, const void* key, uint32_t msg, bool perMessage,
                            const TBeforeHookHandler* before, const TAfterHookHandler* after);
    static void FreeChain(TMsgHook*& head);

    std::atomic<uint32_t> m_counter{PrivateMessageBase};
    std::map<WideString, uint32_t> m_named;
    std::array<TMsgHook*, 256> m_messageHooks{};
    TMsgHook* m_windowHooks = nullptr;
    TMsgHook* m_afterHooks = nullptr;
};

// The global hook manager: made by InitializeHooksUnit (or on first use), freed by
// FinalizeHooksUnit.
void InitializeHooksUnit();
void FinalizeHooksUnit();
TPrivateHookManager& HookManager();
