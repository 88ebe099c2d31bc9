/*
 * Checks the text of the trace lines, the trace of a clock whose buffer is refused, and the swap
 * of the factory hook. The trace tests install a TTraceCapture first, run the traced code, then
 * compare the collected lines. Log and factory are process-wide, so each test undoes its change.
 */
#include "KivLib2/Music/MusicPlayer.h"

#include "KivLib2/Music/TimerChannel.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/FakeSoundDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Installs a log that keeps the audio trace lines; the silent one comes back afterwards.
struct TTraceCapture {
    std::vector<std::string> Lines;
    TTraceCapture() {
        auto* log = new TLog;
        // Without thread id and time the lines are the same on every run and can be compared
        // whole.
        log->SetThreadIdFlag(false);
        log->SetTimeFlag(false);
        // The sink holds a bare pointer to this object, so the destructor replaces the log before
        // Lines is destroyed.
        log->SetSink({&TTraceCapture::Keep, this});
        SetAudioTraceLog(log);
    }
    ~TTraceCapture() { SetAudioTraceLog(nullptr); }
    static void Keep(void* self, const WideString& line) {
        static_cast<TTraceCapture*>(self)->Lines.push_back(WideToUTF8(line));
    }
};

TEST(AudioTrace, LinesBracketEveryCall) {
    struct TRow {
        const char* Line;
    };
    TTraceCapture capture;
    AudioTraceBefore("FBuffer.Play", "DSChannel", 12);
    AudioTraceAfter("FBuffer.Play", "DSChannel", 13);
    AudioTraceAfter("FBuffer.Lock", "DSChannel", 14, true);
    AudioTraceMissing("FDirectSound = nil", "MusicClasses", 173);
    AudioTraceNote("DirectSound8 <> nil", "MusicClasses", 163);
    const TRow rows[] = {{"-> FBuffer.Play [DSChannel, 12]"},
                         {"<- FBuffer.Play [DSChannel, 13]"},
                         {"<- !!! FBuffer.Lock [DSChannel, 14]"},
                         {"!!! FDirectSound = nil [MusicClasses, 173]"},
                         {"DirectSound8 <> nil [MusicClasses, 163]"}};
    // Ends the test on a wrong count; with too few lines the loop would index past the end.
    ASSERT_EQ(capture.Lines.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(capture.Lines[i], rows[i].Line);
}

TEST(AudioTrace, AClockWithoutABufferTracesTheFailure) {
    TTraceCapture capture;
    auto device = MakeRef<TFakeSoundDevice>();
    device->RefuseBuffers = true;
    EXPECT_THROW(TTimerChannel clock(device.Get()), Exception);
    ASSERT_EQ(capture.Lines.size(), 3u);
    // rfind at position 0 matches only a prefix, which leaves the source line number open.
    EXPECT_EQ(capture.Lines[0].rfind("-> FDirectSound.CreateSoundBuffer [TimerChannel, ", 0), 0u);
    EXPECT_EQ(capture.Lines[1].rfind("<- !!! FDirectSound.CreateSoundBuffer [TimerChannel, ", 0),
              0u);
    EXPECT_EQ(capture.Lines[2].rfind("!!! SoundBuffer = nil [TimerChannel, ", 0), 0u);
}

TEST(MusicPlayerFactory, HookKeepsTheFactory) {
    struct TLocal {
        static TMusicPlayer* Make() { return nullptr; }
    };
    // Make serves only as an address to compare; it is not called here.
    TMusicPlayerFactory old = SetMusicPlayerFactory(&TLocal::Make);
    EXPECT_EQ(GetMusicPlayerFactory(), &TLocal::Make);
    EXPECT_EQ(SetMusicPlayerFactory(old), &TLocal::Make);
    EXPECT_EQ(GetMusicPlayerFactory(), old);
}

} // namespace
