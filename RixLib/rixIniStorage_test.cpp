#include "RixLib/rixIniStorage.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"
#include "RixLib/rixStrings.h"
#include "RixLib/rixUTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Loads UTF-8 text (lines ended by LF) into a new document.
TOwned<TIniFile> Load(const std::string& text) {
    TOwned<TIniFile> file(new TIniFile);
    TOwned<TMemoryStream> stream(new TMemoryStream);
    std::string bytes = "\xEF\xBB\xBF" + text;
    stream->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream->SetPosition(0);
    EXPECT_TRUE(file->LoadFromStream(stream.get()));
    return file;
}

// The lines a document writes, as UTF-8 joined by LF.
class TLineRecorder : public IIniWriter {
public:
    void WriteEmptyLine() override { Text += "\n"; }
    void WriteLine(const WideString& text) override { Text += WideToUTF8(text) + "\n"; }
    std::string Text;
};

std::string Written(const TCommonIniItem& item) {
    TLineRecorder recorder;
    item.WriteTo(recorder);
    return recorder.Text;
}

std::string U8(const WideString& text) {
    return WideToUTF8(text);
}

std::vector<std::string> ObjectNames(IIniSection* section) {
    std::vector<std::string> names;
    for (IIniObject* o = section->GetFirstObject(); o; o = o->GetNextObject())
        names.push_back(U8(o->GetName()));
    return names;
}

TEST(TIniStorage, LookupsIgnoreCaseAndTheLastIdentifierWins) {
    auto file = Load("[Main]\nOpt=1\nopt=2\n  Spaced =   padded value \t \n");
    for (const char16_t* name : {u"opt", u"OPT", u"Opt"})
        EXPECT_EQ(file->ReadString(u"mAIN", name, u"none"), u"2");
    // Leading blanks are skipped when the line is read, trailing ones when the value is.
    EXPECT_EQ(file->ReadString(u"Main", u"spaced", u""), u"padded value");
    EXPECT_EQ(file->ReadString(u"Main", u"missing", u"none"), u"none");
    EXPECT_EQ(file->ReadString(u"Other", u"opt", u"none"), u"none");
    EXPECT_EQ(file->FindSection(u"nope"), nullptr);

    auto accented = Load("[Caf\xC3\xA9]\n\xC3\x89tat=3\n");
    EXPECT_EQ(accented->ReadString(u"CAF\u00C9", u"\u00E9TAT", u""), u"3");
}

TEST(TIniStorage, TypedReads) {
    auto file = Load("[S]\ni=42\nneg=-7\nhex=$1F\nmixed=12ab\nf=2.5\nbadf=2,5\nb0=0\nb2=2\n");
    struct Row {
        const char16_t* Name;
        int32_t Integer; // with default -1
        bool Bool;       // with default true
    } rows[] = {
        {u"i", 42, true},       {u"neg", -7, true}, {u"hex", 31, true}, {u"mixed", -1, true},
        {u"missing", -1, true}, {u"b0", 0, false},  {u"b2", 2, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(file->ReadInteger(u"S", r.Name, -1), r.Integer) << U8(r.Name);
        EXPECT_EQ(file->ReadBool(u"S", r.Name, true), r.Bool) << U8(r.Name);
    }
    EXPECT_EQ(file->ReadInteger(u"NoSection", u"i", -1), -1);
    EXPECT_DOUBLE_EQ(file->ReadFloat(u"S", u"f", 0), 2.5);
    EXPECT_DOUBLE_EQ(file->ReadFloat(u"S", u"badf", -1), -1);
    EXPECT_FALSE(file->ReadBool(u"S", u"mixed", false));
}

TEST(TIniStorage, WriteStringPlacesNewLinesAfterTheLastIdentifier) {
    struct Row {
        const char* Text;
        const char* Expected;
        const char* Shows;
    } rows[] = {
        {"[S]\na=1\n; note\n\n", "[S]\na=1\nnew=v\n; note\n\n", "above a trailing comment"},
        {"[S]\n; only a comment\n", "[S]\nnew=v\n; only a comment\n", "first without identifiers"},
        {"[S]\nNEW=old   \nb=2\n", "[S]\nNEW=v\nb=2\n", "an existing line is rewritten"},
    };
    for (const Row& r : rows) {
        auto file = Load(r.Text);
        TIniSection* s = file->FindSection(u"s");
        ASSERT_NE(s, nullptr);
        s->WriteString(u"new", u"v");
        EXPECT_EQ(Written(*file), r.Expected) << r.Shows;
        EXPECT_EQ(s->ReadString(u"New", u""), u"v") << r.Shows;
    }
}

TEST(TIniStorage, GetOrAddSection) {
    struct Row {
        const char* Text;
        const char* Expected;
        const char* Shows;
    } rows[] = {
        {"", "[New]\n", "an empty document gets only the header"},
        {"top=1\n", "top=1\n[New]\n", "after a top-level line only the header"},
        {"[A]\nx=1\n", "[A]\nx=1\n\n[New]\n", "after a section a blank line first"},
        {"[A]\nobject O: T\nx=1\n", "[A]\nobject O: T\nx=1\n\n[New]\n",
         "the section's last item counts, not the object inside it"},
        {"[new]\n", "[new]\n", "an existing section is found"},
    };
    for (const Row& r : rows) {
        TOwned<TIniFile> file(new TIniFile);
        if (*r.Text)
            file = Load(r.Text);
        TIniSection* s = file->GetOrAddSection(u"New");
        EXPECT_EQ(Written(*file), r.Expected) << r.Shows;
        EXPECT_EQ(file->FindSection(u"NEW"), s) << r.Shows;
    }
}

TEST(TIniStorage, ObjectsAndTheirTypes) {
    auto file = Load("[S]\nobject First: TPicture\n  x=1\n  object Inner: TText\n  end\nend\n"
                     "object Second\nend\n");
    TIniSection* s = file->FindSection(u"S");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ObjectNames(s), (std::vector<std::string>{"First", ""}));
    IIniObject* first = s->GetFirstObject();
    EXPECT_EQ(first->GetTypeName(), u"TPicture");
    EXPECT_EQ(first->ReadString(u"X", u""), u"1");
    EXPECT_EQ(U8(first->GetFirstObject()->GetName()), "Inner");
    EXPECT_EQ(first->GetFirstObject()->GetNextObject(), nullptr);

    IIniObject* second = first->GetNextObject();
    EXPECT_EQ(second->GetTypeName(), u"Second"); // without ":" the rest is the type
    auto* raw = dynamic_cast<TIniObject*>(second);
    ASSERT_NE(raw, nullptr);
    // Header "object" alone: no type part.
    auto* bare = new TIniObject(u"object", 7, 0, 7, 0);
    bare->SetOwner(s);
    EXPECT_EQ(bare->GetTypeName(), u"");
    bare->SetTypeName(u"TBox  ");
    EXPECT_EQ(bare->Header(), u"object:TBox  ");
    EXPECT_EQ(bare->GetTypeName(), u"TBox");
    first->SetTypeName(u"TOther");
    EXPECT_EQ(dynamic_cast<TIniObject*>(first)->Header(), u"object First: TOther");

    // Renaming shifts the type part; new identifiers are indented two more than the header.
    auto* inner = dynamic_cast<TIniObject*>(first->GetFirstObject());
    inner->SetName(u"LongerName");
    EXPECT_EQ(inner->Header(), u"  object LongerName: TText");
    EXPECT_EQ(inner->GetTypeName(), u"TText");
    inner->WriteString(u"y", u"2");
    EXPECT_EQ(Written(*inner), "  object LongerName: TText\n    y=2\n  end\n");
}

TEST(TIniStorage, MisuseIsAFailedAssertion) {
    TOwned<TIniFile> file(new TIniFile);
    TOwned<TIniTextLine> line(new TIniTextLine(u"x"));
    TOwned<TIniEmptyLine> other(new TIniEmptyLine);
    try {
        line->LinkItem(other.get());
        FAIL() << "linked into a line";
    } catch (const EAbort& e) {
        EXPECT_NE(e.Message().find("TIniTextLine cann`t has subitems"), std::string::npos)
            << e.Message();
    }
    EXPECT_THROW(file->CloneTo(file.get()), EAbort);
    EXPECT_THROW(file->AssignFrom(*file), EAbort);
}

TEST(TIniStorage, FreedAndMovedItemsLeaveTheIndex) {
    auto file = Load("[S]\na=1\nb=2\n[T]\n");
    TIniSection* s = file->FindSection(u"S");
    s->FindIdent(u"a")->Free();
    EXPECT_EQ(s->FindIdent(u"A"), nullptr);
    EXPECT_EQ(s->ReadString(u"b", u""), u"2");

    TIniIdent* b = s->FindIdent(u"b");
    TIniSection* t = file->FindSection(u"T");
    b->SetOwner(t);
    EXPECT_EQ(s->FindIdent(u"b"), nullptr);
    EXPECT_EQ(t->ReadString(u"B", u""), u"2");

    // Renaming moves the section to the end under its new name.
    s->SetName(u"Renamed");
    EXPECT_EQ(file->FindSection(u"S"), nullptr);
    EXPECT_EQ(file->FindSection(u"renamed"), s);
    EXPECT_EQ(Written(*file), "[T]\nb=2\n[Renamed]\n");

    file->Clear();
    EXPECT_EQ(file->First(), nullptr);
    EXPECT_EQ(file->FindSection(u"T"), nullptr);
}

// The index table grows with the identifiers it holds, rehashing its chains: across every
// growth step the identifier read last of a name is found (in any case), and freeing it
// uncovers the one read before it.
TEST(TIniStorage, GrowingIndexKeepsTheLastIdentifierOfEachName) {
    struct TCase {
        int Lines, Names;
    };
    const TCase cases[] = {{1, 1}, {3, 2}, {14, 9}, {15, 15}, {40, 13}, {700, 300}, {3000, 1700}};
    for (const TCase& c : cases) {
        std::string text = "[S]\n";
        std::vector<std::vector<std::string>> values(static_cast<size_t>(c.Names));
        for (int i = 0; i < c.Lines; ++i) {
            const int n = (i * 7) % c.Names;
            // Every other line writes its name in capitals.
            text += (i % 2 ? "KEY" : "key") + std::to_string(n) + "=" + std::to_string(i) + "\n";
            values[static_cast<size_t>(n)].push_back(std::to_string(i));
        }
        auto file = Load(text);
        TIniSection* s = file->FindSection(u"s");
        ASSERT_NE(s, nullptr);
        // Never more than two identifiers a bucket on average, and never the room of a big
        // table for a small list.
        EXPECT_GE(s->IndexBucketCount() * 2, static_cast<size_t>(c.Lines)) << c.Lines;
        EXPECT_LE(s->IndexBucketCount(), static_cast<size_t>(c.Lines) + 7) << c.Lines;
        auto check = [&](const char* stage) {
            for (int n = 0; n < c.Names; ++n) {
                const auto& list = values[static_cast<size_t>(n)];
                const std::string expected = list.empty() ? "none" : list.back();
                const WideString name = UTF8ToWide((n % 3 ? "Key" : "kEY") + std::to_string(n));
                ASSERT_EQ(U8(s->ReadString(name, u"none")), expected)
                    << stage << " lines " << c.Lines << " name " << n;
            }
        };
        check("loaded");
        for (int n = 0; n < c.Names; n += 2) {
            auto& list = values[static_cast<size_t>(n)];
            if (list.empty())
                continue;
            s->FindIdent(UTF8ToWide("key" + std::to_string(n)))->Free();
            list.pop_back();
        }
        check("freed");
        EXPECT_EQ(s->FindIdent(u"key"), nullptr);
        EXPECT_EQ(s->FindIdent(u"ke\u00C9"), nullptr);
    }
}

// The section index grows the same way: with hundreds of names, some repeated, every name
// answers its first section and the value read last under that name.
TEST(TIniStorage, GrowingSectionIndexFindsTheFirstSectionOfEachName) {
    for (int sections : {1, 6, 15, 200, 2500}) {
        const int names = sections / 2 + 1;
        std::string text;
        std::vector<int> first(static_cast<size_t>(names), -1), last(static_cast<size_t>(names));
        for (int i = 0; i < sections; ++i) {
            const int n = (i * 5) % names;
            text += "[Sec" + std::to_string(n) + "]\nv=" + std::to_string(i) + "\n";
            if (first[static_cast<size_t>(n)] < 0)
                first[static_cast<size_t>(n)] = i;
            last[static_cast<size_t>(n)] = i;
        }
        auto file = Load(text);
        std::vector<TIniSection*> order;
        for (TCommonIniItem* item = file->First(); item; item = item->Next())
            if (auto* section = dynamic_cast<TIniSection*>(item))
                order.push_back(section);
        ASSERT_EQ(order.size(), static_cast<size_t>(sections));
        for (int n = 0; n < names; ++n) {
            const WideString name = UTF8ToWide("SEC" + std::to_string(n));
            const int f = first[static_cast<size_t>(n)];
            if (f < 0) {
                EXPECT_EQ(file->FindSection(name), nullptr) << sections << " " << n;
                continue;
            }
            ASSERT_EQ(file->FindSection(name), order[static_cast<size_t>(f)]) << sections;
            EXPECT_EQ(file->ReadString(name, u"V", u""),
                      UTF8ToWide(std::to_string(last[static_cast<size_t>(n)])));
        }
    }
}

// Sections of one name act as one: the lookup by name, the identifiers and the objects all
// answer from the same merged view, the one read last winning.
TEST(TIniStorage, RepeatedSectionsAgreeOnOneSection) {
    auto file = Load("[Slide1]\na=1\nonly1=x\nobject O1: T\nend\n"
                     "[Other]\na=other\n"
                     "[SLIDE1]\na=2\nonly2=y\nobject O2: T\nend\n");
    TIniSection* found = file->FindSection(u"slide1");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(U8(found->GetName()), "Slide1");
    EXPECT_EQ(file->ReadString(u"Slide1", u"a", u""), u"2");
    EXPECT_EQ(file->ReadString(u"Slide1", u"only1", u""), u"x");
    EXPECT_EQ(file->ReadString(u"Slide1", u"only2", u""), u"y");
    EXPECT_EQ(file->ReadString(u"Other", u"a", u""), u"other");
    EXPECT_EQ(ObjectNames(found), (std::vector<std::string>{"O1", "O2"}));

    TIniSection* later = found->NextSameName();
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->PrevSameName(), found);
    // The later section answers exactly like the first.
    EXPECT_EQ(later->ReadString(u"only1", u""), u"x");
    EXPECT_EQ(ObjectNames(later), (std::vector<std::string>{"O1", "O2"}));

    // Writing through the found section changes the line that was read.
    found->WriteString(u"A", u"3");
    EXPECT_EQ(later->ReadString(u"a", u""), u"3");
    EXPECT_NE(Written(*later).find("a=3\n"), std::string::npos);

    TOwned<TStringList> names(new TStringList);
    file->GetSectionNames(names.get());
    ASSERT_EQ(names->Count(), 3);
    WideString third;
    names->Get(2, third);
    EXPECT_EQ(third, u"SLIDE1");
    file->GetSectionNames(nullptr);
}

TEST(TIniStorage, RemovingARepeatedSectionRemovesAllOfItsName) {
    struct Row {
        bool RemoveFirst;
        const char* Shows;
    } rows[] = {{true, "removing the first"}, {false, "removing the later one"}};
    for (const Row& r : rows) {
        auto file = Load("[S]\na=1\n[Keep]\nk=1\n[s]\nb=2\n");
        TIniSection* first = file->FindSection(u"S");
        TIniSection* removed = r.RemoveFirst ? first : first->NextSameName();
        removed->SetOwner(nullptr);
        EXPECT_EQ(file->FindSection(u"s"), nullptr) << r.Shows;
        EXPECT_EQ(Written(*file), "[Keep]\nk=1\n") << r.Shows;
        // The section taken out answers from its own lines only.
        EXPECT_EQ(removed->ReadString(u"a", u"-"), r.RemoveFirst ? u"1" : u"-") << r.Shows;
        EXPECT_EQ(removed->ReadString(u"b", u"-"), r.RemoveFirst ? u"-" : u"2") << r.Shows;
        // Put back, it is indexed again.
        removed->SetOwner(file.get());
        EXPECT_EQ(file->FindSection(u"S"), removed) << r.Shows;
    }
}

// The chain of namesakes keeps its order and its ends through growth, removal and re-adding:
// each section added later is linked after the last one and indexes into the first.
TEST(TIniStorage, ChainOfManyNamesakesKeepsItsEnds) {
    constexpr int Count = 50;
    std::string text;
    for (int i = 0; i < Count; ++i)
        text += "[S]\nk" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    auto file = Load(text);
    TIniSection* first = file->FindSection(u"s");
    ASSERT_NE(first, nullptr);
    TIniSection* last = first;
    int length = 1;
    for (TIniSection* s = first->NextSameName(); s; s = s->NextSameName(), ++length) {
        EXPECT_EQ(s->PrevSameName(), last);
        last = s;
    }
    EXPECT_EQ(length, Count);
    EXPECT_EQ(last->ReadString(u"k0", u""), u"0");
    EXPECT_EQ(first->ReadString(u"k49", u""), u"49");

    // Removing one removes the group; the one put back starts a chain of its own, and a new
    // namesake follows it, not a section of the old chain.
    last->SetOwner(nullptr);
    EXPECT_EQ(file->FindSection(u"S"), nullptr);
    last->SetOwner(file.get());
    auto* added = new TIniSection(u"[s]", 2, 1);
    added->SetOwner(file.get());
    EXPECT_EQ(file->FindSection(u"S"), last);
    EXPECT_EQ(last->PrevSameName(), nullptr);
    EXPECT_EQ(last->NextSameName(), added);
    EXPECT_EQ(added->PrevSameName(), last);
    added->WriteString(u"n", u"new");
    EXPECT_EQ(last->ReadString(u"n", u""), u"new");
    EXPECT_EQ(added->ReadString(u"k49", u""), u"49");
}

TEST(TIniStorage, AssignFromCopiesEveryLine) {
    // The nested object follows an identifier and a text line: copies keep that order.
    const char* text = "[Src]\n; c\nobject Btn: TButton\n  Caption=Hi\n  =note\n"
                       "  object Img: TPicture\n    File=a.jpg\n  end\nend\n\n[Dst]\nold=1\n";
    auto file = Load(text);
    TIniSection* src = file->FindSection(u"Src");
    TIniSection* dst = file->FindSection(u"Dst");
    dst->AssignFrom(*src);
    std::string body = Written(*src).substr(std::string("[Src]\n").size());
    EXPECT_EQ(Written(*dst), "[Dst]\n" + body);
    EXPECT_EQ(dst->ReadString(u"old", u"-"), u"-");
    IIniObject* btn = dst->GetFirstObject();
    ASSERT_NE(btn, nullptr);
    EXPECT_EQ(btn->ReadString(u"caption", u""), u"Hi");
    EXPECT_EQ(btn->GetFirstObject()->ReadString(u"file", u""), u"a.jpg");

    // An object copied into a finished block goes before its closing line.
    auto* img = dynamic_cast<TIniObject*>(btn->GetFirstObject());
    auto* target = dynamic_cast<TIniObject*>(src->GetFirstObject());
    img->CloneTo(target);
    EXPECT_EQ(Written(*target), "object Btn: TButton\n  Caption=Hi\n  =note\n"
                                "  object Img: TPicture\n    File=a.jpg\n  end\n"
                                "  object Img: TPicture\n    File=a.jpg\n  end\nend\n");
}

} // namespace
