// The player's entry: refuses displays below 16 bits per pixel, switches the log to a file or
// memory log when asked, makes the application and the main window, runs the message loop
// and tears down in order. The exit-time work (saving the log, restoring the screen saver) is
// registered as a last-chance call too, so that an unhandled exception still runs it once.
#include "KivLib2/KivViewer/KivThirdSlide.h"
#include "KivLib2/KivViewer/winKivShowViewer.h"
#include "Code/KivViewer/winMainForm.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Application2/winForms.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixGfxImage.h"
#include "RixLib/Graphics/rixJpeg.h"
#include "RixLib/VectorGraphics/winTextVectorizer.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/Win32/tyrScreen.h"
#include "RixLib/Win32/winScreenSaverUtils.h"
// After the show model: its names must be seen before windows.h turns them into macros.
#include "KivLib2/3DBasics/winDriverOverride.h"

#include <atomic>

namespace {

std::atomic<bool> g_exitWorkDone{false};

// Runs once, from the normal end or from the last-chance list.
void ExitWork(void*) {
    if (g_exitWorkDone.exchange(true))
        return;
    FinalizeWinScreenSaverUtilsUnit();
    FinalizeWinDriverOverrideUnit();
    FinalizeLogUnit();
}

} // namespace

int main() {
    InitializeExceptionsUnit();
    InitializeLogUnit();
    InitializeApplicationUnit();
    InitializeWinFormsUnit();
    InitializeWinScreenSaverUtilsUnit();
    InitializeWinDriverOverrideUnit();
    InitializeWinTextVectorizer();
    InitializeWinKivShowViewerUnit();
    RegisterDibImageLoader();
    RegisterGfxImageLoader();
    RegisterJpegLoader();
    InstallThirdSlideOverlay();
    uint32_t lastChance = RegisterLastChanceCall(&ExitWork, nullptr);

    if (Screen().GetDisplayBitsPerPixel() < 16) {
        MessageBoxW(nullptr,
                    L"Currently you have 256 or 16 colors display mode.\rSet True color or High "
                    L"color display mode.",
                    L"Slideshow Error", 0x30);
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
    UnregisterLastChanceCall(lastChance);
    FinalizeWinTextVectorizer();
    ExitWork(nullptr);
    return ProcessExitCode();
}
