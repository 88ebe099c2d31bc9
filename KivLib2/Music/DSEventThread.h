// The small worker behind the show clock and each streaming instance: a thread that first
// runs a start callback once, then a tick callback after every time-out or wake until it is
// stopped. Platform-neutral (std::thread).
//
// Contract: the owner makes, starts, wakes and frees it; Wake may be called from any thread.
// The callbacks run on the worker thread and must not raise (an exception is reported and
// ends the worker). Freeing stops the worker and waits for it: a tick still running after
// 1000 ms is reported as a failed check and then waited for to its end, never cut off, so
// the callbacks' object stays valid until the destructor returns.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixMethod.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TDSEventThread : public TCommonObject {
public:
    using TStartCallback = TMethodOf<void(int32_t argument)>;
    using TTickCallback = TMethodOf<void()>;

    TDSEventThread(const TTickCallback& tick, const TStartCallback& start,
                   uint32_t intervalMs = 100);
    ~TDSEventThread() override;

    // Runs the worker once; a second Start does nothing.
    void Start(int32_t argument);
    void Wake();
    bool Started() const { return m_thread.joinable(); }

private:
    void Run();

    TTickCallback m_tick;
    TStartCallback m_start;
    uint32_t m_interval;
    int32_t m_argument = 0;
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_stop = false;
    bool m_wake = false;
    bool m_ended = false;
    std::thread m_thread;
};
