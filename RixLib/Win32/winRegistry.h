// The registry wrapper: TRegistry opens one key at a time and reads and writes its values
// through a registry gate (TRegApiGate over the wide functions, TRegApiGate9x over the ANSI
// ones, converting names and string data). Windows-bound.
// Contract: nothing raises; every operation reports failure by its result (an operation on
// values without an open key is false, GetDataSize -1). Any thread, one object per thread.
#pragma once

#include <windows.h>

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

// "ok" results: the Windows call returned ERROR_SUCCESS.
class TRegApiGate : public TCommonObject {
public:
    virtual bool IsWide() { return true; }
    // Into the caller's buffer of nameLength characters; nameLength becomes the name's length.
    virtual bool EnumKey(HKEY key, DWORD index, DWORD& nameLength, char16_t* name);
    // The index-th sub-key's name, of any length up to the registry's 16383 characters.
    bool EnumKeyName(HKEY key, DWORD index, WideString& name);
    virtual bool CreateKey(HKEY root, const WideString& subKey, HKEY& key, REGSAM access);
    virtual bool DeleteKey(HKEY key, const WideString& subKey);
    virtual bool OpenKey(HKEY root, const WideString& subKey, HKEY& key, REGSAM access);
    void CloseKey(HKEY key);
    bool SaveKey(HKEY key, const WideString& fileName);
    // data, dataSize and type may each be absent; nameLength is in characters.
    virtual bool EnumValue(HKEY key, DWORD index, uint8_t* data, DWORD* dataSize, DWORD* type,
                           DWORD& nameLength, char16_t* name);
    virtual bool DeleteValue(HKEY key, const WideString& name);
    // dataSize, data and type may each be absent (data needs dataSize).
    virtual bool QueryValue(HKEY key, const WideString& name, DWORD* dataSize, uint8_t* data,
                            DWORD* type);
    virtual bool SetValue(HKEY key, const WideString& name, DWORD dataSize, const uint8_t* data,
                          DWORD type);
    bool SetValueW(HKEY key, const WideString& name, DWORD dataSize, const uint8_t* data,
                   DWORD type);
};

class TRegApiGate9x : public TRegApiGate {
public:
    bool IsWide() override { return false; }
    bool EnumKey(HKEY key, DWORD index, DWORD& nameLength, char16_t* name) override;
    bool CreateKey(HKEY root, const WideString& subKey, HKEY& key, REGSAM access) override;
    bool DeleteKey(HKEY key, const WideString& subKey) override;
    bool OpenKey(HKEY root, const WideString& subKey, HKEY& key, REGSAM access) override;
    bool EnumValue(HKEY key, DWORD index, uint8_t* data, DWORD* dataSize, DWORD* type,
                   DWORD& nameLength, char16_t* name) override;
    bool DeleteValue(HKEY key, const WideString& name) override;
    bool QueryValue(HKEY key, const WideString& name, DWORD* dataSize, uint8_t* data,
                    DWORD* type) override;
    bool SetValue(HKEY key, const WideString& name, DWORD dataSize, const uint8_t* data,
                  DWORD type) override;
};

TRegApiGate& WideRegApiGate();
TRegApiGate9x& AnsiRegApiGate();
// The gate for the Windows version: ANSI for the codes 1 to 6, else wide.
TRegApiGate& RegApiGate();

// The access of TRegistry::OpenKey by mode.
enum : uint8_t { RegAccessRead = 0, RegAccessWrite = 1, RegAccessAll = 2 };

class TRegistry : public TCommonObject {
public:
    explicit TRegistry(TRegApiGate& gate = RegApiGate()) : m_gate(&gate) {}
    ~TRegistry() override;
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;
    void Dispose() override;

    HKEY Key() const { return m_key; }
    bool KeyOpen() const { return m_keyOpen; }

    // Creates or opens the key with all access and closes it again.
    bool CreateKey(HKEY root, const WideString& subKey);
    // Closes an open key first; mode 0 read, 1 write, 2 all (others fail).
    bool OpenKey(HKEY root, const WideString& subKey, uint8_t mode);
    // Closes an open key first; for callers that need narrower rights than the three modes.
    bool OpenKeyWithAccess(HKEY root, const WideString& subKey, REGSAM access);
    void CloseKey();
    int32_t GetDataSize(const WideString& name);
    // The text up to the first zero of the stored data (all of it when it holds none).
    bool ReadString(const WideString& name, WideString& value);
    bool ReadBinary(const WideString& name, std::vector<uint8_t>& bytes);
    // The stored data with its value type, so that it can be written back unchanged.
    bool ReadValue(const WideString& name, DWORD& type, std::vector<uint8_t>& bytes);
    bool WriteValue(const WideString& name, DWORD type, DWORD dataSize, const uint8_t* data);
    bool WriteBinary(const WideString& name, const std::vector<uint8_t>& bytes);
    bool WriteString(const WideString& name, const WideString& value);
    bool DeleteValue(const WideString& name);
    bool ValueExists(const WideString& name);

private:
    TRegApiGate* m_gate;
    HKEY m_key = nullptr;
    bool m_keyOpen = false;
};

// The text of stored string data: up to its first zero unit, all of it when there is none.
WideString WideTextOfRegData(const uint8_t* data, size_t size);
AnsiString AnsiTextOfRegData(const uint8_t* data, size_t size);
