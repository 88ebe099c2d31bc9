/*
 * Checks the INI parser end to end: the helper Parse runs a UTF-8 string through a memory stream
 * and returns the document together with the errors and the result. Tables then cover single
 * lines, and written-out texts cover nesting, sections inside blocks, the depth cap and a text
 * without lines. Errors are compared as exact ordered lists, so an extra report fails a test as
 * surely as a lost one.
 */
#include "RixLib/rixIniParser.h"

#include "RixLib/rixIniStorage.h"
#include "RixLib/rixStreams.h"
#include "RixLib/rixUTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TParsed {
    TOwned<TIniStorage> Document{new TIniStorage};
    std::vector<int> Errors; // code * 1000 + 0-based line number
    bool Result = false;
    int32_t OpenBlocks = 0;
};

TParsed Parse(const std::string& utf8) {
    TParsed parsed;
    TOwned<TMemoryStream> stream(new TMemoryStream);
    // The UTF-8 byte order mark in front tells the reader the encoding, so the tests do not depend
    // on a default.
    std::string bytes = "\xEF\xBB\xBF" + utf8;
    stream->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing leaves the position at the end of the data, so the stream is rewound before the
    // parser is made on it.
    stream->SetPosition(0);
    // Declared after the stream, so it is destroyed before it, as the parser needs its stream for
    // its whole life.
    TOwned<TIniParser> parser(new TIniParser(stream.get()));
    parser->SetOnError([&parsed](TIniParser& p, uint8_t code) {
        parsed.Errors.push_back(code * 1000 + p.LineNumber());
    });
    parsed.Result = parser->Parse(*parsed.Document);
    // Taken after the parse, when the count shows the blocks that were never closed.
    parsed.OpenBlocks = parser->OpenBlocks();
    return parsed;
}

std::string U8(const WideString& text) {
    return WideToUTF8(text);
}

// What one line becomes when it stands alone at the top of a document.
std::string Describe(const TCommonIniItem* item) {
    if (!item)
        return "dropped";
    // Derived classes have to be tested before their bases: comments and identifiers are text
    // lines too, so the text line test comes after them.
    if (auto* o = dynamic_cast<const TIniObject*>(item))
        return "object name=" + U8(o->GetName()) + " type=" + U8(o->GetTypeName()) +
               " indent=" + std::to_string(o->Indent());
    if (auto* s = dynamic_cast<const TIniSection*>(item))
        return "section " + U8(s->GetName()) + " at " + std::to_string(s->NameStart());
    // The closing bar makes trailing blanks in a value visible, as in "key=value|".
    if (auto* i = dynamic_cast<const TIniIdent*>(item))
        return "ident " + U8(i->GetName()) + "=" + U8(i->ValueText()) + "|";
    if (auto* c = dynamic_cast<const TIniComment*>(item))
        return "comment at " + std::to_string(c->CommentStart());
    if (dynamic_cast<const TIniTextLine*>(item))
        return "text";
    return "empty";
}

TEST(TIniParser, LineKinds) {
    struct Row {
        const char* Line;
        const char* Kind;
        int Error; // -1: none
    } rows[] = {
        {"", "empty", -1},
        {" \t ", "empty", -1},
        {"  ;", "comment at 3", -1},
        {"; a=b", "comment at 1", -1},
        {"x", "dropped", 2},
        {"two words", "dropped", 2},
        {"a b=c", "dropped", 2}, // a blank inside the name
        {"a=b=c", "ident a=b=c|", -1},
        {"ab =c=d", "ident ab=c=d|", -1}, // the first "=" after the word ends the name
        {"k>=v", "ident k>=v|", -1},
        {"name=", "ident name=|", -1},
        {"  key \t=  value  ", "ident key=value|", -1},
        {"key\t= v", "ident key=v|", -1},
        {"=value", "text", -1},
        {"[]", "text", -1},
        {"[  ]", "text", -1},
        {"[open", "text", -1},
        {"[ Main ] tail", "section Main at 3", -1},
        {"[a]]", "section a at 2", -1},
        {"end", "dropped", 0},
        {"END trailing", "dropped", 0},
        {"end=1", "ident end=1|", -1},
        {"objects", "dropped", 2},
        {"  object Pic1 : TPicture  ", "object name=Pic1 type=TPicture indent=2", -1},
        {"object a:b:TText", "object name=a:b type=TText indent=0", -1},
        {"OBJECT TBox", "object name= type=TBox indent=0", -1},
    };
    // Each row is a document of its own, so its line is number 0 and an expected error is simply
    // the code times 1000.
    for (const Row& r : rows) {
        TParsed p = Parse(std::string(r.Line) + "\n");
        EXPECT_TRUE(p.Result) << r.Line;
        EXPECT_EQ(Describe(p.Document->First()), r.Kind) << r.Line;
        std::vector<int> errors;
        if (r.Error >= 0)
            errors.push_back(r.Error * 1000);
        if (std::string(r.Kind).starts_with("object"))
            errors.push_back(1000); // never closed
        EXPECT_EQ(p.Errors, errors) << r.Line;
    }
}

TEST(TIniParser, BlocksAndSections) {
    TParsed p = Parse("top=1\n"
                      "[S]\n"
                      "object Outer: TFrame\n"
                      "  x=1\n"
                      "  object Inner: TText\n"
                      "    y=2\n"
                      "  End\n"
                      "  z=3\n"
                      "END\n"
                      "end\n"
                      "after=4\n");
    EXPECT_TRUE(p.Result);
    EXPECT_EQ(p.Errors, std::vector<int>{9}); // the extra "end", code 0, line 9
    EXPECT_EQ(p.Document->FindIdent(u"top")->ValueText(), u"1");
    // The section was written as "S", so this also checks that names are found without regard to
    // case.
    TIniSection* s = p.Document->FindSection(u"s");
    ASSERT_NE(s, nullptr);
    // Both blocks are closed by then, so "after" must land in the section again and not in Outer.
    EXPECT_EQ(s->ReadString(u"after", u""), u"4");
    EXPECT_EQ(s->ReadString(u"x", u"-"), u"-"); // inside the block, not the section
    TIniObject* outer = s->FirstObject();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->ReadString(u"x", u""), u"1");
    EXPECT_EQ(outer->ReadString(u"z", u""), u"3");
    EXPECT_EQ(outer->FirstObject()->ReadString(u"y", u""), u"2");
    EXPECT_EQ(outer->FirstObject()->Indent(), 2);
}

TEST(TIniParser, SectionInsideABlockBelongsToTheDocument) {
    TParsed p = Parse("[A]\nobject O: T\n[B]\nv=1\nend\nobject P: T\nend\n");
    EXPECT_TRUE(p.Result);
    // The "end" after [B] finds no current object (line 4); the block of O stays open and is
    // reported once at the end (its line is the last line, 6).
    EXPECT_EQ(p.Errors, (std::vector<int>{4, 1006}));
    TIniSection* b = p.Document->FindSection(u"B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Owner(), p.Document.get());
    EXPECT_EQ(b->ReadString(u"v", u""), u"1");
    // P opens while B is current, so its "end" pops B and leaves only the entry pushed for O on
    // the stack.
    EXPECT_EQ(U8(b->FirstObject()->GetName()), "P");
    EXPECT_EQ(p.OpenBlocks, 1);
}

std::string Nested(int depth) {
    std::string text = "[S]\n";
    for (int i = 0; i < depth; ++i)
        text += "object O" + std::to_string(i) + ": T\n";
    for (int i = 0; i < depth; ++i)
        text += "end\n";
    return text;
}

TEST(TIniParser, ObjectNestingIsCapped) {
    struct Row {
        int Depth;
        bool Result;
        std::vector<int> Errors;
    } rows[] = {
        {TIniParser::MaxObjectDepth, true, {}},
        // The block opened inside 64 open ones (line 65) stops the parse.
        {TIniParser::MaxObjectDepth + 1, false, {3065}},
        {100000, false, {3065}},
    };
    for (const Row& r : rows) {
        TParsed p = Parse(Nested(r.Depth));
        EXPECT_EQ(p.Result, r.Result) << r.Depth;
        EXPECT_EQ(p.Errors, r.Errors) << r.Depth;
        // What was read before the error stays in the document.
        int depth = 0;
        // Steps from each level to its first object until there is none; the section itself is not
        // counted.
        for (TIniIdentList* o = p.Document->FindSection(u"S"); (o = o->FirstObject());)
            ++depth;
        EXPECT_EQ(depth, std::min(r.Depth, int(TIniParser::MaxObjectDepth))) << r.Depth;
    }
}

TEST(TIniParser, TextWithoutLinesParses) {
    TOwned<TMemoryStream> stream(new TMemoryStream);
    // Only the byte order mark is written: the stream is not empty, so the parser can be made, yet
    // there is no line to read.
    stream->WriteData("\xEF\xBB\xBF", 3);
    stream->SetPosition(0);
    TOwned<TIniParser> parser(new TIniParser(stream.get()));
    TOwned<TIniStorage> document(new TIniStorage);
    EXPECT_TRUE(parser->Parse(*document));
    EXPECT_EQ(document->First(), nullptr);
}

} // namespace
