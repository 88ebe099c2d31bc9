// The player's entry: sets up the units in dependency order, refuses displays below 16 bits
// per pixel, switches the log to a file or memory log when asked, makes the application and
// the main window, runs the message loop and tears down in reverse order. The exit-time work
// (removing the decoders' temporary folder, restoring the screen saver, saving the log) is
// registered as a last-chance call too, so that an unhandled exception still runs it once.
// Before any Windows header: the overlay names a member CreateDialog, which windows.h
// defines as a macro.
#include "KivLib2/KivViewer/KivMusicLoader.h"
#include "KivLib2/KivViewer/KivThirdSlide.h"

#include "Code/KivViewer/winMainForm.h"
#include "KivLib2/3DBasics/win3DEngine9.h"
#include "KivLib2/3DEngine/kivD3DDrawer.h"
#include "KivLib2/GdiEngine/AffinnDrawer.h"
#include "KivLib2/GdiEngine/GdiRowBlend.h"
#include "KivLib2/KivViewer/winDrawControllers.h"
#include "KivLib2/KivViewer/winKivRunProgram.h"
#include "KivLib2/KivViewer/winKivShowViewer.h"
#include "KivLib2/Music/winDirectSound.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Application2/winForms.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixGfxImage.h"
#include "RixLib/Graphics/rixJpeg.h"
#include "RixLib/TextOut/winFontSubstitute.h"
#include "RixLib/VectorGraphics/winTextVectorizer.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/Win32/tyrScreen.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/Win32/winDwmApi.h"
#include "RixLib/Win32/winPrinters.h"
#include "RixLib/Win32/winSessionInformation.h"
#include "RixLib/Win32/winScreenSaverUtils.h"
#include "RixLib/Win32/winTextApi.h"
#include "RixLib/Win32/winWndAPI.h"
#include "RixLib/rixScreenSaverUtils.h"
// After the show model: its names must be seen before windows.h turns them into macros.
#include "KivLib2/3DBasics/winDriverOverride.h"

#include <atomic>

namespace {

// Each piece of exit-time work runs once, whether from the normal end or from the
// last-chance list.
std::atomic<bool> g_decodersDone{false};
std::atomic<bool> g_screenSaverDone{false};
std::atomic<bool> g_logDone{false};
std::atomic<bool> g_driverOverrideDone{false};

void RemoveDecoders() {
    if (!g_decodersDone.exchange(true))
        ShutDownDecoders();
}
void RestoreScreenSaver() {
    if (!g_screenSaverDone.exchange(true)) {
        FinalizeWinScreenSaverUtilsUnit();
        FinalizeScreenSaverUtilsUnit();
    }
}
void RestoreDriverSettings() {
    if (!g_driverOverrideDone.exchange(true))
        FinalizeWinDriverOverrideUnit();
}
void CloseLog() {
    if (!g_logDone.exchange(true))
        FinalizeLogUnit();
}

void ExitWork(void*) {
    RemoveDecoders();
    RestoreScreenSaver();
    RestoreDriverSettings();
    CloseLog();
}

void InitializeUnits() {
    InitializeTypesUnit();
    InitializeExceptionsUnit();
    InitializeAssertHook();
    InitializeLogUnit();
    InstallEngine9Factory();
    InstallDirectSoundMusicPlayer();
    RegisterDibImageLoader();
    RegisterGfxImageLoader();
    RegisterJpegLoader();
    InitializeFastDIBUnit();
    // Chooses the blend by the processor features the DIB unit has just detected.
    InitializeRowBlendUnit();
    // By the version code the types unit has just read.
    InitVistaPresentFlag();
    InitializeTextApi();
    InitializeWinTextVectorizer();
    InitializeFontSubstitute();
    InitializeApplicationUnit();
    InitializeWinFormsUnit();
    InitializeScreenSaverUtilsUnit();
    InitializeWinScreenSaverUtilsUnit();
    InitializeWinDriverOverrideUnit();
    InitializeWinKivShowViewerUnit();
    SetAcceleratedDrawerFactory(&NewD3DDrawerWhenAvailable);
    // The draw controllers leave the topmost state and the foreground to a running child.
    SetChildProcessQuery(&ChildProcessRunning);
    InstallThirdSlideOverlay();
}

void FinalizeUnits() {
    RestoreScreenSaver();
    RestoreDriverSettings();
    // Its message hooks sit on the application, which goes next.
    FinalizeSessionInformationUnit();
    FinalizeWinFormsUnit();
    FinalizeApplicationUnit();
    FinalizeFontSubstitute();
    FinalizeWinTextVectorizer();
    FinalizeTextApi();
    FinalizeFastDIBUnit();
    // The plug-ins go before the sound library that their streams played through.
    RemoveDecoders();
    FinalizeDirectSoundUnit();
    // The drawers are gone with the main window; their application object goes before the
    // library it made its engine from.
    FinalizeD3DDrawerUnit();
    FinalizeEngine9Unit();
    FreePrinter();
    FinalizeDwmApiUnit();
    FinalizeScreenUnit();
    CloseLog();
    FinalizeTypesUnit();
}

} // namespace

int main() {
    InitializeUnits();
    uint32_t lastChance = RegisterLastChanceCall(&ExitWork, nullptr);

    if (Screen().GetDisplayBitsPerPixel() < 16) {
        WndAPI().MessageBox(nullptr,
                            u"Currently you have 256 or 16 colors display mode.\rSet True color "
                            u"or High color display mode.",
                            u"Slideshow Error", MB_ICONEXCLAMATION | MB_OK);
    } else {
        if (CommandLine().Command(u"filelog") != nullptr)
            SetGlobalLog(new TFileLog(DefaultLogFileName()));
        else if (CommandLine().Command(u"log") != nullptr)
            SetGlobalLog(new TMemLog(true));
        GlobalLog().StartSession();
        TRixApplication* app = CreateApplication();
        RegisterWinFormController();
        app->Initialize();
        TMainForm* form = nullptr;
        try {
            form = new TMainForm;
        } catch (...) {
            app->Terminate();
            form = nullptr;
        }
        app->Run();
        if (form != nullptr && form->StartupMode())
            SetForegroundWindow(TMainForm::OwnerWindowFromCommandLine());
        FreeObject(form);
        GlobalLog().EndSession();
    }
    FinalizeUnits();
    UnregisterLastChanceCall(lastChance);
    return ProcessExitCode();
}
