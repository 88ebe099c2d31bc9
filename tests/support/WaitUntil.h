// Bounded waits for what another thread does: the condition is checked, the step run and a
// short pause taken until the condition holds or the time runs out. The bound is wall-clock
// time, not a count of rounds: a pause of a fraction of a millisecond can come back at once
// on some systems, so that thousands of rounds are gone before the other thread ran at all.
// A bound, never a timing: tests assert on the condition, not on how long it took.
#pragma once

#include <chrono>
#include <thread>

// The condition's last answer.
template <class Done, class Step>
bool WaitUntil(Done done, Step step,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        step();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return WaitUntil(
        done, [] {}, limit);
}
