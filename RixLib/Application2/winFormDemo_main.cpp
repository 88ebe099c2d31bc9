// A small Windows program around one form, for scripts: "show" opens the application with
// one platform-neutral form shown as a real window and runs the loop until the form is
// closed; "inspect" finds that window from another process, writes what the system says of
// it and asks it to close. Every line goes to the log file named first; the shown form also
// logs each press, release and double click it receives, with its shift state.
//   winFormDemo.exe LOGFILE show BORDERSTYLE LEFT TOP WIDTH HEIGHT CAPTION
//   winFormDemo.exe LOGFILE inspect CAPTION
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Application2/winDemoLog.h"
#include "RixLib/Application2/winForms.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdlib>
#include <string>

namespace {

void Line(const std::string& text) {
    DemoLine(text);
}

std::string RectText(const RECT& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
           " " + std::to_string(r.bottom);
}

WideString Widen(const char* text) {
    WideString w;
    for (; *text; ++text)
        w.push_back(static_cast<unsigned char>(*text));
    return w;
}

// Closing frees the form; the loop ends with it.
class TDemoForm : public TRixForm {
public:
    void CloseQuery(int32_t& action) override { action = CloseActionFree; }
    // Moves are left out: the pointer's path is not the scripts' business.
    void MouseEvent(TShiftState shift, int32_t x, int32_t action, int32_t button,
                    int32_t y) override {
        if (action != MouseActionMove)
            Line("mouse action " + std::to_string(action) + " button " + std::to_string(button) +
                 " shift " + std::to_string(shift) + " at " + std::to_string(x) + " " +
                 std::to_string(y));
        TRixForm::MouseEvent(shift, x, action, button, y);
    }
    void Dispose() override {
        Line("closed");
        if (TRixApplication* app = RixApplication())
            app->Terminate();
        TRixForm::Dispose();
    }
};

int Show(int argc, char** argv) {
    if (argc < 9)
        return 2;
    InitializeApplicationUnit();
    InitializeWinFormsUnit();
    TRixApplication* app = CreateApplication();
    app->Initialize();
    RegisterWinFormController();
    auto* form = new TDemoForm;
    form->SetCaption(Widen(argv[8]));
    form->SetBorderStyle(static_cast<uint8_t>(std::atoi(argv[3])));
    form->SetBoundsXYWH(std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                        std::atoi(argv[7]));
    form->SetStateFlag5On();
    TRect b = form->GetBounds();
    Line("shown visible " + std::to_string(form->Visible()) + " bounds " + std::to_string(b.Left) +
         " " + std::to_string(b.Top) + " " + std::to_string(b.Right) + " " +
         std::to_string(b.Bottom));
    app->Run();
    Line("ended");
    SetFormControllerFactory(nullptr);
    FinalizeWinFormsUnit();
    FinalizeApplicationUnit();
    return 0;
}

int Inspect(int argc, char** argv) {
    if (argc < 4)
        return 2;
    WideString caption = Widen(argv[3]);
    HWND window = FindWindowW(L"TRixForm", reinterpret_cast<const wchar_t*>(caption.c_str()));
    if (!window) {
        Line("not found");
        return 3;
    }
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    std::string clsText;
    for (const wchar_t* c = cls; *c; ++c)
        clsText.push_back(static_cast<char>(*c));
    RECT rect{};
    GetWindowRect(window, &rect);
    wchar_t ownerCls[64] = {};
    if (HWND owner = GetWindow(window, GW_OWNER))
        GetClassNameW(owner, ownerCls, 64);
    std::string ownerText;
    for (const wchar_t* c = ownerCls; *c; ++c)
        ownerText.push_back(static_cast<char>(*c));
    Line("class " + clsText);
    Line("classstyle " + IntToHexA(GetClassLongW(window, GCL_STYLE), 8));
    Line("style " + IntToHexA(static_cast<uint32_t>(GetWindowLongW(window, GWL_STYLE)), 8));
    Line("exstyle " + IntToHexA(static_cast<uint32_t>(GetWindowLongW(window, GWL_EXSTYLE)), 8));
    Line("rect " + RectText(rect));
    Line("visible " + std::to_string(IsWindowVisible(window) ? 1 : 0));
    Line("owner " + ownerText);
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!StartDemo(argc, argv))
        return 2;
    std::string mode = argv[2];
    int code = 2;
    try {
        if (mode == "show")
            code = Show(argc, argv);
        else if (mode == "inspect")
            code = Inspect(argc, argv);
    } catch (...) {
        Line("exception");
        code = 1;
    }
    FinalizeTypesUnit();
    CloseDemoLog();
    return code;
}
