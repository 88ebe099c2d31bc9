// A small Windows program for scripts: binds the software drawer to a border-less window at
// (50, 50), 200 x 150, with InitDevice, and draws a test slide (a solid box, a gradient, a
// 24-bit picture, a 32-bit picture with transparent texels) inside a clip rectangle with
// coloured bands, and an overlay box. It logs every frame's BitBlt count, says "ready" once
// the slide settled, repaints when a file "repaint" appears beside the log (the window's
// background is erased to magenta first, so a missed repaint shows), fades to a green slide
// at half way when a file "fade50" appears and to its end at "fade100", and ends when a file
// "quit" appears.
//   winAffinnDemo.exe LOGFILE show
#include "KivLib2/GdiEngine/AffinnDrawer.h"
#include "KivLib2/KivViewer/KivRootItem.h"
#include "RixLib/Application2/winDemoLog.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrTypes.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The real window calls, counted.
class TCountingPresenter final : public TGdiPresenter {
public:
    TDCHandle GetDC(TWindowHandle w) override { return Win32Presenter().GetDC(w); }
    void ReleaseDC(TWindowHandle w, TDCHandle dc) override { Win32Presenter().ReleaseDC(w, dc); }
    void BitBlt(TDCHandle dc, int32_t x, int32_t y, int32_t w, int32_t h, const TFastDIB& source,
                int32_t sx, int32_t sy) override {
        ++Blits;
        Win32Presenter().BitBlt(dc, x, y, w, h, source, sx, sy);
    }
    TBrushHandle CreateSolidBrush(uint32_t colour) override {
        return Win32Presenter().CreateSolidBrush(colour);
    }
    void FillRect(TDCHandle dc, const TRect& rect, TBrushHandle brush) override {
        ++Fills;
        Win32Presenter().FillRect(dc, rect, brush);
    }
    void DeleteBrush(TBrushHandle brush) override { Win32Presenter().DeleteBrush(brush); }
    int Blits = 0;
    int Fills = 0;
};

// An axis-aligned box whose edges are passed as the vectors (W, 0, 0) and (0, H, 0). The
// destructor frees the cache held in the record, so a box must not be copied.
struct TBox : TDrawItem {
    TBoxRecord Box;
    float X, Y, W, H;
    TBox(float x, float y, float w, float h, uint8_t fill, TColorValue c1, TColorValue c2)
        : X(x), Y(y), W(w), H(h) {
        Box.FillType = fill;
        Box.Color1 = c1;
        Box.Color2 = c2;
    }
    ~TBox() override { FreeObject(Box.RendererCache); }
    void Draw(TDeviceDrawer& d) override {
        d.DrawBox({X, Y, 0}, {0, 0}, {W, 0, 0}, {0, H, 0}, Box);
    }
};

// The image is not owned and must outlive the item; Show keeps the owners for that.
struct TPicture : TDrawItem {
    TImage* Image;
    float X, Y;
    TPicture(TImage* image, float x, float y) : Image(image), X(x), Y(y) {}
    void Draw(TDeviceDrawer& d) override {
        TImageDrawParams params;
        params.Filtering = 0;
        d.DrawImage(Image, {X, Y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
    }
};

// Children are drawn in list order, so later ones cover earlier ones. They are not owned.
struct TGroup : TDrawItem {
    std::vector<TDrawItem*> Children;
    void Draw(TDeviceDrawer& d) override {
        for (TDrawItem* c : Children)
            d.DrawItem(c);
    }
};

// 16 x 16: red x * 16, green y * 16, blue 0x80; with 32 bits the left half is transparent.
TOwned<TImage> Picture(int bits) {
    TFastDIB* dib = new TFastDIB;
    dib->SetSize(16, 16, bits);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = dib->ScanLine(15 - y) + x * (bits / 8);
            p[0] = 0x80;
            p[1] = uint8_t(y * 16);
            p[2] = uint8_t(x * 16);
            // Only 32-bit texels have a fourth byte; with 24 bits p[3] would be the next texel's
            // blue. The transparent half keeps its colours, so it shows up if alpha is ignored.
            if (bits == 32)
                p[3] = x < 8 ? 0 : 255;
        }
    return MakeImageFromBitmap(dib->CreateBitmapWrapper(true).release(), true, u"picture");
}

std::string g_folder;
// A folder of that name counts as well, since only the attributes are asked for.
bool Exists(const char* name) {
    return GetFileAttributesA((g_folder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// WindowProc receives no pointer of its own, so it reaches Show's local objects through these.
// They are valid only while the message loop runs.
TAffinnDrawer* g_drawer = nullptr;
TRootItem* g_root = nullptr;
TCountingPresenter* g_gdi = nullptr;
int g_frame = 0;
// The flags move one way: ready, then repainted, then g_fade from 0 to 50 to 100.
bool g_ready = false;
bool g_repainted = false;
int g_fade = 0; // 0 none, 50 half way, 100 at the end
TKivFilter* g_filter = nullptr;
TDrawItem* g_slide = nullptr;
TDrawItem* g_next = nullptr;
TDrawItem* g_overlay = nullptr;

// The blit count is zeroed first, so the logged number is this frame's alone. g_frame also counts
// paint and fade frames.
void Frame(const char* what) {
    g_gdi->Blits = 0;
    g_drawer->DrawItem(g_root);
    ++g_frame;
    DemoLine(std::string(what) + " " + std::to_string(g_frame) + " blits " +
             std::to_string(g_gdi->Blits));
}

// Progress can take the percentage directly because Show gives the filter a Duration of 100.
void FadeTo(int percent, const char* line) {
    g_fade = percent;
    g_filter->Progress = percent;
    g_root->SetComposition({g_slide, g_next, g_overlay}, g_filter, false);
    Frame(line);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint validates the dirty region; without it Windows would keep sending WM_PAINT.
        // The rectangle in ps stays readable after EndPaint.
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        if (g_drawer && g_drawer->Ready) {
            g_drawer->InvalidateRect(
                {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom});
            Frame("paint");
        }
        return 0;
    }
    case WM_TIMER:
        // A tick carries out at most one request, and quit is looked at first. A file that appears
        // before its stage waits until the earlier stages are done.
        if (Exists("quit")) {
            DestroyWindow(window);
            return 0;
        }
        if (g_ready && !g_repainted && Exists("repaint")) {
            // Set before UpdateWindow, which sends WM_PAINT straight into this procedure. The
            // "paint" line is therefore logged before "repainted".
            g_repainted = true;
            InvalidateRect(window, nullptr, TRUE);
            UpdateWindow(window);
            DemoLine("repainted");
            return 0;
        }
        if (g_repainted && g_fade == 0 && Exists("fade50")) {
            FadeTo(50, "fade50");
            return 0;
        }
        if (g_fade == 50 && Exists("fade100")) {
            FadeTo(100, "fade100");
            return 0;
        }
        Frame("frame");
        // Paint frames count towards the five too.
        if (!g_ready && g_frame >= 5) {
            g_ready = true;
            DemoLine("ready");
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wp, lp);
    }
}

int Show() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = WindowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
    cls.lpszClassName = L"TAffinnDemo";
    RegisterClassW(&cls);
    // Windows calls WindowProc during this call, while g_drawer is still null. A pop-up window has
    // no frame, so its client area is the full 200 x 150 given to InitDevice.
    HWND window =
        CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"AffinnDemo", WS_POPUP | WS_VISIBLE, 50,
                        50, 200, 150, nullptr, nullptr, cls.hInstance, nullptr);
    if (!window)
        return 1;
    InitVistaPresentFlag();
    // Declared before the drawer, which uses it, so that it outlives the drawer.
    TCountingPresenter gdi;
    TOwned<TAffinnDrawer> drawer(new TAffinnDrawer(gdi));
    drawer->SetDeviceEventHandler([](TDeviceDrawer&, TDrawItem*, int32_t) {});
    drawer->InitDevice(window, {0, 0, 200, 150}, false);
    // Leaves bands of 20 pixels at the left and right and 10 at the top and bottom. The background
    // and green boxes fill exactly the 160 x 130 inside.
    drawer->SetClipRect({20, 10, 180, 140});
    TOwned<TImage> pic24 = Picture(24), pic32 = Picture(32);
    TBox background(20, 10, 160, 130, BoxFillSolid, 0xFF2060A0, 0xFF2060A0);
    TBox gradient(30, 20, 64, 16, BoxFillHorizontalRight, 0xFF000000, 0xFFFFFFFF);
    TPicture opaque(pic24.get(), 110, 30), holey(pic32.get(), 110, 60);
    TGroup slide;
    slide.Children = {&background, &gradient, &opaque, &holey};
    TBox overlay(160, 120, 10, 10, BoxFillSolid, 0xFFFFFFFF, 0xFFFFFFFF);
    TBox green(20, 10, 160, 130, BoxFillSolid, 0xFF00FF00, 0xFF00FF00);
    TKivFilter filter;
    filter.TransitionClass = 2;
    filter.Variant = 1;
    filter.Duration = 100;
    g_filter = &filter;
    g_slide = &slide;
    g_next = &green;
    g_overlay = &overlay;
    TRootItem root(false);
    root.SurroundColour = {0x20, 0x40, 0x60};
    root.SetComposition({&slide, &overlay}, nullptr, false);
    // Set once the composition is complete, as the first message in the loop may already draw.
    g_drawer = drawer.get();
    g_root = &root;
    g_gdi = &gdi;
    DemoLine("shown");
    SetTimer(window, 1, 40, nullptr);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The drawer is destroyed by hand, ahead of the items and pictures it drew, which scope order
    // alone would destroy first. Clearing the pointer beforehand makes WM_PAINT skip drawing from
    // here on.
    g_drawer = nullptr;
    drawer.reset();
    DemoLine("ended");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!StartDemo(argc, argv))
        return 2;
    g_folder = argv[1];
    const size_t slash = g_folder.find_last_of("\\/");
    // The separator is kept so that names can be appended: "C:\run\a.log" gives "C:\run\". A bare
    // file name gives an empty folder, which means the current directory.
    g_folder = slash == std::string::npos ? std::string() : g_folder.substr(0, slash + 1);
    // Stays 2 when the second argument is not "show".
    int code = 2;
    try {
        if (std::string(argv[2]) == "show")
            code = Show();
    } catch (...) {
        DemoLine("exception");
        code = 1;
    }
    // Show has returned or thrown by now, so its local objects are already gone.
    FinalizeTypesUnit();
    CloseDemoLog();
    return code;
}
