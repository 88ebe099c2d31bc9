// The player's main window, TMainForm: it resolves the show named on the command line, opens
// it, reads the show's window options, hands it to the viewer, turns keys, mouse and wheel
// into actions or engine input, carries out the actions that are not the engine's, keeps the
// run stack of shows to return to, and decides what closing means. Windows-bound.
//
// Contract: main thread only. Load errors are message boxes captioned "Slideshow Error"; a
// refused password or startup window is silent. While a startup-window child runs (LoadShow
// waits for it with the messages going on) input, actions and closing are refused. The
// loaded show's locator is the process-wide current one, which the print dialog reads.
#pragma once

#include "KivLib2/KivClasses/KivShowLocator.h"
#include "KivLib2/KivViewer/KivInputMapping.h"
#include "KivLib2/KivViewer/KivShowViewer.h"
#include "RixLib/Application2/rixFormUtils.h"
#include "RixLib/Application2/winForms.h"

#include <cstdint>
#include <vector>

class TRunStackItem : public TCommonObject {
public:
    explicit TRunStackItem(WideString text) : Text(std::move(text)) {}
    WideString Text;
};

// The file a show path opens, asking the file gate and the locator's redirect pair.
WideString ResolveShowExecutable(const WideString& path);
// Whether a raw command-line token equals the text exactly.
bool HasArgument(WideStringView text);

class TMainForm : public TRixForm {
public:
    // Builds the window and opens the first show; a show that does not open closes it.
    TMainForm();
    void Dispose() override;

    void CloseQuery(int32_t& action) override;
    void KeyEvent(TShiftState shift, uint16_t& key, int32_t kind) override;
    void MouseEvent(TShiftState shift, int32_t x, int32_t action, int32_t button,
                    int32_t y) override;
    void MouseWheelEvent(TShiftState shift, int32_t x, int32_t steps, int32_t y) override;

    bool LoadShow(const WideString& path, bool isExecutable, bool withChecks, int32_t startSlide);
    bool DoAction(const TKivActionInfo& action);
    void ViewerAction(const TKivActionInfo& action);
    void PositionChanged(bool ended);
    // The captured frame (not owned) of the print action: the print dialog over it, the show
    // paused meanwhile.
    void FrameCaptured(TImage* image);

    int32_t CurrentSlideIndex();
    TKivSource* CurrentSource();
    bool StartupMode() const { return m_startupMode; }
    HWND Handle();
    TKivShowViewer* Viewer() const { return m_viewer.get(); }
    // The last pushed first.
    size_t RunStackSize() const { return m_runStack.size(); }

    // The owner window of a startup-window child: the last argument as a number, else 0.
    static HWND OwnerWindowFromCommandLine();

private:
    bool OpenOtherShow(const TKivActionInfo& action);
    // Runs the show's startup window as a child and waits; true when the child accepted it.
    bool RunStartupWindow(const WideString& path, bool isExecutable);
    void RunText(const WideString& text);
    void ReleaseBarrierOrSeek(int32_t target);
    void MouseEnterLeave(TMouseMonitor* sender);
    void CursorHiddenChanged(TMouseMonitor* sender);
    void UpdateCursor(TMouseMonitor* sender);

    TOwned<TKivShowViewer> m_viewer;
    TOwned<TMouseMonitor> m_mouse;
    TOwned<TInputMappingClass> m_input;
    std::vector<TOwned<TRunStackItem>> m_runStack;
    bool m_wheelAllowed = true;
    WideString m_showPath;
    WideString m_showFolder;
    WideString m_showVersion;
    bool m_fileGiven = false;
    bool m_endedAtLastSlide = false;
    bool m_exitRequested = false;
    bool m_actionBusy = false;
    bool m_startupMode = false;
    bool m_closing = false;
    int32_t m_childDepth = 0;
};
