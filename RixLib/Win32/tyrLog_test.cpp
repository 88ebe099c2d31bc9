/*
 * Tests the logs by the lines and bytes they produce. Plain logs get a capturing sink, so a test
 * compares finished lines; memory logs are read back through their stream, and file logs through a
 * temporary file once the log has been freed. What a log points to is declared before it, because
 * locals are destroyed in reverse order and the log has to go first. The last test replaces the
 * global log and puts a silent one back before its capture goes out of scope.
 */
#include "RixLib/Win32/tyrLog.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixStreams.h"
#include "RixLib/rixUTF8.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sink that keeps the finished lines.
struct TCapture {
    std::vector<WideString> Lines;
    static void Take(void* data, const WideString& line) {
        // There is no lock around the list, so the capture suits tests that write from one thread;
        // the concurrent test reads a memory stream instead.
        static_cast<TCapture*>(data)->Lines.push_back(line);
    }
    // The sink holds a bare pointer to this object, which must therefore stay in place and outlive
    // the log's last line.
    TLogSink Sink() { return {&TCapture::Take, this}; }
};

std::string Narrow(const WideString& text) {
    return WideToUTF8(text);
}

// The bytes a stream log wrote into its memory stream.
std::string StreamBytes(TStreamLog& log) {
    // The cast is unchecked: the log must still have its stream, and that stream must be a
    // TMemoryStream, as with an open TMemLog.
    auto* stream = static_cast<TMemoryStream*>(log.Stream());
    return std::string(reinterpret_cast<const char*>(stream->Memory()),
                       static_cast<size_t>(stream->GetSize()));
}

// Cuts the text at each CR LF and drops the separators: "a\r\n\r\nb\r\n" gives "a", "" and "b".
// Text after the last CR LF is not returned but reported as a failure.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the last line has no CR LF";
    return lines;
}

// As a literal of its own it can be joined to text such as "first run"; written in one literal,
// the f would be read as a further digit of the \xBF escape.
const char* const Bom = "\xEF\xBB\xBF";

// A file in the temporary folder: its native name and the name the file gate takes.
struct TTempFile {
    std::filesystem::path Native;
    WideString Gate;
    explicit TTempFile(const std::string& name) {
        Native = std::filesystem::temp_directory_path() / ("tyrLog_test_" + name);
        // Clears what an interrupted earlier run may have left, so that Exists and the append case
        // start from a known state. Removing a missing file is not an error.
        std::filesystem::remove(Native);
        std::u16string text = Native.u16string();
        // Where the native separator is a slash, the gate name still gets backslashes; Native
        // keeps its own form for the std::filesystem calls.
        for (auto& c : text)
            if (c == u'/')
                c = u'\\';
        Gate = text;
    }
    ~TTempFile() { std::filesystem::remove(Native); }
    bool Exists() const { return std::filesystem::exists(Native); }
    std::string Read() const {
        // Binary mode keeps CR LF as two bytes on Windows, so the comparisons see what was really
        // written. A missing file reads as an empty string.
        std::ifstream in(Native, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(TLog, Decoration) {
    struct TCase {
        const char* Shows;
        uint32_t Thread, Ms;
        bool ThreadFlag, TimeFlag;
        const char16_t* Expected;
    };
    // 0x7C has two digits and is padded to 007C, while 0x12345 has five and is not cut: four
    // digits are a minimum, not a width.
    const TCase cases[] = {
        {"both flags: thread then time", 0x7C, 1234, true, true, u"#007C [1234] "},
        {"thread only", 0x7C, 1234, true, false, u"#007C "},
        {"time only", 0x7C, 0, false, true, u"[0] "},
        {"neither", 0x7C, 1234, false, false, u""},
        {"ids above FFFF keep all their digits", 0x12345, 5, true, false, u"#12345 "},
        {"upper-case digits", 0xABCDEF01, 5, true, false, u"#ABCDEF01 "},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FormatLogDecoration(c.Thread, c.Ms, c.ThreadFlag, c.TimeFlag), c.Expected)
            << c.Shows;
}

TEST(TLog, AddLineIsPrefixDecorationText) {
    TCapture capture;
    TOwned<TLog> log(new TLog);
    log->SetSink(capture.Sink());
    log->AddLine(u"plain");
    log->SetPrefix("P> ");
    log->AddLine(u"prefixed");
    log->SetThreadIdFlag(true);
    log->AddLine(u"threaded");
    log->SetThreadIdFlag(false);
    log->SetTimeFlag(true);
    log->AddLineA("timed");
    ASSERT_EQ(capture.Lines.size(), 4u);
    EXPECT_EQ(capture.Lines[0], u"plain");
    EXPECT_EQ(capture.Lines[1], u"P> prefixed");
    // The sink runs inside AddLine on the calling thread, so the id expected here is the test's
    // own.
    EXPECT_EQ(capture.Lines[2], u"P> #" + IntToHexW(CurrentThreadId(), 4) + u" threaded");
    std::string timed = Narrow(capture.Lines[3]);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    ASSERT_EQ(timed.rfind("P> [", 0), 0u) << timed;
    size_t close = timed.find("] timed");
    ASSERT_NE(close, std::string::npos) << timed;
    // Index 4 is the first character after "P> [", so the loop covers just what stands between the
    // brackets. An empty number would pass it unseen, hence the check on close below.
    for (size_t i = 4; i < close; ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(timed[i]))) << timed;
    EXPECT_GT(close, 4u) << "the milliseconds are written";

    log->SetSink({}); // back to the log's own WriteLine, which discards
    log->AddLine(u"gone");
    EXPECT_EQ(capture.Lines.size(), 4u);
}

TEST(TLog, ValueHelpers) {
    TCapture capture;
    TOwned<TLog> log(new TLog);
    log->SetSink(capture.Sink());
    const double floats[] = {0.25, 3.0, -1.125};
    // The last value is the largest int64; a detour through double would round it and change the
    // printed digits.
    const int64_t values[] = {1, -2, 9223372036854775807LL};
    struct TCase {
        const char* Shows;
        // Captureless lambdas convert to this plain pointer type, so the arrays have to come in as
        // parameters.
        void (*Write)(TLog&, const double*, const int64_t*);
        const char16_t* Expected;
    };
    const TCase cases[] = {
        {"a negative integer",
         [](TLog& l, const double*, const int64_t*) { l.AddValue(u"v=", -42, u";"); }, u"v=-42;"},
        {"a float loses its trailing zeros",
         [](TLog& l, const double*, const int64_t*) { l.AddFloat(u"f=", 1.5); }, u"f=1.5"},
        {"a whole float loses its point",
         [](TLog& l, const double*, const int64_t*) { l.AddFloat(u"f=", 2.0, u"!"); }, u"f=2!"},
        {"floats are joined by comma and blank",
         [](TLog& l, const double* f, const int64_t*) {
             l.AddFloats(u"[", {f, 3}, u"]");
         },
         u"[0.25, 3, -1.125]"},
        {"true with an empty suffix",
         [](TLog& l, const double*, const int64_t*) { l.AddBool(u"ok: ", true); }, u"ok: True"},
        {"false", [](TLog& l, const double*, const int64_t*) { l.AddBool(u"", false, u"."); },
         u"False."},
        {"64-bit integers joined",
         [](TLog& l, const double*, const int64_t* v) {
             l.AddValues(u"", {v, 3});
         },
         u"1, -2, 9223372036854775807"},
        {"no values at all",
         [](TLog& l, const double*, const int64_t* v) {
             // A span of length 0 still yields one line, made of prefix and suffix alone.
             l.AddValues(u"<", {v, 0}, u">");
         },
         u"<>"},
        {"a point as two values",
         [](TLog& l, const double*, const int64_t*) { l.AddPoint(u"at ", 10, -20); },
         u"at 10, -20"},
    };
    for (const TCase& c : cases) {
        // Emptied for each case, so the count of 1 also proves that a helper writes its value as a
        // single line.
        capture.Lines.clear();
        c.Write(*log, floats, values);
        ASSERT_EQ(capture.Lines.size(), 1u) << c.Shows;
        EXPECT_EQ(capture.Lines[0], c.Expected) << c.Shows;
    }
    capture.Lines.clear();
    // A stamp set 250 ms back gives a known lower bound without sleeping. There is no exact value
    // to expect, since time passes between the two calls.
    log->AddElapsed(u"took ", log->Stamp() - 250, u" ms");
    ASSERT_EQ(capture.Lines.size(), 1u);
    std::string elapsed = Narrow(capture.Lines[0]);
    ASSERT_EQ(elapsed.rfind("took ", 0), 0u);
    // The number starts after the 5 characters of "took ", and stoll stops at the blank before
    // "ms".
    EXPECT_GE(std::stoll(elapsed.substr(5)), 250) << elapsed;
}

// Compares the text with a pattern in which 9 stands for any digit and every other character for
// itself. Only the form is checked, not the ranges: month 13 would pass.
bool IsDateTime(const std::string& t) {
    // DD.MM.YYYY hh:mm:ss,mmm
    const std::string shape = "99.99.9999 99:99:99,999";
    // Equal lengths are needed before the loop, which uses one index for both strings.
    if (t.size() != shape.size())
        return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i])
            return false;
    return true;
}

TEST(TLog, SessionBannersAreUndecorated) {
    TCapture capture;
    TOwned<TLog> log(new TLog);
    log->SetSink(capture.Sink());
    log->SetThreadIdFlag(true);
    log->SetTimeFlag(true);
    log->StartSession();
    log->EndSession();
    EXPECT_TRUE(log->ThreadIdFlag()) << "the flags come back after the banner";
    EXPECT_TRUE(log->TimeFlag());
    // Nine lines for the two calls together; stopping here on a wrong count keeps the indexing
    // below in range.
    ASSERT_EQ(capture.Lines.size(), 9u);
    EXPECT_EQ(capture.Lines[0], u"");
    EXPECT_EQ(capture.Lines[1], WideString(64, u'='));
    EXPECT_EQ(capture.Lines[2], u"Program : " + ProgramFileName());
    std::string started = Narrow(capture.Lines[3]);
    ASSERT_EQ(started.rfind("started : ", 0), 0u) << started;
    // 10 is the length of "started : "; what follows must be the date and time and nothing else.
    EXPECT_TRUE(IsDateTime(started.substr(10))) << started;
    EXPECT_EQ(capture.Lines[4], WideString(64, u'='));
    EXPECT_EQ(capture.Lines[5], u"");
    EXPECT_EQ(capture.Lines[6], WideString(64, u'-'));
    std::string stopped = Narrow(capture.Lines[7]);
    const std::string head = "Program stoped : ";
    ASSERT_EQ(stopped.rfind(head, 0), 0u) << stopped;
    // 23 is the length of the date and time in the form IsDateTime accepts; the rest of the line
    // goes into work.
    EXPECT_TRUE(IsDateTime(stopped.substr(head.size(), 23))) << stopped;
    std::string work = stopped.substr(head.size() + 23);
    ASSERT_EQ(work.rfind(" (work time : ", 0), 0u) << stopped;
    // 18 is the 14 characters of " (work time : " plus the 4 of " ms)". A shorter text could match
    // both ends by sharing one blank between them.
    ASSERT_GE(work.size(), 18u);
    EXPECT_EQ(work.substr(work.size() - 4), " ms)") << stopped;
    for (size_t i = 14; i + 4 < work.size(); ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(work[i]))) << stopped;
    EXPECT_EQ(capture.Lines[8], WideString(64, u'-'));
}

TEST(TStreamLog, Utf8WithOneByteOrderMarkAndCrLf) {
    TOwned<TMemLog> log(new TMemLog);
    log->AddLine(u"h\u00E9llo \u20AC");
    log->AddLine(u"");
    log->AddLine(u"second");
    // U+00E9 takes two bytes in UTF-8 (C3 A9) and U+20AC three (E2 82 AC). The empty line leaves a
    // bare CR LF, and the mark stands once, before the first line.
    EXPECT_EQ(StreamBytes(*log), std::string(Bom) + "h\xC3\xA9llo \xE2\x82\xAC\r\n\r\nsecond\r\n");
    log->CloseStream();
    EXPECT_EQ(log->Stream(), nullptr);
    log->AddLine(u"nowhere"); // without a stream the log stays silent
}

// Eight threads write at once; every line must come out whole, in each writer's order.
TEST(TStreamLog, ConcurrentWritersNeverMixTheirLines) {
    TOwned<TMemLog> log(new TMemLog);
    log->SetThreadIdFlag(true);
    log->SetTimeFlag(true);
    const int writers = 8, lines = 400;
    // No blanks and only 60 characters, so that the %79s below reads the padding as one word and
    // it fits into tail.
    const std::string padding(60, 'x');
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < lines; ++i)
                log->AddLineA("writer " + std::to_string(w) + " line " + std::to_string(i) + " " +
                              padding);
        });
    // Every writer must have finished before the stream's memory is read, as writing may move or
    // extend it.
    for (auto& t : threads)
        t.join();

    std::string bytes = StreamBytes(*log);
    ASSERT_EQ(bytes.rfind(Bom, 0), 0u);
    // The search starts behind the first mark, so a hit would mean that a second writer also found
    // the stream empty.
    EXPECT_EQ(bytes.find(Bom, 3), std::string::npos) << "one mark only";
    // The line number expected next from each writer. Lines of different writers may interleave
    // freely, but those of one writer must count 0, 1, 2 and so on.
    std::vector<int> next(writers, 0);
    int count = 0;
    for (const std::string& line : SplitLines(bytes.substr(3))) {
        ++count;
        // "#<hex> [<ms>] writer <w> line <i> <padding>"
        size_t blank = line.find(' ');
        ASSERT_TRUE(line.size() > 1 && line[0] == '#' && blank != std::string::npos) << line;
        for (size_t i = 1; i < blank; ++i)
            ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(line[i]))) << line;
        ASSERT_EQ(line[blank + 1], '[') << line;
        // Starts at the blank after the thread id and finds the end of the milliseconds; the parse
        // below begins at that bracket.
        size_t close = line.find("] writer ", blank);
        ASSERT_NE(close, std::string::npos) << line;
        int w = 0, i = 0;
        char tail[80] = {};
        ASSERT_EQ(std::sscanf(line.c_str() + close, "] writer %d line %d %79s", &w, &i, tail), 3)
            << line;
        // Checked before w is used as an index into next.
        ASSERT_TRUE(w >= 0 && w < writers) << line;
        EXPECT_EQ(i, next[w]++) << line;
        EXPECT_EQ(tail, padding) << line;
    }
    // Catches lines missing at a writer's end, which the running numbers cannot show: 8 writers
    // with 400 lines each make 3200.
    EXPECT_EQ(count, writers * lines);
}

TEST(TFileLog, FirstRunWritesTheMarkAndANewRunStartsTheFileAnew) {
    TTempFile file("run.log");
    {
        // The inner block frees the log, and with it the stream, before the file is read back.
        TOwned<TFileLog> log(new TFileLog(file.Gate));
        ASSERT_NE(log->Stream(), nullptr);
        log->AddLine(u"first run");
    }
    EXPECT_EQ(file.Read(), std::string(Bom) + "first run\r\n");
    {
        TOwned<TFileLog> log(new TFileLog(file.Gate, false));
        log->AddLine(u"second run");
    }
    EXPECT_EQ(file.Read(), std::string(Bom) + "second run\r\n");
    {
        // The file already holds the mark and a line, so the stream is not empty and no further
        // mark is written.
        TOwned<TFileLog> log(new TFileLog(file.Gate, true));
        log->AddLine(u"appended");
    }
    EXPECT_EQ(file.Read(), std::string(Bom) + "second run\r\nappended\r\n")
        << "append keeps the file and adds no second mark";
}

TEST(TFileLog, AFileThatCannotBeOpenedLeavesTheLogSilent) {
    TTempFile folder("missing_folder");
    // The folder is never created, so opening a file two levels below its name has to fail.
    TOwned<TFileLog> log(new TFileLog(folder.Gate + u"\\sub\\x.log"));
    EXPECT_EQ(log->Stream(), nullptr);
    log->AddLine(u"nothing happens");
    EXPECT_FALSE(folder.Exists());
}

TEST(TMemLog, SavesOnCloseOnlyWhatItReceived) {
    TTempFile file("mem.log");
    {
        TOwned<TMemLog> log(new TMemLog(true, file.Gate));
        EXPECT_EQ(log->FileName(), file.Gate);
    }
    EXPECT_FALSE(file.Exists()) << "a log that received no line writes no file";
    {
        TOwned<TMemLog> log(new TMemLog(true, file.Gate));
        log->AddLine(u"kept");
        log->CloseStream();
        EXPECT_TRUE(log->FileName().empty()) << "the name is cleared after the save";
        EXPECT_EQ(file.Read(), std::string(Bom) + "kept\r\n");
        // The log takes ownership of the new stream. With the name cleared, closing it at the end
        // of the block saves nothing, and the file keeps its first content.
        log->SetStream(new TMemoryStream, true);
        log->AddLine(u"not saved again");
    }
    EXPECT_EQ(file.Read(), std::string(Bom) + "kept\r\n");

    TTempFile folder("mem_missing_folder");
    TOwned<TMemLog> failing(new TMemLog(true, folder.Gate + u"\\sub\\x.log"));
    failing->AddLine(u"lost");
    EXPECT_NO_THROW(failing->CloseStream()) << "a failed save is ignored";
    EXPECT_FALSE(folder.Exists());

    // No line is added, so freeing this temporary log leaves no default log file behind. It lives
    // until the comparison is done, which keeps the returned reference valid.
    EXPECT_EQ(TOwned<TMemLog>(new TMemLog(true))->FileName(), DefaultLogFileName());
    EXPECT_TRUE(TOwned<TMemLog>(new TMemLog(false, file.Gate))->FileName().empty());
}

TEST(TLog, DefaultLogFileIsTheProgramWithDotLog) {
    WideString program = ProgramFileName();
    ASSERT_FALSE(program.empty());
    // A program name without ".exe", usual outside Windows, is kept whole and just gets ".log"
    // added.
    WideString stem = program;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, u".exe") == 0)
        stem.resize(stem.size() - 4);
    EXPECT_EQ(DefaultLogFileName(), stem + u".log");
}

// A log that tells when it is freed.
class TWatchedLog : public TLog {
public:
    // The flag belongs to the test and must outlive the log, since Dispose writes to it.
    explicit TWatchedLog(bool* freed) : m_freed(freed) {}
    void Dispose() override {
        *m_freed = true;
        TLog::Dispose();
    }

private:
    bool* m_freed;
};

TEST(GlobalLog, InstallReplaceAndFallBackToSilent) {
    EXPECT_EQ(LogLineProc, &LogLine);
    EXPECT_NE(&GlobalLog(), &AudioTraceLog()) << "the audio trace has a log of its own";
    EXPECT_EQ(AudioTraceLog().ClassName(), "TLog");

    bool freed = false;
    TCapture capture;
    // A bare pointer, because SetGlobalLog takes ownership; a TOwned here would free the log a
    // second time.
    auto* log = new TWatchedLog(&freed);
    log->SetSink(capture.Sink());
    SetGlobalLog(log);
    LogLine(u"to the global log");
    LogLineProc(u"through the procedure");
    // This line must not show up in the capture, which proves that the two logs are separate.
    AudioTraceLog().AddLine(u"discarded");
    EXPECT_EQ(capture.Lines,
              (std::vector<WideString>{u"to the global log", u"through the procedure"}));
    // Freeing the current log before installing it again would leave a dangling global, so the
    // same pointer has to be recognised.
    SetGlobalLog(log); // the same object: nothing happens
    EXPECT_FALSE(freed);
    EXPECT_EQ(&GlobalLog(), log);
    // Has to happen before the test ends: the installed log points to capture and freed, both
    // locals.
    SetGlobalLog(nullptr);
    EXPECT_TRUE(freed);
    EXPECT_EQ(GlobalLog().ClassName(), "TLog") << "a new silent log";
    LogLine(u"silent");
}

} // namespace
