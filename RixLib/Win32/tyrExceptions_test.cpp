/*
 * Raises exceptions through the library, catches them by class and compares their texts letter for
 * letter, from default messages and operating-system codes to assertions, clean-up calls and, on
 * Windows, real processor faults. Boxes and debug lines are captured rather than shown; the Take
 * functions hand over what has gathered, so a test first calls them to drop leftovers and calls
 * them again after the action. Tests that change the console mode, the assert handler or the box
 * answer put the earlier value back. The fault tests provoke their faults in small helpers that
 * are kept from being inlined or folded away.
 */
#include "RixLib/Win32/tyrExceptions.h"

#include "RixLib/Win32/tyrAssertHook.h"

#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <float.h>
#endif

namespace {

// Answers the message if an E, or a class derived from it, is raised. The two bracketed texts let
// a failed comparison tell a wrong class from no exception at all. The argument is a plain
// function pointer, so a lambda with captures does not fit.
template <class E>
std::string MessageOf(void (*raise)()) {
    try {
        raise();
    } catch (const E& e) {
        return e.Message();
    } catch (...) {
        return "<other class>";
    }
    return "<nothing raised>";
}

TEST(Exception, DefaultMessagesNameTheClass) {
    EXPECT_EQ(EStreamReadError().Message(), "Orvane Exception: \"EStreamReadError\"");
    EXPECT_EQ(EMutexTakeOwnershipError().Message(),
              "Orvane Exception: \"EMutexTakeOwnershipError\"");
    EXPECT_EQ(EStreamReadError("short read").Message(), "short read");
    EXPECT_STREQ(EConvertError().what(), "Orvane Exception: \"EConvertError\"");
    // The base class has an empty default message, while the derived classes above put their own
    // name into theirs.
    EXPECT_EQ(Exception().Message(), "");
    EXPECT_EQ(EAccessViolation("x").ClassName(), "EAccessViolation");
}

TEST(Exception, FormattedMessagesKeepOutsideTextAsItStands) {
    // Text from outside is a value of the program's own format, so its % signs stay.
    const char* outside = "100%s%n%d";
    EXPECT_EQ(CreateFmt<EConvertError>("%s", outside).Message(), "100%s%n%d");
    EXPECT_EQ(CreateFmt<EConvertError>("Bad '%s' at %d", outside, 7).Message(),
              "Bad '100%s%n%d' at 7");
    // 4000000000 is above the largest signed 32-bit value, 2147483647, so the row also shows that
    // %u is not printed as a negative number.
    EXPECT_EQ(FormatText("%x|%X|%u|%c", 0xABCu, 0xABCu, 4000000000u, 'q'), "abc|ABC|4000000000|q");
}

TEST(RuntimeErrors, KindsRaiseTheirClassesAndTexts) {
    struct Row {
        int kind;
        // A type_info cannot be copied, so the row refers to it; the object behind typeid lives as
        // long as the program.
        const std::type_info& type;
        const char* message;
    };
    // Kinds 15 and 20 share a class and differ in text, so both columns are needed to tell the
    // kinds apart.
    const Row rows[] = {
        {1, typeid(EOutOfMemory), "Out of memory"},
        {2, typeid(EInvalidPointer), "Invalid pointer operation"},
        {3, typeid(EDivByZero), "Division by zero"},
        {4, typeid(ERangeError), "Range check error"},
        {5, typeid(EIntOverflow), "Integer overflow"},
        {6, typeid(EInvalidOp), "Invalid floating point operation"},
        {7, typeid(EZeroDivide), "Floating point division by zero"},
        {8, typeid(EOverflow), "Floating point overflow"},
        {9, typeid(EUnderflow), "Floating point underflow"},
        {10, typeid(EInvalidCast), "Invalid class typecast"},
        {11, typeid(EAccessViolation), "Access violation"},
        {12, typeid(EPrivilege), "Privileged instruction"},
        {13, typeid(EControlC), "Control-C hit"},
        {14, typeid(EStackOverflow), "Stack overflow"},
        {15, typeid(EVariantError), "Invalid variant type conversion"},
        {20, typeid(EVariantError), "Variant or safe array index out of bounds"},
        {21, typeid(EAssertionFailed), "Assertion failed"},
        {22, typeid(EExternalException), "External exception %x"}, // left unfilled
        {23, typeid(EIntfCastError), "Interface not supported"},
        {24, typeid(ESafecallException), "Exception in safecall method"},
    };
    // Its address stands in for a code address: a value found nowhere else, which must come back
    // unchanged as the raise address.
    int marker = 0;
    for (const Row& r : rows) {
        try {
            RaiseRuntimeError(r.kind, &marker);
        } catch (const Exception& e) {
            // The catch takes derived classes too; typeid on the reference gives the class really
            // thrown, so a neighbouring class fails here.
            EXPECT_EQ(typeid(e), r.type) << r.kind;
            EXPECT_EQ(e.Message(), r.message);
            EXPECT_EQ(e.RaiseAddress(), &marker);
        }
    }
    try {
        // Kind 0 takes its text from the third argument, the I/O code. 103 has no text of its own,
        // so the message falls back to the number.
        RaiseRuntimeError(0, nullptr, 103);
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 103);
        EXPECT_EQ(e.Message(), "I/O error 103");
    }
    EXPECT_EQ(MessageOf<EAbstractError>(RaiseAbstractError), "Abstract Error");
}

TEST(RuntimeErrors, InOutTexts) {
    // The last two rows have no text of their own and show the number instead, with the minus sign
    // kept for -1.
    const std::pair<int, const char*> rows[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {7, "I/O error 7"},
        {-1, "I/O error -1"},
    };
    for (auto& [code, text] : rows)
        EXPECT_EQ(InOutErrorMessage(code), text);
}

TEST(OsExceptions, CodesMapToKindsAndClasses) {
    struct Row {
        uint32_t code;
        int kind;
        const std::type_info& type;
        const char* message; // nullptr: not checked here
    };
    // Several codes can share a kind: 0xC000008D and 0xC0000093 both give 9. The last two rows
    // have no class of their own, so they become kind 22 with the code in lower-case hex in the
    // text. The access violation's text depends on the record's parameters and is checked in the
    // next test.
    const Row rows[] = {
        {0xC000008C, 4, typeid(ERangeError), "Range check error"},
        {0xC000008D, 9, typeid(EUnderflow), "Floating point underflow"},
        {0xC0000093, 9, typeid(EUnderflow), "Floating point underflow"},
        {0xC000008E, 7, typeid(EZeroDivide), "Floating point division by zero"},
        {0xC000008F, 6, typeid(EInvalidOp), "Invalid floating point operation"},
        {0xC0000090, 6, typeid(EInvalidOp), "Invalid floating point operation"},
        {0xC0000092, 6, typeid(EInvalidOp), "Invalid floating point operation"},
        {0xC0000091, 8, typeid(EOverflow), "Floating point overflow"},
        {0xC0000094, 3, typeid(EDivByZero), "Division by zero"},
        {0xC0000095, 5, typeid(EIntOverflow), "Integer overflow"},
        {0xC0000096, 12, typeid(EPrivilege), "Privileged instruction"},
        {0xC00000FD, 14, typeid(EStackOverflow), "Stack overflow"},
        {0xC000013A, 13, typeid(EControlC), "Control-C hit"},
        {0xC0000005, 11, typeid(EAccessViolation), nullptr},
        {0xC000001D, 22, typeid(EExternalException), "External exception c000001d"},
        {0xE06D7363, 22, typeid(EExternalException), "External exception e06d7363"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(RuntimeErrorKindOfCode(r.code), r.kind) << std::hex << r.code;
        TExceptionRecordInfo record;
        record.Code = r.code;
        record.Address = reinterpret_cast<void*>(0x1234);
        // The class can be asked for without raising anything; the raise below must then agree
        // with this answer.
        EXPECT_EQ(ExceptionClassOfRecord(record), r.type);
        try {
            RaiseExceptionOfRecord(record);
        } catch (const EExternal& e) {
            EXPECT_EQ(typeid(e), r.type) << std::hex << r.code;
            // The exception carries the record along, so a handler can still read the original
            // code after the mapping.
            EXPECT_EQ(e.ExceptionRecord.Code, r.code);
            if (r.message) {
                EXPECT_EQ(e.Message(), r.message);
            }
        }
    }
}

TEST(OsExceptions, AccessViolationTextOutsideAnyModule) {
    struct Row {
        uintptr_t write;
        const char* expected;
    };
    // Addresses are padded to eight upper-case hex digits, so 0xABC becomes 00000ABC. With no
    // module around the fault address, the "in module" part is left out.
    const Row rows[] = {
        {0, "Access violation at address 00000010. Read of address 00000ABC"},
        {1, "Access violation at address 00000010. Write of address 00000ABC"},
    };
    for (const Row& r : rows) {
        TExceptionRecordInfo record;
        record.Code = 0xC0000005;
        record.Address = reinterpret_cast<void*>(0x10); // no module holds it
        // An access violation has two parameters: the kind of access, 0 for a read and 1 for a
        // write, and then the address that was touched.
        record.NumberParameters = 2;
        record.Information[0] = r.write;
        record.Information[1] = 0xABC;
        try {
            RaiseExceptionOfRecord(record);
        } catch (const EAccessViolation& e) {
            EXPECT_EQ(e.Message(), r.expected);
        }
    }
}

TEST(OsErrors, LastErrorTexts) {
    try {
        // Code 0 means that the system recorded no error, so a fixed sentence replaces the "System
        // Error" form.
        RaiseOsError(0);
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), "A call to an OS function failed");
        EXPECT_EQ(e.ErrorCode, 0u);
    }
    try {
        RaiseOsError(2);
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, 2u);
        std::string expected = "System Error.  Code: 2.\r\n" + SysErrorMessage(2);
        EXPECT_EQ(e.Message(), expected);
        // The expected text above is built with the same function, so it would match even if the
        // system's text came back empty; this check rules that out.
        EXPECT_GT(SysErrorMessage(2).size(), 3u);
    }
    // The trim takes any mix of dots, blanks and line breaks off the end, so "Done. . \t" becomes
    // "Done" and "..." becomes empty. A dot inside the text, as in "a.b", stays.
    const std::pair<const char*, const char*> trims[] = {
        {"The file was not found.\r\n", "The file was not found"}, // "." and the line break go
        {"Done. . \t", "Done"},
        {"No trailer", "No trailer"},
        {"...", ""},
        {"a.b", "a.b"},
    };
    for (auto& [in, out] : trims)
        EXPECT_EQ(TrimSysErrorText(in), out);
}

TEST(OsErrors, RaiseLastOsErrorReadsTheThreadsError) {
#ifdef _WIN32
    SetLastError(5);
#else
    errno = 5;
#endif
    try {
        RaiseLastOsError();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, 5u);
    }
#ifdef _WIN32
    // Clears the 5 set above, so the second raise reads zero and takes the branch with the fixed
    // sentence.
    SetLastError(0);
#else
    errno = 0;
#endif
    try {
        RaiseLastOsError();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), "A call to an OS function failed");
    }
}

std::string ProgramFile() {
#ifdef _WIN32
    char name[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, name, MAX_PATH);
    std::string path(name, n);
#else
    char name[4096];
    // readlink writes no terminator and answers -1 on failure, so the string is built from the
    // count, and a failure gives an empty path.
    ssize_t n = readlink("/proc/self/exe", name, sizeof name - 1);
    std::string path(name, n > 0 ? static_cast<size_t>(n) : 0);
#endif
    // Without a separator find_last_of answers npos, and npos + 1 wraps to 0, so the whole string
    // is kept.
    return path.substr(path.find_last_of("\\/") + 1);
}

TEST(Reports, TextForExceptionsAndOtherObjects) {
    std::string file = ProgramFile();
    // No module holds address 0: the program's file name and the absolute address.
    auto converted = std::make_exception_ptr(EConvertError("Bad number"));
    // An exception with a message gets a full stop after the address and the message on a line of
    // its own. The int further down has no message, so its report ends at the address.
    EXPECT_EQ(ExceptionReportText(converted, nullptr),
              "Exception EConvertError  in module " + file + " at 00000000.\r\nBad number.\r\n");
    auto other = std::make_exception_ptr(42);
    EXPECT_EQ(ExceptionReportText(other, nullptr),
              "Exception int  in module " + file + " at 00000000");
    char buffer[16];
    // The fill shows how far the next call writes. With a limit of 12 it stores the 12 characters
    // "Exception EC" and no terminator, so buffer[12] is still '#'.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(FormatExceptionText(converted, nullptr, buffer, 12), 12);
    EXPECT_EQ(std::string(buffer, 13), "Exception EC#");
    EXPECT_EQ(FormatExceptionText(converted, nullptr, buffer, 0), 0);
#ifdef _WIN32
    // An address in the program is made relative to the program's base.
    auto base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    auto code = reinterpret_cast<const void*>(base + 0x1234);
    EXPECT_EQ(ExceptionReportText(converted, code),
              "Exception EConvertError  in module " + file + " at 00001234.\r\nBad number.\r\n");
#endif
}

// Puts the report path into the window-program mode for the test.
struct WindowProgram {
    // Member initializers run before the constructor body, so this holds the mode from before the
    // switch.
    bool was = IsConsoleProgram();
    WindowProgram() {
        SetConsoleProgram(false);
        TakeCapturedMessageBoxes();
        TakeCapturedDebugOutput();
    }
    // Restores the mode also when a failed ASSERT leaves the test early.
    ~WindowProgram() { SetConsoleProgram(was); }
};

TEST(Reports, ShowExceptionBoxAndSilentAbort) {
    // Must come before the WindowProgram object, which turns the console mode off.
    EXPECT_TRUE(IsConsoleProgram()); // the test programs are console programs
    WindowProgram mode;
    // EAbort is the silent exception: it gives neither a box nor a debug line.
    ShowException(std::make_exception_ptr(EAbort("quiet")), nullptr);
    EXPECT_TRUE(TakeCapturedMessageBoxes().empty());
    EXPECT_TRUE(TakeCapturedDebugOutput().empty());

    auto e = std::make_exception_ptr(EStreamWriteError("Disk went away"));
    ShowException(e, nullptr);
    auto boxes = TakeCapturedMessageBoxes();
    // ASSERT rather than EXPECT, because boxes[0] is read below and must exist.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].Wide);
    EXPECT_EQ(boxes[0].CaptionA, "Application Error");
    EXPECT_EQ(boxes[0].Flags, 0x2010u); // task-modal, error icon
    EXPECT_EQ(boxes[0].TextA, ExceptionReportText(e, nullptr));
    EXPECT_EQ(boxes[0].Owner, nullptr);
    auto lines = TakeCapturedDebugOutput();
    ASSERT_EQ(lines.size(), 1u);
    // The line is UTF-16 and the box text is narrow, so the lengths are compared. Equal lengths
    // also show that this line has no thread id in front, which would add at least six characters.
    EXPECT_EQ(lines[0].size(), boxes[0].TextA.size());
}

TEST(MessageBoxSeam, HookGetsTheCallAndGivesTheAnswer) {
    // The answer is shared with other tests, so the earlier one is put back straight after the
    // call.
    int previous = SetCapturedMessageBoxAnswer(7);
    EXPECT_EQ(AppMessageBoxW(nullptr, u"Text \u00e9", u"Slideshow Error", MbIconExclamation), 7);
    SetCapturedMessageBoxAnswer(previous);
    auto boxes = TakeCapturedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Wide);
    EXPECT_EQ(boxes[0].TextW, u"Text \u00e9");
    EXPECT_EQ(boxes[0].CaptionW, u"Slideshow Error");
    EXPECT_EQ(boxes[0].Flags, 0x30u);
}

TEST(DebugOutput, ThreadIdPrefix) {
    // An id that fits in 16 bits gets four digits, a larger one eight: 0xFFFF is the last short
    // form and 0x10000 the first long one, "$00010000".
    const std::pair<uint32_t, const char16_t*> rows[] = {
        {0x1A2B, u"$1A2B hello"}, {0x12345, u"$00012345 hello"}, {0, u"$0000 hello"},
        {0xFFFF, u"$FFFF hello"}, {0x10000, u"$00010000 hello"}, {0xABCDEF01, u"$ABCDEF01 hello"},
    };
    for (auto& [id, line] : rows)
        EXPECT_EQ(FormatDebugLine(id, u"hello"), line);
    TakeCapturedDebugOutput();
    DebugOutput(u"from the test");
    auto lines = TakeCapturedDebugOutput();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], FormatDebugLine(CurrentThreadId(), u"from the test"));
}

TEST(Assertions, FailedAssertionRaisesSilentAbortWithSourceAndLine) {
    TakeCapturedDebugOutput();
    int line = 0;
    try {
        // Names the line of the Assert directly below; the two must stay next to each other or the
        // expected line number is wrong.
        line = __LINE__ + 1;
        Assert(false, "Index out of range");
    } catch (const EAbort& e) {
        std::string expected = "Asseertion with message: 'Index out of range' "
                               "(tyrExceptions_test.cpp, line: " +
                               std::to_string(line) + ")";
        EXPECT_EQ(e.Message(), expected);
        auto lines = TakeCapturedDebugOutput();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), expected.size());
    }
    EXPECT_NO_THROW(Assert(true, "fine"));
    try {
        Assert(false);
    } catch (const EAbort& e) {
        // rfind with position 0 tests for a prefix, which leaves the file and line out of the
        // comparison.
        EXPECT_EQ(e.Message().rfind("Asseertion with message: 'Assertion failure' (", 0), 0u);
    }
    EXPECT_TRUE(TakeCapturedMessageBoxes().empty()); // the running handler shows nothing
}

// Each fails one check and answers the raise address of the EAbort it got.
__attribute__((noinline)) const void* AddressOfFailedAssert() {
    // The function is kept out of line so that its code has an address range of its own, against
    // which the raise address can be tested.
    try {
        Assert(false, "check");
    } catch (const EAbort& e) {
        return e.RaiseAddress();
    }
    return nullptr;
}

__attribute__((noinline)) const void* AddressOfAssertFailed() {
    try {
        AssertFailed("check");
    } catch (const EAbort& e) {
        return e.RaiseAddress();
    }
    return nullptr;
}

// Takes the 1024 bytes after the function's start as its code, so the asserting helpers must stay
// small. The start itself does not count, since a call lies past it. A null address, the helpers'
// answer when nothing was raised, gives false.
bool WithinCodeOf(const void* address, const void* function) {
    auto a = reinterpret_cast<uintptr_t>(address), f = reinterpret_cast<uintptr_t>(function);
    return a > f && a < f + 1024;
}

// Raises nothing itself. The helpers still expect an EAbort, so the assert code has to raise one
// when its handler comes back.
void ReturningHandler(std::string_view, const char*, int) {}

// Reports of a failed check point at the code that checked, whatever handler raises.
TEST(Assertions, RaiseAddressIsInTheAssertingCode) {
    TakeCapturedMessageBoxes();
    struct TRow {
        TAssertHandler Handler;
        const char* Shows;
    } rows[] = {{RaiseAssertion, "the running handler"},
                {ShowAssertionAndAbort, "the early handler"},
                {ReturningHandler, "a handler that returns"}};
    for (const TRow& r : rows) {
        TAssertHandler previous = SetAssertHandler(r.Handler);
        const void* fromAssert = AddressOfFailedAssert();
        const void* fromFailed = AddressOfAssertFailed();
        // Put back before the checks. The helpers catch the EAbort themselves, so this line is
        // reached for the raising handlers too.
        SetAssertHandler(previous);
        EXPECT_TRUE(WithinCodeOf(fromAssert, reinterpret_cast<const void*>(&AddressOfFailedAssert)))
            << r.Shows;
        EXPECT_TRUE(WithinCodeOf(fromFailed, reinterpret_cast<const void*>(&AddressOfAssertFailed)))
            << r.Shows;
        // Guards against an address taken where the handler throws, which would name the same
        // place for each failed check.
        EXPECT_FALSE(WithinCodeOf(fromAssert, reinterpret_cast<const void*>(&RaiseAssertion)))
            << r.Shows;
    }
    TakeCapturedMessageBoxes();
    TakeCapturedDebugOutput();
}

// The registered calls receive no more than a void pointer, so the order is kept in a static that
// they and the test can both reach.
std::vector<int>& CleanUpOrder() {
    static std::vector<int> order;
    return order;
}

void NoteCleanUp(void* data) {
    // The number travels in the pointer value itself; nothing is pointed to and nothing needs
    // freeing.
    CleanUpOrder().push_back(int(reinterpret_cast<intptr_t>(data)));
}

TEST(LastChanceCalls, RunLatestFirstOnceEachAndGuarded) {
    CleanUpOrder().clear();
    RegisterLastChanceCall(NoteCleanUp, reinterpret_cast<void*>(intptr_t(1)));
    uint32_t removed = RegisterLastChanceCall(NoteCleanUp, reinterpret_cast<void*>(intptr_t(2)));
    // Throws in the middle of the pass: the calls registered before it must still run and the
    // exception must not reach the test.
    RegisterLastChanceCall([](void*) { throw EConvertError("raised by a clean-up"); }, nullptr);
    RegisterLastChanceCall(
        [](void*) {
            // A call that registers another: the new one runs in the same pass.
            NoteCleanUp(reinterpret_cast<void*>(intptr_t(3)));
            RegisterLastChanceCall(NoteCleanUp, reinterpret_cast<void*>(intptr_t(4)));
        },
        nullptr);
    uint32_t kept = RegisterLastChanceCall(NoteCleanUp, reinterpret_cast<void*>(intptr_t(5)));
    EXPECT_NE(removed, 0u);
    EXPECT_NE(removed, kept);
    UnregisterLastChanceCall(removed);
    UnregisterLastChanceCall(999999); // unknown: nothing
    RunLastChanceCalls();
    // 5 was registered last and runs first. The next call notes 3 and registers 4, which is now
    // the latest and so follows at once. The throwing call notes nothing, 2 was removed, and 1
    // comes last.
    EXPECT_EQ(CleanUpOrder(), (std::vector<int>{5, 3, 4, 1}));
    // Each ran once: a second run finds nothing.
    RunLastChanceCalls();
    EXPECT_EQ(CleanUpOrder().size(), 4u);
}

TEST(Assertions, EarlyHandlerShowsTheTextInABox) {
    TakeCapturedMessageBoxes();
    TAssertHandler previous = SetAssertHandler(ShowAssertionAndAbort);
    try {
        // Passing a location replaces that of the call; the directory part is dropped, so
        // "/src/dir/unit.cpp" shows as "unit.cpp".
        AssertFailed("early", TSourceLocation{"/src/dir/unit.cpp", 12});
    } catch (const EAbort& e) {
        EXPECT_EQ(e.Message(), "Asseertion with message: 'early' (unit.cpp, line: 12)");
    }
    SetAssertHandler(previous);
    auto boxes = TakeCapturedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].TextA, "Asseertion with message: 'early' (unit.cpp, line: 12)");
    EXPECT_EQ(boxes[0].CaptionA, "");
    // The error icon alone, without the task-modal bit 0x2000 that the exception report adds.
    EXPECT_EQ(boxes[0].Flags, 0x10u);
}

#ifdef _WIN32

// Processor faults in the program's own code arrive as the mapped exceptions, with the
// faulting frame unwound (its destructors run) and the fault repeatable.

struct Cleanup {
    int* counter;
    ~Cleanup() { ++*counter; }
};

// Keeps the compiler from seeing the addresses (and the end of the recursion below).
volatile uintptr_t g_opaque = 0;

__attribute__((noinline)) int ReadAt(uintptr_t address, int* cleanups) {
    // Declared before the access, so it is alive when the fault comes and counts one unwinding of
    // this frame.
    Cleanup c{cleanups};
    return *reinterpret_cast<volatile int*>(address + g_opaque);
}

__attribute__((noinline)) void WriteAt(uintptr_t address, int* cleanups) {
    Cleanup c{cleanups};
    *reinterpret_cast<volatile int*>(address + g_opaque) = 1;
}

TEST(Faults, AccessViolationNamesModuleAccessAndAddress) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string module(path, n);
    // Repeats show that a caught fault leaves the handling ready for the next one.
    for (int round = 0; round < 3; ++round) {
        int cleanups = 0;
        try {
            ReadAt(0x10, &cleanups);
            FAIL() << "no fault";
        } catch (const EAccessViolation& e) {
            std::regex pattern("Access violation at address ([0-9A-F]{8}) in module '(.*)'\\. "
                               "Read of address 00000010");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(e.Message(), m, pattern)) << e.Message();
            EXPECT_EQ(m[2].str(), module); // the whole path
            EXPECT_EQ(e.ExceptionRecord.Code, 0xC0000005u);
            // The address printed in the message, read back as hex, must be the one in the record.
            EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16),
                      reinterpret_cast<uintptr_t>(e.ExceptionRecord.Address));
        }
        EXPECT_EQ(cleanups, 1);
        try {
            WriteAt(0x20, &cleanups);
            FAIL() << "no fault";
        } catch (const EExternal& e) {
            EXPECT_EQ(typeid(e), typeid(EAccessViolation));
            EXPECT_NE(e.Message().find(". Write of address 00000020"), std::string::npos);
            // The report names only the file part and the address relative to the module.
            std::string report = ExceptionReportText(std::current_exception(), e.RaiseAddress());
            // Compares the start of the report and stops before the address, which changes with
            // each build.
            EXPECT_EQ(
                report.rfind("Exception EAccessViolation  in module " + ProgramFile() + " at ", 0),
                0u)
                << report;
        }
        // Both helpers add to the same counter, one for the read and one for the write.
        EXPECT_EQ(cleanups, 2);
    }
}

__attribute__((noinline)) int Divide(int a, int b) {
    // The volatile copies make the division happen at run time instead of being worked out or
    // dropped by the compiler.
    volatile int x = a, y = b;
    return x / y;
}

TEST(Faults, IntegerDivision) {
    try {
        Divide(1, 0);
        FAIL() << "no fault";
    } catch (const EIntError& e) {
        EXPECT_EQ(typeid(e), typeid(EDivByZero));
        EXPECT_EQ(e.Message(), "Division by zero");
    }
    // The most negative value divided by -1 overflows; systems report it as either code.
    try {
        Divide(INT_MIN, -1);
        FAIL() << "no fault";
    } catch (const EIntError& e) {
        EXPECT_TRUE(e.Message() == "Integer overflow" || e.Message() == "Division by zero")
            << e.Message();
    }
    // An ordinary division after the two faults still gives its result, cut towards zero.
    EXPECT_EQ(Divide(7, 2), 3);
}

// Called through a pointer: the compiler takes stack stores and inline assembly for code
// that cannot trap, so a direct call could be proven not to throw and its catch dropped.
void Halt() {
    // A program outside the kernel may not execute hlt, so the processor faults with the
    // privileged-instruction code.
    asm volatile("hlt");
}
void (*volatile g_halt)() = Halt;

void Undefined() {
    // ud2 is defined to raise an invalid-opcode fault, which arrives as 0xC000001D.
    asm volatile("ud2");
}
void (*volatile g_undefined)() = Undefined;

TEST(Faults, PrivilegedAndUndefinedInstructions) {
    try {
        g_halt();
        FAIL() << "no fault";
    } catch (const EPrivilege& e) {
        EXPECT_EQ(e.Message(), "Privileged instruction");
    }
    // A fault without a class of its own keeps its code in the text.
    try {
        g_undefined();
        FAIL() << "no fault";
    } catch (const EExternalException& e) {
        EXPECT_EQ(e.Message(), "External exception c000001d");
    }
}

// Unmasks some x87 faults for the scope of a test (the runtime keeps them all masked).
struct UnmaskedFloatFaults {
    unsigned saved;
    explicit UnmaskedFloatFaults(unsigned faults) {
        // Flags left from earlier arithmetic have to go first, since a pending one would fault as
        // soon as its mask is lifted.
        _clearfp();
        // A zero mask changes nothing and just reads the current control word.
        saved = _controlfp(0, 0);
        // A set bit masks a fault, so clearing the bits given in faults enables those; _MCW_EM
        // keeps the rounding and precision settings out of it.
        _controlfp(saved & ~faults, _MCW_EM);
    }
    ~UnmaskedFloatFaults() {
        // The caught fault's flag is cleared before the old masks return, so it cannot disturb
        // later arithmetic.
        _clearfp();
        _controlfp(saved, _MCW_EM);
    }
};

__attribute__((noinline)) double FloatDivide(double a, double b) {
    volatile double x = a, y = b;
    volatile double r = x / y;
    return r;
}

__attribute__((noinline)) double FloatMultiply(double a, double b) {
    volatile double x = a, y = b;
    // The x87 registers have a wider range than double: 1e300 * 1e300 is 1e600, which still fits
    // there. It overflows when stored into r, and the volatile forces that store inside this
    // function.
    volatile double r = x * y;
    return r;
}

TEST(Faults, FloatingPoint) {
    {
        UnmaskedFloatFaults unmask(_EM_ZERODIVIDE);
        try {
            FloatDivide(1.0, 0.0);
            FAIL() << "no fault";
        } catch (const EMathError& e) {
            EXPECT_EQ(typeid(e), typeid(EZeroDivide));
            EXPECT_EQ(e.Message(), "Floating point division by zero");
        }
    }
    {
        UnmaskedFloatFaults unmask(_EM_OVERFLOW);
        try {
            FloatMultiply(1e300, 1e300);
            FAIL() << "no fault";
        } catch (const EOverflow& e) {
            EXPECT_EQ(e.Message(), "Floating point overflow");
        }
    }
    {
        UnmaskedFloatFaults unmask(_EM_INVALID);
        try {
            // Zero divided by zero counts as an invalid operation, not as a division by zero.
            FloatDivide(0.0, 0.0);
            FAIL() << "no fault";
        } catch (const EInvalidOp& e) {
            EXPECT_EQ(e.Message(), "Invalid floating point operation");
        }
    }
    // Masked again: no fault, the quiet result.
    EXPECT_GT(FloatDivide(1.0, 0.0), 1e308);
    // Many caught faults leave nothing behind on the x87 register stack: further
    // arithmetic that needs every register still computes.
    for (int i = 0; i < 12; ++i) {
        // Twelve rounds are more than the eight x87 registers, so a single register lost per fault
        // would show. The guard is made anew each time because its destructor clears the flags.
        UnmaskedFloatFaults unmask(_EM_ZERODIVIDE);
        EXPECT_THROW(FloatDivide(1.0, 0.0), EZeroDivide);
    }
    volatile double v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The nesting keeps several partial products waiting at once. The result is 8 factorial,
    // 40320, which a damaged register stack would spoil.
    double product = ((v[0] * v[1]) * (v[2] * v[3])) * ((v[4] * v[5]) * (v[6] * v[7]));
    EXPECT_EQ(product, 40320.0);
    EXPECT_EQ(FloatMultiply(1.5, 2.0), 3.0);
}

// Faults that a system function raises and handles within itself must not become the library's
// exceptions, or they would leave these calls instead of letting them return.
TEST(Faults, SystemsOwnFaultsAreLeftToIt) {
    // The system probes the address under its own handler and answers.
    EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<void*>(0x10), 4));
    // OutputDebugString raises a debugger-print exception internally.
    OutputDebugStringA("fault mapping test\n");
}

// Declared ahead because the function calls through the pointer and the pointer starts out holding
// the function.
int Recurse(int depth);
extern int (*volatile g_recurse)(int);

__attribute__((noinline)) int Recurse(int depth) {
    // The block makes each frame large, so the stack runs out sooner; reading it after the call
    // keeps the recursion from becoming a loop.
    volatile char block[512];
    block[0] = static_cast<char>(depth);
    // g_opaque stays 0, so this end is not taken, but the compiler cannot rule it out.
    if (g_opaque == 1)
        return 0;
    return g_recurse(depth + 1) + block[0];
}

int (*volatile g_recurse)(int) = Recurse;

TEST(Faults, StackOverflowInAThread) {
    std::string message;
    int repeats = 0;
    std::thread worker([&] {
        // Runs on the worker itself, before the first overflow, because the preparation belongs to
        // the calling thread.
        InitializeThreadFaultHandling();
        for (int i = 0; i < 2; ++i) {
            try {
                g_recurse(0);
            } catch (const EStackOverflow& e) {
                message = e.Message();
                ++repeats;
            }
            // An overflow uses up the stack's guard page. It is set up again after the catch, when
            // the stack is unwound; without it the second round would end the process instead of
            // raising.
            ResetStackOverflowGuard();
        }
    });
    // message and repeats are written by the worker without a lock, so they may be read only after
    // the join.
    worker.join();
    EXPECT_EQ(message, "Stack overflow");
    EXPECT_EQ(repeats, 2);
}

#endif // _WIN32

} // namespace
