// The one bound on what the player holds of pictures: the pixels of every bitmap (decoded
// levels, generated pictures, texts, shadows, conversions, drawers' copies) and every texture
// a drawer makes count against a single process-wide budget, sized so that a 32-bit process
// keeps room for sound, the window and the dialogs. Platform-neutral; any thread.
#pragma once

#include "RixLib/Win32/tyrExceptions.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Raised where pixels could not be had: the budget is spent and nothing unheld could be let
// go, or the allocator itself failed. The picture cache and the drawers turn it into the
// error picture; it never ends the player.
RIX_DECLARE_EXCEPTION(EPictureMemory, EOutOfMemory)

// What the player may hold of pictures at once: 256 MiB, a little over half of the address
// space a 32-bit process has left once Direct3D, the sound and the show's files are in.
constexpr int64_t DefaultPictureMemoryBytes = int64_t(256) * 1024 * 1024;

// A picture that is let go on demand: something nobody draws now (a drawer's spare textures,
// a piece cache) that gives its memory back when the budget runs short. Called without the
// accountant's lock, on the thread that ran short; answers the bytes it gave back (0 when it
// had nothing). One runs at a time; it must not allocate pictures, and it must not wait for a
// lock that a thread charging pictures may hold (it takes its own locks with a try).
using TPictureReleaser = std::function<int64_t()>;

class TPictureMemory {
public:
    explicit TPictureMemory(int64_t limit = DefaultPictureMemoryBytes) : m_limit(limit) {}

    // Takes `bytes` from the budget. When they do not fit, the releasers are asked, in the
    // order they were added (each lets its oldest go first), until they fit or none gives
    // anything back; false then, and nothing is taken. A thread inside a TPictureMemoryExempt
    // scope always gets them (counted all the same).
    bool TryCharge(int64_t bytes);
    // TryCharge, raising EPictureMemory with `what` in the message when it fails.
    void Charge(int64_t bytes, const char* what);
    // Gives bytes back; never below 0.
    void Uncharge(int64_t bytes);
    // Whether `bytes` more would fit now, after the releasers were asked as for a charge
    // that does not fit, as far as that takes. Nothing is taken and nothing counts as
    // refused: a thread that only weighs what it may make next leaves every charge of the
    // other threads as it would have been.
    bool MakeRoom(int64_t bytes);

    int64_t Used() const;
    // What the spare charges hold (AddSpare): memory nobody draws from now, which the
    // releasers give back on demand. Part of Used.
    int64_t Spare() const;
    // What the pictures hold: Used without the spare charges.
    int64_t Held() const;
    // Marks bytes already charged as spare, or (negative) no longer so.
    void AddSpare(int64_t bytes);
    int64_t Peak() const;
    int64_t Limit() const;
    // A new limit (tests and tools); what is held stays held.
    void SetLimit(int64_t limit);
    // Starts the peak anew from what is held now (tests, benchmarks).
    void ResetPeak();

    // Adds a releaser; the returned number removes it again (RemoveReleaser), which waits
    // while it runs. A releaser is removed before what it releases goes away, never from
    // inside a releaser.
    int32_t AddReleaser(TPictureReleaser releaser);
    void RemoveReleaser(int32_t id);

    // How many charges were refused so far (diagnostics, tests).
    int64_t Refusals() const;
    // The bytes of this thread's last refused charge (0 before any), for a caller that caught
    // the refusal and wants to know when that much may be had.
    static int64_t LastRefusedBytes();

private:
    bool TakeLocked(int64_t bytes, bool force);
    // Asks the releasers until `done` holds (called under m_lock); false when they gave
    // nothing more first.
    template <class TDone>
    bool ReleaseUntil(TDone&& done);

    mutable std::mutex m_lock;
    int64_t m_limit;
    int64_t m_used = 0;
    int64_t m_spare = 0;
    int64_t m_peak = 0;
    int64_t m_refusals = 0;
    int32_t m_nextId = 1;
    struct TEntry {
        int32_t Id;
        TPictureReleaser Release;
    };
    std::vector<TEntry> m_releasers;
    // Serialises the releasers' runs: one thread lets go at a time.
    std::mutex m_releaseLock;
};

// The player's one budget.
TPictureMemory& PictureMemory();

// While it lives, the charges of this thread are never refused: the error picture, which must
// be had when a picture was refused, and the few surfaces without which nothing is drawn.
// Scopes nest.
class TPictureMemoryExempt {
public:
    TPictureMemoryExempt();
    ~TPictureMemoryExempt();
    TPictureMemoryExempt(const TPictureMemoryExempt&) = delete;
    TPictureMemoryExempt& operator=(const TPictureMemoryExempt&) = delete;
    static bool Active();
};

// Counts this thread's refusals while it lives, so that a caller learns whether the work it
// ran was short of memory somewhere inside, where the failure was turned into an error
// picture. Scopes nest; each sees the refusals made while it was open.
class TPictureShortageScope {
public:
    TPictureShortageScope();
    ~TPictureShortageScope();
    TPictureShortageScope(const TPictureShortageScope&) = delete;
    TPictureShortageScope& operator=(const TPictureShortageScope&) = delete;
    bool Short() const { return m_refusals > 0; }

private:
    friend class TPictureMemory;
    TPictureShortageScope* m_outer;
    int64_t m_refusals = 0;
};

// A charge held by an object for its lifetime: taken at construction (raising
// EPictureMemory when refused), given back at destruction. While it is marked spare (the
// object waits in a pool for reuse) it counts as spare, not as held.
class TPictureCharge {
public:
    TPictureCharge() = default;
    TPictureCharge(int64_t bytes, const char* what) : m_bytes(bytes) {
        PictureMemory().Charge(bytes, what);
    }
    ~TPictureCharge() { Reset(); }
    TPictureCharge(TPictureCharge&& other) noexcept
        : m_bytes(std::exchange(other.m_bytes, 0)), m_spare(std::exchange(other.m_spare, false)) {}
    TPictureCharge& operator=(TPictureCharge&& other) noexcept {
        if (this != &other) {
            Reset();
            m_bytes = std::exchange(other.m_bytes, 0);
            m_spare = std::exchange(other.m_spare, false);
        }
        return *this;
    }
    void Reset() {
        SetSpare(false);
        if (m_bytes)
            PictureMemory().Uncharge(m_bytes);
        m_bytes = 0;
    }
    void SetSpare(bool spare) {
        if (spare != m_spare && m_bytes)
            PictureMemory().AddSpare(spare ? m_bytes : -m_bytes);
        m_spare = spare && m_bytes;
    }
    int64_t Bytes() const { return m_bytes; }
    bool Spare() const { return m_spare; }

private:
    int64_t m_bytes = 0;
    bool m_spare = false;
};

// The milliseconds of a steady clock: the picture memory's sense of time.
uint64_t PictureClockMs();

// When something that could not be had for want of memory is worth trying again: as soon as
// the memory has room for what was refused (counting the spare charges, which the releasers
// give back), or, when that amount is not known, as soon as the memory holds less than it
// did at the refusal; and at the latest IntervalMs after the last try. Never on every pass
// while nothing changed: a picture left out of a still slide costs no work. A try that the
// room promised and that was refused all the same (it wanted more than it said) is followed
// by tries at the interval only, until one succeeds. One owner; not shared between threads.
class TPictureRetry {
public:
    static constexpr uint64_t IntervalMs = 250;
    // A refusal of `wanted` bytes (0: not known) now; tried again at the latest `intervalMs`
    // later.
    void Refused(int64_t wanted, const TPictureMemory& memory = PictureMemory(),
                 uint64_t nowMs = PictureClockMs(), uint64_t intervalMs = IntervalMs);
    // Whether to try now; always true when nothing was refused since the last Clear.
    bool Due(const TPictureMemory& memory = PictureMemory(),
             uint64_t nowMs = PictureClockMs()) const;
    // Had after all: nothing to wait for.
    void Clear() {
        m_pending = false;
        m_roomFailed = false;
    }
    bool Pending() const { return m_pending; }
    // The bytes refused (0: not known, or nothing pending).
    int64_t Wanted() const { return m_pending ? m_wanted : 0; }

private:
    bool m_pending = false;
    mutable bool m_dueByRoom = false; // the last Due said yes for the room alone
    bool m_roomFailed = false;        // a try the room promised was refused
    uint64_t m_interval = IntervalMs;
    int64_t m_wanted = 0;
    int64_t m_used = 0;
    uint64_t m_at = 0;
};
