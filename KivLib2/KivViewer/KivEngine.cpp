/*
 * Plays a slide show on the engine thread. A pass handles queued requests, carries out a waiting
 * open or seek, asks the draw controller for its state, decides whether the show may play, moves
 * the display time along the music's clock and draws what changed. The loader runs on a thread of
 * its own, sends up to three current slides as an event and calls back to prepare their textures.
 * The display time lives in the loader's timing, with a fallback for when there is no loader.
 * Loader, music and overlay use the source, so they are stopped or freed before it is.
 */
#include "KivLib2/KivViewer/KivEngine.h"

#include "KivLib2/KivViewer/KivMusicPlayer.h"
#include "KivLib2/KivViewer/KivSlideLoader.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <mmsystem.h>
// The dialog macro of the Windows headers would rename the producer's CreateDialog.
#undef CreateDialog
#endif

namespace {

// Stored as the last reported position to force a report: any ordinary time is more than 20 ms
// away from it.
constexpr int32_t NoPosition = -2147483647;
// The barrier time of a repeating show without end actions, a finite number that the show's clock
// does not reach.
constexpr double FarAway = 3.4e38;

// A step of opening a show, with the time since the process began: the log then shows where
// the time to the first frame goes.
void LogOpenStep(const char16_t* step) {
    LogLine(u"TKivEngine: " + WideString(step) + u" at " + IntToTextW(ProcessUptimeMs()) +
            u" ms after process start");
}

void LogFlag(WideStringView prefix, bool value) {
    GlobalLog().AddBool(prefix, value);
}

// Drops the fraction, so 12.9 gives 12 and -12.9 gives -12. Casting a double outside the integer's
// range is undefined, hence the limits. The comparisons are negated so that NaN, which fails both,
// takes the first branch and returns -2147483647.
int32_t TruncMs(double v) {
    if (!(v > -2147483647.0))
        return -2147483647;
    if (!(v < 2147483647.0))
        return 2147483647;
    return int32_t(v);
}

// The music player as the engine's clock.
class TMusicPlayerClock : public TEngineMusic {
public:
    explicit TMusicPlayerClock(TKivSource* source) : m_player(new TKivMusicPlayer(source, false)) {}
    void Dispose() override { m_player.reset(); }
    void Start() override { m_player->Start(); }
    void StopAndWait() override { m_player->StopAndWait(); }
    void SetRunning(bool running) override { m_player->SetRunning(running); }
    void SetTime(double position, double endTime) override { m_player->SetTime(position, endTime); }
    double CurrentTime() override { return m_player->CurrentTime(); }
    bool MusicReady() override { return m_player->MusicReady.load(); }
    double LastEndTime() override { return m_player->LastEndTime.load(); }

private:
    TOwned<TKivMusicPlayer> m_player;
};

// A function's static is made at its first use, so the factory can be set while other globals are
// still being constructed. It starts empty, which CreateEngineMusic takes as a request for the
// default player.
TEngineMusicFactory& MusicFactory() {
    static TEngineMusicFactory factory;
    return factory;
}

TEngineOverlayFactory& OverlayFactory() {
    static TEngineOverlayFactory factory;
    return factory;
}

} // namespace

void SetEngineMusicFactory(TEngineMusicFactory factory) {
    MusicFactory() = std::move(factory);
}

TEngineMusic* CreateEngineMusic(TKivSource* source) {
    if (MusicFactory())
        return MusicFactory()(source);
    return new TMusicPlayerClock(source);
}

void SetEngineOverlayFactory(TEngineOverlayFactory factory) {
    OverlayFactory() = std::move(factory);
}

TKivEngine::TKivEngine(TPostEventList* application, bool paused, bool overlay,
                       const TDrawControllerAllocator& allocator)
    : TCustomKivEngine(application), m_paused(paused), m_wantOverlay(overlay),
      m_holder(new TKivDrawController(allocator)), m_root(new TRootItem(true)) {
    TickCount = [] {
        // The count wraps after about 49.7 days. Callers therefore only subtract two readings as
        // unsigned numbers, which stays right across the wrap: 5 minus 4294967290 gives 11.
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };
    Sleeper = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

// The thread, the loader and the music have to end first, because they read the source and prepare
// slides through the holder's drawer. StopAndWait sees to that; only then are the source, the root
// item and the holder freed.
void TKivEngine::Dispose() {
    StopAndWait();
    TCustomKivEngine::Dispose();
    m_pending.reset();
    m_source.reset();
    m_root.reset();
    m_holder.reset();
}

void TKivEngine::StopAndWait() {
    TCustomKivEngine::StopAndWait();
    // An engine that ends while playing must not leave the process at high priority with
    // every picture loop sleeping.
    SetActive(false);
    StopLoader(true, true);
}

void TKivEngine::ThreadStarted() {
#ifdef _WIN32
    // Asks Windows for a 1 ms timer. With the usual coarser one, the sleeps of 1 and 3 ms in Pace
    // could last several times as long and cost frames. ThreadStopped must give back the same
    // value.
    timeBeginPeriod(1);
#endif
}

void TKivEngine::ThreadStopped() {
#ifdef _WIN32
    timeEndPeriod(1);
#endif
    TCustomKivEngine::ThreadStopped();
}

double TKivEngine::DisplayTime() const {
    return m_loader ? m_loader->Timing().GetDisplayTime() : m_fallbackDisplay;
}

// Written to both places, so the time is kept whether or not a loader exists. StopLoader copies
// the loader's value back before freeing it, and the new loader gets its time from SetStoppedAt.
void TKivEngine::SetDisplayTime(double t) {
    m_fallbackDisplay = t;
    if (m_loader)
        m_loader->Timing().DisplayTime.store(t, std::memory_order_relaxed);
}

// While the show stands this is a fixed time, so the music's clock may be moved freely. While it
// plays, the offset measured in SetActive turns the music's time into the show's, and the
// interpolator smooths the result.
double TKivEngine::CurrentTime() {
    if (!m_active || !m_music)
        return m_stoppedTime;
    return m_interpolator.Smooth(m_music->CurrentTime() - m_clockOffset);
}

bool TKivEngine::DialogShown() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_dialogShown;
}

void TKivEngine::GetHover(bool& hasAction, WideString& className) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    hasAction = m_hoverHasAction;
    className = m_hoverClass;
}

// Copies the overlay's answer to where DialogShown can read it from another thread without
// touching the overlay. The overlay is asked before the lock is taken, so the lock is held for the
// assignment only. Code that opens, closes or frees dialogs calls this afterwards.
void TKivEngine::PublishOverlayState() {
    const bool shown = m_overlay && m_overlay->DialogShown();
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_dialogShown = shown;
}

void TKivEngine::OpenShow(TFileAccessor* accessor, TIniStorage* ini, int32_t startMs) {
    // These guards free both arguments if constructing the source throws. Once it exists they let
    // go, and the source is told to own the accessor.
    TOwned<TFileAccessor> ownedAccessor(accessor);
    TOwned<TIniStorage> ownedIni(ini);
    auto* source = new TKivSource(accessor, true, ini);
    ownedIni.release();
    ownedAccessor.release();
    source->OwnsAccessor = true;
    OpenSource(source, false, startMs);
}

// Puts the standing show at a new time and works out what comes next from there. It needs the
// source and, when there is one, the new loader in place, since it searches the one and writes its
// time to the other.
void TKivEngine::SetStoppedAt(double t) {
    m_stoppedTime = t;
    SetDisplayTime(t);
    m_lastReported = NoPosition;
    // Both records are cleared before their search because the search reads the old one as its
    // starting point. A seek to exactly the old program's time would otherwise begin behind its
    // slide and skip the command.
    m_program = TEngineSlideProgram{};
    m_program = FindNextSlideAction(t);
    m_barrier = TEngineBarrier{};
    m_barrier = FindNextBarrier(t);
    Held = false;
}

// With reopen set, the source argument is ignored: the current source and its music stay, and only
// the loader and the overlay are made anew, for a changed client size. Otherwise the new source is
// taken over, the music is made again and the draw controller is started. Either way the show is
// left standing at the start time, and RunPass decides when it plays.
void TKivEngine::OpenSource(TKivSource* source, bool reopen, double start) {
    m_endReported = false;
    LogLine((reopen ? WideString(u"Reopen from new position>>>>>>>> ")
                    : WideString(u"Open from new position>>>>>>>> ")) +
            IntToTextW(TruncMs(start)));
    const uint32_t began = TickCount();
    LogOpenStep(u"opening");
    SetActive(false);
    // The same show again: a fault its loader reported is not reported by the next one. The
    // previous show's loader and clock read its source until they stop.
    const bool faultReported = StopLoader(true, !reopen) && reopen;
    if (!reopen)
        m_source.reset(source);
    if (!m_source)
        return;
    m_loader.reset(new TKivSlideLoader(m_source.get(), 3, false));
    m_loader->FaultReported = faultReported;
    // Loader and engine must read the same clock, since RunPass subtracts the loader's FaultTick
    // from the engine's own count.
    m_loader->TickCount = TickCount;
    // The loader is not started here. The next RunPass does it, when the callbacks, the event
    // target and the view size set below are all in place.
    m_loaderStarted = false;
    m_loader->Cache().OnSlidePrepared = [this](TSlideCache*, TDrawContainer* c) {
        PreloadSlide(c);
    };
    m_loader->Cache().OnEstimateNeed = [this](TSlideCache*, TDrawContainer* c) {
        return PreparationNeed(c);
    };
    m_loader->SetTarget(&Events(), EngineRequestSlides);
    LogOpenStep(u"slide loader made");
    if (!m_music) {
        m_music.reset(CreateEngineMusic(m_source.get()));
        m_music->Start();
        m_music->SetRunning(false);
        LogOpenStep(u"music started");
    }
    if (!reopen) {
        m_holder->Start(m_loader->GetDrawMode(), m_loader->Size, m_loader->GetAcceleration());
        LogOpenStep(u"drawer started");
    }
    const TSize client = m_holder->GetSize();
    // The floor of 10 keeps a minimised or missing window from giving an empty view. RunPass
    // applies the same floor before it compares sizes; without it a 0 x 0 client would differ from
    // the stored 10 x 10 and reopen the show at each device re-creation.
    m_loader->Size = {std::max(client.cx, 10), std::max(client.cy, 10)};
    m_loader->SetViewSize(CommandLine().Command(u"cover") != nullptr);
    // The overlay comes after SetViewSize because it is given the view rectangle and size that
    // call worked out.
    if (m_wantOverlay && OverlayFactory()) {
        TEngineOverlayParams params{m_source->Accessor(), m_source->ShowDescription(),
                                    m_loader->GetViewRect(), m_loader->Producer().ViewSize(),
                                    [this] { return IsPlaying(); }};
        m_overlay.reset(OverlayFactory()(params));
        LogOpenStep(u"overlay made");
    }
    PublishOverlayState();
    SetStoppedAt(start);
    LogLine(u"Loader Inited To Time : " + IntToTextW(int64_t(TickCount() - began)));
}

// Ends the loader's run and, as asked, the music and everything the loader supplied. The result
// tells whether the loader had reported a fault, which a reopen passes on to the next loader. It
// handles events while waiting, so requests can arrive in the middle of an open.
bool TKivEngine::StopLoader(bool freeAll, bool freeMusic) {
    bool faultReported = false;
    if (m_loader) {
        m_loader->Stop();
        // The loader may wait in Send for this queue; handling it releases the loader.
        while (m_loader->Running()) {
            Events().ProcessMessages();
            Sleeper(3);
        }
        // Read once the run is over: its last pass may still have raised while it stopped.
        faultReported = m_loader->FaultReported;
    }
    if (freeMusic && m_music) {
        m_music->StopAndWait();
        m_music.reset();
    }
    if (freeAll) {
        // Cleared after the wait, not before it: a slide list handled in the loop above would fill
        // the array again. The root lets go of its slides too, so that neither keeps pointers to
        // containers of a loader about to be freed.
        m_slideCount = 0;
        std::fill(std::begin(m_slides), std::end(m_slides), nullptr);
        if (m_root)
            m_root->Compose(nullptr, nullptr, 0);
        m_overlay.reset();
        PublishOverlayState();
        if (m_loader) {
            m_fallbackDisplay = m_loader->Timing().GetDisplayTime();
            m_loader.reset();
        }
    }
    return faultReported;
}

// Starts or stops the show's clock; a call that changes nothing returns at once, so RunPass can
// ask for a stop on every pass.
void TKivEngine::SetActive(bool on) {
    if (on == m_active)
        return;
    if (!on) {
        m_interpolator.SetBypass(true);
        m_active = false;
        if (m_music)
            m_music->SetRunning(false);
        // Taken from the last displayed time, not from the music's clock, so that the show later
        // goes on from the picture that was on screen.
        m_stoppedTime = DisplayTime();
        SetLoadCallbackMode(0);
        return;
    }
    // Textures are made before the clock starts. Done afterwards, the time they take would be
    // missing from the show as a jump.
    if (TDeviceDrawer* drawer = m_holder->Drawer())
        for (int32_t i = 0; i < m_slideCount; ++i)
            if (m_slides[i]->Slide)
                m_slides[i]->Slide->PrepareTextures(*drawer);
    if (m_music) {
        if (m_music->LastEndTime() != m_barrier.Time)
            m_music->SetTime(-2147483647.0, m_barrier.Time);
        m_music->SetRunning(true);
        // Measured after the music runs, so the show continues at its stopped time whatever the
        // music's clock reads. Stopped at 5000 with the music at 5040, the offset is 40, and a
        // music time of 5140 then means 5100 in the show.
        m_clockOffset = m_music->CurrentTime() - m_stoppedTime;
    }
    m_active = true;
    // While playing, picture loops on the loader and music threads leave the processor to
    // the frames.
    SetLoadCallbackMode(2);
    m_interpolator.SetBypass(false);
}

// More than a query: while the show stands, it also moves the music to the display time and the
// current barrier. The comparison keeps it from seeking again on each pass, which could stop the
// music from ever getting ready. During play it changes nothing, and a false answer makes RunPass
// stop the show until the music has caught up.
bool TKivEngine::IsMusicReady() {
    if (!m_music)
        return false;
    if (!m_active &&
        (m_music->CurrentTime() != DisplayTime() || m_music->LastEndTime() != m_barrier.Time))
        m_music->SetTime(DisplayTime(), m_barrier.Time);
    const bool ready = m_music->MusicReady();
    if (m_active && !ready)
        LogLine(u"TKivEngine.IsMusicReady: False");
    return ready;
}

// Tells whether enough slides are there to begin. A show already playing is not stopped for a late
// slide. A standing one needs its time to lie between the end of the first slide's entrance and
// the moment the last slide is gone.
bool TKivEngine::SlidesReady() {
    if (m_active)
        return true;
    if (!m_loader || m_slideCount <= 0)
        return false;
    const double t = DisplayTime();
    const TDrawContainer* first = m_slides[0];
    const TDrawContainer* last = m_slides[m_slideCount - 1];
    if (!(t >= first->Start() + first->Times.Incoming && t <= last->Gone()))
        return false;
    // The loader's window is full, or as full as the picture memory lets it be, or the slide
    // after the last one prepared is not wanted before the loader can make it while the
    // slides on screen play: the show starts with its first slide, not a preparation later.
    const TSlideCache& cache = m_loader->Cache();
    return m_slideCount >= cache.Capacity() || cache.HoldingBack() ||
           last->End() - t >= SlideLeadMs;
}

// Both callers of StopLoader free the loader they stop, so one that was started and no longer runs
// has ended by itself. The started flag keeps a new loader, waiting for its first start, from
// counting as faulted.
bool TKivEngine::LoaderFaulted() const {
    return m_loader && m_loaderStarted && !m_loader->Running();
}

// Asks only whether the slides at hand cover the display time, so a standing show can draw its
// picture before SlidesReady lets it play. A slide starting at 10000 with an Incoming of 2000 is
// enough alone from 12000 to its End; before that, the slide ahead of it must be in the list as
// well.
bool TKivEngine::FrameReady() {
    if (m_active)
        return true;
    const double t = DisplayTime();
    if (m_slideCount == 1) {
        const TDrawContainer* c = m_slides[0];
        return c->Start() + c->Times.Incoming <= t && t <= c->End();
    }
    if (m_slideCount == 2) {
        const TDrawContainer* a = m_slides[0];
        const TDrawContainer* b = m_slides[1];
        return a->Start() + a->Times.Incoming <= t && t <= a->Gone() && b->Start() <= t &&
               t <= b->End();
    }
    return SlidesReady();
}

// Posts the end once and holds the time there. With a length of 60000, a frame at 60012 is set
// back to 60000 and reported; later passes find exactly 60000, which counts as the end only
// because the report was made. An open or a seek clears that flag. A repeating show has no end.
bool TKivEngine::CheckShowEnd() {
    if (!m_source || m_source->EndMode == KivEndRepeat)
        return false;
    const double duration = m_source->CycleLength;
    // The time is clamped to the end once passed, so from then on reaching it is the end.
    const double t = DisplayTime();
    if (!(t > duration) && !(m_endReported && t >= duration))
        return false;
    SetDisplayTime(duration);
    if (!m_endReported) {
        m_endReported = true;
        const int32_t d = TruncMs(duration);
        // The last number is 1 for the end and 0 in the regular position reports of RunPass.
        const int32_t ints[] = {m_currentRequest, d, d, 1};
        PostEvent(EngineReplyPosition, ints, false, nullptr);
    }
    return true;
}

// Finds the first slide with an end action whose end lies strictly after x. When there is none,
// the result stays inactive and carries the end of the cycle, or the far time for a repeating
// show.
TEngineBarrier TKivEngine::FindNextBarrier(double x) const {
    TEngineBarrier r;
    const bool repeat = !m_source || m_source->EndMode == KivEndRepeat;
    const int32_t count = m_source ? m_source->SlideCount : 0;
    const int32_t last = repeat ? 2147483646 : count - 1;
    r.Slide = last;
    r.Time = repeat ? FarAway : m_source->CycleLength;
    if (!UseSlideActions || !m_source || count <= 0)
        return r;
    // Standing exactly on the active barrier, the walk resumes at that barrier's slide without a
    // lookup. Its end is not later than x, so it is passed over and the next action is found.
    int64_t i =
        (m_barrier.Active && x == m_barrier.Time) ? m_barrier.Slide : m_source->FindSlideAtTime(x);
    i = std::max<int64_t>(i, 0);
    // One cycle holds every end action there is; the walk never needs more. Slides of no
    // length end at x too, so the walk is bounded by visits, not only by later slides.
    for (int32_t visits = 0, later = 0; visits <= 2 * count + 1 && later <= count && i <= last;
         ++i, ++visits) {
        TSlideTimes times;
        m_source->GetSlideTimes(int32_t(i), times);
        if (!(times.End > x))
            continue;
        ++later;
        // The index runs on through the cycles of a repeating show. With 5 slides, index 7 takes
        // the action of slide 2 but its times from the second cycle.
        const TKivEndAction action = m_source->GetSlideEndAction(int32_t(i % count));
        if (action.HasAction) {
            r.Active = true;
            r.Slide = int32_t(i);
            r.Time = times.End;
            r.LoopLength = action.Loop ? action.LoopLength : 0;
            return r;
        }
    }
    return r;
}

// Finds the next slide with a program to run, looking at no more than one cycle of slides. When x
// is the time of the current program, the search starts at the following slide, so a command that
// has just run is not found again.
TEngineSlideProgram TKivEngine::FindNextSlideAction(double x) const {
    TEngineSlideProgram r;
    const int32_t count = m_source ? m_source->SlideCount : 0;
    if (!UseSlideActions || count <= 0)
        return r;
    int64_t i = x == m_program.Time ? int64_t(m_program.Slide) + 1 : m_source->FindSlideAtTime(x);
    i = std::max<int64_t>(i, 0);
    for (int32_t n = 0; n < count && i < 2147483646; ++n, ++i) {
        WideString text;
        if (!m_source->GetSlideRunApp(int32_t(i % count), text))
            continue;
        TSlideTimes times;
        m_source->GetSlideTimes(int32_t(i), times);
        // A program is due 1 ms after its slide starts. For a start at 5000 that is 5001, so a
        // seek to exactly 5000 still runs it, while one to 5001 does not.
        if (times.Start + 1 > x) {
            r.Slide = int32_t(i);
            r.Time = times.Start + 1;
            r.Command = text;
            return r;
        }
    }
    return r;
}

void TKivEngine::MainLoop() {
    RunPass();
}

void TKivEngine::Pace(uint32_t ms) {
    Sleeper(ms);
    // Read after the sleep, so the next pass measures its own work without the pause.
    m_lastTick = TickCount();
}

// One turn of the engine thread, in an order that matters: requests and opens come first, then the
// device state, then the decision to play, and only then time and drawing. A show is stopped
// before a re-created device is dealt with and started after it.
void TKivEngine::RunPass() {
    if (Events().IsClosed())
        return;
    Events().ProcessMessages();
    if (m_pending)
        ProcessAsyncOpen();
    // A new loader is started at once. One that ended by itself has to wait LoaderRestartMs from
    // its fault, so a lasting fault does not restart it on every pass.
    if (m_loader && !Terminated() && !m_loader->Running() &&
        (!m_loaderStarted || TickCount() - m_loader->FaultTick >= LoaderRestartMs)) {
        if (m_loaderStarted)
            LogLine(u"TKivEngine: slide loader started again after a fault");
        m_loaderStarted = true;
        // A run that could not begin counts as a fault at this try.
        if (!m_loader->Start())
            m_loader->FaultTick = TickCount();
    }
    const uint32_t flags = m_holder->Step();

    // Worked out afresh on each pass, so the show resumes by itself when the obstacle is gone. The
    // music is asked last, because asking it may make it seek.
    bool newActive = false;
    if (!m_paused && !Held) {
        // A faulted loader prepares nothing until its next start: the show plays on without
        // slides rather than stand for good and never reach its end.
        if ((m_overlay && m_overlay->PausedByDialog()) || !(flags & DrawStateReady) ||
            !(SlidesReady() || LoaderFaulted()))
            newActive = false;
        else
            newActive = IsMusicReady();
    }
    if (!m_source || (m_source->PauseWhenInactive && !(flags & DrawStateActive)))
        newActive = false;
    // Checked whether or not it plays now: a show standing at its end must not start again
    // for one pass each time something else let it stop.
    if (newActive && CheckShowEnd())
        newActive = false;
    if (!newActive) {
        if (m_active)
            LogLine(u"TKivEngine.MainLoop: SetActive(False) - Stop by not NewActive");
        SetActive(false);
    }
    if (flags & DrawStateReinited) {
        // The first frame is announced again for each newly created device.
        m_firstFrameReported = false;
        newActive = false;
        if (m_active)
            LogLine(u"TKivEngine.MainLoop: SetActive(False) - Stop by Reinited");
        SetActive(false);
        TDeviceDrawer* drawer = m_holder->Drawer();
        if (drawer)
            for (int32_t i = 0; i < m_slideCount; ++i)
                if (m_slides[i]->Slide)
                    m_slides[i]->Slide->ReleaseTextures(*drawer);
        const TSize client = m_holder->GetSize();
        const TSize wanted{std::max(client.cx, 10), std::max(client.cy, 10)};
        // The show has just been stopped, so CurrentTime is its standing time and the new loader
        // begins at the picture that was shown.
        if (m_loader && !(m_loader->Size == wanted))
            OpenSource(nullptr, true, CurrentTime());
        drawer = m_holder->Drawer();
        // A reopen has emptied the slide list, so this has work only when the client size stayed
        // the same.
        if (drawer)
            for (int32_t i = 1; i < m_slideCount; ++i)
                if (m_slides[i]->Slide)
                    m_slides[i]->Slide->PrepareTextures(*drawer);
        LogLine(u"DrawDevice Reinited (Slides:" + IntToTextW(m_slideCount) + u")");
        LogOpenStep(u"drawing device ready");
    }
    // Starting waits until here because a re-created device withdraws the permission above. The
    // show then starts on a later pass.
    if (newActive && !m_active) {
        LogLine(u"TKivEngine.MainLoop: SetActive(True) - Start by NewActive");
        SetActive(true);
    }
    if (Terminated())
        return;

    if (flags & DrawStateReady) {
        if (m_overlay)
            m_overlay->Update();
        PublishOverlayState();
        double target = CurrentTime();
        if (m_loader)
            m_loader->Timing().TargetTime.store(target, std::memory_order_relaxed);
        // The clock has reached a slide's end action. A pause sets Held, which SetStoppedAt clears
        // on a seek or an open, and looks up the next barrier. A loop keeps the same barrier, so
        // it repeats, and playing resumes on a later pass.
        if (m_active && m_barrier.Active && target >= m_barrier.Time) {
            LogLine(u"TKivEngine.MainLoop: SetActive(False) - Stop by Barrier");
            SetActive(false);
            const double loop = m_barrier.LoopLength;
            // A loop that cannot move the time back is a pause.
            if (!(loop > 0) || !std::isfinite(loop)) {
                Held = true;
                SetDisplayTime(m_barrier.Time);
                m_barrier = FindNextBarrier(m_barrier.Time);
            } else {
                // One step back by whole loops, however far the clock ran past the end.
                target -= (std::floor((target - m_barrier.Time) / loop) + 1) * loop;
                // With a barrier at 10000 and a loop of 3000, a time of 10050 goes back one loop
                // to 7050. A late frame at 16500 goes back three, to 7500, and so always lands
                // before the barrier.
                SetDisplayTime(target);
            }
            // SetActive stored the time of the previous frame; the show has to go on from the
            // corrected one.
            m_stoppedTime = DisplayTime();
            if (m_music)
                m_music->SetTime(DisplayTime(), m_barrier.Time);
        } else {
            SetDisplayTime(target);
        }
        CheckShowEnd();
        // The search goes on from the program's own time, not from the display time, so a late
        // frame skips nothing. With programs at 5001 and 5201 and a frame at 5300, the first is
        // performed in this pass and the second in the next. The text is copied first because the
        // search result overwrites the record.
        if (m_active && DisplayTime() >= m_program.Time) {
            const WideString text = m_program.Command;
            m_program = FindNextSlideAction(m_program.Time);
            if (!text.empty()) {
                TKivActionInfo action;
                MakeActionInfo(KivActionRunApp, 0, text, action);
                PerformAction(action);
            }
        }
        if (m_slideCount > 0) {
            if (FrameReady())
                DrawFrame((flags & (DrawStateRedraw | DrawStateReinited)) != 0);
            else if (flags & DrawStateRedraw)
                m_root->Compose(nullptr, nullptr, 0);
        }
        // A pass that took up to 16 ms sleeps for 3, a slower one for 1, so the thread gives up
        // the processor even when frames are late.
        const uint32_t elapsed = TickCount() - m_lastTick;
        Pace(elapsed <= 16 ? 3 : 1);
    } else {
        Pace(5);
    }

    const double display = DisplayTime();
    // Reports only movements of more than 20 ms, in either direction, to keep the application's
    // queue short. The reset to NoPosition makes an open or a seek report at once.
    if (std::fabs(display - m_lastReported) > 20) {
        m_lastReported = TruncMs(display);
        const int32_t ints[] = {m_currentRequest, m_lastReported,
                                m_source ? TruncMs(m_source->CycleLength) : 0, 0};
        PostEvent(EngineReplyPosition, ints, false, nullptr);
    }
}

// Runs on the engine thread, from RunPass or from the wait in StopLoader. A payload that is null
// or of another type fails its cast and the request is ignored.
void TKivEngine::HandleEvent(TThreadEventList*, int32_t code, bool& handled,
                             TCommonObject* payload) {
    handled = true;
    switch (code) {
    case EngineRequestMouse:
        if (auto* mouse = dynamic_cast<TEngineMouseData*>(payload)) {
            m_lastShift = mouse->Shift;
            m_lastX = mouse->X;
            m_lastY = mouse->Y;
            // The action sent along with the event is a fallback, performed only when neither the
            // overlay nor a slide had one of its own.
            if (!HandleMouse(*mouse, false) && mouse->Action.Kind != KivActionNone)
                PerformAction(mouse->Action);
        }
        return;
    case EngineRequestCapture:
        if (TImage* image = CaptureFrame()) {
            LogLine(u"********************* Image ");
            PostEvent(EngineReplyCapture, {}, true, image);
        } else {
            LogLine(u"********************* Image not Assigned");
        }
        return;
    case EngineRequestCloseDialog:
        if (m_overlay)
            m_overlay->CloseDialog(-1);
        return;
    case EngineRequestHelp:
        if (m_overlay && m_loader)
            if (TKivDialog* dialog = m_loader->Producer().CreateDialog(u"help"))
                m_overlay->AddDialog(dialog);
        return;
    case EngineRequestSlides:
        if (auto* data = dynamic_cast<TSlideData*>(payload)) {
            // Bounded by the three places of m_slides; places beyond the count are set to null so
            // that no earlier container remains in them.
            m_slideCount = std::clamp(data->Count, 0, 3);
            WideString line = u">>>>>>>>>>>>> slide list synched : ";
            for (int32_t i = 0; i < 3; ++i) {
                m_slides[i] = i < m_slideCount ? data->Containers[i] : nullptr;
                if (m_slides[i])
                    line += u"  " + IntToTextW(TruncMs(m_slides[i]->Start())) + u"-" +
                            IntToTextW(TruncMs(m_slides[i]->Gone()));
            }
            // What the pictures hold then, for the log reader who looks for a slow slide.
            TPictureMemory& memory = PictureMemory();
            LogLine(line + u"  (pictures " + IntToTextW(int32_t(memory.Held() >> 20)) + u" of " +
                    IntToTextW(int32_t(memory.Limit() >> 20)) + u" MB, " +
                    IntToTextW(int32_t(memory.Spare() >> 20)) + u" MB spare)");
        }
        return;
    case EngineRequestOpen:
        if (auto* request = dynamic_cast<TOpenParams*>(payload)) {
            // Read before the pending request may be replaced below. The pause state outlives the
            // requests: a waiting one hands its own on, and otherwise the current state is kept.
            const bool pauseAfter = m_pending ? m_pending->PauseAfter : m_paused;
            if (request->IsOpen()) {
                LogLine(u"TKivEngine: OpenShow Async");
                m_pending.reset(request->MoveCopy());
            } else {
                LogLine(u"TKivEngine: SetPosition Async");
                if (m_pending) {
                    // A pending open stays an open, now at the later request's time.
                    m_pending->RequestId = request->RequestId;
                    m_pending->Time = request->Time;
                } else {
                    m_pending.reset(request->MoveCopy());
                }
            }
            m_pending->PauseAfter = pauseAfter;
            LogFlag(u"TKivEngine: Current Pause Status: ", m_paused);
            LogFlag(u"TKivEngine: Async Pause Status: ", pauseAfter);
        }
        return;
    case EngineRequestPause:
        if (auto* mode = dynamic_cast<TModeData*>(payload)) {
            // A pause asked for during an open is noted in the request, because the end of
            // ProcessAsyncOpen overwrites m_paused with the value stored there.
            if (m_pending || m_processing) {
                if (m_pending)
                    m_pending->PauseAfter = mode->Pause;
                if (m_processing)
                    m_processing->PauseAfter = mode->Pause;
                LogFlag(u"TKivEngine: SetPauseEvent Async: ", mode->Pause);
            } else {
                LogFlag(u"TKivEngine: Before Pause Status: ", m_paused);
                m_paused = mode->Pause;
                LogFlag(u"TKivEngine: SetPauseEvent Direct: ", mode->Pause);
            }
        }
        return;
    default:
        AssertFailed("Assertion failure");
    }
}

void TKivEngine::ProcessAsyncOpen() {
    // Moved out first, so that a request arriving while this one is handled becomes the next
    // pending one and is not lost.
    TOwned<TOpenParams> request = std::move(m_pending);
    // Opening handles events while it waits for the old loader, and through this pointer a pause
    // among them reaches the running request. It is cleared on both ways out, since the request is
    // freed with this call.
    m_processing = request.get();
    LogLine(u"TKivEngine: Begin ProcessAsyncOpen");
    try {
        if (request->IsOpen()) {
            LogLine(u"TKivEngine: Process AsyncEvent Open");
            // The pointers are taken out of the request, because OpenShow becomes responsible for
            // freeing them.
            TFileAccessor* accessor = std::exchange(request->Accessor, nullptr);
            TIniStorage* ini = std::exchange(request->Ini, nullptr);
            OpenShow(accessor, ini, request->Time);
        } else {
            LogLine(u"TKivEngine: Process AsyncEvent SetPosition");
            SetActive(false);
            SetStoppedAt(request->Time);
            // The end is reported again when a seek leads there again.
            m_endReported = false;
        }
        // Set only when the open or seek has succeeded, so position reports carry the new id from
        // the moment they refer to the new position.
        m_currentRequest = request->RequestId;
        LogFlag(u"TKivEngine: Process AsyncEvent Curren Pause Status: ", m_paused);
        m_paused = request->PauseAfter;
        LogFlag(u"TKivEngine: Process AsyncEvent New Pause Status: ", m_paused);
    } catch (...) {
        m_processing = nullptr;
        throw;
    }
    m_processing = nullptr;
}

// Composes the slides and the overlay and draws them only when something changed, the caller
// forces it, or a picture left out earlier is due for another try. False means that composing
// failed or drawing threw.
bool TKivEngine::DrawFrame(bool force) {
    TDrawItem* overlay = m_overlay ? m_overlay->Item() : nullptr;
    const bool ok = m_root->Compose(m_slides, overlay, m_slideCount);
    if (!ok)
        return false;
    const bool changed = force || m_root->IsChanged();
    if (!changed && !(m_leftOut.Pending() && m_leftOut.Due(PictureMemory(), TickCount())))
        return ok;
    // A frame drawn for what changed judges what it leaves out afresh.
    if (changed)
        m_leftOut.Clear();
    TEngineMouseData move;
    move.Shift = m_lastShift;
    move.X = m_lastX;
    move.Y = m_lastY;
    // Replays the last pointer position before drawing, because objects can move under a resting
    // pointer. Their hover state is then right in this very frame.
    HandleMouse(move, true);
    try {
        TDeviceDrawer* drawer = m_holder->Drawer();
        if (drawer)
            drawer->SetClipRect(m_loader ? m_loader->GetViewRect() : TRect{});
        if (m_source)
            m_root->SurroundColour = m_source->HiderColor;
        // The drawer keeps a running count, so a difference after the draw shows that pictures
        // were left out meanwhile.
        const int64_t leftOut = drawer ? drawer->PicturesLeftOut.load() : 0;
        m_holder->Draw(m_root.get());
        // A still slide that left a picture out is drawn again once the memory may hold the
        // least of them; when what one wants is not known, at the retry gate's pace. A
        // frame costs far more than the try itself: not on every pass.
        if (drawer && drawer->PicturesLeftOut.load() != leftOut) {
            const int64_t wanted = drawer->LeftOutWanted();
            m_leftOut.Refused(wanted, PictureMemory(), TickCount(),
                              wanted > 0 ? LeftOutRedrawMs : TPictureRetry::IntervalMs);
        } else {
            m_leftOut.Clear();
        }
        // The slides on screen have what memory comes back before a slide ahead of them.
        if (m_loader)
            m_loader->Cache().OnScreenShort = m_leftOut.Pending();
        if (!m_firstFrameReported) {
            PostEvent(EngineReplyFirstFrame, {}, false, nullptr);
            m_firstFrameReported = true;
        }
    } catch (...) {
        return false;
    }
    return ok;
}

// Draws the current slides without the dialogs of the overlay into an image that the caller then
// owns. The result is null without a device, when composing fails or when anything in the locked
// part throws.
TImage* TKivEngine::CaptureFrame() {
    TDeviceDrawer* drawer = m_holder->Drawer();
    TDrawController* controller = m_holder->Controller();
    if (!drawer || !controller)
        return nullptr;
    if (m_overlay)
        m_overlay->SetHidden(true);
    TOwned<TImage> image;
    try {
        controller->RunLocked([&] {
            TDrawItem* overlay = m_overlay ? m_overlay->Item() : nullptr;
            // Composed again here because the root may still hold what was put together with the
            // overlay visible.
            if (!m_root->Compose(m_slides, overlay, m_slideCount))
                return;
            drawer->SetClipRect(m_loader ? m_loader->GetViewRect() : TRect{});
            if (m_source)
                m_root->SurroundColour = m_source->HiderColor;
            drawer->Capture = true;
            try {
                drawer->DrawItem(m_root.get());
                image = drawer->GrabImage();
            } catch (...) {
                // The drawer is shared with ordinary frames, so its capture mode must not survive
                // an exception.
                drawer->Capture = false;
                throw;
            }
            drawer->Capture = false;
        });
    } catch (...) {
        image.reset();
    }
    if (m_overlay)
        m_overlay->SetHidden(false);
    return image.release();
}

// Offers the event to the overlay first and then to the slides, from the last to the first, until
// one yields an action. What lies under the pointer is published for GetHover in either case. A
// hover-only call stops there and returns false without performing anything.
bool TKivEngine::HandleMouse(const TEngineMouseData& event, bool hoverOnly) {
    TKivActionInfo action;
    bool hoverHasAction = false;
    WideString hoverClass;
    bool handled = false;
    if (m_overlay)
        handled = m_overlay->HandleMouse(event, action, hoverHasAction, hoverClass);
    if (!handled) {
        double t = DisplayTime();
        // A slide is hit only when its start lies strictly before t. At time 0 a first slide
        // starting at 0 would be missed, so 0.1 is used.
        if (t == 0)
            t = 0.1;
        for (int32_t i = m_slideCount - 1; i >= 0 && !handled; --i) {
            TDrawContainer* c = m_slides[i];
            if (!c->Slide || !(c->Start() < t && t <= c->Gone()))
                continue;
            TKivActionInfo slideAction;
            // The replayed pointer is a plain move: it finds the object under the pointer and
            // sets hover states, and no move ever yields an action.
            TKivObject* under = c->Slide->HandleMouse(
                event.Shift, float(event.X), float(event.Y), hoverOnly ? 0 : event.Button,
                hoverOnly ? uint8_t(kmeMove) : event.Kind, true, slideAction);
            if (under && !under->Action().empty()) {
                hoverHasAction = true;
                hoverClass = UTF8ToWide(under->ClassName());
            }
            if (slideAction.Kind != KivActionNone) {
                action = slideAction;
                handled = true;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_hoverHasAction = hoverHasAction;
        m_hoverClass = hoverClass;
    }
    if (hoverOnly)
        return false;
    return PerformAction(action);
}

// Dialogs are handled here; other actions are posted to the application. The result is false only
// when there was no action, which lets HandleEvent turn to its fallback.
bool TKivEngine::PerformAction(const TKivActionInfo& action) {
    if (action.Kind == KivActionNone)
        return false;
    // A dialog that pauses the show would keep it standing after the jump, so such dialogs are
    // closed before these actions go out.
    if (m_overlay && (action.Kind == KivActionPrevSlide || action.Kind == KivActionNextSlide ||
                      action.Kind == KivActionGotoSlide || action.Kind == KivActionRunShow))
        m_overlay->ClosePausingDialogs();
    if (action.Kind == KivActionHelp || action.Kind == KivActionOpenDialog) {
        if (m_overlay && m_loader)
            if (TKivDialog* dialog = m_loader->Producer().CreateDialog(
                    action.Kind == KivActionHelp ? WideString(u"help") : action.Text))
                m_overlay->AddDialog(dialog);
        PublishOverlayState();
        return true;
    }
    // Without a dialog on show, the close request is passed on to the application like any other
    // action.
    if (action.Kind == KivActionCloseDialog && m_overlay && m_overlay->DialogShown()) {
        m_overlay->CloseDialog(-1);
        PublishOverlayState();
        return true;
    }
    const int32_t ints[] = {action.Kind, action.Index};
    PostEvent(EngineReplyAction, ints, true,
              action.Text.empty() ? nullptr : new TStrValue(action.Text));
    return true;
}

// Adds up what preparing the slide would cost by sending the same PrepareTextures walk that
// PreloadSlide uses into a counting drawer. The result is 0 without a slide or a drawer.
int64_t TKivEngine::PreparationNeed(TDrawContainer* container) {
    int64_t need = 0;
    if (!container || !container->Slide)
        return need;
    // Loader thread, like PreloadSlide: the walk makes nothing, it adds up.
    m_holder->UseDrawer([&](TDeviceDrawer& drawer) {
        TPrepareCostDrawer counter(drawer);
        container->Slide->PrepareTextures(counter);
        need = counter.Total;
    });
    return need;
}

void TKivEngine::PreloadSlide(TDrawContainer* container) {
    // Also while the show stands: the slides made before it starts are prepared here, off the
    // engine thread, not when it starts, which would hold its clock back by that long.
    if (!container || !container->Slide)
        return;
    // Loader thread: the allocator may replace the drawer on the engine thread meanwhile.
    m_holder->UseDrawer([container](TDeviceDrawer& drawer) {
        container->Slide->PrepareTextures(drawer);
        LogLine(u"preload from callback.............");
    });
}
