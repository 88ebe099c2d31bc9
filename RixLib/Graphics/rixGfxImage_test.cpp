/*
 * Builds GFX containers from small BMP fixtures, loads them with LoadGfxStore and compares the
 * levels with the same BMP inflated and decoded whole. Containers reach the decoder as a memory
 * stream, as a file that counts its openings and the bytes read, or inside a deflated entry, since
 * the store keeps compressed bytes for the first and an opener for the others. The memory tests
 * move the limit of the shared picture memory and read its use and peak, so loading, measuring and
 * asking for levels must stay in their order. Failures fall into two groups: damage, which stays
 * with the store, and a stop or a want of memory, after which the same level can still be made.
 */
#include "RixLib/Graphics/rixGfxImage.h"

#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrZLib.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/BmpKinds.h"
#include "tests/support/ChargedLoad.h"
#include "tests/support/ForwardBytes.h"
#include "tests/support/GfxFixtures.h"
#include "tests/support/PictureBudget.h"
#include "tests/support/ReopenableBytes.h"
#include "tests/support/ReopenedStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace {

// The drawers leave a picture out for good only for errors that are neither a stop nor a want
// of memory.
static_assert(!std::is_base_of_v<EAbort, EGfxPictureDamaged>);
static_assert(!std::is_base_of_v<EOutOfMemory, EGfxPictureDamaged>);

// A 2 x 2 24-bit BMP: top row red, blue; bottom row green, white.
TFixtureBytes SmallBmp() {
    TBmpFixture f;
    f.Width = 2;
    f.Height = 2;
    // BMP rows run from the bottom up and pixels are stored blue, green, red, so {0, 255, 0}
    // starts the bottom row in green and {0, 0, 255} starts the top row in red. A row's 6 bytes
    // take 2 of padding to reach a multiple of four.
    f.Data = PaddedRows({{0, 255, 0, 255, 255, 255}, {0, 0, 255, 255, 0, 0}});
    return BuildBmp(f);
}

// Makes a 24-bit BMP of one flat value, for cases where the size matters and the pixels do not.
TFixtureBytes BmpOfSize(int32_t width, int32_t height) {
    TBmpFixture f;
    f.Width = width;
    f.Height = height;
    // A row is rounded up to a multiple of four bytes: width 2 gives (6 + 3) / 4 * 4 = 8, and
    // width 64 gives 192, which needs no padding.
    f.Data.assign(size_t((width * 3 + 3) / 4 * 4) * size_t(height), 0x40);
    return BuildBmp(f);
}

// Converting first lets one reader serve 24-bit level 0 and 32-bit deeper levels alike. The whole
// bitmap is converted for each pixel asked, which is fine for pictures of a few pixels only.
TColorValue PixelAt(const TBitmap& bitmap, int32_t x, int32_t y) {
    TOwned<TBitmap> wide = bitmap.Convert(PixelFormatA8R8G8B8(), TDirectBitmap::ClassInfo());
    TFColorA p = static_cast<TDirectBitmap*>(wide.get())->ColorARow(y)[size_t(x)];
    // The colour is copied out as a number here, before `wide` frees the converted rows that it
    // came from.
    return MakeARGB(p.R, p.G, p.B, p.A);
}

// The memory stream is destroyed when this returns, so the levels asked of the store later can
// come only from compressed bytes the store has kept.
TRef<TBitmapStore> Open(const TFixtureBytes& bytes, const WideString& name = u"pic.rixgfx") {
    TOwned<TMemoryStream> s = StreamOfBytes(bytes);
    return LoadGfxStore(s.get(), name, nullptr, nullptr);
}

// Fixes the loader and the name for a store over a file that can be opened again. The damage tests
// look for this name, "r.rixgfx", in the message.
struct TReopenedGfx : TReopenedStore {
    explicit TReopenedGfx(const TFixtureBytes& bytes)
        : TReopenedStore(bytes, LoadGfxStore, u"r.rixgfx") {}
};

// A BMP deflated in a container of the given size: the payload, the picture made whole and a
// store over a file that is opened again.
struct TDeflatedGfx {
    // Members are initialised in the order they are declared, and both Whole and File are built
    // from Payload, so Payload has to stay first.
    TFixtureBytes Payload;
    TOwned<TDirectBitmap> Whole;
    TReopenedGfx File;
    TDeflatedGfx(const TBmpFixture& bmp, int32_t width, int32_t height)
        : Payload(RawDeflate(BuildBmp(bmp))), Whole(WholeGfxPicture(Payload, width, height)),
          File(GfxAround(Payload, width, height)) {}
};

// The message GetLevel raises for a damaged picture; "" when it raises nothing or another
// exception (named then).
std::string DamageOf(TBitmapStore& store, int32_t index) {
    // The narrower handler stands first because handlers are tried in order. An exception of
    // another kind becomes text with its class name, so a comparison fails with something readable
    // instead of ending the test.
    try {
        store.GetLevel(index);
    } catch (const EGfxPictureDamaged& e) {
        return e.Message();
    } catch (const Exception& e) {
        return "another exception: " + e.ClassName();
    }
    return "";
}

TEST(GfxImage, OpensAndDecodesAContainer) {
    // The same BMP is carried once in a stored deflate block and once really compressed, so both
    // kinds of deflate data go through the decoder.
    for (bool realDeflate : {false, true}) {
        TFixtureBytes payload = realDeflate ? RawDeflate(SmallBmp()) : StoredDeflate(SmallBmp());
        TRef<TBitmapStore> store = Open(BuildGfx(GfxRequiredFields("2", "2"), payload));
        ASSERT_TRUE(store);
        EXPECT_EQ(store->Width(), 2);
        EXPECT_EQ(store->Height(), 2);
        EXPECT_EQ(store->PixelFormat(), PixelFormatA8R8G8B8());
        EXPECT_EQ(store->Name(), u"pic.rixgfx");
        EXPECT_TRUE(store->MakesLevelsOnDemand());
        auto* gfx = dynamic_cast<TGfxBitmapStore*>(store.Get());
        ASSERT_NE(gfx, nullptr);
        EXPECT_EQ(gfx->Image()->FileName(), u"pic.bmp");
        EXPECT_EQ(gfx->Image()->OriginalSize(), 1234);

        TBitmap* level = store->GetLevel(0);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->Size(), (TSize{2, 2}));
        // The store announces A8R8G8B8 for the picture, yet level 0 keeps the 24-bit format of the
        // BMP; the conversion starts with level 1.
        EXPECT_EQ(level->PixelFormat(), PixelFormatR8G8B8());
        // A 24-bit pixel has no alpha, and converting it gives full alpha: red is read back as
        // 0xFFFF0000.
        EXPECT_EQ(PixelAt(*level, 0, 0), 0xFFFF0000u);
        EXPECT_EQ(PixelAt(*level, 1, 0), 0xFF0000FFu);
        EXPECT_EQ(PixelAt(*level, 0, 1), 0xFF00FF00u);
        EXPECT_EQ(PixelAt(*level, 1, 1), 0xFFFFFFFFu);
        // Level 0 is LoadBmp's bitmap, handed out as such to those who ask for its class.
        EXPECT_NE(
            dynamic_cast<TDirectBitmap*>(store->GetLevel(0, nullptr, TDirectBitmap::ClassInfo())),
            nullptr);
        // Halving 2 x 2 leaves a single pixel, and being a deeper level it comes in the format the
        // store announces.
        TBitmap* half = store->GetLevel(1);
        EXPECT_EQ(half->Size(), (TSize{1, 1}));
        EXPECT_EQ(half->PixelFormat(), PixelFormatA8R8G8B8());
    }
}

TEST(GfxImage, DamagedHeadersDecline) {
    auto withFields = [](TGfxFields fields) { return BuildGfx(fields, StoredDeflate(SmallBmp())); };
    struct TCase {
        TFixtureBytes Bytes;
        const char* Shows;
    } cases[] = {
        {withFields(GfxRequiredFields("12a", "2")), "a Width that is not an integer"},
        {withFields(GfxRequiredFields(" 2", "2")), "a Width with a blank"},
        {withFields(GfxRequiredFields("2", "")), "an empty Height"},
        {withFields(GfxRequiredFields("0", "2")), "Width 0"},
        {withFields(GfxRequiredFields("2", "-5")), "a negative Height"},
        {withFields({{"File", "a"}, {"Width", "2"}, {"Height", "2"}}), "OriginalSize missing"},
        {withFields({{"file", "a"}, {"Width", "2"}, {"Height", "2"}, {"OriginalSize", "1"}}),
         "names compare exactly"},
        {withFields({{"File", "\xC3"}, {"Width", "2"}, {"Height", "2"}, {"OriginalSize", "1"}}),
         "invalid UTF-8"},
        {[] {
             // The length says 10, only 5 bytes follow.
             TFixtureBytes b{'R', 'X', 'G', 'F', 1, 0, 4, 0, 'F', 'i', 'l', 'e', 10, 0};
             b.insert(b.end(), {'a', 'b', 'c', 'd', 'e'});
             return b;
         }(),
         "a field cut short"},
        {[&] {
             TFixtureBytes b = withFields(GfxRequiredFields("2", "2"));
             // The field count is a 2-byte number, low byte first, right after the four signature
             // bytes, so byte 4 alone turns 4 into 5.
             b[4] = 5; // five fields announced, four there: the payload is read as fields
             return b;
         }(),
         "more fields announced than present"},
        {[&] {
             TFixtureBytes b = withFields(GfxRequiredFields("2", "2"));
             // The first three letters still match, so the signature must be compared to its last
             // byte to decline this one.
             b[3] = 'X';
             return b;
         }(),
         "another signature"},
        {SmallBmp(), "a plain BMP"},
        {TFixtureBytes{'R', 'X', 'G'}, "three bytes"},
    };
    for (const TCase& c : cases) {
        // Four filler bytes stand before the container and loading starts at position 4. A decoder
        // that went back to 0 instead of to where it began would pass with a container at the very
        // start, but not here.
        TFixtureBytes bytes{7, 7, 7, 7};
        bytes.insert(bytes.end(), c.Bytes.begin(), c.Bytes.end());
        TOwned<TMemoryStream> s = StreamOfBytes(bytes);
        s->SetPosition(4);
        EXPECT_FALSE(LoadGfxStore(s.get(), u"x.rixgfx", nullptr, nullptr)) << c.Shows;
        EXPECT_EQ(s->Position(), 4) << c.Shows;
    }
}

TEST(GfxImage, TheHeaderIsReadAloneAndKeptAsItStood) {
    TGfxFields fields = GfxRequiredFields("2", "2");
    // Width is now given twice, 2 and then 77, and the later value must not replace the earlier
    // one.
    fields.push_back({"Width", "77"});
    fields.push_back({"Comment", "\xC3\xA9t\xC3\xA9"});
    // With an empty payload the container is the header alone, so its size is the position where
    // the compressed picture begins in the full container.
    const TFixtureBytes header = BuildGfx(fields, {});
    TOwned<TMemoryStream> s = StreamOfBytes(BuildGfx(fields, StoredDeflate(SmallBmp())));
    TOwned<TGfxImage> image(new TGfxImage);
    // The header is parsed directly, without a store, so that the stream's position right after
    // LoadFromStream can be seen.
    ASSERT_TRUE(image->LoadFromStream(s.get(), u"n"));
    EXPECT_EQ(s->Position(), int64_t(header.size())) << "the payload is not read";
    EXPECT_EQ(image->HeaderBytes(), header);
    EXPECT_EQ(image->Width(), 2) << "the first value counts";
    WideString text;
    ASSERT_TRUE(image->GetFieldText(u"Comment", text));
    // Five UTF-8 bytes become three characters, which shows the value was decoded and not widened
    // byte by byte.
    EXPECT_EQ(text, u"\u00E9t\u00E9");
    int32_t number = 0;
    EXPECT_FALSE(image->GetFieldInt(u"Comment", number));
    EXPECT_FALSE(image->GetFieldText(u"Missing", text));
    EXPECT_EQ(image->FindField(u"Missing"), nullptr);
}

TEST(GfxImage, TheInnerBmpsOwnSizeCounts) {
    // The header says 100 x 50; the picture inside is 2 x 2.
    TRef<TBitmapStore> store = Open(GfxAround(RawDeflate(SmallBmp()), 100, 50));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Width(), 100);
    EXPECT_EQ(store->Height(), 50);
    // The header's 100 x 50 sets the facts of the store and the inflating bound, 100 * 50 * 4 +
    // 1078 = 21078 bytes, which leaves ample room for the small BMP. The levels take their size
    // from the BMP alone.
    EXPECT_EQ(store->GetLevel(0)->Size(), (TSize{2, 2}));
    EXPECT_EQ(store->GetLevel(1)->Size(), (TSize{1, 1}));
}

TEST(GfxImage, InflatingIsBoundedByWhatTheBmpReaderTakes) {
    struct TCase {
        int32_t Width, Height;
        int64_t Limit;
        const char* Shows;
    };
    // The room for BMP headers is a 14-byte file header, a 40-byte info header and a palette of
    // 256 entries of 4 bytes, 1078 bytes together.
    const int64_t headers = 14 + 40 + 1024;
    // For 640 x 480 the bound is 1228800 + 1078 = 1229878 bytes. With two sides of 0x7FFFFFFF the
    // pixel count still fits 64 bits, but 4 bytes a pixel would not, so the count has to be capped
    // before it is multiplied.
    const TCase cases[] = {
        {1, 1, 4 + headers, "one pixel"},
        {640, 480, 640 * 480 * 4 + headers, "an ordinary picture: its own size"},
        {32767, 32767, BmpMaxPixels * 4 + headers, "more pixels than the reader takes"},
        {0x7FFFFFFF, 0x7FFFFFFF, BmpMaxPixels * 4 + headers, "two 31-bit sides"},
        {0, 100, headers, "no width"},
        {100, -5, headers, "a negative height"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(GfxInflateLimit(c.Width, c.Height), c.Limit);
    }
}

// Every level of every BMP kind the reader takes is what the container made whole: level 0
// LoadBmp's bitmap, deeper levels that converted to "A8R8G8B8" and halved; made on its own,
// without level 0, whichever stream the container came through.
TEST(GfxImageLevels, EveryLevelIsThePictureMadeWholeConvertedAndHalved) {
    struct TCase {
        TBmpKind Kind;
        TSize Header; // the size the container says; 0 x 0 for the BMP's own
    };
    std::vector<TCase> cases;
    // An empty size, 0 x 0, means that the container states the BMP's own size.
    for (const TBmpKind& kind : BmpKindsBothReadersTake())
        cases.push_back({kind, {}});
    // In the wrapping RLE case a row holds 4 pixels. Three of index 1 leave one place, and the run
    // of 9 takes that place and two full rows, 1 + 4 + 4. The container of 31 x 35 around a
    // picture of 37 x 29 still works because its bound, 4340 + 1078 = 5418 bytes, exceeds the
    // BMP's 3302.
    const TCase more[] = {
        {{RandomBmp(9, -7, 8, 1, 13), "RLE8 top-down"}, {}},
        {{With(RandomBmp(4, 4, 8, 1, 16),
               [](TBmpFixture& f) {
                   // A run of 9 from the last pixel of the first row wraps into the next rows.
                   f.Data = {3, 1, 9, 2, 0, 0, 0, 1};
               }),
          "RLE8 runs that wrap across rows"},
         {}},
        {{With(RandomBmp(7, 3, 32, 0, 21),
               [](TBmpFixture& f) {
                   // A 32-bit pixel is stored blue, green, red, alpha, so starting at 3 and
                   // stepping by 4 clears the alpha bytes and leaves the colours.
                   for (size_t i = 3; i < f.Data.size(); i += 4)
                       f.Data[i] = 0;
               }),
          "32 bits, all alpha 0: kept 0"},
         {}},
        {{With(RandomBmp(6, 4, 24, 0, 23),
               [](TBmpFixture& f) {
                   // The pixels start 20 bytes before the headers end: their first bytes are
                   // the headers', read again.
                   f.DataOffset = 14 + 40 - 20;
               }),
          "pixel data starting inside the headers"},
         {}},
        {{With(RandomBmp(6, 4, 24, 0, 24), [](TBmpFixture& f) { f.DataOffset = 14 + 40 + 300; }),
          "pixel data far after the headers"},
         {}},
        {{With(RandomBmp(5, 5, 24, 0, 25),
               [](TBmpFixture& f) { f.Data.resize(f.Data.size() + 99); }),
          "more data after the rows"},
         {}},
        {{RandomBmp(37, 29, 24, 0, 26), "a picture larger than the container says"}, {31, 35}},
        {{RandomBmp(7, 5, 24, 0, 27), "a picture smaller than the container says"}, {100, 50}},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const TCase& c : cases) {
        const TBmpFixture& fixture = c.Kind.Fixture;
        const char* shows = c.Kind.Shows;
        const TFixtureBytes payload = RawDeflate(BuildBmp(fixture));
        // The container's size bounds the inflating.
        const int32_t headerWidth = c.Header.cx ? c.Header.cx : fixture.Width;
        // A top-down BMP has a negative height, while a container needs a Height above 0, so the
        // sign is dropped.
        const int32_t headerHeight = c.Header.cy ? c.Header.cy : std::abs(fixture.Height);
        const TFixtureBytes gfx = GfxAround(payload, headerWidth, headerHeight);
        // The reference is inflated under the same stated size as the store will use, so both work
        // within the same bound.
        TOwned<TDirectBitmap> whole = WholeGfxPicture(payload, headerWidth, headerHeight);
        ASSERT_TRUE(whole) << shows << ": the whole read takes it";

        for (bool reopened : {false, true}) {
            SCOPED_TRACE(std::string(shows) + (reopened ? ", reopened" : ", from memory"));
            TReopenedGfx file(gfx);
            // Both ways are given the same bytes: `file` opens its data anew for each level, while
            // the store from Open works from the copy it holds.
            TRef<TBitmapStore> store = reopened ? file.Store : Open(gfx);
            ASSERT_TRUE(store);
            EXPECT_EQ(store->Width(), headerWidth);
            EXPECT_EQ(store->Height(), headerHeight);
            EXPECT_EQ(store->PixelFormat(), PixelFormatA8R8G8B8());
            // Level 3 is asked before anything else. Were level 0 made first, the next check could
            // not tell whether the deeper level had needed it.
            store->GetLevel(3);
            EXPECT_EQ(store->LevelBitmapCount(0), 0) << "a deeper level is made without level 0";
            EXPECT_EQ(GfxLevelsDifference(*store, *whole, 5), "");
            EXPECT_EQ(store->GetLevel(0)->PixelFormat(), whole->PixelFormat());
            if (reopened) {
                // Loading opens the file once and levels 0 to 5 once each. Level 3 was made above
                // and is kept, so comparing it adds no opening.
                EXPECT_EQ(file.File.Opens(), 1 + 6) << "each level opens the data once";
            }
        }
    }
}

// A container inside a deflated entry: a stream of unknown size that only reads forward and
// opens again from its start.
TEST(GfxImageLevels, AContainerInAnInflatingEntryIsMadeThroughItsOpener) {
    const TFixtureBytes payload = RawDeflate(BuildBmp(RandomBmp(23, 17, 24, 0, 30)));
    // The whole container is deflated a second time, so two inflaters run one inside the other:
    // the entry's for the container and the store's for the BMP.
    TInflatingEntry entry(RawDeflate(GfxAround(payload, 23, 17)));
    TOwned<TStream> stream = entry.Open();
    ASSERT_EQ(stream->Size(), -1);
    TRef<TBitmapStore> store = LoadGfxStore(stream.get(), u"e.rixgfx", nullptr, nullptr);
    // Dropping the stream before a level is asked proves that the store depends on the opener and
    // not on the stream it was loaded from.
    stream.reset();
    ASSERT_TRUE(store);
    TOwned<TDirectBitmap> whole = WholeGfxPicture(payload, 23, 17);
    ASSERT_TRUE(whole);
    EXPECT_EQ(GfxLevelsDifference(*store, *whole, 2), "");
    // One opening for loading and one each for levels 0, 1 and 2.
    EXPECT_EQ(entry.Deflated().Opens(), 1 + 3);
}

TEST(GfxImageMemory, ALevelRefusedForMemoryIsMadeOnceThereIsRoom) {
    TPictureBudgetGuard guard;
    TPictureMemory& memory = PictureMemory();
    const TFixtureBytes payload = RawDeflate(BuildBmp(RandomBmp(37, 21, 24, 0, 40)));
    TReopenedGfx p(GfxAround(payload, 37, 21));
    ASSERT_TRUE(p.Store);
    TOwned<TDirectBitmap> whole = WholeGfxPicture(payload, 37, 21);
    ASSERT_TRUE(whole);
    struct TCase {
        int32_t Level;
        // Halving rounds up: 37 x 21 becomes 19 x 11 and then 10 x 6, so level 2 is charged 240
        // bytes. Level 0 is charged 37 * 21 * 3 = 2331, without the padding its rows have in the
        // file.
        int64_t Bytes;
        const char* Shows;
    } cases[] = {
        {2, 10 * 6 * 4, "level 2 in A8R8G8B8"},
        {0, 37 * 21 * 3, "level 0 in its own format"},
    };
    for (const TCase& c : cases) {
        // The expected level is made before the use is read, so whatever it takes from the picture
        // memory is already part of `before`.
        const TOwned<TSysBitmap> expected = WholeGfxLevel(*whole, c.Level);
        // Taken anew for each case, because level 2 stays in the store and is still charged when
        // level 0 is asked.
        const int64_t before = memory.Used();
        const int opens = p.File.Opens();
        // One byte too few must refuse the level, and the exact size, set further down, must be
        // enough. Together they pin the charge to the byte.
        memory.SetLimit(before + c.Bytes - 1);
        EXPECT_THROW(p.Store->GetLevel(c.Level), EPictureMemory) << c.Shows;
        EXPECT_THROW(p.Store->GetLevel(c.Level), EPictureMemory) << c.Shows << ": not remembered";
        EXPECT_EQ(p.Store->LevelBitmapCount(c.Level), 0) << c.Shows;
        EXPECT_EQ(memory.Used(), before) << c.Shows;
        memory.SetLimit(before + c.Bytes);
        TBitmap* made = p.Store->GetLevel(c.Level);
        EXPECT_EQ(BitmapDifference(*made, *expected), "") << c.Shows;
        EXPECT_EQ(memory.Used(), before + c.Bytes) << c.Shows;
        // Two refused tries and the one that succeeds open the file once each, so a refusal leaves
        // no half-read stream behind to go on with.
        EXPECT_EQ(p.File.Opens(), opens + 3) << c.Shows << ": each try opens the data";
    }
}

// RLE runs may wrap across rows, so an RLE picture holds an index a pixel while it is read:
// charged with the level, and given back once the level is made.
TEST(GfxImageMemory, AnRlePictureChargesItsIndexesWhileItIsRead) {
    TPictureBudgetGuard guard;
    TPictureMemory& memory = PictureMemory();
    const TFixtureBytes payload = RawDeflate(BuildBmp(RandomBmp(19, 13, 8, 1, 40)));
    TOwned<TDirectBitmap> whole = WholeGfxPicture(payload, 19, 13);
    ASSERT_TRUE(whole);
    const TOwned<TSysBitmap> expected = WholeGfxLevel(*whole, 1);
    TReopenedGfx p(GfxAround(payload, 19, 13));
    ASSERT_TRUE(p.Store);
    // One byte a pixel, 247 in all, is needed beside level 1, which is 10 x 7 in 4 bytes a pixel,
    // 280. The limit that just suffices is therefore 527 bytes above the use before.
    const int64_t indexes = 19 * 13;
    const int64_t level = 10 * 7 * 4;
    const int64_t before = memory.Used();
    memory.SetLimit(before + indexes + level - 1);
    EXPECT_THROW(p.Store->GetLevel(1), EPictureMemory);
    EXPECT_EQ(memory.Used(), before);
    memory.SetLimit(before + indexes + level);
    // The peak is cleared after the refused try and right before the level is made, so it measures
    // this one making.
    memory.ResetPeak();
    EXPECT_EQ(BitmapDifference(*p.Store->GetLevel(1), *expected), "");
    EXPECT_EQ(memory.Peak(), before + indexes + level);
    EXPECT_EQ(memory.Used(), before + level) << "the indexes given back";
}

TEST(GfxImageMemory, AStopLeavesTheLevelEmptyAndALaterAskMakesIt) {
    TDeflatedGfx p(RandomBmp(19, 13, 8, 1, 40), 19, 13);
    ASSERT_TRUE(p.Whole && p.File.Store);
    // A progress method that answers false the first time it is asked stops the level before it is
    // complete.
    p.File.Store->SetProgress(TProgressMethod{[](void*, const TBitmap*, float) { return false; }});
    EXPECT_THROW(p.File.Store->GetLevel(1), EAbort);
    EXPECT_EQ(p.File.Store->LevelBitmapCount(1), 0);
    // The stopping method has to be taken off first, or the next request would be stopped in the
    // same way.
    p.File.Store->SetProgress(TProgressMethod{});
    EXPECT_EQ(GfxLevelsDifference(*p.File.Store, *p.Whole, 1), "");
}

// A 12 MP picture drawn small holds its level at the peak, not the picture: no inflated copy,
// no level 0.
TEST(GfxImageMemory, MakingALevelHoldsAboutTheLevelAtItsPeak) {
    constexpr int32_t W = 4000, H = 3000;
    TBmpFixture f;
    f.Width = W;
    f.Height = H;
    // 4000 * 3 = 12000 bytes is already a multiple of four, so rows follow each other without
    // padding and the pixel address below is exact.
    const size_t stride = size_t(W) * 3;
    f.Data.resize(stride * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t* p = f.Data.data() + size_t(y) * stride + size_t(x) * 3;
            // The colours change slowly along both sides, so the 36 MB picture deflates quickly
            // and well even at level 1. The divisors keep x / 16 and y / 12 at 249 or less, so no
            // value wraps.
            p[0] = uint8_t(x / 16);
            p[1] = uint8_t(y / 12);
            p[2] = uint8_t((x / 64) ^ (y / 64));
        }
    const TFixtureBytes bmp = BuildBmp(f);
    TReopenedGfx p(GfxAround(RawDeflate(bmp, 1), W, H));
    ASSERT_TRUE(p.Store);
    TPictureMemory& memory = PictureMemory();
    // Read after the store is loaded, so the differences below count what making the level takes
    // and nothing else.
    const int64_t before = memory.Used();
    memory.ResetPeak();
    TBitmap* level = p.Store->GetLevel(3);
    // Three halvings divide the sides by 8: 4000 x 3000 becomes 500 x 375, which is 750000 bytes
    // in 4 bytes a pixel.
    ASSERT_EQ(level->Size(), (TSize{500, 375}));
    const int64_t levelBytes = 500 * 375 * 4;
    EXPECT_EQ(memory.Used() - before, levelBytes);
    // A tenth of the level, 75000 bytes, is allowed for rows held while halving. A whole copy of
    // the picture would go far beyond that.
    EXPECT_LE(memory.Peak() - before, levelBytes + levelBytes / 10)
        << "the picture whole is " << W * H * 3 << " bytes";
    // The BMP reader's level of the same picture, which halves 24-bit rows of the file.
    TReopenableBytes file(bmp);
    TOwned<TStream> stream = file.Open();
    TRef<TBitmapStore> dib = LoadDibStore(stream.get(), u"d.bmp", nullptr, nullptr);
    ASSERT_TRUE(dib);
    // The deeper level is asked in A8R8G8B8 explicitly, since the two bitmaps are compared pixel
    // for pixel in one format.
    EXPECT_EQ(
        BitmapDifference(*level, *dib->GetLevel(3, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo())),
        "");
}

// Over a stream that can be opened again nothing of the compressed bytes stays: a change of
// the file behind the opener is found, and loading takes no picture memory.
TEST(GfxImageMemory, OverAReopenableStreamNothingOfTheCompressedBytesIsHeld) {
    const TFixtureBytes gfx = GfxAround(RawDeflate(BuildBmp(RandomBmp(9, 8, 24, 0, 50))), 9, 8);
    TFixtureBytes otherHeader = gfx;
    // A container without payload ends with the last digit of OriginalSize, and flipping the
    // lowest bit of '4' gives '5'. The header still parses and has its old length, so comparing
    // its bytes with those kept is what reveals the change.
    otherHeader[GfxAround({}, 9, 8).size() - 1] ^= 1; // OriginalSize 1235
    struct TCase {
        std::function<void(TReopenableBytes&)> Change;
        const char* Reason;
        const char* Shows;
    } cases[] = {
        {[&](TReopenableBytes& file) { file.Replace(TFixtureBytes(gfx.begin(), gfx.end() - 1)); },
         "changed", "one byte less"},
        {[&](TReopenableBytes& file) { file.Replace(otherHeader); }, "changed",
         "the same size, another header"},
        {[](TReopenableBytes& file) { file.Remove(); }, "gone", "the file gone"},
    };
    for (const TCase& c : cases) {
        const int64_t before = PictureMemory().Used();
        TReopenedGfx p(gfx);
        ASSERT_TRUE(p.Store) << c.Shows;
        // Checked before the file is changed, while the store has been loaded but no level made.
        EXPECT_EQ(PictureMemory().Used(), before) << c.Shows << ": loading charges nothing";
        c.Change(p.File);
        const std::string damage = DamageOf(*p.Store, 0);
        EXPECT_NE(damage.find("\"r.rixgfx\""), std::string::npos) << c.Shows << ": " << damage;
        EXPECT_NE(damage.find(c.Reason), std::string::npos) << c.Shows << ": " << damage;
    }
}

TEST(GfxImageMemory, OverAMemoryStreamTheCompressedBytesAreChargedWhileTheStoreLives) {
    const TFixtureBytes payload = RawDeflate(BuildBmp(RandomBmp(30, 20, 24, 0, 51)));
    // This is the size of the payload alone: the container's header is not part of the compressed
    // bytes the store is charged for.
    const int64_t compressed = int64_t(payload.size());
    TOwned<TDirectBitmap> whole = WholeGfxPicture(payload, 30, 20);
    ASSERT_TRUE(whole);
    TPictureMemory& memory = PictureMemory();
    const int64_t before = memory.Used();
    TRef<TBitmapStore> store =
        LoadChargedFromMemory(LoadGfxStore, GfxAround(payload, 30, 20), compressed, u"m.rixgfx");
    ASSERT_TRUE(store);
    // The stream is gone: the levels come from the bytes the store holds.
    EXPECT_EQ(GfxLevelsDifference(*store, *whole, 1), "");
    // Letting the store go must return the compressed bytes and the levels made from them alike,
    // which is why the use is compared with the value from before loading.
    store.Reset();
    EXPECT_EQ(memory.Used(), before) << "given back with the store";
}

// Damage fails the picture for good: GetLevel raises the same error for every level, every
// time, and reads nothing again.
TEST(GfxImageDamage, DamagedPayloadsFailForGoodWithoutReadingAgain) {
    const TFixtureBytes bmp = BuildBmp(RandomBmp(12, 10, 24, 0, 60));
    const TFixtureBytes good = RawDeflate(bmp);
    TBmpFixture rle = RandomBmp(12, 10, 8, 1, 61);
    // Cutting the RLE data in half leaves the BMP headers whole, so the picture is accepted at
    // first and fails while its pixels are read.
    rle.Data.resize(rle.Data.size() / 2);
    // Each reason names the check that must catch the damage. A 64 x 64 BMP takes 12288 bytes of
    // rows, but a header of 1 x 1 allows 4 + 1078 = 1082, so it is "longer". A file size of 100000
    // likewise exceeds the 1558 bytes allowed for 12 x 10.
    struct TCase {
        TFixtureBytes Payload;
        int32_t Width, Height;
        const char* Reason;
        const char* Shows;
    } cases[] = {
        {TFixtureBytes(good.begin(), good.begin() + long(good.size() / 2)), 12, 10, "deflate",
         "deflate data cut short"},
        {TFixtureBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 12, 10, "deflate",
         "garbage deflate data"},
        {{}, 12, 10, "deflate", "no payload at all"},
        {StoredDeflate({'B', 'M', 1, 2, 3}), 12, 10, "ends early", "a BMP of five bytes"},
        {RawDeflate(BuildBmp(
             With(RandomBmp(12, 10, 24, 0, 62), [](TBmpFixture& f) { f.Compression = 1; }))),
         12, 10, "not a BMP the reader takes", "24 bits run-length encoded: declined"},
        {RawDeflate(TFixtureBytes(bmp.begin(), bmp.end() - 5)), 12, 10, "ends early",
         "the BMP's last row cut short"},
        {RawDeflate(BuildBmp(rle)), 12, 10, "ends early", "RLE data cut short"},
        {RawDeflate(BuildBmp(
             With(RandomBmp(12, 10, 24, 0, 63), [](TBmpFixture& f) { f.FileSize = 100000; }))),
         12, 10, "longer", "a file size beyond what the header's size allows"},
        {RawDeflate(BmpOfSize(64, 64)), 1, 1, "longer",
         "more pixels than the header's size allows"},
        {RawDeflate(BuildBmp(With(RandomBmp(1, 1, 24, 0, 64),
                                  [](TBmpFixture& f) { f.FileSize = 80 * 1024 * 1024; }))),
         8192, 8192, "longer", "a file size far beyond what the BMP's own size allows"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        ASSERT_FALSE(WholeGfxPicture(c.Payload, c.Width, c.Height)) << "the whole read declines";
        TReopenedGfx p(GfxAround(c.Payload, c.Width, c.Height));
        // The header is sound in these cases and loading reads no further, so the damage comes to
        // light at the first level.
        ASSERT_TRUE(p.Store) << "the header still opens";
        const int64_t held = PictureMemory().Used();
        const std::string damage = DamageOf(*p.Store, 1);
        EXPECT_NE(damage.find("GFX picture \"r.rixgfx\""), std::string::npos) << damage;
        EXPECT_NE(damage.find(c.Reason), std::string::npos) << damage;
        // One opening for loading and one for the level that failed.
        EXPECT_EQ(p.File.Opens(), 2);
        // The level that failed is asked again, then two that were never tried: the damage belongs
        // to the picture and not to one level.
        for (int32_t level : {1, 0, 3}) {
            EXPECT_EQ(DamageOf(*p.Store, level), damage) << level;
            EXPECT_EQ(p.Store->LevelBitmapCount(level), 0) << level;
        }
        EXPECT_EQ(p.File.Opens(), 2) << "not read again";
        EXPECT_EQ(PictureMemory().Used(), held) << "nothing kept";

        TRef<TBitmapStore> fromMemory = Open(GfxAround(c.Payload, c.Width, c.Height));
        ASSERT_TRUE(fromMemory);
        // The message starts with the picture's name and a colon, and what follows must be the
        // same for both ways of loading. The part from the first colon is therefore joined to the
        // other name.
        EXPECT_EQ(DamageOf(*fromMemory, 0),
                  "GFX picture \"pic.rixgfx\"" + damage.substr(damage.find(':')));
        EXPECT_EQ(DamageOf(*fromMemory, 2), DamageOf(*fromMemory, 0));
    }
}

// A picture is inflated as far as its BMP reaches: what follows it, damaged deflate data,
// hundreds of megabytes more, bytes after the deflate data, is never read, through memory, a
// file opened again or a deflated entry, and the picture is the one its BMP makes.
TEST(GfxImageLevels, WhatFollowsTheBmpIsNeverRead) {
    const TFixtureBytes small = BuildBmp(RandomBmp(12, 10, 24, 0, 65));
    // Noise of 300 x 300: its compressed data is far larger than the first bytes any forward
    // stream keeps.
    const TFixtureBytes large = BuildBmp(RandomBmp(300, 300, 24, 0, 66));
    auto after = [](TFixtureBytes payload, size_t count) {
        // Appends bytes that vary, 11, 48, 85 and so on, to a copy of the payload, so the caller's
        // own bytes stay as they were.
        for (size_t i = 0; i < count; ++i)
            payload.push_back(uint8_t(i * 37 + 11));
        return payload;
    };
    constexpr int64_t Zeros = int64_t(128) << 20;
    struct TCase {
        TFixtureBytes Bmp;
        TFixtureBytes Payload;
        // The count of bytes read is compared only where this is above 0, in the case with so much
        // behind the BMP that reading on would show.
        int64_t MostRead; // of the container's file for one level; 0: not counted
        const char* Shows;
    } cases[] = {
        {small,
         [&] {
             TFixtureBytes bytes = StoredDeflate(small);
             // The lowest bit of a deflate block's first byte marks the last block. Once cleared,
             // the inflater expects another block, and 0xFF announces block type 3, which deflate
             // does not define.
             bytes[0] = 0; // not the last block: the next block's header is garbage
             bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
             return bytes;
         }(),
         0, "damaged deflate data after the whole BMP"},
        {small, DeflateChunks(small, TFixtureBytes(size_t(1) << 20, 0), Zeros), 100 * 1024,
         "128 MB of zeros after the BMP in its deflate data"},
        {small, after(RawDeflate(small), 4096), 0, "4 KB after the deflate data"},
        {large, after(RawDeflate(large), 4096), 0,
         "a large picture with 4 KB after its deflate data"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        const TFixtureBytes gfx = GfxAround(c.Payload, 300, 300);
        // The reference is deflated anew from the BMP alone, so nothing that follows it in the
        // tested payload can affect what is expected.
        TOwned<TDirectBitmap> whole = WholeGfxPicture(RawDeflate(c.Bmp), 300, 300);
        ASSERT_TRUE(whole);
        {
            TRef<TBitmapStore> store = Open(gfx);
            ASSERT_TRUE(store);
            EXPECT_EQ(GfxLevelsDifference(*store, *whole, 2), "") << "from memory";
        }
        {
            TReopenedGfx file(gfx);
            ASSERT_TRUE(file.Store);
            // What loading read is taken off below, so the limit applies to making one level.
            const int64_t loaded = file.File.BytesRead();
            EXPECT_EQ(GfxLevelsDifference(*file.Store, *whole, 0), "") << "reopened";
            if (c.MostRead > 0) {
                // Deflate packs at most about 1032 to 1, so 128 MB of zeros still leave some
                // 130000 compressed bytes. Staying within 102400 shows that the reading stopped
                // early.
                EXPECT_LE(file.File.BytesRead() - loaded, c.MostRead)
                    << "of " << gfx.size() << " bytes";
            }
        }
        TInflatingEntry entry(RawDeflate(gfx, 1));
        TOwned<TStream> stream = entry.Open();
        TRef<TBitmapStore> store = LoadGfxStore(stream.get(), u"e.rixgfx", nullptr, nullptr);
        // The entry's stream is given up before a level is asked, so the store has to open the
        // entry again and inflate its way back to the BMP.
        stream.reset();
        ASSERT_TRUE(store);
        EXPECT_EQ(GfxLevelsDifference(*store, *whole, 1), "") << "in a deflated entry";
    }
}

// A header is bounded: one of GfxMaxHeaderBytes opens, one a byte longer is declined, and a
// header that would go on for hundreds of megabytes is declined once the bound is read.
TEST(GfxImage, TheHeaderIsBounded) {
    const TFixtureBytes payload = StoredDeflate(SmallBmp());
    // A fifth field carries the padding, and each character of it makes the header one byte
    // longer.
    auto headerOf = [&](size_t padding) {
        TGfxFields fields = GfxRequiredFields("2", "2");
        fields.push_back({"Note", std::string(padding, 'n')});
        return BuildGfx(fields, {});
    };
    const size_t base = headerOf(0).size();
    ASSERT_LT(base, size_t(GfxMaxHeaderBytes));
    // One field is enough to reach the bound of 65536: the text needed is shorter by `base`, so
    // its length still fits the 2 bytes that a field has for it.
    const size_t fits = size_t(GfxMaxHeaderBytes) - base;
    for (size_t padding : {fits, fits + 1}) {
        TFixtureBytes gfx = headerOf(padding);
        gfx.insert(gfx.end(), payload.begin(), payload.end());
        TRef<TBitmapStore> store = Open(gfx);
        EXPECT_EQ(store != nullptr, padding == fits) << "a header of " << base + padding;
        if (store) {
            EXPECT_EQ(store->GetLevel(0)->Size(), (TSize{2, 2}));
        }
    }
    // 65535 fields of names and values of 3855 bytes each, without end.
    TFixtureBytes bomb{'R', 'X', 'G', 'F', 0xFF, 0xFF};
    TForwardBytes endless(std::string(bomb.begin(), bomb.end()), 0x0F);
    EXPECT_FALSE(LoadGfxStore(&endless, u"bomb.png", nullptr, nullptr));
    // Declining must put even this forward stream back to its start, which works because a header
    // within the bound lies in the first bytes such a stream keeps.
    EXPECT_EQ(endless.Position(), 0);
    EXPECT_LE(endless.BytesRead(), GfxMaxHeaderBytes + 4) << "read beyond the bound";
}

// zlib that cannot have its memory is short of memory, not damage: the level is left empty
// and made once the memory is there.
TEST(GfxImageMemory, AnInflaterShortOfMemoryIsARefusalNotDamage) {
    TDeflatedGfx p(RandomBmp(23, 17, 24, 0, 67), 23, 17);
    ASSERT_TRUE(p.Whole && p.File.Store);
    {
        // While this scope lasts each allocation zlib asks for is refused. The inner block ends it
        // before the last comparison, which needs a working inflater.
        TZAllocGateScope refuse([](size_t) { return false; });
        EXPECT_THROW(p.File.Store->GetLevel(1), EOutOfMemory);
        EXPECT_THROW(p.File.Store->GetLevel(1), EOutOfMemory) << "not remembered as damage";
        EXPECT_EQ(p.File.Store->LevelBitmapCount(1), 0);
    }
    EXPECT_EQ(GfxLevelsDifference(*p.File.Store, *p.Whole, 1), "");
}

// Making a level asks the progress while it reads on after the rows, as for every row: a stop
// there cuts it short, and a later ask makes the level.
TEST(GfxImageLevels, AStopAfterTheRowsCutsTheReadingShort) {
    TDeflatedGfx p(With(RandomBmp(4, 3, 24, 0, 68),
                        [](TBmpFixture& f) {
                            // The rows of a 4 x 3 picture take 36 bytes, and a file size of 60000
                            // makes the reader go on long after them. The container states 200 x
                            // 100 to allow it: its bound is 81078 bytes, while 4 x 3 would give
                            // 1126.
                            f.FileSize = 60000;
                            f.Data.resize(60000, 0);
                        }),
                   200, 100);
    ASSERT_TRUE(p.Whole && p.File.Store);
    // Yes up to the last row, then no.
    static int atEnd = 0;
    // The counter is static so that the lambda can use it without a capture. A static outlives the
    // test, so it is set back here in case the test runs again in the same process.
    atEnd = 0;
    // Below 1.0 the answer is yes. At 1.0 the first call, for the last row, gets yes and the
    // second gets no, so the stop falls in the reading after the rows.
    p.File.Store->SetProgress(TProgressMethod{
        [](void*, const TBitmap*, float fraction) { return fraction < 1.0f || ++atEnd == 1; }});
    EXPECT_THROW(p.File.Store->GetLevel(0), EAbort);
    EXPECT_EQ(atEnd, 2) << "asked once more after the last row";
    EXPECT_EQ(p.File.Store->LevelBitmapCount(0), 0);
    p.File.Store->SetProgress(TProgressMethod{});
    EXPECT_EQ(GfxLevelsDifference(*p.File.Store, *p.Whole, 0), "");
}

TEST(GfxImage, RegistryOrderAndExtensions) {
    // The registry is shared by the process, so it is emptied first and holds just the two
    // decoders under test, the GFX one ahead as at start-up.
    ClearImageLoaders();
    RegisterGfxImageLoader();
    RegisterDibImageLoader();
    TFixtureBytes gfx = BuildGfx(GfxRequiredFields("2", "2"), StoredDeflate(SmallBmp()));
    struct TCase {
        TFixtureBytes Bytes;
        WideString Name;
        bool Gfx, Dib;
        const char* Shows;
    } cases[] = {
        {gfx, u"a.rixgfx", true, false, "the container's own extension"},
        {gfx, u"a.BMP", true, false, "a container under a BMP name goes to the GFX decoder"},
        {gfx, u"a.png", true, false, "a container under a PNG name"},
        {SmallBmp(), u"a.bmp", false, true, "a plain BMP falls through to the DIB decoder"},
        {SmallBmp(), u"a.dib", false, true, "a plain DIB"},
        {SmallBmp(), u"a.png", false, false, "a BMP named .png is nobody's"},
        {TFixtureBytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, u"a.png", false, false,
         "a real PNG is declined by every decoder"},
    };
    for (const TCase& c : cases) {
        TOwned<TMemoryStream> s = StreamOfBytes(c.Bytes);
        // Goes through the registry and not straight to LoadGfxStore, so extension, order and
        // signature together decide who gets the data. The name "a.BMP" also shows that capitals
        // in an extension do not matter.
        TRef<TBitmapStore> store = LoadBitmapStore(s.get(), c.Name, nullptr, nullptr);
        // When every decoder declines, the store is null and the cast of a null pointer gives
        // null, so such a case counts as not GFX without a separate test.
        EXPECT_EQ(dynamic_cast<TGfxBitmapStore*>(store.Get()) != nullptr, c.Gfx) << c.Shows;
        // The order of the conditions matters: a missing store must not be asked for a level, and
        // GFX cases are ruled out before a level is made.
        bool dib = store && !c.Gfx && dynamic_cast<TDibBitmap*>(store->GetLevel(0)) != nullptr;
        EXPECT_EQ(dib, c.Dib) << c.Shows;
        if (!store) {
            EXPECT_EQ(s->Position(), 0) << c.Shows;
        }
    }
    // Emptied again so that the decoders registered here do not answer in tests that run later.
    ClearImageLoaders();
}

} // namespace
