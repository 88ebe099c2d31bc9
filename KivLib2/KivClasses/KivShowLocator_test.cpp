#include "KivLib2/KivClasses/KivShowLocator.h"

#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixStrings.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/ShowFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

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
        std::vector<TImageLoader> saved = ImageLoaders();
        ClearImageLoaders();
        RegisterImageLoader(DecodeRect, {u".rct"});
        TOwned<TImage> a = files->LoadImage(u"a.rct");
        TOwned<TImage> b = files->LoadImage(u"b.rct");
        ClearImageLoaders();
        for (const TImageLoader& l : saved)
            RegisterImageLoader(l.Decoder, l.Extensions);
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
    std::vector<TImageLoader> saved = ImageLoaders();
    ClearImageLoaders();
    RegisterDibImageLoader();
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
    ClearImageLoaders();
    for (const TImageLoader& l : saved)
        RegisterImageLoader(l.Decoder, l.Extensions);
}

} // namespace
