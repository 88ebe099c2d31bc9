/*
 * Keeps a running total of bytes charged against a limit and, when a charge does not fit, runs
 * registered callbacks that give memory back before refusing it. The totals and the callback list
 * are guarded by m_lock, while m_releaseLock serialises the callbacks' runs and is taken first
 * wherever both are held. Exemption, open shortage scopes and the last refused size are kept per
 * thread, so one thread's refusals do not show in another's. A small retry timer reads the same
 * totals to decide when a refused request is worth another try.
 */
#include "RixLib/Graphics/rixPictureMemory.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

// A depth rather than a flag, so that the end of a nested scope leaves the outer one in force.
thread_local int32_t t_exempt = 0;
thread_local TPictureShortageScope* t_shortage = nullptr;
thread_local int64_t t_lastRefused = 0;

} // namespace

TPictureMemory& PictureMemory() {
    static TPictureMemory memory;
    return memory;
}

bool TPictureMemory::TakeLocked(int64_t bytes, bool force) {
    // With a limit of 1000 and 600 used, 401 is refused and 400 is taken, filling it exactly.
    if (!force && m_used + bytes > m_limit)
        return false;
    m_used += bytes;
    m_peak = std::max(m_peak, m_used);
    return true;
}

template <class TDone>
bool TPictureMemory::ReleaseUntil(TDone&& done) {
    // What nobody holds goes first, one releaser after the other, each oldest first, until
    // `done` (asked under the lock) is satisfied or nothing more comes back. One thread lets
    // go at a time; one that finds another at it waits a little for what that frees rather
    // than for its lock, which a releaser of its own may be waiting for.
    std::unique_lock<std::mutex> releasing(m_releaseLock, std::try_to_lock);
    for (int32_t tries = 0; !releasing.owns_lock() && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // `done` may itself take the bytes, as in TryCharge, so the first true must end the
            // call; asking again would charge twice.
            if (done())
                return true;
        }
        releasing.try_lock();
    }
    while (releasing.owns_lock()) {
        std::vector<TEntry> releasers;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (done())
                return true;
            // The releasers run from a copy, without m_lock, because they call Uncharge, which
            // locks it. m_releaseLock stays held, so RemoveReleaser cannot return while the copy
            // is in use.
            releasers = m_releasers;
        }
        int64_t freed = 0;
        for (TEntry& entry : releasers) {
            freed += entry.Release();
            std::lock_guard<std::mutex> lock(m_lock);
            if (done())
                return true;
        }
        // A full round that reports nothing freed ends the loop; otherwise another round starts,
        // since a releaser may let go only one piece per call.
        if (freed <= 0)
            break;
    }
    return false;
}

bool TPictureMemory::TryCharge(int64_t bytes) {
    if (bytes <= 0)
        return true;
    const bool exempt = t_exempt > 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (TakeLocked(bytes, exempt))
            return true;
    }
    // With 900 of 1000 used, a charge of 350 fits once a releaser has returned 300: 600 + 350 =
    // 950.
    if (ReleaseUntil([&] { return TakeLocked(bytes, false); }))
        return true;
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_refusals;
    t_lastRefused = bytes;
    // A refusal counts in every scope open on this thread, from the innermost outwards.
    for (TPictureShortageScope* scope = t_shortage; scope; scope = scope->m_outer)
        ++scope->m_refusals;
    return false;
}

bool TPictureMemory::MakeRoom(int64_t bytes) {
    const int64_t wanted = std::max<int64_t>(bytes, 0);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_used + wanted <= m_limit)
            return true;
    }
    // The room is not reserved: another thread may take it before the caller charges.
    return ReleaseUntil([&] { return m_used + wanted <= m_limit; });
}

void TPictureMemory::Charge(int64_t bytes, const char* what) {
    if (!TryCharge(bytes))
        throw EPictureMemory(std::string(what) + ": " + std::to_string(bytes) +
                             " bytes beyond the picture memory");
}

void TPictureMemory::Uncharge(int64_t bytes) {
    if (bytes <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_used = std::max<int64_t>(m_used - bytes, 0);
}

int64_t TPictureMemory::Used() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_used;
}

int64_t TPictureMemory::Spare() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_spare;
}

int64_t TPictureMemory::Held() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::max<int64_t>(m_used - m_spare, 0);
}

void TPictureMemory::AddSpare(int64_t bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_spare = std::max<int64_t>(m_spare + bytes, 0);
}

int64_t TPictureMemory::Peak() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peak;
}

int64_t TPictureMemory::Limit() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_limit;
}

void TPictureMemory::SetLimit(int64_t limit) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Lowering the limit below m_used asks no releaser; later charges that are not exempt do so.
    m_limit = limit;
}

void TPictureMemory::ResetPeak() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_peak = m_used;
}

int64_t TPictureMemory::Refusals() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_refusals;
}

int64_t TPictureMemory::LastRefusedBytes() {
    return t_lastRefused;
}

int32_t TPictureMemory::AddReleaser(TPictureReleaser releaser) {
    std::lock_guard<std::mutex> releasing(m_releaseLock);
    std::lock_guard<std::mutex> lock(m_lock);
    const int32_t id = m_nextId++;
    m_releasers.push_back(TEntry{id, std::move(releaser)});
    return id;
}

void TPictureMemory::RemoveReleaser(int32_t id) {
    // Under the release lock: once this returns, the releaser is not running anywhere.
    std::lock_guard<std::mutex> releasing(m_releaseLock);
    std::lock_guard<std::mutex> lock(m_lock);
    std::erase_if(m_releasers, [id](const TEntry& e) { return e.Id == id; });
}

TPictureMemoryExempt::TPictureMemoryExempt() {
    ++t_exempt;
}

TPictureMemoryExempt::~TPictureMemoryExempt() {
    --t_exempt;
}

bool TPictureMemoryExempt::Active() {
    return t_exempt > 0;
}

TPictureShortageScope::TPictureShortageScope() : m_outer(t_shortage) {
    t_shortage = this;
}

TPictureShortageScope::~TPictureShortageScope() {
    // Scopes form a chain through m_outer, so they must end in reverse order on the thread that
    // opened them.
    t_shortage = m_outer;
}

uint64_t PictureClockMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void TPictureRetry::Refused(int64_t wanted, const TPictureMemory& memory, uint64_t nowMs,
                            uint64_t intervalMs) {
    // Must come before the two flags are overwritten: it notes that the try now refused was one
    // Due allowed for room alone.
    m_roomFailed = m_roomFailed || (m_pending && m_dueByRoom);
    m_dueByRoom = false;
    m_pending = true;
    m_interval = intervalMs;
    m_wanted = std::max<int64_t>(wanted, 0);
    m_used = memory.Used();
    m_at = nowMs;
}

bool TPictureRetry::Due(const TPictureMemory& memory, uint64_t nowMs) const {
    m_dueByRoom = false;
    // A clock reading earlier than the refusal also counts as due, rather than leaving the wait
    // without a sound start.
    if (!m_pending || nowMs - m_at >= m_interval || nowMs < m_at)
        return true;
    if (m_roomFailed)
        return false;
    // Held leaves out the spare bytes: with a limit of 1000, 900 used and 200 spare, 300 wanted is
    // due, as 1000 - 700 = 300.
    m_dueByRoom =
        m_wanted > 0 ? memory.Limit() - memory.Held() >= m_wanted : memory.Used() < m_used;
    return m_dueByRoom;
}
