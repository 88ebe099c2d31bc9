// Root classes of the library: TCommonObject (disposal under a guard), TCommonRefObject
// (thread-safe reference count) and TCommonInterfacedObject, plus small shared helpers.
// Platform-neutral; the unit's start-up work (DPI awareness, COM) is done on Windows only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Texts are UTF-16 throughout; 8-bit strings appear only at the edges (ANSI Windows
// calls, UTF-8 bytes).
using WideChar = char16_t;
using WideString = std::u16string;
using WideStringView = std::u16string_view;
using AnsiString = std::string;

// Root of the library's classes. Dispose releases what the object owns; an override
// releases its own things and then calls the inherited Dispose. Objects whose class
// overrides Dispose are freed through Free (or held in TOwned), so that Dispose runs while
// the whole object is still alive; a Dispose that raises turns into the assertion
// "Unhandled Exception at "TClass" Disposing" and the object is not freed.
class TCommonObject {
public:
    TCommonObject() = default;
    TCommonObject(const TCommonObject&) = delete;
    TCommonObject& operator=(const TCommonObject&) = delete;
    virtual ~TCommonObject() = default;

    virtual void Dispose() {}

    // The destroy path: BeforeDestruction, Dispose under the guard, then delete.
    void Free();

    // The class name of the most derived class, without namespaces ("TStringList").
    std::string ClassName() const;

protected:
    // Runs before Dispose; the reference-counted root checks its count here.
    virtual void BeforeDestruction() {}
};

// Frees an object through TCommonObject::Free; nullptr is allowed.
inline void FreeObject(TCommonObject* object) {
    if (object)
        object->Free();
}

template <class T>
void FreeAndNil(T*& object) {
    T* o = object;
    object = nullptr;
    FreeObject(o);
}

struct TFreeDeleter {
    void operator()(TCommonObject* object) const { FreeObject(object); }
};

// Sole ownership of a TCommonObject, freed through Free.
template <class T>
using TOwned = std::unique_ptr<T, TFreeDeleter>;

// A TCommonObject with a reference count that starts at 1 (the creator's reference).
// AddRef and Release may be called from any thread; the object is freed on the thread
// that drops the last reference.
class TCommonRefObject : public TCommonObject {
public:
    TCommonRefObject() = default;
    int32_t AddRef();
    int32_t Release();
    int32_t RefCount() const { return m_count.load(std::memory_order_acquire); }

    // Checks the count after construction (the assertion of a count of 0 or below).
    void AfterConstruction();

protected:
    ~TCommonRefObject() override;
    void BeforeDestruction() override;

private:
    std::atomic<int32_t> m_count{1};
    std::atomic<int32_t> m_unbalanced{0};
};

// Base of reference-counted objects handed out through further interfaces.
class TCommonInterfacedObject : public TCommonRefObject {};

// A counted reference to a TCommonRefObject: copying takes a reference, destruction drops
// one. Adopt takes over a reference the caller already holds (such as the creator's).
template <class T>
class TRef {
public:
    TRef() = default;
    TRef(std::nullptr_t) {}
    TRef(const TRef& other) : m_object(other.m_object) {
        if (m_object)
            m_object->AddRef();
    }
    TRef(TRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <class U>
    TRef(const TRef<U>& other) : m_object(other.Get()) {
        if (m_object)
            m_object->AddRef();
    }
    ~TRef() { Reset(); }
    TRef& operator=(TRef other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    static TRef Adopt(T* object) {
        TRef r;
        r.m_object = object;
        return r;
    }
    static TRef Share(T* object) {
        if (object)
            object->AddRef();
        return Adopt(object);
    }

    void Reset() {
        if (T* o = std::exchange(m_object, nullptr))
            o->Release();
    }
    // Gives up the reference without dropping it.
    T* Detach() { return std::exchange(m_object, nullptr); }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const TRef& other) const { return m_object == other.m_object; }

private:
    T* m_object = nullptr;
};

// Creates a reference-counted object and adopts the creator's reference.
template <class T, class... Args>
TRef<T> MakeRef(Args&&... args) {
    return TRef<T>::Adopt(new T(std::forward<Args>(args)...));
}

// Small helpers (pure functions).
WideString HexDigitsW(uint8_t value);
WideString HexDigitsW(uint16_t value);
WideString HexDigitsW(uint32_t value);
WideString IntToHexW(uint64_t value, int digits);
AnsiString IntToHexA(uint64_t value, int digits);
WideString FloatToTextW(double value, int decimals);
AnsiString FloatToTextA(double value, int decimals);
bool IsRectEmpty(int32_t left, int32_t top, int32_t right, int32_t bottom);
inline int32_t MinInt(int32_t a, int32_t b) {
    return a < b ? a : b;
}
uint32_t HighestPowerOfTwoBelow(uint32_t value);
// Signed 32-bit difference first minus second, with wrap-around (tick counts).
inline int32_t TickDistance(uint32_t first, uint32_t second) {
    return static_cast<int32_t>(first - second);
}
