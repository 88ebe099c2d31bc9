// The one bound on what the player holds of pictures: the pixels of every bitmap (decoded
// levels, generated pictures, texts, shadows, conversions, drawers' copies) and every texture
// a drawer makes count against a single process-wide budget, sized so that a 32-bit process
// keeps room for sound, the window and the dialogs. Platform-neutral; any thread.
#pragma once

#include "RixLib/Win32/tyrExceptions.h"

#include <cstdint>
#include <functional>
#include <mutex>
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

    int64_t Used() const;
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

private:
    bool TakeLocked(int64_t bytes, bool force);

    mutable std::mutex m_lock;
    int64_t m_limit;
    int64_t m_used = 0;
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
// EPictureMemory when refused), given back at destruction.
class TPictureCharge {
public:
    TPictureCharge() = default;
    TPictureCharge(int64_t bytes, const char* what) : m_bytes(bytes) {
        PictureMemory().Charge(bytes, what);
    }
    ~TPictureCharge() { Reset(); }
    TPictureCharge(TPictureCharge&& other) noexcept : m_bytes(other.m_bytes) { other.m_bytes = 0; }
    TPictureCharge& operator=(TPictureCharge&& other) noexcept {
        if (this != &other) {
            Reset();
            m_bytes = other.m_bytes;
            other.m_bytes = 0;
        }
        return *this;
    }
    void Reset() {
        if (m_bytes)
            PictureMemory().Uncharge(m_bytes);
        m_bytes = 0;
    }
    int64_t Bytes() const { return m_bytes; }

private:
    int64_t m_bytes = 0;
};
