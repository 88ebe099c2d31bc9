/*
 * Tracks the lock state of the session by registering the application window for session notices
 * and watching them through a message hook. IsSessionLocked makes the manager on demand and reads
 * its flag, which the hook updates. The application's end event and Dispose share the same
 * teardown: unregister first, then free the library, because the unregister function is looked up
 * in it.
 */
#include "RixLib/Win32/winSessionInformation.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrExceptions.h"

namespace {

using TWtsRegister = BOOL(WINAPI*)(HWND, DWORD);
using TWtsUnregister = BOOL(WINAPI*)(HWND);

constexpr uint32_t kSessionMessages[] = {WmWtsSessionChange};
TSessionManager* g_manager = nullptr;

void FreeLibraryAndClear(HMODULE& library) {
    if (library)
        FreeLibrary(library);
    library = nullptr;
}

} // namespace

TSessionManager::TSessionManager() {
    m_library = LoadLibraryA("WtsApi32");
    auto registerFn = m_library ? reinterpret_cast<TWtsRegister>(reinterpret_cast<void*>(
                                      GetProcAddress(m_library, "WTSRegisterSessionNotification")))
                                : nullptr;
    // With no function to register, the manager still exists and its flag keeps the initial false.
    if (!registerFn)
        return;
    TRixApplication* app = RixApplication();
    if (!app) {
        // The constructor fails: nothing would free the library later.
        FreeLibraryAndClear(m_library);
        AssertFailed("WinApllication not Initializaed");
    }
    m_window = app->Handle();
    // A refused registration leaves m_registered false and adds no hooks; the library stays loaded
    // until Dispose.
    if (!registerFn(m_window, 0)) // NOTIFY_FOR_THIS_SESSION
        return;
    m_registered = true;
    app->AddMessageHooks(kSessionMessages,
                         TBeforeHookHandler::Bind<&TSessionManager::SessionHook>(this));
    app->AddHandler(AppEndEventId, TEventHandler::Bind<&TSessionManager::OnAppEnd>(this));
}

TSessionManager::~TSessionManager() = default;

void TSessionManager::Dispose() {
    // After the end event has run, this finds m_registered false and the library handle null, so
    // nothing is released twice.
    Unregister();
    FreeLibraryAndClear(m_library);
    TCommonObject::Dispose();
}

void TSessionManager::SessionHook(HWND, TWinMessage& message, bool&) {
    // Left unhandled: others may want the notice too.
    if (message.WParam == WtsSessionLock)
        m_locked = true;
    else if (message.WParam == WtsSessionUnlock)
        m_locked = false;
}

void TSessionManager::OnAppEnd(TCommonObject*, int32_t, TCommonObject*) {
    Unregister();
    FreeLibraryAndClear(m_library);
}

void TSessionManager::Unregister() {
    if (!m_registered)
        return;
    m_registered = false;
    if (m_library)
        if (auto unregisterFn = reinterpret_cast<TWtsUnregister>(reinterpret_cast<void*>(
                GetProcAddress(m_library, "WTSUnRegisterSessionNotification"))))
            unregisterFn(m_window);
    // The application object may be gone by now, in which case there are no hooks to take off.
    if (TRixApplication* app = RixApplication()) {
        app->RemoveMessageHooks(kSessionMessages,
                                TBeforeHookHandler::Bind<&TSessionManager::SessionHook>(this));
        app->RemoveHandler(AppEndEventId, TEventHandler::Bind<&TSessionManager::OnAppEnd>(this));
    }
}

bool IsSessionLocked() {
    // If the constructor throws, g_manager stays null and the next call tries again.
    if (!g_manager)
        g_manager = new TSessionManager;
    return g_manager->Locked();
}

void FinalizeSessionInformationUnit() {
    FreeAndNil(g_manager);
}
