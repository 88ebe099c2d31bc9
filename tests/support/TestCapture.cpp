/*
 * Keeps message boxes and debugger lines in process-wide buffers until a test takes them; one
 * mutex guards both buffers and the answer.
 */
#include "tests/support/TestCapture.h"

#include <deque>
#include <mutex>

namespace {

// Built on first use, so a capture during another file's static initialisation still finds a
// constructed mutex.
std::mutex& CaptureLock() {
    static std::mutex lock;
    return lock;
}
std::vector<TMessageBoxCall>& Boxes() {
    static std::vector<TMessageBoxCall> boxes;
    return boxes;
}
std::deque<std::u16string>& DebugLines() {
    static std::deque<std::u16string> lines;
    return lines;
}
// Read and written under CaptureLock; taking the boxes does not reset it.
int g_answer = 1;

} // namespace

int CaptureMessageBox(const TMessageBoxCall& call) {
    std::lock_guard<std::mutex> guard(CaptureLock());
    Boxes().push_back(call);
    return g_answer;
}

void CaptureDebugOutput(std::u16string_view line) {
    std::lock_guard<std::mutex> guard(CaptureLock());
    DebugLines().emplace_back(line);
    // One line enters per call, so dropping one suffices: the 1001st pushes out the oldest.
    if (DebugLines().size() > 1000)
        DebugLines().pop_front();
}

std::vector<TMessageBoxCall> TakeCapturedMessageBoxes() {
    std::lock_guard<std::mutex> guard(CaptureLock());
    std::vector<TMessageBoxCall> boxes;
    // The swap empties the shared list without copying its calls.
    boxes.swap(Boxes());
    return boxes;
}

int SetCapturedMessageBoxAnswer(int answer) {
    std::lock_guard<std::mutex> guard(CaptureLock());
    int previous = g_answer;
    g_answer = answer;
    return previous;
}

std::vector<std::u16string> TakeCapturedDebugOutput() {
    std::lock_guard<std::mutex> guard(CaptureLock());
    std::vector<std::u16string> lines(DebugLines().begin(), DebugLines().end());
    DebugLines().clear();
    return lines;
}
