// TMethodOf: a typed method reference (code and the object it is bound to), the library's
// handler type for events, hooks, timers and input decoders. Platform-neutral. Two
// references are equal when both the code and the object are, so a handler can be removed
// by handing in the same reference that registered it. Lambdas with captures are left out:
// a handler is always a member function bound to a live object, or a plain function.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <utility>

template <class Sig>
class TMethodOf;

template <class R, class... A>
class TMethodOf<R(A...)> {
public:
    using TCode = R (*)(void* data, A... args);

    TMethodOf() = default;
    TMethodOf(TCode code, void* data) : m_code(code), m_data(data) {}

    // A member function of T (or of a base of T) bound to the object.
    template <auto Fn, class T>
    static TMethodOf Bind(T* object) {
        return TMethodOf(&CallMember<Fn, T>, object);
    }
    // A plain function R (*)(A...); the object is nil.
    template <R (*Fn)(A...)>
    static TMethodOf Function() {
        return TMethodOf(&CallFunction<Fn>, nullptr);
    }

    // Calling an unset reference is the caller's fault; check with the bool conversion.
    R operator()(A... args) const { return m_code(m_data, std::forward<A>(args)...); }
    explicit operator bool() const { return m_code != nullptr; }
    bool operator==(const TMethodOf& other) const {
        return m_code == other.m_code && m_data == other.m_data;
    }

    TCode Code() const { return m_code; }
    void* Data() const { return m_data; }
    TMethod Raw() const { return {reinterpret_cast<const void*>(m_code), m_data}; }

private:
    template <auto Fn, class T>
    static R CallMember(void* data, A... args) {
        return (static_cast<T*>(data)->*Fn)(std::forward<A>(args)...);
    }
    template <R (*Fn)(A...)>
    static R CallFunction(void*, A... args) {
        return Fn(std::forward<A>(args)...);
    }

    TCode m_code = nullptr;
    void* m_data = nullptr;
};
