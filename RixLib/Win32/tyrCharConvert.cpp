/*
 * Builds lookup tables for an ANSI code page and converts 8-bit text to UTF-16 through them.
 * TAnsiCodePage asks a short-lived TSystemDecoder for the lead bytes and for the character of each
 * single byte and each two-byte sequence; after that, converters read just the tables. One global
 * code page is made on demand under a lock, and the lock covers getting the reference, not its
 * later use. Its users must therefore be done before SetAnsiCodePage or FreeAnsiCodePage destroys
 * the tables.
 */
#include "RixLib/Win32/tyrCharConvert.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrWinVersion.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

void TCharConverter::SetIndex(int32_t index) {
    // With four bytes, index 4 becomes 3. The inner max keeps the upper bound at 0 for an empty
    // array, since std::clamp needs bounds in order.
    m_index = std::clamp(index, 0, std::max(Length() - 1, 0));
}

void TCharConverter::SetData(const AnsiString& bytes) {
    m_bytes.assign(bytes.begin(), bytes.end());
    m_index = 0;
}

void TCharConverter::SetBytes(std::span<const uint8_t> source, int32_t start, int32_t count) {
    // 64-bit arithmetic keeps the negation of the lowest int32 start, and the sum start + n, from
    // overflowing.
    int64_t n = std::clamp<int64_t>(count, 0, static_cast<int64_t>(source.size()));
    int64_t from = 0;
    if (start < 0) {
        // Start -3 with count 5 skips three source bytes and leaves n = 2, which land at array
        // index 0.
        from = -static_cast<int64_t>(start);
        n -= from;
        start = 0;
    }
    if (n <= 0) {
        // With nothing to copy the array is still cut at start, but never grown to it. The read
        // index stays as it was, here and after a copy.
        m_bytes.resize(static_cast<size_t>(std::min<int64_t>(start, Length())));
        return;
    }
    m_bytes.resize(static_cast<size_t>(start + n));
    std::copy_n(source.begin() + from, n, m_bytes.begin() + start);
}

int32_t TAnsiConverter::Convert(WideString& text, int32_t start, int32_t count) {
    int32_t size = static_cast<int32_t>(text.size());
    // Because start must be at least 1 and at most the size, an empty text fails here whatever the
    // start.
    Assert(start >= 1 && start <= size, "Text position out of range");
    // Cuts to the room left: in a text of 10, start 10 leaves one character. A negative count
    // stays negative and the loop does not run.
    count = std::min(count, size - start + 1);
    int32_t length = Length();
    int32_t written = 0;
    WideChar* out = text.data() + (start - 1);
    while (written < count && m_index < length) {
        uint8_t b = m_bytes[m_index];
        if (m_codePage->IsLeadByte(b)) {
            // The trail byte comes with the next block; the caller carries the lead over.
            if (m_index + 1 >= length)
                break;
            // A sequence without a character still writes a 0 and uses up both bytes, so the
            // caller sees the gap.
            out[written++] = m_codePage->DoubleChar(b, m_bytes[m_index + 1]);
            m_index += 2;
        } else {
            out[written++] = m_codePage->SingleChar(b);
            ++m_index;
        }
    }
    return written;
}

namespace {

// The system's conversion of one byte sequence: the character when it makes exactly one.
class TSystemDecoder {
public:
    explicit TSystemDecoder(uint32_t codePage);
    ~TSystemDecoder();
    TSystemDecoder(const TSystemDecoder&) = delete;
    TSystemDecoder& operator=(const TSystemDecoder&) = delete;

    // Fills the lead flags; false when the code page is not known to the system.
    bool LeadBytes(bool (&lead)[256]);
    WideChar Decode(const uint8_t* bytes, int count);

private:
    uint32_t m_codePage;
#ifndef _WIN32
    iconv_t m_iconv = reinterpret_cast<iconv_t>(-1);
    // Decodes to UTF-16 units; -2 for an incomplete sequence, -1 for an invalid one.
    int Units(const uint8_t* bytes, int count, char16_t (&units)[4]);
#endif
};

#ifdef _WIN32

TSystemDecoder::TSystemDecoder(uint32_t codePage) : m_codePage(codePage) {}
TSystemDecoder::~TSystemDecoder() = default;

bool TSystemDecoder::LeadBytes(bool (&lead)[256]) {
    std::fill(std::begin(lead), std::end(lead), false);
    CPINFO info{};
    if (!GetCPInfo(m_codePage, &info))
        return false;
    // LeadByte holds pairs of first and last byte, ended by a zero pair; 0x81, 0x9F marks 31
    // entries. The int counter can pass 0xFF, where a byte would wrap and loop forever.
    for (int r = 0; r + 1 < MAX_LEADBYTES && (info.LeadByte[r] || info.LeadByte[r + 1]); r += 2)
        for (int b = info.LeadByte[r]; b <= info.LeadByte[r + 1]; ++b)
            lead[b] = true;
    return true;
}

WideChar TSystemDecoder::Decode(const uint8_t* bytes, int count) {
    WCHAR out[4];
    int n = MultiByteToWideChar(m_codePage, 0, reinterpret_cast<LPCSTR>(bytes), count, out, 4);
    // A failure returns 0 and a surrogate pair 2; neither fits one table entry, so both give 0.
    return n == 1 ? static_cast<WideChar>(out[0]) : WideChar(0);
}

#else

// The iconv name of a Windows code page number.
std::string IconvName(uint32_t codePage) {
    switch (codePage) {
    case 65001:
        return "UTF-8";
    case 20127:
        return "ASCII";
    case 28591:
        return "ISO-8859-1";
    default:
        return "CP" + std::to_string(codePage);
    }
}

TSystemDecoder::TSystemDecoder(uint32_t codePage) : m_codePage(codePage) {
    // For code page 0, or a name iconv does not know, the handle stays at -1, which LeadBytes and
    // Decode test before using it.
    if (codePage != 0)
        m_iconv = iconv_open("UTF-16LE", IconvName(codePage).c_str());
}

TSystemDecoder::~TSystemDecoder() {
    if (m_iconv != reinterpret_cast<iconv_t>(-1))
        iconv_close(m_iconv);
}

int TSystemDecoder::Units(const uint8_t* bytes, int count, char16_t (&units)[4]) {
    // Returns the converter to its initial state, so a sequence left incomplete by the previous
    // call cannot affect this one.
    iconv(m_iconv, nullptr, nullptr, nullptr, nullptr);
    // Room for two bytes, so count must not exceed 2.
    char in[2];
    std::copy_n(bytes, count, in);
    char out[8];
    char* inp = in;
    size_t inLeft = static_cast<size_t>(count);
    char* outp = out;
    size_t outLeft = sizeof out;
    size_t r = iconv(m_iconv, &inp, &inLeft, &outp, &outLeft);
    // EINVAL is iconv's code for input that ends inside a sequence; LeadBytes relies on telling it
    // from an invalid one.
    if (r == static_cast<size_t>(-1))
        return errno == EINVAL ? -2 : -1;
    int n = static_cast<int>((sizeof out - outLeft) / 2);
    // Puts the little-endian bytes together independently of the host's byte order: 0x42, 0x30
    // gives 0x3042.
    for (int i = 0; i < n; ++i)
        units[i] = static_cast<char16_t>(static_cast<uint8_t>(out[2 * i]) |
                                         static_cast<uint8_t>(out[2 * i + 1]) << 8);
    return n;
}

bool TSystemDecoder::LeadBytes(bool (&lead)[256]) {
    std::fill(std::begin(lead), std::end(lead), false);
    if (m_iconv == reinterpret_cast<iconv_t>(-1))
        return false;
    // Windows reports no lead bytes for UTF-8; elsewhere a byte that iconv finds
    // incomplete on its own opens a two-byte sequence.
    if (m_codePage == 65001)
        return true;
    for (int b = 0; b < 256; ++b) {
        uint8_t byte = static_cast<uint8_t>(b);
        char16_t units[4];
        lead[b] = Units(&byte, 1, units) == -2;
    }
    return true;
}

WideChar TSystemDecoder::Decode(const uint8_t* bytes, int count) {
    if (m_iconv == reinterpret_cast<iconv_t>(-1))
        return 0;
    char16_t units[4];
    int n = Units(bytes, count, units);
    // As Windows does, a byte that is no UTF-8 character on its own stands for U+FFFD.
    if (n < 0 && m_codePage == 65001)
        return 0xFFFD;
    return n == 1 ? units[0] : WideChar(0);
}

#endif

} // namespace

TAnsiCodePage::TAnsiCodePage(uint32_t codePage) : m_codePage(codePage) {
    TSystemDecoder decoder(codePage);
    bool lead[256];
    // The result can be ignored: on failure the flags are all false, and the bytes then go through
    // the single-byte branch.
    decoder.LeadBytes(lead);
    for (int b = 0; b < 256; ++b) {
        uint8_t bytes[2] = {static_cast<uint8_t>(b), 0};
        if (!lead[b]) {
            m_single[b] = decoder.Decode(bytes, 1);
            continue;
        }
        auto info = TOwned<TDBCSInfo>(new TDBCSInfo);
        for (int t = 0; t < 256; ++t) {
            bytes[1] = static_cast<uint8_t>(t);
            info->Chars[t] = decoder.Decode(bytes, 2);
        }
        // The pointer doubles as the lead-byte flag that IsLeadByte tests, so it is set even if
        // all 256 sequences decode to 0.
        m_dbcs[b] = std::move(info);
    }
}

TOwned<TCharConverter> TAnsiCodePage::CreateConverter() {
    return TOwned<TCharConverter>(new TAnsiConverter(this));
}

uint32_t InitSystemCodePage() {
    // A function-local static runs the lambda once, even when several threads arrive together.
    static const uint32_t codePage = [] {
#ifdef _WIN32
        uint8_t code = WindowsVersionCode();
        if (InVersionSet(WinNTFamilySet, code) && code != 6)
            return static_cast<uint32_t>(GetACP());
        char text[7] = {};
        if (GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, text, sizeof text) == 0)
            return 0u;
        char* end = nullptr;
        unsigned long value = std::strtoul(text, &end, 10);
        // Accepts the text only if it is a number to its end: "1252" gives 1252, while an empty
        // text or trailing letters give 0.
        return end != text && *end == 0 ? static_cast<uint32_t>(value) : 0u;
#else
        return 1252u;
#endif
    }();
    return codePage;
}

namespace {

TOwned<TAnsiCodePage>& GlobalCodePage() {
    static TOwned<TAnsiCodePage> codePage;
    return codePage;
}

// The first use can come from the loader thread (text macros) and the main thread (keys)
// at once: without the lock both would make the tables and one would use freed ones.
std::mutex& GlobalCodePageLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

TAnsiCodePage& AnsiCodePage() {
    // Held while the tables are built, so a second thread waits and then gets the finished code
    // page.
    std::lock_guard guard(GlobalCodePageLock());
    auto& codePage = GlobalCodePage();
    if (!codePage)
        codePage.reset(new TAnsiCodePage(InitSystemCodePage()));
    return *codePage;
}

uint32_t SetAnsiCodePage(uint32_t codePage) {
    std::lock_guard guard(GlobalCodePageLock());
    // Destroys the previous tables: references from AnsiCodePage and converters made from them
    // dangle afterwards.
    GlobalCodePage().reset(new TAnsiCodePage(codePage));
    return codePage;
}

void FreeAnsiCodePage() {
    std::lock_guard guard(GlobalCodePageLock());
    GlobalCodePage().reset();
}

WideString AnsiCodePageToWide(const AnsiString& bytes) {
    // Returns early because Convert asserts on an empty text.
    if (bytes.empty())
        return {};
    TOwned<TCharConverter> converter = AnsiCodePage().CreateConverter();
    converter->SetData(bytes);
    // Never more characters than bytes.
    WideString text(bytes.size(), u'\0');
    // One call is enough, as the text has room for a character per byte. The bytes 82 A0 78 82 in
    // code page 932 give two characters, and the lone lead byte at the end is dropped by the
    // resize.
    text.resize(size_t(converter->Convert(text, 1, int32_t(text.size()))));
    // Zeros stand for bytes without a character, but a real zero byte converts to the same value
    // and goes too.
    std::erase(text, u'\0');
    return text;
}
