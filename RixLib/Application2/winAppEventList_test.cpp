#include "RixLib/Application2/winApplication.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A payload that counts its destruction and remembers being handled.
struct TPayload : TCommonObject {
    std::atomic<int>* Freed;
    int Value;
    std::atomic<bool> Handled{false};
    TPayload(std::atomic<int>* freed, int value) : Freed(freed), Value(value) {}
    ~TPayload() override { ++*Freed; }
};

// Handler object on the application: logs the payload values, checks the thread.
struct TQueueHandler {
    std::vector<int> Values;
    std::atomic<int> Calls{0};
    std::atomic<int> OffMainThread{0};
    TCommonObject* LastSender = nullptr;
    DWORD MainThread = GetCurrentThreadId();
    void Handle(TCommonObject* sender, int32_t, TCommonObject* data) {
        ++Calls;
        LastSender = sender;
        if (GetCurrentThreadId() != MainThread)
            ++OffMainThread;
        if (auto* p = dynamic_cast<TPayload*>(data)) {
            Values.push_back(p->Value);
            p->Handled = true;
        }
    }
    TEventHandler Method() { return TEventHandler::Bind<&TQueueHandler::Handle>(this); }
};

// Dispatches what the thread has queued (stale messages of destroyed windows included).
void PumpAll() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT)
            DispatchMessageW(&message);
}

class AppQueue : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeApplicationUnit();
        m_app = CreateApplication();
        m_app->Initialize();
        m_id = m_app->NewEventId();
        m_app->AddHandler(m_id, m_handler.Method());
    }
    void TearDown() override {
        if (!m_app->Finalized())
            m_app->Finalize();
        m_app->Free();
        PumpAll();
        TakeCapturedDebugOutput();
    }
    TRixApplication* m_app = nullptr;
    int32_t m_id = 0;
    TQueueHandler m_handler;
    std::atomic<int> m_freed{0};
};

} // namespace

TEST_F(AppQueue, TheQueueTakesTheFirstPrivateMessage) {
    EXPECT_EQ(AppEventListMessage(), 5121u);
}

TEST_F(AppQueue, PostedEventFiresOnTheMainThreadAndFreesItsData) {
    m_app->Post(m_id, new TPayload(&m_freed, 7));
    EXPECT_EQ(m_handler.Calls, 0); // nothing runs before the message is dispatched
    EXPECT_EQ(m_app->Queue()->QueuedCount(), 1);
    PumpAll();
    EXPECT_EQ(m_handler.Values, (std::vector<int>{7}));
    EXPECT_EQ(m_handler.LastSender, m_app->Queue());
    EXPECT_EQ(m_freed, 1);
    EXPECT_EQ(m_app->Queue()->QueuedCount(), 0);
}

TEST_F(AppQueue, SendFromTheMainThreadRunsAtOnceAndKeepsTheData) {
    TPayload payload(&m_freed, 3);
    m_app->Send(m_id, &payload);
    EXPECT_TRUE(payload.Handled);
    EXPECT_EQ(m_handler.Values, (std::vector<int>{3}));
    EXPECT_EQ(m_freed, 0);
}

// Several workers post and send while the main thread runs the loop: every send returns
// only after its handler ran, every posted payload is freed, and every handler ran on the
// main thread.
TEST_F(AppQueue, WorkersPostAndSendToTheMainThread) {
    constexpr int Workers = 6;
    constexpr int PerWorker = 40;
    std::atomic<int> sendsSeenUnhandled{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < Workers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < PerWorker; ++i) {
                int value = w * 1000 + i;
                if (i % 2) {
                    m_app->Post(m_id, new TPayload(&m_freed, value));
                } else {
                    std::atomic<int> freed{0};
                    TPayload payload(&freed, value);
                    m_app->Send(m_id, &payload);
                    if (!payload.Handled)
                        ++sendsSeenUnhandled;
                }
            }
            if (++finished == Workers)
                m_app->Terminate();
        });
    m_app->Run();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(sendsSeenUnhandled, 0);
    EXPECT_EQ(m_handler.Calls, Workers * PerWorker);
    EXPECT_EQ(m_handler.OffMainThread, 0);
    EXPECT_EQ(m_freed, Workers * PerWorker / 2);
    EXPECT_TRUE(m_app->Finalized());
    EXPECT_EQ(m_app->Queue()->QueuedCount(), 0);
    // Each worker's posted events arrive in the order it posted them (a sent event may
    // overtake posted ones: the system delivers sent messages first).
    std::vector<int> last(Workers, -1);
    for (int v : m_handler.Values) {
        if (v % 2 == 0)
            continue;
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST_F(AppQueue, SentEventOvertakesPostedOnesInADrain) {
    m_app->Post(m_id, new TPayload(&m_freed, 1));
    m_app->Post(m_id, new TPayload(&m_freed, 2));
    std::atomic<int> freed{0};
    TPayload sent(&freed, 3);
    std::thread worker([&] { m_app->Send(m_id, &sent); });
    while (m_app->Queue()->QueuedCount() < 3)
        Sleep(1);
    m_app->Queue()->Drain();
    worker.join();
    EXPECT_EQ(m_handler.Values, (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(m_freed, 2);
    // The messages of the drained events find nothing queued and fire nothing.
    PumpAll();
    EXPECT_EQ(m_handler.Calls, 3);
}

TEST_F(AppQueue, SendThatCannotReachItsWindowLeavesTheQueue) {
    TPayload payload(&m_freed, 5);
    HWND notAWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF4321));
    EXPECT_THROW(m_app->Queue()->Send(notAWindow, m_id, &payload), EAbort);
    EXPECT_EQ(m_app->Queue()->QueuedCount(), 0);
    m_app->Queue()->Drain();
    EXPECT_EQ(m_handler.Calls, 0);
    EXPECT_EQ(m_freed, 0); // the data stayed the caller's
}

TEST_F(AppQueue, PostThatCannotReachItsWindowWaitsForTheDrain) {
    HWND notAWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF4321));
    m_app->Queue()->Post(notAWindow, m_id, new TPayload(&m_freed, 8));
    EXPECT_EQ(m_app->Queue()->QueuedCount(), 1);
    m_app->Queue()->Drain();
    EXPECT_EQ(m_handler.Values, (std::vector<int>{8}));
    EXPECT_EQ(m_freed, 1);
}

TEST_F(AppQueue, ClosedQueueDiscardsPostsAndReturnsFromSends) {
    m_app->Finalize();
    EXPECT_TRUE(m_app->Queue()->Closed());
    m_app->Post(m_id, new TPayload(&m_freed, 1));
    EXPECT_EQ(m_freed, 1);
    TPayload payload(&m_freed, 2);
    std::thread worker([&] { m_app->Send(m_id, &payload); });
    worker.join(); // returns although nobody handles it
    PumpAll();
    EXPECT_EQ(m_handler.Calls, 0);
    EXPECT_FALSE(payload.Handled);
    EXPECT_EQ(m_freed, 1);
}
