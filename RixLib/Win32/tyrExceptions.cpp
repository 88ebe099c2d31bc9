#include "RixLib/Win32/tyrExceptions.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

const std::string& Exception::Message() const {
    if (!m_hasMessage) {
        m_message = DefaultMessage();
        m_hasMessage = true;
    }
    return m_message;
}

const char* Exception::what() const noexcept {
    return Message().c_str();
}

std::string Exception::ClassName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string TCommonException::DefaultMessage() const {
    return "Orvane Exception: \"" + ClassName() + "\"";
}

static std::string SourceFileName(const char* path) {
    std::string_view p(path);
    auto slash = p.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

void AssertFailed(std::string_view message, TSourceLocation where) {
    std::string text = "Asseertion with message: '";
    text += message;
    text += "' (" + SourceFileName(where.File) + ", line: " + std::to_string(where.Line) + ")";
    throw EAbort(text);
}

void Assert(bool condition, std::string_view message, TSourceLocation where) {
    if (!condition)
        AssertFailed(message, where);
}

void RaiseLastOsError() {
    throw EOSError("A call to an OS function failed", 0);
}
