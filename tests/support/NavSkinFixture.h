// Small navigation-bar skins made in the tests: solid and quartered textures served by name,
// a description text turned into a stream, and a load callback that stops the bar's drawing
// when told. Header-only.
#pragma once

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/rixStreams.h"

#include <cstdint>
#include <map>
#include <string>

// Colours of the quartered button texture "btn.bmp" (16 x 16: four 8 x 8 quarters).
constexpr TColorValue SkinNormal = 0xFF0000FFu;
constexpr TColorValue SkinHover = 0xFF00FF00u;
constexpr TColorValue SkinPressed = 0xFFFFFFFFu;
constexpr TColorValue SkinDisabled = 0xFF808080u;
constexpr TColorValue SkinPlay = 0xFFFFFF00u;
constexpr TColorValue SkinCell = 0xFFFF0000u;
constexpr TColorValue SkinObjectBg = 0xFF000000u;

inline TOwned<TSysBitmap> SkinSolid(int32_t w, int32_t h, TColorValue colour) {
    TOwned<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
    b->FillRect(b->BoundsRect(), colour);
    return b;
}

// "btn.bmp" quartered, "play.bmp" yellow, "bg.bmp" red 4 x 12, "obg.bmp" black 10 x 10; any
// other name gives nothing. Names are matched in lower case with the folder left out.
inline TOwned<TBitmap> SkinTexture(const WideString& path) {
    WideString name = path.substr(
        path.find_last_of(u"\\/") == WideString::npos ? 0 : path.find_last_of(u"\\/") + 1);
    for (char16_t& c : name)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    if (name == u"btn.bmp") {
        TOwned<TSysBitmap> b = SkinSolid(16, 16, SkinNormal);
        b->FillRect({8, 0, 16, 8}, SkinHover);
        b->FillRect({0, 8, 8, 16}, SkinPressed);
        b->FillRect({8, 8, 16, 16}, SkinDisabled);
        return TOwned<TBitmap>(b.release());
    }
    if (name == u"play.bmp")
        return TOwned<TBitmap>(SkinSolid(16, 16, SkinPlay).release());
    if (name == u"bg.bmp")
        return TOwned<TBitmap>(SkinSolid(4, 12, SkinCell).release());
    if (name == u"obg.bmp")
        return TOwned<TBitmap>(SkinSolid(10, 10, SkinObjectBg).release());
    return nullptr;
}

inline TOwned<TMemoryStream> SkinStream(const std::string& text) {
    TOwned<TMemoryStream> s(new TMemoryStream());
    if (!text.empty())
        s->Write(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
            static_cast<int32_t>(text.size()), 0);
    s->SetPosition(0);
    return s;
}

// An action section with the quartered button and the black background.
inline std::string SkinAction(const std::string& name, const std::string& type,
                              const std::string& extra = "") {
    return "[Action-" + name + "]\nActionType=" + type +
           "\nflnm_BtnTextureNormal=btn.bmp\nBtnTextureNormalBounds=0,0,8,8\n"
           "BtnTextureHoverBounds=8,0,8,8\nBtnTexturePressedBounds=0,8,8,8\n"
           "BtnTextureDisabledBounds=8,8,8,8\n"
           "flnm_BgTextureNormal=obg.bmp\nBgTextureNormalBounds=0,0,10,10\n" +
           extra + "\n";
}

// The i-th of the seven button names a skin knows, round and round: long button lists are
// these over and over. KnownSkinActions has an action section for each.
inline std::string KnownSkinButton(int32_t i) {
    static const char* const names[] = {"home",  "backward", "forward", "pause",
                                        "print", "help",     "exit"};
    return names[((i % 7) + 7) % 7];
}
inline std::string KnownSkinActions() {
    std::string s;
    for (int32_t i = 0; i < 7; ++i)
        s += SkinAction(KnownSkinButton(i), KnownSkinButton(i));
    return s;
}

// A flowing row of three cells (4 x 12 each before growing); the middle one holds the
// objects with offsets 2, 1, 2, 1. Objects are 10 x 10 with a space of 1.
inline std::string SkinRow(int32_t count, const std::string& extra = "") {
    std::string s = "[Common]\nColsCount=3\nRowsCount=1\nStyle=flow\n"
                    "[CellWithObjects]\nCell=2,1\nLeftOffset=2\nTopOffset=1\nRightOffset=2\n"
                    "BottomOffset=1\n";
    for (int c = 1; c <= 3; ++c)
        s += "[Cell(" + std::to_string(c) + ":1)]\nBounds=0,0,4,12\nflnm_Texture=bg.bmp\n";
    s += "[Objects]\nCount=" + std::to_string(count) + "\n";
    for (int i = 1; i <= 4; ++i)
        s += "[Object" + std::to_string(i) + "]\nSpace=1\nShiftPressed=1\n";
    return s + extra;
}

// A load callback, installed while it lives, that counts the calls the sender makes and
// answers as told.
struct TCountingCallback {
    const void* Sender = nullptr;
    int Calls = 0;
    bool GoOn = true;
    TLoadCallback Reference{&TCountingCallback::Call, this};
    const TLoadCallback* Previous = SetLoadCallback(&Reference);
    ~TCountingCallback() { SetLoadCallback(Previous); }
    static bool Call(void* data, const void* sender) {
        auto* self = static_cast<TCountingCallback*>(data);
        if (sender == self->Sender)
            ++self->Calls;
        return self->GoOn;
    }
};
