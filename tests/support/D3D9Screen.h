// A Direct3D screen over the real Direct3D 9 device (target tests under Wine): the
// application object, the engine factory, a hidden window of the given size and a windowed
// screen on it. Without a usable engine the screen stays nil, for the test to report. A
// recorded screen goes through the losing engine, whose script lists every device call (and
// can fail chosen ones). Also the read-back of a device surface into a bitmap.
#pragma once

#ifdef _WIN32
#include "KivLib2/3DBasics/kivD3DApp.h"
#include "KivLib2/3DBasics/win3DEngine9.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/winDumbWindow.h"
#include "tests/support/Losing3DEngine.h"

#include <gtest/gtest.h>

struct TD3D9Screen {
    TD3D9Screen(int32_t width, int32_t height, bool recorded = false) {
        // Whether a device is usable is the session's answer, which the application keeps.
        if (!RixApplication())
            CreateApplication()->Initialize();
        InstallEngine9Factory();
        App.reset(new TD3DApp);
        if (!HasEngine(App.get()))
            return;
        if (recorded) {
            auto* losing = new TLosing3DEngine(App->Engine.release());
            App->Engine.reset(losing);
            Script = &losing->Script();
        }
        Window.reset(new TDumbWindow);
        Window->SetBounds({0, 0, width, height});
        Screen.reset(new TD3DScreen(App.get()));
        Screen->InitDevice(Window->Handle(), {0, 0, width, height}, false);
    }

    // Freed in reverse: the screen before its window and the application.
    TOwned<TD3DApp> App;
    TOwned<TDumbWindow> Window;
    TOwned<TD3DScreen> Screen;
    TFake3DScript* Script = nullptr; // the device calls of a recorded screen
};

// The surface's pixels in a 32-bit bitmap (a failed copy fails the test).
inline TOwned<TSysDirectWrapper> ReadSurface(T3DSurface& surface) {
    int32_t w = 0, h = 0;
    surface.GetSize(w, h);
    TOwned<TSysDirectWrapper> bitmap(
        new TSysDirectWrapper(new TDirectBitmap(w, h, PixelFormatA8R8G8B8()), true));
    EXPECT_TRUE(surface.CopyToBitmap(*bitmap));
    return bitmap;
}
#endif
