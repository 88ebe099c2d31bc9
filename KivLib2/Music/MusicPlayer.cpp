/*
 * Keeps one process-wide factory pointer and turns each audio trace call into one log line. The
 * trace functions differ only in the head they hand to TraceLine; a failed check takes its text
 * from AssertionText and also goes to the debugger.
 */
#include "KivLib2/Music/MusicPlayer.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"

#include <atomic>
#include <string>

namespace {

std::atomic<TMusicPlayerFactory> g_factory{nullptr};

void TraceLine(std::string_view head, std::string_view what, std::string_view unit, int line) {
    std::string text;
    // The 16 covers the five fixed characters and up to 11 for the number, as in -2147483648.
    text.reserve(head.size() + what.size() + unit.size() + 16);
    text.append(head).append(what).append(" [").append(unit).append(", ");
    text.append(std::to_string(line)).append("]");
    AudioTraceLog().AddLineA(text);
}

} // namespace

TMusicPlayerFactory GetMusicPlayerFactory() {
    return g_factory.load();
}

TMusicPlayerFactory SetMusicPlayerFactory(TMusicPlayerFactory factory) {
    // One atomic step, so the caller gets exactly the factory it replaced.
    return g_factory.exchange(factory);
}

void AudioTraceBefore(std::string_view call, std::string_view unit, int line) {
    TraceLine("-> ", call, unit, line);
}

void AudioTraceAfter(std::string_view call, std::string_view unit, int line, bool failed) {
    TraceLine(failed ? "<- !!! " : "<- ", call, unit, line);
}

void AudioTraceMissing(std::string_view what, std::string_view unit, int line) {
    TraceLine("!!! ", what, unit, line);
}

void AudioTraceNote(std::string_view what, std::string_view unit, int line) {
    TraceLine("", what, unit, line);
}

void AudioReportFailedCheck(std::string_view message, const char* unit, int line) {
    std::string text = AssertionText(message, unit, line);
    AudioTraceLog().AddLineA(text);
    std::u16string wide(text.begin(), text.end());
    DebugOutput(wide);
}
