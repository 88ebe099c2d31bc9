#include "RixLib/TextOut/UnicodeCharInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct TCharCase {
    const char* what;
    WideChar code;
    WideChar upper;
    WideChar lower;
    uint8_t category;
    uint8_t upperFlag;
    uint8_t titleFlag;
    uint8_t paired;
    uint8_t combiningClass;
};

const TCharCase kChars[] = {
    {"uppercase letter with its lowercase", 0x0041, 0x0041, 0x0061, ucLetter, 1, 0, 1, 0},
    {"lowercase letter: same mappings, no upper flag", 0x0061, 0x0041, 0x0061, ucLetter, 0, 0, 1,
     0},
    {"titlecase digraph", 0x01C5, 0x01C4, 0x01C6, ucLetter, 0, 1, 0, 0},
    {"uppercase digraph", 0x01C4, 0x01C4, 0x01C6, ucLetter, 1, 0, 1, 0},
    {"combining acute: a mark maps to itself", 0x0301, 0x0301, 0x0301, ucCombiningMark, 0, 0, 0,
     230},
    {"combining cedilla", 0x0327, 0x0327, 0x0327, ucCombiningMark, 0, 0, 0, 202},
    {"spacing mark with class 0", 0x0903, 0x0903, 0x0903, ucCombiningMark, 0, 0, 0, 0},
    {"dotless i: irregular uppercase, not paired", 0x0131, 0x0049, 0x0131, ucLetter, 0, 0, 0, 0},
    {"capital I with dot: lowercase is i", 0x0130, 0x0130, 0x0069, ucLetter, 1, 0, 0, 0},
    {"final sigma", 0x03C2, 0x03A3, 0x03C2, ucLetter, 0, 0, 0, 0},
    {"letter without case", 0x05D0, 0x05D0, 0x05D0, ucLetter, 0, 0, 0, 0},
    {"CJK ideograph inside a range", 0x6C34, 0x6C34, 0x6C34, ucLetter, 0, 0, 0, 0},
    {"uppercase letter without lowercase", 0x2102, 0x2102, 0x2102, ucLetter, 1, 0, 0, 0},
    {"digit", 0x0037, 0x0037, 0x0037, ucNumber, 0, 0, 0, 0},
    {"roman numeral keeps its lowercase but is no letter", 0x2160, 0x2160, 0x2170, ucNumber, 0, 0,
     0, 0},
    {"space", 0x0020, 0x0020, 0x0020, ucSeparator, 0, 0, 0, 0},
    {"paragraph separator", 0x2029, 0x2029, 0x2029, ucSeparator, 0, 0, 0, 0},
    {"control", 0x000A, 0x000A, 0x000A, ucControl, 0, 0, 0, 0},
    {"surrogate", 0xD800, 0xD800, 0xD800, ucControl, 0, 0, 0, 0},
    {"private use", 0xE123, 0xE123, 0xE123, ucControl, 0, 0, 0, 0},
    {"punctuation", 0x0021, 0x0021, 0x0021, ucPunctuation, 0, 0, 0, 0},
    {"symbol", 0x20AC, 0x20AC, 0x20AC, ucSymbol, 0, 0, 0, 0},
    {"unassigned maps to itself", 0x0378, 0x0378, 0x0378, ucUnassigned, 0, 0, 0, 0},
    {"noncharacter", 0xFFFF, 0xFFFF, 0xFFFF, ucUnassigned, 0, 0, 0, 0},
};

TEST(UnicodeCharInfo, RecordsOfChosenCodeUnits) {
    for (const TCharCase& c : kChars) {
        SCOPED_TRACE(c.what);
        const TWideCharInfo& r = WideCharInfo(c.code);
        EXPECT_EQ(r.Upper, c.upper);
        EXPECT_EQ(r.Lower, c.lower);
        EXPECT_EQ(r.Category, c.category);
        EXPECT_EQ(r.Assigned, c.category != ucUnassigned ? 1 : 0);
        EXPECT_EQ(r.UpperFlag, c.upperFlag);
        EXPECT_EQ(r.TitleFlag, c.titleFlag);
        EXPECT_EQ(r.Paired, c.paired);
        EXPECT_EQ(r.CombiningClass, c.combiningClass);
    }
}

TEST(UnicodeCharInfo, DecompositionsAndCompositions) {
    struct {
        const char* what;
        WideChar code, base, mark;
    } rows[] = {
        {"lowercase copy decomposes into a lowercase base", 0x00E9, 0x0065, 0x0301},
        {"uppercase keeps its uppercase base", 0x00C9, 0x0045, 0x0301},
        {"two-level: U with diaeresis and macron", 0x01D6, 0x00FC, 0x0304},
        {"Greek with psili", 0x1F00, 0x03B1, 0x0313},
        {"titlecase Greek with prosgegrammeni", 0x1F88, 0x1F08, 0x0345},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TWideCharInfo& r = WideCharInfo(row.code);
        ASSERT_EQ(r.Decomposition.size(), 2u);
        EXPECT_EQ(r.Decomposition[0], row.base);
        EXPECT_EQ(r.Decomposition[1], row.mark);
        const TWideCharInfo& m = WideCharInfo(row.mark);
        EXPECT_EQ(m.Composes, 1);
        bool listed = false;
        for (const TMapInfo& p : m.Compositions)
            listed = listed || (p == TMapInfo{row.base, row.code});
        EXPECT_TRUE(listed);
    }
    EXPECT_TRUE(WideCharInfo(0x0041).Decomposition.empty());
    EXPECT_TRUE(WideCharInfo(0x01C5).Decomposition.empty()) << "compatibility forms are left out";
    EXPECT_EQ(WideCharInfo(0x0041).Composes, 0);
}

TEST(UnicodeCharInfo, DigraphFormsKnowTheirTitlecase) {
    for (WideChar form : {WideChar(0x01C4), WideChar(0x01C6)}) {
        const TWideCharInfo& r = WideCharInfo(form);
        ASSERT_EQ(r.Titlecase.size(), 1u) << std::hex << int(form);
        EXPECT_EQ(r.Titlecase[0], 0x01C5);
    }
    EXPECT_TRUE(WideCharInfo(0x0041).Titlecase.empty());
}

uint8_t GroupOf(const std::string& gc) {
    if (gc.empty())
        return ucUnassigned;
    switch (gc[0]) {
    case 'L':
        return ucLetter;
    case 'M':
        return ucCombiningMark;
    case 'N':
        return ucNumber;
    case 'Z':
        return ucSeparator;
    case 'C':
        return gc == "Cn" ? ucUnassigned : ucControl;
    case 'P':
        return ucPunctuation;
    case 'S':
        return ucSymbol;
    }
    return ucUnassigned;
}

// Every category and combining class of the plane against the database the table was packed
// from, so that a fault in the expansion (a run laid over the wrong code units, a class
// shifted onto the next mark) shows wherever it lands.
TEST(UnicodeCharInfo, WholePlaneMatchesTheDatabase) {
    FILE* f = std::fopen("/usr/share/unicode/UnicodeData.txt", "r");
    if (!f)
        GTEST_SKIP() << "UnicodeData.txt is not readable here";
    std::vector<uint8_t> category(UnicodeTableSize, ucUnassigned);
    std::vector<uint8_t> classes(UnicodeTableSize, 0);
    char line[512];
    long first = -1;
    while (std::fgets(line, sizeof line, f)) {
        std::string text(line);
        size_t a = text.find(';'), b = text.find(';', a + 1), c = text.find(';', b + 1),
               d = text.find(';', c + 1);
        if (d == std::string::npos)
            continue;
        long code = std::strtol(text.c_str(), nullptr, 16);
        std::string name = text.substr(a + 1, b - a - 1);
        std::string gc = text.substr(b + 1, c - b - 1);
        int ccc = std::atoi(text.substr(c + 1, d - c - 1).c_str());
        if (name.find(", First>") != std::string::npos) {
            first = code;
            continue;
        }
        long from = name.find(", Last>") != std::string::npos ? first : code;
        for (long k = from; k <= code && k < UnicodeTableSize; ++k) {
            category[k] = GroupOf(gc);
            classes[k] = static_cast<uint8_t>(ccc);
        }
    }
    std::fclose(f);
    int wrongCategories = 0, wrongClasses = 0;
    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        const TWideCharInfo& r = UnicodeTable()[c];
        wrongCategories += r.Category != category[c];
        wrongClasses += r.CombiningClass != classes[c];
    }
    EXPECT_EQ(wrongCategories, 0);
    EXPECT_EQ(wrongClasses, 0);
    EXPECT_TRUE(IsCombiningMark(0x0300));
    EXPECT_FALSE(IsCombiningMark(0x0041));
}

TEST(UnicodeCharInfo, MappingsStayInsideLetters) {
    // Whatever the data, a record's mappings land on records that map back into the same pair
    // when the record says it is paired.
    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        const TWideCharInfo& r = UnicodeTable()[c];
        if (!r.Paired)
            continue;
        ASSERT_EQ(r.Category, ucLetter) << std::hex << c;
        EXPECT_EQ(UnicodeTable()[r.Lower].Upper, r.Upper) << std::hex << c;
        EXPECT_EQ(UnicodeTable()[r.Upper].Lower, r.Lower) << std::hex << c;
    }
}

} // namespace
