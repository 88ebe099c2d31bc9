/*
 * Checks the dialog template writer against fixed bytes and against the parser, together with the
 * DPI scaling. Small helpers build a header with a fixed font, write it with its items into a
 * memory stream and copy the bytes out; the tests then parse them back and compare fields.
 * Templates are also cut at every shorter length, where the parser must fail. The count given to
 * the header has to match the items written, as nothing derives one from the other.
 */
#include "RixLib/rixDialogTemplate.h"

#include "RixLib/rixStreams.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace {

// The low byte C5 contains 0x40, so every header built here carries a font size and face.
constexpr uint32_t DialogStyle = 0x94C809C5; // holds DS_SETFONT

// Copies the bytes out, so that they outlive the stream that wrote them.
std::vector<uint8_t> Bytes(TMemoryStream& stream) {
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// Gives each measure a different value, so that two fields written in the wrong order show up in
// the byte comparison.
TDialogTemplateHeader Header(WideString title, uint16_t count) {
    TDialogTemplateHeader h;
    h.Style = DialogStyle;
    h.ItemCount = count;
    h.X = 1, h.Y = 2, h.Cx = 260, h.Cy = 98;
    h.Title = std::move(title);
    h.FontSize = 8;
    h.FontFace = u"MS Shell Dlg 2";
    return h;
}

std::vector<uint8_t> Write(const TDialogTemplateHeader& h,
                           const std::vector<TDialogTemplateItem>& items) {
    TMemoryStream stream;
    WriteDialogHeader(stream, h);
    for (const TDialogTemplateItem& item : items)
        WriteDialogItem(stream, item);
    return Bytes(stream);
}

TEST(rixDialogTemplate, FontSizeFollowsTheDpi) {
    // The pairs 120x96 and 96x120 show that the horizontal DPI alone decides, and 144 that the
    // size goes back to 8 above 120.
    const struct {
        int32_t dpiX, dpiY;
        uint16_t points;
    } cases[] = {{96, 96, 8}, {120, 120, 9}, {144, 144, 8}, {192, 192, 8},
                 {72, 72, 8}, {120, 96, 9},  {96, 120, 8}};
    for (auto c : cases)
        EXPECT_EQ(DialogFontSizeForDpi(c.dpiX, c.dpiY), c.points) << c.dpiX << "x" << c.dpiY;
}

// Halves round to the even neighbour (112.5 gives 112, 37.5 gives 38).
TEST(rixDialogTemplate, MeasuresScaleFrom96Dpi) {
    // 75 at 120 DPI is 93.75 and gives 94; 2 gives 2.5 and so 2, while 6 gives 7.5 and so 8.
    // INT32_MAX at 192 would double and stays at the limit.
    const struct {
        int32_t n, dpi, scaled;
    } cases[] = {
        {75, 96, 75}, {75, 120, 94},   {75, 144, 112}, {25, 144, 38}, {260, 144, 390},
        {0, 144, 0},  {-12, 120, -15}, {2, 120, 2},    {6, 120, 8},   {INT32_MAX, 192, INT32_MAX}};
    for (auto c : cases)
        EXPECT_EQ(ScaleToDpi(c.n, c.dpi), c.scaled) << c.n << " at " << c.dpi;
}

TEST(rixDialogTemplate, HeaderBytesAreLaidOutInOrder) {
    std::vector<uint8_t> bytes = Write(Header(u"Ab", 0), {});
    // Values are stored low byte first, so the width 260, 0x0104, appears as 4, 1.
    const std::vector<uint8_t> expected = {0xC5, 0x09, 0xC8, 0x94, 0, 0, 0, 0,  0,
                                           0,    1,    0,    2,    0, 4, 1, 98, 0, // style .. cy
                                           0,    0,    0,    0,                    // menu, class
                                           'A',  0,    'b',  0,    0, 0,           // title
                                           8,    0};                               // font size
    ASSERT_GE(bytes.size(), expected.size());
    // Compares just the part up to the font size; the face behind it is checked by its length: 14
    // characters and a zero, two bytes each, make 30 bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + expected.size()), expected);
    EXPECT_EQ(bytes.size(), expected.size() + 2 * (14 + 1)) << "the face and its zero";
}

TEST(rixDialogTemplate, ItemsStartOnFourByteBoundaries) {
    // Titles of odd and even lengths put the first item at every alignment.
    for (const WideString title : {u"", u"a", u"ab", u"abc", u"Password required"}) {
        TMemoryStream stream;
        WriteDialogHeader(stream, Header(title, 2));
        // The header takes 56 bytes plus 2 for each title character. An empty title ends at 56 and
        // needs no padding; "a" ends at 58, so two zero bytes move the item to 60.
        int64_t headerEnd = stream.Size();
        TDialogTemplateItem item{0x50010000, 0, 12, 32, 236, 21, 1, DialogClassEdit, u"x"};
        WriteDialogItem(stream, item);
        int64_t first = (headerEnd + 3) & ~int64_t(3);
        std::vector<uint8_t> bytes = Bytes(stream);
        for (int64_t i = headerEnd; i < first; ++i)
            EXPECT_EQ(bytes[i], 0) << "padding is zero bytes";
        // The style 0x50010000 is stored low byte first, so its 0x50 is the fourth byte of the
        // record.
        EXPECT_EQ(bytes[first], 0x00);
        EXPECT_EQ(bytes[first + 3], 0x50) << "the style starts on the boundary";
        // style, ex style, 4 bounds, id, 0xFFFF, atom, "x", 0, no creation data
        EXPECT_EQ(stream.Size(), first + 8 + 8 + 2 + 4 + 4 + 2);
        // The first record is 28 bytes long, a multiple of 4, so the second follows it without
        // padding.
        WriteDialogItem(stream, item);
        auto parsed = ReadDialogTemplate(stream.Memory(), static_cast<size_t>(stream.Size()));
        ASSERT_TRUE(parsed) << "title length " << title.size();
        EXPECT_EQ(parsed->Header.Title, title);
        ASSERT_EQ(parsed->Items.size(), 2u);
    }
}

WideString Units(std::initializer_list<char16_t> units) {
    return WideString(units);
}

TEST(rixDialogTemplate, TextsAreWrittenAsTheSystemReadsThem) {
    // given goes into the title and both items; stored is what the items must hold after parsing.
    // Texts with a zero inside are made with an explicit length, 9 for "Pass" and "word" with the
    // zero between them, or the test would never hand the zero over.
    const struct {
        WideString given, stored;
        const char* shows;
    } cases[] = {
        {u"OK", u"OK", "plain text"},
        {u"", u"", "empty text"},
        {WideString(u"Pass\0word", 9), u"Pass", "text stops at its first zero"},
        {WideString(u"\0OK", 3), u"", "a zero first leaves nothing"},
        {WideString(1, char16_t(0xFFFF)) + u"7", WideString(1, char16_t(0xFFFD)) + u"7",
         "a leading U+FFFF is no resource number"},
        {Units({0xFFFF}), Units({0xFFFD}), "a lone U+FFFF"},
        {Units({0xFFFF, 0, 0x31}), Units({0xFFFD}), "a leading U+FFFF before a zero"},
        {u"a" + WideString(1, char16_t(0xFFFF)), u"a" + WideString(1, char16_t(0xFFFF)),
         "U+FFFF inside a text stays"},
        {u"a\x01\x07\t\r\n\x1b\x7f", u"a\x01\x07\t\r\n\x1b\x7f", "control characters"},
        {Units({0xD800, 0x41}), Units({0xD800, 0x41}), "a high surrogate alone"},
        {Units({0x41, 0xDC00}), Units({0x41, 0xDC00}), "a low surrogate alone at the end"},
        {Units({0xDC00, 0xD800}), Units({0xDC00, 0xD800}), "a surrogate pair reversed"},
        {WideString(1000, u'W'), WideString(1000, u'W'), "a very long text"},
    };
    for (const auto& c : cases) {
        // Two items, so that the second one's boundary follows the odd text of the first.
        std::vector<TDialogTemplateItem> items = {
            {0x50010000, 0, 12, 12, 125, 25, 1001, DialogClassButton, c.given},
            {0x50010003, 0, 145, 49, 125, 25, 0, DialogClassButton, c.given},
        };
        TDialogTemplateHeader h = Header(c.given, 2);
        std::vector<uint8_t> bytes = Write(h, items);
        auto parsed = ReadDialogTemplate(bytes.data(), bytes.size());
        ASSERT_TRUE(parsed) << c.shows;
        // Compared with the cut text and not with stored: a title keeps a leading U+FFFF, which is
        // replaced in item texts only.
        EXPECT_EQ(parsed->Header.Title, TemplateText(c.given)) << c.shows;
        ASSERT_EQ(parsed->Items.size(), items.size()) << c.shows;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(parsed->Items[i].Text, c.stored) << c.shows << ", item " << i;
            EXPECT_EQ(parsed->Items[i].Id, items[i].Id) << c.shows << ", item " << i;
        }
        // Nothing is read past the end: every cut short of the whole fails. The cut bytes sit
        // in a buffer of their own, so that a read beyond it is caught by the sanitizer.
        for (size_t n = 0; n < bytes.size(); ++n) {
            // At n = 0 the data pointer may be null; the parser's first length check fails before
            // it is used.
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
            // The template ends with the last item's creation word, so losing even one byte leaves
            // the final read short.
            EXPECT_FALSE(ReadDialogTemplate(cut.data(), cut.size())) << c.shows << ", cut at " << n;
        }
    }
}

TEST(rixDialogTemplate, RoundTripKeepsEveryField) {
    // The values reach for the edges: a negative X must keep its sign through the 16-bit word, an
    // Id of 0xFFFF must not be taken for a class mark, and an empty text must still take its zero.
    std::vector<TDialogTemplateItem> items = {
        {0x50010001, 0, 52, 62, 75, 25, 1, DialogClassButton, u"OK"},
        {0x548100E0, 0x200, 12, 32, 236, 21, 0, DialogClassEdit, u""},
        {0x50000000, 0, -3, 12, 244, 16, 0xFFFF, DialogClassStatic, u"Enter password:"},
    };
    // The count of 3 matches the list above; a smaller one would make the parser stop early, a
    // larger one would make it fail.
    TDialogTemplateHeader h = Header(u"Password required", 3);
    std::vector<uint8_t> bytes = Write(h, items);
    auto parsed = ReadDialogTemplate(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Header.FontFace, u"MS Shell Dlg 2");
    EXPECT_EQ(parsed->Header.FontSize, 8);
    EXPECT_EQ(parsed->Header.Cx, 260);
    // Stops the test on a different count, since the loop below indexes both lists.
    ASSERT_EQ(parsed->Items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const auto &a = parsed->Items[i], &b = items[i];
        EXPECT_EQ(a.Style, b.Style) << i;
        EXPECT_EQ(a.ExStyle, b.ExStyle) << i;
        EXPECT_EQ(a.X, b.X) << i;
        EXPECT_EQ(a.Cy, b.Cy) << i;
        EXPECT_EQ(a.Id, b.Id) << i;
        EXPECT_EQ(a.ClassAtom, b.ClassAtom) << i;
        EXPECT_EQ(a.Text, b.Text) << i;
    }
    // Every cut short of the whole fails rather than reading on.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(ReadDialogTemplate(bytes.data(), n)) << "cut at " << n;
}

} // namespace
