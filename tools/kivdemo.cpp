// kivdemo: writes the demo show into a folder: "Project.kiv" with four slides of pictures
// made here (colour gradients that drift and grow between their key points), a transition
// into each slide, and a synthesised tone as the soundtrack; no outside media. Host tool; the
// demo script packs the folder onto a copy of the player with kivpack.
//
//   kivdemo FOLDER    writes the files; prints one line per file
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/ShowFixture.h"
#include "tests/support/WavFixtures.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int32_t PictureWidth = 480;
constexpr int32_t PictureHeight = 360;
constexpr double SlideMs = 5000;

// A 24-bit picture blending two corner colours across and a third down.
std::string Gradient(uint32_t left, uint32_t right, uint32_t bottom) {
    TBmpFixture bmp;
    bmp.Width = PictureWidth;
    bmp.Height = PictureHeight;
    auto channel = [](uint32_t c, int shift) { return double((c >> shift) & 0xFF); };
    for (int32_t y = PictureHeight - 1; y >= 0; --y) {
        double v = double(y) / (PictureHeight - 1);
        for (int32_t x = 0; x < PictureWidth; ++x) {
            double u = double(x) / (PictureWidth - 1);
            for (int shift : {0, 8, 16}) { // blue, green, red
                double top = channel(left, shift) * (1 - u) + channel(right, shift) * u;
                double value = top * (1 - v) + channel(bottom, shift) * v;
                bmp.Data.push_back(static_cast<uint8_t>(std::lround(value)));
            }
        }
        while (bmp.Data.size() % 4 != 0)
            bmp.Data.push_back(0);
    }
    TFixtureBytes bytes = BuildBmp(bmp);
    return std::string(bytes.begin(), bytes.end());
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

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivdemo FOLDER\n");
        return 2;
    }
    const uint32_t colours[][3] = {{0x1E3C72, 0x2A5298, 0xF0C27B},
                                   {0x11998E, 0x38EF7D, 0x0F2027},
                                   {0xFC466B, 0x3F5EFB, 0x000000},
                                   {0xF7971E, 0xFFD200, 0x8E2DE2}};
    const int effects[] = {0, 3, 12, 5};
    TShowFixture show;
    show.Main("opt_scr_width", "640")
        .Main("opt_scr_height", "480")
        .Main("opt_repeat", "repeat")
        .Main("opt_exefn", "KivDemo.exe")
        .Main("opt_scr_caption", "Player demo")
        .Main("opt_fx_enable", "1")
        .Main("opt_fx_time", "1200")
        .Main("opt_music_count", "1")
        .Main("opt_music1", "chime.wav")
        .Main("opt_lengthlist1", std::to_string(int(4 * SlideMs)));
    for (int i = 0; i < 4; ++i) {
        std::string name = "picture" + std::to_string(i + 1) + ".bmp";
        show.File(name, Gradient(colours[i][0], colours[i][1], colours[i][2]));
        TFixtureSlide& slide = show.AddSlide((i + 1) * SlideMs);
        if (effects[i] != 0)
            slide.Key("UsePersonal", "1")
                .Key("Pers_Effect", "1")
                .Key("Effect_Class", std::to_string(effects[i]))
                .Key("Effect_Type", "1")
                .Key("EffectTime", "1200");
        TFixtureObject& picture = slide.Object("p", "Image").Key("ImageName", name);
        // Positions are percentages of the half slide: the picture fills the slide, so it
        // stays centred and grows slowly into the full frame instead.
        picture.KeyPoint(0, "SlideBegin", {{"ScaleX", "85"}, {"ScaleY", "85"}});
        picture.KeyPoint(SlideMs, "SlideBegin", {{"ScaleX", "100"}, {"ScaleY", "100"}});
    }
    show.File("chime.wav", Tone(4 * SlideMs / 1000));
    WideString folder = UTF8ToWide(argv[1]);
    WideString description = show.WriteDiskShow(folder);
    std::printf("%s\n", WideToUTF8(description).c_str());
    return 0;
}
