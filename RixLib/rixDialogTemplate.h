// In-memory dialog templates: the bytes that the system's indirect dialog calls take (the
// dialog header with its font, then one record per control on a 4-byte boundary), a reader
// that parses such bytes back, and the scaling of 96-DPI measures and the dialog font to the
// screen's DPI. Platform-neutral and pure; the Windows dialog classes sit on top of it.
// Leaves out extended templates, menus, dialog classes and creation data.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class TStream;

// Window-class atoms of the predefined control classes.
enum : uint16_t {
    DialogClassButton = 0x0080,
    DialogClassEdit = 0x0081,
    DialogClassStatic = 0x0082
};

// Round(n * dpi / 96): a measure given at 96 pixels per inch on a screen of dpi.
int32_t ScaleToDpi(int32_t n, int32_t dpi);
// The dialog font's point size: 9 at a horizontal 120 DPI, else 8 (the system turns points
// into pixels by the DPI, so the text keeps pace with the scaled layout).
uint16_t DialogFontSizeForDpi(int32_t dpiX, int32_t dpiY);

struct TDialogTemplateHeader {
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    uint16_t ItemCount = 0;
    int16_t X = 0, Y = 0, Cx = 0, Cy = 0;
    WideString Title;
    uint16_t FontSize = 0;
    WideString FontFace;
};

struct TDialogTemplateItem {
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    int16_t X = 0, Y = 0, Cx = 0, Cy = 0;
    uint16_t Id = 0;
    uint16_t ClassAtom = 0;
    WideString Text;
};

// The dialog header: style, extended style, item count, position and size, no menu, the
// default class, the title, the font size and face (the style must hold DS_SETFONT for a
// reader to expect the font). Texts end at their first zero character.
void WriteDialogHeader(TStream& stream, const TDialogTemplateHeader& header);
// One control: zero bytes up to the next multiple of 4 of the stream's position, then the
// record. Its text ends at its first zero character, and a leading U+FFFF (which the system
// would take as the mark of a resource number) is written as U+FFFD.
void WriteDialogItem(TStream& stream, const TDialogTemplateItem& item);

struct TDialogTemplate {
    TDialogTemplateHeader Header;
    std::vector<TDialogTemplateItem> Items;
};
// Parses a template as written above (DS_SETFONT decides whether a font follows the title);
// nothing when the bytes end early, a menu or class is named, an item is not on its 4-byte
// boundary, names its class other than by atom, carries a resource-number text or creation
// data. Never reads past size.
std::optional<TDialogTemplate> ReadDialogTemplate(const uint8_t* data, size_t size);

// The text as a template stores it: up to its first zero character.
WideString TemplateText(WideStringView text);
