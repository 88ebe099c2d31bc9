// What the system's print dialog takes and gives back: the flags of the range, the choices and
// the option bits, the printer-names block (DEVNAMES: three offsets, a default flag and the
// driver, device and port texts), and where the dialog goes over its owner.
// Platform-neutral and pure; the Windows dialog wrapper sits on top of it.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Bits of TPrintDialog::Options. The first four offer a part of the dialog (left out while the
// bit is clear); the last two ask for the help button and a greyed print-to-file box.
enum : uint8_t {
    PrintOptionPrintToFile = 1u << 0,
    PrintOptionPageNums = 1u << 1,
    PrintOptionSelection = 1u << 2,
    PrintOptionWarning = 1u << 3,
    PrintOptionHelp = 1u << 4,
    PrintOptionDisablePrintToFile = 1u << 5,
};

// TPrintDialog::PrintRange.
enum : uint8_t { PrintRangeAll = 0, PrintRangeSelection = 1, PrintRangePageNums = 2 };

// Flags the dialog returns that the wrapper reads back.
constexpr uint32_t PrintFlagSelection = 0x1;
constexpr uint32_t PrintFlagPageNums = 0x2;
constexpr uint32_t PrintFlagCollate = 0x10;
constexpr uint32_t PrintFlagPrintToFile = 0x20;

// The range's flag (an unknown range counts as all pages), both hooks, collate and
// print-to-file when asked, and the flags of the option bits.
uint32_t PrintDialogFlags(uint8_t printRange, bool collate, bool printToFile, uint8_t options);
// The range the returned flags name: selection before page numbers, else all pages.
uint8_t PrintRangeOfFlags(uint32_t flags);

// The printer-names block: offsets (in bytes, from its start) to the driver, the device and
// the port, each text with its zero, and the default flag 0.
std::vector<uint8_t> DevNamesBlock(std::string_view driver, std::string_view device,
                                   std::string_view port);

struct TDevNames {
    AnsiString Driver, Device, Port;
};
// The texts of a block of size bytes. A text stops at its zero or at the block's end; false
// when the block is shorter than its header or an offset points outside it.
bool ReadDevNames(const uint8_t* block, size_t size, TDevNames& names);

struct TDialogPosition {
    int32_t X, Y;
};
// Over the owner: centred across, a third of the spare height above; each step truncated
// toward zero.
TDialogPosition CenterOverOwnerPosition(int32_t ownerLeft, int32_t ownerTop, int32_t ownerWidth,
                                        int32_t ownerHeight, int32_t dialogWidth,
                                        int32_t dialogHeight);
