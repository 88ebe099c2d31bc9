/*
 * Reads and writes registry values in two layers. A gate turns each operation into Windows
 * registry calls and reduces their results to true or false; TRegistry holds at most one open key
 * and works through the gate it was given. The ANSI gate converts names but passes value data on
 * as bytes, so TRegistry asks IsWide how string data is encoded. Reading goes from ReadString
 * through ReadBinary and ReadValue to GetDataSize, and the write methods end in WriteValue.
 */
#include "RixLib/Win32/winRegistry.h"

#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winWndAPI.h"

#include <algorithm>
#include <cstring>

namespace {

// Works because wchar_t is 16 bits on Windows, like char16_t. The pointer is into the text's own
// buffer and lasts only while the text lives unchanged.
const wchar_t* W(const WideString& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

bool Ok(LONG result) {
    return result == ERROR_SUCCESS;
}

// Indexed by the mode of TRegistry::OpenKey, which checks the mode against this array's size
// first.
constexpr REGSAM AccessByMode[] = {KEY_READ, KEY_WRITE, KEY_ALL_ACCESS};
// The registry's own bound on a key name, plus its zero.
constexpr DWORD MaxKeyNameChars = 16384;
constexpr DWORD AnsiKeyNameChars = 255;

typedef LONG(WINAPI* TRegSaveKeyExW)(HKEY, LPCWSTR, LPSECURITY_ATTRIBUTES, DWORD);

// Looked up once at run time, so the program still loads where advapi32 lacks the function. The
// result is then null, and the caller has to test it.
TRegSaveKeyExW SaveKeyExEntry() {
    static TRegSaveKeyExW entry = reinterpret_cast<TRegSaveKeyExW>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("advapi32.dll"), "RegSaveKeyExW")));
    return entry;
}

// Copies converted text into a caller's buffer of capacity characters (one kept for the
// zero); false when it does not fit.
bool CopyToBuffer(const WideString& text, char16_t* buffer, DWORD& length, DWORD capacity) {
    if (text.size() + 1 > capacity)
        return false;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    // The length leaves out the zero, as the registry functions report it. Capacity is passed by
    // value, so a caller may give the same variable for both.
    length = static_cast<DWORD>(text.size());
    return true;
}

} // namespace

WideString WideTextOfRegData(const uint8_t* data, size_t size) {
    // An odd last byte is dropped: 3 bytes give 3 / 2 = 1 character.
    WideString text(size / 2, u'\0');
    // Data of size 0 may come with a null pointer, which memcpy must not be given.
    if (!text.empty())
        std::memcpy(text.data(), data, text.size() * 2);
    size_t zero = text.find(u'\0');
    if (zero != WideString::npos)
        text.resize(zero);
    return text;
}

AnsiString AnsiTextOfRegData(const uint8_t* data, size_t size) {
    AnsiString text(reinterpret_cast<const char*>(data), size);
    size_t zero = text.find('\0');
    if (zero != AnsiString::npos)
        text.resize(zero);
    return text;
}

// ---- TRegApiGate -----------------------------------------------------------------------

bool TRegApiGate::EnumKey(HKEY key, DWORD index, DWORD& nameLength, char16_t* name) {
    return Ok(RegEnumKeyExW(key, index, reinterpret_cast<wchar_t*>(name), &nameLength, nullptr,
                            nullptr, nullptr, nullptr));
}

bool TRegApiGate::EnumKeyName(HKEY key, DWORD index, WideString& name) {
    // Room for a 255-character name and its zero, so such names need a single call.
    name.assign(260, u'\0');
    // The registry names are bounded, so two growths reach any name; the bound keeps a
    // registry that keeps reporting more data from looping here.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Set again on each pass, because the call overwrites it.
        DWORD length = static_cast<DWORD>(name.size());
        LONG result = RegEnumKeyExW(key, index, reinterpret_cast<wchar_t*>(name.data()), &length,
                                    nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_SUCCESS) {
            name.resize(std::min<size_t>(length, name.size()));
            return true;
        }
        if (result != ERROR_MORE_DATA)
            break;
        // With a buffer of 260, a reported length of 300 asks for 301, while one below 260 says
        // nothing useful and asks for the maximum.
        DWORD grown = length + 1 > name.size() ? length + 1 : MaxKeyNameChars;
        if (grown <= name.size())
            break;
        name.assign(grown, u'\0');
    }
    name.clear();
    return false;
}

// An existing key is opened rather than refused, and the result does not tell which happened. The
// caller owns the returned handle and closes it with CloseKey.
bool TRegApiGate::CreateKey(HKEY root, const WideString& subKey, HKEY& key, REGSAM access) {
    return Ok(RegCreateKeyExW(root, W(subKey), 0, nullptr, 0, access, nullptr, &key, nullptr));
}

// On the NT family Windows refuses a key that still has sub-keys, so a tree has to be deleted from
// its leaves upwards.
bool TRegApiGate::DeleteKey(HKEY key, const WideString& subKey) {
    return Ok(RegDeleteKeyW(key, W(subKey)));
}

bool TRegApiGate::OpenKey(HKEY root, const WideString& subKey, HKEY& key, REGSAM access) {
    return Ok(RegOpenKeyExW(root, W(subKey), 0, access, &key));
}

void TRegApiGate::CloseKey(HKEY key) {
    RegCloseKey(key);
}

// Whichever function is used, Windows requires the backup privilege and a file that does not exist
// yet.
bool TRegApiGate::SaveKey(HKEY key, const WideString& fileName) {
    TRegSaveKeyExW saveEx = SaveKeyExEntry();
    if (saveEx && WindowsVersionIn(WinXPAndLaterSet))
        return Ok(saveEx(key, W(fileName), nullptr, REG_STANDARD_FORMAT));
    return Ok(RegSaveKeyW(key, W(fileName), nullptr));
}

bool TRegApiGate::EnumValue(HKEY key, DWORD index, uint8_t* data, DWORD* dataSize, DWORD* type,
                            DWORD& nameLength, char16_t* name) {
    return Ok(RegEnumValueW(key, index, reinterpret_cast<wchar_t*>(name), &nameLength, nullptr,
                            type, data, dataSize));
}

bool TRegApiGate::DeleteValue(HKEY key, const WideString& name) {
    return Ok(RegDeleteValueW(key, W(name)));
}

bool TRegApiGate::QueryValue(HKEY key, const WideString& name, DWORD* dataSize, uint8_t* data,
                             DWORD* type) {
    return Ok(RegQueryValueExW(key, W(name), nullptr, type, data, dataSize));
}

bool TRegApiGate::SetValue(HKEY key, const WideString& name, DWORD dataSize, const uint8_t* data,
                           DWORD type) {
    return SetValueW(key, name, dataSize, data, type);
}

// Not virtual, so a call on the ANSI gate still reaches the wide function, and string data must
// then be UTF-16.
bool TRegApiGate::SetValueW(HKEY key, const WideString& name, DWORD dataSize, const uint8_t* data,
                            DWORD type) {
    return Ok(RegSetValueExW(key, W(name), 0, type, data, dataSize));
}

// ---- TRegApiGate9x ---------------------------------------------------------------------

bool TRegApiGate9x::EnumKey(HKEY key, DWORD index, DWORD& nameLength, char16_t* name) {
    char buffer[AnsiKeyNameChars];
    DWORD length = AnsiKeyNameChars;
    if (!Ok(RegEnumKeyExA(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr)))
        return false;
    // When the converted name does not fit, the caller's buffer and nameLength are left as they
    // were.
    return CopyToBuffer(AnsiToWideText(buffer, static_cast<int32_t>(length)), name, nameLength,
                        nameLength);
}

bool TRegApiGate9x::CreateKey(HKEY root, const WideString& subKey, HKEY& key, REGSAM access) {
    return Ok(RegCreateKeyExA(root, WideToAnsiText(subKey).c_str(), 0, nullptr, 0, access, nullptr,
                              &key, nullptr));
}

bool TRegApiGate9x::DeleteKey(HKEY key, const WideString& subKey) {
    return Ok(RegDeleteKeyA(key, WideToAnsiText(subKey).c_str()));
}

bool TRegApiGate9x::OpenKey(HKEY root, const WideString& subKey, HKEY& key, REGSAM access) {
    return Ok(RegOpenKeyExA(root, WideToAnsiText(subKey).c_str(), 0, access, &key));
}

bool TRegApiGate9x::EnumValue(HKEY key, DWORD index, uint8_t* data, DWORD* dataSize, DWORD* type,
                              DWORD& nameLength, char16_t* name) {
    AnsiString buffer(nameLength + 1, '\0');
    DWORD length = nameLength;
    if (!Ok(RegEnumValueA(key, index, buffer.data(), &length, nullptr, type, data, dataSize)))
        return false;
    // The data, its size and its type may already be filled in when the name turns out not to fit,
    // so they count only on true.
    return CopyToBuffer(AnsiToWideText(buffer.data(), static_cast<int32_t>(length)), name,
                        nameLength, nameLength);
}

bool TRegApiGate9x::DeleteValue(HKEY key, const WideString& name) {
    return Ok(RegDeleteValueA(key, WideToAnsiText(name).c_str()));
}

// For string types the ANSI function returns ANSI text and counts its size in that form, which is
// why ReadString decodes according to IsWide.
bool TRegApiGate9x::QueryValue(HKEY key, const WideString& name, DWORD* dataSize, uint8_t* data,
                               DWORD* type) {
    return Ok(RegQueryValueExA(key, WideToAnsiText(name).c_str(), nullptr, type, data, dataSize));
}

bool TRegApiGate9x::SetValue(HKEY key, const WideString& name, DWORD dataSize, const uint8_t* data,
                             DWORD type) {
    return Ok(RegSetValueExA(key, WideToAnsiText(name).c_str(), 0, type, data, dataSize));
}

TRegApiGate& WideRegApiGate() {
    static TRegApiGate gate;
    return gate;
}

TRegApiGate9x& AnsiRegApiGate() {
    static TRegApiGate9x gate;
    return gate;
}

// Decided anew on each call, while a TRegistry keeps the gate it got at construction.
TRegApiGate& RegApiGate() {
    if (WindowsVersionIn(AnsiFileApiSet))
        return AnsiRegApiGate();
    return WideRegApiGate();
}

// ---- TRegistry -------------------------------------------------------------------------

TRegistry::~TRegistry() {
    Dispose();
}

// May be called repeatedly, since CloseKey does nothing once the key is closed.
void TRegistry::Dispose() {
    CloseKey();
}

// Works on a local handle, so a key already open in this object stays open. Call OpenKey
// afterwards to use the new key.
bool TRegistry::CreateKey(HKEY root, const WideString& subKey) {
    HKEY key = nullptr;
    if (!m_gate->CreateKey(root, subKey, key, KEY_ALL_ACCESS))
        return false;
    m_gate->CloseKey(key);
    return true;
}

bool TRegistry::OpenKey(HKEY root, const WideString& subKey, uint8_t mode) {
    // Closed before the mode is checked, so an invalid mode also leaves no key open.
    CloseKey();
    if (mode >= std::size(AccessByMode))
        return false;
    return OpenKeyWithAccess(root, subKey, AccessByMode[mode]);
}

bool TRegistry::OpenKeyWithAccess(HKEY root, const WideString& subKey, REGSAM access) {
    CloseKey();
    HKEY key = nullptr;
    m_keyOpen = m_gate->OpenKey(root, subKey, key, access);
    // Keeps m_key null whenever m_keyOpen is false, so a failed open never leaves a stale handle.
    m_key = m_keyOpen ? key : nullptr;
    return m_keyOpen;
}

void TRegistry::CloseKey() {
    if (m_keyOpen)
        m_gate->CloseKey(m_key);
    m_keyOpen = false;
    m_key = nullptr;
}

int32_t TRegistry::GetDataSize(const WideString& name) {
    if (!m_keyOpen)
        return -1;
    DWORD size = 0;
    // Without a data pointer Windows reports just the size in bytes. A size of 0 is an existing
    // empty value, so callers test for a negative result.
    if (!m_gate->QueryValue(m_key, name, &size, nullptr, nullptr))
        return -1;
    return static_cast<int32_t>(size);
}

// The stored type is not checked, and the text is empty on failure.
bool TRegistry::ReadString(const WideString& name, WideString& value) {
    value.clear();
    std::vector<uint8_t> data;
    if (!ReadBinary(name, data))
        return false;
    if (m_gate->IsWide())
        value = WideTextOfRegData(data.data(), data.size());
    else {
        AnsiString text = AnsiTextOfRegData(data.data(), data.size());
        value = AnsiToWideText(text.data(), static_cast<int32_t>(text.size()));
    }
    return true;
}

bool TRegistry::ReadBinary(const WideString& name, std::vector<uint8_t>& bytes) {
    DWORD type = 0;
    return ReadValue(name, type, bytes);
}

bool TRegistry::ReadValue(const WideString& name, DWORD& type, std::vector<uint8_t>& bytes) {
    bytes.clear();
    type = REG_NONE;
    int32_t size = GetDataSize(name);
    if (size < 0)
        return false;
    bytes.resize(static_cast<size_t>(size));
    DWORD returned = static_cast<DWORD>(size);
    // The value may change after its size was asked. If it no longer fits the buffer the call
    // fails, and the partial bytes are discarded.
    if (!m_gate->QueryValue(m_key, name, &returned, bytes.empty() ? nullptr : bytes.data(),
                            &type)) {
        bytes.clear();
        return false;
    }
    // Cuts the bytes when the value has shrunk. The minimum matters for an empty buffer: a call
    // with a null pointer can report a size without copying anything.
    bytes.resize(std::min<size_t>(returned, bytes.size()));
    return true;
}

bool TRegistry::WriteValue(const WideString& name, DWORD type, DWORD dataSize,
                           const uint8_t* data) {
    if (!m_keyOpen)
        return false;
    return m_gate->SetValue(m_key, name, dataSize, data, type);
}

bool TRegistry::WriteBinary(const WideString& name, const std::vector<uint8_t>& bytes) {
    return WriteValue(name, REG_BINARY, static_cast<DWORD>(bytes.size()), bytes.data());
}

// The size is in bytes and includes the zero: "x" takes (1 + 1) * 2 = 4 bytes wide and 2 in ANSI.
bool TRegistry::WriteString(const WideString& name, const WideString& value) {
    if (m_gate->IsWide())
        return WriteValue(name, REG_SZ, static_cast<DWORD>((value.size() + 1) * 2),
                          reinterpret_cast<const uint8_t*>(value.c_str()));
    AnsiString ansi = WideToAnsiText(value);
    return WriteValue(name, REG_SZ, static_cast<DWORD>(ansi.size() + 1),
                      reinterpret_cast<const uint8_t*>(ansi.c_str()));
}

bool TRegistry::DeleteValue(const WideString& name) {
    if (!m_keyOpen)
        return false;
    return m_gate->DeleteValue(m_key, name);
}

bool TRegistry::ValueExists(const WideString& name) {
    if (!m_keyOpen)
        return false;
    // Asks for nothing but the result. It is also false when the key was opened without query
    // rights, as with KEY_WRITE, so false alone does not prove the value is absent.
    return m_gate->QueryValue(m_key, name, nullptr, nullptr, nullptr);
}
