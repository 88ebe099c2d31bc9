/*
 * Turns the operating system's version into a small code that picks between the 8-bit and wide
 * Win32 calls, and expands environment references in text. The raw version is read on first use
 * and cached, then classified once into the code. A forced code sits in front of that cache and is
 * looked up on every call, so the 8-bit or wide choice in the Windows expansion follows it at
 * once. Elsewhere expansion scans the text itself and ignores the code.
 */
#include "RixLib/Win32/tyrWinVersion.h"

#include <atomic>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "RixLib/Win32/winFileAPI.h"
#endif

TOsVersionInfo ReadOsVersion() {
    TOsVersionInfo info;
#ifdef _WIN32
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL ok = GetVersionExA(&v);
#pragma GCC diagnostic pop
    if (ok) {
        info.PlatformId = v.dwPlatformId;
        info.MajorVersion = v.dwMajorVersion;
        info.MinorVersion = v.dwMinorVersion;
        // On this platform the high word repeats the version numbers: 0x040A08AE is 4.10 build
        // 2222, and the mask leaves 0x08AE.
        info.BuildNumber = v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? v.dwBuildNumber & 0xFFFF
                                                                        : v.dwBuildNumber;
        size_t n = 0;
        while (n < sizeof v.szCSDVersion && v.szCSDVersion[n])
            ++n;
        info.ServicePack.assign(v.szCSDVersion, n);
    }
#endif
    return info;
}

const TOsVersionInfo& OsVersion() {
    static const TOsVersionInfo info = ReadOsVersion();
    return info;
}

uint8_t ClassifyWindowsVersion(uint32_t major, uint32_t minor, std::string_view servicePack) {
    switch (major) {
    case 3:
        return 6;
    case 4:
        // Only the numbers are passed in, not the platform, so NT 4.0 cannot be told from 95 here.
        if (minor <= 9)
            return 1;
        if (minor < 90)
            return servicePack == "A" ? 4 : 3;
        return 5;
    case 5:
        if (minor == 0)
            return 7;
        if (minor == 1)
            return 8;
        if (minor == 2)
            return 9;
        return 0;
    // Majors below 3 land here too, not just 6 and up.
    default:
        return 10;
    }
}

// -1: not forced.
static std::atomic<int> g_forcedCode{-1};

uint8_t WindowsVersionCode() {
    // Relaxed order is enough because no other data is published along with this value.
    int forced = g_forcedCode.load(std::memory_order_relaxed);
    if (forced >= 0)
        return static_cast<uint8_t>(forced);
#ifdef _WIN32
    static const uint8_t code = ClassifyWindowsVersion(
        OsVersion().MajorVersion, OsVersion().MinorVersion, OsVersion().ServicePack);
    return code;
#else
    return 0;
#endif
}

void ForceWindowsVersionCode(uint8_t code) {
    g_forcedCode.store(code);
}

void ResetWindowsVersionCode() {
    g_forcedCode.store(-1);
}

#ifdef _WIN32

WideString ExpandEnvStrings(WideStringView text) {
    if (IsBelowWindows2000()) {
        char buffer[260];
        std::string source = WideToAnsiPath(WideString(text));
        DWORD n = ExpandEnvironmentStringsA(source.c_str(), buffer, sizeof buffer);
        // A result above the buffer size is the size needed, meaning the text did not fit.
        if (n == 0 || n > sizeof buffer)
            return {};
        size_t length = 0;
        while (length < sizeof buffer && buffer[length])
            ++length;
        return AnsiToWidePath(AnsiString(buffer, length));
    }
    WideString source(text);
    auto src = reinterpret_cast<LPCWSTR>(source.c_str());
    DWORD size = ExpandEnvironmentStringsW(src, nullptr, 0);
    if (size == 0)
        return {};
    WideString result(size, u'\0');
    DWORD n = ExpandEnvironmentStringsW(src, reinterpret_cast<LPWSTR>(result.data()), size);
    // The environment can grow between the two calls, so the second may ask for more than was
    // allocated.
    if (n == 0 || n > size)
        return {};
    // The size counts the terminator: expanding to "xabcy" gives 6 units, cut here to 5.
    result.resize(result.find(u'\0') == WideString::npos ? result.size() : result.find(u'\0'));
    return result;
}

#else

WideString ExpandEnvStrings(WideStringView text) {
    // The system's rule: "%NAME%" with a known name is replaced; otherwise "%NAME" is kept
    // and the scan goes on at the second "%".
    WideString out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'%') {
            out += text[i++];
            continue;
        }
        size_t close = text.find(u'%', i + 1);
        if (close == WideStringView::npos) {
            out.append(text.substr(i));
            break;
        }
        std::string name;
        bool plain = true;
        for (size_t k = i + 1; k < close; ++k) {
            // Narrowing would turn U+0141 into "A" and look up the wrong variable, so such names
            // count as unknown.
            if (text[k] > 0x7F)
                plain = false;
            name += static_cast<char>(text[k]);
        }
        const char* value = plain && !name.empty() ? std::getenv(name.c_str()) : nullptr;
        if (value) {
            // Going through unsigned char keeps byte 0xE9 as U+00E9 instead of sign-extending it
            // to 0xFFE9.
            for (const char* p = value; *p; ++p)
                out += static_cast<WideChar>(static_cast<unsigned char>(*p));
            i = close + 1;
        } else {
            out.append(text.substr(i, close - i));
            i = close;
        }
    }
    return out;
}

#endif
