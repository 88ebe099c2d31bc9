// The rules of the player's password and print dialogs that need no window: the expected
// show password and its check, and the names and filters the print dialog proposes when it
// saves a picture. Platform-neutral and pure.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

class TIniStorage;

// The player's own show password, used when a show asks for a password and names none.
inline constexpr char16_t DefaultShowPassword[] = u"Kv7Qm2xR9tB4wN8zP3hL6sD";
static_assert(sizeof(DefaultShowPassword) / sizeof(char16_t) - 1 == 23);

// Results of the password dialog.
enum : int32_t { PasswordResultOk = 1, PasswordResultCancel = 2 };

// opt_usepass of section "main".
bool ShowNeedsPassword(const TIniStorage& show);
// True when the dialog's result and the typed text refuse the show: anything but OK, or a
// text that differs from opt_pass (the default password when the key is missing), letter
// case included. The comparison takes the same time wherever the texts differ; the typed
// text and the expected one are wiped before this returns.
bool PasswordRefused(int32_t dialogResult, WideString& typed, const TIniStorage& show);
// Equal texts, compared without stopping at the first difference.
bool TextsEqualInConstantTime(WideStringView a, WideStringView b);
// Overwrites the characters (in a way the compiler keeps) and empties the text.
void WipeText(WideString& text);

// The extension with its point, lower-cased, is ".jpg", ".jpeg", ".jpe" or ".jfif".
bool IsJpegFileName(const WideString& name);
// The name part of a picture key (no drive, folder or network path).
WideString ProposedSaveName(const WideString& pictureName);
// The default extension (without its point) and the filter pair "*.ext|*.ext" ("*.*|*.*"
// when the name has none) for a proposed name.
WideString SaveExtensionOf(const WideString& name);
WideString SaveFilterFor(const WideString& name);
// "Slide" + (slide index + 1) + ".bmp".
WideString FrameSaveName(int32_t slideIndex);
