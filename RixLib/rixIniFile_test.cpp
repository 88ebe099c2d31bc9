/*
 * Runs documents from memory streams through load and save and compares the exact bytes. The cases
 * cover what a save keeps and what it normalises, how parse errors are reported while loading goes
 * on or stops, and which failures raise and which only return false. Loading lets reader
 * exceptions through, whereas saving turns every failure into false.
 */
#include "RixLib/rixIniFile.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniParser.h"
#include "RixLib/rixStreams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TOwned<TMemoryStream> StreamOf(const std::string& bytes) {
    TOwned<TMemoryStream> stream(new TMemoryStream);
    stream->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing leaves the position at the end; without this the load would find nothing to read.
    stream->SetPosition(0);
    return stream;
}

std::string Saved(const TIniFile& file) {
    TOwned<TMemoryStream> stream(new TMemoryStream);
    EXPECT_TRUE(file.SaveToStream(stream.get()));
    return std::string(reinterpret_cast<const char*>(stream->Memory()),
                       static_cast<size_t>(stream->GetSize()));
}

const std::string Bom = "\xEF\xBB\xBF";

// The bytes of a literal that holds zero bytes.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // The length is given because a plain conversion would stop at the first zero byte; N - 1
    // leaves out only the terminator the language adds.
    return std::string(literal, N - 1);
}

TEST(TIniFile, UTF8DocumentsRoundTripByteForByte) {
    // Holds what a rewrite from parsed values would lose: blanks around names and values, text
    // after a section header, lines without a usable name, and END in capitals.
    const std::string text = Bom + "; show description\r\n"
                                   "top = 1\r\n"
                                   "\r\n"
                                   "[Main]  ; trailing text stays\r\n"
                                   "  opt_Title =  Caf\xC3\xA9 \xF0\x9F\x98\x80  \r\n"
                                   "=kept as text\r\n"
                                   "[ ]\r\n"
                                   "object Pic1: TPicture\r\n"
                                   "\tFile=a.jpg\r\n"
                                   "  object Inner\r\n"
                                   "  END\r\n"
                                   "end\r\n";
    TOwned<TIniFile> file(new TIniFile);
    EXPECT_TRUE(file->LoadFromStream(StreamOf(text).get()));
    EXPECT_EQ(file->Loaded(), 1);
    EXPECT_EQ(Saved(*file), text);
    // Lookup ignores case and the value comes back without its outer blanks, although the saved
    // line keeps both as they were.
    EXPECT_EQ(file->ReadString(u"main", u"OPT_title", u""), u"Caf\u00E9 \U0001F600");
}

TEST(TIniFile, SavingNormalisesEncodingLineEndsAndBlankLines) {
    // The last digit of the big-endian text is a separate literal, because a 1 straight after \0
    // would be read as part of the same octal escape.
    struct Row {
        std::string Input;
        std::string Expected;
        const char* Shows;
    } rows[] = {
        {Bytes("\xFF\xFE[\0S\0]\0\n\0 \0\t\0\n\0a\0=\0\xE9\0"), Bom + "[S]\r\n\r\na=\xC3\xA9\r\n",
         "UTF-16 LE becomes UTF-8, blanks-only lines empty"},
        {Bytes("\xFE\xFF\0[\0S\0]\0\r\0\r\0x\0=\0"
               "1"),
         Bom + "[S]\r\n\r\nx=1\r\n", "UTF-16 BE, CR CR makes an empty line"},
        {Bom + "[S]\nx=1\n\n   \nbad line\ny=2", Bom + "[S]\r\nx=1\r\n\r\n\r\ny=2\r\n",
         "LF ends and a line without an end; the bad line is missing"},
        {Bom, Bom, "a text without lines"},
    };
    for (const Row& r : rows) {
        TOwned<TIniFile> file(new TIniFile);
        // Even the row with the bad line loads as true: an unknown line is reported and left out,
        // but does not end the parse.
        EXPECT_TRUE(file->LoadFromStream(StreamOf(r.Input).get())) << r.Shows;
        EXPECT_EQ(Saved(*file), r.Expected) << r.Shows;
    }
}

TEST(TIniFile, ParseErrorsReachOnError) {
    struct Report {
        int Code;
        int Position;
        int Line;
        bool operator==(const Report&) const = default;
    };
    std::vector<Report> reports;
    TOwned<TIniFile> file(new TIniFile);
    file->SetOnError([&](TIniFile& sender, uint8_t code, int32_t position, int32_t line) {
        EXPECT_EQ(&sender, file.get());
        reports.push_back({code, position, line});
    });
    EXPECT_TRUE(file->LoadFromStream(StreamOf(Bom + "[S]\n   junk\nend\n\tobject O: T\n").get()));
    EXPECT_EQ(reports,
              (std::vector<Report>{
                  {ipeUnknownLine, 4, 1}, {ipeEndWithoutObject, 1, 2}, {ipeObjectsOpen, 2, 3}}));

    reports.clear();
    std::string deep = Bom;
    // The bound is inclusive, so one object more than allowed is opened. With lines counted from
    // 0, the first one too deep stands on line MaxObjectDepth.
    for (int i = 0; i <= TIniParser::MaxObjectDepth; ++i)
        deep += "object O: T\n";
    EXPECT_FALSE(file->LoadFromStream(StreamOf(deep).get()));
    EXPECT_EQ(file->Loaded(), 0);
    // A single report shows that parsing stops there; the objects still open are not reported as
    // well.
    EXPECT_EQ(reports, (std::vector<Report>{{ipeNestingTooDeep, 1, TIniParser::MaxObjectDepth}}));
}

TEST(TIniFile, LoadingReplacesTheDocument) {
    TOwned<TIniFile> file(new TIniFile);
    file->SetName(u"first.ini");
    EXPECT_TRUE(file->LoadFromStream(StreamOf(Bom + "[A]\nx=1\n").get()));
    // A load clears the name, so a caller who wants one must set it afterwards.
    EXPECT_EQ(file->Name(), u"");
    EXPECT_TRUE(file->LoadFromStream(StreamOf(Bom + "[B]\ny=2\n").get()));
    EXPECT_EQ(file->FindSection(u"A"), nullptr);
    EXPECT_EQ(file->ReadString(u"B", u"y", u""), u"2");
    EXPECT_EQ(Saved(*file), Bom + "[B]\r\ny=2\r\n");
}

TEST(TIniFile, ReaderErrorsLeaveTheLoad) {
    TOwned<TIniFile> file(new TIniFile);
    EXPECT_THROW(file->LoadFromStream(StreamOf("").get()), EStreamReadError);
    // The byte FF occurs in no valid UTF-8 text.
    EXPECT_THROW(file->LoadFromStream(StreamOf(Bom + "a=\xFF\n").get()), EInvalidChar);
}

// Accepts no byte.
class TRefusingStream : public TMemoryStream {
public:
    // SaveToStream compares the count written with the size of the text, so a stream that takes
    // nothing must make it answer false.
    int32_t Write(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }
};

TEST(TIniFile, SaveFailuresAnswerFalse) {
    TOwned<TIniFile> file(new TIniFile);
    EXPECT_TRUE(file->LoadFromStream(StreamOf(Bom + "[S]\nx=1\n").get()));
    TOwned<TRefusingStream> refusing(new TRefusingStream);
    EXPECT_FALSE(file->SaveToStream(refusing.get()));
    EXPECT_FALSE(file->SaveToStream(nullptr));

    // A high surrogate followed by a letter cannot be written as UTF-8.
    file->FindSection(u"S")->WriteString(u"x", WideString(u"\xD83D") + u"x");
    TOwned<TMemoryStream> stream(new TMemoryStream);
    EXPECT_FALSE(file->SaveToStream(stream.get()));
    // The encoding fails while the text is still going to the memory buffer, so not even the
    // byte-order mark reaches the target.
    EXPECT_EQ(stream->GetSize(), 0);
}

} // namespace
