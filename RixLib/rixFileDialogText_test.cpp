/*
 * Checks each text conversion against small tables of inputs and exact results. No dialog is
 * opened: the buffers it would return are written out as literals with embedded zeros.
 */
#include "RixLib/rixFileDialogText.h"

#include <gtest/gtest.h>

namespace {

// The length is passed because construction from a bare pointer would stop at the first embedded
// zero.
WideString Z(const char16_t* text, size_t n) {
    return WideString(text, n);
}

TEST(rixFileDialogText, OptionsBecomeDialogFlags) {
    // Bit 5 is the first whose flag is not its own shift, bit 20 is the last in the table, and bit
    // 21 lies beyond it and adds nothing.
    const struct {
        uint32_t options, flags;
    } cases[] = {{0, 0x80000},
                 {SaveOptionOverwritePrompt, 0x80002},
                 {1u << 0, 0x80001},
                 {1u << 5, 0x80100},
                 {SaveOptionAllowMultiSelect, 0x80200},
                 {1u << 16, 0x180000},
                 {1u << 20, 0x10080000},
                 {1u << 21, 0x80000},
                 {(1u << 21) - 1, 0x12DFFF1F | 0x80000}};
    for (auto c : cases)
        EXPECT_EQ(SaveDialogFlags(c.options), c.flags) << std::hex << c.options;
}

TEST(rixFileDialogText, FilterTextIsZeroSeparated) {
    // Bars turn into zeros one for one and two zeros follow, so 11 characters become 13 and 28
    // become 30.
    const struct {
        const char16_t* filter;
        WideString text;
    } cases[] = {{u"", u""},
                 {u"*.bmp", Z(u"*.bmp\0\0", 7)},
                 {u"*.jpg|*.jpg", Z(u"*.jpg\0*.jpg\0\0", 13)},
                 {u"Pictures|*.bmp;*.jpg|All|*.*", Z(u"Pictures\0*.bmp;*.jpg\0All\0*.*\0\0", 30)}};
    for (auto c : cases)
        EXPECT_EQ(DialogFilterText(c.filter), c.text) << std::u16string_view(c.filter).size();
}

TEST(rixFileDialogText, ProposedNameIsCutToTheBuffer) {
    EXPECT_EQ(FileBufferLength(0), 260);
    EXPECT_EQ(FileBufferLength(SaveOptionAllowMultiSelect), 65519);
    // At 259 the name just fits; from 260 on it is cut so that a zero still falls within the 260.
    const struct {
        size_t nameLength, kept;
    } cases[] = {{0, 0}, {10, 10}, {259, 259}, {260, 259}, {5000, 259}};
    for (auto c : cases) {
        WideString buffer = FileBufferFor(WideString(c.nameLength, u'n'), 260);
        ASSERT_EQ(buffer.size(), 262u);
        EXPECT_EQ(buffer.find(u'\0'), c.kept) << c.nameLength;
        EXPECT_EQ(buffer.find_first_not_of(u'\0', c.kept), WideString::npos);
    }
}

TEST(rixFileDialogText, DefaultExtensionLosesItsPoint) {
    // The point in the folder x.y must not count as the start of an extension.
    const struct {
        const char16_t *given, *fileName, *ext;
    } cases[] = {{u"bmp", u"a.jpg", u"bmp"},
                 {u"", u"Slide5.jpeg", u"jpeg"},
                 {u"", u"C:\\x.y\\noext", u""},
                 {u"", u"", u""}};
    for (auto c : cases)
        EXPECT_EQ(DefaultExtensionFor(c.given, c.fileName), c.ext);
}

TEST(rixFileDialogText, NamesAreReadFromTheBuffer) {
    // With single selection the text after the first zero is ignored; with multiple selection a
    // lone string is a full path, and two or more are a folder and its names.
    const struct {
        WideString buffer;
        bool multi;
        std::vector<WideString> names;
    } cases[] = {
        {Z(u"C:\\a\\b.bmp\0junk\0\0", 17), false, {u"C:\\a\\b.bmp"}},
        {Z(u"C:\\a\\b.bmp\0\0", 12), true, {u"C:\\a\\b.bmp"}},
        {Z(u"C:\\dir\0one.bmp\0two.jpg\0\0", 24), true, {u"C:\\dir\\one.bmp", u"C:\\dir\\two.jpg"}},
        {Z(u"\0\0", 2), true, {}},
        {Z(u"C:\\dir\0one", 10), true, {u"C:\\dir\\one"}}, // no zero at the end of the buffer
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNamesOfBuffer(c.buffer.data(), c.buffer.size(), c.multi), c.names);
}

} // namespace
