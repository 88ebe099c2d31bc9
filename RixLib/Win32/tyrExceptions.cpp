/*
 * Gives exceptions their messages, class names and raise addresses, turns runtime error kinds and
 * system fault records into exception objects, and reports what nobody catches. On Windows a fault
 * in the program's own code goes from the vectored handler through a trampoline to a C++ throw.
 * Faults left unhandled and std::terminate with an exception meet in HandleUnhandledException,
 * which shows the report, runs the last-chance calls and ends the process. Message boxes and
 * debugger output go through replaceable hooks. InitializeExceptionsUnit installs these routes;
 * the stack reserve has to be requested on each thread.
 */
#include "RixLib/Win32/tyrExceptions.h"

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixUTF8.h"

#include <atomic>
#include <vector>
#include <mutex>
#include <chrono>
#include <thread>
#include <cxxabi.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#ifdef _WIN32
#include <windows.h>
#include <float.h>
#include <malloc.h>

#include "RixLib/Win32/winDebug.h"
#else
#include <cerrno>
#include <climits>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// ---- Exception -------------------------------------------------------------------------

// Out of line and never inlined, so that the return address is the code that made the
// exception.
__attribute__((noinline)) Exception::Exception() : m_address(__builtin_return_address(0)) {}

// m_hasMessage is set even for an empty text, so an empty message given by the caller is not
// replaced by the default one.
__attribute__((noinline)) Exception::Exception(std::string message)
    : m_message(std::move(message)), m_hasMessage(true), m_address(__builtin_return_address(0)) {}

// The default text is made on the first request and kept. It cannot be made in the base
// constructor, because typeid would not yet name the final class there.
const std::string& Exception::Message() const {
    if (!m_hasMessage) {
        m_message = DefaultMessage();
        m_hasMessage = true;
    }
    return m_message;
}

// The pointer leads into the stored message, not into a temporary, so it stays usable as long as
// the exception object lives unchanged.
const char* Exception::what() const noexcept {
    return Message().c_str();
}

// Returns the part behind the last "::", so "a::b::EName" becomes "EName". The demangler allocates
// its result with malloc, hence std::free as the deleter. When it fails, the mangled name is used
// instead.
std::string ShortClassName(const std::type_info& type) {
    const char* mangled = type.name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string Exception::ClassName() const {
    return ShortClassName(typeid(*this));
}

std::string TCommonException::DefaultMessage() const {
    return "Orvane Exception: \"" + ClassName() + "\"";
}

// ---- Formatted messages ----------------------------------------------------------------

std::string FormatTextRaw(const char* format, ...) {
    // Longer texts are cut. wvsprintfA writes at most 1024 bytes, and vsnprintf is told the size
    // of the buffer.
    char buffer[2048];
    va_list args;
    va_start(args, format);
#ifdef _WIN32
    int n = wvsprintfA(buffer, format, args);
#else
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
#endif
    va_end(args);
    if (n < 0)
        return {};
    // vsnprintf returns the length the full text would have had. For 3000 characters, n becomes
    // 2047, the number that is really in the buffer before the final zero.
    if (n >= static_cast<int>(sizeof buffer))
        n = sizeof buffer - 1;
    return std::string(buffer, static_cast<size_t>(n));
}

// ---- Runtime errors --------------------------------------------------------------------

std::string RuntimeErrorMessage(int kind) {
    // The position is the kind minus 1. The same numbers are used by RuntimeErrorKindOfCode and by
    // the switches that choose exception classes, so an entry put in the middle would shift the
    // texts against the classes.
    static const char* const kMessages[] = {
        "Out of memory",
        "Invalid pointer operation",
        "Division by zero",
        "Range check error",
        "Integer overflow",
        "Invalid floating point operation",
        "Floating point division by zero",
        "Floating point overflow",
        "Floating point underflow",
        "Invalid class typecast",
        "Access violation",
        "Privileged instruction",
        "Control-C hit",
        "Stack overflow",
        "Invalid variant type conversion",
        "Invalid variant operation",
        "Variant method calls not supported",
        "Error creating variant or safe array",
        "Invalid argument",
        "Variant or safe array index out of bounds",
        "Assertion failed",
        "External exception %x",
        "Interface not supported",
        "Exception in safecall method",
    };
    if (kind < 1 || kind > 24)
        return {};
    return kMessages[kind - 1];
}

// Maps a system exception code to a kind that is also a position in the message table: 0xC0000094
// gives 3, "Division by zero". Several float codes share a kind, and a code not listed gives 22,
// the external exception.
int RuntimeErrorKindOfCode(uint32_t code) {
    switch (code) {
    case 0xC0000005u: // access violation
        return 11;
    case 0xC000008Cu: // array bounds exceeded
        return 4;
    case 0xC000008Du: // float denormal operand
    case 0xC0000093u: // float underflow
        return 9;
    case 0xC000008Eu: // float divide by zero
        return 7;
    case 0xC000008Fu: // float inexact result
    case 0xC0000090u: // float invalid operation
    case 0xC0000092u: // float stack check
        return 6;
    case 0xC0000091u: // float overflow
        return 8;
    case 0xC0000094u: // integer divide by zero
        return 3;
    case 0xC0000095u: // integer overflow
        return 5;
    case 0xC0000096u: // privileged instruction
        return 12;
    case 0xC00000FDu: // stack overflow
        return 14;
    case 0xC000013Au: // control-C exit
        return 13;
    default:
        return 22;
    }
}

// Codes without a text of their own show their number: 32 gives "I/O error 32".
std::string InOutErrorMessage(int32_t code) {
    switch (code) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return FormatText("I/O error %d", static_cast<int>(code));
    }
}

// Throws by the concrete type E, so that handlers for that class match. The constructor takes its
// return address from inside this helper, so the caller's address replaces it when one is given.
template <class E>
[[noreturn]] static void RaiseAt(std::string message, const void* address) {
    E e(std::move(message));
    if (address)
        e.SetRaiseAddress(address);
    throw e;
}

void RaiseRuntimeError(int kind, const void* address, int32_t inOutResult) {
    std::string m = RuntimeErrorMessage(kind);
    // RaiseAt does not return, so the cases need no break and do not run into each other.
    switch (kind) {
    case 1:
        RaiseAt<EOutOfMemory>(m, address);
    case 2:
        RaiseAt<EInvalidPointer>(m, address);
    case 3:
        RaiseAt<EDivByZero>(m, address);
    case 4:
        RaiseAt<ERangeError>(m, address);
    case 5:
        RaiseAt<EIntOverflow>(m, address);
    case 6:
        RaiseAt<EInvalidOp>(m, address);
    case 7:
        RaiseAt<EZeroDivide>(m, address);
    case 8:
        RaiseAt<EOverflow>(m, address);
    case 9:
        RaiseAt<EUnderflow>(m, address);
    case 10:
        RaiseAt<EInvalidCast>(m, address);
    case 11:
        RaiseAt<EAccessViolation>(m, address);
    case 12:
        RaiseAt<EPrivilege>(m, address);
    case 13:
        RaiseAt<EControlC>(m, address);
    case 14:
        RaiseAt<EStackOverflow>(m, address);
    // The six variant kinds share one class and differ only in their message.
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        RaiseAt<EVariantError>(m, address);
    case 21:
        RaiseAt<EAssertionFailed>(m, address);
    case 22:
        RaiseAt<EExternalException>(m, address);
    case 23:
        RaiseAt<EIntfCastError>(m, address);
    case 24:
        RaiseAt<ESafecallException>(m, address);
    // A kind outside 1 to 24, such as 0, stands for an input or output error. Its text comes from
    // inOutResult, and the exception carries that code as well.
    default: {
        EInOutError e(InOutErrorMessage(inOutResult), inOutResult);
        if (address)
            e.SetRaiseAddress(address);
        throw e;
    }
    }
}

void RaiseAbstractError() {
    throw EAbstractError("Abstract Error");
}

// ---- Modules and addresses -------------------------------------------------------------

// The module holding the address: its full file name and base. False when none does.
static bool ModuleOfAddress(const void* address, std::string& fileName, uintptr_t& base) {
#ifdef _WIN32
    // For code in a loaded module, the allocation base is the module handle. Committed memory that
    // belongs to no module, such as the heap, gets no file name from the system, and the function
    // returns false.
    MEMORY_BASIC_INFORMATION info;
    if (address && VirtualQuery(address, &info, sizeof info) == sizeof info &&
        info.State == MEM_COMMIT && info.AllocationBase) {
        char name[MAX_PATH + 1];
        DWORD n = GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), name, MAX_PATH);
        if (n > 0) {
            fileName.assign(name, n);
            base = reinterpret_cast<uintptr_t>(info.AllocationBase);
            return true;
        }
    }
#else
    (void)address;
    (void)fileName;
    (void)base;
#endif
    return false;
}

static std::string ProgramFileName() {
#ifdef _WIN32
    char name[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, name, MAX_PATH);
    return std::string(name, n);
#else
    char name[4096];
    // readlink does not end the text with a zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", name, sizeof name - 1);
    return n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string("program");
#endif
}

// ---- Operating-system exceptions -------------------------------------------------------

const std::type_info& ExceptionClassOfRecord(const TExceptionRecordInfo& record) {
    // The classes must agree with those in ExceptionObjectOfRecord, so that the type named here is
    // the type of the object made for the same record.
    switch (RuntimeErrorKindOfCode(record.Code)) {
    case 3:
        return typeid(EDivByZero);
    case 4:
        return typeid(ERangeError);
    case 5:
        return typeid(EIntOverflow);
    case 6:
        return typeid(EInvalidOp);
    case 7:
        return typeid(EZeroDivide);
    case 8:
        return typeid(EOverflow);
    case 9:
        return typeid(EUnderflow);
    case 11:
        return typeid(EAccessViolation);
    case 12:
        return typeid(EPrivilege);
    case 13:
        return typeid(EControlC);
    case 14:
        return typeid(EStackOverflow);
    default:
        return typeid(EExternalException);
    }
}

// Makes the object without throwing it to the caller. The record's address replaces the one found
// by the constructor, so reports show the faulting instruction and not this helper. E must be the
// concrete class, because make_exception_ptr copies by static type.
template <class E>
static std::exception_ptr MakeExternal(std::string message, const TExceptionRecordInfo& record) {
    E e(std::move(message));
    e.ExceptionRecord = record;
    e.SetRaiseAddress(record.Address);
    return std::make_exception_ptr(e);
}

// The first parameter of an access violation is 0 for a read, and the second is the address that
// was touched. Parameters that the record lacks count as a read of address 0.
static std::string AccessViolationText(const TExceptionRecordInfo& record) {
    const char* access =
        record.NumberParameters > 0 && record.Information[0] != 0 ? "Write" : "Read";
    uintptr_t target = record.NumberParameters > 1 ? record.Information[1] : 0;
    std::string code = IntToHexA(reinterpret_cast<uintptr_t>(record.Address), 8);
    std::string module;
    uintptr_t base = 0;
    // The addresses are made into text first: a pointer is not one 32-bit word on the host.
    if (ModuleOfAddress(record.Address, module, base))
        return FormatText("Access violation at address %s in module '%s'. %s of address %s",
                          code.c_str(), module.c_str(), access, IntToHexA(target, 8).c_str());
    return FormatText("Access violation at address %s. %s of address %s", code.c_str(), access,
                      IntToHexA(target, 8).c_str());
}

std::exception_ptr ExceptionObjectOfRecord(const TExceptionRecordInfo& record) {
    int kind = RuntimeErrorKindOfCode(record.Code);
    std::string m = RuntimeErrorMessage(kind);
    switch (kind) {
    case 3:
        return MakeExternal<EDivByZero>(m, record);
    case 4:
        return MakeExternal<ERangeError>(m, record);
    case 5:
        return MakeExternal<EIntOverflow>(m, record);
    case 6:
        return MakeExternal<EInvalidOp>(m, record);
    case 7:
        return MakeExternal<EZeroDivide>(m, record);
    case 8:
        return MakeExternal<EOverflow>(m, record);
    case 9:
        return MakeExternal<EUnderflow>(m, record);
    case 11:
        // Access violations build their own text, because the table entry has no room for the code
        // address, the module and the target address.
        return MakeExternal<EAccessViolation>(AccessViolationText(record), record);
    case 12:
        return MakeExternal<EPrivilege>(m, record);
    case 13:
        return MakeExternal<EControlC>(m, record);
    case 14:
        return MakeExternal<EStackOverflow>(m, record);
    // The code goes into the text in hexadecimal: an illegal instruction gives "External exception
    // c000001d".
    default:
        return MakeExternal<EExternalException>(
            FormatText("External exception %x", static_cast<unsigned>(record.Code)), record);
    }
}

void RaiseExceptionOfRecord(const TExceptionRecordInfo& record) {
    std::rethrow_exception(ExceptionObjectOfRecord(record));
}

// ---- System errors ---------------------------------------------------------------------

std::string TrimSysErrorText(std::string text) {
    // Removes trailing blanks, line ends and full stops: "Access is denied.\r\n" becomes "Access
    // is denied". The cast matters for bytes above 127, which are negative in a signed char and
    // would otherwise count as blanks.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string SysErrorMessage(uint32_t code) {
#ifdef _WIN32
    char buffer[256];
    // Without FORMAT_MESSAGE_IGNORE_INSERTS, a "%1" in a system text would ask for arguments that
    // are not passed. On failure n is 0 and the result is an empty text.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
    return TrimSysErrorText(std::string(buffer, n));
#else
    return TrimSysErrorText(code <= INT_MAX ? std::strerror(static_cast<int>(code)) : "");
#endif
}

void RaiseOsError(uint32_t code) {
    // Code 0 means that the system recorded no error, so there is no system text to look up.
    if (code == 0)
        throw EOSError("A call to an OS function failed", 0);
    // The system's text is a value, never part of the format.
    throw EOSError(FormatText("System Error.  Code: %d.\r\n%s", static_cast<int>(code),
                              SysErrorMessage(code).c_str()),
                   code);
}

// Call this directly after the failed function: another system call in between may replace the
// stored error code.
void RaiseLastOsError() {
#ifdef _WIN32
    RaiseOsError(GetLastError());
#else
    RaiseOsError(static_cast<uint32_t>(errno));
#endif
}

// ---- Message-box seam ------------------------------------------------------------------

static std::atomic<TMessageBoxHook> g_messageBoxHook{nullptr};

// Returns the hook that was set before, so that a caller can put it back. With nullptr the real
// message boxes are used again.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
    return g_messageBoxHook.exchange(hook);
}

[[maybe_unused]] static std::string NarrowForConsole(std::u16string_view text) {
    return WideToStandardUTF8(text);
}

int AppMessageBoxA(void* owner, std::string_view text, std::string_view caption, uint32_t flags) {
    // The hook is loaded once into a local, so a change on another thread cannot fall between the
    // test and the call.
    if (TMessageBoxHook hook = g_messageBoxHook.load()) {
        TMessageBoxCall call;
        call.Owner = owner;
        call.TextA = text;
        call.CaptionA = caption;
        call.Flags = flags;
        return hook(call);
    }
#ifdef _WIN32
    // A string_view need not end with a zero, so both texts are copied for the system call. An
    // empty caption is passed as null, which makes Windows show its default title.
    std::string t(text), c(caption);
    return MessageBoxA(static_cast<HWND>(owner), t.c_str(), c.empty() ? nullptr : c.c_str(), flags);
#else
    // The views are printed with explicit lengths, as they may have no final zero.
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    return 1;
#endif
}

int AppMessageBoxW(void* owner, std::u16string_view text, std::u16string_view caption,
                   uint32_t flags) {
    if (TMessageBoxHook hook = g_messageBoxHook.load()) {
        TMessageBoxCall call;
        call.Owner = owner;
        call.Wide = true;
        call.TextW = text;
        call.CaptionW = caption;
        call.Flags = flags;
        return hook(call);
    }
#ifdef _WIN32
    std::u16string t(text), c(caption);
    // wchar_t has 16 bits on Windows, so the UTF-16 units can be passed on under the other pointer
    // type.
    return MessageBoxW(static_cast<HWND>(owner), reinterpret_cast<LPCWSTR>(t.c_str()),
                       c.empty() ? nullptr : reinterpret_cast<LPCWSTR>(c.c_str()), flags);
#else
    std::string t = NarrowForConsole(text), c = NarrowForConsole(caption);
    std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
    return 1;
#endif
}

// ---- Debugger output -------------------------------------------------------------------

static std::atomic<TDebugOutputHook> g_debugOutputHook{nullptr};

TDebugOutputHook SetDebugOutputHook(TDebugOutputHook hook) {
    return g_debugOutputHook.exchange(hook);
}

uint32_t CurrentThreadId() {
#ifdef _WIN32
    return GetCurrentThreadId();
#else
    return static_cast<uint32_t>(syscall(SYS_gettid));
#endif
}

std::u16string FormatDebugLine(uint32_t threadId, std::u16string_view text) {
    std::u16string line = u"$";
    // Ids up to 0xFFFF take four digits and larger ones eight: 0x1234 gives "$1234 " and 0x12345
    // gives "$00012345 " before the text.
    line += IntToHexW(threadId, threadId <= 0xFFFF ? 4 : 8);
    line += u' ';
    line += text;
    return line;
}

void DebugOutput(std::u16string_view text) {
    std::u16string line = FormatDebugLine(CurrentThreadId(), text);
    // The thread prefix is already in the line, so a hook receives the same text that the debugger
    // would.
    if (TDebugOutputHook hook = g_debugOutputHook.load()) {
        hook(line);
        return;
    }
#ifdef _WIN32
    WriteDebuggerLine(line);
#else
    std::fprintf(stderr, "%s\n", NarrowForConsole(line).c_str());
#endif
}

// Unlike DebugOutput, this adds no thread prefix. For the hook, each byte becomes the unit of the
// same value, so 0xE9 becomes U+00E9; without the unsigned step, a signed char would turn it into
// 0xFFE9.
void DebugOutputRawA(std::string_view text) {
    if (TDebugOutputHook hook = g_debugOutputHook.load()) {
        std::u16string wide;
        for (char c : text)
            wide += static_cast<char16_t>(static_cast<unsigned char>(c));
        hook(wide);
        return;
    }
#ifdef _WIN32
    WriteDebuggerTextA(text);
#else
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
#endif
}

// ---- Reports ---------------------------------------------------------------------------

std::string ExceptionReportText(std::exception_ptr object, const void* address) {
    std::string module;
    uintptr_t base = 0;
    // Inside a known module the address is shown relative to its base, so it does not depend on
    // where the module was loaded: 0x00401234 with base 0x00400000 shows as 00001234. Otherwise
    // the full address appears with the program's name.
    uintptr_t shown = reinterpret_cast<uintptr_t>(address);
    if (ModuleOfAddress(address, module, base))
        shown -= base;
    else
        module = ProgramFileName();
    auto slash = module.find_last_of("\\/");
    if (slash != std::string::npos)
        module.erase(0, slash + 1);

    std::string className;
    std::string message;
    bool isException = false;
    if (object) {
        // An exception_ptr cannot be examined directly, so the object is thrown again and caught
        // here.
        try {
            std::rethrow_exception(object);
        } catch (const Exception& e) {
            isException = true;
            className = e.ClassName();
            message = e.Message();
        } catch (...) {
            // The object is not one of our exceptions, and the C++ runtime can still name its
            // type. No message is read from it, so its report ends after the address.
            const std::type_info* type = abi::__cxa_current_exception_type();
            className = type ? ShortClassName(*type) : "";
        }
    }
    std::string text =
        "Exception " + className + "  in module " + module + " at " + IntToHexA(shown, 8);
    if (isException)
        text += ".\r\n" + message + ".\r\n";
    return text;
}

int FormatExceptionText(std::exception_ptr object, const void* address, char* buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    std::string text = ExceptionReportText(object, address);
    // The text is cut to the buffer. The final zero is written only when there is room left: a
    // text of 80 characters in a buffer of 80 has none, so callers must go by the returned count.
    int n = static_cast<int>(text.size()) < size ? static_cast<int>(text.size()) : size;
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    if (n < size)
        buffer[n] = '\0';
    return n;
}

// Gives null for an empty pointer and for objects that do not derive from Exception, since those
// carry no raise address.
const void* ExceptionAddressOf(std::exception_ptr object) {
    if (!object)
        return nullptr;
    try {
        std::rethrow_exception(object);
    } catch (const Exception& e) {
        return e.RaiseAddress();
    } catch (...) {
    }
    return nullptr;
}

// -1 means that nothing was set and the program image decides; 0 and 1 come from SetConsoleProgram
// and take precedence.
static std::atomic<int> g_console{-1};

bool IsConsoleProgram() {
    int console = g_console.load();
    if (console >= 0)
        return console != 0;
#ifdef _WIN32
    // The module handle is the address where the image is loaded. The DOS header at its start
    // leads to the PE header, whose subsystem field tells a console program from a windowed one.
    auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
#else
    return true;
#endif
}

void SetConsoleProgram(bool console) {
    g_console.store(console ? 1 : 0);
}

// Rethrows to test the type, so classes derived from EAbort count as well.
static bool IsAbort(std::exception_ptr object) {
    if (!object)
        return false;
    try {
        std::rethrow_exception(object);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
    }
    return false;
}

void ShowException(std::exception_ptr object, const void* address) {
    // EAbort ends an operation quietly, so it produces no report on either path.
    if (IsAbort(object))
        return;
    std::string text = ExceptionReportText(object, address);
    if (IsConsoleProgram()) {
#ifdef _WIN32
        // The console expects the OEM character set. The conversion turns each byte into one byte,
        // so a buffer of the same length is enough.
        std::string oem(text.size(), '\0');
        CharToOemBuffA(text.c_str(), oem.data(), static_cast<DWORD>(text.size()));
        oem += "\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), oem.data(), static_cast<DWORD>(oem.size()),
                  &written, nullptr);
#else
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputs("\r\n", stderr);
        std::fflush(stderr);
#endif
        return;
    }
    // The debugger gets the text first, because the message box holds this thread until it is
    // answered.
    DebugOutputRawA(text);
    AppMessageBoxA(nullptr, text, "Application Error", MbTaskModal | MbIconError);
}

// ---- Last-chance clean-up ---------------------------------------------------------------

namespace {

// Id is what the caller uses to remove the entry; Data is handed back to Call untouched.
struct TLastChanceEntry {
    uint32_t Id;
    TLastChanceCall Call;
    void* Data;
};

// A local static is made on first use, so registration also works from static initializers of
// other units.
std::mutex& LastChanceLock() {
    static std::mutex lock;
    return lock;
}

// Use the list only while LastChanceLock is held.
std::vector<TLastChanceEntry>& LastChanceCalls() {
    static std::vector<TLastChanceEntry> calls;
    return calls;
}

} // namespace

uint32_t RegisterLastChanceCall(TLastChanceCall call, void* data) {
    static std::atomic<uint32_t> nextId{0};
    uint32_t id = nextId.fetch_add(1) + 1;
    // After 2^32 registrations the counter wraps and would give 0. That value is skipped and the
    // next draw gives 1, so a caller can use 0 for "not registered".
    if (id == 0)
        id = nextId.fetch_add(1) + 1;
    std::lock_guard<std::mutex> guard(LastChanceLock());
    LastChanceCalls().push_back({id, call, data});
    return id;
}

// An id that is unknown, or whose call has already been taken out to run, changes nothing.
void UnregisterLastChanceCall(uint32_t id) {
    std::lock_guard<std::mutex> guard(LastChanceLock());
    auto& calls = LastChanceCalls();
    for (auto i = calls.begin(); i != calls.end(); ++i)
        if (i->Id == id) {
            calls.erase(i);
            return;
        }
}

void RunLastChanceCalls() {
    // Each call is taken out before it runs, so a call that registers or removes others, or
    // an exception that reaches this path again, never runs a call twice.
    for (;;) {
        TLastChanceEntry entry;
        {
            // The lock covers only the removal. The call itself runs unlocked, because it may
            // register or remove others and std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> guard(LastChanceLock());
            auto& calls = LastChanceCalls();
            if (calls.empty())
                return;
            // Taken from the end, so the call registered last runs first.
            entry = calls.back();
            calls.pop_back();
        }
        // An exception from one call is dropped, so that the remaining calls still run.
        try {
            if (entry.Call)
                entry.Call(entry.Data);
        } catch (...) {
        }
    }
}

void HandleUnhandledException(std::exception_ptr object, const void* address) {
    // Holds the thread that owns the report, or 0 while there is none. The first thread to swap in
    // its id goes on; for the others the failed exchange puts the owner's id into expected, which
    // the test further down compares with their own.
    static std::atomic<uint32_t> handlingThread{0};
    uint32_t self = CurrentThreadId() | 0x80000000u; // never 0
    uint32_t expected = 0;
    if (handlingThread.compare_exchange_strong(expected, self)) {
        ShowException(object, address);
        // _Exit does not write out stdio buffers. The first flush saves what is pending before the
        // clean-up calls run, and the second saves what they wrote.
        std::fflush(nullptr);
        RunLastChanceCalls();
        std::fflush(nullptr);
        // Not exit(): its clean-up unregisters the unwind tables, and an exception thrown
        // meanwhile on another thread would then abort with another exit code.
        std::_Exit(1);
    }
    // A second exception on the same thread (while the process ends): end at once. On
    // another thread: wait, so that the first report stays on screen until it is answered.
    if (expected == self)
        std::_Exit(1);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// Meant to be called inside a catch block. Outside one there is no current exception, and the
// report would have neither class name nor address.
void HandleCurrentException() {
    std::exception_ptr object = std::current_exception();
    HandleUnhandledException(object, ExceptionAddressOf(object));
}

// ---- Assertions ------------------------------------------------------------------------

static std::atomic<TAssertHandler> g_assertHandler{nullptr};

TAssertHandler SetAssertHandler(TAssertHandler handler) {
    return g_assertHandler.exchange(handler);
}

static std::string SourceFileName(const char* path) {
    // A null path counts as empty, since a string_view cannot be built from a null pointer.
    std::string_view p(path ? path : "");
    auto slash = p.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string AssertionText(std::string_view message, const char* file, int line) {
    std::string text = "Asseertion with message: '";
    text += message;
    text += "' (" + SourceFileName(file) + ", line: " + std::to_string(line) + ")";
    return text;
}

// The handler's parameters have no place for the address, so it is passed on here. Being
// thread-local, it keeps assertions that fail on two threads at once apart.
static thread_local const void* t_assertingAddress = nullptr;

const void* AssertingAddress() {
    return t_assertingAddress;
}

// Shows the box and then throws EAbort. ShowException is silent for that class, so the user does
// not see the same failure twice.
void ShowAssertionAndAbort(std::string_view message, const char* file, int line) {
    std::string text = AssertionText(message, file, line);
    AppMessageBoxA(nullptr, text, "", MbIconError);
    EAbort abort(text);
    abort.SetRaiseAddress(AssertingAddress());
    throw abort;
}

[[noreturn]] static void FailAssertion(std::string_view message, TSourceLocation where,
                                       const void* address) {
    TAssertHandler handler = g_assertHandler.load();
    if (!handler)
        handler = ShowAssertionAndAbort;
    // Must be set before the handler runs, because ShowAssertionAndAbort reads it through
    // AssertingAddress.
    t_assertingAddress = address;
    handler(message, where.File, where.Line);
    // Reached when the handler returns. The asserting code must not go on after a failed
    // condition, so EAbort is thrown here in any case.
    EAbort abort(AssertionText(message, where.File, where.Line));
    abort.SetRaiseAddress(address);
    throw abort;
}

// Out of line, so that the return address is in the asserting code.
__attribute__((noinline)) void AssertFailed(std::string_view message, TSourceLocation where) {
    FailAssertion(message, where, __builtin_return_address(0));
}

// Calls FailAssertion directly and not through AssertFailed, whose return address would lie in
// this function and not in the asserting code.
__attribute__((noinline)) void Assert(bool condition, std::string_view message,
                                      TSourceLocation where) {
    if (!condition)
        FailAssertion(message, where, __builtin_return_address(0));
}

// ---- Fault mapping ---------------------------------------------------------------------

#ifdef _WIN32

namespace {

// The program's own image: only faults of code in it become C++ exceptions; the system's
// libraries handle their own faults through their frame handlers.
uintptr_t g_imageStart = 0;
// The first address behind the image, so the range excludes it.
uintptr_t g_imageEnd = 0;

// Carries the fault from the vectored handler to RixThrowMappedFault on the same thread, as the
// trampoline passes on nothing but the return address.
thread_local TExceptionRecordInfo t_fault;

} // namespace

// The code of the C libraries (zlib, libjpeg-turbo, mpg123) lies between these two markers:
// the build puts it into the grouped section ".text$zzclib", which the linker sorts between
// ".text$zzclia" and ".text$zzclic". Their frames have no C++ handlers and some none of the
// unwind data an exception needs, so a fault there is left to the unhandled-fault report.
extern "C" __attribute__((section(".text$zzclia"), used, noinline)) void RixCLibraryCodeStart() {
    asm volatile("");
}
extern "C" __attribute__((section(".text$zzclic"), used, noinline)) void RixCLibraryCodeEnd() {
    asm volatile("");
}

namespace {

// The test relies on the linker keeping the order of the three sections. The start marker itself
// counts as inside and the end marker does not.
bool InCLibraryCode(uintptr_t eip) {
    return eip >= reinterpret_cast<uintptr_t>(&RixCLibraryCodeStart) &&
           eip < reinterpret_cast<uintptr_t>(&RixCLibraryCodeEnd);
}

// Codes not listed, such as breakpoints and the codes that language runtimes use for their own
// exceptions, must go on to their usual handlers.
bool IsMappedFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
    // RuntimeErrorKindOfCode has no entry for this one, so it arrives as EExternalException.
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
        return true;
    default:
        return false;
    }
}

TExceptionRecordInfo RecordInfo(const EXCEPTION_RECORD* record) {
    TExceptionRecordInfo info;
    info.Code = record->ExceptionCode;
    info.Address = record->ExceptionAddress;
    // A system record has room for 15 parameters. The limit keeps the copy loop within that even
    // if the count is larger.
    info.NumberParameters = record->NumberParameters > 15 ? 15 : record->NumberParameters;
    for (uint32_t i = 0; i < info.NumberParameters; ++i)
        info.Information[i] = record->ExceptionInformation[i];
    return info;
}

} // namespace

// Entered in place of the faulting instruction, with the faulting address + 1 as its return
// address, so that the unwinder finds the faulting frame and its handlers.
extern "C" __attribute__((used, noinline, force_align_arg_pointer)) void RixThrowMappedFault() {
    // Copied first, because another fault on this thread during the throw would overwrite t_fault.
    // The function is entered by a jump with the stack pointer of the faulting code, hence the
    // attribute that aligns the stack.
    TExceptionRecordInfo record = t_fault;
    _clearfp();
    RaiseExceptionOfRecord(record);
}

// ecx holds the return address to fake; the faulting frame's callee-saved registers and
// stack are as they were at the fault.
asm(".text\n"
    ".globl _RixFaultTrampoline\n"
    "_RixFaultTrampoline:\n"
    "    pushl %ecx\n"
    "    jmp _RixThrowMappedFault\n");
// Not called like a normal function: its address is put into the saved instruction pointer, and it
// expects its input in ecx.
extern "C" void RixFaultTrampoline();

// Runs before the frame handlers. It does not throw here, where the system's dispatching frames
// lie between it and the faulting code. It changes the saved context instead, so that the thread
// resumes in the trampoline and throws from there.
static LONG CALLBACK VectoredFaultHandler(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    CONTEXT* context = pointers->ContextRecord;
    if (!IsMappedFault(record->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    auto eip = static_cast<uintptr_t>(context->Eip);
    // A call through a null pointer has an instruction pointer of 0, outside the image, so it is
    // also left to the unhandled-fault route.
    if (eip < g_imageStart || eip >= g_imageEnd || InCLibraryCode(eip))
        return EXCEPTION_CONTINUE_SEARCH;
    t_fault = RecordInfo(record);
    // A pending x87 or SSE fault would strike again in the throwing code, and values the
    // faulting code left on the x87 register stack would never be popped (no handler can
    // use them): clear the flags and empty the stack (top 0, every tag empty).
    if (context->ContextFlags & CONTEXT_FLOATING_POINT & ~CONTEXT_i386) {
        // The mask clears the exception flags, the stack top and the busy bit, and keeps the
        // condition codes. In the test above, CONTEXT_i386 is taken out because the processor bit
        // is part of every such flag and would make the test true by itself.
        context->FloatSave.StatusWord &= ~0xB8FFu;
        context->FloatSave.TagWord = 0xFFFF;
    }
    if (context->ContextFlags & CONTEXT_EXTENDED_REGISTERS & ~CONTEXT_i386) {
        // In this layout the status word is at byte 2, the tags at byte 4 and MXCSR at byte 24.
        // The low six bits of MXCSR are its exception flags. The values are moved with memcpy
        // because the area is a plain byte array.
        BYTE* fx = context->ExtendedRegisters; // the FXSAVE image
        uint16_t status;
        std::memcpy(&status, fx + 2, 2);
        status = static_cast<uint16_t>(status & ~0xB8FFu);
        std::memcpy(fx + 2, &status, 2);
        fx[4] = 0; // abridged tags: all empty
        DWORD mxcsr;
        std::memcpy(&mxcsr, fx + 24, 4);
        mxcsr &= ~0x3Fu;
        std::memcpy(fx + 24, &mxcsr, 4);
    }
    // An unwinder looks up a return address minus 1, to land inside the call. For a fault at
    // 0x00401000 the faked address is 0x00401001, so the lookup hits the faulting instruction
    // itself and finds the right handlers.
    context->Ecx = static_cast<DWORD>(eip + 1);
    context->Eip = reinterpret_cast<DWORD>(&RixFaultTrampoline);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Gets the faults that the vectored handler passed on and nobody handled, such as those in C
// library code. The exception object is made for the report but not thrown through the faulting
// frames. There is no return value, because HandleUnhandledException does not come back.
static LONG WINAPI UnhandledFilter(EXCEPTION_POINTERS* pointers) {
    TExceptionRecordInfo info = RecordInfo(pointers->ExceptionRecord);
    HandleUnhandledException(ExceptionObjectOfRecord(info), info.Address);
}

#endif // _WIN32

static void TerminateRoute() {
    std::exception_ptr object = std::current_exception();
    // std::terminate can also be called with no exception active, for example when a joinable
    // std::thread is destroyed. There is nothing to report then, so one debugger line is written
    // and the last-chance calls are not run.
    if (!object) {
        DebugOutputRawA("Program terminated without an exception");
        std::_Exit(1);
    }
    HandleUnhandledException(object, ExceptionAddressOf(object));
}

void InitializeExceptionsUnit() {
    static std::atomic<bool> done{false};
    // The exchange lets exactly one caller through, even when two threads arrive together; later
    // calls do nothing.
    if (done.exchange(true))
        return;
    std::set_terminate(TerminateRoute);
#ifdef _WIN32
    auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    // The image range must be known before the vectored handler is installed. While both limits
    // are 0, every address counts as outside and no fault would become an exception.
    g_imageStart = reinterpret_cast<uintptr_t>(image);
    g_imageEnd = g_imageStart + nt->OptionalHeader.SizeOfImage;
    InitializeThreadFaultHandling();
    // The 1 puts this handler in front of the vectored handlers already registered.
    AddVectoredExceptionHandler(1, VectoredFaultHandler);
    SetUnhandledExceptionFilter(UnhandledFilter);
#endif
}

// The reserve applies to the calling thread alone. InitializeExceptionsUnit covers the thread it
// runs on; any other thread must call this itself before its stack can run out.
void InitializeThreadFaultHandling() {
#ifdef _WIN32
    // Room for the handler and the unwinder when the stack runs out.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
#endif
}

// A stack overflow uses up the guard page. Unless it is restored, the next overflow on this thread
// cannot be reported as one. Call this after the exception has been caught and the stack has
// unwound, since the page cannot be set up again while the stack is still deep.
void ResetStackOverflowGuard() {
#ifdef _WIN32
    _resetstkoflw();
#endif
}
