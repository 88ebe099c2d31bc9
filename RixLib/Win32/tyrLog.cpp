/*
 * Formats log lines and passes them to a sink, by default the log's own WriteLine, which discards
 * the text in TLog and writes UTF-8 to a stream in TStreamLog. The Add methods build one text each
 * and end in AddLine, which adds prefix and decoration. TExclLog holds its lock around that path,
 * and the stream logs take the same lock to change or close their stream. Two global slots own the
 * program's logs and create a silent one on demand; elapsed times count from a start record taken
 * once.
 */
#include "RixLib/Win32/tyrLog.h"

#include "RixLib/rixNumberText.h"

#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixEventList.h"
#include "RixLib/rixStreams.h"
#include "RixLib/rixUTF8.h"

#include <string>

namespace {

// Maps each byte to one UTF-16 unit of the same value. Without the unsigned cast a byte such as
// 0xE9 could turn into 0xFFE9 where char is signed.
WideString Widen(std::string_view text) {
    WideString wide;
    wide.reserve(text.size());
    for (char c : text)
        wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

// The start of the log, taken once: the tick count and the local time.
struct TLogStart {
    uint32_t Tick;
    TSystemTime Time;
    TLogStart() : Tick(TickCount()) { ReadLocalTime(Time); }
};

const TLogStart& LogStart() {
    // Filled on the first call, so an early call fixes the zero point of all elapsed times.
    static const TLogStart start;
    return start;
}

WideString TimeText(const TSystemTime& time) {
    WideString text = FormatDateText(time);
    text.append(u" ").append(FormatTimeText(time, 2));
    return text;
}

// Owns one global log slot. Swapped only while no other thread writes (see the header), so
// a plain atomic pointer suffices for readers.
class TLogSlot {
public:
    // Returns the slot's log, creating a silent one if it is empty, so callers never have to test
    // for null.
    TLog& Get() {
        TLog* log = m_log.load(std::memory_order_acquire);
        if (log)
            return *log;
        auto* fresh = new TLog;
        // When two threads arrive at an empty slot, one exchange succeeds; in the other thread log
        // receives the winner's pointer, and the spare object is freed.
        if (m_log.compare_exchange_strong(log, fresh, std::memory_order_acq_rel))
            return *fresh;
        fresh->Free();
        return *log;
    }
    // Takes over the given log and frees the one it replaces; null installs a new silent log.
    void Set(TLog* log) {
        TLog* current = m_log.load(std::memory_order_acquire);
        // Setting the current log again must do nothing, or it would be freed while still in the
        // slot.
        if (log && log == current)
            return;
        m_log.store(log ? log : new TLog, std::memory_order_release);
        FreeObject(current);
    }
    // Leaves the slot empty but usable: a later Get creates a new silent log.
    void Release() { FreeObject(m_log.exchange(nullptr, std::memory_order_acq_rel)); }

private:
    std::atomic<TLog*> m_log{nullptr};
};

TLogSlot g_globalLog;
TLogSlot g_audioTraceLog;

// Turns both flags off for a banner and back on afterwards, also when a write raises.
class TPlainLines {
public:
    explicit TPlainLines(TLog& log)
        : m_log(log), m_threadId(log.ThreadIdFlag()), m_time(log.TimeFlag()) {
        log.SetThreadIdFlag(false);
        log.SetTimeFlag(false);
    }
    ~TPlainLines() {
        m_log.SetThreadIdFlag(m_threadId);
        m_log.SetTimeFlag(m_time);
    }
    TPlainLines(const TPlainLines&) = delete;
    TPlainLines& operator=(const TPlainLines&) = delete;

private:
    TLog& m_log;
    bool m_threadId;
    bool m_time;
};

} // namespace

TLogLineProc LogLineProc = &LogLine;

// Thread 0x1234 at 1500 ms with both flags on gives "#1234 [1500] ", ending in a space so that the
// text can follow directly.
WideString FormatLogDecoration(uint32_t threadId, uint32_t elapsedMs, bool threadIdFlag,
                               bool timeFlag) {
    WideString text;
    if (threadIdFlag)
        text.append(u"#").append(IntToHexW(threadId, 4)).append(u" ");
    if (timeFlag)
        text.append(u"[").append(IntToTextW(elapsedMs)).append(u"] ");
    return text;
}

// ---- TLog --------------------------------------------------------------------------------

TLog::TLog() : m_sink{&TLog::OwnWriteLine, this} {}

void TLog::OwnWriteLine(void* data, const WideString& line) {
    static_cast<TLog*>(data)->WriteLine(line);
}

void TLog::WriteLine(const WideString&) {}

// A sink without code restores the log's own WriteLine, so AddLine can call m_sink.Code without a
// test.
void TLog::SetSink(const TLogSink& sink) {
    m_sink = sink.Code ? sink : TLogSink{&TLog::OwnWriteLine, this};
}

WideString TLog::FormatLine(const WideString& text) const {
    // Each flag is read once, so a change from another thread cannot make the test and the
    // decoration disagree.
    bool threadId = m_threadIdFlag.load();
    bool time = m_timeFlag.load();
    WideString line = Widen(m_prefix);
    if (threadId || time)
        line += FormatLogDecoration(threadId ? CurrentThreadId() : 0, time ? LogElapsedMs() : 0,
                                    threadId, time);
    line += text;
    return line;
}

void TLog::AddLine(const WideString& text) {
    WideString line = FormatLine(text);
    m_sink.Code(m_sink.Data, line);
}

void TLog::AddLineA(std::string_view text) {
    AddLine(Widen(text));
}

void TLog::AddValue(WideStringView prefix, int64_t value, WideStringView suffix) {
    AddLine(WideString(prefix).append(IntToTextW(value)).append(suffix));
}

void TLog::AddFloat(WideStringView prefix, double value, WideStringView suffix) {
    AddLine(WideString(prefix).append(FloatToTextW(value, 16)).append(suffix));
}

// An empty list still gives a line, made of prefix and suffix alone.
void TLog::AddFloats(WideStringView prefix, std::span<const double> values, WideStringView suffix) {
    WideString text(prefix);
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += u", ";
        text += FloatToTextW(values[i], 16);
    }
    AddLine(text.append(suffix));
}

void TLog::AddBool(WideStringView prefix, bool value, WideStringView suffix) {
    AddLine(WideString(prefix).append(value ? u"True" : u"False").append(suffix));
}

void TLog::AddValues(WideStringView prefix, std::span<const int64_t> values,
                     WideStringView suffix) {
    WideString text(prefix);
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += u", ";
        text += IntToTextW(values[i]);
    }
    AddLine(text.append(suffix));
}

void TLog::AddPoint(WideStringView prefix, int32_t x, int32_t y, WideStringView suffix) {
    const int64_t values[] = {x, y};
    AddValues(prefix, values, suffix);
}

uint32_t TLog::Stamp() {
    return TickCount();
}

void TLog::AddElapsed(WideStringView prefix, uint32_t stamp, WideStringView suffix) {
    // Unsigned subtraction stays right when the tick count wraps: stamp 0xFFFFFFF0 and a current
    // count of 0x10 give 32 ms.
    AddValue(prefix, static_cast<uint32_t>(TickCount() - stamp), suffix);
}

void TLog::StartSession() {
    TPlainLines plain(*this);
    AddLine(u"");
    AddLine(WideString(64, u'='));
    AddLine(WideString(u"Program : ").append(ProgramFileName()));
    // Shows the time recorded by LogStart, not the time of this call.
    AddLine(WideString(u"started : ").append(TimeText(LogStart().Time)));
    AddLine(WideString(64, u'='));
}

void TLog::EndSession() {
    TPlainLines plain(*this);
    TSystemTime now;
    ReadLocalTime(now);
    AddLine(u"");
    AddLine(WideString(64, u'-'));
    AddLine(WideString(u"Program stoped : ")
                .append(TimeText(now))
                .append(u" (work time : ")
                .append(IntToTextW(LogElapsedMs()))
                .append(u" ms)"));
    AddLine(WideString(64, u'-'));
}

// ---- TExclLog, TStreamLog ------------------------------------------------------------------

void TExclLog::AddLine(const WideString& text) {
    TLockScope guard(*m_lock);
    TLog::AddLine(text);
}

void TStreamLog::Dispose() {
    // Has to come before the base Dispose, because closing still uses m_lock.
    CloseStream();
    TExclLog::Dispose();
}

// Takes no lock itself and relies on the one held by TExclLog::AddLine. Without a stream the line
// is dropped.
void TStreamLog::WriteLine(const WideString& text) {
    if (!m_stream)
        return;
    AnsiString bytes;
    // The UTF-8 byte order mark goes only in front of the first line of an empty stream, so
    // appending to an existing log does not put one in the middle.
    if (m_stream->GetSize() == 0)
        bytes = "\xEF\xBB\xBF";
    bytes += WideToUTF8(text);
    bytes += "\r\n";
    m_stream->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// CloseStream takes m_lock again while it is held here, so the lock must allow re-entry by the
// same thread. Passing the current stream keeps it open and changes only the ownership.
void TStreamLog::SetStream(TStream* stream, bool owns) {
    TLockScope guard(*m_lock);
    if (stream != m_stream)
        CloseStream();
    m_stream = stream;
    m_ownsStream = owns;
}

void TStreamLog::CloseStream() {
    TLockScope guard(*m_lock);
    CloseStreamLocked();
}

void TStreamLog::CloseStreamLocked() {
    TStream* stream = m_stream;
    bool owns = m_ownsStream;
    // The fields are cleared before the stream is freed, so nothing can reach it through this log
    // afterwards.
    m_stream = nullptr;
    m_ownsStream = false;
    if (owns)
        FreeObject(stream);
}

// ---- TMemLog, TFileLog ---------------------------------------------------------------------

TMemLog::TMemLog(bool saveOnClose, const WideString& fileName) {
    // An empty m_fileName is how CloseStream knows that nothing is to be saved.
    if (saveOnClose)
        m_fileName = fileName.empty() ? DefaultLogFileName() : fileName;
    SetStream(new TMemoryStream, true);
}

void TMemLog::CloseStream() {
    TLockScope guard(*m_lock);
    TStream* stream = Stream();
    if (stream && !m_fileName.empty() && stream->GetSize() > 0) {
        try {
            SaveStreamToFile(*stream, m_fileName);
            // Cleared after a successful save, so a later close cannot overwrite the saved file.
            m_fileName.clear();
        } catch (const std::exception&) {
            // A log that cannot be saved is lost; the program goes on.
        }
    }
    // Runs after a failed save too, so the stream is released either way.
    CloseStreamLocked();
}

TFileLog::TFileLog(const WideString& fileName, bool append) {
    WideString name = fileName.empty() ? DefaultLogFileName() : fileName;
    try {
        TOwned<TFileStream> file =
            TFileStream::CreateOpen(name, append ? FileOpenAlways : FileCreateAlways, FileShareRead,
                                    FileGenericRead | FileGenericWrite);
        // An opened file starts at position 0; without this step new lines would overwrite the old
        // ones.
        if (append)
            file->SetPosition(file->GetSize());
        // Until this release the TOwned holder closes the file if a step above raises.
        SetStream(file.release(), true);
    } catch (const std::exception&) {
        // No file: the log stays silent.
    }
}

WideString DefaultLogFileName() {
    return ReplaceExtension(ProgramFileName(), u".log");
}

// ---- Globals -------------------------------------------------------------------------------

void InitializeLogUnit() {
    LogStart();
    GlobalLog();
    // An unhandled exception ends the process without the unit's finalization: a memory log
    // is saved (and a file log closed) on that path too.
    static bool registered = false;
    // Keeps a repeated initialization from registering the call twice.
    if (!registered) {
        registered = true;
        RegisterLastChanceCall(
            [](void*) {
                // The global log is looked up when the call runs, so it closes whichever log is
                // installed then; one without a stream is left alone.
                if (auto* log = dynamic_cast<TStreamLog*>(&GlobalLog()))
                    log->CloseStream();
            },
            nullptr);
    }
}

void FinalizeLogUnit() {
    g_globalLog.Release();
    g_audioTraceLog.Release();
}

uint32_t LogElapsedMs() {
    return TickCount() - LogStart().Tick;
}

TLog& GlobalLog() {
    return g_globalLog.Get();
}

void SetGlobalLog(TLog* log) {
    g_globalLog.Set(log);
}

void LogLine(const WideString& text) {
    GlobalLog().AddLine(text);
}

TLog& AudioTraceLog() {
    return g_audioTraceLog.Get();
}

void SetAudioTraceLog(TLog* log) {
    g_audioTraceLog.Set(log);
}
