// The vocabulary between the engine thread and the main thread: the request codes and
// payloads that go into the engine's event list, the reply record (TKivEventData) the engine
// posts back through the application's queue, and TCustomKivEngine, the engine base that
// binds to the application and drops stale position reports. Platform-neutral (the
// application is any TPostEventList; on Windows the application object).
//
// Ownership: a posted request payload belongs to the engine's queue; a sent one (101) stays
// the sender's. A posted reply belongs to the application's queue, which frees it after the
// handlers ran; the reply frees its value when it owns it.
#pragma once

#include "KivLib2/KivClasses/KivActionInfo.h"
#include "KivLib2/KivViewer/KivThread.h"
#include "RixLib/rixIniStorage.h"

#include <cstdint>
#include <span>
#include <vector>

class TFileAccessor;

// Requests into the engine's event list.
enum : int32_t {
    EngineRequestMouse = 11,       // TEngineMouseData
    EngineRequestCapture = 13,     // none
    EngineRequestCloseDialog = 15, // none
    EngineRequestHelp = 16,        // none
    EngineRequestSlides = 101,     // TSlideData, sent by the slide loader (it waits)
    EngineRequestOpen = 102,       // TOpenParams: an open with accessor and INI, else a seek
    EngineRequestPause = 103,      // TModeData
};

// Reply kinds from the engine.
enum : int32_t {
    EngineReplyFirstFrame = 1, // no data
    EngineReplyPosition = 2,   // [request id, position ms, duration ms, ended 0/1]
    EngineReplyAction = 12,    // [action kind, action index], TStrValue when text is not empty
    EngineReplyCapture = 14,   // TImage
};

// One string as an event value.
class TStrValue : public TCommonObject {
public:
    explicit TStrValue(WideString value = {}) : Value(std::move(value)) {}
    WideString Value;
};

class TKivEventData : public TCommonObject {
public:
    // Copies the ints up to lastIndex (none for -1 or below; never more than given).
    TKivEventData(int32_t kind, bool ownsValue, TCommonObject* value, int32_t lastIndex,
                  std::span<const int32_t> ints);
    // Frees the value when owned.
    void Dispose() override;

    int32_t Kind;
    std::vector<int32_t> Ints;
    TCommonObject* Value;
    bool OwnsValue;
    // The int at i, 0 outside the array.
    int32_t IntAt(size_t i) const { return i < Ints.size() ? Ints[i] : 0; }
};

// An open (accessor and INI given, both owned) or a seek (neither).
class TOpenParams : public TCommonObject {
public:
    void Dispose() override;
    bool IsOpen() const { return Ini != nullptr; }
    // A copy that takes the accessor and the INI away from this one.
    TOpenParams* MoveCopy();

    bool PauseAfter = false;
    int32_t RequestId = 0;
    TFileAccessor* Accessor = nullptr;
    TIniStorage* Ini = nullptr;
    int32_t Time = 0; // ms
};

class TModeData : public TCommonObject {
public:
    explicit TModeData(bool pause) : Pause(pause) {}
    bool Pause;
};

class TEngineMouseData : public TCommonObject {
public:
    uint8_t Shift = 0;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Button = 0;
    uint8_t Kind = 0; // event kind as the slide objects take it
    TKivActionInfo Action;
};

class TCustomKivEngine;

// (engine) after a first frame; (engine, position, ended, duration) for a report of the
// latest request; (engine, reply) for every other kind and for the first frame too.
using TEngineFirstFrameHandler = TMethodOf<void(TCustomKivEngine* engine)>;
using TEnginePositionHandler =
    TMethodOf<void(TCustomKivEngine* engine, int32_t position, bool ended, int32_t duration)>;
using TEngineReplyHandler = TMethodOf<void(TCustomKivEngine* engine, TKivEventData* reply)>;

// Contract: made and freed on the main thread; PostEvent from the engine thread;
// NextRequestId and the handlers on the main thread.
class TCustomKivEngine : public TKivThread {
public:
    // A nil application is a failed assertion. Registers HandleReply under a new id.
    explicit TCustomKivEngine(TPostEventList* application);
    // Unregisters, then the thread's disposal.
    void Dispose() override;

    // Posts a reply (the application owns it from then on).
    void PostEvent(int32_t kind, std::span<const int32_t> ints, bool ownsValue,
                   TCommonObject* value);
    int32_t NextRequestId() { return ++m_requestCounter; }
    int32_t RequestCounter() const { return m_requestCounter; }
    int32_t MessageId() const { return m_messageId; }

    TEngineFirstFrameHandler OnFirstFrame;
    TEnginePositionHandler OnPosition;
    TEngineReplyHandler OnReply;

protected:
    TPostEventList* m_application;

private:
    void HandleReply(TCommonObject* sender, int32_t id, TCommonObject* data);

    int32_t m_messageId = 0;
    int32_t m_requestCounter = 0;
};
