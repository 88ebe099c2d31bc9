#include "RixLib/Win32/tyrThreads2.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <exception>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <process.h>
#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace {

void Beep() {
#ifdef _WIN32
    MessageBeep(0);
#endif
}

// Every exception that leaves a run is reported; ShowException stays silent for EAbort, so
// an aborted run leaves only the beep and the debugger line.
void ReportThreadException(std::exception_ptr error) {
    try {
        const void* address = ExceptionAddressOf(error);
        Beep();
        DebugOutput(WideString(u"Thread Exception at: ")
                        .append(IntToHexW(reinterpret_cast<uintptr_t>(address), 8)));
        ShowException(error, address);
    } catch (...) {
        // The report itself failed; the run has ended all the same.
    }
}

} // namespace

#ifdef _WIN32

// ---- Windows -----------------------------------------------------------------------------

namespace {

enum class TWaitResult { Signalled, Abandoned, TimedOut, Failed };

TWaitResult WaitHandle(HANDLE handle, uint32_t ms) {
    switch (WaitForSingleObject(handle, ms)) {
    case WAIT_OBJECT_0:
        return TWaitResult::Signalled;
    case WAIT_ABANDONED:
        return TWaitResult::Abandoned;
    case WAIT_TIMEOUT:
        return TWaitResult::TimedOut;
    default:
        return TWaitResult::Failed;
    }
}

} // namespace

struct TCriticalSection::TImpl {
    CRITICAL_SECTION Section;
    TImpl() { InitializeCriticalSection(&Section); }
    ~TImpl() { DeleteCriticalSection(&Section); }
    void Enter() { EnterCriticalSection(&Section); }
    void Leave() { LeaveCriticalSection(&Section); }
};

namespace {

struct TMutexHandle {
    HANDLE Handle;
    TMutexHandle() : Handle(CreateMutexW(nullptr, FALSE, nullptr)) {
        if (!Handle)
            RaiseLastOsError();
    }
    ~TMutexHandle() { CloseHandle(Handle); }
    TMutexHandle(const TMutexHandle&) = delete;
    TMutexHandle& operator=(const TMutexHandle&) = delete;
    TWaitResult Wait(uint32_t ms) { return WaitHandle(Handle, ms); }
    void Release() { ReleaseMutex(Handle); }
};

} // namespace

struct TSafeCriticalSection::TImpl : TMutexHandle {};
struct TMutex::TImpl : TMutexHandle {};

struct TEvent::TImpl {
    HANDLE Handle;
    TImpl() : Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!Handle)
            RaiseLastOsError();
    }
    ~TImpl() { CloseHandle(Handle); }
    void Set() { ::SetEvent(Handle); }
    void Reset() { ::ResetEvent(Handle); }
    bool Wait(uint32_t ms) { return WaitHandle(Handle, ms) == TWaitResult::Signalled; }
};

#else

// ---- Host stand-in -----------------------------------------------------------------------

namespace {

enum class TWaitResult { Signalled, Abandoned, TimedOut, Failed };

// A recursive mutex with an owner, abandoned when its owner thread ends holding it: the next
// waiter then receives it together with the news, as a Win32 wait reports WAIT_ABANDONED.
struct THostMutex {
    std::mutex Lock;
    std::condition_variable Freed;
    std::thread::id Owner;
    uint32_t Depth = 0;
    bool Abandoned = false;
};

// The mutexes the current thread holds; its destructor runs when the thread ends and
// abandons whatever is still held.
struct THeldMutexes {
    std::vector<std::shared_ptr<THostMutex>> Held;
    ~THeldMutexes() {
        auto self = std::this_thread::get_id();
        for (auto& mutex : Held) {
            std::lock_guard<std::mutex> guard(mutex->Lock);
            if (mutex->Depth > 0 && mutex->Owner == self) {
                mutex->Depth = 0;
                mutex->Owner = {};
                mutex->Abandoned = true;
                mutex->Freed.notify_one();
            }
        }
    }
};

thread_local THeldMutexes t_held;

TWaitResult WaitHostMutex(const std::shared_ptr<THostMutex>& mutex, uint32_t ms) {
    auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex->Lock);
    if (mutex->Depth > 0 && mutex->Owner == self) {
        ++mutex->Depth;
        return TWaitResult::Signalled;
    }
    auto free = [&] { return mutex->Depth == 0; };
    if (ms == WaitInfinite)
        mutex->Freed.wait(lock, free);
    else if (!mutex->Freed.wait_for(lock, std::chrono::milliseconds(ms), free))
        return TWaitResult::TimedOut;
    mutex->Owner = self;
    mutex->Depth = 1;
    t_held.Held.push_back(mutex);
    if (mutex->Abandoned) {
        mutex->Abandoned = false;
        return TWaitResult::Abandoned;
    }
    return TWaitResult::Signalled;
}

void ReleaseHostMutex(const std::shared_ptr<THostMutex>& mutex) {
    std::lock_guard<std::mutex> guard(mutex->Lock);
    if (mutex->Depth == 0 || mutex->Owner != std::this_thread::get_id())
        return; // ReleaseMutex by a thread that does not own it fails and changes nothing
    if (--mutex->Depth > 0)
        return;
    mutex->Owner = {};
    for (auto it = t_held.Held.begin(); it != t_held.Held.end(); ++it)
        if (*it == mutex) {
            t_held.Held.erase(it);
            break;
        }
    mutex->Freed.notify_one();
}

} // namespace

struct TCriticalSection::TImpl {
    std::recursive_mutex Section;
    void Enter() { Section.lock(); }
    void Leave() { Section.unlock(); }
};

namespace {

struct TMutexHandle {
    std::shared_ptr<THostMutex> State = std::make_shared<THostMutex>();
    TWaitResult Wait(uint32_t ms) { return WaitHostMutex(State, ms); }
    void Release() { ReleaseHostMutex(State); }
};

} // namespace

struct TSafeCriticalSection::TImpl : TMutexHandle {};
struct TMutex::TImpl : TMutexHandle {};

struct TEvent::TImpl {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Signalled = false;
    void Set() {
        std::lock_guard<std::mutex> guard(Lock);
        Signalled = true;
        Changed.notify_all();
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(Lock);
        Signalled = false;
    }
    bool Wait(uint32_t ms) {
        std::unique_lock<std::mutex> lock(Lock);
        auto set = [&] { return Signalled; };
        if (ms == WaitInfinite) {
            Changed.wait(lock, set);
            return true;
        }
        return Changed.wait_for(lock, std::chrono::milliseconds(ms), set);
    }
};

#endif

// ---- Common to both ----------------------------------------------------------------------

TCriticalSection::TCriticalSection() : m_impl(std::make_unique<TImpl>()) {}
TCriticalSection::~TCriticalSection() = default;
void TCriticalSection::Enter() {
    m_impl->Enter();
}
void TCriticalSection::Leave() {
    m_impl->Leave();
}

TSafeCriticalSection::TSafeCriticalSection() : m_impl(std::make_unique<TImpl>()) {}
TSafeCriticalSection::~TSafeCriticalSection() = default;

void TSafeCriticalSection::Enter() {
    switch (m_impl->Wait(WaitInfinite)) {
    case TWaitResult::Signalled:
        return;
    case TWaitResult::Abandoned:
        m_abandoned = true;
        return;
    default:
        AssertFailed("Error: TSafeCriticalSection.Enter");
    }
}

bool TSafeCriticalSection::TryEnter() {
    switch (m_impl->Wait(0)) {
    case TWaitResult::Signalled:
        return true;
    case TWaitResult::Abandoned:
        m_abandoned = true;
        return true;
    default:
        return false;
    }
}

void TSafeCriticalSection::Leave() {
    m_impl->Release();
}

TEvent::TEvent() : m_impl(std::make_unique<TImpl>()) {}
TEvent::~TEvent() = default;
void TEvent::SetEvent() {
    m_impl->Set();
}
void TEvent::ResetEvent() {
    m_impl->Reset();
}
bool TEvent::WaitFor(uint32_t ms) {
    return m_impl->Wait(ms);
}

TMutex::TMutex() : m_impl(std::make_unique<TImpl>()) {}
TMutex::~TMutex() = default;

bool TMutex::Acquire(uint32_t ms, bool& abandoned) {
    abandoned = false;
    if (m_abandoned) {
        abandoned = true;
        return false;
    }
    switch (m_impl->Wait(ms)) {
    case TWaitResult::Signalled:
        return true;
    case TWaitResult::Abandoned:
        m_abandoned = true;
        m_impl->Release();
        abandoned = true;
        return false;
    default:
        return false;
    }
}

bool TMutex::Enter() {
    bool abandoned = false;
    return Acquire(WaitInfinite, abandoned);
}

void TMutex::Leave() {
    m_impl->Release();
}

// ---- TThread -----------------------------------------------------------------------------

struct TThread::TImpl {
    struct TStart {
        TThread* Self;
        std::shared_ptr<TMutex> RunMutex;
        std::shared_ptr<TEvent> Started;
    };

#ifdef _WIN32
    HANDLE Handle = nullptr;

    static unsigned __stdcall Entry(void* parameter) {
        std::unique_ptr<TStart> start(static_cast<TStart*>(parameter));
        return ThreadProc(start->Self, std::move(start->RunMutex), std::move(start->Started));
    }

    bool Begin(TStart start) {
        auto* parameter = new TStart(std::move(start));
        unsigned id = 0;
        uintptr_t handle = _beginthreadex(nullptr, 0, &Entry, parameter, 0, &id);
        if (handle == 0) {
            delete parameter;
            return false;
        }
        Handle = reinterpret_cast<HANDLE>(handle);
        return true;
    }

    bool Exists() const {
        return Handle != nullptr;
    }

    void Close() {
        if (Handle)
            CloseHandle(Handle);
        Handle = nullptr;
    }

    void Kill() {
        TerminateThread(Handle, 0);
        Beep();
        // The started event may never come for a thread killed early; its handle always
        // signals once it has ended.
        WaitForSingleObject(Handle, INFINITE);
    }
#else
    std::thread Thread;

    bool Begin(TStart start) {
        try {
            Thread = std::thread([start = std::move(start)]() mutable {
                ThreadProc(start.Self, std::move(start.RunMutex), std::move(start.Started));
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    bool Exists() const {
        return Thread.joinable();
    }

    void Close() {
        if (Thread.joinable())
            Thread.join();
    }

    // A thread cannot be ended from outside here: it is left running on its own.
    void Kill() {
        DebugOutput(u"TThread.Kill: the thread did not end; it is left running detached");
        if (Thread.joinable())
            Thread.detach();
    }
#endif
};

TThread::TThread() : m_impl(std::make_unique<TImpl>()) {}

TThread::~TThread() {
    // A thread freed by a plain delete skipped Dispose; it must not outlive its handle.
    Shutdown();
}

void TThread::Dispose() {
    Shutdown();
    TCommonObject::Dispose();
}

void TThread::Stop() {
    m_terminated = true;
}

// The run takes only what it was given: after Kill on the host it may outlive the object,
// so it never touches the object once Execute returned.
uint32_t TThread::ThreadProc(TThread* self, std::shared_ptr<TMutex> runMutex,
                             std::shared_ptr<TEvent> started) {
    // Without the reserve a stack overflow of the run leaves no room for its report.
    InitializeThreadFaultHandling();
#ifdef _WIN32
    CoInitialize(nullptr);
#endif
    uint32_t result = 0;
    try {
        if (!runMutex->Enter())
            throw EMutexTakeOwnershipError();
        started->SetEvent();
        self->Execute();
    } catch (...) {
        ReportThreadException(std::current_exception());
        result = 1;
    }
    // The run mutex stays held: the end of the thread abandons it.
#ifdef _WIN32
    CoUninitialize();
#endif
    return result;
}

bool TThread::Start() {
    if (IsRunning())
        return false;
    auto runMutex = std::shared_ptr<TMutex>(new TMutex, TFreeDeleter());
    auto started = std::shared_ptr<TEvent>(new TEvent, TFreeDeleter());
    CloseThread();
    m_runMutex = runMutex;
    m_startedEvent = started;
    m_terminated = false;
    if (m_impl->Begin({this, std::move(runMutex), std::move(started)}))
        return true;
    // No thread will ever take this mutex; keeping it would make the object look running
    // for good and its destruction wait for an end that never comes.
    m_runMutex.reset();
    m_startedEvent.reset();
    return false;
}

bool TThread::IsRunning() {
    if (!m_runMutex)
        return false;
    bool abandoned = false;
    if (m_runMutex->Acquire(0, abandoned)) {
        m_runMutex->Leave(); // the thread has not taken it yet
        return true;
    }
    return !abandoned;
}

bool TThread::WaitForEndMs(uint32_t ms) {
    if (!m_runMutex || !m_startedEvent)
        return true;
    if (!m_startedEvent->WaitFor(ms))
        return false;
    bool abandoned = false;
    if (m_runMutex->Acquire(ms, abandoned)) {
        m_runMutex->Leave();
        return true;
    }
    return abandoned;
}

void TThread::Kill() {
    if (IsRunning() && m_impl->Exists())
        m_impl->Kill();
}

void TThread::CloseThread() {
    m_impl->Close();
}

void TThread::Shutdown() {
    Stop();
    if (!WaitForEndMs(3000))
        Kill();
    CloseThread();
    m_runMutex.reset();
    m_startedEvent.reset();
}
