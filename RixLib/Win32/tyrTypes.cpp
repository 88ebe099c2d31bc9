/*
 * Ends the life of the library's objects in a fixed order, counts references without a lock, and
 * supplies text, GUID and byte-copy helpers. A Release that takes the count from 1 to 0 calls
 * Free, which runs BeforeDestruction, Dispose and AfterDispose and only then deletes. An AddRef or
 * Release that meets a count of 0 leaves it there and moves a separate tally, which AfterDispose
 * turns into a failure text. The helpers keep no state between calls, apart from the random engine
 * in NewGuid and the flag in InitializeTypesUnit.
 */
#include "RixLib/Win32/tyrTypes.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <typeinfo>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#endif

const TGuid IID_IUnknown_Common = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const TGuid IID_ICommonObject = {
    0x6A1F3C52, 0x9D0B, 0x4E87, {0xA4, 0x1E, 0x53, 0xC2, 0x7B, 0x90, 0x0D, 0x6F}};

void TCommonObject::Free() {
    BeforeDestruction();
    try {
        Dispose();
    } catch (...) {
        // The object stays alive: its state after a failed Dispose is unknown.
        AssertFailed("Unhandled Exception at \"" + ClassName() + "\" Disposing");
    }
    // The text is taken while the object is whole, because it needs the class name and the tally.
    // It is raised after the delete, so a reported imbalance does not leak the object.
    std::string failure = AfterDispose();
    delete this;
    if (!failure.empty())
        AssertFailed(failure);
}

std::string TCommonObject::ClassName() const {
    // typeid on a polymorphic object gives its dynamic type, so a base-class method names the
    // descendant. The call has to come before destruction starts.
    return ShortClassName(typeid(*this));
}

int32_t TCommonObject::QueryInterface(const TGuid& iid, void** out) {
    if (iid == IID_IUnknown_Common || iid == IID_ICommonObject) {
        // A null out only asks whether the interface is supported, and no reference is taken.
        // Otherwise the pointer stored is a TCommonObject*, so the caller must cast the void* back
        // to that type first.
        if (out) {
            *out = this;
            InterfaceAddRef();
        }
        return 0;
    }
    if (out)
        *out = nullptr;
    return E_NOINTERFACE_Common;
}

int32_t TCommonRefObject::AddRef() {
    // One compare-exchange: a count that another thread drops to 0 meanwhile is never
    // raised back from 0.
    int32_t count = m_count.load(std::memory_order_relaxed);
    // A failed exchange reloads count, so each retry works on the current value and ends as soon
    // as it sees 0.
    while (count != 0) {
        if (m_count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return count + 1;
    }
    // The count is already 0, so the object is being disposed: the call is tallied and answered
    // with 0.
    m_unbalanced.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int32_t TCommonRefObject::Release() {
    int32_t count = m_count.load(std::memory_order_relaxed);
    while (count != 0) {
        // Just one thread can make the step from 1 to 0, so Free runs once. After Free the object
        // is gone, which is why the return value comes from the local count.
        if (m_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
            if (count == 1)
                Free();
            return count - 1;
        }
    }
    m_unbalanced.fetch_sub(1, std::memory_order_relaxed);
    return 0;
}

int32_t IntfAddRef(TCommonRefObject* object) {
    if (!object)
        AssertFailed("(nil)._AddRef call");
    return object->AddRef();
}

int32_t IntfRelease(TCommonRefObject* object) {
    if (!object)
        AssertFailed("(nil)._Release call");
    return object->Release();
}

void TCommonRefObject::BeforeDestruction() {
    // Release arrives here with a count of 0 and passes. A direct Free with the creator's
    // reference still held sees 1 and fails before Dispose, so nothing has been released yet.
    if (m_count.load() > 0)
        AssertFailed("Disposing the Non Zerro Ref Object, possible the \"" + ClassName() +
                     ".Free\" method direct call");
}

std::string TCommonRefObject::AfterDispose() {
    int32_t unbalanced = m_unbalanced.load();
    if (unbalanced == 0)
        return {};
    // std::to_string writes the minus sign itself, so only the plus is added: 2 gives "+2", -1
    // gives "-1".
    std::string count = (unbalanced > 0 ? "+" : "") + std::to_string(unbalanced);
    return "Incorrect RefObject: \"" + ClassName() + "\" methods ._AddRef and ._Release calls (" +
           count + ") throw Disposing";
}

TCommonRefObject::~TCommonRefObject() = default;

// ---- Helpers ---------------------------------------------------------------------------

static const char kHexDigits[] = "0123456789ABCDEF";

// Fills from the right, lowest four bits first: 0xAB with 2 digits writes 'B', then 'A'. Digits
// beyond the width are dropped, so callers pass two per byte of the type.
template <class Char, class Value>
static std::basic_string<Char> FixedHex(Value value, int digits) {
    std::basic_string<Char> text(static_cast<size_t>(digits), Char('0'));
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<size_t>(i)] = static_cast<Char>(kHexDigits[value & 0xF]);
        value = static_cast<Value>(value >> 4);
    }
    return text;
}

WideString HexDigitsW(uint8_t value) {
    return FixedHex<WideChar>(value, 2);
}
WideString HexDigitsW(uint16_t value) {
    return FixedHex<WideChar>(value, 4);
}
WideString HexDigitsW(uint32_t value) {
    return FixedHex<WideChar>(value, 8);
}

template <class Char>
static std::basic_string<Char> VariableHex(uint64_t value, int digits) {
    std::basic_string<Char> text;
    // Zero yields no digits here and depends on the padding below: 0 with 3 digits becomes "000",
    // with 0 digits an empty text.
    while (value != 0) {
        text.insert(text.begin(), static_cast<Char>(kHexDigits[value & 0xF]));
        value >>= 4;
    }
    // Testing digits first keeps a negative width from becoming a huge size_t. A longer number is
    // not cut.
    if (digits > 0 && text.size() < static_cast<size_t>(digits))
        text.insert(text.begin(), static_cast<size_t>(digits) - text.size(), Char('0'));
    return text;
}

WideString IntToHexW(uint64_t value, int digits) {
    return VariableHex<WideChar>(value, digits);
}
AnsiString IntToHexA(uint64_t value, int digits) {
    return VariableHex<char>(value, digits);
}

AnsiString FloatToTextA(double value, int decimals) {
    if (decimals < 0)
        decimals = 0;
    if (decimals > 30)
        decimals = 30;
    // The largest double has 309 digits before the point; with sign, point, 30 decimals and the
    // terminator that is 342 characters, so the limit on decimals keeps the text within the
    // buffer.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    AnsiString text = buffer;
    // Only zeros after a point may go: "2.000" becomes "2." and then "2", while "100" has no point
    // and stays.
    if (text.find('.') != AnsiString::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return text;
}

WideString FloatToTextW(double value, int decimals) {
    AnsiString a = FloatToTextA(value, decimals);
    return WideString(a.begin(), a.end());
}

bool IsRectEmpty(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return left >= right || top >= bottom;
}

// Gives the smallest power of two not below value: for 5 the top bit is 4, which differs from 5,
// so it doubles to 8; 4 stays 4. Zero returns early because __builtin_clz(0) is undefined.
uint32_t HighestPowerOfTwoBelow(uint32_t value) {
    if (value == 0)
        return 0;
    uint32_t high = 1u << (31 - __builtin_clz(value));
    // Above 2^31 the doubling leaves 32 bits: the answer wraps to 0.
    if (high != value)
        high <<= 1;
    return high;
}

WideString GuidToTextW(const TGuid& guid) {
    WideString text = u"{";
    text += HexDigitsW(guid.Data1);
    text += u'-';
    text += HexDigitsW(guid.Data2);
    text += u'-';
    text += HexDigitsW(guid.Data3);
    text += u'-';
    text += HexDigitsW(guid.Data4[0]);
    text += HexDigitsW(guid.Data4[1]);
    text += u'-';
    for (int i = 2; i < 8; ++i)
        text += HexDigitsW(guid.Data4[i]);
    text += u'}';
    return text;
}

TGuid NewGuid() {
    TGuid guid;
#ifdef _WIN32
    GUID g;
    Assert(CoCreateGuid(&g) == S_OK);
    static_assert(sizeof(GUID) == sizeof(TGuid));
    guid.Data1 = g.Data1;
    guid.Data2 = g.Data2;
    guid.Data3 = g.Data3;
    std::memcpy(guid.Data4, g.Data4, 8);
#else
    // Each thread has its own engine, so no lock is needed.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    uint64_t a = engine(), b = engine();
    guid.Data1 = static_cast<uint32_t>(a);
    guid.Data2 = static_cast<uint16_t>(a >> 32);
    guid.Data3 = static_cast<uint16_t>(a >> 48);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<uint8_t>(b >> (i * 8));
    // Overwrites six random bits with the version 4 and variant marks of a random UUID, leaving
    // 122 random bits.
    guid.Data3 = static_cast<uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);
    guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
#endif
    return guid;
}

// The count both copies move: what the caller asked for, cut to what remains on each side.
static int32_t CutCount(int32_t count, int32_t bufferSize, int32_t offset, int32_t textSize,
                        int32_t position) {
    Assert(offset >= 0 && position >= 1);
    // The 64-bit differences may go negative, which ends as 0 below. With a buffer of 5, offset 1,
    // a text of 7, position 2 and count 10, the limits are 4 and 6, so 4 bytes move.
    int64_t inBuffer = static_cast<int64_t>(bufferSize) - offset;
    int64_t inText = static_cast<int64_t>(textSize) - (position - 1);
    int64_t n = count;
    if (n > inBuffer)
        n = inBuffer;
    if (n > inText)
        n = inText;
    return n > 0 ? static_cast<int32_t>(n) : 0;
}

int32_t CopyBufferToString(const void* buffer, int32_t bufferSize, int32_t offset, AnsiString& text,
                           int32_t position, int32_t count) {
    int32_t n = CutCount(count, bufferSize, offset, static_cast<int32_t>(text.size()), position);
    // The text is overwritten in place and never grows. A position past its end gives 0, so the
    // index is not formed then.
    if (n > 0)
        std::memcpy(&text[static_cast<size_t>(position - 1)],
                    static_cast<const char*>(buffer) + offset, static_cast<size_t>(n));
    return n;
}

int32_t CopyStringToBuffer(const AnsiString& text, int32_t position, void* buffer,
                           int32_t bufferSize, int32_t offset, int32_t count) {
    int32_t n = CutCount(count, bufferSize, offset, static_cast<int32_t>(text.size()), position);
    if (n > 0)
        std::memcpy(static_cast<char*>(buffer) + offset, text.data() + (position - 1),
                    static_cast<size_t>(n));
    return n;
}

void FillBytesAt(void* buffer, size_t offset, size_t count, uint8_t value) {
    // With a count of 0 the pointer is not used at all, so it may be null.
    if (count)
        std::memset(static_cast<char*>(buffer) + offset, value, count);
}

void CopyBytesAt(void* target, size_t targetOffset, const void* source, size_t sourceOffset,
                 size_t count) {
    if (count)
        std::memmove(static_cast<char*>(target) + targetOffset,
                     static_cast<const char*>(source) + sourceOffset, count);
}

bool CompareBytes(const void* a, const void* b, size_t count) {
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    // Compares four bytes at a time, then the rest singly: 11 bytes are two words and three tail
    // bytes. Loading through memcpy lets the ranges start at any alignment; a count of 0 is equal.
    size_t words = count / 4;
    for (size_t i = 0; i < words; ++i) {
        uint32_t wa, wb;
        std::memcpy(&wa, pa + i * 4, 4);
        std::memcpy(&wb, pb + i * 4, 4);
        if (wa != wb)
            return false;
    }
    for (size_t i = words * 4; i < count; ++i)
        if (pa[i] != pb[i])
            return false;
    return true;
}

void InitializeTypesUnit() {
#ifdef _WIN32
    static bool done = false;
    if (done)
        return;
    // Set before the work, so a second call neither repeats the DPI call nor adds another COM
    // initialisation.
    done = true;
    // Looked up by name: older systems lack it.
    HMODULE user32 = GetModuleHandleA("user32.dll");
    if (!user32)
        user32 = LoadLibraryA("user32.dll");
    if (user32) {
        using TSetProcessDPIAware = BOOL(WINAPI*)();
        auto proc = reinterpret_cast<TSetProcessDPIAware>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
        if (proc)
            proc();
    }
    CoInitialize(nullptr);
#endif
}

void FinalizeTypesUnit() {
#ifdef _WIN32
    // Balances the CoInitialize of InitializeTypesUnit, so it belongs on the same thread.
    CoUninitialize();
#endif
}
