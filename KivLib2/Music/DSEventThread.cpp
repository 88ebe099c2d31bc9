/*
 * Runs a worker loop over one mutex and one condition variable, with three flags passing between
 * owner and worker. The owner sets m_stop and m_wake. The worker sets m_ended last, and the
 * destructor waits for that before it joins.
 */
#include "KivLib2/Music/DSEventThread.h"

#include "KivLib2/Music/MusicPlayer.h"

#include <chrono>
#include <exception>

TDSEventThread::TDSEventThread(const TTickCallback& tick, const TStartCallback& start,
                               uint32_t intervalMs)
    : m_tick(tick), m_start(start), m_interval(intervalMs) {}

TDSEventThread::~TDSEventThread() {
    if (!m_thread.joinable())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stop = true;
    m_signal.notify_all();
    if (!m_signal.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_ended; }))
        AudioReportFailedCheck("Refill thread did not end in time", "KivLib2/Music/DSEventThread",
                               __LINE__);
    // The worker needs this mutex to set m_ended, so joining while holding it would deadlock.
    lock.unlock();
    m_thread.join();
}

void TDSEventThread::Start(int32_t argument) {
    if (m_thread.joinable())
        return;
    m_argument = argument;
    m_thread = std::thread([this] { Run(); });
}

void TDSEventThread::Wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake = true;
    m_signal.notify_all();
}

void TDSEventThread::Run() {
    try {
        if (m_start)
            m_start(m_argument);
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_signal.wait_for(lock, std::chrono::milliseconds(m_interval),
                              [this] { return m_stop || m_wake; });
            if (m_stop)
                break;
            // Cleared before the tick runs unlocked, so a Wake during the tick causes another one
            // at once, while several wakes before it merge into one.
            m_wake = false;
            lock.unlock();
            if (m_tick)
                m_tick();
            lock.lock();
        }
    } catch (...) {
        AudioReportFailedCheck("Exception in an audio worker", "KivLib2/Music/DSEventThread",
                               __LINE__);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_signal.notify_all();
}
