// Threading primitives (critical section, abandonment-aware mutex lock, manual-reset event,
// mutex, interlocked counter) and TThread, the worker-thread base. Platform-neutral header:
// Win32 kernel objects on Windows, a std:: stand-in with the same observable behaviour
// elsewhere (a mutex whose owner thread ends becomes abandoned). Named objects are left out.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Wait time that never runs out (the Win32 INFINITE value).
constexpr uint32_t WaitInfinite = 0xFFFFFFFFu;

// A recursive lock for short stretches inside one process. A thread that dies while holding
// it leaves it held for good; use TSafeCriticalSection where that can happen.
class TCriticalSection : public TCommonObject {
public:
    TCriticalSection();
    ~TCriticalSection() override;
    void Enter();
    void Leave();

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

// A lock over an unnamed mutex that keeps working after the thread holding it died: the next
// Enter receives it, sets Abandoned and holds it. Enter raises EAbort (the failed assertion
// "Error: TSafeCriticalSection.Enter") when the wait fails for any other reason.
class TSafeCriticalSection : public TCommonObject {
public:
    TSafeCriticalSection();
    ~TSafeCriticalSection() override;
    void Enter();
    // Takes the lock only when that needs no wait (the owner thread takes it again); false
    // when another thread holds it.
    bool TryEnter();
    void Leave();
    // True once an Enter found the lock abandoned by a dead owner.
    bool Abandoned() const { return m_abandoned.load(); }

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
    std::atomic<bool> m_abandoned{false};
};

// Holds a lock (anything with Enter and Leave: TCriticalSection, TSafeCriticalSection) for
// the scope, so that an exception cannot leave it held: TLockScope lock(m_lock);
template <class TLock>
class TLockScope {
public:
    explicit TLockScope(TLock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~TLockScope() { m_lock.Leave(); }
    TLockScope(const TLockScope&) = delete;
    TLockScope& operator=(const TLockScope&) = delete;

private:
    TLock& m_lock;
};

// A manual-reset event, created not signalled. Any thread may set, reset and wait.
class TEvent : public TCommonObject {
public:
    TEvent();
    ~TEvent() override;
    void SetEvent();
    void ResetEvent();
    // True when the event was signalled within the time.
    bool WaitFor(uint32_t ms);
    bool WaitForever() { return WaitFor(WaitInfinite); }

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

// An unnamed mutex, not owned at creation, that remembers having been abandoned: once a wait
// found it abandoned (its owner ended without releasing it), every later Acquire answers
// false with abandoned true at once. Recursive for its owner, like every Win32 mutex.
class TMutex : public TCommonObject {
public:
    TMutex();
    ~TMutex() override;
    // True when acquired within ms. False with abandoned true when the mutex is or was found
    // abandoned (it is not held then); false with abandoned false on a time-out.
    bool Acquire(uint32_t ms, bool& abandoned);
    bool Enter();
    void Leave();
    bool Abandoned() const { return m_abandoned.load(); }

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
    std::atomic<bool> m_abandoned{false};
};

// A signed 32-bit counter that any thread may step.
class TInterlockedCounter : public TCommonObject {
public:
    explicit TInterlockedCounter(int32_t start = 0) : m_value(start) {}
    // Adds 1 and returns the new value.
    int32_t Increment() { return m_value.fetch_add(1) + 1; }
    int32_t Value() const { return m_value.load(); }

private:
    std::atomic<int32_t> m_value;
};

// Base of the worker threads. Start begins a run on a new thread, which initialises COM
// (Windows), takes the run mutex for the whole run, signals the started event and calls
// Execute. The run mutex is never released: the system abandons it when the thread ends, and
// that is how IsRunning and WaitForEndMs learn that the run is over. An exception that leaves
// Execute beeps, writes "Thread Exception at: " and the address to the debugger output and
// is shown through ShowException (EAbort shows nothing).
//
// Free (or TOwned) runs Dispose: Stop, a wait of up to 3000 ms for the run to end, Kill when
// it did not. Kill ends the thread with TerminateThread on Windows. Elsewhere a thread cannot
// be ended from outside: Kill reports it to the debugger output and leaves the thread running
// detached, so an Execute that ignores Terminated must not touch its object after Free.
//
// Start, IsRunning, WaitForEndMs, WaitForEnd and Kill belong to the owning thread; Stop and
// Terminated may be called from any thread.
class TThread : public TCommonObject {
public:
    TThread();
    ~TThread() override;
    void Dispose() override;

protected:
    // The thread's work, on the new thread. Descendants poll Terminated between steps.
    virtual void Execute() = 0;

public:
    // Asks the run to end; descendants add their own wake-up and call the inherited Stop.
    virtual void Stop();

    // False when the thread is running; otherwise begins a new run and tells whether the
    // thread was created.
    bool Start();
    bool IsRunning();
    // True when the run is over within ms (the started event first, then the run mutex,
    // each waited for up to ms); true at once when no run was ever started.
    bool WaitForEndMs(uint32_t ms);
    void WaitForEnd() { WaitForEndMs(WaitInfinite); }
    void Kill();

    bool Terminated() const { return m_terminated.load(); }

private:
    struct TImpl;
    static uint32_t ThreadProc(TThread* self, std::shared_ptr<TMutex> runMutex,
                               std::shared_ptr<TEvent> started);
    void Shutdown();
    void CloseThread();

    std::shared_ptr<TMutex> m_runMutex;
    std::shared_ptr<TEvent> m_startedEvent;
    std::unique_ptr<TImpl> m_impl;
    std::atomic<bool> m_terminated{false};
};
