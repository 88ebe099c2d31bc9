/*
 * Checks the hook manager through its global instance: message numbers, call order, matching by
 * key and number, removal during a dispatch, failed removals and exceptions. A THookObject writes
 * its name to a log when called, so a test compares that log with the expected order. The manager
 * outlives a test while its hooks point at objects on the test's stack, so the tests take out the
 * hooks they added before they end.
 */
#include "RixLib/Win32/winHooks.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A hook object: logs its name, may set handled, change the result, remove hooks or raise.
struct THookObject {
    std::string Name;
    std::vector<std::string>* Log;
    bool SetHandled = false;
    int32_t SetResult = 0;
    bool Raise = false;
    std::vector<std::pair<const void*, THookObject*>> RemoveWindowHooks;
    std::vector<std::pair<const void*, THookObject*>> RemoveMessageHooks;
    // The one message number used for all entries of RemoveMessageHooks.
    uint32_t RemoveMessage = 0;

    THookObject(std::string name, std::vector<std::string>* log)
        : Name(std::move(name)), Log(log) {}

    // The star records handled as it came in, before this hook sets it. Raise is looked at last,
    // so the log entry and the removals are done by the time the exception leaves.
    void Before(HWND, TWinMessage& message, bool& handled) {
        Log->push_back(Name + (handled ? "*" : ""));
        if (SetHandled)
            handled = true;
        if (SetResult)
            message.Result = SetResult;
        for (auto& [key, object] : RemoveWindowHooks)
            HookManager().RemoveWindowHook(key, object->BeforeMethod());
        // Emptied so that another call does not ask for the same removals again, which would fail
        // the assertion.
        RemoveWindowHooks.clear();
        for (auto& [key, object] : RemoveMessageHooks)
            HookManager().RemoveMessageHooks(key, {&RemoveMessage, 1}, object->BeforeMethod());
        RemoveMessageHooks.clear();
        if (Raise)
            throw EConvertError("hook fault");
    }
    void After(HWND, TWinMessage& message) {
        Log->push_back(Name + " after " + std::to_string(message.Result));
    }
    // Each call makes a new handler, and removal still finds the registered one, because Unlink
    // compares handlers by value.
    TBeforeHookHandler BeforeMethod() {
        return TBeforeHookHandler::Bind<&THookObject::Before>(this);
    }
    TAfterHookHandler AfterMethod() { return TAfterHookHandler::Bind<&THookObject::After>(this); }
};

// Only the addresses are used; they give two distinct keys.
int g_keyA, g_keyB;
const void* const KeyA = &g_keyA;
const void* const KeyB = &g_keyB;

} // namespace

TEST(Hooks, PrivateMessagesCountUpAndNamesKeepTheirNumber) {
    uint32_t first = HookManager().NewPrivateMessage();
    // The manager is shared with the other tests, so the counter may have moved already and only a
    // lower bound is certain.
    EXPECT_GT(first, PrivateMessageBase);
    EXPECT_EQ(HookManager().NewPrivateMessage(), first + 1);
    uint32_t named = HookManager().RegisterPrivateMessage(u"KivHookTest");
    // The two calls above took first and first + 1.
    EXPECT_EQ(named, first + 2);
    EXPECT_EQ(HookManager().RegisterPrivateMessage(u"KivHookTest"), named);
    EXPECT_EQ(HookManager().RegisterPrivateMessage(u"KivHookTest2"), named + 1);
}

TEST(Hooks, NewestBeforeHookRunsFirstAndAllRunAfterHandled) {
    std::vector<std::string> log;
    THookObject a("A", &log), b("B", &log), other("X", &log);
    b.SetHandled = true;
    HookManager().AddWindowHook(KeyA, a.BeforeMethod());
    HookManager().AddWindowHook(KeyA, b.BeforeMethod());
    // Registered under the other key, so X must be missing from the log.
    HookManager().AddWindowHook(KeyB, other.BeforeMethod());
    TWinMessage message{0x200, 0, 0, 0};
    bool handled = false;
    HookManager().DispatchBefore(KeyA, nullptr, handled, message);
    EXPECT_TRUE(handled);
    EXPECT_EQ(log, (std::vector<std::string>{"B", "A*"})); // A sees B's handled
    HookManager().RemoveWindowHook(KeyA, a.BeforeMethod());
    HookManager().RemoveWindowHook(KeyA, b.BeforeMethod());
    HookManager().RemoveWindowHook(KeyB, other.BeforeMethod());
}

// 0x113, 0x1113 and 0x2113 all leave 0x13 modulo 256, so the three cases walk the same chain and
// only the exact number tells them apart. No hook is added for 0x2113, which leaves just the
// all-messages hook to run.
TEST(Hooks, MessageHooksShareChainsButMatchTheirNumber) {
    std::vector<std::string> log;
    THookObject timer("0x113", &log), high("0x1113", &log), all("all", &log);
    const uint32_t low[] = {0x113};
    const uint32_t highs[] = {0x1113};
    HookManager().AddMessageHooks(KeyA, low, timer.BeforeMethod());
    HookManager().AddMessageHooks(KeyA, highs, high.BeforeMethod());
    HookManager().AddWindowHook(KeyA, all.BeforeMethod());
    struct TCase {
        uint32_t Msg;
        std::vector<std::string> Expected;
    };
    const TCase cases[] = {
        {0x113, {"all", "0x113"}}, // the all-messages hooks come first
        {0x1113, {"all", "0x1113"}},
        {0x2113, {"all"}},
    };
    for (const TCase& c : cases) {
        log.clear();
        TWinMessage message{c.Msg, 0, 0, 0};
        bool handled = false;
        HookManager().DispatchBefore(KeyA, nullptr, handled, message);
        EXPECT_EQ(log, c.Expected) << std::hex << c.Msg;
    }
    log.clear();
    // A number that has a hook, but sent under KeyB: the key must match on both chains before
    // anything runs.
    TWinMessage message{0x113, 0, 0, 0};
    bool handled = false;
    HookManager().DispatchBefore(KeyB, nullptr, handled, message);
    EXPECT_TRUE(log.empty());
    HookManager().RemoveMessageHooks(KeyA, low, timer.BeforeMethod());
    HookManager().RemoveMessageHooks(KeyA, highs, high.BeforeMethod());
    HookManager().RemoveWindowHook(KeyA, all.BeforeMethod());
}

TEST(Hooks, AfterHooksSeeTheResult) {
    std::vector<std::string> log;
    THookObject a("A", &log), b("B", &log);
    HookManager().AddAfterHook(KeyA, a.AfterMethod());
    HookManager().AddAfterHook(KeyA, b.AfterMethod());
    // The fourth value is Result, which the after hooks print.
    TWinMessage message{0x10, 0, 0, 42};
    HookManager().DispatchAfter(KeyA, nullptr, message);
    EXPECT_EQ(log, (std::vector<std::string>{"B after 42", "A after 42"}));
    HookManager().RemoveAfterHook(KeyA, a.AfterMethod());
    HookManager().RemoveAfterHook(KeyA, b.AfterMethod());
    // This hook was taken out two lines earlier, so the second removal finds nothing and the
    // assertion throws.
    EXPECT_THROW(HookManager().RemoveAfterHook(KeyA, a.AfterMethod()), EAbort);
}

// A hook that takes out itself and the hook the walk would reach next: the next one does
// not run, the walk goes on with the rest, and nothing freed is touched.
TEST(Hooks, HookRemovingItselfAndItsNeighbour) {
    struct TCase {
        const char* What;
        bool PerMessage;
    };
    const TCase cases[] = {{"all-messages hooks", false}, {"per-message hooks", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Counts are compared with this start value because the chains belong to the shared
        // manager.
        int32_t before = HookManager().HookCount();
        std::vector<std::string> log;
        THookObject first("1", &log), second("2", &log), third("3", &log);
        const uint32_t msg = 0x345;
        auto add = [&](THookObject& h) {
            if (c.PerMessage)
                HookManager().AddMessageHooks(KeyA, {&msg, 1}, h.BeforeMethod());
            else
                HookManager().AddWindowHook(KeyA, h.BeforeMethod());
        };
        add(first);
        add(second);
        add(third); // walk order: 3, 2, 1
        auto& list = c.PerMessage ? third.RemoveMessageHooks : third.RemoveWindowHooks;
        third.RemoveMessage = msg;
        // While 3 runs it unlinks itself and then 2, the hook after it; the snapshot already holds
        // both.
        list.push_back({KeyA, &third});
        list.push_back({KeyA, &second});
        TWinMessage message{msg, 0, 0, 0};
        bool handled = false;
        HookManager().DispatchBefore(KeyA, nullptr, handled, message);
        // 2 was collected for this dispatch, but it was marked Removed before its turn came, so 1
        // follows directly.
        EXPECT_EQ(log, (std::vector<std::string>{"3", "1"}));
        // Three hooks added and two removed leave one more than at the start.
        EXPECT_EQ(HookManager().HookCount(), before + 1);
        log.clear();
        HookManager().DispatchBefore(KeyA, nullptr, handled, message);
        EXPECT_EQ(log, (std::vector<std::string>{"1"}));
        if (c.PerMessage)
            HookManager().RemoveMessageHooks(KeyA, {&msg, 1}, first.BeforeMethod());
        else
            HookManager().RemoveWindowHook(KeyA, first.BeforeMethod());
        EXPECT_EQ(HookManager().HookCount(), before);
    }
}

TEST(Hooks, RemovingAnUnknownHookIsAnAssertion) {
    std::vector<std::string> log;
    THookObject a("A", &log);
    const uint32_t msg = 0x113;
    try {
        HookManager().RemoveMessageHooks(KeyA, {&msg, 1}, a.BeforeMethod());
        // Reached only when the removal did not throw.
        ADD_FAILURE() << "no assertion";
    } catch (const EAbort& e) {
        EXPECT_NE(e.Message().find("UnHook error"), std::string::npos) << e.Message();
    }
    EXPECT_THROW(HookManager().RemoveWindowHook(KeyA, a.BeforeMethod()), EAbort);
    // The wrong number of a registered hook is not found either.
    const uint32_t other = 0x1113;
    HookManager().AddMessageHooks(KeyA, {&msg, 1}, a.BeforeMethod());
    // 0x1113 shares the chain of 0x113, and key and handler agree, so the number alone makes this
    // removal fail.
    EXPECT_THROW(HookManager().RemoveMessageHooks(KeyA, {&other, 1}, a.BeforeMethod()), EAbort);
    // The failed attempt left the hook registered; otherwise this call would throw too.
    HookManager().RemoveMessageHooks(KeyA, {&msg, 1}, a.BeforeMethod());
}

// B is newer and runs first; it logs and then throws, so A is not called. A throw unregisters
// nothing, which is why both removals at the end succeed and bring the count back to its start
// value.
TEST(Hooks, ExceptionLeavesTheDispatchAndDropsItsHolds) {
    int32_t before = HookManager().HookCount();
    std::vector<std::string> log;
    THookObject a("A", &log), b("B", &log);
    b.Raise = true;
    HookManager().AddWindowHook(KeyA, a.BeforeMethod());
    HookManager().AddWindowHook(KeyA, b.BeforeMethod());
    TWinMessage message{1, 0, 0, 0};
    bool handled = false;
    EXPECT_THROW(HookManager().DispatchBefore(KeyA, nullptr, handled, message), EConvertError);
    EXPECT_EQ(log, (std::vector<std::string>{"B"}));
    HookManager().RemoveWindowHook(KeyA, b.BeforeMethod());
    HookManager().RemoveWindowHook(KeyA, a.BeforeMethod());
    EXPECT_EQ(HookManager().HookCount(), before);
}
