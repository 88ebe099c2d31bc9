/*
 * Plays a show's music and slide sounds against a show clock that can be paused and moved.
 * Schedule turns a stretch of show time into items, which enter themselves in the player's list;
 * an item asks the loader for channels, gets the answers back through the player's event queue and
 * is told the time by Sync. Pass drives this in a fixed order: events, scheduling, Sync, the
 * common start, then the freeing of finished items. An item that is over just marks itself
 * finished, so pointers held during the pass stay valid. The lock covers the clock state alone;
 * the item list and the handle count belong to the player thread.
 */
#include "KivLib2/KivViewer/KivMusicPlayer.h"

#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr const char* CheckUnit = "KivLib2/KivViewer/rixKivMusicPlayer2";
// A comment stops this long before its computed end, so its fade-out ends in time.
constexpr double CommentEarlyStopMs = 10;

void Trace(const WideString& text) {
    AudioTraceLog().AddLine(text);
}
void TraceValue(const char16_t* head, double value) {
    AudioTraceLog().AddFloat(head, value);
}

} // namespace

// ---- TPlayItem ---------------------------------------------------------------------------

TPlayItem::TPlayItem(TKivMusicPlayer* player) : Player(player) {
    Assert(player != nullptr, "Play item without a player");
    ItemId = player->TakeItemId();
    player->Items().push_back(this);
}

// The removal finds nothing when FreeItems is the caller, since the player's list has been swapped
// empty by then; when Pass frees a finished item it takes the entry out of the live list.
void TPlayItem::Dispose() {
    Finish(true);
    auto& items = Player->Items();
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
    TCommonObject::Dispose();
}

void TPlayItem::Finish(bool) {
    Finished = true;
}

// ---- TPlayComment ------------------------------------------------------------------------

TPlayComment::TPlayComment(TKivMusicPlayer* player, bool stopOnPause)
    : TPlayItem(player), StopOnPause(stopOnPause) {}

void TPlayComment::Dispose() {
    Finish(true);
    if (Player->CurrentComment == this) {
        Player->CurrentComment = nullptr;
        Trace(u"Clear CurComment");
    }
    TPlayItem::Dispose();
}

// Without a free handle the request is remembered and the comment counts as ready, so a paused
// show is not held for it; Sync then repeats the request through AskForChannel.
void TPlayComment::Setup(const WideString& fileName, int32_t fileOffset, double startTime,
                         double endTime) {
    Assert(Channel == nullptr, "Comment set up twice");
    Channel = NewChannel(fileName, fileOffset, startTime, endTime);
    if (Channel)
        return;
    Trace(u"Comment waits, too many channels: " + fileName);
    m_fileName = fileName;
    m_fileOffset = fileOffset;
    m_startTime = startTime;
    m_endTime = endTime;
    m_waiting = true;
    Ready = true;
}

void TPlayComment::AskForChannel(double t) {
    if (t >= m_endTime - CommentEarlyStopMs) {
        Finish(true);
        return;
    }
    // What has passed of the sound meanwhile is left out, so that it keeps to the show.
    const double late = std::max(0.0, t - m_startTime);
    // File offset and start move on by the same amount while the end stays. With start 2000, end
    // 8000 and offset 0, a handle got at 3500 plays from file position 1500, starts at 3500 and
    // still ends at 8000. Before the start time, late is 0 and nothing is cut.
    Channel = NewChannel(m_fileName, m_fileOffset + static_cast<int32_t>(std::lrint(late)),
                         m_startTime + late, m_endTime);
    if (!Channel)
        return;
    m_waiting = false;
    Ready = false;
}

void TPlayComment::Finish(bool force) {
    TPlayItem::Finish(force);
    if (!Channel)
        return;
    TKivChannel* channel = Channel;
    // Cleared before the handle is let go, so a second Finish (Dispose calls it again) returns
    // early and the player's slot is given back once.
    Channel = nullptr;
    LetGo(channel);
}

void TPlayComment::ChannelLoaded(TKivChannel* channel) {
    Assert(channel == Channel, "Foreign channel for a comment");
    channel->Loaded = true;
    Ready = true;
}

// A handle obtained in this call leaves Ready false, so the rest waits until the loader's answer
// has come in. The end is tested before the start: a sound answered too late is finished without
// being heard.
void TPlayComment::Sync(bool running, double t) {
    if (!Finished && m_waiting)
        AskForChannel(t);
    if (Finished || !Ready || !Channel)
        return;
    if (t >= Channel->EndTime - CommentEarlyStopMs) {
        Finish(true);
    } else if (Channel->Started) {
        if (!running && StopOnPause)
            Channel->Stop();
    } else if (running && t >= Channel->StartTime) {
        Channel->Start();
        // The earlier comment is ended when this one starts, not when this one is scheduled, so it
        // can sound until then.
        TPlayComment* previous = Player->CurrentComment;
        Player->CurrentComment = this;
        if (previous && previous != this)
            previous->Finish(true);
    }
}

// ---- TPlaySequence -----------------------------------------------------------------------

TPlaySequence::TPlaySequence(TKivMusicPlayer* player, bool shuffle, bool sync, TPlayList* list)
    : TPlayItem(player), PlayList(list), FreeRunning(!sync) {
    if (shuffle) {
        // The shuffled order goes into a list of the sequence's own, because the one passed in can
        // be shared: Schedule gives the same GlobalList to several sequences. Unshuffled, PlayList
        // just points at that outside list, which must outlive the sequence.
        OwnedList.reset(new TPlayList(list->Repeat));
        OwnedList->ShuffleFrom(*list, list->Repeat ? 7 : 1);
        PlayList = OwnedList.get();
    }
    Ready = PlayList->Count() == 0;
}

void TPlaySequence::Dispose() {
    Finish(true);
    if (Player->CurrentSequence == this) {
        Player->CurrentSequence = nullptr;
        Trace(u"Clear CurSequence");
    }
    ReleaseAll();
    OwnedList.reset();
    Trace(u"TPlaySequence.Disposed");
    TPlayItem::Dispose();
}

TKivChannel* TPlayItem::NewChannel(const WideString& fileName, int32_t fileOffset, double startTime,
                                   double endTime) {
    // The slot is taken before the handle is made, and LetGo gives it back; each successful call
    // here needs one LetGo, or the player runs out of slots.
    if (!Player->TakeChannelSlot())
        return nullptr;
    auto* channel = new TKivChannel(&Player->StartList());
    channel->ItemId = ItemId;
    channel->FileName = fileName;
    channel->FileOffset = fileOffset;
    channel->StartTime = startTime;
    channel->EndTime = endTime;
    // The fields are filled in before this call, as the loader's thread may read them from here
    // on. ItemId is the way back: OnChannelLoaded finds the item by it.
    LoadChannel(Player->Loader(), channel);
    return channel;
}

// A handle the item lets go of: stopped when it sounds, else cancelled (the loader then
// answers it without opening), then handed to the loader to drop.
void TPlayItem::LetGo(TKivChannel* channel) {
    if (channel->Started) {
        Trace(u"Stop Channel: " + channel->FileName);
        channel->Stop();
    } else {
        // Ids from TakeItemId are never negative, so -1 matches no item and OnChannelLoaded drops
        // the answer.
        channel->ItemId = -1;
    }
    ReleaseChannel(Player->Loader(), channel);
    Player->ReturnChannelSlot();
}

void TPlaySequence::ReleaseAll() {
    for (TKivChannel* channel : Channels)
        LetGo(channel);
    Channels.clear();
}

void TPlaySequence::Finish(bool force) {
    // An unforced finish, as a time change sends, leaves a free-running sequence playing; a forced
    // one ends it too. The Finished test makes repeated calls harmless.
    if (Finished || (FreeRunning && !force))
        return;
    TPlayItem::Finish(force);
    TraceValue(u"Finally sequence stop ", Player->Clock() - StartClock);
    ReleaseAll();
}

void TPlaySequence::ChannelLoaded(TKivChannel* channel) {
    bool own = std::find(Channels.begin(), Channels.end(), channel) != Channels.end();
    if (!own) {
        AudioReportFailedCheck("Foreign channel for a sequence", CheckUnit, __LINE__);
        return;
    }
    // Set for every answer, without a look at whether the file could be opened, so a file that
    // fails does not keep the sequence unready.
    channel->Loaded = true;
    UpdateReady();
}

bool TPlaySequence::AllAnswered() const {
    return std::all_of(Channels.begin(), Channels.end(),
                       [](const TKivChannel* c) { return c->Loaded; });
}

// Ready once the preload reached the end of the look-ahead and every handle it made has been
// answered; with none to wait for (nothing in the look-ahead has a length) it is ready at
// once, so the show is not held for it.
void TPlaySequence::UpdateReady() {
    Ready = m_shortfall == TShortfall::None && AllAnswered();
}

// A walk cut off by the step limit does not count here: the next pass gets further without any
// handle coming free, so waiting for it is bounded.
bool TPlaySequence::WaitsOnlyForHandles() const {
    return m_shortfall == TShortfall::Handles && AllAnswered();
}

// Times here are list times. An item starting at 10000 with length 4000 and StartOffset 500, met
// at 11200, has 1200 elapsed: the file is opened at 1700 and the channel runs from 11200 to 14000.
// An item already over returns true, since there is nothing to retry.
bool TPlaySequence::AddChannel(const TMusicItemInfo& item, double elapsed) {
    if (elapsed > item.Length)
        return true;
    TKivChannel* channel =
        NewChannel(item.FileName, static_cast<int32_t>(std::trunc(elapsed + item.StartOffset)),
                   elapsed + item.StartTime, item.StartTime + item.Length);
    if (!channel)
        return false;
    Channels.push_back(channel);
    Ready = false;
    return true;
}

void TPlaySequence::Update(double a) {
    int32_t bound;
    const int32_t count = PlayList->Count();
    m_shortfall = TShortfall::None;
    if (PlayList->Repeat) {
        // A list without length would repeat in no time: it plays nothing.
        if (count == 0 || !(PlayList->TotalLength > 0)) {
            UpdateReady();
            return;
        }
        bound = INT_MAX;
        // Cycles that ended long ago are skipped at once, not item by item.
        double cycle = std::floor(a / PlayList->TotalLength) - 1;
        if (cycle > 0 && cycle * count < INT_MAX / 2 && NextItem < cycle * count)
            NextItem = static_cast<int32_t>(cycle * count);
    } else {
        if (a > PlayList->TotalLength) {
            // Forced, because a free-running sequence would ignore an unforced finish and stay in
            // the player's list after its last item.
            Finish(true);
            return;
        }
        bound = count;
    }
    // Where the steps or the handles run out, the next pass goes on from here.
    int32_t i = NextItem;
    for (int32_t steps = 0; i < bound; ++i, ++steps) {
        // Items not yet looked at may be due: the walk is not through until a later pass.
        if (steps == MaxPreloadSteps) {
            m_shortfall = TShortfall::Steps;
            break;
        }
        // Items come in time order, so the first one beyond the look-ahead ends the walk. An item
        // already over is passed without a handle but still counts as a step. On each break i
        // stays on the item not yet served, and NextItem keeps it for the next pass.
        TMusicItemInfo item = PlayList->GetItem(i);
        if (item.StartTime >= a + MusicLookAheadMs)
            break;
        if (a >= item.StartTime + item.Length)
            continue;
        if (!AddChannel(item, std::max(0.0, a - item.StartTime))) {
            m_shortfall = TShortfall::Handles;
            break;
        }
        Trace(u"Preload " + item.FileName);
        TraceValue(u"Preload to time start ", item.StartTime);
    }
    NextItem = i;
    UpdateReady();
    if (!Started)
        return;
    // A copy is walked because ended channels are erased from Channels inside the loop. A channel
    // whose end comes before its answer is let go here as well, which cancels it.
    std::vector<TKivChannel*> channels = Channels;
    for (TKivChannel* channel : channels) {
        if (a < channel->EndTime) {
            if (channel->Loaded && !channel->Started && a >= channel->StartTime) {
                channel->Start();
                Trace(u"Start Channel: " + channel->FileName);
                TraceValue(u"   IntTime: ", a);
            }
            continue;
        }
        std::erase(Channels, channel);
        LetGo(channel);
    }
}

// List time comes from two sources. A synchronous sequence follows the show: made at 25000 in the
// first cycle it has StartTime and StartOffset 25000, so show time 27000 gives list time 27000. A
// free-running one follows the player's clock from its own start and plays on while the show is
// paused.
void TPlaySequence::Sync(bool running, double t) {
    if (Finished)
        return;
    if (Started) {
        if (!running && !FreeRunning) {
            for (TKivChannel* channel : Channels)
                if (channel->Started)
                    channel->Stop();
            // Back to the unstarted state, so that when the clock runs again the sequence goes
            // through the start branch below and works out its list time from the show time anew.
            Started = false;
        }
        if (Started)
            Update(FreeRunning ? Player->Clock() - StartClock + StartOffset
                               : t - StartTime + StartOffset);
        return;
    }
    if (t >= StartTime) {
        if (running) {
            Started = true;
            if (FreeRunning)
                StartClock = Player->Clock();
            TraceValue(u"Sequence started at abs Time ", t);
        }
        Update(FreeRunning ? StartOffset : t - StartTime + StartOffset);
        if (running || !FreeRunning) {
            // There is one current sequence for the global list and the slides' lists together, so
            // whichever comes due last ends the other. A free-running sequence takes over only
            // once the show runs; a synchronous one also does so while paused.
            TPlaySequence* previous = Player->CurrentSequence;
            Player->CurrentSequence = this;
            if (previous && previous != this)
                previous->Finish(true);
        }
        return;
    }
    // Not due yet: this opens the first files at the list position where the sequence will begin,
    // and starts nothing.
    Update(StartOffset);
}

// ---- TKivMusicPlayer ---------------------------------------------------------------------

TKivMusicPlayer::TKivMusicPlayer(TKivSource* source, bool ownsSource)
    : m_source(source), m_ownsSource(ownsSource) {
    Assert(source != nullptr, "No KivSource for KivMusicPlayer");
    m_files = source->Accessor()->Clone();
    m_musicSource.reset(new TKivMusicSource(source));
    m_syncMode = m_musicSource->SyncMode;
    SetUpDecoders(*m_files, source->ShowDescription());
    // The back end is optional. Without one, or with one that is not ready, Clock falls back to
    // the system tick count. It is settled before the loader is made, since the loader gets the
    // pointer.
    if (TMusicPlayerFactory factory = GetMusicPlayerFactory()) {
        m_backend.reset(factory());
        if (m_backend && !m_backend->IsReady())
            m_backend.reset();
    }
    m_loader.reset(new TMusicLoader(m_files.get(), &Events(), m_backend.get()));
    m_startList.reset(new TChannelOperator);
    // The new sequence enters itself in the item list, which keeps it until it is freed. Outside
    // sync mode it is the one sequence over GlobalList, as Schedule adds others just in sync mode.
    auto* global =
        new TPlaySequence(this, m_musicSource->RandomMusic, m_syncMode, &m_musicSource->GlobalList);
    global->StartTime = 0;
    CurrentSequence = global;
    SetTimeInternal(false, 0);
}

// Order matters: letting handles go needs the loader, and sequences may point into lists of the
// music source, so the items are freed before both. The loader in turn goes before the files it
// reads. An exception while stopping is swallowed so that the rest is still released.
void TKivMusicPlayer::Dispose() {
    try {
        StopAndWait();
    } catch (...) {
    }
    TKivThread::Dispose();
    FreeItems();
    m_loader.reset();
    m_musicSource.reset();
    m_files.reset();
    m_startList.reset();
    m_backend.reset();
    if (m_ownsSource)
        FreeObject(m_source);
    m_source = nullptr;
}

void TKivMusicPlayer::FreeItems() {
    std::vector<TPlayItem*> items;
    // Swapped out first because each Free removes the item from m_items, which would upset a loop
    // over that list.
    items.swap(m_items);
    for (TPlayItem* item : items)
        item->Free();
    CurrentSequence = nullptr;
    CurrentComment = nullptr;
}

bool TKivMusicPlayer::Start() {
    m_loader->Start();
    return TKivThread::Start();
}

void TKivMusicPlayer::StopAndWait() {
    if (m_loader)
        m_loader->StopAndWait();
    TKivThread::StopAndWait();
    FreeItems();
    // Released handles now drop their last reference here: the loader has ended.
    SleepMs(15);
    m_backend.reset();
    SleepMs(15);
}

double TKivMusicPlayer::Clock() {
    if (m_backend)
        return m_backend->GetTime();
    return static_cast<double>(TickCount());
}

int32_t TKivMusicPlayer::TakeItemId() {
    int32_t id = m_nextItemId;
    // Wraps to 0 instead of overflowing, which keeps ids non-negative; negative ones mark handles
    // let go.
    m_nextItemId = id == INT_MAX ? 0 : id + 1;
    return id;
}

bool TKivMusicPlayer::TakeChannelSlot() {
    if (m_liveChannels >= MaxLiveChannels)
        return false;
    ++m_liveChannels;
    return true;
}

bool TKivMusicPlayer::ClockRunning() {
    TLockScope scope(m_lock);
    return m_clockRunning;
}

void TKivMusicPlayer::SetRunning(bool running) {
    // Compared with the last request, not with the clock, which changes only when the player
    // thread handles the event.
    if (running == m_runRequested)
        return;
    m_runRequested = running;
    Events().Post(running ? MusicPlayerRun : MusicPlayerPause, nullptr);
}

void TKivMusicPlayer::SetTime(double position, double endTime) {
    // A time change stops the clock, so the remembered request is reset with it. Otherwise the
    // next SetRunning(true) would look like a repeat and the show would stay paused.
    if (position >= 0)
        m_runRequested = false;
    if (endTime >= 0)
        LastEndTime = endTime;
    MusicReady = false;
    if (Running()) {
        // Send returns after the event was handled, so the data can live on the stack; a posted
        // event outlives this call and needs a heap object.
        TTimeData data(position, endTime);
        Events().Send(MusicPlayerSetTime, &data);
    } else {
        // No thread (passes by hand, or the thread has ended): the next pass applies it.
        Events().Post(MusicPlayerSetTime, new TTimeData(position, endTime));
    }
}

double TKivMusicPlayer::CurrentTime() {
    double t;
    {
        TLockScope scope(m_lock);
        t = m_clockRunning ? Clock() - m_timeBase : m_timeBase;
    }
    return std::min(t, m_endTime.load());
}

void TKivMusicPlayer::SetClockRunning(bool run) {
    TLockScope scope(m_lock);
    if (run == m_clockRunning)
        return;
    // m_timeBase is the show time while paused and the clock reading of show time 0 while running;
    // one subtraction converts either way. Paused at 3000 with the clock at 50000, it becomes
    // 47000; pausing at 52000 gives 5000. Repeating the current state would convert twice, hence
    // the early return.
    m_timeBase = Clock() - m_timeBase;
    m_clockRunning = run;
}

void TKivMusicPlayer::SetTimeInternal(bool finishAll, double position) {
    {
        TLockScope scope(m_lock);
        m_clockRunning = false;
        m_timeBase = position;
    }
    if (finishAll) {
        std::vector<TPlayItem*> items = m_items;
        // Unforced, so comments and synchronous sequences end while free-running ones go on until
        // another sequence takes over.
        for (TPlayItem* item : items)
            item->Finish(false);
    }
    m_scheduledTo = position + MusicLookAheadMs;
    Schedule(true, position, position + MusicLookAheadMs);
}

void TKivMusicPlayer::OnChannelLoaded(TChannelContainer* container) {
    // What the loader made is taken over here, on the thread that reads the handle.
    TKivChannel* channel = container->TakeAnswer();
    Trace(u"Receive Channel: " + channel->FileName);
    // Looked up by id, not by a stored item pointer, because the item may have been freed while
    // the loader worked.
    int32_t id = channel->ItemId.load();
    if (id < 0)
        return;
    for (TPlayItem* item : m_items)
        if (item->ItemId == id) {
            item->ChannelLoaded(channel);
            return;
        }
}

void TKivMusicPlayer::HandleEvent(TThreadEventList*, int32_t code, bool& handled,
                                  TCommonObject* payload) {
    handled = true;
    switch (code) {
    case LoaderChannelLoaded:
        if (auto* container = dynamic_cast<TChannelContainer*>(payload))
            if (container->Channel)
                OnChannelLoaded(container);
        break;
    case MusicPlayerRun:
        SetClockRunning(true);
        break;
    case MusicPlayerPause:
        SetClockRunning(false);
        break;
    case MusicPlayerSetTime:
        if (auto* data = dynamic_cast<TTimeData*>(payload)) {
            TraceValue(u"Set Time ", data->Position);
            if (data->EndTime >= 0)
                m_endTime = data->EndTime;
            if (data->Position >= 0) {
                // Cleared again on this thread: a pass under way when SetTime cleared it may have
                // set it to true in the meantime.
                MusicReady = false;
                SetTimeInternal(true, data->Position);
            }
        }
        break;
    default:
        AudioReportFailedCheck("Unknown EventID", CheckUnit, __LINE__);
    }
}

void TKivMusicPlayer::Pass() {
    uint32_t stamp = TickCount();
    Events().ProcessMessages();
    double t = CurrentTime();
    // Holds the time 1 ms short of the end, so with an end of 60000 a sequence starting at exactly
    // 60000 does not begin.
    if (t >= m_endTime.load() - 1)
        t = m_endTime.load() - 1;
    bool running = ClockRunning();
    if (running) {
        // Each window begins where the last one stopped and leaves out what that one already
        // covered, so no slide or cycle is scheduled twice. While paused, what SetTimeInternal
        // scheduled is enough.
        Schedule(false, m_scheduledTo, t + MusicLookAheadMs);
        m_scheduledTo = t + MusicLookAheadMs;
    }
    if (TickCount() - stamp > 1)
        AudioTraceLog().AddElapsed(u"+++++++++++++++++++ Main Synch Time ", stamp);
    stamp = TickCount();
    std::vector<TPlayItem*> items = m_items;
    // Finished is tested at each item's turn, since the Sync of one item can end another that
    // comes later in the list.
    for (TPlayItem* item : items)
        if (!item->Finished)
            item->Sync(running, t);
    if (TickCount() - stamp > 1)
        AudioTraceLog().AddElapsed(u"+++++++++++++++++++ Total Synch Time ", stamp);
    stamp = TickCount();
    m_startList->StartAll();
    bool ready = true;
    // A handle that came free in this pass is taken on the next one, so only a player
    // holding all it may excuses the items that wait for one.
    const bool handlesTaken = m_liveChannels >= MaxLiveChannels;
    // Copied afresh, because freeing an item takes it out of m_items during the loop.
    items = m_items;
    for (TPlayItem* item : items) {
        if (item->Finished)
            item->Free();
        else if (!item->Ready && !(handlesTaken && item->WaitsOnlyForHandles()))
            ready = false;
    }
    MusicReady = running || ready;
    if (TickCount() - stamp > 1)
        AudioTraceLog().AddElapsed(u"+++++++++++++++++++ Total Free and Pack Time ", stamp);
}

void TKivMusicPlayer::MainLoop() {
    Pass();
    SleepMs(5);
}

// Returns a slide number that runs on through the cycles, or -1 without slides or before the first
// one. The search starts at the last slide found, which makes the usual small step cheap; with 10
// slides, a cycle of 60000 and t at 250000 it starts no earlier than slide 30.
int32_t TKivMusicPlayer::FindSlide(double t) {
    const int32_t count = m_source->SlideCount;
    if (count <= 0)
        return -1;
    const double length = m_source->CycleLength;
    int32_t n = std::max(m_lastSlide, 0);
    // A far jump ahead starts in the cycle before t, not slide by slide from the last one.
    if (length > 0) {
        double cycle = std::floor(t / length) - 1;
        if (cycle > 0 && cycle * count < INT_MAX / 2 && n < cycle * count)
            n = static_cast<int32_t>(cycle * count);
    }
    TSlideTimes times;
    m_source->GetSlideTimes(n, times);
    if (t >= times.Start) {
        // Without a show length later cycles never begin: the last slide holds the rest.
        const int32_t last = length > 0 ? INT_MAX - 1 : count - 1;
        while (n < last && t >= times.End) {
            ++n;
            m_source->GetSlideTimes(n, times);
        }
        return n;
    }
    while (n >= 0) {
        --n;
        if (n < 0)
            break;
        m_source->GetSlideTimes(n, times);
        if (times.Start <= t)
            break;
    }
    return n;
}

TSlideMusicInfo* TKivMusicPlayer::GetSlideMusic(int32_t index, double& start) {
    start = 0;
    const int32_t n = m_musicSource->SlideCount();
    if (index < 0 || n == 0)
        return nullptr;
    // Splits a running slide number: with 10 slides, 23 is slide 3 of cycle 2, and its start is
    // two show lengths plus that slide's own start.
    int32_t cycle = index >= n ? index / n : 0;
    TSlideMusicInfo* info = m_musicSource->SlideMusic(index - cycle * n);
    start = cycle * m_musicSource->ShowLength() + info->SlideTimes.Start;
    return info;
}

// Inclusive also takes the cycle and the slide in which from lies, as needed after a time change;
// otherwise only later ones are made.
void TKivMusicPlayer::Schedule(bool inclusive, double from, double to) {
    const double length = m_musicSource->ShowLength();
    const bool laterCycles = length >= MinSoundCycleMs;
    if (m_musicSource->SyncMode) {
        const bool repeat = m_source->EndMode == KivEndRepeat;
        // A repeating show too short for cycles of its own plays one sequence from show time 0
        // over all of them; after a time change that one is made again, whatever the cycle.
        const bool oneSequence = repeat && !laterCycles;
        // With a repeating length of 60000, an inclusive call from 130000 to 135000 gives first =
        // last = 2: one sequence entered 10000 into its list. A later exclusive call from 176000
        // to 181000 gives 3 and 3, a sequence starting at 180000. Up to 179000, last would be 2
        // and none is made.
        double first =
            (length > 0 && !oneSequence ? std::trunc(from / length) : 0) + (inclusive ? 0 : 1);
        double last = (laterCycles && repeat) ? std::trunc(to / length) : 0;
        for (double i = first; i <= last; ++i) {
            auto* sequence = new TPlaySequence(this, m_musicSource->RandomMusic, true,
                                               &m_musicSource->GlobalList);
            double c = length * i;
            if (from < c) {
                sequence->StartTime = c;
            } else {
                sequence->StartOffset = from - c;
                sequence->StartTime = from;
            }
        }
    }
    if (m_musicSource->SlideCount() == 0)
        return;
    int32_t n = FindSlide(from);
    m_lastSlide = n;
    int32_t last = FindSlide(to);
    if (!laterCycles)
        last = std::min(last, m_musicSource->SlideCount() - 1);
    if (!inclusive)
        ++n;
    // Before the first slide n can be -1 here; GetSlideMusic answers that with null and the loop
    // moves on.
    for (int32_t i = n; i <= last; ++i) {
        double s = 0;
        TSlideMusicInfo* info = GetSlideMusic(i, s);
        if (!info)
            continue;
        if (!info->SoundFile.empty()) {
            Trace(u"New Comment begin " + info->SoundFile);
            double elapsed = 0;
            // Entering a slide late cuts the sound's beginning. With the slide at 10000, a sound
            // of 8000 and from at 13000, elapsed is 3000: the file is opened there, and the
            // comment runs from 13000 to 18000. If elapsed reaches the sound's length, no comment
            // is made.
            if (from > s) {
                elapsed = from - s;
                s = from;
            }
            if (elapsed < info->SoundLength) {
                TraceValue(u"New Comment params ", elapsed);
                auto* comment = new TPlayComment(this, m_syncMode);
                double end = std::min(s + info->SoundLength - elapsed, MusicNever);
                comment->Setup(info->SoundFile, static_cast<int32_t>(std::lrint(elapsed)), s, end);
            }
        }
        if (info->PlayList) {
            // Made free-running, so pauses do not stop a slide's list, and its StartOffset stays
            // 0: entering the slide midway still plays the list from its beginning.
            auto* sequence =
                new TPlaySequence(this, m_musicSource->RandomMusic, false, info->PlayList.get());
            sequence->StartTime = s;
        }
    }
}
