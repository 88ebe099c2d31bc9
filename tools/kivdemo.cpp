// kivdemo: writes the demo show into a folder: "Project.kiv" and every picture, skin and
// sound it names, all made here (no outside media). Six slides on solid backgrounds: a title
// text with a drop shadow over a picture that pans and zooms along eased key points, two
// pictures crossing, a picture moving behind a round mask in a view port, a button drawn
// from a theme made here whose action jumps to the last slide, a turning picture, and the
// closing text. A logo and a navigation panel with its own skin lie over every slide; each
// slide comes in with a transition of its own class (a clock wipe and a 3D roll among them);
// a synthesised chime is the soundtrack and so the show's clock. Host tool; the demo script
// packs the folder onto a copy of the player with kivpack.
//
//   kivdemo FOLDER    writes the files; prints the description's path
//
// The scripted demo test reads the colours and places below from the screen: keep the two in
// step.
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/ShowFixture.h"
#include "tests/support/WavFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

constexpr int SlideCount = 6;
constexpr double SlideMs = 5000;
constexpr int TransitionMs = 1500;
// Slide backgrounds (0xRRGGBB) and the class of the transition into each slide.
constexpr uint32_t Backgrounds[SlideCount] = {0x102040, 0x204010, 0x401020,
                                              0x103838, 0x383810, 0x281040};
constexpr int Transitions[SlideCount] = {17, 3, 14, 12, 16, 9};
constexpr uint32_t TitleColour = 0xFFC000;
// The themed button's faces: fill and edge of each state.
constexpr uint32_t ButtonFill = 0x2E7D32;
constexpr uint32_t ButtonEdge = 0xA5D6A7;
// The navigation panel: buttons on a grey bar at the bottom.
constexpr uint32_t NavBar = 0x606060;
constexpr uint32_t NavButton = 0x2080FF;
constexpr uint32_t NavHover = 0x40C0FF;
constexpr uint32_t NavPressed = 0xFFFFFF;
constexpr uint32_t NavDisabled = 0x909090;
constexpr uint32_t NavGlyph = 0xFFFFFF;

using TPainter = std::function<uint32_t(int32_t x, int32_t y)>;

// A 24-bit BMP whose pixel (x, y), y counted from the top, is paint(x, y) as 0xRRGGBB.
std::string Picture(int32_t width, int32_t height, const TPainter& paint) {
    TBmpFixture bmp;
    bmp.Width = width;
    bmp.Height = height;
    for (int32_t y = height - 1; y >= 0; --y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t c = paint(x, y);
            bmp.Data.push_back(uint8_t(c));
            bmp.Data.push_back(uint8_t(c >> 8));
            bmp.Data.push_back(uint8_t(c >> 16));
        }
        while (bmp.Data.size() % 4 != 0)
            bmp.Data.push_back(0);
    }
    TFixtureBytes bytes = BuildBmp(bmp);
    return std::string(bytes.begin(), bytes.end());
}

uint32_t Mix(uint32_t a, uint32_t b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        double v = double((a >> shift) & 0xFF) * (1 - t) + double((b >> shift) & 0xFF) * t;
        out |= uint32_t(std::lround(v)) << shift;
    }
    return out;
}

// Two corner colours blended across, a third down, and a ring pattern so that motion shows.
std::string Gradient(uint32_t left, uint32_t right, uint32_t bottom) {
    const int32_t w = 480, h = 360;
    return Picture(w, h, [&](int32_t x, int32_t y) {
        uint32_t c = Mix(Mix(left, right, double(x) / (w - 1)), bottom, double(y) / (h - 1));
        double r = std::hypot(x - w / 2.0, y - h / 2.0);
        return std::fmod(r, 48) < 4 ? Mix(c, 0xFFFFFF, 0.35) : c;
    });
}

// White inside a soft-edged circle, black outside: a mask's alpha comes from its brightness.
std::string RoundMask(int32_t side) {
    return Picture(side, side, [side](int32_t x, int32_t y) {
        double r = std::hypot(x + 0.5 - side / 2.0, y + 0.5 - side / 2.0) / (side / 2.0);
        return Mix(0xFFFFFF, 0x000000, (r - 0.9) / 0.1);
    });
}

// The logo: an orange disc with a white bar on dark blue.
std::string Logo() {
    return Picture(96, 64, [](int32_t x, int32_t y) {
        if (std::hypot(x - 32.0, y - 32.0) < 24)
            return (x > 22 && x < 42) ? 0xFFFFFFu : 0xFF8000u;
        return (x > 60 && x < 88 && y > 26 && y < 38) ? 0xFFFFFFu : 0x1A2A50u;
    });
}

// A button theme face for one state: a frame in the edge colour round the fill.
std::string ThemeFace(uint32_t fill, uint32_t edge) {
    return Picture(48, 40, [=](int32_t x, int32_t y) {
        return std::min({x, y, 47 - x, 39 - y}) < 3 ? edge : fill;
    });
}

// btn.ini of a theme whose three states are the pictures given, 48 x 40 each, cut into nine
// pieces 12 pixels wide at the sides and 12 high at the top and bottom.
std::string ThemeDescription(const char* normal, const char* hover, const char* click) {
    const char* pieces[] = {
        "LeftTop=%s,0,0,12,12",     "Top=%s,12,0,36,12",          "RightTop=%s,36,0,48,12",
        "Right=%s,36,12,48,28",     "RightBottom=%s,36,28,48,40", "Bottom=%s,12,28,36,40",
        "LeftBottom=%s,0,28,12,40", "Left=%s,0,12,12,28",         "Center=%s,12,12,36,28"};
    std::string text;
    const char* states[][2] = {
        {"NormalState", normal}, {"HoverState", hover}, {"ClickState", click}};
    for (const auto& [state, picture] : states) {
        text += std::string("[") + state + "]\r\n";
        for (const char* piece : pieces) {
            char line[64];
            std::snprintf(line, sizeof line, piece, picture);
            text += std::string(line) + "\r\n";
        }
    }
    return text + "[TextParams]\r\nColor=255,255,255\r\nBtnOffset=30\r\nBtnMinWidth=100\r\n";
}

// A panel button texture: the four states side by side (normal, hover, pressed, disabled),
// 24 x 24 each, with the glyph drawn on each.
std::string NavTexture(const std::function<bool(int32_t, int32_t)>& glyph) {
    const uint32_t faces[] = {NavButton, NavHover, NavPressed, NavDisabled};
    return Picture(96, 24, [&](int32_t x, int32_t y) {
        int32_t lx = x % 24;
        if (lx >= 3 && lx < 21 && y >= 3 && y < 21 && glyph(lx - 12, y - 12))
            return NavGlyph;
        return faces[x / 24];
    });
}

struct TNavGlyph {
    const char* Action;
    std::function<bool(int32_t, int32_t)> Inside; // centred coordinates, -9 to 8
};

std::string NavSkin(const TNavGlyph* glyphs, int count) {
    std::string s = "[Common]\r\nColsCount=3\r\nRowsCount=1\r\nStyle=flow\r\nOpacity=255\r\n"
                    "[CellWithObjects]\r\nCell=2,1\r\nLeftOffset=6\r\nTopOffset=4\r\n"
                    "RightOffset=6\r\nBottomOffset=4\r\n";
    for (int c = 1; c <= 3; ++c)
        s +=
            "[Cell(" + std::to_string(c) + ":1)]\r\nBounds=0,0,8,32\r\nflnm_Texture=navbar.bmp\r\n";
    s += "[Objects]\r\nCount=" + std::to_string(count) + "\r\n";
    for (int i = 1; i <= count; ++i)
        s += "[Object" + std::to_string(i) + "]\r\nSpace=6\r\nShiftPressed=1\r\n";
    for (int i = 0; i < count; ++i) {
        std::string file = std::string("nav") + glyphs[i].Action + ".bmp";
        s += std::string("[Action-") + glyphs[i].Action + "]\r\nActionType=" + glyphs[i].Action +
             "\r\nflnm_BtnTextureNormal=" + file +
             "\r\nBtnTextureNormalBounds=0,0,24,24\r\nBtnTextureHoverBounds=24,0,24,24\r\n"
             "BtnTexturePressedBounds=48,0,24,24\r\nBtnTextureDisabledBounds=72,0,24,24\r\n"
             "flnm_BgTextureNormal=navbar.bmp\r\nBgTextureNormalBounds=0,0,24,24\r\n";
    }
    return s;
}

// A soft two-note chime, 16-bit mono, for the whole show.
std::string Tone(double seconds) {
    const uint32_t rate = 22050;
    TFixtureBytes data;
    size_t n = size_t(seconds * rate);
    for (size_t i = 0; i < n; ++i) {
        double t = double(i) / rate;
        double note = std::fmod(t, 2.5) < 1.25 ? 440.0 : 554.37;
        double envelope = std::exp(-2.0 * std::fmod(t, 1.25));
        auto sample = static_cast<int16_t>(
            std::lround(6000 * envelope * std::sin(2 * 3.14159265358979 * note * t)));
        data.push_back(uint8_t(sample & 0xFF));
        data.push_back(uint8_t((sample >> 8) & 0xFF));
    }
    TFixtureBytes wav = BuildPcmWav(PcmFormat(1, rate, 16), data);
    return std::string(wav.begin(), wav.end());
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string Pair(double x, double y) {
    return Number(x) + "," + Number(y);
}

// A Windows colour value (red in the low byte) of 0xRRGGBB.
std::string WindowsColour(uint32_t rgb) {
    return std::to_string(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
}

std::string Triple(uint32_t rgb) {
    return std::to_string((rgb >> 16) & 0xFF) + "," + std::to_string((rgb >> 8) & 0xFF) + "," +
           std::to_string(rgb & 0xFF);
}

// A text line in the show's face; positions are percentages of the half slide, the scale a
// percentage of the slide's height.
TFixtureObject& AddText(TFixtureSlide& slide, const std::string& name, const std::string& text,
                        uint32_t colour, double y, double scale) {
    TFixtureObject& o = slide.Object(name, "Text")
                            .Key("Text", "\"" + text + "\"")
                            .Key("TextColor", Triple(colour))
                            .Key("FontName", "Tahoma")
                            .Key("FontStyle", "Bold");
    o.KeyPoint(0, "SlideBegin",
               {{"Position", Pair(0, y)}, {"ScaleX", Number(scale)}, {"ScaleY", Number(scale)}});
    return o;
}

// A speed profile easing in over the first and out over the last third between two times.
std::string Eased(double from, double to) {
    return "2;" + Number(from) + ";" + Number(to) + ";1;0;1;0.33;0.67;0;1;";
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    WideString name = UTF8ToWide(path.string());
    if (!WriteFixtureFile(name, bytes)) {
        std::fprintf(stderr, "kivdemo: cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivdemo FOLDER\n");
        return 2;
    }
    TShowFixture show;
    show.Main("opt_scr_width", "640")
        .Main("opt_scr_height", "480")
        .Main("opt_repeat", "repeat")
        .Main("opt_exefn", "KivDemo.exe")
        .Main("opt_scr_caption", "Player demo")
        .Main("opt_fx_enable", "1")
        .Main("opt_fx_time", std::to_string(TransitionMs))
        .Main("opt_fx_roll3d", "1")
        .Main("opt_usemusic", "1")
        .Main("opt_music_count", "1")
        .Main("opt_music1", "chime.wav")
        .Main("opt_lengthlist1", std::to_string(int(SlideCount * SlideMs)))
        .Main("PathToButtons", "")
        .Main("opt_logo", "1")
        .Main("opt_logo_fn", "logo.bmp")
        .Main("opt_logo_pos", "6")
        .Main("opt_logo_size", "12")
        .Main("opt_logo_offset", "3")
        .Main("opt_logo_opacity", "90")
        .Main("opt_fcp", "1")
        .Main("opt_cp", "Bottom")
        .Main("opt_nav_offset", "2")
        .Main("opt_nav_viewscale", "8")
        .Main("opt_nav_inifile", "nav.ini");

    const TNavGlyph glyphs[] = {
        {"home", [](int32_t x, int32_t y) { return std::abs(x) + std::max(y, 0) < 8 && y > -8; }},
        {"backward", [](int32_t x, int32_t y) { return x > -6 && std::abs(y) < (x + 6) / 2 + 1; }},
        {"pause",
         [](int32_t x, int32_t y) { return std::abs(y) < 7 && std::abs(std::abs(x) - 4) < 2; }},
        {"forward", [](int32_t x, int32_t y) { return x < 6 && std::abs(y) < (6 - x) / 2 + 1; }},
        {"exit",
         [](int32_t x, int32_t y) {
             return std::abs(std::abs(x) - std::abs(y)) < 2 && std::abs(x) < 7;
         }},
    };
    const int navCount = int(sizeof glyphs / sizeof glyphs[0]);
    show.Main("opt_newnavbuttons_count", std::to_string(navCount));
    for (int i = 0; i < navCount; ++i) {
        show.Main("opt_newnavbutton" + std::to_string(i + 1), glyphs[i].Action);
        show.File(std::string("nav") + glyphs[i].Action + ".bmp", NavTexture(glyphs[i].Inside));
    }
    show.File("navbar.bmp", Picture(24, 32, [](int32_t, int32_t) { return NavBar; }));
    show.File("nav.ini", NavSkin(glyphs, navCount));
    show.File("logo.bmp", Logo());
    show.File("sunrise.bmp", Gradient(0x1E3C72, 0x2A5298, 0xF0C27B));
    show.File("meadow.bmp", Gradient(0x11998E, 0x38EF7D, 0x0F2027));
    show.File("dusk.bmp", Gradient(0xFC466B, 0x3F5EFB, 0x000000));
    show.File("amber.bmp", Gradient(0xF7971E, 0xFFD200, 0x8E2DE2));
    show.File("round.bmp", RoundMask(256));
    show.File("chime.wav", Tone(SlideCount * SlideMs / 1000));

    for (int i = 0; i < SlideCount; ++i) {
        TFixtureSlide& slide = show.AddSlide((i + 1) * SlideMs);
        slide.Key("UsePersonal", "1")
            .Key("Pers_Fon", "1")
            .Key("bstyle", "1")
            .Key("bname", WindowsColour(Backgrounds[i]))
            .Key("Pers_Effect", "1")
            .Key("Effect_Class", std::to_string(Transitions[i]))
            .Key("Effect_Type", "1")
            .Key("EffectTime", std::to_string(TransitionMs));
        if (Transitions[i] == 14)
            slide.Key("EffectRoll3D", "1");
    }

    // 1: the title over a picture that zooms in and drifts, easing at both ends.
    {
        TFixtureSlide& s = show.Slides[0];
        TFixtureObject& p = s.Object("sunrise", "Image").Key("ImageName", "sunrise.bmp");
        p.Key("PanSpeed", Eased(0, SlideMs)).Key("ZoomSpeed", Eased(0, SlideMs));
        p.KeyPoint(0, "SlideBegin", {{"ScaleX", "50"}, {"ScaleY", "50"}, {"Position", "-20,10"}});
        p.KeyPoint(SlideMs, "SlideBegin",
                   {{"ScaleX", "70"}, {"ScaleY", "70"}, {"Position", "20,10"}});
        AddText(s, "title", "Kiv player demo", TitleColour, -70, 14)
            .Key("ShadowEnable", "1")
            .Key("ShadowColor", "0,0,0")
            .Key("ShadowOpacity", "80")
            .Key("ShadowDistance", "3");
    }
    // 2: two pictures crossing along eased key points.
    {
        TFixtureSlide& s = show.Slides[1];
        const char* names[] = {"meadow", "dusk"};
        for (int k = 0; k < 2; ++k) {
            double from = k == 0 ? -45 : 45;
            TFixtureObject& p =
                s.Object(names[k], "Image").Key("ImageName", names[k] + std::string(".bmp"));
            p.Key("PanSpeed", Eased(0, SlideMs));
            p.KeyPoint(0, "SlideBegin",
                       {{"ScaleX", "45"}, {"ScaleY", "45"}, {"Position", Pair(from, from / 3)}});
            p.KeyPoint(SlideMs, "SlideBegin",
                       {{"ScaleX", "45"},
                        {"ScaleY", "45"},
                        {"Position", Pair(-from, -from / 3)},
                        {"Angle", k == 0 ? "10" : "-10"}});
        }
        AddText(s, "caption", "Pictures on eased key points", 0xFFFFFF, -80, 8);
    }
    // 3: a picture sliding behind a round mask.
    {
        TFixtureSlide& s = show.Slides[2];
        TFixtureObject& port = s.Object("port", "ViewPort").Key("Size", "400,300");
        port.KeyPoint(0, "SlideBegin", {{"ScaleX", "80"}, {"ScaleY", "80"}});
        TFixtureObject& mask = port.Child("round", "Mask").Key("ImageName", "round.bmp");
        mask.KeyPoint(0, "SlideBegin", {{"ScaleX", "75"}, {"ScaleY", "100"}});
        TFixtureObject& inside = port.Child("amber", "Image").Key("ImageName", "amber.bmp");
        inside.Key("PanSpeed", Eased(0, SlideMs));
        inside.KeyPoint(0, "SlideBegin",
                        {{"ScaleX", "160"}, {"ScaleY", "160"}, {"Position", "-30,0"}});
        inside.KeyPoint(SlideMs, "SlideBegin",
                        {{"ScaleX", "160"}, {"ScaleY", "160"}, {"Position", "30,0"}});
        AddText(s, "caption", "A view port behind a mask", 0xFFFFFF, -85, 8);
    }
    // 4: a button from the theme made here; it jumps to the last slide.
    {
        TFixtureSlide& s = show.Slides[3];
        TFixtureObject& button =
            s.Object("skip", "Button")
                .Key("Theme", "demo")
                .Key("Action", "gotoslide(" + std::to_string(SlideCount) + ")");
        button.KeyPoint(0, "SlideBegin", {{"ScaleX", "12"}, {"ScaleY", "12"}});
        button.Child("label", "Text").Key("Text", "\"To the end\"").Key("FontName", "Tahoma");
        AddText(s, "caption", "A themed button: click it", 0xFFFFFF, -60, 8);
    }
    // 5: a picture turning in depth.
    {
        TFixtureSlide& s = show.Slides[4];
        TFixtureObject& p = s.Object("meadow", "Image").Key("ImageName", "meadow.bmp");
        p.Key("RotateSpeed", Eased(0, SlideMs));
        p.KeyPoint(0, "SlideBegin", {{"ScaleX", "55"}, {"ScaleY", "55"}, {"AngleY", "-30"}});
        p.KeyPoint(SlideMs, "SlideBegin", {{"ScaleX", "55"}, {"ScaleY", "55"}, {"AngleY", "30"}});
        AddText(s, "caption", "Objects turn in 3D", 0xFFFFFF, -80, 8);
    }
    // 6: the end.
    AddText(show.Slides[5], "end", "The end", TitleColour, 0, 16).Key("ShadowEnable", "1");

    std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder / "demo");
    WriteFile(folder / "demo" / "btn.ini",
              ThemeDescription("normal.bmp", "hover.bmp", "click.bmp"));
    WriteFile(folder / "demo" / "normal.bmp", ThemeFace(ButtonFill, ButtonEdge));
    WriteFile(folder / "demo" / "hover.bmp", ThemeFace(0x43A047, 0xFFFFFF));
    WriteFile(folder / "demo" / "click.bmp", ThemeFace(0x1B5E20, 0xFFEB3B));
    WideString description = show.WriteDiskShow(UTF8ToWide(folder.string()));
    std::printf("%s\n", WideToUTF8(description).c_str());
    return 0;
}
