// Exception classes, runtime-fault mapping, the library's TCommonException with its default
// message, assertions, the message-box seam, debugger output and the report of an exception
// nobody handled. The classes, texts and seams are platform-neutral; the fault mapping (a
// vectored handler turning processor faults into C++ exceptions) exists on Windows only.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

// The name of a class as the reports show it: demangled, without namespaces
// ("EStreamReadError").
std::string ShortClassName(const std::type_info& type);

// Root of every exception of the system. The message is 8-bit text.
class Exception : public std::exception {
public:
    Exception();
    explicit Exception(std::string message);
    ~Exception() override = default;

    // The message; classes with a default message make it on first use, when the object
    // is complete and its class name is known.
    const std::string& Message() const;
    void SetMessage(std::string message) {
        m_message = std::move(message);
        m_hasMessage = true;
    }
    const char* what() const noexcept override;
    // The class name of the most derived class ("EStreamReadError").
    std::string ClassName() const;
    // Where the exception was made: the code that constructed it (for faults, the faulting
    // instruction). Used by the reports only.
    const void* RaiseAddress() const { return m_address; }
    void SetRaiseAddress(const void* address) { m_address = address; }

protected:
    virtual std::string DefaultMessage() const { return {}; }

private:
    mutable std::string m_message;
    mutable bool m_hasMessage = false;
    const void* m_address = nullptr;
};

// Declares an exception class that adds nothing to its base.
#define RIX_DECLARE_EXCEPTION(Name, Base)                                                          \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
    };

RIX_DECLARE_EXCEPTION(EAbort, Exception)

class EHeapException : public Exception {
public:
    using Exception::Exception;
    // Kept for the record layout; objects are thrown by value, so nothing reads it.
    uint8_t MayBeFreed = 0;
};
RIX_DECLARE_EXCEPTION(EOutOfMemory, EHeapException)
RIX_DECLARE_EXCEPTION(EInvalidPointer, EHeapException)
RIX_DECLARE_EXCEPTION(EInvalidCast, Exception)
RIX_DECLARE_EXCEPTION(EVariantError, Exception)
RIX_DECLARE_EXCEPTION(EAssertionFailed, Exception)
RIX_DECLARE_EXCEPTION(EAbstractError, Exception)
RIX_DECLARE_EXCEPTION(EIntfCastError, Exception)
RIX_DECLARE_EXCEPTION(ESafecallException, Exception)

class EInOutError : public Exception {
public:
    EInOutError(std::string message, int32_t code)
        : Exception(std::move(message)), ErrorCode(code) {}
    int32_t ErrorCode = 0;
};

class EOSError : public Exception {
public:
    EOSError(std::string message, uint32_t code) : Exception(std::move(message)), ErrorCode(code) {}
    uint32_t ErrorCode = 0;
};

// The operating system's exception record, as far as the reports need it.
struct TExceptionRecordInfo {
    uint32_t Code = 0;
    void* Address = nullptr;
    uint32_t NumberParameters = 0;
    uintptr_t Information[15] = {};
};

class EExternal : public Exception {
public:
    using Exception::Exception;
    TExceptionRecordInfo ExceptionRecord;
};
RIX_DECLARE_EXCEPTION(EExternalException, EExternal)
RIX_DECLARE_EXCEPTION(EIntError, EExternal)
RIX_DECLARE_EXCEPTION(EMathError, EExternal)
RIX_DECLARE_EXCEPTION(EAccessViolation, EExternal)
RIX_DECLARE_EXCEPTION(EPrivilege, EExternal)
RIX_DECLARE_EXCEPTION(EStackOverflow, EExternal)
RIX_DECLARE_EXCEPTION(EControlC, EExternal)
RIX_DECLARE_EXCEPTION(EDivByZero, EIntError)
RIX_DECLARE_EXCEPTION(ERangeError, EIntError)
RIX_DECLARE_EXCEPTION(EIntOverflow, EIntError)
RIX_DECLARE_EXCEPTION(EInvalidOp, EMathError)
RIX_DECLARE_EXCEPTION(EZeroDivide, EMathError)
RIX_DECLARE_EXCEPTION(EOverflow, EMathError)
RIX_DECLARE_EXCEPTION(EUnderflow, EMathError)

// Base of the library's exceptions. Made without a message, it carries
// "Orvane Exception: " and the class name in double quotes.
class TCommonException : public Exception {
public:
    TCommonException() = default;
    using Exception::Exception;

protected:
    std::string DefaultMessage() const override;
};

RIX_DECLARE_EXCEPTION(EThreadError, TCommonException)
RIX_DECLARE_EXCEPTION(EMutexTakeOwnershipError, EThreadError)
RIX_DECLARE_EXCEPTION(EInvalidUTF8Char, TCommonException)
RIX_DECLARE_EXCEPTION(EStreamError, TCommonException)
RIX_DECLARE_EXCEPTION(EStreamReadError, EStreamError)
RIX_DECLARE_EXCEPTION(EStreamWriteError, EStreamError)
RIX_DECLARE_EXCEPTION(EStreamSeekError, EStreamError)
RIX_DECLARE_EXCEPTION(EConvertError, TCommonException)
RIX_DECLARE_EXCEPTION(ETimerError, TCommonException)
RIX_DECLARE_EXCEPTION(EInvalidChar, TCommonException)
RIX_DECLARE_EXCEPTION(EIncorrectPositionValue, TCommonException)
RIX_DECLARE_EXCEPTION(EIniParseError, TCommonException)
RIX_DECLARE_EXCEPTION(EDeviceLost, TCommonException)
RIX_DECLARE_EXCEPTION(EDeviceError, TCommonException)
RIX_DECLARE_EXCEPTION(ETempPathNotAllowed, TCommonException)
// A failed Direct3D layer operation: the message names it, State is the device result state
// (0 Ok, 1 InvalidCall, 2 DeviceLost, 3 Other).
class ED3DError : public TCommonException {
public:
    using TCommonException::TCommonException;
    ED3DError(std::string message, int32_t state)
        : TCommonException(std::move(message)), State(state) {}
    int32_t State = 0;
};
RIX_DECLARE_EXCEPTION(EJPEG, TCommonException)

// ---- Formatted messages ----------------------------------------------------------------

// A format that is part of the program: only a string constant converts to it, so text that
// comes from outside (a file, a message, a name) can never become a format; pass such text
// as a %s value instead.
struct TFormatConst {
    const char* Text;
    consteval TFormatConst(const char* text) : Text(text) {}
};

// The printf-style engine behind FormatText (wvsprintfA on Windows with a 2048-byte buffer,
// so every value is one 32-bit word: int, unsigned, char, a pointer or a C string).
std::string FormatTextRaw(const char* format, ...);

template <class... Args>
std::string FormatText(TFormatConst format, Args... args) {
    static_assert(((sizeof(Args) <= 4 || sizeof(Args) == sizeof(void*)) && ...),
                  "every value of a formatted message is one machine word");
    return FormatTextRaw(format.Text, args...);
}

// Exception.CreateFmt: throw CreateFmt<EConvertError>("Bad value %d", value);
template <class E, class... Args>
E CreateFmt(TFormatConst format, Args... args) {
    return E(FormatText(format, args...));
}

// ---- Runtime errors and operating-system exceptions ------------------------------------

// The message of a runtime error kind (1..24); empty for any other kind.
std::string RuntimeErrorMessage(int kind);
// The runtime error kind of an operating-system exception code (22 for unmapped codes).
int RuntimeErrorKindOfCode(uint32_t code);
// The message of an input/output error code ("File not found", ..., "I/O error %d").
std::string InOutErrorMessage(int32_t code);

// Raises the class of the kind with its message; kinds outside 1..24 raise EInOutError for
// the code given. The exception carries the address as its raise address.
[[noreturn]] void RaiseRuntimeError(int kind, const void* address = nullptr,
                                    int32_t inOutResult = 0);
// Raises EAbstractError "Abstract Error".
[[noreturn]] void RaiseAbstractError();

// The class that an exception record maps to (ExceptionClassOfRecord) and the object itself
// (ExceptionObjectOfRecord, thrown by RaiseExceptionOfRecord). Access violations name the
// module that holds the code address with its full path.
const std::type_info& ExceptionClassOfRecord(const TExceptionRecordInfo& record);
std::exception_ptr ExceptionObjectOfRecord(const TExceptionRecordInfo& record);
[[noreturn]] void RaiseExceptionOfRecord(const TExceptionRecordInfo& record);

// The system's text for an error code, trailing controls, blanks and "." removed.
std::string SysErrorMessage(uint32_t code);
// The trimming SysErrorMessage applies: trailing control characters, blanks and "." go.
std::string TrimSysErrorText(std::string text);
// Reads the thread's last error and raises EOSError: "System Error.  Code: %d.\r\n%s", or
// "A call to an OS function failed" when the last error is 0. The code is kept in the object.
[[noreturn]] void RaiseLastOsError();
// The same for a code already read.
[[noreturn]] void RaiseOsError(uint32_t code);

// ---- Message-box seam -------------------------------------------------------------------

// Every message box of the system goes through AppMessageBoxA/W so that tests can take the
// call instead of the screen. Owner is a window handle (nullptr: none). The hook gets the
// call and returns the box's answer (IDOK = 1 ...); with no hook the box is shown (on the
// host the text goes to standard error and the answer is 1). The hook may be called on any
// thread; it is swapped atomically.
struct TMessageBoxCall {
    void* Owner = nullptr;
    bool Wide = false;
    std::string TextA, CaptionA;    // set when Wide is false
    std::u16string TextW, CaptionW; // set when Wide is true
    uint32_t Flags = 0;
};
using TMessageBoxHook = int (*)(const TMessageBoxCall& call);
// Installs a hook and returns the previous one (nullptr: the real box).
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);
int AppMessageBoxA(void* owner, std::string_view text, std::string_view caption, uint32_t flags);
int AppMessageBoxW(void* owner, std::u16string_view text, std::u16string_view caption,
                   uint32_t flags);

// Message-box flag values used by the system (the Win32 values).
constexpr uint32_t MbOk = 0x0;
constexpr uint32_t MbIconError = 0x10;
constexpr uint32_t MbIconExclamation = 0x30;
constexpr uint32_t MbTaskModal = 0x2000;

// ---- Debugger output -------------------------------------------------------------------

// "$", the thread id in upper-case hexadecimal (4 digits up to FFFF, else 8), a blank, the
// text.
std::u16string FormatDebugLine(uint32_t threadId, std::u16string_view text);
// Writes FormatDebugLine of the calling thread to the debugger output (OutputDebugStringW on
// Windows 2000 and later, the 8-bit text with OutputDebugStringA before; on the host,
// standard error). Any thread.
void DebugOutput(std::u16string_view text);
// Writes 8-bit text as it stands (no thread prefix), as OutputDebugStringA does.
void DebugOutputRawA(std::string_view text);
// Tests take the debugger output here: the hook gets each line that would be written (the
// prefixed wide line, or the raw 8-bit text widened byte by byte). Returns the previous hook.
using TDebugOutputHook = void (*)(std::u16string_view line);
TDebugOutputHook SetDebugOutputHook(TDebugOutputHook hook);
uint32_t CurrentThreadId();

// ---- Reports ---------------------------------------------------------------------------

// The report text: "Exception <class>  in module <file> at <8 hex digits>.\r\n<message>.\r\n"
// for an Exception; for any other object it ends after the 8 digits. The address is made
// relative to the module that holds it (the program's own module and the absolute address
// when none does). Copies at most size characters (no terminator counted) into buffer and
// returns the length copied.
int FormatExceptionText(std::exception_ptr object, const void* address, char* buffer, int size);
std::string ExceptionReportText(std::exception_ptr object, const void* address);
// The address a report uses for an exception: the raise address of an Exception, else null.
const void* ExceptionAddressOf(std::exception_ptr object);

// Whether reports go to standard error (a console program) or to the debugger output and a
// task-modal "Application Error" box. Read from the program's own image on Windows; true on
// the host. Tests may set it.
bool IsConsoleProgram();
void SetConsoleProgram(bool console);

// Shows the report of an exception (nothing for EAbort).
void ShowException(std::exception_ptr object, const void* address);
// Shows the exception (unless EAbort), runs the last-chance calls and ends the process with
// exit code 1.
[[noreturn]] void HandleUnhandledException(std::exception_ptr object, const void* address);
// The same for the exception being handled (inside a catch block).
[[noreturn]] void HandleCurrentException();

// ---- Last-chance clean-up ---------------------------------------------------------------

// An unhandled exception ends the process with _Exit (see HandleUnhandledException), so
// neither static destructors nor atexit calls run. What must be undone even then registers
// here: the diagnostic log saves a memory log, and later units restore what they changed
// outside the process (display-driver settings) or remove what they made (temporary folders).
//
// The calls run on the reporting thread after the report, in reverse order of registration,
// each at most once and each guarded (an exception or fault it raises is swallowed). They
// must not wait for other threads, which may be stopped anywhere, and should take no lock
// another thread may hold for long. Registering and removing may happen on any thread.
using TLastChanceCall = void (*)(void* data);
// Returns the id that UnregisterLastChanceCall takes (never 0).
uint32_t RegisterLastChanceCall(TLastChanceCall call, void* data);
// Removes a call that has not run (nothing for an unknown id); its owner calls it on the
// normal way out, before the data goes.
void UnregisterLastChanceCall(uint32_t id);
// Runs and removes every registered call, the latest first. HandleUnhandledException calls
// it; a program may call it on its normal way out too.
void RunLastChanceCalls();

// ---- Assertions ------------------------------------------------------------------------

// Where an assertion stands in the source; filled in at the call by the default argument.
struct TSourceLocation {
    const char* File = "";
    int Line = 0;
    static constexpr TSourceLocation Current(const char* file = __builtin_FILE(),
                                             int line = __builtin_LINE()) {
        return {file, line};
    }
};

// Assertions: a failed one calls the assertion handler with the message, the source file
// and the line; the installed handler raises EAbort with the text
// "Asseertion with message: '<message>' (<file>, line: <line>)". Until the assertion-hook
// unit is initialized (InitializeAssertHook) the handler is ShowAssertionAndAbort, which also
// shows the text in a box (through the seam). A handler must not return; if one does, the
// EAbort is raised anyway.
void Assert(bool condition, std::string_view message = "Assertion failure",
            TSourceLocation where = TSourceLocation::Current());
[[noreturn]] void AssertFailed(std::string_view message,
                               TSourceLocation where = TSourceLocation::Current());

using TAssertHandler = void (*)(std::string_view message, const char* file, int line);
// While an assertion handler runs: the address in the asserting code (the return address of
// its Assert or AssertFailed call), which the EAbort a handler raises carries as its raise
// address, so that reports point at the check that failed, not at the handler.
const void* AssertingAddress();
// Installs the assertion handler; returns the previous one.
TAssertHandler SetAssertHandler(TAssertHandler handler);
// The assertion text ("Asseertion with message: '...' (file, line: N)"); the file is named
// without its folders.
std::string AssertionText(std::string_view message, const char* file, int line);
[[noreturn]] void ShowAssertionAndAbort(std::string_view message, const char* file, int line);

// ---- Unit start-up ---------------------------------------------------------------------

// Installs the unhandled-exception routes (std::set_terminate and, on Windows, the
// unhandled-exception filter and the vectored handler that turns processor faults in the
// program's own code into the mapped exceptions). Called once by the main program (and the
// test main) before anything else; calling it again does nothing.
// A fault is raised at the faulting instruction (the build compiles with
// -fnon-call-exceptions). The compiler takes stack accesses and inline assembly for code that
// cannot trap, so a catch around a call it proves not to throw may be dropped; faults of
// system libraries are left to their own handlers, and faults inside the linked C libraries
// (zlib, libjpeg-turbo, mpg123), whose frames an exception cannot soundly pass, end the
// program through the unhandled-fault report. No exception passes through frames of
// system code (window procedures, thread start routines, other callbacks from the system):
// catch everything in the callback and report it there (ShowException / HandleCurrentException).
void InitializeExceptionsUnit();
// Reserves stack for turning a stack overflow into EStackOverflow on the calling thread
// (the main thread's is reserved by InitializeExceptionsUnit). Called at the start of each
// worker thread. Does nothing on the host.
void InitializeThreadFaultHandling();
// Re-arms the stack guard page after an EStackOverflow was caught (call it from the catch
// block, once the stack has unwound). Does nothing on the host.
void ResetStackOverflowGuard();
