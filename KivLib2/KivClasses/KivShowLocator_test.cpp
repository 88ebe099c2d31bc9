#include "KivLib2/KivClasses/KivShowLocator.h"

#include "KivLib2/KivClasses/KivPackWriter.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixGfxImage.h"
#include "RixLib/Graphics/rixJpeg.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrZLib.h"
#include "RixLib/rixStrings.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/ForwardBytes.h"
#include "tests/support/GfxFixtures.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/PictureBudget.h"
#include "tests/support/ShowFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

// The sanitizer build's allocator tells how much the heap holds (its runtime's own call).
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define KIV_HEAP_COUNTED 1
#endif

namespace {

// Clears the picture loaders for the scope's life, in which a test registers its own, and puts
// back those there were.
struct TLoadersScope {
    std::vector<TImageLoader> Saved = ImageLoaders();
    TLoadersScope() { ClearImageLoaders(); }
    ~TLoadersScope() {
        ClearImageLoaders();
        for (const TImageLoader& l : Saved)
            RegisterImageLoader(l.Decoder, l.Extensions);
    }
};

// The picture loaders the player registers, in its order.
void RegisterPlayerLoaders() {
    RegisterGfxImageLoader();
    RegisterDibImageLoader();
    RegisterJpegLoader();
}

class TTempFolder {
public:
    TTempFolder() {
        std::random_device random;
        const std::string tag = std::to_string(random() % 1000000000u);
        m_path = CurrentDirWithSlash(true) + u"kivlocator_" + UTF8ToWide(tag);
        EXPECT_TRUE(MakeDirectoryTree(m_path));
    }
    ~TTempFolder() { RemoveDirectoryTree(m_path); }
    WideString operator/(const WideString& name) const { return JoinPath(m_path, name); }
    const WideString& Path() const { return m_path; }

private:
    WideString m_path;
};

std::string ReadAll(TStream* s) {
    std::string bytes(size_t(s->GetSize()), '\0');
    s->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
            int32_t(bytes.size()), 0);
    return bytes;
}

// "RCT" then a width and a height digit: a picture of that size.
TRef<TBitmapStore> DecodeRect(TStream* stream, const WideString& name, THookFactory hooks,
                              void* data) {
    uint8_t head[5] = {};
    const int64_t start = stream->GetPosition();
    if (stream->Read(std::span<uint8_t>(head, 5), 5, 0) < 5 || head[0] != 'R' || head[1] != 'C') {
        stream->SetPosition(start);
        return nullptr;
    }
    TOwned<TSysBitmap> bitmap =
        CreateSysBitmap(head[3] - '0', head[4] - '0', PixelFormatByName("R8G8B8"));
    return TRef<TBitmapStore>::Adopt(
        new TWrapperBitmapStore(name, hooks, data, true, bitmap.release()));
}

TEST(KivShowLocator, ParseFileMapLineTable) {
    struct Row {
        const char16_t* line;
        bool ok;
        const char16_t* name;
        const char16_t* target;
    };
    const Row rows[] = {
        {u";\"a.jpg\"=\"b.jpg\"", true, u"a.jpg", u"b.jpg"},
        {u"\"a.jpg\"=\"b.jpg\"", true, u"a.jpg", u"b.jpg"},
        {u"  ; a.jpg = b.jpg  ", true, u"a.jpg", u"b.jpg"},
        {u";\"x=y.jpg\"=\"t=1.jpg\"", true, u"x=y.jpg", u"t=1.jpg"},
        {u";\"a.jpg\"", false, u"", u""},
        {u";\"a=b\"", false, u"", u""},
        {u";\"\"=\"b.jpg\"", false, u"", u""},
        {u";\"a.jpg\"=", false, u"", u""},
        {u";\"a b\" = \"c d\"", true, u"a b", u"c d"},
    };
    for (const Row& r : rows) {
        WideString name, target;
        const bool ok = ParseFileMapLine(r.line, name, target);
        EXPECT_EQ(ok, r.ok) << WideToUTF8(r.line);
        if (ok) {
            EXPECT_EQ(name, r.name) << WideToUTF8(r.line);
            EXPECT_EQ(target, r.target) << WideToUTF8(r.line);
        }
    }
}

TEST(KivShowLocator, ParseRotationCommentTable) {
    struct Row {
        const char16_t* line;
        bool ok;
        const char16_t* name;
        uint8_t code;
    };
    const Row rows[] = {
        {u";\"p.jpg\"=6", true, u"p.jpg", 6}, {u";\"p.jpg\"=8", true, u"p.jpg", 8},
        {u";\"p.jpg\"=3", true, u"p.jpg", 3}, {u";\"p.jpg\"=1", true, u"p.jpg", 1},
        {u";\"p.jpg\"=5", false, u"", 0},     {u";\"p.jpg\"=x", false, u"", 0},
        {u"\"p.jpg\"=6", false, u"", 0},      {u"; \"p.jpg\"=6", false, u"", 0},
        {u";\"\"=6", false, u"", 0},          {u";\"p.jpg\"6", false, u"", 0},
    };
    for (const Row& r : rows) {
        WideString name;
        uint8_t code = 0;
        const bool ok = ParseRotationComment(r.line, name, code);
        EXPECT_EQ(ok, r.ok) << WideToUTF8(r.line);
        if (ok) {
            EXPECT_EQ(name, r.name);
            EXPECT_EQ(code, r.code);
        }
    }
}

TShowFixture ContainerShow() {
    TShowFixture show;
    show.Main("KivVersion", "4.2").Main("opt_fx_enable", "0");
    show.AddSlide(5000).Object("pic", "Image").Key("ImageName", "a.rct").KeyPoint(0);
    show.AddSlide(9000);
    show.File("a.rct", "RCT42").File("b.rct", "RCT31").File("real.txt", "real bytes");
    show.Map("alias.txt", "step1.txt").Map("step1.txt", "REAL.TXT");
    show.Map("loop1", "loop2").Map("loop2", "loop1");
    // Sixteen steps reach the file; seventeen count as a cycle.
    for (int i = 0; i < 15; ++i)
        show.Map("chain" + std::to_string(i), "chain" + std::to_string(i + 1));
    show.Map("chain15", "real.txt");
    for (int i = 0; i < 16; ++i)
        show.Map("long" + std::to_string(i), "long" + std::to_string(i + 1));
    show.Map("long16", "real.txt");
    show.Rotate("a.rct", 6).Rotate("b.rct", 8).Rotate("real.txt", 5);
    return show;
}

TEST(KivShowLocator, OpensAContainerWithItsFileMapAndRotations) {
    TTempFolder temp;
    const TShowFixture show = ContainerShow();
    const std::vector<uint8_t> modes = {KivPackStored, KivPackDeflated, KivPackScrambled};
    for (uint8_t mode : modes) {
        const WideString exe = temp / u"show.exe";
        show.WriteContainer(exe, "MZ fake program bytes", mode);
        WideString error = u"untouched";
        TOwned<TKivShowLocator> locator = OpenShowFromExecutable(exe, error);
        ASSERT_NE(locator, nullptr) << int(mode);
        EXPECT_EQ(error, u"");
        EXPECT_EQ(locator->ShowName(), u"Project.kiv");
        EXPECT_EQ(locator->Version(), u"4.2");
        ASSERT_NE(locator->Source(), nullptr);
        EXPECT_EQ(locator->Source()->SlideCount, 2);
        EXPECT_EQ(locator->Source()->CycleLength, 9000);
        TFileAccessor* files = locator->Accessor();
        struct Row {
            const char16_t* name;
            const char* want; // nullptr: not found
        };
        const Row rows[] = {
            {u"real.txt", "real bytes"}, {u"ALIAS.TXT", "real bytes"}, {u"chain0", "real bytes"},
            {u"long0", nullptr},         {u"loop1", nullptr},          {u"missing", nullptr},
        };
        for (const Row& r : rows) {
            TOwned<TStream> s = files->OpenStream(r.name);
            EXPECT_EQ(s != nullptr, r.want != nullptr)
                << WideToUTF8(r.name) << " mode " << int(mode);
            if (s && r.want) {
                EXPECT_EQ(ReadAll(s.get()), r.want);
            }
        }
        TOwned<TImage> a, b;
        {
            TLoadersScope loaders;
            RegisterImageLoader(DecodeRect, {u".rct"});
            a = files->LoadImage(u"a.rct");
            b = files->LoadImage(u"b.rct");
        }
        ASSERT_TRUE(a && b);
        // Quarter turns swap the sides, in the facts and in the pixels.
        EXPECT_EQ(a->Width(), 2);
        EXPECT_EQ(a->Height(), 4);
        EXPECT_EQ(a->Store()->GetLevel(0)->Width(), 2);
        EXPECT_EQ(b->Width(), 1);
        EXPECT_EQ(b->Height(), 3);
        auto* mapped = dynamic_cast<TMappedFileSource*>(files->Source());
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(mapped->RotationCode(u"A.RCT"), 6);
        EXPECT_EQ(mapped->RotationCode(u"real.txt"), 0);
    }
}

TEST(KivShowLocator, ContainerErrorsAreThePartsTexts) {
    TTempFolder temp;
    struct Row {
        const char* what;
        std::function<void(const WideString&)> make;
        const char16_t* error;
    };
    auto container = [](std::string projectBytes, bool withProject) {
        return [projectBytes, withProject](const WideString& path) {
            TOwned<TKivPackWriter> w(new TKivPackWriter);
            if (withProject)
                w->AddEntry(u"Project.kiv", projectBytes, KivPackDeflated);
            w->AddEntry(u"other.txt", std::string("x"), KivPackStored);
            TOwned<TFileStream> f = TFileStream::CreateOpen(path, FileCreateAlways, 0,
                                                            FileGenericRead | FileGenericWrite);
            w->WriteTo(f.get());
        };
    };
    const Row rows[] = {
        {"no file", [](const WideString&) {}, KivErrorNotFound},
        {"no trailer", [](const WideString& p) { WriteFixtureFile(p, "just a program"); }, u""},
        {"no Project.kiv", container("", false), KivExecutableOpenError},
        {"empty Project.kiv", container("", true), KivExecutableOpenError},
        {"undecodable Project.kiv", container("\xEF\xBB\xBF\xC3\x28\xFF[Main]", true),
         KivExecutableOpenError},
    };
    int n = 0;
    for (const Row& r : rows) {
        const WideString path = temp / (u"case" + UTF8ToWide(std::to_string(n++)) + u".exe");
        r.make(path);
        WideString error = u"untouched";
        TOwned<TKivShowLocator> locator = OpenShowFromExecutable(path, error);
        EXPECT_EQ(locator, nullptr) << r.what;
        EXPECT_EQ(WideToUTF8(error), WideToUTF8(r.error)) << r.what;
    }
}

TEST(KivShowLocator, DiskShowsInEveryEncoding) {
    TTempFolder temp;
    TShowFixture show;
    show.Main("KivVersion", "caf\xC3\xA9").Main("opt_repeat", "stop");
    show.AddSlide(1000);
    show.File("pic.txt", "disk bytes");
    show.Map("alias.txt", WideToUTF8(temp / u"pic.txt"));
    for (TFixtureEncoding e :
         {TFixtureEncoding::UTF8, TFixtureEncoding::UTF16, TFixtureEncoding::ANSI}) {
        const WideString path = show.WriteDiskShow(temp.Path(), e, u"show.kiv");
        TOwned<TKivShowLocator> locator = OpenShowFromFile(path);
        ASSERT_NE(locator, nullptr) << int(e);
        EXPECT_EQ(locator->ShowName(), path);
        EXPECT_EQ(locator->Version(), u"caf\u00e9") << int(e);
        EXPECT_EQ(locator->Source()->EndMode, KivEndStop);
        TOwned<TStream> s = locator->Accessor()->OpenStream(u"alias.txt");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(ReadAll(s.get()), "disk bytes");
    }
    EXPECT_EQ(OpenShowFromFile(temp / u"none.kiv"), nullptr);
    WriteFixtureFile(temp / u"empty.kiv", "");
    EXPECT_EQ(OpenShowFromFile(temp / u"empty.kiv"), nullptr);
}

TEST(KivShowLocator, StartupTokenMustMatchExactly) {
    TShowFixture show;
    show.Main("x", "1");
    show.Section("dialog_startup").Lines = {"Caption=Hello"};
    show.Section("FileMap");
    struct Row {
        std::vector<const char16_t*> tokens;
        bool converted;
    };
    const Row rows[] = {
        {{u"-startup"}, true},
        {{u"-Startup"}, false},
        {{u"-startup2"}, false},
        {{u"-filename", u"x", u"-startup"}, true},
        {{}, false},
    };
    for (const Row& r : rows) {
        TRef<TMemoryFileSource> files = show.MemorySource();
        TOwned<TFileAccessor> accessor(new TFileAccessor(files.Get()));
        TOwned<TStringList> tokens(new TStringList);
        for (const char16_t* t : r.tokens)
            tokens->Add(t);
        MarkStartupShow(accessor.get(), u"Project.kiv", HasToken(*tokens, u"-startup"));
        TOwned<TKivShowLocator> locator(new TKivShowLocator(accessor.get(), u"Project.kiv", false));
        ASSERT_NE(locator->ShowDescription(), nullptr);
        EXPECT_EQ(locator->ShowDescription()->FindSection(u"slide1") != nullptr, r.converted);
    }
}

TEST(KivShowLocator, TheRedirectPairOpensTheShowFileInstead) {
    TTempFolder temp;
    TShowFixture show;
    show.Main("KivVersion", "redirected");
    const WideString file = show.WriteDiskShow(temp.Path());
    SetShowRedirect(u"C:\\Shows\\Published.EXE", file);
    WideString error = u"kept";
    TOwned<TKivShowLocator> locator = OpenShowFromExecutable(u"c:\\shows\\published.exe", error);
    SetShowRedirect(u"", u"");
    ASSERT_NE(locator, nullptr);
    EXPECT_EQ(locator->Version(), u"redirected");
    EXPECT_EQ(error, u"kept");
    EXPECT_NE(dynamic_cast<TMappedFileSource*>(locator->Accessor()->Source()), nullptr);
}

TEST(KivShowLocator, CurrentLocatorIsReplaced) {
    TShowFixture show;
    TRef<TMemoryFileSource> files = show.MemorySource();
    TOwned<TFileAccessor> accessor(new TFileAccessor(files.Get()));
    SetCurrentShowLocator(TOwned<TKivShowLocator>(
        new TKivShowLocator(accessor->Clone().release(), u"Project.kiv", true)));
    TKivShowLocator* first = CurrentShowLocator();
    ASSERT_NE(first, nullptr);
    SetCurrentShowLocator(nullptr);
    EXPECT_EQ(CurrentShowLocator(), nullptr);
    EXPECT_EQ(files->RefCount(), 2) << "the replaced locator kept its accessor's reference";
}

// A BMP of a show makes each level by opening its entry or file again, through the file map,
// from a container whatever its entries' pack mode and from the disk.
TEST(KivShowLocator, ABmpOfAShowMakesItsLevelsFromItsFileOpenedAgain) {
    TTempFolder temp;
    const TFixtureBytes bytes = BuildBmp(RandomBmp(53, 37, 24, 0, 90));
    const TFixtureBytes rle = BuildBmp(RandomBmp(41, 29, 8, 1, 91));
    TShowFixture show;
    show.Main("KivVersion", "4.2");
    show.AddSlide(1000);
    show.File("photo.bmp", std::string(bytes.begin(), bytes.end()));
    show.File("runs.bmp", std::string(rle.begin(), rle.end()));
    // A disk show names its media by paths.
    TShowFixture diskShow = show;
    diskShow.Map("alias.bmp", WideToUTF8(temp / u"photo.bmp"));
    diskShow.Map("runs.bmp", WideToUTF8(temp / u"runs.bmp"));
    show.Map("alias.bmp", "photo.bmp");
    TLoadersScope loaders;
    RegisterDibImageLoader();
    // A deflated entry is read forward at an unknown size and opened again for each level,
    // as a stored one is.
    auto check = [&](TFileAccessor* files, const std::string& what) {
        const struct {
            const char16_t* Name;
            const TFixtureBytes& Bytes;
        } pictures[] = {{u"alias.bmp", bytes}, {u"runs.bmp", rle}};
        for (const auto& picture : pictures) {
            TOwned<TImage> image = files->LoadImage(picture.Name);
            ASSERT_NE(image, nullptr) << what;
            EXPECT_TRUE(image->Store()->MakesLevelsOnDemand()) << what;
            EXPECT_EQ(LevelsDifference(*image->Store(), picture.Bytes, 3), "") << what;
        }
    };
    for (uint8_t mode : {KivPackStored, KivPackDeflated, KivPackScrambled}) {
        const WideString exe = temp / u"show.exe";
        show.WriteContainer(exe, "MZ", mode);
        WideString error;
        TOwned<TKivShowLocator> locator = OpenShowFromExecutable(exe, error);
        ASSERT_NE(locator, nullptr) << int(mode);
        check(locator->Accessor(), "container mode " + std::to_string(mode));
    }
    TOwned<TKivShowLocator> disk = OpenShowFromFile(diskShow.WriteDiskShow(temp.Path()));
    ASSERT_NE(disk, nullptr);
    check(disk->Accessor(), "disk show");
}

// ---- Deflated entries --------------------------------------------------------------------

// Bytes that deflate some but not to nothing, so that an entry of them stays large inflated.
std::string EntryBytes(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    uint32_t noise = seed * 2654435761u;
    for (size_t i = 0; i < n; ++i) {
        noise = noise * 1103515245u + 12345u;
        bytes[i] = char(((i * 31) ^ (i >> 9)) + (noise >> 30));
    }
    return bytes;
}

using TNamedBytes = std::vector<std::pair<std::string, std::string>>;

// A show container after "MZ": the description and the files deflated by the writer, and
// entries whose bytes are raw deflate data made by the test (damaged or huge at will), written
// as they are and marked deflated in the directory.
struct TPackedShow {
    TTempFolder Temp;
    TOwned<TKivShowLocator> Locator;
    // `files` deflated, `raw` stored as they are and marked deflated, `stored` stored.
    TPackedShow(const TShowFixture& show, const TNamedBytes& files, const TNamedBytes& raw = {},
                const TNamedBytes& stored = {}) {
        TOwned<TKivPackWriter> writer(new TKivPackWriter);
        writer->AddEntry(u"Project.kiv", show.Bytes(), KivPackDeflated);
        for (const auto& [name, bytes] : files)
            writer->AddEntry(UTF8ToWide(name), bytes, KivPackDeflated);
        for (const auto& [name, bytes] : stored)
            writer->AddEntry(UTF8ToWide(name), bytes, KivPackStored);
        for (const auto& [name, bytes] : raw)
            writer->AddEntry(UTF8ToWide(name), bytes, KivPackStored);
        writer->SetDirectoryEditor([&raw](TIniFile& directory, int64_t) {
            for (const auto& entry : raw)
                directory.FindSection(EncodeEntrySectionName(UTF8ToWide(entry.first)))
                    ->WriteString(u"_pm", u"1");
        });
        const WideString exe = Temp / u"show.exe";
        {
            TOwned<TFileStream> file = TFileStream::CreateOpen(exe, FileCreateAlways, 0,
                                                               FileGenericRead | FileGenericWrite);
            file->WriteData("MZ", 2);
            writer->WriteTo(file.get());
        }
        WideString error;
        Locator = OpenShowFromExecutable(exe, error);
        EXPECT_NE(Locator, nullptr) << WideToUTF8(error);
    }
    TFileSource* Source() const { return Locator->Accessor()->Source(); }
};

TShowFixture PlainShow() {
    TShowFixture show;
    show.Main("KivVersion", "4.2");
    show.AddSlide(1000);
    return show;
}

// Reads the stream to its end in blocks of odd sizes, comparing each with the bytes expected
// from `from` on; "" when it gave exactly those, else where it first went wrong.
std::string ReadAgainst(TStream* stream, const std::string& want, size_t from = 0) {
    const int32_t blocks[] = {1, 7, 4093, 65537, 300007, 2};
    std::vector<uint8_t> buffer(300007);
    size_t at = from;
    for (size_t turn = 0;; ++turn) {
        const int32_t ask = blocks[turn % std::size(blocks)];
        const int32_t n = stream->Read(buffer, ask, 0);
        if (n <= 0)
            break;
        if (n > ask || at + size_t(n) > want.size())
            return "more bytes than the entry has, at " + std::to_string(at);
        if (std::memcmp(buffer.data(), want.data() + at, size_t(n)) != 0)
            return "other bytes in the block at " + std::to_string(at);
        at += size_t(n);
    }
    return at == want.size()
               ? ""
               : "ended at " + std::to_string(at) + " of " + std::to_string(want.size());
}

// The bytes the program holds from the heap where the allocator says (the sanitizer build),
// else -1.
int64_t HeapInUse() {
#ifdef KIV_HEAP_COUNTED
    return int64_t(__sanitizer_get_current_allocated_bytes());
#else
    return -1;
#endif
}

// Opened for a picture, a deflated entry inflates as it is read, under its own name and
// through the file map: its bytes exactly, whatever the blocks, back to its start and forward,
// and again through its opener, while neither the picture memory nor the heap holds it.
TEST(KivShowLocator, ADeflatedEntryReadForwardInflatesAsItIsRead) {
    const std::string big = EntryBytes(size_t(4) << 20, 5);
    TShowFixture show = PlainShow();
    show.Map("alias.bin", "big.bin");
    TPackedShow packed(show, {{"big.bin", big}});
    ASSERT_NE(packed.Locator, nullptr);
    for (const char16_t* name : {u"big.bin", u"ALIAS.bin"}) {
        const std::string what = WideToUTF8(name);
        const int64_t used = PictureMemory().Used();
        const int64_t heap = HeapInUse();
        TOwned<TStream> stream = OpenSourceFile(packed.Source(), name, TFileReading::Forward);
        ASSERT_NE(stream, nullptr) << what;
        EXPECT_EQ(stream->GetSize(), -1) << what << ": a whole copy would know its size";
        EXPECT_EQ(ReadAgainst(stream.get(), big), "") << what;
        EXPECT_EQ(PictureMemory().Used(), used) << what;
        if (heap >= 0) {
            EXPECT_LT(HeapInUse() - heap, int64_t(big.size() / 8)) << what << ": held whole";
        }
        stream->SetPosition(0);
        EXPECT_EQ(ReadUpTo(stream.get(), 1000), big.substr(0, 1000)) << what;
        stream->SetPosition(3000001);
        EXPECT_EQ(ReadUpTo(stream.get(), 333), big.substr(3000001, 333)) << what;
        stream->SetPosition(0);
        EXPECT_EQ(ReadUpTo(stream.get(), 10), big.substr(0, 10)) << what;
        stream->SetPosition(5);
        EXPECT_EQ(ReadUpTo(stream.get(), 5), big.substr(5, 5)) << what << ": among the first bytes";
        stream->SetPosition(3000000);
        EXPECT_EQ(ReadUpTo(stream.get(), 10), big.substr(3000000, 10)) << what;
        // Back beyond the first bytes: noted, and served by inflating again from the start
        // once a read comes; one that no read follows costs nothing.
        stream->SetPosition(1000000);
        stream->SetPosition(2000000);
        EXPECT_EQ(stream->GetPosition(), 2000000) << what;
        TOwned<TStream> again = stream->OpenAgain();
        ASSERT_NE(again, nullptr) << what;
        EXPECT_EQ(again->GetSize(), -1) << what << ": opened again the same way";
        EXPECT_EQ(ReadAgainst(again.get(), big), "") << what;
        EXPECT_EQ(ReadUpTo(stream.get(), 10), big.substr(2000000, 10)) << what << ": its own";
    }
}

// Opened for anything else (music, texts), the same entry is a whole copy that the picture
// memory counts while it lives: asked for as a picture asks, so that what nobody draws from
// goes first, and taken all the same when the memory is full, so that the reader never fails.
TEST(KivShowLocator, ADeflatedEntryReadAnywhereIsAWholeCopyCountedAgainstThePictureMemory) {
    TPictureBudgetGuard budget;
    const std::string music = EntryBytes(size_t(1) << 20, 6);
    const int64_t size = int64_t(music.size());
    TShowFixture show = PlainShow();
    show.Map("alias.mp3", "music.mp3");
    TPackedShow packed(show, {{"music.mp3", music}});
    ASSERT_NE(packed.Locator, nullptr);
    TFileAccessor* files = packed.Locator->Accessor();
    const int64_t used = PictureMemory().Used();
    {
        TOwned<TStream> stream = files->OpenStream(u"alias.mp3");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->GetSize(), size);
        EXPECT_EQ(PictureMemory().Used() - used, size) << "counted while it lives";
        stream->SetPosition(size / 2);
        EXPECT_EQ(ReadAgainst(stream.get(), music, size_t(size / 2)), "");
        stream->SetPosition(3);
        EXPECT_EQ(ReadUpTo(stream.get(), 5), music.substr(3, 5));
    }
    EXPECT_EQ(PictureMemory().Used(), used) << "given back when it goes";

    PictureMemory().SetLimit(used + size);
    ASSERT_TRUE(PictureMemory().TryCharge(size));
    int64_t spare = size;
    const int32_t releaser = PictureMemory().AddReleaser([&spare] {
        const int64_t given = std::exchange(spare, 0);
        PictureMemory().Uncharge(given);
        return given;
    });
    const int64_t refusals = PictureMemory().Refusals();
    {
        TOwned<TStream> stream =
            OpenSourceFile(packed.Source(), u"music.mp3", TFileReading::Anywhere);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(spare, 0) << "the releasers were not asked";
        EXPECT_EQ(PictureMemory().Used() - used, size);
        EXPECT_EQ(PictureMemory().Refusals(), refusals);
        TOwned<TStream> second = files->OpenStream(u"music.mp3");
        ASSERT_NE(second, nullptr) << "refused for want of picture memory";
        EXPECT_EQ(ReadAgainst(second.get(), music), "");
        EXPECT_EQ(PictureMemory().Used() - used, 2 * size) << "not counted when refused";
        EXPECT_EQ(PictureMemory().Refusals(), refusals + 1) << "asked again at every block";
    }
    EXPECT_EQ(PictureMemory().Used(), used);
    PictureMemory().RemoveReleaser(releaser);
}

// Damaged deflate data opens for a picture and raises the inflater's error when read; opened
// whole it raises at the open, as it did; through the cache it is the picture's load error.
TEST(KivShowLocator, ADamagedDeflatedEntryRaisesWhenRead) {
    TSquareVectorizerScope vectorizer; // the error picture's text
    const std::string plain = EntryBytes(300000, 7);
    const TFixtureBytes deflated =
        DeflateChunks({}, TFixtureBytes(plain.begin(), plain.end()), int64_t(plain.size()));
    const std::string good(deflated.begin(), deflated.end());
    const struct {
        const char* Name;
        std::string Data;
        const char* Message;
    } rows[] = {
        {"cut.bmp", good.substr(0, good.size() / 2), "buffer error"},
        {"invalid.bmp", std::string(3, '\xFF'), "data error"},
    };
    TNamedBytes raw;
    for (const auto& r : rows)
        raw.emplace_back(r.Name, r.Data);
    TPackedShow packed(PlainShow(), {}, raw);
    ASSERT_NE(packed.Locator, nullptr);
    TLoadersScope loaders;
    RegisterDibImageLoader();
    for (const auto& r : rows) {
        const WideString name = UTF8ToWide(r.Name);
        TOwned<TStream> stream = OpenSourceFile(packed.Source(), name, TFileReading::Forward);
        ASSERT_NE(stream, nullptr) << r.Name;
        std::string message = "(nothing raised)";
        try {
            ReadAgainst(stream.get(), plain);
        } catch (const EZDecompressionError& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, r.Message) << r.Name;
        EXPECT_THROW(OpenSourceFile(packed.Source(), name, TFileReading::Anywhere),
                     EZDecompressionError)
            << r.Name;
        TOwned<TImage> image = LoadSharedImage(packed.Source(), name);
        ASSERT_NE(image, nullptr) << r.Name;
        TOwned<TImage> error = MakeImageErrorPicture(name, true);
        EXPECT_EQ(image->Width(), error->Width()) << r.Name;
        EXPECT_EQ(image->Height(), error->Height()) << r.Name;
    }
}

// An entry that inflates beyond the bound hands out the bytes up to it and then raises,
// rather than ending as if the entry were that long.
TEST(KivShowLocator, ADeflatedEntryReadForwardStopsAtTheInflatedSizeBound) {
    const TFixtureBytes deflated =
        DeflateChunks({}, TFixtureBytes(size_t(1) << 20, 0), KivMaxInflatedEntrySize + 1, 1);
    const std::string zeros(deflated.begin(), deflated.end());
    ASSERT_GT(int64_t(zeros.size()) * KivMaxDeflateRatio, KivMaxInflatedEntrySize)
        << "the ratio bound would come first";
    TPackedShow packed(PlainShow(), {}, {{"huge.bin", zeros}});
    ASSERT_NE(packed.Locator, nullptr);
    TOwned<TStream> stream = OpenSourceFile(packed.Source(), u"huge.bin", TFileReading::Forward);
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> block(size_t(1) << 20);
    int64_t total = 0;
    std::string message = "(nothing raised)";
    try {
        for (int32_t n; (n = stream->Read(block, int32_t(block.size()), 0)) > 0;)
            total += n;
    } catch (const EZDecompressionError& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, "Inflated data exceeds the expected size");
    EXPECT_EQ(total, KivMaxInflatedEntrySize);
}

// JPEG and GFX pictures of deflated entries, read forward at an unknown size, load through the
// picture cache as the pictures they are. A JPEG is never held whole on the way: its store
// holds no byte of the file but reads the entry again, and the peak of the picture memory,
// which counts whole copies, does not move until a level is decoded.
TEST(KivShowLocator, JpegAndGfxPicturesOfDeflatedEntriesLoadThroughThePictureCache) {
    TSquareVectorizerScope vectorizer; // the error picture's text, should one be made
    const std::vector<uint8_t> jpeg = MakePhotoJpeg(96, 64);
    const TFixtureBytes gfx =
        BuildGfx({{"File", "pic.bmp"}, {"Width", "53"}, {"Height", "37"}, {"OriginalSize", "1"}},
                 StoredDeflate(BuildBmp(RandomBmp(53, 37, 24, 0, 5))));
    TShowFixture show = PlainShow();
    show.Map("alias.jpg", "photo.jpg");
    TPackedShow packed(show, {{"photo.jpg", std::string(jpeg.begin(), jpeg.end())},
                              {"pic.rixgfx", std::string(gfx.begin(), gfx.end())}});
    ASSERT_NE(packed.Locator, nullptr);
    TLoadersScope loaders;
    RegisterPlayerLoaders();
    const struct {
        const char16_t* Name;
        TSize Size;
        bool Jpeg;
    } rows[] = {
        {u"photo.jpg", {96, 64}, true},
        {u"alias.jpg", {96, 64}, true},
        {u"pic.rixgfx", {53, 37}, false},
    };
    for (const auto& r : rows) {
        const std::string what = WideToUTF8(r.Name);
        PictureMemory().ResetPeak();
        const int64_t used = PictureMemory().Used();
        TOwned<TImage> image = LoadSharedImage(packed.Source(), r.Name);
        ASSERT_NE(image, nullptr) << what;
        if (r.Jpeg) {
            auto* jpegStore = dynamic_cast<TJpegBitmapStore*>(image->Store());
            ASSERT_NE(jpegStore, nullptr) << what;
            EXPECT_EQ(jpegStore->Image()->Data()->HeldBytes(), 0) << what << ": held whole";
            EXPECT_TRUE(jpegStore->Image()->Data()->Opener()) << what;
            EXPECT_EQ(PictureMemory().Peak(), used) << what << ": read whole";
        } else {
            EXPECT_NE(dynamic_cast<TGfxBitmapStore*>(image->Store()), nullptr) << what;
        }
        EXPECT_EQ((TSize{image->Width(), image->Height()}), r.Size) << what;
        TBitmap* level = image->Store()->GetLevel(0);
        ASSERT_NE(level, nullptr) << what;
        EXPECT_EQ(level->Size(), r.Size) << what;
    }
}

// A GFX picture whose compressed data is far larger than the first bytes a forward stream
// keeps, with bytes after its deflate data, is the same picture in a stored and in a deflated
// entry, at every level: the inflater's giving back what it read past its data's end is no
// damage.
TEST(KivShowLocator, AGfxPictureWithBytesAfterItsDataDrawsInBothPackModes) {
    TSquareVectorizerScope vectorizer;
    const TFixtureBytes payload = RawDeflate(BuildBmp(RandomBmp(400, 300, 24, 0, 90)));
    ASSERT_GT(payload.size(), size_t(4 * KivForwardHeadBytes));
    TFixtureBytes gfx = GfxAround(payload, 400, 300);
    for (int i = 0; i < 4096; ++i)
        gfx.push_back(uint8_t(i * 13 + 5));
    TOwned<TDirectBitmap> whole = WholeGfxPicture(payload, 400, 300);
    ASSERT_TRUE(whole);
    const std::string bytes(gfx.begin(), gfx.end());
    TPackedShow packed(PlainShow(), {{"deflated.png", bytes}}, {}, {{"stored.png", bytes}});
    ASSERT_NE(packed.Locator, nullptr);
    TLoadersScope loaders;
    RegisterPlayerLoaders();
    for (const char16_t* name : {u"stored.png", u"deflated.png"}) {
        const std::string what = WideToUTF8(name);
        TOwned<TImage> image = LoadSharedImage(packed.Source(), name);
        ASSERT_NE(image, nullptr) << what;
        ASSERT_NE(dynamic_cast<TGfxBitmapStore*>(image->Store()), nullptr) << what;
        EXPECT_EQ(GfxLevelsDifference(*image->Store(), *whole, 2), "") << what;
    }
}

// An inflater that cannot have its memory while a picture loads makes the picture a stand-in
// that the next request tries again, not the error picture of a damaged file: whether its
// state cannot be had when the entry is opened, or its window when the first bytes inflate,
// while a decoder reads the header.
TEST(KivShowLocator, APictureWhoseInflaterIsShortOfMemoryIsTriedAgain) {
    TSquareVectorizerScope vectorizer;
    const TFixtureBytes bmp = BuildBmp(RandomBmp(30, 20, 24, 0, 91));
    const TFixtureBytes gfx = GfxAround(RawDeflate(bmp), 30, 20);
    const std::vector<uint8_t> jpeg = MakePhotoJpeg(30, 20);
    const struct {
        TZAllocGate Gate;
        const char* Refuses; // also the pictures' names
        bool StandIn;        // nothing can be read: a stand-in for certain
    } gates[] = {
        {[](size_t) { return false; }, "all", true},
        // The window of a raw deflate stream is 32 KB; its state is a few.
        {[](size_t bytes) { return bytes < 32768; }, "window", false},
    };
    const struct {
        const char* Extension;
        const TFixtureBytes& Bytes;
        bool (*Is)(const TBitmapStore* store);
    } formats[] = {
        {".png", gfx,
         [](const TBitmapStore* s) { return !!dynamic_cast<const TGfxBitmapStore*>(s); }},
        {".bmp", bmp,
         [](const TBitmapStore* s) { return !!dynamic_cast<const TDibBitmapStore*>(s); }},
        {".jpg", jpeg,
         [](const TBitmapStore* s) { return !!dynamic_cast<const TJpegBitmapStore*>(s); }},
    };
    // Each gate has pictures of its own, so that none comes from the cache.
    TNamedBytes files;
    for (const auto& gate : gates)
        for (const auto& format : formats)
            files.push_back({gate.Refuses + std::string(format.Extension),
                             std::string(format.Bytes.begin(), format.Bytes.end())});
    TPackedShow packed(PlainShow(), files);
    ASSERT_NE(packed.Locator, nullptr);
    TLoadersScope loaders;
    RegisterPlayerLoaders();
    for (const auto& gate : gates) {
        for (const auto& format : formats) {
            const std::string file = gate.Refuses + std::string(format.Extension);
            const std::string what = file + ", refusing " + gate.Refuses;
            const WideString name = UTF8ToWide(file);
            TOwned<TImage> first;
            {
                TZAllocGateScope refuse(gate.Gate);
                first = LoadSharedImage(packed.Source(), name);
            }
            ASSERT_NE(first, nullptr) << what;
            // A stand-in, or the picture itself when the inflater handed out the bytes its
            // header needed before it failed: never the error picture.
            if (gate.StandIn)
                EXPECT_TRUE(IsRefusedStandIn(first.get())) << what << ": taken for damage";
            else
                EXPECT_TRUE(IsRefusedStandIn(first.get()) || format.Is(first->Store()))
                    << what << ": taken for damage";
            TOwned<TImage> image = LoadSharedImage(packed.Source(), name);
            ASSERT_NE(image, nullptr) << what;
            EXPECT_FALSE(IsRefusedStandIn(image.get())) << what;
            EXPECT_TRUE(format.Is(image->Store())) << what;
            EXPECT_EQ(image->Store()->GetLevel(0)->Size(), (TSize{30, 20})) << what;
        }
    }
}

} // namespace
