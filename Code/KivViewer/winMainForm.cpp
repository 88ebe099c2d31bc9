/*
 * Turns input and the viewer's callbacks into operations on one current show. Keys and mouse go
 * through the show's input mapping to DoAction or on to the viewer, and DoAction seeks, pauses,
 * starts a program, opens another show or asks for a close. LoadShow replaces the process-wide
 * locator, the mapping and the viewer's show, so the other methods ask CurrentSource each time
 * instead of keeping a pointer. CloseQuery has the last word: from flags left by earlier actions
 * it either starts another show or ends the player. The child count and the busy and closing flags
 * keep these paths from re-entering one another.
 */
#include "Code/KivViewer/winMainForm.h"

#include "KivLib2/KivClasses/KivUnpack.h"
#include "KivLib2/KivViewer/KivMainActions.h"
#include "KivLib2/KivViewer/winKivRunProgram.h"
#include "KivLib2/KivViewer/winKivShowViewer.h"
#include "KivLib2/winKivDialogs.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixScreenSaverUtils.h"

#include <algorithm>

namespace {

// Stands for both coordinates once the pointer has left the window; it is the largest int32_t,
// which no real position reaches.
constexpr int32_t NoPointer = 2147483647;
// Also read back through GetCursor as the sign that the pointer is hidden, so nothing may set
// another cursor while hiding lasts.
constexpr int32_t CursorHidden = -1;
constexpr int32_t CursorHand = -21;

WideString ProgramPath() {
    return ProgramFileName();
}

bool ShowFileThere(const WideString& path) {
    return FileExistsW(ResolveShowExecutable(path));
}

// A missing show and a missing main section both give an empty string, so callers need only one
// test.
WideString MainString(TKivSource* source, WideStringView key) {
    return source != nullptr && source->Main() != nullptr ? source->Main()->ReadString(key, u"")
                                                          : WideString();
}

} // namespace

bool HasArgument(WideStringView text) {
    return HasCommandLineToken(text);
}

WideString ResolveShowExecutable(const WideString& path) {
    return ResolveShowExecutable(path, IsShowRedirected(path),
                                 [](const WideString& p) { return FileExistsW(p); });
}

HWND TMainForm::OwnerWindowFromCommandLine() {
    return reinterpret_cast<HWND>(uintptr_t(OwnerWindowArgument(CommandLineTokens())));
}

// LoadShow uses both the mouse monitor and the viewer, so they are built and wired before the
// first show is opened.
TMainForm::TMainForm() : TRixForm(&CreateWinFormController) {
    m_startupMode = HasArgument(u"-startup");
    SetStateFlag9(m_startupMode ? 1 : 0);
    if (m_startupMode)
        SetBorderIcons(1);
    m_mouse.reset(new TMouseMonitor(this, false));
    m_mouse->SetOnEnter(TMouseMonitorHandler::Bind<&TMainForm::MouseEnterLeave>(this));
    m_mouse->SetOnLeave(TMouseMonitorHandler::Bind<&TMainForm::MouseEnterLeave>(this));
    m_mouse->OnHiddenChanged = TMouseMonitorHandler::Bind<&TMainForm::CursorHiddenChanged>(this);
    m_mouse->OnPoll = TMouseMonitorHandler::Bind<&TMainForm::UpdateCursor>(this);

    m_viewer.reset(new TKivShowViewer(this, Application()));
    m_viewer->WaitHook = &PumpMainThreadWork;
    m_viewer->SetUseSlideActions(true);
    m_viewer->OnPosition = [this](TKivShowViewer*, int32_t, bool ended) { PositionChanged(ended); };
    m_viewer->OnAction = [this](TKivShowViewer*, const TKivActionInfo& a) { ViewerAction(a); };
    m_viewer->OnCapture = [this](TKivShowViewer*, TImage* image) { FrameCaptured(image); };

    // A file name wins over an executable name, and with neither the program opens itself. Only
    // the first case sets m_fileGiven; the other two paths are loaded as executables that carry a
    // show.
    WideString path;
    if (TCommandItem* v = CommandLine().Value(u"filename", 0)) {
        path = v->Value();
        m_fileGiven = true;
    } else if (TCommandItem* e = CommandLine().Value(u"exename", 0)) {
        path = e->Value();
    } else {
        path = ProgramPath();
    }
    // A relative name is taken from the program's folder, not from the current directory of the
    // process.
    path = ResolveRelativePath(DirectoryOfPath(ProgramPath(), false), path);
    if (LoadShow(path, !m_fileGiven, true, GetStartSlide(CommandLine()))) {
        // Set here for the first show only; OpenOtherShow hands it to OtherShowRefusal for each
        // later candidate.
        m_showVersion = ShowVersionOf(*CurrentShowLocator());
        m_viewer->SetPaused(false);
    } else {
        Close();
    }
}

// The monitor and the viewer hold callbacks into this form, and the viewer was given the locator's
// accessor and description, so both go before the locator is released.
void TMainForm::Dispose() {
    m_mouse.reset();
    m_viewer.reset();
    m_input.reset();
    m_runStack.clear();
    SetCurrentShowLocator(nullptr);
    TRixForm::Dispose();
}

HWND TMainForm::Handle() {
    return MainWindowHandle(*this);
}

TKivSource* TMainForm::CurrentSource() {
    TKivShowLocator* locator = CurrentShowLocator();
    return locator != nullptr ? locator->Source() : nullptr;
}

// The new show is opened and checked in a local locator, so one that is refused there leaves the
// current show in place. Playback is paused first, because message boxes and the startup window
// may keep the user waiting.
bool TMainForm::LoadShow(const WideString& path, bool isExecutable, bool withChecks,
                         int32_t startSlide) {
    bool wasRunning = !m_viewer->Paused();
    if (wasRunning)
        m_viewer->SetPaused(true);
    TOwned<TKivShowLocator> locator;
    if (isExecutable) {
        WideString error;
        locator = OpenShowFromExecutable(ResolveShowExecutable(path), error);
        if (!locator) {
            ShowErrorBox(*this, (error.empty() ? WideString(u"Can`t Load Executable") : error) +
                                    u"\r\"" + path + u"\"");
            return false;
        }
    } else {
        locator = OpenShowFromFile(NormalizeSlashes(path));
        if (!locator) {
            ShowErrorBox(*this, u"Can`t Load .kiv File\r\"" + path + u"\"");
            return false;
        }
    }
    TKivSource* source = locator->Source();
    if (source == nullptr) {
        ShowErrorBox(*this, u"Can`t Load .kiv File\r\"" + path + u"\"");
        return false;
    }
    // A second start beside a playing screen saver ends before anything else: a password
    // dialog or a startup window would keep it from ending by itself.
    if (source->ScreenSaverMode && IsAnotherInstanceRunning())
        return false;
    TIniSection* main = source->Main();
    // The startup window comes after MayOpenShow has agreed. A process that is itself a startup
    // window skips it, or each child would start another one.
    if (withChecks) {
        // A refusal is silent: the user answered, or the startup window said no.
        if (!MayOpenShow(*this, *locator) ||
            (!m_startupMode && IniReadBool(main, u"stw_show", false) &&
             !RunStartupWindow(path, isExecutable))) {
            m_viewer->SetPaused(!wasRunning);
            return false;
        }
        if (!Unowned())
            SetStateFlag8(1);
    }
    try {
        SetCurrentShowLocator(nullptr);
    } catch (...) {
        // The new show opens whatever the old one's release raised.
    }
    // Only the owner changes here: source and main, fetched above, still point into the same show.
    SetCurrentShowLocator(std::move(locator));
    TKivShowLocator& current = *CurrentShowLocator();
    m_input.reset(new TInputMappingClass(current.ShowDescription()));
    m_wheelAllowed = !IniReadBool(main, u"opt_lockwheel", false);
    SetCaption(main ? main->ReadString(u"opt_scr_caption", u"KivViewer v5.6") : u"KivViewer v5.6");
    // Mode 1 hides the pointer at once, mode 2 after an idle time and, if the show asks, from the
    // start as well; other values show it again, undoing what the previous show set.
    int32_t hide = IniReadInteger(main, u"opt_hidecursor", 0);
    if (hide == 1) {
        m_mouse->SetIdleHide(0);
        m_mouse->SetHidden(1);
    } else if (hide == 2) {
        // Seconds from the show, held to a day so that the milliseconds cannot overflow.
        m_mouse->SetIdleHide(
            std::clamp(IniReadInteger(main, u"opt_hc2_hideinterval", 0), 0, 86400) * 1000);
        if (IniReadBool(main, u"opt_hc2_hideonstartup", false))
            m_mouse->SetHidden(1);
    } else {
        m_mouse->SetIdleHide(0);
        m_mouse->SetHidden(0);
    }
    if (source->ScreenSaverMode) {
        if (!HasArgument(u"/s") && !HasArgument(u"/S"))
            return false;
        EnterScreenSaverMode();
    } else {
        SuspendScreenSaver();
    }
    m_viewer->OpenShow(*current.Accessor(), *current.ShowDescription(), 0);
    if (startSlide > 0)
        m_viewer->SetPosition(SlideStartTime(source, startSlide));
    if (wasRunning)
        m_viewer->SetPaused(false);
    m_showPath = path;
    WideString exefn = MainString(source, u"opt_exefn");
    if (!exefn.empty() && !isExecutable) {
        // Later opens of the authored executable (the run stack) come back to this file.
        m_showPath = exefn;
        SetShowRedirect(exefn, path);
    } else if (exefn.empty() && isExecutable) {
        // This is only a notice: the show stays open and the load still succeeds.
        ShowErrorBox(*this, u"opt_exefn - Empty");
    }
    // Taken after the possible replacement above, so LocateOtherShow later gets the folder of the
    // authored executable rather than that of the opened file.
    m_showFolder = DirectoryOfPath(m_showPath, false);
    return true;
}

// The answer travels in the child's exit code. Accepting runs KivActionCloseDialog there, which
// sets the code to 1; anything else, including the preset 0xFFFFFFFF, counts as a refusal.
bool TMainForm::RunStartupWindow(const WideString& path, bool isExecutable) {
    if (!Visible()) {
        // Off screen while the child runs, owned by the application window.
        SetStateFlag8(0);
        SetBoundsXYWH(-30000, -30000, 100, 100);
        SetStateFlag5On();
    }
    WideString display;
    if (TCommandItem* value = CommandLine().Value(u"display", 0))
        display = value->Value();
    uint32_t exitCode = 0xFFFFFFFF;
    // Messages still arrive during the wait, and the handlers test this count to turn them away.
    // It must drop on the exception path too, or the window would refuse input and closing from
    // then on.
    ++m_childDepth;
    try {
        RunAndWait(Handle(), StartupChildCommandLine(ProgramPath(), path, isExecutable, display),
                   exitCode, ProgramPath());
    } catch (...) {
        --m_childDepth;
        throw;
    }
    --m_childDepth;
    SetStateFlag5On();
    return exitCode == 1;
}

// The earlier pause state comes back on both ways out, so a show that was already paused stays
// paused after printing.
void TMainForm::FrameCaptured(TImage* image) {
    bool paused = m_viewer->Paused();
    m_viewer->SetPaused(true);
    try {
        PrintSlideImage(*this, image, PrintSlideIndex(CurrentSource(), m_viewer->Position()));
    } catch (...) {
        m_viewer->SetPaused(paused);
        throw;
    }
    m_viewer->SetPaused(paused);
}

void TMainForm::RunText(const WideString& text) {
    RunCommands(Handle(), text, ProgramFolder());
}

int32_t TMainForm::CurrentSlideIndex() {
    TKivSource* source = CurrentSource();
    if (source == nullptr)
        return 0;
    // A negative answer from the search becomes slide 0, the same result as with no show at all.
    return std::max(0, source->FindSlideAtTime(m_viewer->Position()));
}

void TMainForm::PositionChanged(bool ended) {
    TKivSource* source = CurrentSource();
    // The flags are set before Close because CloseQuery reads them during that call. The m_closing
    // test keeps the end of the show from starting a second close inside a running one.
    if (ended && !m_closing && source != nullptr && source->EndMode == KivEndClose) {
        m_endedAtLastSlide = true;
        m_exitRequested = true;
        Close();
    }
}

// An action that arrives while another is still running is dropped, not queued. Key and mouse
// handlers that call DoAction directly do not pass this guard.
void TMainForm::ViewerAction(const TKivActionInfo& action) {
    if (m_actionBusy)
        return;
    m_actionBusy = true;
    try {
        DoAction(action);
    } catch (...) {
        m_actionBusy = false;
        throw;
    }
    m_actionBusy = false;
}

// While the engine is held, going forward only releases it and the target is ignored; the seek
// happens when nothing is held.
void TMainForm::ReleaseBarrierOrSeek(int32_t target) {
    TKivEngine* engine = m_viewer->Engine();
    if (engine != nullptr && engine->Held) {
        engine->Held = false;
        return;
    }
    m_viewer->SetPositionAndPause(target, m_viewer->Paused());
}

// True means the action was recognised and passed on; for opening a show it means the show did
// open. CloseQuery relies on that difference to decide whether the window stays.
bool TMainForm::DoAction(const TKivActionInfo& action) {
    if (m_childDepth > 0 || !m_viewer)
        return false;
    TKivSource* source = CurrentSource();
    switch (action.Kind) {
    case KivActionExit:
        m_exitRequested = true;
        Close();
        return true;
    case KivActionPrevSlide:
        // Handing the current pause state back in makes the step neutral: a paused show stays
        // paused, a running one runs on.
        m_viewer->SetPositionAndPause(PrevSlideTime(source, m_viewer->Position()),
                                      m_viewer->Paused());
        return true;
    case KivActionNextSlide:
        ReleaseBarrierOrSeek(NextSlideTime(source, m_viewer->Position()));
        return true;
    case KivActionPause:
        if (m_viewer->Engine() != nullptr && m_viewer->Engine()->Held)
            m_viewer->Engine()->Held = false;
        else
            m_viewer->SetPaused(!m_viewer->Paused());
        return true;
    case KivActionPrint:
        // Only asks for the frame; the image comes back through OnCapture, and FrameCaptured does
        // the printing.
        m_viewer->CaptureFrame();
        return true;
    case KivActionGotoSlide:
        // Actions count slides from 1 and the source from 0, so an index of 3 seeks to the start
        // of slide 2.
        m_viewer->SetPosition(SlideStartTime(source, action.Index - 1));
        return true;
    case KivActionWebSite: {
        const WideStringView web[] = {u"http://", u"https://"};
        RunText(EnsureUrlPrefix(web, action.Text));
        return true;
    }
    case KivActionEmail: {
        const WideStringView mail[] = {u"mailto:"};
        RunText(EnsureUrlPrefix(mail, action.Text));
        return true;
    }
    case KivActionRunApp:
        RunText(action.Text);
        return true;
    case KivActionRunAppAndExit:
        // m_exitRequested is not set here, so this close does not by itself return to a show on
        // the run stack.
        Close();
        RunText(action.Text);
        return true;
    case KivActionRunShow:
    case KivActionRunShowAndReturn:
        return OpenOtherShow(action);
    case KivActionStop:
        m_viewer->SetPaused(true);
        m_viewer->SetPosition(0);
        return true;
    case KivActionCloseDialog:
        m_exitRequested = true;
        SetProcessExitCode(1);
        Close();
        return true;
    default:
        return false;
    }
}

// The action text is read like a command line: the first token is the show's path, and the parsed
// commands may give a start slide.
bool TMainForm::OpenOtherShow(const TKivActionInfo& action) {
    TStringList tokens;
    TCommandsStorage storage;
    ParseCommandLine(action.Text, tokens, storage);
    WideString path;
    if (tokens.Count() > 0)
        tokens.Get(0, path);
    int32_t startSlide = GetStartSlide(storage);
    path = NormalizeSlashes(path);
    if (TKivSource* source = CurrentSource())
        path =
            LocateOtherShow(path, m_showFolder, MainString(source, u"opt_exefn"), &ShowFileThere);
    WideString version;
    bool read = ReadShowExeVersion(ResolveShowExecutable(path), version);
    WideString refusal = OtherShowRefusal(read, FileExistsW(path), version, m_showVersion, path);
    bool paused = m_viewer->Paused();
    if (refusal.empty()) {
        // Built before loading, because LoadShow overwrites m_showPath and the position, and
        // pushed only once the new show is open. At slide index 4 the stored text carries 5.
        TOwned<TRunStackItem> item;
        if (action.Kind == KivActionRunShowAndReturn)
            item.reset(new TRunStackItem(RunStackItemText(m_showPath, CurrentSlideIndex() + 1)));
        if (LoadShow(path, true, true, startSlide)) {
            if (item)
                m_runStack.push_back(std::move(item));
            m_viewer->SetPaused(false);
            return true;
        }
    } else {
        ShowErrorBox(*this, refusal);
    }
    // Loading may have paused the old show, so keeping it means restoring the state read earlier.
    // Inside CloseQuery the false result is enough, since the caller then goes on to end the
    // player.
    switch (OpenShowFailure(action.Kind, m_closing)) {
    case TOpenShowFailure::KeepShow:
        m_viewer->SetPaused(paused);
        break;
    case TOpenShowFailure::EndPlayer:
        m_exitRequested = true;
        Close();
        break;
    case TOpenShowFailure::LeaveToClose:
        break;
    }
    return false;
}

void TMainForm::CloseQuery(int32_t& action) {
    // Actions run from below may call Close again; the nested query returns at once and leaves the
    // decision to the outer one.
    if (m_closing)
        return;
    if (m_childDepth > 0) {
        action = CloseActionNone;
        return;
    }
    m_closing = true;
    // The destructor clears the flag on each return and on an exception, so a close that was
    // turned down can be asked for again.
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{m_closing};
    TKivSource* source = CurrentSource();
    if (source == nullptr) {
        if (m_viewer)
            m_viewer->StopEngine();
        Application()->Terminate();
        return;
    }
    TIniSection* main = source->Main();
    uint8_t exitKind = ExitProgramKind(IniReadInteger(main, u"opt_runapponexit", 0),
                                       IniReadBool(main, u"opt_runapponexitiflastslide", true),
                                       m_endedAtLastSlide, m_exitRequested);
    // Both flags are used up before any action runs; otherwise a close that ends in another show
    // would pass them on to that show's own close.
    m_endedAtLastSlide = false;
    bool exitRequested = m_exitRequested;
    m_exitRequested = false;
    bool handled = false;
    if (exitKind != KivActionNone) {
        TKivActionInfo exitAction;
        MakeActionInfo(exitKind, 0, main->ReadString(u"opt_runapponexitfn", u""), exitAction);
        // Only another show keeps the window; a program runs and the player still ends.
        if (!exitAction.Text.empty())
            handled = DoAction(exitAction) && exitKind == KivActionRunShow;
    }
    // Only a requested exit goes back along the stack; a plain window close ends the player even
    // with shows waiting. The item is popped before the attempt, so a show that fails is not tried
    // twice, and KivActionRunShow pushes nothing new.
    if (!handled && exitRequested && !m_runStack.empty()) {
        TOwned<TRunStackItem> item = std::move(m_runStack.back());
        m_runStack.pop_back();
        TKivActionInfo back;
        MakeActionInfo(KivActionRunShow, 0, item->Text, back);
        // A show that does not open leaves the window to this decision: the player ends below.
        handled = OpenOtherShow(back);
    }
    if (handled) {
        action = CloseActionNone;
        return;
    }
    // Callbacks are cut before the engine stops, so that no late position or action reaches a form
    // that is ending.
    m_viewer->ClearCallbacks();
    action = CloseActionHide;
    m_viewer->StopEngine();
    Sleep(300);
    Application()->Terminate();
}

void TMainForm::KeyEvent(TShiftState shift, uint16_t& key, int32_t kind) {
    if (m_childDepth > 0)
        return;
    // Enter accepts the startup window just as its accept action would.
    if (m_startupMode && kind == 1 && key == VK_RETURN) {
        TKivActionInfo accept;
        MakeActionInfo(KivActionCloseDialog, 0, u"", accept);
        DoAction(accept);
        return;
    }
    TKivEngine* engine = m_viewer->Engine();
    // With an engine dialog up, keys other than F1 stop here, so mapped keys cannot move or close
    // the show behind it.
    if (engine != nullptr && engine->DialogShown()) {
        if (kind == 1 && key == VK_ESCAPE)
            m_viewer->CloseDialog();
        if (key != VK_F1)
            return;
    }
    if (m_input) {
        if (const TKeyMap* entry = m_input->KeyAction(shift, key, static_cast<uint8_t>(kind));
            entry != nullptr && entry->Action.Kind != KivActionNone) {
            // Help needs an engine to show its dialog; without one DoAction gets it, has no case
            // for it and does nothing.
            if (entry->Action.Kind == KivActionHelp && engine != nullptr)
                m_viewer->ShowHelpDialog();
            else
                DoAction(entry->Action);
            return;
        }
        // Reached only when the mapping gave no action for the key. If the show withholds default
        // control, these codes may still release a held engine, and the key then goes on to the
        // base class.
        if (!m_input->PermitControl() && kind == 1 && engine != nullptr && engine->Held) {
            switch (key) {
            case 19:
            case 32:
            case 34:
            case 39:
            case 167:
            case 176:
            case 179:
                engine->Held = false;
                break;
            default:
                break;
            }
        }
    }
    TRixForm::KeyEvent(shift, key, kind);
}

void TMainForm::MouseEvent(TShiftState shift, int32_t x, int32_t action, int32_t button,
                           int32_t y) {
    if (m_childDepth > 0)
        return;
    if (m_viewer && m_input) {
        UpdateCursor(m_mouse.get());
        TKivActionInfo mapped;
        m_input->MouseAction(shift, x, mapped, action, button, y);
        // With the pointer hidden the viewer gets no plain mouse events, so nothing reacts under a
        // pointer the user cannot see. Mapped actions are still carried out, and help goes through
        // the viewer in either case.
        bool hidden = GetCursor() == CursorHidden;
        if (!hidden || mapped.Kind == KivActionHelp) {
            if (mapped.Kind != KivActionNone)
                m_viewer->MouseAction(shift, x, action, button, y, mapped);
            else
                m_viewer->MouseEvent(shift, x, action, button, y);
        } else if (mapped.Kind != KivActionNone) {
            DoAction(mapped);
        }
    }
    TRixForm::MouseEvent(shift, x, action, button, y);
}

void TMainForm::MouseWheelEvent(TShiftState shift, int32_t x, int32_t steps, int32_t y) {
    if (m_childDepth > 0)
        return;
    if (m_wheelAllowed) {
        // The shift state is compared as a whole, so Ctrl held together with another modifier does
        // not count as Ctrl.
        TWheelSeek seek = WheelSeek(CurrentSource(), m_viewer->Position(), steps, shift == ssCtrl);
        if (seek.Seek && seek.SlideStep)
            m_viewer->SetPositionAndPause(seek.Target, m_viewer->Paused());
        else if (seek.Seek)
            m_viewer->SetPosition(seek.Target);
    }
    TRixForm::MouseWheelEvent(shift, x, steps, y);
}

void TMainForm::MouseEnterLeave(TMouseMonitor*) {
    // Serves both entering and leaving; only leaving is reported, as a move to a place where
    // nothing can be under the pointer.
    if (!m_mouse->IsCursorInside() && m_viewer)
        m_viewer->MouseEvent(0, NoPointer, 0, 0, NoPointer);
}

void TMainForm::CursorHiddenChanged(TMouseMonitor* sender) {
    // A pointer that reappears starts with cursor 0, and the next UpdateCursor may turn it into
    // the hand.
    SetCursor(sender->Hidden() ? CursorHidden : 0);
}

void TMainForm::UpdateCursor(TMouseMonitor*) {
    TKivEngine* engine = m_viewer ? m_viewer->Engine() : nullptr;
    // Setting a cursor here while it is hidden would bring it back on the next poll.
    if (GetCursor() == CursorHidden || engine == nullptr)
        return;
    bool hasAction = false;
    WideString className;
    engine->GetHover(hasAction, className);
    // Buttons keep the normal cursor even though they have an action.
    SetCursor(hasAction && className != u"TKivButton" ? CursorHand : 0);
}
