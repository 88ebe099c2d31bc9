/*
 * Holds the one application pointer and the exit code in atomics, so that threads can read them
 * without a lock. The constructor claims the pointer; Dispose or the destructor gives it back.
 */
#include "RixLib/rixApplication.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <atomic>

namespace {

std::atomic<TApplication*> g_application{nullptr};
std::atomic<int32_t> g_exitCode{0};

} // namespace

TApplication::TApplication() : TPostEventList(EventListLargeBuckets, 0) {
    TApplication* expected = nullptr;
    Assert(g_application.compare_exchange_strong(expected, this),
           "Application object exists already");
}

TApplication::~TApplication() {
    TApplication* self = this;
    // Clears the pointer only while it still names this object, so after Dispose it leaves a newer
    // application's registration alone.
    g_application.compare_exchange_strong(self, nullptr);
}

void TApplication::Dispose() {
    TApplication* self = this;
    g_application.compare_exchange_strong(self, nullptr);
    TPostEventList::Dispose();
}

TApplication* Application() {
    return g_application.load();
}

int32_t ProcessExitCode() {
    return g_exitCode.load();
}

void SetProcessExitCode(int32_t code) {
    g_exitCode.store(code);
}
