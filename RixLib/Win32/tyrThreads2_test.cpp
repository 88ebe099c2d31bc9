#include "RixLib/Win32/tyrThreads2.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#elif defined(__GLIBC__)
#include <pthread.h>
#endif

namespace {

// The test main captures the debugger output and the message boxes; reports take the box
// path (not the console's standard error) while these tests run.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        TakeCapturedDebugOutput();
        TakeCapturedMessageBoxes();
        m_oldConsole = IsConsoleProgram();
        SetConsoleProgram(false);
    }
    void TearDown() override { SetConsoleProgram(m_oldConsole); }
    // Takes the captured debugger lines into the ones seen so far.
    bool DebugLineContains(const std::u16string& part) {
        for (auto& line : TakeCapturedDebugOutput())
            m_lines.push_back(line);
        for (auto& line : m_lines)
            if (line.find(part) != std::u16string::npos)
                return true;
        return false;
    }
    void ForgetLines() {
        TakeCapturedDebugOutput();
        m_lines.clear();
    }
    static std::vector<TMessageBoxCall> Boxes() { return TakeCapturedMessageBoxes(); }

private:
    std::vector<std::u16string> m_lines;
    bool m_oldConsole = true;
};

// ---- TEvent --------------------------------------------------------------------------------

TEST(TEvent, ManualResetStates) {
    struct TCase {
        const char* Shows;
        int Sets, ResetsAfter;
        bool Signalled;
    };
    const TCase cases[] = {
        {"a new event is not signalled", 0, 0, false},
        {"a set event stays signalled over waits (manual reset)", 1, 0, true},
        {"setting twice is the same as once", 2, 0, true},
        {"reset clears a set event", 1, 1, false},
    };
    for (const TCase& c : cases) {
        TOwned<TEvent> event(new TEvent);
        for (int i = 0; i < c.Sets; ++i)
            event->SetEvent();
        for (int i = 0; i < c.ResetsAfter; ++i)
            event->ResetEvent();
        EXPECT_EQ(event->WaitFor(0), c.Signalled) << c.Shows;
        EXPECT_EQ(event->WaitFor(0), c.Signalled) << c.Shows << " (second wait)";
    }
}

TEST(TEvent, ReleasesEveryWaiterOnAnotherThread) {
    TOwned<TEvent> event(new TEvent);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (event->WaitForever())
                ++woken;
        });
    event->SetEvent();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 3);
}

// ---- Locks ---------------------------------------------------------------------------------

// Counts with a plain int under the lock from several threads; any lost update shows a lock
// that let two threads in.
template <class TLock>
int CountUnder(TLock& lock) {
    int total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                lock.Enter();
                total = total + 1;
                lock.Leave();
            }
        });
    for (auto& t : threads)
        t.join();
    return total;
}

TEST(TCriticalSection, ExcludesAndIsRecursive) {
    TOwned<TCriticalSection> section(new TCriticalSection);
    EXPECT_EQ(CountUnder(*section), 80000);
    section->Enter();
    section->Enter(); // the owner may enter again
    section->Leave();
    section->Leave();
    std::thread other([&] {
        section->Enter();
        section->Leave();
    });
    other.join(); // would hang when the nested enters were not both left
}

TEST(TSafeCriticalSection, ExcludesAndSurvivesItsOwnersDeath) {
    TOwned<TSafeCriticalSection> lock(new TSafeCriticalSection);
    EXPECT_EQ(CountUnder(*lock), 80000);
    EXPECT_FALSE(lock->Abandoned());

    std::thread owner([&] { lock->Enter(); }); // ends holding it
    owner.join();
    lock->Enter();
    EXPECT_TRUE(lock->Abandoned());
    // The caller holds it now: another thread cannot get in until it is left.
    TOwned<TEvent> entered(new TEvent);
    std::thread other([&] {
        lock->Enter();
        entered->SetEvent();
        lock->Leave();
    });
    EXPECT_FALSE(entered->WaitFor(50));
    lock->Leave();
    other.join();
    EXPECT_TRUE(entered->WaitFor(0));
}

TEST(TSafeCriticalSection, TryEnterNeverWaits) {
    struct Row {
        const char* holder; // who holds the lock when TryEnter is asked
        bool taken;
    } rows[] = {{"nobody", true}, {"this thread", true}, {"another thread", false}};
    for (const Row& r : rows) {
        TOwned<TSafeCriticalSection> lock(new TSafeCriticalSection);
        TOwned<TEvent> held(new TEvent), done(new TEvent);
        std::thread other;
        const std::string who = r.holder;
        if (who == "this thread")
            lock->Enter();
        if (who == "another thread") {
            other = std::thread([&] {
                lock->Enter();
                held->SetEvent();
                done->WaitFor(WaitInfinite);
                lock->Leave();
            });
            ASSERT_TRUE(held->WaitFor(5000));
        }
        EXPECT_EQ(lock->TryEnter(), r.taken) << r.holder;
        if (r.taken)
            lock->Leave();
        if (who == "this thread")
            lock->Leave();
        done->SetEvent();
        if (other.joinable())
            other.join();
        // Left as often as entered: another thread gets it at once.
        bool free = false;
        std::thread([&] {
            free = lock->TryEnter();
            if (free)
                lock->Leave();
        }).join();
        EXPECT_TRUE(free) << r.holder;
    }
}

TEST(TMutex, AcquireResults) {
    TOwned<TMutex> mutex(new TMutex);
    bool abandoned = true;
    EXPECT_TRUE(mutex->Acquire(0, abandoned)) << "a free mutex is acquired at once";
    EXPECT_FALSE(abandoned);
    EXPECT_TRUE(mutex->Acquire(0, abandoned)) << "the owner acquires again";
    mutex->Leave();
    mutex->Leave();

    TOwned<TEvent> held(new TEvent), done(new TEvent);
    std::thread holder([&] {
        mutex->Enter();
        held->SetEvent();
        done->WaitForever();
        mutex->Leave();
    });
    held->WaitForever();
    abandoned = true;
    EXPECT_FALSE(mutex->Acquire(0, abandoned)) << "held by another thread: a time-out";
    EXPECT_FALSE(abandoned);
    done->SetEvent();
    holder.join();
    EXPECT_TRUE(mutex->Acquire(WaitInfinite, abandoned)) << "released properly";
    EXPECT_FALSE(abandoned);
    mutex->Leave();
    EXPECT_FALSE(mutex->Abandoned());
}

TEST(TMutex, AnOwnerThatDiedAnswersAbandonedForGood) {
    TOwned<TMutex> mutex(new TMutex);
    std::thread owner([&] { EXPECT_TRUE(mutex->Enter()); }); // ends without Leave
    owner.join();
    for (int i = 0; i < 3; ++i) {
        bool abandoned = false;
        EXPECT_FALSE(mutex->Acquire(WaitInfinite, abandoned)) << "call " << i;
        EXPECT_TRUE(abandoned) << "call " << i;
    }
    EXPECT_TRUE(mutex->Abandoned());
    // The abandoned mutex was released, so nobody is left blocked on it.
    std::thread other([&] {
        bool abandoned = false;
        EXPECT_FALSE(mutex->Acquire(WaitInfinite, abandoned));
        EXPECT_TRUE(abandoned);
    });
    other.join();
}

TEST(TInterlockedCounter, EveryIncrementGivesADistinctNewValue) {
    TOwned<TInterlockedCounter> counter(new TInterlockedCounter(5));
    EXPECT_EQ(counter->Increment(), 6);
    std::vector<std::vector<int32_t>> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i)
                seen[t].push_back(counter->Increment());
        });
    for (auto& t : threads)
        t.join();
    std::set<int32_t> all;
    for (auto& values : seen)
        all.insert(values.begin(), values.end());
    EXPECT_EQ(all.size(), 8000u);
    EXPECT_EQ(*all.begin(), 7);
    EXPECT_EQ(*all.rbegin(), 8006);
    EXPECT_EQ(counter->Value(), 8006);
}

// ---- TThread -------------------------------------------------------------------------------

// A worker whose run is steered by the test: it records its thread, waits for the gate
// (when one is given) and loops until told to stop (when asked to).
class TProbeThread : public TThread {
public:
    std::atomic<int> Runs{0};
    std::atomic<uint32_t> RunThread{0};
    std::atomic<bool> SawTerminated{false};
    TEvent* Gate = nullptr;
    bool LoopUntilStopped = false;
    std::atomic<bool>* SawTerminatedOut = nullptr; // outlives the object

protected:
    void Execute() override {
        ++Runs;
        RunThread = CurrentThreadId();
        if (Gate)
            Gate->WaitForever();
        while (LoopUntilStopped && !Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SawTerminated = Terminated();
        if (SawTerminatedOut)
            *SawTerminatedOut = SawTerminated.load();
    }
};

using ThreadStop = Reports;

TEST(TThread, RunsOnItsOwnThreadAndCanRunAgain) {
    TOwned<TProbeThread> thread(new TProbeThread);
    EXPECT_FALSE(thread->IsRunning()) << "never started";
    EXPECT_TRUE(thread->WaitForEndMs(0)) << "nothing to wait for before a start";
    ASSERT_TRUE(thread->Start());
    thread->WaitForEnd();
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->Runs.load(), 1);
    EXPECT_NE(thread->RunThread.load(), CurrentThreadId());
    ASSERT_TRUE(thread->Start()) << "an ended run may be started again";
    EXPECT_TRUE(thread->WaitForEndMs(WaitInfinite));
    EXPECT_EQ(thread->Runs.load(), 2);
}

TEST(TThread, StartWhileRunningChangesNothing) {
    TOwned<TEvent> gate(new TEvent);
    TOwned<TProbeThread> thread(new TProbeThread);
    thread->Gate = gate.get();
    ASSERT_TRUE(thread->Start());
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_FALSE(thread->Start());
    EXPECT_FALSE(thread->WaitForEndMs(20)) << "the run is still waiting at the gate";
    EXPECT_TRUE(thread->IsRunning());
    gate->SetEvent();
    thread->WaitForEnd();
    EXPECT_EQ(thread->Runs.load(), 1);
}

TEST_F(ThreadStop, FreeStopsALoopThatPollsTerminatedWithoutAKill) {
    std::atomic<bool> sawTerminated{false};
    auto* thread = new TProbeThread;
    thread->LoopUntilStopped = true;
    thread->SawTerminatedOut = &sawTerminated;
    ASSERT_TRUE(thread->Start());
    EXPECT_FALSE(thread->Terminated());
    thread->Free(); // Stop, then the run ends by itself
    EXPECT_TRUE(sawTerminated.load());
    EXPECT_FALSE(DebugLineContains(u"TThread.Kill"));
}

using ThreadFree = Reports;

// Milliseconds that the call took, by the steady clock.
template <class F>
int64_t ElapsedMs(F&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

TEST_F(ThreadFree, FreeOfAnUnstartedThreadReturnsAtOnce) {
    auto* thread = new TProbeThread;
    // Neither the wait for a run (up to 3000 ms) nor a kill: there is no run. The bound is
    // far below the wait, so a load on the machine cannot make it fail.
    EXPECT_LT(ElapsedMs([thread] { thread->Free(); }), 1500);
    EXPECT_FALSE(DebugLineContains(u"TThread.Kill"));
}

class TThrowingThread : public TThread {
public:
    int Kind = 0;

protected:
    void Execute() override {
        if (Kind == 0)
            throw EAbort("silent");
        if (Kind == 1)
            throw EConvertError("'x' is not a number");
        throw std::runtime_error("foreign");
    }
};

using ThreadExceptions = Reports;

TEST_F(ThreadExceptions, AreReportedAndEndTheRun) {
    struct TCase {
        const char* Shows;
        int Kind;
        bool Box;
        const char* BoxPart;
    };
    const TCase cases[] = {
        {"EAbort gives the debugger line but no box", 0, false, ""},
        {"a library exception is shown with its class", 1, true, "EConvertError"},
        {"a foreign exception is reported too", 2, true, "Exception"},
    };
    for (const TCase& c : cases) {
        ForgetLines();
        Boxes();
        TOwned<TThrowingThread> thread(new TThrowingThread);
        thread->Kind = c.Kind;
        ASSERT_TRUE(thread->Start()) << c.Shows;
        thread->WaitForEnd();
        EXPECT_FALSE(thread->IsRunning()) << c.Shows;
        EXPECT_TRUE(DebugLineContains(u"Thread Exception at: ")) << c.Shows;
        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), c.Box ? 1u : 0u) << c.Shows;
        if (c.Box) {
            EXPECT_EQ(boxes[0].CaptionA, "Application Error") << c.Shows;
            EXPECT_NE(boxes[0].TextA.find(c.BoxPart), std::string::npos) << c.Shows;
        }
    }
}

// Ignores Terminated; everything it needs lives outside the object, so that on the host it
// may go on after the object was freed.
struct TStubbornShared {
    std::atomic<bool> Release{false};
    std::atomic<bool> Finished{false};
    std::atomic<uint32_t> Thread{0};
    TEvent* Started = nullptr;
    std::promise<void> Done;
};

class TStubbornThread : public TThread {
public:
    explicit TStubbornThread(std::shared_ptr<TStubbornShared> shared)
        : m_shared(std::move(shared)) {}

protected:
    void Execute() override {
        std::shared_ptr<TStubbornShared> shared = m_shared;
        shared->Thread = CurrentThreadId();
        shared->Started->SetEvent();
        while (!shared->Release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shared->Finished = true;
        shared->Done.set_value();
    }

private:
    std::shared_ptr<TStubbornShared> m_shared;
};

using ThreadKill = Reports;

TEST_F(ThreadKill, FreeKillsARunThatIgnoresTheStopAfterThreeSeconds) {
    auto shared = std::make_shared<TStubbornShared>(); // the run keeps its own reference
    TOwned<TEvent> started(new TEvent);
    shared->Started = started.get();
    auto* thread = new TStubbornThread(shared);
    ASSERT_TRUE(thread->Start());
    started->WaitForever();
    // The kill follows the wait of 3000 ms for the run: not before it, and not long after it
    // (the upper bound leaves room for a loaded machine).
    const int64_t ms = ElapsedMs([thread] { thread->Free(); });
    EXPECT_GE(ms, 2950);
    EXPECT_LT(ms, 6000);
#ifdef _WIN32
    // The run was terminated: its thread is gone although it was never released.
    HANDLE handle = OpenThread(SYNCHRONIZE, FALSE, shared->Thread.load());
    if (handle) {
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
        CloseHandle(handle);
    }
    shared->Release = true;
    EXPECT_FALSE(shared->Finished.load());
#else
    // Here the run cannot be ended from outside: it was reported and left running.
    EXPECT_TRUE(DebugLineContains(u"TThread.Kill"));
    EXPECT_FALSE(shared->Finished.load());
    auto done = shared->Done.get_future();
    shared->Release = true;
    done.wait();
    EXPECT_TRUE(shared->Finished.load());
#endif
}

#if defined(__GLIBC__)
using ThreadCreation = Reports;

TEST_F(ThreadCreation, AFailedStartLeavesNoRunBehind) {
    pthread_attr_t old, huge;
    ASSERT_EQ(pthread_getattr_default_np(&old), 0);
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t(1) << 46); // no system maps a stack this big
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    TOwned<TProbeThread> thread(new TProbeThread);
    bool started = thread->Start();
    pthread_setattr_default_np(&old);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&old);
    if (started) {
        thread->WaitForEnd();
        GTEST_SKIP() << "the system made a thread with that stack";
    }
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_TRUE(thread->WaitForEndMs(0));
    thread.reset(); // no wait for a run that never began, so nothing is killed
    EXPECT_FALSE(DebugLineContains(u"TThread.Kill"));
}
#endif

} // namespace
