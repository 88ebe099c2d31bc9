/*
 * Converts show descriptions given as text and compares the result with the source, section by
 * section and key by key. Convert runs the conversion, checks the contract of the out stream and
 * parses the bytes again, so the tests look at what a reader of the stream would get. Body and
 * SectionNames reduce a parsed document to plain lists that can be compared. One test covers a
 * full show, one the default values, and one the descriptions that are refused.
 */
#include "KivLib2/KivClasses/KivStartupDialog.h"

#include "RixLib/rixIniFile.h"
#include "RixLib/rixUTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the written lines in memory, so that sections can be compared as text, with comments
// and objects included.
class TLines : public IIniWriter {
public:
    void WriteEmptyLine() override { Lines.emplace_back(); }
    void WriteLine(const WideString& text) override { Lines.push_back(text); }
    std::vector<WideString> Lines;
};

// The lines of a section without its header and without blank lines (saving puts one
// between sections, which reads back as part of the section before).
std::vector<WideString> Body(const TIniSection* section) {
    TLines lines;
    // The items write themselves, so the comparison covers whatever a section holds and not just
    // its keys.
    for (TCommonIniItem* item = section->First(); item; item = item->Next())
        item->WriteTo(lines);
    std::erase(lines.Lines, WideString());
    return lines.Lines;
}

// Gives the names in document order and passes over top-level items that are not sections.
std::vector<WideString> SectionNames(const TIniFile* ini) {
    std::vector<WideString> names;
    for (TCommonIniItem* item = ini->First(); item; item = item->Next()) {
        if (auto* section = dynamic_cast<TIniSection*>(item))
            names.push_back(section->GetName());
    }
    return names;
}

// A failed load is reported but still returns a document, so callers can use the result without a
// null check.
TOwned<TIniFile> Load(TStream* stream) {
    TOwned<TIniFile> ini(new TIniFile);
    EXPECT_TRUE(ini->LoadFromStream(stream));
    return ini;
}

TOwned<TIniFile> Load(const std::string& text) {
    TOwned<TStringStream> stream(new TStringStream(text));
    return Load(stream.get());
}

// Ini and Bytes are filled only when Ok is true; a test has to assert Ok before it touches Ini.
struct TConverted {
    bool Ok = false;
    TOwned<TIniFile> Ini;
    std::string Bytes;
};

TConverted Convert(const std::string& text) {
    TOwned<TStringStream> source(new TStringStream(text));
    TOwned<TMemoryStream> out;
    TConverted result;
    result.Ok = ConvertStartupDialog(source.get(), out);
    // Success and a stream go together: with true there is one, standing at position 0, and with
    // false the pointer is null.
    if (result.Ok) {
        EXPECT_NE(out, nullptr);
        EXPECT_EQ(out->GetPosition(), 0);
        // The raw bytes are kept beside the parsed document because the byte-order mark can only
        // be checked there.
        result.Bytes.assign(reinterpret_cast<const char*>(out->Memory()),
                            static_cast<size_t>(out->GetSize()));
        result.Ini = Load(out.get());
    } else {
        EXPECT_EQ(out, nullptr);
    }
    return result;
}

// Covers the cases in one show: values that the conversion replaces (opt_scr_full=1), a key it
// leaves alone (opt_bkcolor), a slide that has to disappear, and a dialog section with a comment
// and an object. Two custom dialogs are announced, but only the first has a key and a section, so
// the second shows what happens when both are missing.
const std::string kShow = "[Main]\r\n"
                          "opt_slidescount=12\r\n"
                          "opt_scr_full=1\r\n"
                          "opt_startupwidth=300\r\n"
                          "opt_startupheight=200\r\n"
                          "stw_caption=Welcome\r\n"
                          "opt_lockf1=0\r\n"
                          "opt_customdialogscount=2\r\n"
                          "custom_dialog0=Help page\r\n"
                          "opt_bkcolor=10,20,30\r\n"
                          "\r\n"
                          "[Slide1]\r\n"
                          "name=first\r\n"
                          "\r\n"
                          "[dialog_startup]\r\n"
                          "; the dialog's objects\r\n"
                          "object Button1: TKivButton\r\n"
                          "  guid={01234567-89AB-CDEF-0123-456789ABCDEF}\r\n"
                          "  caption=Start\r\n"
                          "end\r\n"
                          "width=300\r\n"
                          "\r\n"
                          "[FileMap]\r\n"
                          ";\"a.jpg\"=\"b.jpg\"\r\n"
                          "\r\n"
                          "[dialog_help]\r\n"
                          "text=help\r\n"
                          "\r\n"
                          "[dialog_1_]\r\n"
                          "text=first custom\r\n";

TEST(ConvertStartupDialog, MakesAOneSlideShowOfTheDialog) {
    TConverted c = Convert(kShow);
    ASSERT_TRUE(c.Ok);
    // The three bytes of the UTF-8 byte-order mark.
    EXPECT_EQ(c.Bytes.substr(0, 3), "\xEF\xBB\xBF");
    TIniFile* ini = c.Ini.get();
    // The order is part of the expectation. There is no dialog_2_, although the count is 2,
    // because the source has no such section, and dialog_startup is present only under its new
    // name.
    EXPECT_EQ(SectionNames(ini), (std::vector<WideString>{u"main", u"slide1", u"FileMap",
                                                          u"dialog_help", u"dialog_1_"}));
    TOwned<TIniFile> source = Load(kShow);
    // The slide has to hold the dialog's lines; the show's own [Slide1] with name=first must not
    // show through.
    EXPECT_EQ(Body(ini->FindSection(u"slide1")), Body(source->FindSection(u"dialog_startup")));
    EXPECT_EQ(Body(ini->FindSection(u"FileMap")), Body(source->FindSection(u"FileMap")));
    EXPECT_EQ(Body(ini->FindSection(u"dialog_help")), Body(source->FindSection(u"dialog_help")));
    EXPECT_EQ(Body(ini->FindSection(u"dialog_1_")), Body(source->FindSection(u"dialog_1_")));
    // The dialog's object keeps its identity and type.
    TIniObject* button = ini->FindSection(u"slide1")->FirstObject();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetTypeName(), u"TKivButton");
    EXPECT_EQ(button->ReadString(u"guid", u""), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");

    // Width, height and caption come from opt_startupwidth, opt_startupheight and stw_caption of
    // the show. custom_dialog1 is missing in the source and therefore reads "NotFound".
    struct TKey {
        const char16_t* Name;
        const char16_t* Value;
    } keys[] = {
        {u"opt_fcp", u"0"},
        {u"opt_repeat", u"stop"},
        {u"opt_scr_full", u"0"},
        {u"opt_scr_fullfixedsize", u"0"},
        {u"opt_scr_width", u"300"},
        {u"opt_scr_height", u"200"},
        {u"opt_scr_caption", u"Welcome"},
        {u"opt_hidecursor", u"0"},
        {u"opt_synch_count", u"0"},
        {u"opt_synchpos1", u"1000"},
        {u"opt_synch_pointscount", u"1"},
        {u"opt_slidescount", u"1"},
        {u"opt_fx_enable", u"0"},
        {u"opt_fx_neweffectscount", u"0"},
        {u"opt_music_count", u"0"},
        {u"opt_lockf1", u"0"},
        {u"opt_customdialogscount", u"2"},
        {u"custom_dialog0", u"Help page"},
        {u"custom_dialog1", u"NotFound"},
        // Keys the conversion does not set stay as the show had them.
        {u"opt_bkcolor", u"10,20,30"},
        {u"stw_caption", u"Welcome"},
    };
    for (const TKey& key : keys) {
        // Names the key in a failure message, since the loop shares one check.
        SCOPED_TRACE(WideToUTF8(key.Name));
        // The default "<missing>" tells an absent key from one that is present with another value.
        EXPECT_EQ(ini->ReadString(u"main", key.Name, u"<missing>"), key.Value);
    }
}

// Each row gives the main section one key and looks at one key of the result; x=1 is a filler that
// the conversion does not read.
TEST(ConvertStartupDialog, FallsBackToTheDefaults) {
    struct TCase {
        const char* What;
        std::string Main;
        const char16_t* Key;
        // "yes" is not a number, so opt_lockf1 takes its default and becomes 1. A count of
        // 2000000000 is cut to 1024, which makes custom_dialog1023 the last key written;
        // custom_dialog1024 has to be absent.
        const char16_t* Value;
    } cases[] = {
        {"width without opt_startupwidth", "x=1", u"opt_scr_width", u"640"},
        {"height without opt_startupheight", "x=1", u"opt_scr_height", u"480"},
        {"caption without stw_caption", "x=1", u"opt_scr_caption", u"Startup Window"},
        {"opt_lockf1 absent", "x=1", u"opt_lockf1", u"1"},
        {"opt_lockf1 not a number", "opt_lockf1=yes", u"opt_lockf1", u"1"},
        {"opt_lockf1 1", "opt_lockf1=1", u"opt_lockf1", u"1"},
        {"no custom dialogs", "x=1", u"opt_customdialogscount", u"0"},
        {"a negative dialog count", "opt_customdialogscount=-3", u"opt_customdialogscount", u"0"},
        {"a dialog count beyond the bound is cut", "opt_customdialogscount=2000000000",
         u"opt_customdialogscount", u"1024"},
        {"the last dialog key under the bound", "opt_customdialogscount=2000000000",
         u"custom_dialog1023", u"NotFound"},
        {"no dialog key past the bound", "opt_customdialogscount=2000000000", u"custom_dialog1024",
         u"<missing>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The other two required sections are empty: they only have to exist for the conversion to
        // go ahead.
        TConverted converted =
            Convert("[main]\r\n" + c.Main + "\r\n[dialog_startup]\r\n[FileMap]\r\n");
        ASSERT_TRUE(converted.Ok);
        EXPECT_EQ(converted.Ini->ReadString(u"main", c.Key, u"<missing>"), c.Value);
    }
}

TEST(ConvertStartupDialog, LeavesOtherDescriptionsAlone) {
    // The first row shows that letter case does not matter in the section names. The three after
    // it leave out one required section at a time, and the last has nothing to read.
    struct TCase {
        const char* What;
        std::string Text;
        bool Converts;
    } cases[] = {
        {"section names in any letter case", "[MAIN]\r\n[Dialog_Startup]\r\n[filemap]\r\n", true},
        {"no dialog_startup", "[main]\r\n[FileMap]\r\n", false},
        {"no main", "[dialog_startup]\r\n[FileMap]\r\n", false},
        {"no FileMap", "[main]\r\n[dialog_startup]\r\n", false},
        {"an empty stream", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TOwned<TStringStream> source(new TStringStream(c.Text));
        // Fixes the starting point that a refused source has to return to.
        source->SetPosition(0);
        TOwned<TMemoryStream> out;
        EXPECT_EQ(ConvertStartupDialog(source.get(), out), c.Converts);
        EXPECT_EQ(out != nullptr, c.Converts);
        // A description left alone is handed on from where it stood.
        if (!c.Converts) {
            // Loading has read the text by now, so position 0 shows that the source was rewound.
            EXPECT_EQ(source->GetPosition(), 0);
        }
    }
    // A null source is refused without an exception; there is no position to restore.
    TOwned<TMemoryStream> out;
    EXPECT_FALSE(ConvertStartupDialog(nullptr, out));
}

} // namespace
