/*
 * Checks the character table in two ways: hand-picked code units with their expected records
 * written out here, and a sweep that derives the expected value of each field from
 * UnicodeData.txt. The sweep reads the file into one entry per code unit, collects the
 * compositions in a first pass, compares in a second and reports one tally per field. The last
 * test needs no outside data and checks only that paired letters point at each other. The table is
 * built by whichever test touches it first, so the tests can run alone or in any order.
 */
#include "RixLib/TextOut/UnicodeCharInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Assigned is not listed, because the test derives it from category. The vector fields are covered
// by the tests further down.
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

// The digraph rows show what paired means: 01C4 and 01C6 map onto each other, while 01C5 maps to
// both and neither maps back to it, so its paired value is 0.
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
        // Puts the row's description into the failure message; without it a mismatch in this loop
        // would not tell which code unit failed.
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

// Follows each pair in both directions: 00E9 must list 0065 and 0301, and the record of 0301 must
// in turn list {0065, 00E9}.
TEST(UnicodeCharInfo, DecompositionsAndCompositions) {
    // Decompositions go one level deep: 01D6 gives 00FC and 0304, and 00FC has a record of its own
    // to look up.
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
        // An ASSERT, not an EXPECT, because the two index reads below would run past the end of a
        // shorter vector.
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
    // Both the uppercase and the lowercase form must lead to the same titlecase letter.
    for (WideChar form : {WideChar(0x01C4), WideChar(0x01C6)}) {
        const TWideCharInfo& r = WideCharInfo(form);
        ASSERT_EQ(r.Titlecase.size(), 1u) << std::hex << int(form);
        EXPECT_EQ(r.Titlecase[0], 0x01C5);
    }
    EXPECT_TRUE(WideCharInfo(0x0041).Titlecase.empty());
}

// The first letter of the category decides the group, except under C, where Cn means unassigned
// and the rest count as control. An empty string is what ReadDatabase leaves for code units the
// file does not mention.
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

// What the database says of one code unit of the plane (simple mappings 0 when absent).
struct TDatabaseEntry {
    std::string Category; // the two-letter general category, empty when unassigned
    // 0 also stands for a mapping onto the letter itself, so the sweep has a single form of "no
    // mapping" to test.
    WideChar Upper = 0, Lower = 0, Title = 0;
    WideChar Base = 0, Mark = 0; // a canonical decomposition into exactly two units
    uint8_t CombiningClass = 0;
};

// Keeps empty fields, since ReadDatabase addresses fields by fixed number: "a;;b" gives three
// fields, and the piece after the last semicolon is added even when it is empty.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = line.find(';', start)) != std::string::npos; start = end + 1)
        fields.push_back(line.substr(start, end - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Gives 0 for an empty field and for a value beyond FFFF, which one code unit cannot hold: "0041"
// gives 0x41, "1F600" gives 0.
WideChar Unit(const std::string& hex) {
    unsigned long v = hex.empty() ? 0 : std::strtoul(hex.c_str(), nullptr, 16);
    return v <= 0xFFFF ? WideChar(v) : 0;
}

// Reads UnicodeData.txt (installed by the machine's setup); empty when it cannot be read.
std::vector<TDatabaseEntry> ReadDatabase() {
    std::vector<TDatabaseEntry> db;
    FILE* f = std::fopen("/usr/share/unicode/UnicodeData.txt", "r");
    // Returns before the resize, so an unreadable file shows to the caller as size 0 and not as a
    // plane full of unassigned entries.
    if (!f)
        return db;
    db.resize(UnicodeTableSize);
    char buffer[1024];
    long first = -1;
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::vector<std::string> x = Fields(line);
        // Guards the fixed indexes below, the highest of which is x[14].
        if (x.size() < 15)
            continue;
        long code = std::strtol(x[0].c_str(), nullptr, 16);
        // Large blocks come as two lines. The First line only notes the start; the Last line then
        // gives its category to the whole block, both ends included. For AC00 and D7A3 this fills
        // every syllable between them.
        if (x[1].find(", First>") != std::string::npos) {
            first = code;
            continue;
        }
        if (x[1].find(", Last>") != std::string::npos) {
            for (long k = first; k <= code && k < UnicodeTableSize; ++k)
                db[size_t(k)].Category = x[2];
            continue;
        }
        if (code >= UnicodeTableSize)
            continue;
        TDatabaseEntry& e = db[size_t(code)];
        e.Category = x[2];
        e.CombiningClass = static_cast<uint8_t>(std::atoi(x[3].c_str()));
        // A leading '<' opens a compatibility tag; those decompositions are not canonical and are
        // left out.
        if (!x[5].empty() && x[5][0] != '<') {
            size_t blank = x[5].find(' ');
            // One blank and no second means exactly two codes. A single code, such as 00C5 for
            // 212B, has no blank and is passed over.
            if (blank != std::string::npos && x[5].find(' ', blank + 1) == std::string::npos) {
                e.Base = Unit(x[5].substr(0, blank));
                e.Mark = Unit(x[5].substr(blank + 1));
                // Clears both halves when one lies outside the plane, so that a nonzero Mark alone
                // tells the sweep that a decomposition exists.
                if (!e.Base || !e.Mark)
                    e.Base = e.Mark = 0;
            }
        }
        // A mapping onto the letter itself becomes 0. The titlecase field of 01C5 holds 01C5, for
        // example, and so leaves Title at 0.
        auto mapping = [&](const std::string& hex) {
            WideChar v = Unit(hex);
            return v == WideChar(code) ? WideChar(0) : v;
        };
        e.Upper = mapping(x[12]);
        e.Lower = mapping(x[13]);
        e.Title = mapping(x[14]);
    }
    std::fclose(f);
    return db;
}

// Every field of every record of the plane against the database, read by what each field
// means: a fault in the packing or the expansion (a run laid over the wrong code units, a
// class shifted onto the next mark, a mapping or decomposition copied to the wrong letter)
// shows wherever it lands. The table keeps a decomposition only for letters with case
// (not for a lowercase letter whose uppercase lowers to another letter), and a titlecase
// letter only on the forms of a titlecase letter.
TEST(UnicodeCharInfo, EveryFieldOfThePlaneMatchesTheDatabase) {
    const std::vector<TDatabaseEntry> db = ReadDatabase();
    // Has to stop the test on failure, because the loops below index db over the whole plane.
    ASSERT_EQ(db.size(), size_t(UnicodeTableSize))
        << "/usr/share/unicode/UnicodeData.txt cannot be read (the setup installs unicode-data)";
    auto group = [&](int32_t c) { return GroupOf(db[size_t(c)].Category); };
    std::vector<bool> decomposes(UnicodeTableSize, false);
    std::vector<std::vector<TMapInfo>> compositions(UnicodeTableSize);
    // Runs to the end before anything is compared, since a mark's compositions come from letters
    // anywhere in the plane. Going up by code also yields the order in which the table lists them.
    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        const TDatabaseEntry& e = db[size_t(c)];
        const bool title = e.Category == "Lt";
        const bool cased = e.Upper || e.Lower || title;
        // Example: 1E9B has the uppercase 1E60, whose lowercase is 1E61 and not 1E9B. It is
        // irregular, and no decomposition is expected for it.
        const bool irregular = !e.Lower && !title && e.Upper && db[e.Upper].Lower != c;
        if (e.Mark && group(c) == ucLetter && cased && !irregular) {
            decomposes[size_t(c)] = true;
            compositions[e.Mark].push_back({e.Base, WideChar(c)});
        }
    }
    struct TCount {
        const char* Field;
        int Wrong = 0;
        int32_t First = -1;
    } counts[] = {{"category"},      {"assigned"},  {"upper"},           {"lower"},
                  {"flags"},         {"paired"},    {"combining class"}, {"composes"},
                  {"decomposition"}, {"titlecase"}, {"compositions"}};
    // field is an index into counts, so the numbers in the calls below must keep the order of the
    // names above. Counting keeps a shifted run from printing thousands of failures.
    auto check = [&](int field, int32_t c, bool same) {
        if (!same && counts[field].Wrong++ == 0)
            counts[field].First = c;
    };
    const TWideCharInfo* table = UnicodeTable();
    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        const TDatabaseEntry& e = db[size_t(c)];
        const TWideCharInfo& r = table[c];
        const uint8_t category = group(c);
        const bool composes = !compositions[size_t(c)].empty();
        // Code units that end a decomposition map to themselves in the table, whatever the file
        // says. The file gives 0345 the uppercase 0399, but 0345 ends the decomposition of 1F88,
        // so Upper must be 0345.
        const bool self = category == ucUnassigned || composes;
        const WideChar upper = self || !e.Upper ? WideChar(c) : e.Upper;
        const WideChar lower = self || !e.Lower ? WideChar(c) : e.Lower;
        check(0, c, r.Category == category);
        check(1, c, r.Assigned == (category != ucUnassigned));
        check(2, c, r.Upper == upper);
        check(3, c, r.Lower == lower);
        check(4, c,
              r.UpperFlag == (category == ucLetter && e.Category == "Lu") &&
                  r.TitleFlag == (e.Category == "Lt"));
        // For 0131 the uppercase is 0049, but the lowercase of 0049 is 0069, so the way back fails
        // and the letter is not paired.
        const bool paired = category == ucLetter && upper != lower && e.Category != "Lt" &&
                            table[lower].Upper == upper && table[upper].Lower == lower;
        check(5, c, r.Paired == paired);
        check(6, c, r.CombiningClass == (category == ucCombiningMark ? e.CombiningClass : 0));
        check(7, c, r.Composes == composes);
        const std::vector<WideChar> decomposition =
            decomposes[size_t(c)] ? std::vector<WideChar>{e.Base, e.Mark} : std::vector<WideChar>{};
        check(8, c, r.Decomposition == decomposition);
        // Only a target of category Lt counts: 0061 has the title mapping 0041, which is Lu, so an
        // empty vector is expected; 01C4 leads to 01C5 and lists it.
        const std::vector<WideChar> titlecase =
            e.Title && e.Category != "Lt" && db[e.Title].Category == "Lt"
                ? std::vector<WideChar>{e.Title}
                : std::vector<WideChar>{};
        check(9, c, r.Titlecase == titlecase);
        // Compares whole vectors, so order and repeated entries count too.
        check(10, c, r.Compositions == compositions[size_t(c)]);
    }
    for (const TCount& n : counts)
        EXPECT_EQ(n.Wrong, 0) << n.Field << ", first at U+" << std::hex << n.First;
    EXPECT_TRUE(IsCombiningMark(0x0300));
    EXPECT_FALSE(IsCombiningMark(0x0041));
}

TEST(UnicodeCharInfo, MappingsStayInsideLetters) {
    // Whatever the data, a record's mappings land on records that map back into the same pair
    // when the record says it is paired.
    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        const TWideCharInfo& r = UnicodeTable()[c];
        // Unpaired letters may map one way only: 03C2 has the uppercase 03A3, whose lowercase is
        // 03C3.
        if (!r.Paired)
            continue;
        ASSERT_EQ(r.Category, ucLetter) << std::hex << c;
        EXPECT_EQ(UnicodeTable()[r.Lower].Upper, r.Upper) << std::hex << c;
        EXPECT_EQ(UnicodeTable()[r.Upper].Lower, r.Lower) << std::hex << c;
    }
}

} // namespace
