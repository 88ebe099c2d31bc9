// Root classes of the library: TCommonObject (disposal under a guard), TCommonRefObject
// (thread-safe reference count) and TCommonInterfacedObject, plus small shared helpers.
// Platform-neutral; the unit's start-up work (DPI awareness, COM) is done on Windows only.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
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

// A GUID in the Windows layout.
struct TGuid {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
    bool operator==(const TGuid&) const = default;
};
// The interface ids TCommonObject answers to.
extern const TGuid IID_IUnknown_Common;
extern const TGuid IID_ICommonObject;
constexpr int32_t E_NOINTERFACE_Common = static_cast<int32_t>(0x80004002u);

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

    // The interface side, in COM's manner: 0 for IUnknown and ICommonObject, with this object
    // in out and one reference taken for it (counted on a reference-counted object only);
    // E_NOINTERFACE and nil otherwise. A plain object does not count references: both calls
    // give 1.
    int32_t QueryInterface(const TGuid& iid, void** out);
    int32_t AddRefNoCount() { return 1; }
    int32_t ReleaseNoCount() { return 1; }
    // ICommonObject.QueryObject: true and the object when it is a T or a descendant.
    template <class T>
    bool QueryObject(T*& out) {
        out = dynamic_cast<T*>(this);
        return out != nullptr;
    }

protected:
    // The reference a successful query hands out with the interface.
    virtual int32_t InterfaceAddRef() { return AddRefNoCount(); }
    // Runs before Dispose; the reference-counted root checks its count here.
    virtual void BeforeDestruction() {}
    // Runs after Dispose succeeded, before the object is deleted; a text it returns is
    // failed as an assertion once the object is gone.
    virtual std::string AfterDispose() { return {}; }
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

protected:
    ~TCommonRefObject() override;
    int32_t InterfaceAddRef() override { return AddRef(); }
    void BeforeDestruction() override;
    std::string AfterDispose() override;

private:
    std::atomic<int32_t> m_count{1};
    std::atomic<int32_t> m_unbalanced{0};
};

// The interface's counting entries for a reference that may be nil (a member call on a nil
// object is not possible in C++): AddRef or Release of the object; nil is the failed
// assertion "(nil)._AddRef call" or "(nil)._Release call".
int32_t IntfAddRef(TCommonRefObject* object);
int32_t IntfRelease(TCommonRefObject* object);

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

// A method reference: the code and the object it is bound to.
struct TMethod {
    const void* Code = nullptr;
    const void* Data = nullptr;
};
inline bool SameMethod(const TMethod& a, const TMethod& b) {
    return a.Code == b.Code && a.Data == b.Data;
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

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
WideString GuidToTextW(const TGuid& guid);
// A new GUID (CoCreateGuid on Windows, random bits on the host); a failure is the
// assertion "Assertion failure".
TGuid NewGuid();

// Copies up to count bytes from buffer (bufferSize bytes) at the 0-based offset into the
// existing text at the 1-based position; the count is cut to what remains in the buffer and
// in the text. Returns the count copied. A negative offset or a position below 1 is the
// assertion "Assertion failure".
int32_t CopyBufferToString(const void* buffer, int32_t bufferSize, int32_t offset, AnsiString& text,
                           int32_t position, int32_t count);
// The reverse copy: from the text at the 1-based position into buffer at the offset.
int32_t CopyStringToBuffer(const AnsiString& text, int32_t position, void* buffer,
                           int32_t bufferSize, int32_t offset, int32_t count);
// Fill or move (overlap allowed) a byte range at offsets of buffers.
void FillBytesAt(void* buffer, size_t offset, size_t count, uint8_t value);
void CopyBytesAt(void* target, size_t targetOffset, const void* source, size_t sourceOffset,
                 size_t count);
// Whether two byte ranges of count bytes are equal.
bool CompareBytes(const void* a, const void* b, size_t count);

// Runs `leave` when the scope ends, however it ends. While an exception unwinds, a second
// failure in `leave` gives way to the first, which is the one the caller must see.
template <class F>
class TOnLeave {
public:
    explicit TOnLeave(F leave) : m_leave(std::move(leave)) {}
    TOnLeave(const TOnLeave&) = delete;
    TOnLeave& operator=(const TOnLeave&) = delete;
    ~TOnLeave() noexcept(false) {
        if (std::uncaught_exceptions() <= m_unwinding) {
            m_leave();
            return;
        }
        try {
            m_leave();
        } catch (...) {
        }
    }

private:
    F m_leave;
    int m_unwinding = std::uncaught_exceptions();
};

// The unit's start-up work: makes the process DPI-aware (SetProcessDPIAware looked up in
// user32.dll) and initialises COM for the calling (main) thread; FinalizeTypesUnit
// uninitialises COM. Windows only; nothing on the host. Called once by the main program.
void InitializeTypesUnit();
void FinalizeTypesUnit();
