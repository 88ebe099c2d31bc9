#include "RixLib/Win32/tyrTypes.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

void TCommonObject::Free() {
    BeforeDestruction();
    try {
        Dispose();
    } catch (...) {
        AssertFailed("Unhandled Exception at \"" + ClassName() + "\" Disposing");
    }
    delete this;
}

std::string TCommonObject::ClassName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

int32_t TCommonRefObject::AddRef() {
    int32_t count = m_count.load(std::memory_order_relaxed);
    while (count != 0) {
        if (m_count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return count + 1;
    }
    m_unbalanced.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int32_t TCommonRefObject::Release() {
    int32_t count = m_count.load(std::memory_order_relaxed);
    while (count != 0) {
        if (m_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
            if (count == 1)
                Free();
            return count - 1;
        }
    }
    m_unbalanced.fetch_sub(1, std::memory_order_relaxed);
    return 0;
}

void TCommonRefObject::AfterConstruction() {
    if (m_count.load() <= 0)
        AssertFailed("Incorrect RefObject: \"" + ClassName() +
                     "\" contruction COUNT, possible INHERITED CREATE is not call or too many "
                     "_Release calls");
}

void TCommonRefObject::BeforeDestruction() {
    if (m_count.load() > 0)
        AssertFailed("Disposing the Non Zerro Ref Object, possible the \"" + ClassName() +
                     ".Free\" method direct call");
}

TCommonRefObject::~TCommonRefObject() = default;
