/*
 * Exercises the file stream against real files in a throwaway folder under the current directory.
 * Tests that need files make a TTempFolder first, so that it is destroyed last, after the streams
 * declared below it have closed their files and the tree can be removed. NewFile opens files for
 * reading and writing, Pattern supplies content, and ReadAll reads a finished file back through a
 * second stream.
 */
#include "RixLib/Win32/tyrFileStream.h"

#include "RixLib/Win32/tyrFileUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The folder name carries a random number so that parallel or repeated runs are unlikely to meet.
// A failure to create it is reported, but the test goes on.
class TTempFolder {
public:
    TTempFolder() {
        std::random_device random;
        std::string tag = std::to_string(random() % 1000000000u);
        m_path = CurrentDirWithSlash(true) + u"kivstream_" + WideString(tag.begin(), tag.end());
        EXPECT_TRUE(MakeDirectoryTree(m_path));
    }
    ~TTempFolder() { RemoveDirectoryTree(m_path); }
    WideString operator/(const WideString& name) const { return JoinPath(m_path, name); }

private:
    WideString m_path;
};

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    // Seven times the index alone would repeat after 256 bytes; i / 251 shifts the pattern. Index
    // 0 gives 0 and index 256 gives 1793, which is 1 as a byte, so a block copied from the wrong
    // place shows up.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Share mode 0 keeps the file exclusive on Windows, which gives the delete checks below their
// meaning. The order here is creation, share, access, unlike Open.
TOwned<TFileStream> NewFile(const WideString& path) {
    return TFileStream::CreateOpen(path, FileCreateAlways, 0, FileGenericRead | FileGenericWrite);
}

std::vector<uint8_t> ReadAll(const WideString& path) {
    TFileStream file(path, FileOpenExisting, FileShareRead, FileGenericRead);
    std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
    // Skips the read for an empty file. A single Read must return the whole file, so its size has
    // to fit an int32_t count.
    if (!bytes.empty()) {
        EXPECT_EQ(file.Read(bytes, static_cast<int32_t>(bytes.size()), 0),
                  static_cast<int32_t>(bytes.size()));
    }
    return bytes;
}

TEST(TFileStream, WritesReadsAndKeepsWhatItWasOpenedWith) {
    TTempFolder temp;
    WideString path = temp / u"data.bin";
    auto file = NewFile(path);
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(file->FileName(), path);
    EXPECT_EQ(file->Access(), FileGenericRead | FileGenericWrite);
    EXPECT_EQ(file->ShareMode(), 0u);
    file->WriteUInt32(0x11223344);
    file->WriteWideText(u"ab");
    // Four bytes for the integer and two for each of the two characters; no length or terminator
    // is written.
    EXPECT_EQ(file->GetSize(), 8);
    EXPECT_EQ(file->GetPosition(), 8);
    file->SetPosition(0);
    EXPECT_EQ(file->ReadUInt32(), 0x11223344u);
    EXPECT_EQ(file->ReadWord(), u'a');
    file->Close();
    EXPECT_FALSE(file->IsOpen());
    EXPECT_TRUE(file->FileName().empty());
    file->Close(); // a closed stream closes quietly
}

TEST(TFileStream, ReadPastTheEndReturnsFewerBytes) {
    TTempFolder temp;
    auto file = NewFile(temp / u"short.bin");
    file->WriteAnsiText("12345");
    file->SetPosition(3);
    std::vector<uint8_t> buffer(10, 0xEE);
    // Position 3 of 5 leaves two bytes. The 0xEE at index 2 shows that the rest of the buffer is
    // not touched.
    EXPECT_EQ(file->Read(buffer, 10, 0), 2);
    EXPECT_EQ(buffer[0], '4');
    EXPECT_EQ(buffer[2], 0xEE);
    EXPECT_EQ(file->Read(buffer, 10, 0), 0);
    EXPECT_THROW(file->ReadByteOrFail(), EStreamReadError);
}

TEST(TFileStream, TransfersStayInsideTheCallersArray) {
    TTempFolder temp;
    auto file = NewFile(temp / u"bounds.bin");
    std::vector<uint8_t> source = Pattern(8);
    // Count beyond the array: only the bytes from the offset to the array's end move.
    EXPECT_EQ(file->Write(std::span<const uint8_t>(source), 100, 5), 3);
    // Offset 8 equals the array size, so nothing is left to write; a negative offset is refused
    // the same way. Neither call changes the file size.
    EXPECT_EQ(file->Write(std::span<const uint8_t>(source), 4, 8), 0);
    EXPECT_EQ(file->Write(std::span<const uint8_t>(source), 4, -1), 0);
    EXPECT_EQ(file->GetSize(), 3);
    file->SetPosition(0);
    std::vector<uint8_t> target(4, 0);
    EXPECT_EQ(file->Read(target, 100, 2), 2);
    EXPECT_EQ(target, (std::vector<uint8_t>{0, 0, source[5], source[6]}));
    EXPECT_EQ(file->Read(target, 1, 4), 0);
}

TEST(TFileStream, SetSizeTruncatesOrExtendsAndKeepsThePosition) {
    TTempFolder temp;
    auto file = NewFile(temp / u"size.bin");
    file->WriteAnsiText("0123456789");
    file->SetPosition(4);
    // Cuts below the old end but above the position. The later growth to 100 moves the handle past
    // the end again, and both calls must bring it back to 4.
    file->SetSize(6);
    EXPECT_EQ(file->GetSize(), 6);
    EXPECT_EQ(file->GetPosition(), 4);
    file->SetSize(100);
    EXPECT_EQ(file->GetSize(), 100);
    EXPECT_EQ(file->GetPosition(), 4);
    file->Clear();
    EXPECT_EQ(file->GetSize(), 0);
    EXPECT_EQ(file->GetPosition(), 0);
}

TEST(TFileStream, OpenFailureRaisesWithTheNameAndLeavesTheStreamClosed) {
    TTempFolder temp;
    WideString missing = temp / u"missing.bin";
    TFileStream file;
    try {
        file.Open(missing, FileGenericRead, FileOpenExisting, FileShareRead);
        FAIL() << "opening a missing file succeeded";
    } catch (const EFileOpenError& e) {
        // The message is the bare name. The comparison narrows each character to one byte, so it
        // holds for ASCII paths.
        EXPECT_EQ(e.Message(), std::string(missing.begin(), missing.end()));
        EXPECT_NE(e.ErrorCode, 0u);
    }
    EXPECT_FALSE(file.IsOpen());
    EXPECT_THROW(TFileStream(missing, FileOpenExisting, 0, FileGenericRead), EFileOpenError);
    // JoinPath with an empty name gives the folder itself with a trailing backslash.
    EXPECT_THROW(TFileStream(temp / u"", FileCreateAlways, 0, FileGenericWrite), EFileOpenError)
        << "a folder is no file";
}

TEST(TFileStream, OpeningAgainClosesTheFirstFile) {
    TTempFolder temp;
    WideString first = temp / u"first.bin";
    auto file = NewFile(first);
    file->WriteByte(1);
    file->Open(temp / u"second.bin", FileGenericWrite, FileCreateAlways, 0);
    EXPECT_EQ(file->FileName(), temp / u"second.bin");
    // The first file is closed: it can be deleted now.
    EXPECT_TRUE(FileAPI().DeleteFile(first));
}

TEST(TFileStream, DeviceErrorsBecomeStreamErrorsOfTheSameMeaning) {
    TTempFolder temp;
    WideString path = temp / u"ro.bin";
    // The temporary owner dies at the end of this statement, which closes the file before the
    // reader opens it.
    NewFile(path)->WriteAnsiText("abc");
    TFileStream reader(path, FileOpenExisting, FileShareRead, FileGenericRead);
    uint8_t byte = 7;
    EXPECT_THROW(reader.Write(std::span<const uint8_t>(&byte, 1), 1, 0), EStreamWriteError);
    EXPECT_THROW(reader.WriteByte(1), EStreamWriteError);
    EXPECT_THROW(reader.SetPosition(-5), EStreamSeekError);
    EXPECT_THROW(reader.SetSize(1), EStreamError);

    // A default stream passes InvalidFileHandle on to the gate, whose refusal becomes the stream
    // error.
    TFileStream closed;
    std::vector<uint8_t> buffer(4);
    EXPECT_THROW(closed.Read(buffer, 4, 0), EStreamReadError);
    EXPECT_THROW(closed.GetSize(), EStreamError);
    EXPECT_THROW(closed.GetPosition(), EStreamError);
    try {
        closed.SetPosition(1);
        FAIL() << "seeking a closed stream succeeded";
    } catch (const EStreamSeekError& e) {
        EXPECT_FALSE(e.Message().empty()) << "the file error's message is carried over";
    }
}

// A source that does not know its size.
class TUnsizedStream : public TMemoryStream {
public:
    // A negative size sends CopyFrom into its unknown-size branch, while reads still come from the
    // memory stream.
    int64_t GetSize() override { return -1; }
};

struct TCopyCase {
    const char* Shows;
    size_t SourceSize;
    int64_t SourcePosition;
    int64_t Count;
    bool Unsized;
    int64_t Expected;
};

TEST(TFileStream, CopyFromCopiesWhatTheSourceHoldsUpToCount) {
    const TCopyCase cases[] = {
        {"small copy through the 32 KB buffer", 100000, 0, 100000, false, 100000},
        {"count is cut to what remains after the position", 5000, 1000, 10000, false, 4000},
        {"count below what remains", 5000, 0, 1234, false, 1234},
        {"more than 1 MB through one large buffer", 1048576 + 4096, 0, 1 << 30, false,
         1048576 + 4096},
        {"unknown size copies until the source ends", 70000, 0, INT64_MAX, true, 70000},
        {"unknown size still stops at count", 70000, 0, 40000, true, 40000},
        {"nothing asked", 100, 0, 0, false, 0},
        {"source positioned at its end", 100, 100, 50, false, 0},
    };
    TTempFolder temp;
    for (const TCopyCase& c : cases) {
        std::vector<uint8_t> bytes = Pattern(c.SourceSize);
        TOwned<TMemoryStream> source(c.Unsized ? new TUnsizedStream() : new TMemoryStream());
        source->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Writing left the source at its end, so it is moved to where the copy should start.
        source->SetPosition(c.SourcePosition);
        WideString path = temp / u"copy.bin";
        {
            auto file = NewFile(path);
            // These four bytes show that the copy begins at the file's current position and leaves
            // earlier content alone.
            file->WriteAnsiText("head");
            EXPECT_EQ(file->CopyFrom(source.get(), c.Count), c.Expected) << c.Shows;
            EXPECT_EQ(file->GetPosition(), 4 + c.Expected) << c.Shows;
        }
        std::vector<uint8_t> written = ReadAll(path);
        ASSERT_EQ(written.size(), static_cast<size_t>(4 + c.Expected)) << c.Shows;
        EXPECT_TRUE(
            std::equal(written.begin() + 4, written.end(), bytes.begin() + c.SourcePosition))
            << c.Shows;
    }
}

TEST(TFileStream, CopyFromIntoAClosedFileCopiesNothing) {
    TMemoryStream source;
    source.WriteAnsiText("abc");
    source.SetPosition(0);
    TFileStream closed;
    EXPECT_EQ(closed.CopyFrom(&source, 3), 0);
    // Still 0: CopyFrom returned before reading, so the source was not consumed.
    EXPECT_EQ(source.GetPosition(), 0);
}

TEST(TFileStream, LoadFromStreamReplacesTheContent) {
    TTempFolder temp;
    auto file = NewFile(temp / u"load.bin");
    file->WriteAnsiText("a much longer previous content");
    TStringStream source("fresh");
    // The source stands in the middle, yet all five bytes must arrive, and its position must be 2
    // again afterwards.
    source.SetPosition(2);
    file->LoadFromStream(&source);
    EXPECT_EQ(file->GetSize(), 5);
    EXPECT_EQ(file->GetPosition(), 0);
    EXPECT_EQ(source.GetPosition(), 2);
}

TEST(TFileStream, FreeClosesTheHandle) {
    TTempFolder temp;
    WideString path = temp / u"freed.bin";
    // Held by a raw pointer so that the test calls Free itself. The delete afterwards would fail
    // on Windows while the handle is open.
    TFileStream* file = new TFileStream(path, FileCreateAlways, 0, FileGenericWrite);
    file->WriteByte(9);
    file->Free();
    EXPECT_TRUE(FileAPI().DeleteFile(path));
    { TFileStream scoped(path, FileCreateAlways, 0, FileGenericWrite); }
    EXPECT_TRUE(FileAPI().DeleteFile(path)) << "destruction without Free closes too";
}

TEST(EFileError, MessageIsTheSystemTextWithoutTrailingDotsOrBlanks) {
    SetLastFileError(2);
    EFileError fromLastError;
    EXPECT_EQ(fromLastError.ErrorCode, 2u);
    const std::string& text = fromLastError.Message();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    // Above a blank also rules out a trailing line break, which system texts on Windows usually
    // end with.
    EXPECT_GT(static_cast<unsigned char>(text.back()), ' ');
    EXPECT_EQ(EFileReadError(5).ErrorCode, 5u);
    EXPECT_EQ(EFileReadError(5).Message(), SysErrorMessage(5));
}

} // namespace
