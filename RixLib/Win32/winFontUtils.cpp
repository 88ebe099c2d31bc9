#include "RixLib/Win32/winFontUtils.h"

#include "RixLib/Win32/tyrWinVersion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

TScreenDpi GetScreenDpi() {
    TScreenDpi dpi;
    HDC dc = GetDC(nullptr);
    if (dc) {
        dpi.X = GetDeviceCaps(dc, LOGPIXELSX);
        dpi.Y = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
    }
    return dpi;
}

HFONT CreateFontForDpi(const WideString& name, int32_t dpi, uint8_t style, float size) {
    // The face field holds 31 characters and the terminator; a longer name is cut there
    // rather than refused, so the text still gets the font GDI matches for it.
    const size_t length = std::min<size_t>(name.size(), LF_FACESIZE - 1);
    LOGFONTW lf{};
    // A size from a damaged record must not make the cast undefined: held at the 32-bit
    // heights, and a size that is not a number is GDI's default height (0).
    const double pixels = std::nearbyint(double(size) * dpi / 72.0);
    lf.lfHeight = std::isnan(pixels)
                      ? 0
                      : -static_cast<LONG>(std::clamp(pixels, -2147483647.0, 2147483647.0));
    lf.lfWidth = 0;
    lf.lfWeight = (style & fsBold) ? FW_BOLD : FW_DONTCARE;
    lf.lfItalic = (style & fsItalic) ? 1 : 0;
    lf.lfUnderline = (style & fsUnderline) ? 1 : 0;
    lf.lfStrikeOut = (style & fsStrikeOut) ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = PROOF_QUALITY;
    std::memcpy(lf.lfFaceName, name.data(), length * sizeof(WCHAR));
    if (IsUnicodeWindows())
        return CreateFontIndirectW(&lf);
    LOGFONTA la{};
    std::memcpy(&la, &lf, offsetof(LOGFONTA, lfFaceName));
    WideCharToMultiByte(CP_ACP, 0, lf.lfFaceName, int(length), la.lfFaceName, LF_FACESIZE - 1,
                        nullptr, nullptr);
    return CreateFontIndirectA(&la);
}

HFONT CreateFontFromParams(const TFontParams& font) {
    return CreateFontForDpi(font.Name, GetScreenDpi().Y, font.Style, font.Size);
}

TFontParams LogFontToParams(const LOGFONTW& logFont, int32_t dpi) {
    TFontParams p;
    size_t n = 0;
    while (n < LF_FACESIZE && logFont.lfFaceName[n] != 0)
        ++n;
    p.Name.assign(reinterpret_cast<const WideChar*>(logFont.lfFaceName), n);
    p.Size = dpi != 0 ? static_cast<float>(-double(logFont.lfHeight) * 72.0 / dpi) : 0.0f;
    p.Style = 0;
    if (logFont.lfWeight >= FW_BOLD)
        p.Style |= fsBold;
    if (logFont.lfItalic)
        p.Style |= fsItalic;
    if (logFont.lfUnderline)
        p.Style |= fsUnderline;
    if (logFont.lfStrikeOut)
        p.Style |= fsStrikeOut;
    return p;
}

TFontParams GetMessageFontParams() {
    // The record of the oldest systems (no padded border width): 340 bytes.
    NONCLIENTMETRICSA metrics{};
    const UINT size = offsetof(NONCLIENTMETRICSA, lfMessageFont) + sizeof(LOGFONTA);
    metrics.cbSize = size;
    TFontParams p;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, size, &metrics, 0)) {
        const LOGFONTA& a = metrics.lfMessageFont;
        LOGFONTW w{};
        std::memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
        MultiByteToWideChar(CP_ACP, 0, a.lfFaceName, -1, w.lfFaceName, LF_FACESIZE - 1);
        p = LogFontToParams(w, GetScreenDpi().Y);
    } else {
        p.Name = WindowsVersionIn(WinXPAndLaterSet) ? u"Tahoma" : u"MS Sans Serif";
        p.Size = 8.25f;
        p.Style = 0;
    }
    ColorToRGB(GetSysColor(COLOR_BTNTEXT), p.Color);
    ColorToRGB(GetSysColor(COLOR_BTNFACE), p.SecondColor);
    p.Flag = 0;
    return p;
}

TFontTextMetrics GetFontTextMetrics(HDC dc) {
    TFontTextMetrics m;
    TEXTMETRICA tm{};
    if (GetTextMetricsA(dc, &tm)) {
        m.Ascent = tm.tmAscent;
        m.Descent = tm.tmDescent;
        m.Height = tm.tmHeight;
    }
    return m;
}
