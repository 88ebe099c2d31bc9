// A Direct3D screen over a fresh fake engine for host tests of the layers above the
// application layer: the screen is initialised windowed at the chosen size with the chosen
// texture limits, and the fake's renderer, back buffer and call script are at hand.
#pragma once

#include "KivLib2/3DBasics/kivD3DApp.h"
#include "tests/support/Fake3DEngine.h"

#include <algorithm>
#include <memory>

struct TFakeD3DScreen {
    TFakeD3DScreen(int32_t width, int32_t height, int32_t maxTexture = 4096) {
        const T3DEngineFactory saved = Create3DEngineHook;
        Create3DEngineHook = [] { return static_cast<T3DEngine*>(new TFake3DEngine); };
        App.reset(new TD3DApp);
        Create3DEngineHook = saved;
        Engine = static_cast<TFake3DEngine*>(App->Engine.get());
        Engine->Capabilities[T3DCapability::MaxTexWidth] = maxTexture;
        Engine->Capabilities[T3DCapability::MaxTexHeight] = maxTexture;
        // The fake's back buffer takes the display mode's size: room for the whole window.
        Engine->Mode.Width = std::max(Engine->Mode.Width, width);
        Engine->Mode.Height = std::max(Engine->Mode.Height, height);
        Script = Engine->Script();
        Screen.reset(new TD3DScreen(App.get()));
        Screen->InitDevice(&m_window, {0, 0, width, height}, false);
    }
    TFake3DRenderer& Renderer() { return static_cast<TFake3DRenderer&>(*Screen->Renderer); }
    TFake3DSurface& BackBuffer() { return Renderer().BackBuffer(); }
    // Level 0 of a texture's device texture (made when missing).
    static TFake3DSurface& Texels(TCustomTexture& texture) {
        return static_cast<TFake3DTexture*>(texture.GetTexture())->Level(0);
    }

    TOwned<TD3DApp> App;
    TFake3DEngine* Engine;
    std::shared_ptr<TFake3DScript> Script;
    TOwned<TD3DScreen> Screen;

private:
    int m_window = 0;
};
