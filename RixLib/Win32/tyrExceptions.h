// Exception classes, runtime-fault mapping, the library's TCommonException with its default
// message, assertions and the report of an exception nobody handled. The classes and
// Assert are platform-neutral; the fault mapping and the reports use Windows on the target.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// Root of every exception of the system. The message is 8-bit text.
class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::string message) : m_message(std::move(message)), m_hasMessage(true) {}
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

protected:
    virtual std::string DefaultMessage() const { return {}; }

private:
    mutable std::string m_message;
    mutable bool m_hasMessage = false;
};

// Declares an exception class that adds nothing to its base.
#define RIX_DECLARE_EXCEPTION(Name, Base)                                                          \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
    };

RIX_DECLARE_EXCEPTION(EAbort, Exception)
RIX_DECLARE_EXCEPTION(EHeapException, Exception)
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
RIX_DECLARE_EXCEPTION(ED3DError, TCommonException)
RIX_DECLARE_EXCEPTION(EJPEG, TCommonException)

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
// "Asseertion with message: '<message>' (<file>, line: <line>)".
void Assert(bool condition, std::string_view message = "Assertion failure",
            TSourceLocation where = TSourceLocation::Current());
[[noreturn]] void AssertFailed(std::string_view message,
                               TSourceLocation where = TSourceLocation::Current());

// Reads the thread's last error and raises EOSError with the system's text.
[[noreturn]] void RaiseLastOsError();
