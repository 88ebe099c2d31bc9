/*
 * Drives the layer drawn over the slides through its logo, its stack of fading dialogs and its
 * navigation panel, and at the end through the adapter that hands it to the engine. A test builds
 * a TLayerRig, puts pictures or a skin into the fixture source, then calls Make with project keys,
 * so the files are in place before the layer is built. Time is a fake clock that stands still
 * until a test moves it, and Update is what turns elapsed time into fade levels. Results are read
 * from the layer's state and from the DrawImage lines of a recording drawer.
 */
#include "KivLib2/KivViewer/KivThirdSlide.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrKeyState.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/NavSkinFixture.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

namespace {

// Shared by all the tests here. The rig's constructor sets it back to 100000, so what one test
// added does not carry over to the next.
uint32_t g_now = 100000;
uint32_t FakeTick() {
    return g_now;
}

// A 40 x 20 bar with home, forward and exit at 0, 10 and 20.
const std::string PanelSkin = "[Common]\nColsCount=1\nRowsCount=1\n[Cell(1:1)]\nBounds=0,0,40,20\n"
                              "[Objects]\nCount=3\n[Object2]\nLeft=10\n[Object3]\nLeft=20\n" +
                              SkinAction("home", "home") + SkinAction("forward", "forward") +
                              SkinAction("exit", "exit");
// Placed at the left top of a 400 x 200 view at 10 %: 40 x 20, one screen pixel per bar pixel.
const std::string PanelOptions = "opt_fcp=1\nopt_nav_inifile=skin.ini\nopt_cp=left-top\n"
                                 "opt_newnavbuttons_count=3\nopt_newnavbutton1=home\n"
                                 "opt_newnavbutton2=forward\nopt_newnavbutton3=exit\n";

// Members are destroyed in reverse order, so the layer goes before the accessor, the provider and
// the show whose pointers it was built with. Keep Layer below them. The callbacks given to the
// layer capture this, so a rig must stay where it was constructed.
struct TLayerRig {
    TSquareVectorizerScope Vectorizer;
    TFixturePictureScope Pictures;
    TFixtureShow Show;
    TOwned<TFileAccessor> Accessor;
    TOwned<TCallbackHandle> Provider;
    TOwned<TThirdSlide> Layer;
    TRecordingDrawer Drawer{400, 200};
    bool Playing = true;
    std::vector<TRect> PanelChanges;

    TLayerRig() {
        g_now = 100000;
        Accessor.reset(new TFileAccessor(&Show.Source()));
        // Textures come from SkinTexture by name instead of from stored files. A name it makes no
        // bitmap for gives null; otherwise release() hands the bitmap on to the hook. The returned
        // handle is kept in the rig so that the registration has an owner.
        Provider = Show.Source().AddImageProvider([](TFileSource&, const WideString& name) {
            TOwned<TBitmap> b = SkinTexture(name);
            return b ? ImageHook(b.release(), true, name) : nullptr;
        });
        // The default skin. A test that needs another one puts it under the same name before
        // calling Make.
        Show.Source().Put(u"skin.ini", PanelSkin);
    }
    // Builds a fresh layer from the given keys, which all go into the [Main] section. The
    // assertion leaves just this method when the project is refused, so Layer is then still null
    // and the test itself runs on.
    void Make(const std::string& mainKeys, TRect view = {0, 0, 400, 200}) {
        ASSERT_TRUE(Show.SetProject("[Main]\n" + mainKeys));
        Layer.reset(new TThirdSlide(
            Accessor.get(), Show.Project(), view, [this] { return Playing; },
            [this](const TRect& r) { PanelChanges.push_back(r); }, view.Width(), &FakeTick));
    }
    // Draws the layer once and returns the DrawImage lines of that pass. Lines of earlier drawings
    // are thrown away first, so the counts in the tests are per pass. The dialog tests also call
    // it for its side effect: a dialog's fade waits for its first drawing.
    std::vector<std::string> DrawImages() {
        Drawer.TakeLines();
        Drawer.DrawItem(Layer.get());
        std::vector<std::string> images;
        for (const std::string& l : Drawer.TakeLines())
            if (l.find("DrawImage") != std::string::npos)
                images.push_back(l);
        return images;
    }
    // The tests pass the result straight to AddDialog and never free it themselves.
    TKivDialog* NewDialog(const WideString& name, bool pauses) {
        auto* d = new TKivDialog(&Show.Host());
        d->DialogName = name;
        d->PausesShow = pauses;
        return d;
    }
    // Sends one mouse event directly to the layer and returns the action it filled in. The local
    // flag starts as false, so handled comes back true only if the layer set it. Note the argument
    // order of HandleMouse: y comes last, after kind and button.
    TKivActionInfo Mouse(uint8_t kind, int32_t x, int32_t y, int32_t button = MouseButtonLeft,
                         bool* handled = nullptr) {
        bool h = false;
        TKivObject* hit = nullptr;
        TKivActionInfo action;
        Layer->HandleMouse(kind == kmeMove ? 0 : 8, x, h, hit, action, kind, button, y);
        if (handled)
            *handled = h;
        return action;
    }
};

// The size is 10 % of the view height, 108 of 1080, and the 2:1 picture makes that 216 wide.
// Halving 2000 x 1000 three times gives 250 x 125; a fourth halving would leave 125 pixels for a
// width of 216, so it stops there.
TEST(ThirdSlide, LogoIsHalvedThenPlaced) {
    TLayerRig rig;
    rig.Show.Source().Put(u"logo.pic", "PIC 2000 1000");
    rig.Make("opt_logo=1\nopt_logo_fn=logo.pic\nopt_logo_pos=7\nopt_logo_size=10\n",
             {0, 0, 1920, 1080});
    ASSERT_GE(rig.Layer->LogoIndex(), 0);
    const TThirdSlide::TImageRecord& r = rig.Layer->Images()[size_t(rig.Layer->LogoIndex())];
    ASSERT_NE(r.Picture, nullptr);
    EXPECT_EQ(r.Picture->Width(), 250);
    EXPECT_EQ(r.Picture->Height(), 125);
    // The axes hold the scale per picture pixel, here 216 / 250 = 0.864. Multiplied by the reduced
    // picture's size they give the placed size on the screen.
    EXPECT_FLOAT_EQ(r.AxisX.x * 250, 216);
    EXPECT_FLOAT_EQ(r.AxisY.y * 125, 108);
    EXPECT_FLOAT_EQ(r.Position.x, 1920 - 216) << "right-bottom";
    EXPECT_FLOAT_EQ(r.Position.y, 1080 - 108);
}

// With a 20 x 20 logo the centre is (400 - 20) / 2 = 190 and (200 - 20) / 2 = 90. The offset of 10
// moves the left logo in by 20, which is 10 % of the height 200, not of the width. The refused
// sizes come to less than a pixel: 0.1 % of 200 is 0.2, and a 1 x 4000 picture at height 20 would
// be 0.005 wide.
TEST(ThirdSlide, LogoPositionsAndRefusals) {
    struct TCase {
        const char* What;
        std::string Keys;
        bool Drawn;
        TPoint2F Position;
        // Rows that leave this out get a square picture, so the placed width equals the placed
        // height.
        const char* Picture = "PIC 40 40";
    } cases[] = {
        {"left, offset 10", "opt_logo_pos=0\nopt_logo_offset=10\n", true, {20, 90}},
        {"top", "opt_logo_pos=1\n", true, {190, 0}},
        {"code 4 is the centre", "opt_logo_pos=4\n", true, {190, 90}},
        {"left-bottom", "opt_logo_pos=8\n", true, {0, 180}},
        {"unknown code is the centre", "opt_logo_pos=42\n", true, {190, 90}},
        {"size 0", "opt_logo_size=0\n", false, {}},
        {"negative size", "opt_logo_size=-10\n", false, {}},
        {"a size whose placed side rounds to nothing", "opt_logo_size=0.1\n", false, {}},
        {"a picture so narrow its placed width rounds to nothing", "", false, {}, "PIC 1 4000"},
        {"logo switched off", "opt_logo=0\n", false, {}},
        {"no file named", "opt_logo_fn=\n", false, {}},
    };
    for (const TCase& c : cases) {
        TLayerRig rig;
        rig.Show.Source().Put(u"logo.pic", c.Picture);
        // 10 % of 200: a 20 x 20 logo on a 400 x 200 view. Later keys win.
        rig.Make("opt_logo=1\nopt_logo_fn=logo.pic\n" + c.Keys);
        EXPECT_EQ(rig.Layer->LogoIndex() >= 0, c.Drawn) << c.What;
        std::vector<std::string> images = rig.DrawImages();
        EXPECT_EQ(images.size(), c.Drawn ? 1u : 0u) << c.What;
        // The index is tested again because a failed EXPECT above does not end the row, and a
        // negative index cast to size_t would read far outside the images.
        if (c.Drawn && rig.Layer->LogoIndex() >= 0) {
            const auto& r = rig.Layer->Images()[size_t(rig.Layer->LogoIndex())];
            EXPECT_FLOAT_EQ(r.Position.x, c.Position.x) << c.What;
            EXPECT_FLOAT_EQ(r.Position.y, c.Position.y) << c.What;
        }
    }
}

// The flag is set after the layer was built, so it has to work at drawing time. No panel is
// configured here, which makes the logo the one image that could appear.
TEST(ThirdSlide, LogoHiddenIsNotDrawn) {
    TLayerRig rig;
    rig.Show.Source().Put(u"logo.pic", "PIC 40 40");
    rig.Make("opt_logo=1\nopt_logo_fn=logo.pic\n");
    rig.Layer->HideLogoImage = true;
    EXPECT_TRUE(rig.DrawImages().empty());
}

// The fade-in takes 200 ms, half a percent per millisecond. Its clock starts at the first Update
// after the dialog was drawn, so the 50 ms that pass before the drawing do not count.
TEST(ThirdSlide, DialogsFadeInAfterTheirFirstDrawing) {
    TLayerRig rig;
    rig.Make("");
    rig.Layer->AddDialog(rig.NewDialog(u"help", false));
    TKivDialog* d = rig.Layer->TopDialog();
    ASSERT_NE(d, nullptr);
    g_now += 50;
    rig.Layer->Update();
    EXPECT_EQ(d->FadeLevel, 0) << "not drawn yet";
    rig.DrawImages();
    // Advances add up: after 0, 50, 150 and 200 ms the level is 0, 25, 75 and 100. The last step
    // goes far past the end to show that the level stays at 100.
    struct TStep {
        uint32_t Advance;
        float Level;
    } steps[] = {{0, 0}, {50, 25}, {100, 75}, {50, 100}, {500, 100}};
    for (const TStep& s : steps) {
        g_now += s.Advance;
        rig.Layer->Update();
        EXPECT_NEAR(d->FadeLevel, s.Level, 0.01) << "after +" << s.Advance;
    }
}

// Adding a second "help" acts as a toggle: the open one starts to close and the new one is not
// kept. While that fade runs, a dialog of another name is turned away too.
TEST(ThirdSlide, SecondHelpClosesTheFirst) {
    TLayerRig rig;
    rig.Make("");
    rig.Layer->AddDialog(rig.NewDialog(u"help", false));
    rig.DrawImages();
    // This Update starts the fade-in. The next one, 300 ms later, is past its 200 ms, so the close
    // below begins from the full level.
    rig.Layer->Update();
    g_now += 300;
    rig.Layer->Update();
    rig.Layer->AddDialog(rig.NewDialog(u"help", false));
    EXPECT_EQ(rig.Layer->Dialogs().size(), 1u) << "the second is not pushed";
    EXPECT_TRUE(rig.Layer->Closing());
    rig.Layer->AddDialog(rig.NewDialog(u"other", false));
    EXPECT_EQ(rig.Layer->Dialogs().size(), 1u) << "nothing opens while one closes";
    // The fade-out is timed from this Update, not from the AddDialog call that caused it. It also
    // takes 200 ms, so 100 ms later the level is 50, and after another 100 the dialog is removed.
    rig.Layer->Update();
    g_now += 100;
    rig.Layer->Update();
    EXPECT_NEAR(rig.Layer->TopDialog()->FadeLevel, 50, 0.01);
    g_now += 100;
    rig.Layer->Update();
    EXPECT_TRUE(rig.Layer->Dialogs().empty());
    EXPECT_FALSE(rig.Layer->Closing());
}

// Of the pausing dialogs a and c, the upper one fades out while the other is removed without a
// fade; b, which does not pause, stays. The pause must hold until c has gone, or the show would
// run on behind a dialog still visible.
TEST(ThirdSlide, ClosingPausingDialogs) {
    TLayerRig rig;
    rig.Make("");
    rig.Layer->AddDialog(rig.NewDialog(u"a", true));
    rig.Layer->AddDialog(rig.NewDialog(u"b", false));
    rig.Layer->AddDialog(rig.NewDialog(u"c", true));
    rig.DrawImages();
    EXPECT_TRUE(rig.Layer->PausedByDialog());
    rig.Layer->ClosePausingDialogs();
    ASSERT_EQ(rig.Layer->Dialogs().size(), 2u) << "a goes at once";
    EXPECT_EQ(rig.Layer->Dialogs()[0].Dialog->DialogName, u"b");
    EXPECT_TRUE(rig.Layer->Closing());
    EXPECT_TRUE(rig.Layer->PausedByDialog()) << "paused until the last pausing one is gone";
    rig.Layer->Update();
    g_now += 250;
    rig.Layer->Update();
    ASSERT_EQ(rig.Layer->Dialogs().size(), 1u);
    EXPECT_FALSE(rig.Layer->PausedByDialog());
}

// One dialog fades at a time. When a close is already running, that dialog is dropped to make
// room, so that the fade can go to the pausing one.
TEST(ThirdSlide, PausingDialogsCloseWhileAnotherCloses) {
    TLayerRig rig;
    rig.Make("");
    rig.Layer->AddDialog(rig.NewDialog(u"pausing", true));
    rig.Layer->AddDialog(rig.NewDialog(u"plain", false));
    rig.DrawImages();
    // An index of -1 means the top dialog, here the plain one.
    rig.Layer->CloseDialog(-1);
    ASSERT_TRUE(rig.Layer->Closing());
    rig.Layer->ClosePausingDialogs();
    ASSERT_EQ(rig.Layer->Dialogs().size(), 1u) << "the closing one goes at once";
    EXPECT_EQ(rig.Layer->TopDialog()->DialogName, u"pausing");
    EXPECT_TRUE(rig.Layer->Closing()) << "and the pausing one starts its fade";
    rig.Layer->Update();
    g_now += 250;
    rig.Layer->Update();
    EXPECT_TRUE(rig.Layer->Dialogs().empty());
    EXPECT_FALSE(rig.Layer->PausedByDialog());
}

// One call must clear all the pausing dialogs wherever the closing one stands. Removing an entry
// shifts those above it down by one, which is why the closing index is tried at the top, in the
// middle and at the bottom. In "npp" with index 0 closing, for instance, the plain one and one
// pausing dialog go at once and the other fades.
TEST(ThirdSlide, SeveralPausingDialogsBesideAClosingOne) {
    // Each row: the dialogs from the bottom ("p" pausing, "n" not) and the one closing.
    struct TCase {
        const char* name;
        const char* kinds;
        int32_t closing;
    } cases[] = {
        {"plain one closing on top", "ppn", 2},
        {"plain one closing between", "pnp", 1},
        {"plain one closing below", "npp", 0},
        {"three pausing, the lowest closing", "ppp", 0},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        TLayerRig rig;
        rig.Make("");
        // Names follow the position, so "ppn" gives d0, d1 and d2. They are distinct, and a dialog
        // wrongly left over can be told from the text in the failure message.
        for (const char* k = row.kinds; *k; ++k)
            rig.Layer->AddDialog(
                rig.NewDialog(u"d" + WideString(1, char16_t(u'0' + (k - row.kinds))), *k == 'p'));
        rig.DrawImages();
        rig.Layer->CloseDialog(row.closing);
        ASSERT_TRUE(rig.Layer->Closing());
        rig.Layer->ClosePausingDialogs();
        EXPECT_TRUE(rig.Layer->Closing()) << "the last pausing one fades out";
        rig.Layer->Update();
        g_now += 250;
        rig.Layer->Update();
        std::string left;
        for (const auto& entry : rig.Layer->Dialogs())
            left += WideToUTF8(entry.Dialog->DialogName) + " ";
        EXPECT_EQ(left, "") << "still on screen";
        EXPECT_FALSE(rig.Layer->PausedByDialog());
        EXPECT_FALSE(rig.Layer->Closing());
    }
}

// The two calls treat a bad index differently. CloseDialog falls back to the top dialog, while
// RemoveDialog takes -1 as the top but raises EAbort for 5. A null dialog is ignored by AddDialog.
TEST(ThirdSlide, RemoveAndCloseByIndex) {
    TLayerRig rig;
    rig.Make("");
    rig.Layer->AddDialog(rig.NewDialog(u"a", false));
    rig.Layer->AddDialog(rig.NewDialog(u"b", false));
    // Starts at a value the search gives in neither case, so both the 0 for a hit and the -1 for a
    // miss must have been written by FindDialog.
    int32_t index = -2;
    EXPECT_NE(rig.Layer->FindDialog(u"a", index), nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(rig.Layer->FindDialog(u"zz", index), nullptr);
    EXPECT_EQ(index, -1);
    rig.Layer->CloseDialog(99);
    EXPECT_TRUE(rig.Layer->Closing()) << "an invalid index closes the top one";
    // Removal is immediate: b was just starting its fade and is gone without another Update.
    rig.Layer->RemoveDialog(-1);
    ASSERT_EQ(rig.Layer->Dialogs().size(), 1u);
    EXPECT_EQ(rig.Layer->TopDialog()->DialogName, u"a");
    EXPECT_THROW(rig.Layer->RemoveDialog(5), EAbort);
    rig.Layer->AddDialog(nullptr);
    EXPECT_EQ(rig.Layer->Dialogs().size(), 1u);
}

// The buttons are 10 pixels wide, so x = 5 is over home and x = 15 over forward. Over the panel a
// click counts as handled whatever the button, but only the left one gives an action. Outside the
// panel the event stays unhandled.
TEST(ThirdSlide, PanelClicksGiveActions) {
    TLayerRig rig;
    rig.Make(PanelOptions);
    ASSERT_NE(rig.Layer->Panel(), nullptr);
    EXPECT_EQ(rig.Layer->Panel()->Rect(), (TRect{0, 0, 40, 20}));
    // The three buttons are drawn as one picture of the whole bar.
    EXPECT_EQ(rig.DrawImages().size(), 1u);
    struct TCase {
        const char* What;
        int32_t X, Y, Button;
        uint8_t Action;
        bool Handled;
    } cases[] = {
        {"forward", 15, 5, MouseButtonLeft, KivActionNextSlide, true},
        {"home", 5, 5, MouseButtonLeft, KivActionGotoSlide, true},
        {"right button", 15, 5, MouseButtonRight, KivActionNone, true},
        {"middle button", 15, 5, 5, KivActionNone, true},
        {"no button", 15, 5, MouseButtonNone, KivActionNone, true},
        {"outside", 200, 100, MouseButtonLeft, KivActionNone, false},
    };
    // The full sequence of move, press and release is played for each row, and the action is read
    // from the release.
    for (const TCase& c : cases) {
        rig.Mouse(kmeMove, c.X, c.Y);
        rig.Mouse(kmePress, c.X, c.Y, c.Button);
        bool handled = false;
        EXPECT_EQ(rig.Mouse(kmeRelease, c.X, c.Y, c.Button, &handled).Kind, c.Action) << c.What;
        EXPECT_EQ(handled, c.Handled) << c.What;
    }
    // An event kind the layer does not accept raises instead of being ignored.
    EXPECT_THROW(rig.Mouse(4, 1, 1), EAbort);
}

// The number of buttons is the claimed count limited to 0..64: 70 gives 64, 5 gives 5 and -3 gives
// 0. The huge claim still fits into 32 bits, so it tests the limit and not the parsing. A count of
// 0 still leaves a panel, just an empty one.
TEST(ThirdSlide, PanelButtonListIsCutAt64) {
    // 70 named buttons (the seven known ones over and over), each with its action in the
    // skin; the show may claim far more.
    const std::string skin = "[Common]\nColsCount=1\nRowsCount=1\n[Cell(1:1)]\nBounds=0,0,40,20\n"
                             "[Objects]\nCount=100\n" +
                             KnownSkinActions();
    std::string keys = "opt_fcp=1\nopt_nav_inifile=skin.ini\nopt_cp=left-top\n";
    // Button keys are numbered from 1, so the names run to opt_newnavbutton70, six past the cut.
    for (int i = 1; i <= 70; ++i)
        keys += "opt_newnavbutton" + std::to_string(i) + "=" + KnownSkinButton(i) + "\n";
    struct TCase {
        const char* What;
        int32_t Claimed;
        size_t Buttons;
    } cases[] = {
        {"as many as named", 70, 64},
        {"a claimed count far beyond the names", 2000000000, 64},
        {"fewer than the cut", 5, 5},
        {"a negative count", -3, 0},
    };
    for (const TCase& c : cases) {
        TLayerRig rig;
        rig.Show.Source().Put(u"skin.ini", skin);
        rig.Make(keys + "opt_newnavbuttons_count=" + std::to_string(c.Claimed) + "\n");
        ASSERT_NE(rig.Layer->Panel(), nullptr) << c.What;
        ASSERT_NE(rig.Layer->Panel()->Bar(), nullptr) << c.What;
        EXPECT_EQ(rig.Layer->Panel()->Bar()->Buttons().size(), c.Buttons) << c.What;
        // The skin declares 100 objects, but the bar has as many as there are buttons.
        EXPECT_EQ(rig.Layer->Panel()->Bar()->Objects().size(), c.Buttons) << c.What;
    }
}

// A skin that cannot be read costs the panel and nothing else: the layer is still built, draws no
// image and lets the mouse through.
TEST(ThirdSlide, BadSkinMeansNoPanel) {
    TLayerRig rig;
    rig.Show.Source().Put(u"skin.ini", "[CellWithObjects]\nCell=1,2,3\n");
    rig.Make(PanelOptions);
    EXPECT_EQ(rig.Layer->Panel(), nullptr);
    EXPECT_TRUE(rig.DrawImages().empty());
    // Starts as true so that the false below must come from the call. The point (5, 5) would be
    // over the home button if there were a panel.
    bool handled = true;
    rig.Mouse(kmePress, 5, 5, MouseButtonLeft, &handled);
    EXPECT_FALSE(handled);
}

// The flag affects drawing alone. The panel object stays, and clearing the flag brings its picture
// back without a new layer.
TEST(ThirdSlide, PanelLeftOutOfCaptures) {
    TLayerRig rig;
    rig.Make(PanelOptions);
    rig.Layer->HidePanelImage = true;
    EXPECT_TRUE(rig.DrawImages().empty());
    rig.Layer->HidePanelImage = false;
    EXPECT_EQ(rig.DrawImages().size(), 1u);
}

// Follows one panel through hiding and waking. The idle interval is 1 s and must be exceeded: at
// 1000 ms the panel stays, at 1001 it starts to fade. Fading out takes 1000 ms, so 500 ms leave
// 50; fading in takes 500 ms, so 125 ms add 25 and give 75. A reversal goes on from the current
// level and does not jump.
TEST(ThirdSlide, AutoHideFadesAndReverses) {
    TLayerRig rig;
    rig.Make(PanelOptions + "opt_hidenavbar=1\nopt_nav_hideinterval=1\nopt_nav_hidefadeout=1000\n"
                            "opt_nav_fadein=500\n");
    ASSERT_NE(rig.Layer->Panel(), nullptr);
    // Gives the idle time a start and the pointer a reference position. Measured from (300, 150),
    // a move by 2 pixels is ignored and one by 10 wakes the panel.
    rig.Mouse(kmeMove, 300, 150);
    struct TStep {
        const char* What;
        uint32_t Advance;
        TPoint Move; // (-1, -1): none
        float Opacity;
        // Tells which way the panel is heading, not what is visible: it is already true while the
        // opacity is still 100, and false again at 50 once the fade has turned.
        bool Hidden;
    } steps[] = {
        {"start", 0, {-1, -1}, 100, false},
        {"still within the interval", 1000, {-1, -1}, 100, false},
        {"idle: the fade starts", 1, {-1, -1}, 100, true},
        {"half faded out", 500, {-1, -1}, 50, true},
        {"jitter does not wake it", 0, {302, 152}, 50, true},
        {"a move reverses the fade", 0, {310, 150}, 50, false},
        {"fading in from half", 0, {-1, -1}, 50, false},
        {"a quarter of the fade-in later", 125, {-1, -1}, 75, false},
        {"shown", 500, {-1, -1}, 100, false},
    };
    for (const TStep& s : steps) {
        // The clock moves first, then the mouse, then Update, so a move is seen at the new time
        // and its effect is in the state checked below.
        g_now += s.Advance;
        if (s.Move.X >= 0)
            rig.Mouse(kmeMove, s.Move.X, s.Move.Y);
        rig.Layer->Update();
        EXPECT_EQ(rig.Layer->PanelHidden(), s.Hidden) << s.What;
        EXPECT_NEAR(rig.Layer->PanelOpacity(), s.Opacity, 0.01) << s.What;
    }
    EXPECT_FALSE(rig.PanelChanges.empty());
}

// The panel starts hidden without waiting for the 5 s interval. Unlike HidePanelImage, this state
// still draws the picture, only with opacity 0, so one DrawImage line is expected.
TEST(ThirdSlide, HiddenAtStart) {
    TLayerRig rig;
    rig.Make(PanelOptions + "opt_hidenavbar=1\nopt_nav_hideonstartup=1\nopt_nav_hideinterval=5\n");
    EXPECT_TRUE(rig.Layer->PanelHidden());
    EXPECT_EQ(rig.Layer->PanelOpacity(), 0);
    // The clock has not moved since the layer was built. If creation counted as mouse activity,
    // this Update would bring the panel back.
    rig.Layer->Update();
    EXPECT_TRUE(rig.Layer->PanelHidden()) << "idle at once";
    const std::vector<std::string> images = rig.DrawImages();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NE(images[0].find("opacity=0"), std::string::npos) << images[0];
}

// The layer asks for the play state through the callback given in Make, so changing Playing is
// enough and the next Update picks the other texture.
TEST(ThirdSlide, PauseButtonFollowsThePlayState) {
    TLayerRig rig;
    rig.Show.Source().Put(
        u"skin.ini",
        "[Common]\nColsCount=1\nRowsCount=1\n[Cell(1:1)]\nBounds=0,0,40,20\n[Objects]\nCount=1\n" +
            SkinAction("pause", "pause", "flnm_BtnTextureNormalPlay=play.bmp\n"));
    rig.Make("opt_fcp=1\nopt_nav_inifile=skin.ini\nopt_cp=left-top\n"
             "opt_newnavbuttons_count=1\nopt_newnavbutton1=pause\n");
    ASSERT_NE(rig.Layer->Panel(), nullptr);
    // The panel's picture at (2, 2): the button's texture for the play state. Read by its
    // pixels, not its address, which a new picture may take over from the one freed.
    auto pixel = [&] {
        TBitmap* level = rig.Layer->Panel()->Picture()->Store()->GetLevel(0, PixelFormatA8R8G8B8());
        TFColorA p{};
        level->GetPixels32(std::span<TFColorA>(&p, 1), 1, 2, 2, 0);
        return p;
    };
    rig.Layer->Update();
    const TFColorA playing = pixel();
    EXPECT_FALSE(playing.R == 255 && playing.G == 255 && playing.B == 0) << "the pause texture";
    rig.Playing = false;
    rig.Layer->Update();
    const TFColorA p = pixel();
    EXPECT_EQ(p.R, 255);
    EXPECT_EQ(p.G, 255);
    EXPECT_EQ(p.B, 0) << "the play texture while paused";
}

// A panel drawing the load callback stopped leaves the old picture on the screen; the next
// update draws it, the layer changes and the panel's picture shows the new state.
TEST(ThirdSlide, AStoppedPanelDrawingReachesThePictureOnTheNextUpdate) {
    TLayerRig rig;
    rig.Make(PanelOptions);
    ASSERT_NE(rig.Layer->Panel(), nullptr);
    rig.Layer->Update();
    TImage* before = rig.Layer->Panel()->Picture();
    ASSERT_NE(before, nullptr);
    // Stands for a load callback that refuses to go on. With GoOn false the bar's redraw is broken
    // off, and Calls shows that it was really tried.
    TCountingCallback callback;
    callback.Sender = rig.Layer->Panel()->Bar();
    callback.GoOn = false;
    rig.Mouse(kmeMove, 15, 5); // over forward, 10..20 x 0..10
    rig.Layer->Update();
    EXPECT_GE(callback.Calls, 2) << "the hover and the update both tried";
    EXPECT_EQ(rig.Layer->Panel()->Picture(), before) << "nothing drawn yet";
    rig.DrawImages();
    // Emptied so that the list compared below holds what the next Update reports and nothing
    // older.
    rig.PanelChanges.clear();
    callback.GoOn = true;
    rig.Layer->Update();
    TImage* after = rig.Layer->Panel()->Picture();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_TRUE(rig.Layer->IsChanged());
    // Only the forward button's rectangle is reported, not the whole 40 x 20 bar.
    EXPECT_EQ(rig.PanelChanges, (std::vector<TRect>{{10, 0, 20, 10}}));
    TBitmap* level = after->Store()->GetLevel(0, PixelFormatA8R8G8B8());
    TFColorA p{};
    // The row comes before the column here: 2, 12 is the pixel at x = 12, y = 2, inside the
    // forward button.
    level->GetPixels32(std::span<TFColorA>(&p, 1), 1, 2, 12, 0);
    EXPECT_EQ(p, (TFColorA{0, 255, 0, 255})) << "the forward button hovered";
    EXPECT_EQ(rig.DrawImages().size(), 1u);
}

// Checks that the adapter passes calls on to the layer it wraps, including the dialog state, the
// mouse and the hidden flag.
TEST(ThirdSlide, EngineAdapter) {
    TLayerRig rig;
    rig.Make(PanelOptions);
    // The layer now belongs to the overlay and rig.Layer is null, so the rig's Mouse and
    // DrawImages must not be used from here on. The overlay is declared after the rig and
    // therefore destroyed first, while the show still exists.
    TOwned<TThirdSlideOverlay> overlay(new TThirdSlideOverlay(std::move(rig.Layer)));
    TThirdSlide* layer = overlay->Layer();
    EXPECT_EQ(overlay->Item(), layer);
    EXPECT_FALSE(overlay->DialogShown());
    overlay->AddDialog(rig.NewDialog(u"x", true));
    EXPECT_TRUE(overlay->DialogShown());
    EXPECT_TRUE(overlay->PausedByDialog());
    TEngineMouseData press, release;
    press.Kind = kmePress;
    press.Button = MouseButtonLeft;
    press.Shift = 8;
    // x = 25 is over the exit button, which covers 20..30. The open dialog does not keep the click
    // from the panel.
    press.X = 25;
    press.Y = 5;
    release.Kind = kmeRelease;
    release.Button = MouseButtonLeft;
    release.Shift = 8;
    release.X = 25;
    release.Y = 5;
    TKivActionInfo action;
    bool hoverHasAction = false;
    WideString hoverClass;
    EXPECT_TRUE(overlay->HandleMouse(press, action, hoverHasAction, hoverClass));
    EXPECT_TRUE(overlay->HandleMouse(release, action, hoverHasAction, hoverClass));
    EXPECT_EQ(action.Kind, KivActionExit);
    overlay->SetHidden(true);
    EXPECT_TRUE(layer->HidePanelImage);
}

} // namespace
