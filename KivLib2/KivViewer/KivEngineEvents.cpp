/*
 * Carries the engine's replies to the main thread: PostEvent wraps kind, ints and value in a
 * record and posts it under an id registered by the constructor, and HandleReply later receives
 * that record and picks the callback. Dispose removes the handler before the thread's own
 * disposal. The payload classes free what they still hold.
 */
#include "KivLib2/KivViewer/KivEngineEvents.h"

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>

TKivEventData::TKivEventData(int32_t kind, bool ownsValue, TCommonObject* value, int32_t lastIndex,
                             std::span<const int32_t> ints)
    : Kind(kind), Value(value), OwnsValue(ownsValue) {
    if (lastIndex >= 0) {
        // With lastIndex 5 and three ints given, min(6, 3) copies three.
        size_t n = std::min(size_t(lastIndex) + 1, ints.size());
        Ints.assign(ints.begin(), ints.begin() + std::ptrdiff_t(n));
    }
}

void TKivEventData::Dispose() {
    if (OwnsValue && Value) {
        // The member is cleared before the free, so a repeated Dispose finds nothing to release.
        TCommonObject* value = Value;
        Value = nullptr;
        FreeEventData(value);
    }
}

void TOpenParams::Dispose() {
    if (Accessor) {
        Accessor->Free();
        Accessor = nullptr;
    }
    if (Ini) {
        Ini->Free();
        Ini = nullptr;
    }
}

TOpenParams* TOpenParams::MoveCopy() {
    auto* copy = new TOpenParams;
    copy->PauseAfter = PauseAfter;
    copy->RequestId = RequestId;
    copy->Time = Time;
    copy->Accessor = Accessor;
    copy->Ini = Ini;
    // Ownership now rests with the copy alone; this object's Dispose frees neither, and its IsOpen
    // turns false.
    Accessor = nullptr;
    Ini = nullptr;
    return copy;
}

TCustomKivEngine::TCustomKivEngine(TPostEventList* application) : m_application(application) {
    Assert(application != nullptr);
    m_messageId = application->NewEventId();
    application->AddHandler(m_messageId, TEventHandler::Bind<&TCustomKivEngine::HandleReply>(this));
}

void TCustomKivEngine::Dispose() {
    if (m_application)
        m_application->RemoveHandler(m_messageId,
                                     TEventHandler::Bind<&TCustomKivEngine::HandleReply>(this));
    m_application = nullptr;
    TKivThread::Dispose();
}

void TCustomKivEngine::PostEvent(int32_t kind, std::span<const int32_t> ints, bool ownsValue,
                                 TCommonObject* value) {
    // An empty span gives lastIndex -1, which leaves Ints empty.
    auto* reply = new TKivEventData(kind, ownsValue, value, int32_t(ints.size()) - 1, ints);
    if (m_application)
        m_application->Post(m_messageId, reply);
    else
        reply->Free();
}

void TCustomKivEngine::HandleReply(TCommonObject*, int32_t id, TCommonObject* data) {
    auto* reply = dynamic_cast<TKivEventData*>(data);
    if (id != m_messageId || !reply)
        return;
    if (reply->Kind == EngineReplyFirstFrame && OnFirstFrame)
        OnFirstFrame(this);
    // With the counter at 7, ints [7, 1500, 60000, 1] call OnPosition with 1500, true, 60000.
    // Stale reports also end here and never reach OnReply.
    if (reply->Kind == EngineReplyPosition) {
        // A report of an older request describes a position the user has already left.
        if (reply->IntAt(0) == m_requestCounter && OnPosition)
            OnPosition(this, reply->IntAt(1), reply->IntAt(3) != 0, reply->IntAt(2));
        return;
    }
    if (OnReply)
        OnReply(this, reply);
}
