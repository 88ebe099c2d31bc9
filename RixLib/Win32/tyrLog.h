// The diagnostic log: TLog (silent; formats lines with an optional prefix, thread id and time),
// the serialised stream logs TFileLog and TMemLog that write UTF-8 with a byte-order mark and
// CR LF, the run banners, the global log and the always silent audio trace log.
// Platform-neutral (files through tyrFileStream). No rotation, levels or size limits.
#pragma once

#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/tyrTypes.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

class TStream;

// Where a finished line goes: a method reference (code and object).
struct TLogSink {
    void (*Code)(void* data, const WideString& line) = nullptr;
    void* Data = nullptr;
};

// The decoration of a line: with the thread-id flag "#", the id in upper-case hexadecimal
// with at least 4 digits and " "; then with the time flag "[", the milliseconds and "] ".
WideString FormatLogDecoration(uint32_t threadId, uint32_t elapsedMs, bool threadIdFlag,
                               bool timeFlag);

// A log that discards everything: AddLine hands the line to the sink, which by default is
// the log's own WriteLine, empty here. Any thread may call AddLine and the value helpers; a
// plain TLog does no output and needs no lock. The prefix, the flags and the sink are set
// by the owner before other threads write.
class TLog : public TCommonObject {
public:
    TLog();

    // Writes one finished line (no line end in it). Called under the log's lock where it
    // has one.
    virtual void WriteLine(const WideString& text);
    // The prefix, then the decoration, then the text, handed to the sink.
    virtual void AddLine(const WideString& text);
    // The same for 8-bit text, taken byte by byte (trace lines are ASCII).
    void AddLineA(std::string_view text);

    // Each writes prefix, the value's text and suffix as one line.
    void AddValue(WideStringView prefix, int64_t value, WideStringView suffix = {});
    // 16 decimal places, trailing zeros removed.
    void AddFloat(WideStringView prefix, double value, WideStringView suffix = {});
    void AddFloats(WideStringView prefix, std::span<const double> values,
                   WideStringView suffix = {});
    void AddBool(WideStringView prefix, bool value, WideStringView suffix = {});
    void AddValues(WideStringView prefix, std::span<const int64_t> values,
                   WideStringView suffix = {});
    void AddPoint(WideStringView prefix, int32_t x, int32_t y, WideStringView suffix = {});
    // The tick count, for AddElapsed.
    uint32_t Stamp();
    // The milliseconds since the stamp.
    void AddElapsed(WideStringView prefix, uint32_t stamp, WideStringView suffix = {});

    // The run banners, written with both flags off for their duration.
    void StartSession();
    void EndSession();

    const AnsiString& Prefix() const { return m_prefix; }
    void SetPrefix(const AnsiString& prefix) { m_prefix = prefix; }
    bool ThreadIdFlag() const { return m_threadIdFlag.load(); }
    void SetThreadIdFlag(bool on) { m_threadIdFlag = on; }
    bool TimeFlag() const { return m_timeFlag.load(); }
    void SetTimeFlag(bool on) { m_timeFlag = on; }
    const TLogSink& Sink() const { return m_sink; }
    // An empty sink (no code) restores the log's own WriteLine.
    void SetSink(const TLogSink& sink);

protected:
    // The line without the sink: prefix, decoration, text.
    WideString FormatLine(const WideString& text) const;

private:
    static void OwnWriteLine(void* data, const WideString& line);

    TLogSink m_sink;
    AnsiString m_prefix;
    std::atomic<bool> m_threadIdFlag{false};
    std::atomic<bool> m_timeFlag{false};
};

// A log whose whole lines (formatting and output) are serialised by a critical section, so
// that lines of concurrent writers never mix.
class TExclLog : public TLog {
public:
    void AddLine(const WideString& text) override;

protected:
    TOwned<TCriticalSection> m_lock{new TCriticalSection};
};

// Writes each line to a stream as UTF-8 followed by CR LF; an empty stream gets the
// byte-order mark EF BB BF first. Without a stream it stays silent.
class TStreamLog : public TExclLog {
public:
    void Dispose() override;
    void WriteLine(const WideString& text) override;
    // A different stream closes the current one first; owns tells whether the log frees it.
    void SetStream(TStream* stream, bool owns);
    // Frees the stream when owned; no stream afterwards. Takes the log's lock.
    virtual void CloseStream();
    // The stream (nullptr when closed), for reading back what was written while no thread
    // writes.
    TStream* Stream() const { return m_stream; }

protected:
    void CloseStreamLocked();

private:
    TStream* m_stream = nullptr;
    bool m_ownsStream = false;
};

// Collects the lines in memory and, when asked, saves them to a file when the stream closes
// (at Free, for one): saveOnClose with an empty name saves to the default log file. A log
// that received no line writes no file; a failed save is ignored.
class TMemLog : public TStreamLog {
public:
    explicit TMemLog(bool saveOnClose = false, const WideString& fileName = {});
    void CloseStream() override;
    const WideString& FileName() const { return m_fileName; }

private:
    WideString m_fileName;
};

// Writes the lines to a file opened for reading and writing, shared for reading: append
// keeps what is there and writes at its end, otherwise the file starts empty. When the file
// cannot be opened the log has no stream and stays silent. An empty name means the default
// log file.
class TFileLog : public TStreamLog {
public:
    explicit TFileLog(const WideString& fileName = {}, bool append = false);
};

// The program's file name with its extension replaced by ".log".
WideString DefaultLogFileName();

// Pins the log's start (tick count and local time) and installs the silent global log; made
// on first use otherwise; registers the last-chance call that closes the global log's stream
// (a TMemLog saves its file then) when an unhandled exception ends the process. FinalizeLogUnit
// frees the global and the audio trace logs (a TMemLog saves its file then).
void InitializeLogUnit();
void FinalizeLogUnit();
// Milliseconds since the log's start.
uint32_t LogElapsedMs();

// The global diagnostic log; a silent TLog until the main program installs another.
// SetGlobalLog frees the current log and installs the given one (nothing when it is the same
// object; nullptr installs a new silent TLog) and takes ownership. It is called while no
// other thread writes (start-up and shut-down).
TLog& GlobalLog();
void SetGlobalLog(TLog* log);
// AddLine on the global log.
void LogLine(const WideString& text);
// The log-a-line procedure, set to LogLine.
using TLogLineProc = void (*)(const WideString& text);
extern TLogLineProc LogLineProc;

// The separate log that takes the audio trace lines; a silent TLog that discards them unless
// another log is installed (same rules as SetGlobalLog).
TLog& AudioTraceLog();
void SetAudioTraceLog(TLog* log);
