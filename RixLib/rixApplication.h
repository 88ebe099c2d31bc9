// TApplication: the platform-neutral face of the one application object, an event list that
// other threads post and send events to, with the loop, shutdown and busy-object operations
// that the Windows application (winApplication) implements; and the process's exit code.
// Platform-neutral.
//
// Contract: exactly one application object exists at a time (a second is a failed
// assertion); Application() is nil before it is made and after it is freed. Post, Send,
// Terminate, AddBusyObject and RemoveBusyObject may be called from any thread; everything
// else from the main thread.
#pragma once

#include "RixLib/rixEventList.h"

#include <cstdint>

// The id of the end event, fired on the application when its loop has ended.
constexpr int32_t AppEndEventId = 0;

class TApplication : public TPostEventList {
public:
    // A large event list (4,096 buckets, ids from 1); registers the global application.
    TApplication();
    ~TApplication() override;
    // Clears the global.
    void Dispose() override;

    virtual void Finalize() = 0;
    virtual bool Terminated() = 0;
    virtual WideString GetTitle() = 0;
    virtual void SetTitle(const WideString& title) = 0;
    virtual void Initialize() = 0;
    virtual void Run() = 0;
    virtual void Terminate() = 0;
    virtual void AddBusyObject(TCommonObject* object) = 0;
    virtual void RemoveBusyObject(TCommonObject* object) = 0;
};

TApplication* Application();

// The code the process ends with when it has to end at once (set by the main program).
int32_t ProcessExitCode();
void SetProcessExitCode(int32_t code);
