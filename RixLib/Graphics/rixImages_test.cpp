#include "RixLib/Graphics/rixImages.h"

#include "RixLib/Graphics/rixBitmaps.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

void ExpectAssertion(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no assertion, expected: " << text;
    } catch (const EAbort& e) {
        EXPECT_NE(e.Message().find(text), std::string::npos) << e.Message();
    }
}

// A direct "R8G8B8" bitmap whose pixel (x, y) is (blue x, green y, red 7).
TDirectBitmap* CountingBitmap(int32_t w, int32_t h) {
    auto* b = new TDirectBitmap(w, h, PixelFormatR8G8B8());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b->ColorRow(y)[size_t(x)] = TFColor{uint8_t(x), uint8_t(y), 7};
    return b;
}

TFColor PixelAt(const TBitmap& b, int32_t x, int32_t y) {
    TFColor c[1];
    b.GetPixels24(c, 1, y, x, 0);
    return c[0];
}

// A store whose decoder hands out whatever the test scripted, counting the calls.
class TScriptedStore : public TSysBitmapStore {
public:
    TScriptedStore(int32_t w, int32_t h)
        : TSysBitmapStore(u"scripted", nullptr, nullptr, PixelFormatR8G8B8(), w, h) {}
    void LoadLevel(int32_t index, TMipLevelRecord& level) override {
        level = TMipLevelRecord{};
        if (index != 0)
            return; // deeper levels are halved
        ++Loads;
        if (OnLoad)
            OnLoad();
        if (index == 0 && GiveLevel0) {
            level.Bitmap = new TSysDirectWrapper(CountingBitmap(Width(), Height()), true);
            level.Owned = true;
            level.Index = ReportIndex;
        }
    }
    std::atomic<int32_t> Loads{0}; // decodes of level 0
    std::function<void()> OnLoad;
    bool GiveLevel0 = true;
    int32_t ReportIndex = 0;
};

TEST(Images, MipLevelForSizeChoosesSmallestLargerLevel) {
    struct TCase {
        int32_t W, H, WantW, WantH, Level;
        const char* Shows;
    };
    const TCase cases[] = {
        {1000, 500, 300, 300, 0, "height stops the count after one halving"},
        {1000, 500, 200, 100, 2, "250x125 is the smallest level above 200x100"},
        {100, 100, 100, 100, 0, "a picture not larger than wanted"},
        {50, 40, 400, 300, 0, "a picture smaller than wanted"},
        {101, 101, 50, 50, 1, "rounding up keeps 51x51 above 50x50"},
        {65536, 65536, 1, 1, 15, "the deepest level above 1x1 is 2x2"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MipLevelForSize(TSize{c.W, c.H}, c.WantW, c.WantH), c.Level) << c.Shows;
    ExpectAssertion([] { MipLevelForSize(TSize{10, 10}, 0, 5); }, "MipLevelForSize");
    ExpectAssertion([] { MipLevelForSize(TSize{10, 10}, 5, -1); }, "MipLevelForSize");
}

TEST(Images, HalvedLevelsRoundUpAndAreKept) {
    TOwned<TImage> image = MakeImageFromBitmap(CountingBitmap(5, 3), true, u"five");
    TBitmapStore* store = image->Store();
    const TSize expected[] = {{5, 3}, {3, 2}, {2, 1}, {1, 1}, {1, 1}};
    for (int32_t level = 0; level < 5; ++level) {
        TBitmap* b = store->GetLevel(level);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Size(), expected[level]) << "level " << level;
        EXPECT_EQ(b->PixelFormat(), PixelFormatR8G8B8());
    }
    // Level 1 is the binomial filter around (0, 0) with clamped edges: red stays 7.
    EXPECT_EQ(PixelAt(*store->GetLevel(1), 0, 0).R, 7);
    // Asking again gives the kept bitmaps; nothing new is made.
    TBitmap* again = store->GetLevel(2);
    EXPECT_EQ(again, store->GetLevel(2));
    EXPECT_EQ(store->LevelBitmapCount(2), 1);
}

TEST(Images, ConversionsAreMadeOnceAndKeptPerFormatAndClass) {
    auto* store = new TScriptedStore(4, 2);
    TOwned<TImage> image(new TImage(store));
    store->Release(); // the image holds the only reference now
    TBitmap* first = store->GetLevel(0);
    EXPECT_EQ(first, store->GetLevel(0, PixelFormatR8G8B8()));
    EXPECT_EQ(store->Loads, 1);
    TBitmap* argb = store->GetLevel(0, PixelFormatA8R8G8B8());
    ASSERT_NE(argb, first);
    EXPECT_EQ(argb->PixelFormat(), PixelFormatA8R8G8B8());
    EXPECT_EQ(argb, store->GetLevel(0, PixelFormatA8R8G8B8()));
    EXPECT_EQ(store->LevelBitmapCount(0), 2);
    // A TDirectBitmap asked of a wrapper level is the wrapped bitmap itself, no copy.
    TBitmap* direct = store->GetLevel(0, PixelFormatR8G8B8(), TDirectBitmap::ClassInfo());
    EXPECT_EQ(direct, static_cast<TSysDirectWrapper*>(first)->Wrapped());
    EXPECT_EQ(store->LevelBitmapCount(0), 2);
    EXPECT_EQ(store->Loads, 1);
}

TEST(Images, InconsistentLevelsAreFailedAssertions) {
    TRef<TScriptedStore> store = MakeRef<TScriptedStore>(4, 2);
    store->GiveLevel0 = false;
    ExpectAssertion([&] { store->GetLevel(0); }, "\"TScriptedStore.GetMipLevel(0)\" Not Assigned");
    store->GiveLevel0 = true;
    store->ReportIndex = 3;
    ExpectAssertion([&] { store->GetLevel(0); }, "Incorrect MipLevelIndex");
    ExpectAssertion([&] { store->GetLevel(-1); }, "TSysBitmapStore.GetMipLevel - Index<0");
    // A failed level stays empty; the next request decodes it again.
    store->ReportIndex = 0;
    EXPECT_NE(store->GetLevel(0), nullptr);
}

TEST(Images, FourThreadsAskingOneLevelDecodeItOnce) {
    TRef<TScriptedStore> store = MakeRef<TScriptedStore>(64, 48);
    std::atomic<int32_t> arrived{0};
    // The first decoder call holds on until every thread has come to GetLevel, so that the
    // others ask while the level is being made.
    store->OnLoad = [&] {
        while (arrived.load() < 4)
            std::this_thread::yield();
        for (int i = 0; i < 10000; ++i)
            std::this_thread::yield();
    };
    TBitmap* results[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            arrived.fetch_add(1);
            results[t] = store->GetLevel(2, PixelFormatA8R8G8B8());
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(store->Loads, 1);
    for (TBitmap* r : results)
        EXPECT_EQ(r, results[0]);
    EXPECT_EQ(results[0]->Size(), (TSize{16, 12}));
    // Level 2 was halved from level 1, halved from level 0, each once; the asked format is
    // one conversion kept beside the halved bitmap.
    EXPECT_EQ(store->LevelBitmapCount(2), 2);
    EXPECT_EQ(store->LevelBitmapCount(1), 1);
    EXPECT_EQ(store->LevelBitmapCount(0), 1);
}

TEST(Images, MakeImageFromBitmapWrapsEachKind) {
    EXPECT_EQ(MakeImageFromBitmap(nullptr, true, u"none"), nullptr);

    TDirectBitmap* direct = CountingBitmap(3, 2);
    TOwned<TImage> fromDirect = MakeImageFromBitmap(direct, true, u"direct");
    ASSERT_NE(fromDirect, nullptr);
    EXPECT_EQ(fromDirect->Name(), u"direct");
    EXPECT_EQ(fromDirect->Width(), 3);
    EXPECT_EQ(fromDirect->Store()->RefCount(), 1);
    auto* wrapper = dynamic_cast<TSysDirectWrapper*>(fromDirect->Store()->GetLevel(0));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->Wrapped(), direct);

    TOwned<TSysBitmap> sys = CreateSysBitmap(2, 2, PixelFormatA8R8G8B8());
    TOwned<TImage> fromSys = MakeImageFromBitmap(sys.get(), false, u"sys");
    EXPECT_EQ(fromSys->Store()->GetLevel(0), sys.get());
    EXPECT_EQ(fromSys->PixelFormat(), PixelFormatA8R8G8B8());
    // A clone shares the store.
    TOwned<TImage> clone = fromSys->Clone();
    EXPECT_EQ(clone->Store(), fromSys->Store());
    EXPECT_EQ(fromSys->Store()->RefCount(), 2);
    clone.reset();
    fromSys.reset(); // not owned: the bitmap outlives the image
    EXPECT_EQ(sys->Width(), 2);
    EXPECT_EQ(ImageHook, &MakeImageFromBitmap);
}

TEST(Images, DependentsAreReleasedWithTheirOwner) {
    auto* attached = new TScriptedStore(1, 1); // any counted object; the test's reference
    attached->AddRef();                        // the one the image's list takes over
    {
        TOwned<TImage> image = MakeImageFromBitmap(CountingBitmap(2, 2), true, u"dep");
        image->GetDependents()->Add(attached);
        attached->AddRef(); // the one the store's list takes over
        image->Store()->GetDependents()->Add(attached);
        EXPECT_EQ(attached->RefCount(), 3);
    }
    EXPECT_EQ(attached->RefCount(), 1);
    attached->Release();
}

TEST(Images, OrientationHooksTurnDecodedLevels) {
    struct TCase {
        TPostProcessHook Hook;
        TSize Size;
        int32_t X, Y;   // a pixel of the turned level 0
        TFColor Source; // the source pixel it must come from (blue x, green y)
        const char* Shows;
    };
    const TCase cases[] = {
        {&Rotate180Hook, {3, 2}, 0, 0, {2, 1, 7}, "180: top-left is the old bottom-right"},
        {&RotateClockwiseHook, {2, 3}, 0, 0, {0, 1, 7}, "clockwise: top-left is old bottom-left"},
        {&RotateCounterClockwiseHook,
         {2, 3},
         0,
         0,
         {2, 0, 7},
         "counter: top-left is old top-right"},
    };
    for (const TCase& c : cases) {
        static TPostProcessHook chosen;
        chosen = c.Hook;
        THookFactory factory = [](void*, const WideString&) { return chosen; };
        TDirectBitmap* source = CountingBitmap(3, 2);
        auto* wrapper = new TSysDirectWrapper(source, true);
        TRef<TBitmapStore> store = TRef<TBitmapStore>::Adopt(
            new TWrapperBitmapStore(u"turn", factory, nullptr, true, wrapper));
        TBitmap* level = store->GetLevel(0);
        EXPECT_EQ(level->Size(), c.Size) << c.Shows;
        EXPECT_EQ(PixelAt(*level, c.X, c.Y), c.Source) << c.Shows;
        // The wrapped bitmap is not the level's own: it is never turned in place.
        EXPECT_EQ(source->ColorRow(0)[0], (TFColor{0, 0, 7})) << c.Shows;
    }
    EXPECT_EQ(OrientationHook180, &Rotate180Hook);
}

// ---- Registry ------------------------------------------------------------------------------

std::vector<std::string> g_calls;

template <int Tag, bool Accepts>
TRef<TBitmapStore> FakeDecoder(TStream*, const WideString&, THookFactory, void*) {
    g_calls.push_back(std::to_string(Tag));
    if (!Accepts)
        return nullptr;
    return MakeRef<TScriptedStore>(Tag, 1);
}

class ImageRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        saved = ImageLoaders();
        ClearImageLoaders();
        g_calls.clear();
        // The start-up order: container, device-independent bitmaps, JPEG.
        RegisterImageLoader(&FakeDecoder<1, false>, {u".rixgfx", u".bmp", u".dib", u".png"});
        RegisterImageLoader(&FakeDecoder<2, true>, {u".bmp", u".dib"});
        RegisterImageLoader(&FakeDecoder<3, true>, {u".jpg", u".jpeg", u".jpe", u".jfif"});
    }
    void TearDown() override {
        ClearImageLoaders();
        for (const TImageLoader& l : saved)
            RegisterImageLoader(l.Decoder, l.Extensions);
    }
    std::vector<TImageLoader> saved;
};

TEST_F(ImageRegistry, DecodersAreTriedByExtensionInRegistrationOrder) {
    struct TCase {
        const char16_t* Name;
        std::vector<std::string> Tried;
        int32_t Winner; // the width of the fake store is its decoder's tag; 0 for none
        const char* Shows;
    };
    const TCase cases[] = {
        {u"a.bmp", {"1", "2"}, 2, "the container decoder declines, the DIB decoder takes it"},
        {u"PHOTO.JPG", {"3"}, 3, "extensions compare without letter case"},
        {u"noext", {"1", "2"}, 2, "no extension tries every decoder until one accepts"},
        {u"dir.jpg\\file", {"1", "2"}, 2, "a point in a folder is no extension"},
        {u"x.tga", {}, 0, "an extension nobody lists is declined"},
    };
    for (const TCase& c : cases) {
        g_calls.clear();
        TMemoryStream stream;
        TRef<TBitmapStore> store = LoadBitmapStore(&stream, c.Name, nullptr, nullptr);
        EXPECT_EQ(g_calls, c.Tried) << c.Shows;
        EXPECT_EQ(store ? store->Width() : 0, c.Winner) << c.Shows;
    }
}

TEST_F(ImageRegistry, LoadImageFromStreamHoldsTheOnlyReference) {
    TMemoryStream stream;
    TOwned<TImage> image = LoadImageFromStream(&stream, u"x.jpeg");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Store()->RefCount(), 1);
    EXPECT_EQ(LoadImageFromStream(&stream, u"x.gif"), nullptr);
}

TEST(Images, NameExtension) {
    EXPECT_EQ(ImageNameExtension(u"c:\\pics\\a.b.JPG"), u".JPG");
    EXPECT_EQ(ImageNameExtension(u"c:\\pics.d\\file"), u"");
    EXPECT_EQ(ImageNameExtension(u"file."), u".");
    EXPECT_EQ(ImageNameExtension(u""), u"");
}

} // namespace

namespace {

// A drawer asks for room for a level and what it makes of it before it makes either: a
// picture it could not have whole is refused before its level is made, and nothing is kept
// of the asking.
TEST(Images, RoomForALevelAndWhatIsMadeOfItIsAskedBeforeAnythingIsMade) {
    TOwned<TImage> image =
        MakeGeneratedImage(u"made", PixelFormatR8G8B8(), {400, 200}, [](int32_t, TSize size) {
            return TOwned<TBitmap>(
                CreateSysBitmap(size.cx, size.cy, PixelFormatR8G8B8()).release());
        });
    TPictureMemory& memory = PictureMemory();
    const int64_t limit = memory.Limit(), before = memory.Used();
    const int64_t level = 200 * 100 * 3, beside = 200 * 100 * 8;
    memory.SetLimit(before + level + beside - 1);
    EXPECT_THROW(RequirePictureRoom(*image, 1, 8), EPictureMemory);
    EXPECT_EQ(image->Store()->LevelBitmapCount(1), 0);
    memory.SetLimit(before + level + beside);
    RequirePictureRoom(*image, 1, 8);
    EXPECT_EQ(memory.Used(), before) << "nothing taken by asking";
    ASSERT_NE(image->Store()->GetLevel(1), nullptr);
    // Once the level is made, only what is made beside it is asked for.
    memory.SetLimit(memory.Used() + beside);
    RequirePictureRoom(*image, 1, 8);
    EXPECT_THROW(RequirePictureRoom(*image, 1, 9), EPictureMemory);
    memory.SetLimit(limit);
}

} // namespace
