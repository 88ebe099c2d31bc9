// A small Windows program around the DirectSound back end, for scripts that listen to what
// it plays: it makes the application window, gets the back end through the factory hook and
// plays one file through a streamed channel, writing what happened line by line to a log.
//   winSoundDemo.exe LOGFILE tone FILE   plays FILE to its end with a 10 ms fade-in, then
//                                        500 ms of silence; logs how far the show clock
//                                        moved while the file played
//   winSoundDemo.exe LOGFILE seek FILE   plays 600 ms, jumps back to 100 ms (a cross-fade),
//                                        plays 800 ms more and stops with a 10 ms fade,
//                                        then waits a second
//   winSoundDemo.exe LOGFILE clock -     no file: the audio and the show clock, read for 3 s
#include "KivLib2/Music/MusicClasses.h"
#include "KivLib2/Music/MusicPlayer.h"
#include "KivLib2/Music/winDirectSound.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Application2/winDemoLog.h"
#include "RixLib/rixUTF8.h"
#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

void Line(const std::string& text) {
    DemoLine(text);
}

// Waits until the clock leaves 0 (the device started moving), at most two seconds.
bool WaitForClock(TMusicPlayer& player) {
    for (int i = 0; i < 200; ++i) {
        if (player.GetTime() > 0)
            return true;
        SleepMs(10);
    }
    return false;
}

// The clock's advance against the timer's over ms of real time.
void MeasureClock(TMusicPlayer& player, uint32_t ms) {
    uint32_t t0 = TickCount();
    double c0 = player.GetTime();
    SleepMs(ms);
    uint32_t t1 = TickCount();
    double c1 = player.GetTime();
    Line("clock " + std::to_string(static_cast<int64_t>(c1 - c0)) + " timer " +
         std::to_string(t1 - t0));
}

int Run(const std::string& mode, const std::string& file) {
    TMusicPlayerFactory factory = GetMusicPlayerFactory();
    std::unique_ptr<TMusicPlayer> player(factory ? factory() : nullptr);
    Line(std::string("player ") + (player && player->IsReady() ? "1" : "0"));
    if (!player || !player->IsReady())
        return 3;
    Line(std::string("clock moving ") + (WaitForClock(*player) ? "1" : "0"));
    // A clock buffer that never played leaves the back end on the timer, without a clock.
    auto* backEnd = dynamic_cast<TMusicPlayerClass*>(player.get());
    if ((mode == "clock" || mode == "tone") && (!backEnd || !backEnd->Clock())) {
        Line("no clock");
        return 5;
    }
    if (mode == "clock") {
        for (int i = 0; i < 6; ++i) {
            uint32_t t = TickCount();
            Line("at " + std::to_string(t) + " audio " +
                 std::to_string(backEnd->Clock()->GetAudioTime()) + " smooth " +
                 std::to_string(backEnd->Clock()->GetTime()));
            SleepMs(500);
        }
        MeasureClock(*player, 1000);
        return 0;
    }
    // The system's mixer needs a moment after its stream started before it passes
    // everything on; the clock's silent loop runs meanwhile.
    SleepMs(1000);
    TOwned<TChannel> channel(player->CreateChannel(UTF8ToWide(file), -1));
    Line(std::string("channel ") + (channel ? "1" : "0"));
    if (!channel)
        return 4;
    Line("duration " + std::to_string(channel->GetDuration()));
    if (mode == "tone") {
        uint32_t t0 = TickCount();
        double c0 = player->GetTime();
        int32_t a0 = backEnd->Clock()->GetAudioTime();
        Line(std::string("play ") + (channel->Play(10) ? "1" : "0"));
        // The channel's own position comes from its buffer's cursor; the show clock from
        // the clock buffer's: both must tell the same played time. They are sampled together
        // every few ms while the tone plays (a position read at the end stays at the
        // duration), and the script compares how far the clocks lead the position early and
        // late in the tone: a single sample may catch the device clock just before it reads
        // its cursor again, ahead by a stall of the sound server.
        struct TSample {
            int32_t position, audio;
            double clock;
        };
        std::vector<TSample> samples;
        for (int32_t position = channel->GetPosition();
             position < channel->GetDuration() && TickCount() - t0 < 10000;
             position = channel->GetPosition()) {
            samples.push_back(
                {position, backEnd->Clock()->GetAudioTime() - a0, player->GetTime() - c0});
            SleepMs(5);
        }
        for (const TSample& s : samples)
            Line("sample position " + std::to_string(s.position) + " audio " +
                 std::to_string(s.audio) + " clock " +
                 std::to_string(static_cast<int64_t>(s.clock)));
        while (channel->IsPlaying() && TickCount() - t0 < 10000)
            SleepMs(5);
        Line("played out after " + std::to_string(TickCount() - t0));
        SleepMs(500);
    } else if (mode == "seek") {
        Line(std::string("play ") + (channel->Play(10) ? "1" : "0"));
        SleepMs(600);
        channel->SetPosition(100);
        Line("position after seek " + std::to_string(channel->GetPosition()));
        SleepMs(800);
        Line(std::string("stop ") + (channel->Stop(10) ? "1" : "0"));
        // The sound server plays what it was given up to its latency later (the scripts ask
        // for 300 ms), and a program that ends drops what its stream still holds: the wait
        // lets the fade be heard before the program goes.
        SleepMs(1000);
    }
    channel.reset();
    Line("channel freed");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!StartDemo(argc, argv) || argc < 4)
        return 2;
    InitializeApplicationUnit();
    TRixApplication* app = CreateApplication();
    app->Initialize();
    InstallDirectSoundMusicPlayer();
    int code = Run(argv[2], argv[3]);
    Line("end " + std::to_string(code));
    FinalizeDirectSoundUnit();
    app->Finalize();
    FinalizeApplicationUnit();
    FinalizeTypesUnit();
    CloseDemoLog();
    return code;
}
