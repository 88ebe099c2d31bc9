/*
 * Checks how an engine's replies travel from PostEvent through the application's queue to the
 * engine's handlers, and who frees their data. The queue holds posts until Deliver fires them, so
 * a test can issue a new request number while a reply is still waiting. The engine subclass writes
 * what its handlers receive into a text log that is compared in order. The other tests cover
 * ownership of a reply's value and the handover of an open request's accessor.
 */
#include "KivLib2/KivViewer/KivEngineEvents.h"

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "RixLib/rixIniFile.h"
#include "tests/support/MemoryFileSource.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// The application's queue as the main thread sees it: posts wait until Deliver.
class TTestQueue : public TPostEventList {
public:
    void Post(int32_t id, TCommonObject* data) override { Queue.push_back({id, data}); }
    void Send(int32_t id, TCommonObject* data) override { Fire(this, id, data); }
    // Live registrations for an id.
    int Handlers(int32_t id) {
        int n = 0;
        // A bucket may chain items of other ids as well as items already marked Removed, so both
        // are filtered out of the count.
        for (TEventListItem* item = BucketHead(BucketOf(id)); item; item = item->Next)
            n += item->EventId == id && !item->Removed;
        return n;
    }
    void Deliver() {
        while (!Queue.empty()) {
            auto [id, data] = Queue.front();
            // The entry leaves the queue before its handlers run, so a handler that posts merely
            // appends and this same loop delivers the new entry.
            Queue.pop_front();
            Fire(this, id, data);
            // Posted data is freed here even when no handler took it, so a handler must not keep
            // the pointer.
            FreeEventData(data);
        }
    }
    std::deque<std::pair<int32_t, TCommonObject*>> Queue;
};

class TTestEngine : public TCustomKivEngine {
public:
    using TCustomKivEngine::TCustomKivEngine;
    void MainLoop() override {}
    void FirstFrame(TCustomKivEngine*) { Log.push_back("first"); }
    void Position(TCustomKivEngine*, int32_t position, bool ended, int32_t duration) {
        Log.push_back("pos " + std::to_string(position) + " " + std::to_string(duration) +
                      (ended ? " ended" : ""));
    }
    void Reply(TCustomKivEngine*, TKivEventData* reply) {
        Log.push_back("reply " + std::to_string(reply->Kind));
    }
    std::vector<std::string> Log;
};

struct TFreed : TCommonObject {
    explicit TFreed(int* count) : Count(count) {}
    ~TFreed() override { ++*Count; }
    int* Count;
};

TEST(KivEngineEvents, EventDataCopiesIntsUpToTheLastIndexAndFreesOwnedValues) {
    const int32_t ints[] = {7, 8, 9};
    struct Row {
        int32_t lastIndex;
        size_t expected;
    } rows[] = {{-1, 0}, {0, 1}, {2, 3}, {5, 3}, {-9, 0}};
    // The fourth argument is a last index, not a count: 2 copies three values, 5 is cut to the
    // three there are, and -1 or -9 copies none.
    for (const Row& r : rows) {
        TOwned<TKivEventData> data(new TKivEventData(2, false, nullptr, r.lastIndex, ints));
        ASSERT_EQ(data->Ints.size(), r.expected) << r.lastIndex;
        for (size_t i = 0; i < r.expected; ++i)
            EXPECT_EQ(data->Ints[i], ints[i]);
        EXPECT_EQ(data->IntAt(7), 0);
    }
    int freed = 0;
    { TOwned<TKivEventData> owned(new TKivEventData(14, true, new TFreed(&freed), -1, {})); }
    EXPECT_EQ(freed, 1);
    // This value lives on the stack and is only borrowed: the count must still be 1 once the event
    // data is gone.
    TFreed kept(&freed);
    { TOwned<TKivEventData> borrowed(new TKivEventData(14, false, &kept, -1, {})); }
    EXPECT_EQ(freed, 1);
}

TEST(KivEngineEvents, StalePositionReportsAreDroppedAndOtherRepliesPass) {
    TTestQueue app;
    TOwned<TTestEngine> engine(new TTestEngine(&app));
    engine->OnFirstFrame = TEngineFirstFrameHandler::Bind<&TTestEngine::FirstFrame>(engine.get());
    engine->OnPosition = TEnginePositionHandler::Bind<&TTestEngine::Position>(engine.get());
    engine->OnReply = TEngineReplyHandler::Bind<&TTestEngine::Reply>(engine.get());
    // With three numbers issued, report 3 is current when posted. Issuing number 4 before Deliver
    // makes it stale, so the check has to happen on delivery.
    for (int i = 0; i < 3; ++i)
        engine->NextRequestId();
    const int32_t report3[] = {3, 1500, 9000, 0};
    engine->PostEvent(EngineReplyPosition, report3, false, nullptr);
    EXPECT_EQ(engine->NextRequestId(), 4); // the viewer issued request 4 meanwhile
    const int32_t report4[] = {4, 2000, 9000, 1};
    engine->PostEvent(EngineReplyPosition, report4, false, nullptr);
    engine->PostEvent(EngineReplyFirstFrame, {}, false, nullptr);
    const int32_t action[] = {KivActionRunApp, 0};
    engine->PostEvent(EngineReplyAction, action, true, new TStrValue(u"notepad"));
    // Another id on the same list is not the engine's.
    app.Post(engine->MessageId() + 1,
             new TKivEventData(EngineReplyFirstFrame, false, nullptr, -1, {}));
    app.Deliver();
    // The position report reaches only OnPosition, the first frame both OnFirstFrame and OnReply,
    // and the action only OnReply.
    const std::vector<std::string> expected = {"pos 2000 9000 ended", "first", "reply 1",
                                               "reply 12"};
    EXPECT_EQ(engine->Log, expected);

    // After the engine is freed its id has no handler left: a reply still on its way reaches
    // nobody.
    const int32_t id = engine->MessageId();
    EXPECT_EQ(app.Handlers(id), 1);
    engine.reset();
    EXPECT_EQ(app.Handlers(id), 0);
    int freed = 0;
    app.Post(id, new TKivEventData(EngineReplyFirstFrame, true, new TFreed(&freed), -1, {}));
    app.Deliver();
    EXPECT_EQ(freed, 1) << "the reply's data is freed all the same";
}

TEST(KivEngineEvents, OpenParamsMoveTheirAccessorAndDescription) {
    // Declared first and so destroyed last: the accessor is built on a raw pointer to it.
    TRef<TMemoryFileSource> files = MakeRef<TMemoryFileSource>();
    TOwned<TOpenParams> open(new TOpenParams);
    open->Accessor = new TFileAccessor(files.Get());
    open->Ini = new TIniFile;
    open->RequestId = 5;
    open->Time = 1200;
    open->PauseAfter = true;
    EXPECT_TRUE(open->IsOpen());
    // The accessor changes hands instead of being shared, so only one of the two still counts as
    // an open; the plain values are carried over.
    TOwned<TOpenParams> copy(open->MoveCopy());
    EXPECT_FALSE(open->IsOpen());
    EXPECT_EQ(open->Accessor, nullptr);
    EXPECT_TRUE(copy->IsOpen());
    EXPECT_NE(copy->Accessor, nullptr);
    EXPECT_EQ(copy->RequestId, 5);
    EXPECT_EQ(copy->Time, 1200);
    EXPECT_TRUE(copy->PauseAfter);
}

} // namespace
