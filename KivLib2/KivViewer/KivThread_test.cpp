/*
 * Tests the queue first without a worker thread, then inside a running one. In the queue tests the
 * test's own thread plays the worker by calling ProcessMessages, while extra threads do the
 * blocking sends. Ownership is checked by counting payload destructors, and order by the codes the
 * handlers record.
 */
#include "KivLib2/KivViewer/KivThread.h"

#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A payload that counts its frees.
struct TPayload : TCommonObject {
    // Keeps a reference to the counter, so the counter must be declared before the payload and
    // outlive it.
    explicit TPayload(std::atomic<int>& freed) : Freed(freed) {}
    ~TPayload() override { ++Freed; }
    std::atomic<int>& Freed;
};

// The code is recorded and handled is set before the exception is raised, so a failing message
// still shows in Codes and its handled value still counts.
struct TRecorder {
    std::vector<int32_t> Codes;
    int32_t Raise = -1; // the code whose handling raises
    bool Handle = false;
    void OnMessage(TThreadEventList*, int32_t code, bool& handled, TCommonObject*) {
        Codes.push_back(code);
        handled = Handle;
        if (code == Raise)
            throw Exception("handler fails");
    }
};

// A posted payload is freed exactly once on each path. Posting to a closed queue frees it inside
// Post, so the count is already 1 there; the other rows free it when the queue is processed or
// closed. The last row also closes the queue twice, which must change nothing.
TEST(TThreadEventList, PostedPayloadsBelongToTheQueue) {
    struct TCase {
        const char* What;
        bool CloseBefore, Process;
        int FreedAfterPost, FreedAtEnd;
    } cases[] = {
        {"handled", false, true, 0, 1},
        {"dropped by a close", false, false, 0, 1},
        {"posted to a closed queue", true, false, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::atomic<int> freed{0};
        TRecorder rec;
        TOwned<TThreadEventList> list(
            new TThreadEventList(TThreadMessageHandler::Bind<&TRecorder::OnMessage>(&rec)));
        if (c.CloseBefore)
            list->Close();
        list->Post(7, new TPayload(freed));
        EXPECT_EQ(freed, c.FreedAfterPost);
        if (c.Process)
            list->ProcessMessages();
        else
            list->Close();
        EXPECT_EQ(freed, c.FreedAtEnd);
        EXPECT_EQ(rec.Codes.size(), c.Process ? 1u : 0u);
        EXPECT_TRUE(c.Process || list->IsClosed());
    }
}

TEST(TThreadEventList, SendWaitsForTheWorkerAndKeepsThePayload) {
    std::atomic<int> freed{0};
    TRecorder rec;
    TOwned<TThreadEventList> list(
        new TThreadEventList(TThreadMessageHandler::Bind<&TRecorder::OnMessage>(&rec)));
    // Lives on the stack, so the queue must never free it. The counter is still 0 at the last
    // check because the payload is destroyed only after that.
    TPayload payload(freed);
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        list->Send(5, &payload);
        returned = true;
    });
    // Waits until the message is queued. The 20 ms that follow give a Send that does not block the
    // time to return and be noticed.
    while (list->Count() == 0)
        SleepMs(1);
    SleepMs(20);
    EXPECT_FALSE(returned);
    list->ProcessMessages();
    sender.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(rec.Codes, std::vector<int32_t>{5});
    EXPECT_EQ(freed, 0);
}

TEST(TThreadEventList, CloseReleasesWaitingSenders) {
    std::atomic<int> freed{0};
    TOwned<TThreadEventList> list(new TThreadEventList);
    std::vector<std::unique_ptr<TPayload>> payloads;
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        payloads.emplace_back(new TPayload(freed));
        senders.emplace_back([&, i] { list->Send(i, payloads[i].get()); });
    }
    // All four must be in the queue before the close; a later one would be turned away at once and
    // would not test the waking.
    while (list->Count() < 4)
        SleepMs(1);
    list->Close();
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(freed, 0);              // sent payloads are not the queue's
    list->Send(9, payloads[0].get()); // a closed queue: returns at once
    EXPECT_EQ(freed, 0);
}

// Two failures are mixed into one pass: the message handler raises on code 2 and a registered
// handler on code 3. When the message handler passes messages on, its failure on 2 does not keep
// the registered handler from seeing 2.
TEST(TThreadEventList, ExceptionInAHandlerIsSwallowed) {
    struct TCase {
        bool Handle; // the message handler takes the message or passes it on
    } cases[] = {{true}, {false}};
    for (const TCase& c : cases) {
        std::atomic<int> freed{0};
        TRecorder rec;
        rec.Raise = 2;
        rec.Handle = c.Handle;
        TOwned<TThreadEventList> list(
            new TThreadEventList(TThreadMessageHandler::Bind<&TRecorder::OnMessage>(&rec)));
        std::vector<int32_t> registered;
        struct TOnFire {
            std::vector<int32_t>* Seen;
            void Fire(TCommonObject*, int32_t id, TCommonObject*) {
                Seen->push_back(id);
                if (id == 3)
                    throw Exception("registered handler fails");
            }
        } onFire{&registered};
        for (int32_t id : {1, 2, 3, 4})
            list->AddHandler(id, TEventHandler::Bind<&TOnFire::Fire>(&onFire));
        for (int32_t id : {1, 2, 3, 4})
            list->Post(id, new TPayload(freed));
        // The fifth message is sent and hits the raising code 3, so the join below shows that a
        // sender is woken even when handling failed.
        TPayload sent(freed);
        std::thread sender([&] { list->Send(3, &sent); });
        // Waiting for all five puts the send behind the four posts and into the same pass, which
        // fixes the expected order 1, 2, 3, 4, 3.
        while (list->Count() < 5)
            SleepMs(1);
        list->ProcessMessages();
        sender.join();
        EXPECT_EQ(rec.Codes, (std::vector<int32_t>{1, 2, 3, 4, 3}));
        // The four posted payloads are freed, the sent one is not.
        EXPECT_EQ(freed, 4);
        if (c.Handle)
            EXPECT_TRUE(registered.empty());
        else
            EXPECT_EQ(registered, (std::vector<int32_t>{1, 2, 3, 4, 3}));
    }
}

class TCountingThread : public TKivThread {
public:
    std::atomic<int> Passes{0}, Started{0}, Stopped{0}, Handled{0};
    int RaiseAfter = -1;
    // The worker calls this class's overrides and counters, so it has to end before they are
    // destroyed.
    ~TCountingThread() override { StopAndWait(); }

protected:
    void ThreadStarted() override { ++Started; }
    // Counts before the base clears the running flag, so whoever sees Running() as false also
    // finds the count raised.
    void ThreadStopped() override {
        ++Stopped;
        TKivThread::ThreadStopped();
    }
    void HandleEvent(TThreadEventList*, int32_t, bool& handled, TCommonObject*) override {
        ++Handled;
        handled = true;
    }
    void MainLoop() override {
        Events().ProcessMessages();
        // Passes is raised first, so a value of 3 ends the loop in the third pass. The default -1
        // lets it run until it is stopped.
        if (++Passes == RaiseAfter)
            throw EAbort("worker fails");
        SleepMs(1);
    }
};

TEST(TKivThread, LifeCycle) {
    TCountingThread t;
    EXPECT_FALSE(t.Running());
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(t.Running());
    // Send returns after the message was handled, so the two counts below can be read without
    // waiting: the start hook runs before the first pass.
    t.Events().Send(1, nullptr);
    EXPECT_EQ(t.Handled, 1);
    EXPECT_EQ(t.Started, 1);
    t.StopAndWait();
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.Stopped, 1);
    EXPECT_TRUE(t.Events().IsClosed());
    std::atomic<int> freed{0};
    t.Events().Post(2, new TPayload(freed)); // after the stop: freed at once
    EXPECT_EQ(freed, 1);
}

TEST(TKivThread, AnExceptionFromTheLoopClosesTheQueueAndClearsTheFlag) {
    TCountingThread t;
    t.RaiseAfter = 3;
    ASSERT_TRUE(t.Start());
    // Polls for about two seconds at most, so a flag that is never cleared fails the test instead
    // of hanging it.
    for (int i = 0; i < 2000 && t.Running(); ++i)
        SleepMs(1);
    EXPECT_FALSE(t.Running());
    // Can be checked at once, because Execute closes the queue before the flag is cleared.
    EXPECT_TRUE(t.Events().IsClosed());
    // A sender is never left blocked on the dead worker.
    t.Events().Send(1, nullptr);
    EXPECT_EQ(t.Handled, 0);
    EXPECT_TRUE(t.WaitForEndMs(2000));
}

} // namespace
