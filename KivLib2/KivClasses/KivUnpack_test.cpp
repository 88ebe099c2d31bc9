/*
 * Checks the container reader against bytes the tests know exactly, from whole containers made by
 * the writer down to trailers put together by hand. The usual path runs from the samples through
 * the writer into memory, then into a file in a temporary folder, and back through a reader whose
 * entries are compared with the same samples. Moved containers are made by putting bytes in front
 * after the writer has finished, damaged ones by giving a false offset or directory. A temporary
 * folder must be declared before the readers of its files, so that their handles close before it
 * is deleted.
 */
#include "KivLib2/KivClasses/KivUnpack.h"

#include "KivLib2/KivClasses/KivPackWriter.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrZLib.h"
#include "RixLib/rixUTF8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// A folder that lives as long as the object. Locals are destroyed in reverse order, so a reader
// declared after it in a test lets go of its file before the destructor removes the tree.
class TTempFolder {
public:
    TTempFolder() {
        std::random_device random;
        // A tag below 1,000,000,000 keeps test processes that run at once in the same current
        // directory out of each other's files, short of drawing the same number.
        std::string tag = std::to_string(random() % 1000000000u);
        m_path = CurrentDirWithSlash(true) + u"kivunpack_" + WideString(tag.begin(), tag.end());
        EXPECT_TRUE(MakeDirectoryTree(m_path));
    }
    ~TTempFolder() { RemoveDirectoryTree(m_path); }
    WideString operator/(const WideString& name) const { return JoinPath(m_path, name); }

private:
    WideString m_path;
};

// Repeatable bytes in which a misplaced read shows. i * 31 alone would repeat every 256 bytes; the
// XOR with i / 32 stretches the period to 8192. With seed 3 the bytes at 0, 1 and 32 are 3, 34 and
// 226 (995 cut to a byte is 227, XOR 1).
TBytes Pattern(size_t n, uint32_t seed) {
    TBytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 5));
    return bytes;
}

TBytes TextBytes(const std::string& text) {
    return TBytes(text.begin(), text.end());
}

// Returns void because ASSERT_EQ needs it; a failed assertion leaves only this helper and the
// calling test goes on. FileCreateAlways empties an existing file, which lets a loop use one path
// for all its rows. The handle closes on return, before a reader opens the path.
void WriteFileBytes(const WideString& path, const TBytes& bytes) {
    TOwned<TFileStream> file =
        TFileStream::CreateOpen(path, FileCreateAlways, 0, FileGenericRead | FileGenericWrite);
    if (!bytes.empty()) {
        ASSERT_EQ(file->Write(bytes, static_cast<int32_t>(bytes.size()), 0),
                  static_cast<int32_t>(bytes.size()));
    }
}

TBytes ReadFileBytes(const WideString& path) {
    TFileStream file(path, FileOpenExisting, FileShareRead, FileGenericRead);
    TBytes bytes(static_cast<size_t>(file.GetSize()));
    // An empty vector is not read into. A short read is reported with EXPECT, not ASSERT, since a
    // function that returns a value cannot hold ASSERT.
    if (!bytes.empty()) {
        EXPECT_EQ(file.Read(bytes, static_cast<int32_t>(bytes.size()), 0),
                  static_cast<int32_t>(bytes.size()));
    }
    return bytes;
}

// Reads from wherever the stream stands and does not rewind first, so it also shows that a newly
// opened stream starts at its first byte. The 4096-byte block makes longer entries take several
// reads.
TBytes ReadAll(TStream* stream) {
    TBytes out;
    uint8_t block[4096];
    for (;;) {
        int32_t n = stream->Read(block, sizeof block, 0);
        if (n <= 0)
            break;
        out.insert(out.end(), block, block + n);
    }
    return out;
}

// The container as the writer lays it out behind prefix bytes (the file's first bytes).
TBytes BuildFile(const TKivPackWriter& writer, const TBytes& prefix) {
    TOwned<TMemoryStream> stream(new TMemoryStream);
    if (!prefix.empty())
        stream->Write(prefix, static_cast<int32_t>(prefix.size()), 0);
    // The prefix is already in the stream here, so the container counts as written in its final
    // place and no shift is expected. A test that wants a moved container passes an empty prefix
    // and adds the bytes in front afterwards.
    writer.WriteTo(stream.get());
    return TBytes(stream->Memory(), stream->Memory() + stream->GetSize());
}

// Lowest byte first, the order in which the trailer's numbers are read back: 1012 (0x3F4) becomes
// F4 03 and six zero bytes. The cast to unsigned makes a negative value shift as its two's
// complement bits, so -5 becomes FB and seven FF bytes.
void PutInt64(TBytes& bytes, int64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

void PutMarker(TBytes& bytes) {
    // Four bytes, not sizeof: the constant is a string literal and its closing zero is not part of
    // the marker.
    bytes.insert(bytes.end(), KivContainerMarker, KivContainerMarker + 4);
}

// Opens an entry as a player would: find it, take a fresh handle, and hand that handle to the
// stream, which then owns it and closes it.
TBytes ReadEntry(TKivUnpack& reader, WideStringView name) {
    int64_t position = 0;
    int64_t size = 0;
    uint8_t mode = 0;
    if (!reader.FindEntry(name, position, size, mode)) {
        // The failure has to be recorded here, because an empty result alone would look the same
        // as an entry that is present and empty.
        ADD_FAILURE() << "entry missing";
        return {};
    }
    TOwned<TFileStream> handle = reader.ReopenFile();
    EXPECT_NE(handle, nullptr);
    TOwned<TStream> stream =
        OpenPackedStream(handle.release(), mode, true, reader.Key(), size, position);
    return ReadAll(stream.get());
}

struct TSample {
    WideString Name;
    TBytes Data;
    uint8_t Mode;
};

// Built anew on each call with the same content, so separate calls can be compared. Tests pick
// rows 0 to 3 by index, so new rows belong at the end. The rows cover the three pack modes, names
// with brackets and backslashes, data longer than one 65536-byte block, and empty entries. A
// deflated empty entry still has a stored size above 0, since a deflate stream needs its end code.
std::vector<TSample> Samples() {
    std::string ini = "\xEF\xBB\xBF[Main]\r\nKivVersion=5\r\nopt_slidescount=2\r\n";
    TBytes repeated;
    for (int i = 0; i < 400; ++i) {
        TBytes line = TextBytes("line " + std::to_string(i % 7) + " of a compressible text\n");
        repeated.insert(repeated.end(), line.begin(), line.end());
    }
    return {
        {u"Project.kiv", TextBytes(ini), KivPackDeflated},
        {u"C:\\Show\\pictures\\[1] sea.jpg", Pattern(70000, 3), KivPackStored},
        {u"C:\\Show\\music\\theme.mp3", Pattern(5000, 9), KivPackScrambled},
        {u"VectText: Arial [b]", repeated, KivPackDeflated},
        {u"empty.bin", TBytes(), KivPackStored},
        {u"empty-deflated.bin", TBytes(), KivPackDeflated},
    };
}

TOwned<TKivPackWriter> SampleWriter(TKivTrailerForm form) {
    TOwned<TKivPackWriter> writer(new TKivPackWriter);
    for (const TSample& sample : Samples())
        writer->AddEntry(sample.Name, sample.Data, sample.Mode);
    writer->SetTrailerForm(form);
    // Differs from the KivVersion=5 inside the Project.kiv sample, so a version taken from the
    // wrong place would show.
    writer->Protection().Version = u"7.25 test";
    return writer;
}

void ExpectSamplesReadBack(TKivUnpack& reader, const TBytes& file) {
    for (const TSample& sample : Samples()) {
        SCOPED_TRACE(WideToUTF8(sample.Name));
        int64_t position = 0;
        int64_t size = 0;
        // 99 is no pack mode, so a call that returns true without setting the mode fails the
        // comparison below.
        uint8_t mode = 99;
        ASSERT_TRUE(reader.FindEntry(sample.Name, position, size, mode));
        EXPECT_EQ(mode, sample.Mode);
        EXPECT_EQ(ReadEntry(reader, sample.Name), sample.Data);
        // Must stop the helper, not merely report: the next line forms iterators from this range,
        // and beyond the end of the vector that is undefined.
        ASSERT_LE(position + size, static_cast<int64_t>(file.size()));
        TBytes stored(file.begin() + position, file.begin() + position + size);
        if (sample.Mode == KivPackScrambled) {
            // Scrambling is an XOR with the key, so applying it a second time gives the plain
            // bytes back. This checks what lies in the file, apart from the reader's own decoding.
            EXPECT_EQ(ScrambleBytes(stored, KivContainerKey), sample.Data);
        }
        if (sample.Mode == KivPackStored) {
            EXPECT_EQ(stored, sample.Data);
        }
    }
}

// ---- The trailer ----

TEST(FindContainerTrailer, ChoosesTheFormAndWorksOutEndAndBase) {
    // `size` is the length of the whole file: size - 12 zero bytes, the marker, then the recorded
    // end. The container end is therefore size - 8, which is 12 for a file of 20 bytes.
    auto formB = [](size_t size, int64_t recordedEnd) {
        TBytes bytes(size - 12, 0);
        PutMarker(bytes);
        PutInt64(bytes, recordedEnd);
        return bytes;
    };
    // Twelve bytes with a marker at 0 and another at 8. The first stands 12 bytes before the end,
    // where form B is looked for, and the second in the last four, so only the order of the two
    // tests decides.
    TBytes both = TextBytes(".dne....");
    PutMarker(both);
    // End and Base are compared only where Found is true; elsewhere they are fillers. For the file
    // that grew, the end is 2020 - 8 = 2012 and the base 2012 - 1012 = 1000. For the one that
    // shrank, 12 - 30 gives -18, a valid result at this stage: whether the directory still falls
    // inside the file is decided later by the reader.
    struct TCase {
        const char* What;
        TBytes Bytes;
        bool Found;
        int64_t End;
        int64_t Base;
    } cases[] = {
        {"an empty file holds no trailer", {}, false, 0, 0},
        {"three bytes cannot hold the marker", TextBytes("dne"), false, 0, 0},
        {"the marker alone is form A", TextBytes(".dne"), true, 4, 0},
        {"no marker in either place", TextBytes("0123456789abcdefghij"), false, 0, 0},
        {"markers in both places: form A wins", both, true, 12, 0},
        {"form B, unchanged since writing", formB(20, 12), true, 12, 0},
        {"form B, 1000 bytes grew in front", formB(2020, 1012), true, 2012, 1000},
        {"form B, the file shrank in front", formB(20, 30), true, 12, -18},
        {"form B, a negative recorded end", formB(20, -5), true, 12,
         std::numeric_limits<int64_t>::min()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TOwned<TMemoryStream> stream(new TMemoryStream);
        if (!c.Bytes.empty())
            stream->Write(c.Bytes, static_cast<int32_t>(c.Bytes.size()), 0);
        int64_t end = -1;
        int64_t base = -1;
        EXPECT_EQ(FindContainerTrailer(stream.get(), end, base), c.Found);
        if (c.Found) {
            EXPECT_EQ(end, c.End);
            EXPECT_EQ(base, c.Base);
        }
    }
}

// ---- Reading containers back ----

TEST(TKivUnpack, ReadsEveryEntryInBothTrailerForms) {
    TTempFolder temp;
    // With 3000 bytes in front, an entry position counted from the start of the container instead
    // of the file would read the wrong bytes.
    const TBytes prefix = Pattern(3000, 77);
    for (TKivTrailerForm form : {TKivTrailerForm::AtEnd, TKivTrailerForm::WithLength}) {
        SCOPED_TRACE(form == TKivTrailerForm::AtEnd ? "form A" : "form B");
        TBytes file = BuildFile(*SampleWriter(form), prefix);
        WideString path = temp / u"show.exe";
        WriteFileBytes(path, file);
        TOwned<TKivUnpack> reader(new TKivUnpack(path));
        ASSERT_TRUE(reader->IsOpen()) << WideToUTF8(reader->ErrorText());
        EXPECT_EQ(reader->ErrorText(), u"");
        EXPECT_EQ(reader->Version(), u"7.25 test");
        EXPECT_EQ(reader->PositionShift(), 0);
        // The container ends right after the marker. Form B has 8 more bytes behind it for the
        // recorded end, and these do not count.
        EXPECT_EQ(reader->ContainerEnd(),
                  static_cast<int64_t>(file.size()) - (form == TKivTrailerForm::AtEnd ? 0 : 8));
        ExpectSamplesReadBack(*reader, file);
    }
}

TEST(TKivUnpack, FindsNamesWithBracketsAndIgnoresLetterCase) {
    TTempFolder temp;
    WideString path = temp / u"show.kiv";
    WriteFileBytes(path, BuildFile(*SampleWriter(TKivTrailerForm::AtEnd), {}));
    TOwned<TKivUnpack> reader(new TKivUnpack(path));
    ASSERT_TRUE(reader->IsOpen());
    EXPECT_EQ(EncodeEntrySectionName(u"a[b]]c[["), u"a<b>>c<<");
    // The directory holds the encoded name; both spellings find the entry.
    EXPECT_NE(reader->Directory()->Directory()->FindSection(u"VectText: Arial <b>"), nullptr);
    // TIniFile looks a name up as given; the change of brackets happens in
    // TUnpackStruc::FindSection, so a caller that goes round it must encode the name itself.
    EXPECT_EQ(reader->Directory()->Directory()->FindSection(u"VectText: Arial [b]"), nullptr);
    EXPECT_EQ(ReadEntry(*reader, u"VectText: Arial [b]"), Samples()[3].Data);
    // A name that is already encoded passes through unchanged, as it has no square brackets left
    // to replace, and the lookup ignores letter case.
    EXPECT_EQ(ReadEntry(*reader, u"vecttext: ARIAL <B>"), Samples()[3].Data);
    EXPECT_EQ(ReadEntry(*reader, u"PROJECT.KIV"), Samples()[0].Data);
    int64_t position = 0;
    int64_t size = 0;
    uint8_t mode = 0;
    EXPECT_FALSE(reader->FindEntry(u"not stored.jpg", position, size, mode));
}

TEST(TKivUnpack, ReadsAContainerAppendedToARealExecutable) {
    TTempFolder temp;
    // The running test program serves as the executable, a real one for whatever platform the
    // tests are built on.
    TBytes program = ReadFileBytes(ProgramFileName());
    ASSERT_GT(program.size(), 1000u);
    TBytes file = BuildFile(*SampleWriter(TKivTrailerForm::WithLength), program);
    WideString path = temp / u"player.exe";
    WriteFileBytes(path, file);
    TOwned<TKivUnpack> reader(new TKivUnpack(path));
    ASSERT_TRUE(reader->IsOpen()) << WideToUTF8(reader->ErrorText());
    ExpectSamplesReadBack(*reader, file);
    WideString version;
    // Opens a second reader on the path while the first is still open, which works because both
    // ask for reading only and share reading.
    EXPECT_TRUE(ReadShowExeVersion(path, version));
    EXPECT_EQ(version, u"7.25 test");
    // The executable without its container holds no trailer, so no error text either.
    reader.reset();
    // The reader had to go first: its handle shares the file for reading only, and this call opens
    // the same path for writing.
    WriteFileBytes(path, program);
    // The program has the marker text among its own constants, yet that does not make it a
    // container: only the last four bytes and the four that start 12 bytes before the end are
    // looked at.
    TOwned<TKivUnpack> plain(new TKivUnpack(path));
    EXPECT_FALSE(plain->IsOpen());
    EXPECT_EQ(plain->ErrorText(), u"");
    EXPECT_FALSE(ReadShowExeVersion(path, version));
}

TEST(TKivUnpack, EntryStreamsHaveTheirOwnHandlesAndOutliveTheReader) {
    TTempFolder temp;
    WideString path = temp / u"show.exe";
    WriteFileBytes(path, BuildFile(*SampleWriter(TKivTrailerForm::AtEnd), TBytes(100, 1)));
    TOwned<TKivUnpack> reader(new TKivUnpack(path));
    ASSERT_TRUE(reader->IsOpen());
    // Each call takes a new handle from ReopenFile and gives it to the stream. Two streams over
    // one shared handle would move each other's file position.
    auto open = [&](const WideString& name) {
        int64_t position = 0;
        int64_t size = 0;
        uint8_t mode = 0;
        EXPECT_TRUE(reader->FindEntry(name, position, size, mode));
        return OpenPackedStream(reader->ReopenFile().release(), mode, true, reader->Key(), size,
                                position);
    };
    const std::vector<TSample> samples = Samples();
    TOwned<TStream> picture = open(samples[1].Name);
    TOwned<TStream> music = open(samples[2].Name);
    // From here on the streams have only what they own. The scrambled one must go on decoding
    // although the reader whose Key() it was given is gone.
    reader.reset();
    // Reads that alternate between the two streams do not disturb each other.
    TBytes a;
    TBytes b;
    uint8_t block[1000];
    // 80 turns of 1000 bytes are more than both entries need: the picture's 70000 bytes take 70
    // turns and the music's 5000 take 5. The later reads return 0 and add nothing, so reading on
    // past the end is covered too.
    for (int i = 0; i < 80; ++i) {
        int32_t n = picture->Read(block, sizeof block, 0);
        a.insert(a.end(), block, block + n);
        n = music->Read(block, sizeof block, 0);
        b.insert(b.end(), block, block + n);
    }
    EXPECT_EQ(a, samples[1].Data);
    EXPECT_EQ(b, samples[2].Data);
}

// ---- Moved containers ----

TEST(TKivUnpack, DetectsAMovedContainer) {
    TTempFolder temp;
    // The recorded position is compared as text first, so "0" put before the right number already
    // counts as modified. Only with permission is it parsed: the same text then gives shift 0,
    // "abc" is damaged, and P + 1 is damaged because it lies beyond the real directory. Without
    // permission "abc" is reported as modified, since the permission is asked for before the
    // number is looked at.
    struct TCase {
        const char* What;
        int64_t Grown;
        // strucpos as a function of the real directory position P; nullptr: the writer's own
        // (the position as written), "": no key.
        std::function<std::string(int64_t p)> StrucPos;
        int AllowModify; // -1: no key
        const char16_t* Error;
        int64_t Shift;
    } cases[] = {
        {"unchanged, strucpos as written", 0, nullptr, -1, u"", 0},
        {"unchanged, no strucpos", 0, [](int64_t) { return std::string(); }, -1, u"", 0},
        {"unchanged, strucpos with a leading zero", 0,
         [](int64_t p) { return "0" + std::to_string(p); }, -1, u"Slide-show File Modified", 0},
        {"unchanged, leading zero, modification allowed", 0,
         [](int64_t p) { return "0" + std::to_string(p); }, 1, u"", 0},
        {"moved 1000 bytes", 1000, nullptr, -1, u"Slide-show File Modified", 0},
        {"moved, allowmodify 0", 1000, nullptr, 0, u"Slide-show File Modified", 0},
        {"moved, modification allowed", 1000, nullptr, 1, u"", 1000},
        {"moved, allowmodify 5 counts as allowed", 1000, nullptr, 5, u"", 1000},
        {"moved, no strucpos: no test, no shift", 1000, [](int64_t) { return std::string(); }, -1,
         u"", 0},
        {"strucpos beyond the real position", 0, [](int64_t p) { return std::to_string(p + 1); }, 1,
         u"Slide-show File Damaged", 0},
        {"strucpos not a number, allowed", 0, [](int64_t) { return std::string("abc"); }, 1,
         u"Slide-show File Damaged", 0},
        {"strucpos not a number, not allowed", 0, [](int64_t) { return std::string("abc"); }, -1,
         u"Slide-show File Modified", 0},
        {"negative strucpos, allowed", 1000, [](int64_t) { return std::string("-5"); }, 1,
         u"Slide-show File Damaged", 0},
        {"strucpos beyond 64 bits, allowed", 0,
         [](int64_t) { return std::string("99999999999999999999"); }, 1, u"Slide-show File Damaged",
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Form B is needed here. Its recorded end tells the reader how far the file grew, so it
        // still finds the directory and gets as far as comparing strucpos. In form A the base is
        // 0, and the directory would be sought 1000 bytes too early.
        TOwned<TKivPackWriter> writer = SampleWriter(TKivTrailerForm::WithLength);
        const int64_t grown = c.Grown;
        auto strucPos = c.StrucPos;
        // The lambda refers to locals of this loop turn, so the container has to be built before
        // the turn ends. `written` is the directory's position in the container alone; adding
        // `grown` gives the position P that the reader will find in the finished file.
        writer->SetDirectoryEditor([&](TIniFile& directory, int64_t written) {
            TIniSection* protection = directory.GetOrAddSection(KivProtectionSection);
            std::string text = strucPos ? strucPos(written + grown) : std::string();
            if (!text.empty())
                protection->WriteString(KivStrucPosKey, WideString(text.begin(), text.end()));
            if (c.AllowModify >= 0) {
                std::string allow = std::to_string(c.AllowModify);
                protection->WriteString(KivAllowModifyKey, WideString(allow.begin(), allow.end()));
            }
        });
        // Tells the rows that want no strucpos by calling their function with any number: they
        // return an empty text for each. The writer's own key is switched off for them, as the
        // editor above only adds or replaces a text and does not remove one.
        if (c.StrucPos && c.StrucPos(0).empty())
            writer->Protection().WriteStrucPos = false;
        TBytes container = BuildFile(*writer, {});
        // Added after the container was built, so every position recorded inside it is now too
        // small by Grown.
        TBytes file = Pattern(static_cast<size_t>(c.Grown), 5);
        file.insert(file.end(), container.begin(), container.end());
        WideString path = temp / u"moved.exe";
        WriteFileBytes(path, file);
        TOwned<TKivUnpack> reader(new TKivUnpack(path));
        EXPECT_EQ(reader->ErrorText(), c.Error);
        // The reader is expected open exactly when the row names no error.
        EXPECT_EQ(reader->IsOpen(), c.Error[0] == 0);
        if (!reader->IsOpen())
            continue;
        EXPECT_EQ(reader->PositionShift(), c.Shift);
        // Leaves out the row that moved without a strucpos. The reader opens it with shift 0 while
        // the bytes lie 1000 further on, so its entry positions do not lead to the samples.
        if (c.Shift == c.Grown)
            ExpectSamplesReadBack(*reader, file);
    }
}

// ---- Damaged files ----

TBytes DeflatedDirectory(const std::string& text) {
    return DeflateRaw(TextBytes(text));
}

// Appends the 12-byte form A trailer. The base is 0 in this form, so `directory` is a position in
// the file, and the deflated text is taken to run from there to the trailer: 0 covers the whole
// body, and the body's size leaves a directory of length 0.
TBytes FormA(TBytes body, int64_t directory) {
    PutInt64(body, directory);
    PutMarker(body);
    return body;
}

TEST(TKivUnpack, RefusesDamagedFilesWithItsOwnError) {
    TTempFolder temp;
    // Has no protection section, so there is no recorded position to compare and only the damage
    // done to it below can make an open fail.
    const TBytes goodDirectory = DeflatedDirectory("[a]\r\n_ps=0\r\n_sz=1\r\n");
    TBytes truncated = goodDirectory;
    truncated.resize(truncated.size() / 2);
    // More than the directory cap, from a few kilobytes of deflate data.
    TBytes bomb = DeflateRaw(TBytes(static_cast<size_t>(KivMaxDirectorySize) + 4096, 'a'));
    // Also shows which bound the row meets. At 1032 to 1, its 16,781,312 bytes need at least
    // 16,261 stored bytes. InflateLimit stops multiplying above 16,193 and returns the directory
    // cap of 16,777,216 itself, which this data passes by 4096.
    ASSERT_LT(bomb.size(), 100000u);
    TBytes formBOverflow = goodDirectory;
    PutInt64(formBOverflow, std::numeric_limits<int64_t>::max());
    PutMarker(formBOverflow);
    PutInt64(formBOverflow, 0); // base = the whole end, and P = base + D overflows
    // Directory offset 0 with the lowest 64-bit number as recorded end. Subtracting that number
    // from the end would overflow, so the reader sets the base to the lowest value instead; base +
    // 0 is then negative and the directory is refused.
    TBytes formBNegative = goodDirectory;
    PutInt64(formBNegative, 0);
    PutMarker(formBNegative);
    PutInt64(formBNegative, std::numeric_limits<int64_t>::min());
    // An empty error text means that no trailer was found, which is not damage. "ab.dne" does have
    // a marker, but its end of 6 is less than the 12 bytes a trailer takes, so it is damaged. With
    // base 0 the offsets -1 and 100000 fall outside the range from 0 to the start of the trailer.
    struct TCase {
        const char* What;
        TBytes Bytes;
        const char16_t* Error;
    } cases[] = {
        {"no marker", Pattern(500, 1), u""},
        {"the marker without room for the directory offset", TextBytes("ab.dne"),
         u"Slide-show File Damaged"},
        {"directory beyond the container", FormA(goodDirectory, 100000),
         u"Slide-show File Damaged"},
        {"directory offset negative", FormA(goodDirectory, -1), u"Slide-show File Damaged"},
        {"directory offset at the 64-bit limit",
         FormA(goodDirectory, std::numeric_limits<int64_t>::max()), u"Slide-show File Damaged"},
        {"directory offset at the negative limit",
         FormA(goodDirectory, std::numeric_limits<int64_t>::min()), u"Slide-show File Damaged"},
        {"empty directory", FormA(goodDirectory, static_cast<int64_t>(goodDirectory.size())),
         u"Slide-show File Damaged"},
        {"directory not deflate data", FormA(TBytes{0xFF, 0xFF, 0x00, 0x11, 0x22}, 0),
         u"Slide-show File Damaged"},
        {"directory cut short", FormA(truncated, 0), u"Slide-show File Damaged"},
        {"directory inflating beyond the cap", FormA(bomb, 0), u"Slide-show File Damaged"},
        {"form B base plus offset overflows", formBOverflow, u"Slide-show File Damaged"},
        {"form B negative recorded end", formBNegative, u"Slide-show File Damaged"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        WideString path = temp / u"bad.exe";
        WriteFileBytes(path, c.Bytes);
        TOwned<TKivUnpack> reader(new TKivUnpack(path));
        EXPECT_FALSE(reader->IsOpen());
        EXPECT_EQ(reader->ErrorText(), c.Error);
        // A reader that refused its file has closed itself, and its methods answer with null
        // instead of reaching for a stream that is gone.
        EXPECT_EQ(reader->Directory(), nullptr);
        EXPECT_EQ(reader->ReopenFile(), nullptr);
        EXPECT_EQ(reader->OpenRange(KivPackStored, 1, 0), nullptr);
    }
    TOwned<TKivUnpack> missing(new TKivUnpack(temp / u"missing.exe"));
    EXPECT_FALSE(missing->IsOpen());
    EXPECT_EQ(missing->ErrorText(), u"Slideshow File not Found");
    // The good directory itself opens, so the rows above fail for their own reason.
    WriteFileBytes(temp / u"good.exe", FormA(goodDirectory, 0));
    TOwned<TKivUnpack> good(new TKivUnpack(temp / u"good.exe"));
    EXPECT_TRUE(good->IsOpen());
}

// ---- Entries ----

TEST(TKivUnpack, ReadsEntryKeysAndTreatsBadOnesAsAbsent) {
    TTempFolder temp;
    TOwned<TKivPackWriter> writer(new TKivPackWriter);
    writer->AddEntry(u"real.bin", Pattern(64, 2), KivPackStored);
    writer->SetTrailerForm(TKivTrailerForm::WithLength);
    // The file is moved below, and without this permission the reader would refuse it before any
    // entry could be looked up.
    writer->Protection().WriteAllowModify = true;
    writer->Protection().AllowModify = 1;
    // Position and size are tested for being negative before the shift is added: -1 moved by 1000
    // would become 999 and look valid. Mode 257 is compared as a full integer, since cut to a byte
    // it would turn into 1, deflated. A position beyond the end is absent even with size 0,
    // because the start is checked on its own before the room behind it is worked out.
    struct TCase {
        const char16_t* Name;
        const char16_t* Keys;
        bool Found;
        int64_t Position; // as written; the reader adds the shift
        int64_t Size;
        uint8_t Mode;
    } cases[] = {
        {u"plain", u"_ps=10\r\n_sz=20\r\n_pm=0", true, 10, 20, 0},
        {u"deflated", u"_ps=10\r\n_sz=20\r\n_pm=1", true, 10, 20, 1},
        {u"scrambled", u"_ps=10\r\n_sz=20\r\n_pm=2", true, 10, 20, 2},
        {u"mode 7 is stored", u"_ps=10\r\n_sz=20\r\n_pm=7", true, 10, 20, 0},
        {u"mode 257 is stored, not 1", u"_ps=10\r\n_sz=20\r\n_pm=257", true, 10, 20, 0},
        {u"mode not a number", u"_ps=10\r\n_sz=20\r\n_pm=deflate", true, 10, 20, 0},
        {u"no mode", u"_ps=10\r\n_sz=20", true, 10, 20, 0},
        {u"no position", u"_sz=20", false, 0, 0, 0},
        {u"no size", u"_ps=10", false, 0, 0, 0},
        {u"position -1", u"_ps=-1\r\n_sz=20", false, 0, 0, 0},
        {u"size -1", u"_ps=10\r\n_sz=-1", false, 0, 0, 0},
        {u"position not a number", u"_ps=ten\r\n_sz=20", false, 0, 0, 0},
        {u"negative position", u"_ps=-2000\r\n_sz=20", false, 0, 0, 0},
        {u"negative size", u"_ps=10\r\n_sz=-20", false, 0, 0, 0},
        {u"range beyond the container", u"_ps=10\r\n_sz=2000000000", false, 0, 0, 0},
        {u"position beyond the container", u"_ps=2000000000\r\n_sz=0", false, 0, 0, 0},
        {u"empty entry", u"_ps=0\r\n_sz=0", true, 0, 0, 0},
    };
    // Writes the keys as plain text, which lets a row store values such as "ten" where a number
    // belongs.
    writer->SetDirectoryEditor([&](TIniFile& directory, int64_t) {
        for (const TCase& c : cases) {
            TIniSection* section = directory.GetOrAddSection(c.Name);
            WideString keys = c.Keys;
            size_t start = 0;
            while (start < keys.size()) {
                size_t end = keys.find(u"\r\n", start);
                if (end == WideString::npos)
                    end = keys.size();
                WideString line = keys.substr(start, end - start);
                size_t eq = line.find(u'=');
                section->WriteString(line.substr(0, eq), line.substr(eq + 1));
                // Steps over the two line-break characters. For "_ps=10\r\n_sz=20" the starts are
                // 0 and 8; the last line ends at 14, so the next start is 16, past the text, and
                // the loop ends.
                start = end + 2;
            }
        }
    });
    // Moved by 1000 bytes with permission: every position found is shifted by 1000.
    TBytes file = Pattern(1000, 8);
    TBytes container = BuildFile(*writer, {});
    file.insert(file.end(), container.begin(), container.end());
    WideString path = temp / u"entries.exe";
    WriteFileBytes(path, file);
    TOwned<TKivUnpack> reader(new TKivUnpack(path));
    ASSERT_TRUE(reader->IsOpen()) << WideToUTF8(reader->ErrorText());
    ASSERT_EQ(reader->PositionShift(), 1000);
    for (const TCase& c : cases) {
        SCOPED_TRACE(WideToUTF8(c.Name));
        // Values that no row expects, so a result left unset cannot pass for a right one.
        int64_t position = -5;
        int64_t size = -5;
        uint8_t mode = 99;
        EXPECT_EQ(reader->FindEntry(c.Name, position, size, mode), c.Found);
        if (!c.Found)
            continue;
        EXPECT_EQ(position, c.Position + 1000);
        EXPECT_EQ(size, c.Size);
        EXPECT_EQ(mode, c.Mode);
    }
    EXPECT_EQ(ReadEntry(*reader, u"real.bin"), Pattern(64, 2));
}

TEST(OpenPackedStream, OpensRangesByModeAndRefusesRangesOutsideTheFile) {
    TOwned<TMemoryStream> file(new TMemoryStream);
    // Serves as damaged deflate data further down as well. Its first byte, 0x30, announces a
    // stored block, and the length that follows ("12") is not the complement of its check value
    // ("34"), so an inflater has to refuse it.
    TBytes plain = TextBytes("0123456789abcdef");
    TBytes deflated = DeflateRaw(plain);
    TBytes scrambled = ScrambleBytes(plain, "xy");
    for (const TBytes* part : {&plain, &deflated, &scrambled})
        file->Write(*part, static_cast<int32_t>(part->size()), 0);
    // The three parts lie back to back in one stream, so a window that is off by a byte would take
    // in bytes of its neighbour.
    const int64_t deflatedAt = static_cast<int64_t>(plain.size());
    const int64_t scrambledAt = deflatedAt + static_cast<int64_t>(deflated.size());

    EXPECT_EQ(OpenPackedStream(nullptr, KivPackStored, false, "xy", 1, 0), nullptr);
    TOwned<TStream> stored = OpenPackedStream(file.get(), KivPackStored, false, "xy", 4, 2);
    EXPECT_EQ(stored->GetSize(), 4);
    EXPECT_EQ(ReadAll(stored.get()), TextBytes("2345"));
    TOwned<TStream> inflated = OpenPackedStream(file.get(), KivPackDeflated, false, "xy",
                                                static_cast<int64_t>(deflated.size()), deflatedAt);
    EXPECT_EQ(inflated->GetPosition(), 0);
    EXPECT_EQ(ReadAll(inflated.get()), plain);
    TOwned<TStream> crypt = OpenPackedStream(file.get(), KivPackScrambled, false, "xy",
                                             static_cast<int64_t>(scrambled.size()), scrambledAt);
    EXPECT_EQ(ReadAll(crypt.get()), plain);
    // 9 is not a known mode and opens as stored: the window itself, with the key unused.
    TOwned<TStream> odd = OpenPackedStream(file.get(), 9, false, "xy", 3, 0);
    EXPECT_EQ(ReadAll(odd.get()), TextBytes("012"));

    // A range past the end is refused, and an owned stream is freed on the way out (the
    // leak checker of the host build would report it otherwise).
    EXPECT_THROW(OpenPackedStream(file.get(), KivPackStored, false, "xy", 10, file->GetSize() - 5),
                 EStreamError);
    // Only 4 bytes are written but 5 are asked for. The window is made before the inflater, so the
    // range is refused before any data is inflated, and the released stream has no other owner
    // left to free it.
    TOwned<TMemoryStream> owned(new TMemoryStream);
    owned->Write(plain, 4, 0);
    EXPECT_THROW(OpenPackedStream(owned.release(), KivPackDeflated, true, "xy", 5, 0),
                 EStreamError);
    // Damaged deflate data raises the inflater's error.
    EXPECT_THROW(OpenPackedStream(file.get(), KivPackDeflated, false, "xy", 16, 0),
                 EZDecompressionError);
}

// Read forward, a deflated range inflates as it is read, of unknown size, and damage raises
// from the read that meets it; the other modes open as they open whole. A whole copy is
// charged to the picture memory by its capacity for as long as it lives; the copy of the
// directory is not.
TEST(OpenPackedStream, ForwardStreamsInflateAsReadAndWholeCopiesAreCounted) {
    TOwned<TMemoryStream> file(new TMemoryStream);
    TBytes plain = Pattern(200000, 4);
    TBytes deflated = DeflateRaw(plain);
    TBytes scrambled = ScrambleBytes(plain, "xy");
    for (const TBytes* part : {&plain, &deflated, &scrambled})
        file->Write(*part, static_cast<int32_t>(part->size()), 0);
    const int64_t deflatedAt = static_cast<int64_t>(plain.size());
    const int64_t deflatedSize = static_cast<int64_t>(deflated.size());
    const int64_t scrambledAt = deflatedAt + deflatedSize;
    // Stored and scrambled data are as long as the plain bytes, so deflatedAt, which is 200000,
    // also serves as their size. An inflating stream cannot know its length in advance and reports
    // -1.
    const struct {
        const char* Shows;
        uint8_t Mode;
        int64_t At;
        int64_t Size;
        int64_t ForwardSize; // what the forward stream says its size is
    } rows[] = {
        {"stored", KivPackStored, 0, deflatedAt, deflatedAt},
        {"deflated", KivPackDeflated, deflatedAt, deflatedSize, -1},
        {"scrambled", KivPackScrambled, scrambledAt, deflatedAt, deflatedAt},
    };
    for (const auto& r : rows) {
        // The picture memory is shared by the whole process, so use is compared with this starting
        // value and not with 0.
        const int64_t used = PictureMemory().Used();
        TOwned<TStream> forward =
            OpenPackedForwardStream(file.get(), r.Mode, false, "xy", r.Size, r.At);
        EXPECT_EQ(forward->GetSize(), r.ForwardSize) << r.Shows;
        EXPECT_EQ(ReadAll(forward.get()), plain) << r.Shows;
        // Going back to 0 starts the inflater over; the first byte must come out again after the
        // stream was read to its end.
        forward->SetPosition(0);
        EXPECT_EQ(forward->ReadByte(), plain[0]) << r.Shows;
        EXPECT_EQ(PictureMemory().Used(), used) << r.Shows << ": forward is never charged";
        TOwned<TStream> whole = OpenPackedStream(file.get(), r.Mode, false, "xy", r.Size, r.At);
        EXPECT_EQ(whole->GetSize(), deflatedAt) << r.Shows;
        // A whole copy is charged by the room it holds, which its growth leaves above its
        // bytes: never by the bytes alone.
        auto* copy = dynamic_cast<TMemoryStream*>(whole.get());
        // Read in full blocks, the copy makes room for 65536, then 131072, then 262144 bytes, and
        // the last 3392 of the 200000 fit into that. The charge is then 262144. The other modes
        // give a window or a decoding stream, hold no copy and are charged nothing.
        const int64_t charged = r.Mode == KivPackDeflated && copy ? copy->Capacity() : 0;
        EXPECT_EQ(copy != nullptr, r.Mode == KivPackDeflated) << r.Shows;
        if (copy) {
            EXPECT_GT(charged, deflatedAt) << r.Shows << ": grown past its bytes";
        }
        EXPECT_EQ(PictureMemory().Used() - used, charged) << r.Shows;
        EXPECT_EQ(ReadAll(whole.get()), plain) << r.Shows;
        // The charge goes back when the stream is disposed of, after its bytes are freed.
        whole.reset();
        EXPECT_EQ(PictureMemory().Used(), used) << r.Shows;
    }
    // Damage is met when read, after the bytes before it; a range outside the file is
    // refused at the open, and an owned stream freed.
    TOwned<TStream> cut = OpenPackedForwardStream(file.get(), KivPackDeflated, false, "xy",
                                                  deflatedSize / 2, deflatedAt);
    // Opening succeeds although half of the deflated data is cut off, because nothing is inflated
    // until the first read. OpenPackedStream would raise at this point.
    ASSERT_NE(cut, nullptr);
    EXPECT_THROW(ReadAll(cut.get()), EZDecompressionError);
    TOwned<TMemoryStream> owned(new TMemoryStream);
    owned->Write(plain, 4, 0);
    EXPECT_THROW(OpenPackedForwardStream(owned.release(), KivPackDeflated, true, "xy", 5, 0),
                 EStreamError);

    // A container's directory is read from its own whole copy, which is not counted: opening
    // a container changes nothing in the picture memory.
    TTempFolder temp;
    WideString path = temp / u"show.exe";
    WriteFileBytes(path, BuildFile(*SampleWriter(TKivTrailerForm::AtEnd), TBytes(100, 1)));
    const int64_t used = PictureMemory().Used();
    // Used() alone would miss a charge that was made and given back while the container opened;
    // the peak keeps it.
    PictureMemory().ResetPeak();
    TOwned<TKivUnpack> reader(new TKivUnpack(path));
    ASSERT_TRUE(reader->IsOpen());
    EXPECT_EQ(PictureMemory().Peak(), used);
}

// ---- The packer tool (host build) ----

#ifndef _WIN32
TEST(KivPackTool, PacksAFileThatTheReaderReadsBack) {
    TTempFolder temp;
    const std::string packer = std::string(KIV_BINARY_DIR) + "/kivpack";
    // The shell and the packer get their paths in UTF-8 with forward slashes, while the paths made
    // here may hold backslashes.
    auto host = [](const WideString& path) {
        std::string text = WideToUTF8(path);
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    };
    // Sample files on disk, one per entry, named by index.
    const std::vector<TSample> samples = Samples();
    std::string manifest;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Adding the index to u'0' gives one digit, which is enough for up to ten samples.
        WideString file = temp / (u"in" + WideString(1, static_cast<WideChar>(u'0' + i)));
        WriteFileBytes(file, samples[i].Data);
        // The pack mode is the index into the text: 0 stored is "s", 1 deflated is "d" and 2
        // scrambled is "x".
        const char letter = "sdx"[samples[i].Mode];
        manifest +=
            std::string(1, letter) + "\t" + WideToUTF8(samples[i].Name) + "\t" + host(file) + "\n";
    }
    WriteFileBytes(temp / u"manifest.txt", TextBytes(manifest));
    WriteFileBytes(temp / u"extra.txt", TextBytes("extra entry"));
    const std::string out = host(temp / u"player.exe");
    // Single quotes keep the shell from splitting or expanding the spaces and brackets, provided
    // no path contains a single quote itself. The packer also serves as the executable that the
    // container is added to.
    std::string command = "'" + packer + "' pack --exe '" + packer + "' --form b --manifest '" +
                          host(temp / u"manifest.txt") + "' --scrambled 'extra [1].txt' '" +
                          host(temp / u"extra.txt") + "' --allowmodify 1 --version 'v 9' '" + out +
                          "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    TBytes file = ReadFileBytes(temp / u"player.exe");
    TBytes exe = ReadFileBytes(UTF8ToWide(packer));
    // Must hold before the comparison below, which reads as many bytes from the packed file as the
    // executable has.
    ASSERT_GT(file.size(), exe.size());
    EXPECT_TRUE(std::equal(exe.begin(), exe.end(), file.begin()));
    TOwned<TKivUnpack> reader(new TKivUnpack(temp / u"player.exe"));
    ASSERT_TRUE(reader->IsOpen()) << WideToUTF8(reader->ErrorText());
    EXPECT_EQ(reader->Version(), u"v 9");
    ExpectSamplesReadBack(*reader, file);
    EXPECT_EQ(ReadEntry(*reader, u"extra [1].txt"), TextBytes("extra entry"));
    EXPECT_EQ(
        reader->Directory()->Directory()->ReadString(KivProtectionSection, KivAllowModifyKey, u""),
        u"1");

    // The listing names every entry; a file without a container fails with exit code 1.
    std::string list = "'" + packer + "' list '" + out + "' > '" + host(temp / u"list.txt") + "'";
    ASSERT_EQ(std::system(list.c_str()), 0);
    std::string listing;
    for (uint8_t c : ReadFileBytes(temp / u"list.txt"))
        listing += static_cast<char>(c);
    EXPECT_NE(listing.find("2\t"), std::string::npos);
    // The listing shows section names, so the entry packed as "extra [1].txt" appears with angle
    // brackets.
    EXPECT_NE(listing.find("extra <1>.txt"), std::string::npos);
    std::string bad = "'" + packer + "' list '" + packer + "' 2>/dev/null";
    // Tested only for not being 0: std::system returns a status in the platform's own form, in
    // which an exit code of 1 need not appear as 1.
    EXPECT_NE(std::system(bad.c_str()), 0);
}
#endif

} // namespace
