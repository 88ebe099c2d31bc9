// A fake audio back end for the music-player tests: a stepped clock, channels whose files
// and durations the test lists, and a record of every channel call with the clock time at
// which it was made ("1000 play a.wav"). The factory hook can hand it out (InstallFake).
// Header-only; platform-neutral.
#pragma once

#include "KivLib2/Music/MusicPlayer.h"
#include "RixLib/rixUTF8.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Simulates music playback in memory, with time that moves only when a test calls Step. The player
// creates channels for the files listed in Durations, and each channel works out its position from
// the player's clock instead of counting it itself. Channel operations report back through Record,
// so the calls of all channels land in one list in the order made. A channel keeps a plain pointer
// to its player and uses it even while being destroyed, so the player must outlive its channels.
class TFakeMusicPlayer;

class TFakeChannel : public TChannel {
public:
    TFakeChannel(TFakeMusicPlayer* owner, const WideString& name, int32_t duration)
        : Owner(owner), Name(name), Duration(duration) {}
    ~TFakeChannel() override;

    TMusicPlayer* GetPlayer() override;
    WideString GetFileName() override { return Name; }
    float GetVolume() override { return Volume; }
    void SetVolume(float v) override { Volume = v; }
    int32_t GetDuration() override { return Duration; }
    int32_t GetPosition() override;
    void SetPosition(int32_t ms) override;
    bool Play(int32_t fadeMs) override;
    bool Stop(int32_t fadeMs) override;
    bool IsPlaying() override { return Playing; }

    TFakeMusicPlayer* Owner;
    WideString Name;
    int32_t Duration;
    float Volume = 1;
    bool Playing = false;
    double Position = 0;   // while stopped
    double PlayedFrom = 0; // the clock when Play began
};

class TFakeMusicPlayer : public TMusicPlayer {
public:
    bool IsReady() override { return Ready; }
    void SetStreamCloseHandler(const TStreamCloseHandler& h) override { Close = h; }
    void SetStreamOpenHandler(const TStreamOpenHandler& h) override { Open = h; }
    TStreamOpenHandler GetStreamOpenHandler() override { return Open; }
    TStreamCloseHandler GetStreamCloseHandler() override { return Close; }
    double GetTime() override {
        std::lock_guard<std::mutex> lock(Mutex);
        return Clock;
    }
    // The request is recorded before the lookup, so a file missing from Durations still leaves a
    // "create" entry although the result is null. A startMs of -1 leaves the position at 0 and
    // records no "position" call.
    TChannel* CreateChannel(const WideString& fileName, int32_t startMs) override {
        Record("create " + WideToUTF8(fileName) + " " + std::to_string(startMs));
        auto it = Durations.find(fileName);
        if (it == Durations.end())
            return nullptr;
        auto* c = new TFakeChannel(this, fileName, it->second);
        if (startMs != -1)
            c->SetPosition(startMs);
        ++Live;
        return c;
    }
    // Takes Mutex, which is not recursive, so a caller must not already hold it. The time is
    // rounded to whole milliseconds: at clock 999.6 the entry begins with "1000".
    void Record(const std::string& what) {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back(std::to_string(static_cast<int64_t>(std::lround(Clock))) + " " + what);
    }
    void Step(double ms) {
        std::lock_guard<std::mutex> lock(Mutex);
        Clock += ms;
    }
    // The recorded calls that contain the text.
    std::vector<std::string> CallsWith(const std::string& part) {
        std::lock_guard<std::mutex> lock(Mutex);
        std::vector<std::string> out;
        for (auto& c : Calls)
            if (c.find(part) != std::string::npos)
                out.push_back(c);
        return out;
    }
    // The clock time of a recorded call ("1000 play a.wav" gives 1000).
    static double TimeOf(const std::string& call) {
        return std::stod(call.substr(0, call.find(' ')));
    }

    std::mutex Mutex;
    double Clock = 0;
    bool Ready = true;
    std::map<WideString, int32_t> Durations;
    std::vector<std::string> Calls;
    TStreamOpenHandler Open;
    TStreamCloseHandler Close;
    int Live = 0; // channels not yet freed
};

inline TFakeChannel::~TFakeChannel() {
    --Owner->Live;
    Owner->Record("free " + WideToUTF8(Name));
}
inline TMusicPlayer* TFakeChannel::GetPlayer() {
    return Owner;
}
// With Position 200 and PlayedFrom 1000, a clock of 1500 gives 700. The result is not capped at
// Duration, and reaching the end does not clear Playing.
inline int32_t TFakeChannel::GetPosition() {
    return static_cast<int32_t>(Playing ? Position + Owner->GetTime() - PlayedFrom : Position);
}
inline void TFakeChannel::SetPosition(int32_t ms) {
    Owner->Record("position " + WideToUTF8(Name) + " " + std::to_string(ms));
    Position = ms;
    // Without a new starting time, the milliseconds played before the seek would be added to the
    // new position.
    if (Playing)
        PlayedFrom = Owner->GetTime();
}
// A call on a playing channel is still recorded, but returns false and leaves the timing alone.
// The fade is only recorded; Volume does not change.
inline bool TFakeChannel::Play(int32_t fadeMs) {
    Owner->Record("play " + WideToUTF8(Name) + " at " + std::to_string(GetPosition()) + " fade " +
                  std::to_string(fadeMs));
    if (Playing)
        return false;
    Playing = true;
    PlayedFrom = Owner->GetTime();
    return true;
}
inline bool TFakeChannel::Stop(int32_t fadeMs) {
    Owner->Record("stop " + WideToUTF8(Name) + " at " + std::to_string(GetPosition()) + " fade " +
                  std::to_string(fadeMs));
    if (!Playing)
        return false;
    // Must come before Playing is cleared, since GetPosition adds the elapsed time only while
    // playing.
    Position = GetPosition();
    Playing = false;
    return true;
}
