/*
 * Translates between a print dialog's settings and the flag word and device-names block that
 * describe them, using plain integers and byte vectors. PrintDialogFlags builds the word and
 * PrintRangeOfFlags reads the range back from it; DevNamesBlock and ReadDevNames do the same for
 * the three names and must agree on the layout. The last function only computes where a dialog
 * goes over its owner.
 */
#include "RixLib/rixPrintDialogRecord.h"

#include <cstring>
#include <iterator>

namespace {

// Indexed by the print range, so the order must match the range values; the first entry sets no
// bit.
constexpr uint32_t RangeFlags[] = {0, PrintFlagSelection, PrintFlagPageNums};
constexpr uint32_t PrintAndSetupHooks = 0x3000;
constexpr uint32_t HidePrintToFile = 0x100000;
constexpr uint32_t NoPageNums = 0x8;
constexpr uint32_t NoSelection = 0x4;
constexpr uint32_t NoWarning = 0x80;
constexpr uint32_t ShowHelp = 0x800;
constexpr uint32_t DisablePrintToFile = 0x80000;
// Three two-byte offsets at 0, 2 and 4; DevNamesBlock leaves the last two bytes zero.
constexpr size_t DevNamesHeader = 8;

uint16_t ReadOffset(const uint8_t* block, size_t at) {
    return static_cast<uint16_t>(block[at] | (block[at + 1] << 8));
}

// Low byte first, as ReadOffset expects. Only 16 bits are kept, so offsets must stay below 65536.
void PutOffset(std::vector<uint8_t>& block, size_t at, size_t offset) {
    block[at] = static_cast<uint8_t>(offset);
    block[at + 1] = static_cast<uint8_t>(offset >> 8);
}

} // namespace

uint32_t PrintDialogFlags(uint8_t printRange, bool collate, bool printToFile, uint8_t options) {
    uint32_t flags = printRange < std::size(RangeFlags) ? RangeFlags[printRange] : 0;
    flags |= PrintAndSetupHooks;
    if (collate)
        flags |= PrintFlagCollate;
    if (printToFile)
        flags |= PrintFlagPrintToFile;
    // This and the next three options grant something while the flag takes it away, so the flag is
    // set when the option is absent.
    if (!(options & PrintOptionPrintToFile))
        flags |= HidePrintToFile;
    if (!(options & PrintOptionPageNums))
        flags |= NoPageNums;
    if (!(options & PrintOptionSelection))
        flags |= NoSelection;
    if (!(options & PrintOptionWarning))
        flags |= NoWarning;
    if (options & PrintOptionHelp)
        flags |= ShowHelp;
    if (options & PrintOptionDisablePrintToFile)
        flags |= DisablePrintToFile;
    return flags;
}

uint8_t PrintRangeOfFlags(uint32_t flags) {
    // Selection wins if both range bits are set.
    if (flags & PrintFlagSelection)
        return PrintRangeSelection;
    if (flags & PrintFlagPageNums)
        return PrintRangePageNums;
    return PrintRangeAll;
}

std::vector<uint8_t> DevNamesBlock(std::string_view driver, std::string_view device,
                                   std::string_view port) {
    // The 3 extra bytes are the terminators, already zero in a new vector. Names of 3, 4 and 2
    // characters make 20 bytes with offsets 8, 12 and 17.
    std::vector<uint8_t> block(DevNamesHeader + driver.size() + device.size() + port.size() + 3);
    size_t at = DevNamesHeader;
    const std::string_view texts[] = {driver, device, port};
    for (size_t i = 0; i < 3; ++i) {
        PutOffset(block, i * 2, at);
        std::memcpy(block.data() + at, texts[i].data(), texts[i].size());
        at += texts[i].size() + 1;
    }
    return block;
}

bool ReadDevNames(const uint8_t* block, size_t size, TDevNames& names) {
    if (!block || size < DevNamesHeader)
        return false;
    AnsiString* texts[] = {&names.Driver, &names.Device, &names.Port};
    for (size_t i = 0; i < 3; ++i) {
        size_t offset = ReadOffset(block, i * 2);
        // An offset equal to the size is accepted and yields an empty name. On failure, names read
        // earlier in the loop stay assigned.
        if (offset > size)
            return false;
        const char* start = reinterpret_cast<const char*>(block) + offset;
        const void* zero = std::memchr(start, 0, size - offset);
        // A name without a terminator ends at the end of the block.
        size_t length = zero ? static_cast<const char*>(zero) - start : size - offset;
        texts[i]->assign(start, length);
    }
    return true;
}

TDialogPosition CenterOverOwnerPosition(int32_t ownerLeft, int32_t ownerTop, int32_t ownerWidth,
                                        int32_t ownerHeight, int32_t dialogWidth,
                                        int32_t dialogHeight) {
    // Centred across but only a third of the spare height down: an owner at 100, 100 of 800 by 600
    // puts a 400 by 300 dialog at 300, 200. A dialog larger than its owner gets a negative share
    // and starts further left or higher.
    return {ownerLeft + (ownerWidth - dialogWidth) / 2,
            ownerTop + (ownerHeight - dialogHeight) / 3};
}
