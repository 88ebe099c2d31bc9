// Code pages: the ANSI code page's conversion tables (single bytes and double-byte lead
// bytes) and the converters that turn 8-bit text into UTF-16 by table lookup.
// Platform-neutral interface; the tables come from Windows on the target (GetCPInfo,
// MultiByteToWideChar) and from iconv on the host. No conversion towards 8-bit text.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A byte array and a read index into it; the code page decides how bytes become
// characters. A converter is used by one thread at a time.
class TCharConverter : public TCommonObject {
public:
    TCharConverter() = default;

    // Clamped to 0 .. length - 1 (0 for an empty array).
    virtual void SetIndex(int32_t index);
    virtual uint32_t GetCodePage() const = 0;
    // The array becomes a copy of the bytes, index 0.
    virtual void SetData(const AnsiString& bytes);
    // Copies count bytes of source into the array from array index start; the array keeps
    // the bytes before start and ends after the copied ones. A negative start drops the
    // first -start bytes of the source (they would land before the array). Count is cut to
    // the source's size.
    virtual void SetBytes(std::span<const uint8_t> source, int32_t start, int32_t count);
    // Converts bytes from the index into text from the 1-based position start, at most
    // count characters and at most to the text's end; the index moves past what was
    // converted. Returns the count of characters written. A start outside the text is a
    // failed assertion.
    virtual int32_t Convert(WideString& text, int32_t start, int32_t count) = 0;

    int32_t Index() const { return m_index; }
    int32_t Length() const { return static_cast<int32_t>(m_bytes.size()); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

protected:
    std::vector<uint8_t> m_bytes;
    int32_t m_index = 0;
};

// A code page that makes converters. Converters keep a pointer to their code page, which
// must outlive them.
class TCodePage : public TCommonObject {
public:
    // The caller owns the converter.
    virtual TOwned<TCharConverter> CreateConverter() = 0;
};

// The 256 characters of the two-byte sequences that start with one lead byte (0 where a
// sequence stands for no character).
class TDBCSInfo : public TCommonObject {
public:
    std::array<WideChar, 256> Chars{};
};

// The conversion tables of one ANSI code page: the character of each byte value on its
// own (0 when it has none) and, for each lead byte, its two-byte table. Built once in the
// constructor; afterwards read-only, so any thread may convert through it.
class TAnsiCodePage : public TCodePage {
public:
    // Builds the tables of the code page (its number, as Windows numbers code pages). A
    // code page the system cannot convert gives tables without any character.
    explicit TAnsiCodePage(uint32_t codePage);

    TOwned<TCharConverter> CreateConverter() override;

    uint32_t CodePage() const { return m_codePage; }
    bool IsLeadByte(uint8_t byte) const { return m_dbcs[byte] != nullptr; }
    WideChar SingleChar(uint8_t byte) const { return m_single[byte]; }
    // The character of lead byte + trail byte; 0 when lead is no lead byte or the
    // sequence has no character.
    WideChar DoubleChar(uint8_t lead, uint8_t trail) const {
        return m_dbcs[lead] ? m_dbcs[lead]->Chars[trail] : 0;
    }

private:
    uint32_t m_codePage;
    std::array<WideChar, 256> m_single{};
    std::array<TOwned<TDBCSInfo>, 256> m_dbcs{};
};

// Converts through a TAnsiCodePage: a byte that is no lead byte gives its table character;
// a lead byte takes the next byte as its trail byte; a lead byte that is the array's last
// byte is left for the caller to carry over to the next block.
class TAnsiConverter : public TCharConverter {
public:
    explicit TAnsiConverter(const TAnsiCodePage* codePage) : m_codePage(codePage) {}

    uint32_t GetCodePage() const override { return m_codePage->CodePage(); }
    int32_t Convert(WideString& text, int32_t start, int32_t count) override;

    const TAnsiCodePage* CodePage() const { return m_codePage; }

private:
    const TAnsiCodePage* m_codePage;
};

// The system's ANSI code page: on the NT family (version codes 6 to 10) GetACP, except
// NT 3, which uses the thread locale's ANSI code page; on other systems the thread
// locale's; 0 when it cannot be read. On the host it is 1252. Computed once.
uint32_t InitSystemCodePage();

// The one global code page the ANSI text reader converts with, made on first use from
// InitSystemCodePage. SetAnsiCodePage replaces it with the tables of another code page
// (tests, and the tools that read text of a known code page); it must not be called while
// any reader converts. Returns the code page now in use. The first use may come from any
// thread: the code page is made once.
TAnsiCodePage& AnsiCodePage();
uint32_t SetAnsiCodePage(uint32_t codePage);
// Frees the global code page; the next AnsiCodePage makes it again.
void FreeAnsiCodePage();

// 8-bit text of the system's ANSI code page (the global one above) as UTF-16: what Windows'
// ANSI functions and files written by them hold. Bytes that stand for no character, and a
// lead byte without its trail byte at the end, are left out.
WideString AnsiCodePageToWide(const AnsiString& bytes);
