/*
 * Compares the print dialog helpers with tables of literal results, so the expected numbers do not
 * come from the code under test. Flags are checked both ways: choices into a flag word, and a
 * returned word into a range. Names are written as a block and read back, then damaged blocks test
 * the reader's checks of length and offsets. The last test fixes how the dialog's position is
 * rounded.
 */
#include "RixLib/rixPrintDialogRecord.h"

#include <gtest/gtest.h>

namespace {

// The first row is the plain result that the others vary. The first four option bits each take a
// bit away (0x100000, 0x8, 0x4 and 0x80, in that order), while help adds 0x800 and the disable bit
// adds 0x80000. In the last row 0x3000 stays, the range gives 0x2, collate and file give 0x10 and
// 0x20, and the two added bits bring it to 0x00083832.
TEST(rixPrintDialogRecord, FlagsOfRangeChoicesAndOptions) {
    const struct {
        uint8_t range;
        bool collate, toFile;
        uint8_t options;
        uint32_t flags;
    } cases[] = {
        {0, false, false, 0, 0x0010308C},
        {1, false, false, 0, 0x0010308D},
        {2, false, false, 0, 0x0010308E},
        {7, false, false, 0, 0x0010308C},
        {0, true, false, 0, 0x0010309C},
        {0, false, true, 0, 0x001030AC},
        {0, false, false, PrintOptionPrintToFile, 0x0000308C},
        {0, false, false, PrintOptionPageNums, 0x00103084},
        {0, false, false, PrintOptionSelection, 0x00103088},
        {0, false, false, PrintOptionWarning, 0x0010300C},
        {0, false, false, PrintOptionHelp, 0x0010388C},
        {0, false, false, PrintOptionDisablePrintToFile, 0x0018308C},
        {2, true, true, 0x3F, 0x00083832},
    };
    for (auto c : cases)
        EXPECT_EQ(PrintDialogFlags(c.range, c.collate, c.toFile, c.options), c.flags)
            << int(c.range) << " " << c.collate << c.toFile << " " << int(c.options);
}

// With both range bits set, 0x3 reads as a selection. The two full words show that other bits are
// ignored: 0x0010308E has 0x2 set and 0x1 clear, so it names page numbers.
TEST(rixPrintDialogRecord, RangeReadBackFromFlags) {
    const struct {
        uint32_t flags;
        uint8_t range;
    } cases[] = {{0, PrintRangeAll},
                 {PrintFlagSelection, PrintRangeSelection},
                 {PrintFlagPageNums, PrintRangePageNums},
                 {PrintFlagSelection | PrintFlagPageNums, PrintRangeSelection},
                 {0x0010308C, PrintRangeAll},
                 {0x0010308E, PrintRangePageNums}};
    for (auto c : cases)
        EXPECT_EQ(PrintRangeOfFlags(c.flags), c.range) << std::hex << c.flags;
}

TEST(rixPrintDialogRecord, NamesBlockRoundTrips) {
    const struct {
        const char *driver, *device, *port;
    } cases[] = {{"", "KivPDF", ""},
                 {"winspool", "KivPDF", "CUPS:KivPDF"},
                 {"", "", ""},
                 {"d", "A printer with blanks", "LPT1:"}};
    for (auto c : cases) {
        std::vector<uint8_t> block = DevNamesBlock(c.driver, c.device, c.port);
        size_t lengths = strlen(c.driver) + strlen(c.device) + strlen(c.port);
        // Eight header bytes and three closing zeros make the 11. A wrong size has to end the test
        // here, since the lines below index into the block.
        ASSERT_EQ(block.size(), lengths + 11) << c.device;
        EXPECT_EQ(block[0] | (block[1] << 8), 8);
        EXPECT_EQ(block[6] | (block[7] << 8), 0) << "the default flag";
        EXPECT_EQ(block[8 + strlen(c.driver)], 0);
        EXPECT_EQ(block.back(), 0);
        TDevNames names;
        ASSERT_TRUE(ReadDevNames(block.data(), block.size(), names));
        EXPECT_EQ(names.Driver, c.driver);
        EXPECT_EQ(names.Device, c.device);
        EXPECT_EQ(names.Port, c.port);
    }
}

TEST(rixPrintDialogRecord, DamagedNamesBlockIsReadWithinItsSize) {
    std::vector<uint8_t> good = DevNamesBlock("drv", "dev", "port");
    const struct {
        const char* what;
        std::vector<uint8_t> block;
        bool ok;
        const char *driver, *device, *port;
    } cases[] = {
        {"shorter than the header", {8, 0, 8, 0, 8}, false, "", "", ""},
        {"offset past the end", {8, 0, 40, 0, 8, 0, 0, 0, 'a', 0}, false, "", "", ""},
        {"no zero at the end", {8, 0, 8, 0, 8, 0, 0, 0, 'a', 'b'}, true, "ab", "ab", "ab"},
        {"offset at the very end", {10, 0, 10, 0, 10, 0, 0, 0, 'a', 'b'}, true, "", "", ""},
        {"cut before the port", std::vector<uint8_t>(good.begin(), good.end() - 3), true, "drv",
         "dev", "po"},
    };
    // The good block has 21 bytes: 8 for the header, then 4, 4 and 5 for the texts. Cutting 3
    // leaves 18, so the port at offset 16 reads as "po". An offset equal to the size gives an
    // empty text; only a larger one is refused.
    for (const auto& c : cases) {
        TDevNames names;
        EXPECT_EQ(ReadDevNames(c.block.data(), c.block.size(), names), c.ok) << c.what;
        if (!c.ok)
            continue;
        EXPECT_EQ(names.Driver, c.driver) << c.what;
        EXPECT_EQ(names.Device, c.device) << c.what;
        EXPECT_EQ(names.Port, c.port) << c.what;
    }
    TDevNames names;
    // The null block must be refused before any of the claimed 100 bytes is read.
    EXPECT_FALSE(ReadDevNames(nullptr, 100, names));
}

TEST(rixPrintDialogRecord, PositionOverTheOwner) {
    const struct {
        int32_t left, top, width, height, dialogWidth, dialogHeight, x, y;
    } cases[] = {{100, 50, 600, 400, 200, 100, 300, 150},
                 {0, 0, 301, 302, 100, 100, 100, 67},
                 // A dialog larger than its owner goes up and left, truncated toward zero.
                 {10, 10, 100, 100, 301, 302, -90, -57},
                 {-200, -100, 200, 100, 200, 100, -200, -100}};
    // In the third row the spare width is 100 - 301 = -201, halved to -100, so X is 10 - 100 =
    // -90; rounding down would give -91.
    for (auto c : cases) {
        TDialogPosition at = CenterOverOwnerPosition(c.left, c.top, c.width, c.height,
                                                     c.dialogWidth, c.dialogHeight);
        EXPECT_EQ(at.X, c.x) << c.left << "," << c.top;
        EXPECT_EQ(at.Y, c.y) << c.left << "," << c.top;
    }
}

} // namespace
