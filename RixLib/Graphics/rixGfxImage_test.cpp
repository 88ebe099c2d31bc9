#include "RixLib/Graphics/rixGfxImage.h"

#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/BmpFixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

TFields RequiredFields(const std::string& width, const std::string& height) {
    return {{"File", "pic.bmp"}, {"Width", width}, {"Height", height}, {"OriginalSize", "1234"}};
}

// A 2 x 2 24-bit BMP: top row red, blue; bottom row green, white.
TFixtureBytes SmallBmp() {
    TBmpFixture f;
    f.Width = 2;
    f.Height = 2;
    f.Data = PaddedRows({{0, 255, 0, 255, 255, 255}, {0, 0, 255, 255, 0, 0}});
    return BuildBmp(f);
}

TFixtureBytes BmpOfSize(int32_t width, int32_t height) {
    TBmpFixture f;
    f.Width = width;
    f.Height = height;
    f.Data.assign(size_t((width * 3 + 3) / 4 * 4) * size_t(height), 0x40);
    return BuildBmp(f);
}

// Real raw deflate (window bits -15) of the bytes.
TFixtureBytes Deflated(const TFixtureBytes& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    TFixtureBytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TColorValue PixelAt(const TBitmap& bitmap, int32_t x, int32_t y) {
    TOwned<TBitmap> wide = bitmap.Convert(PixelFormatA8R8G8B8(), TDirectBitmap::ClassInfo());
    TFColorA p = static_cast<TDirectBitmap*>(wide.get())->ColorARow(y)[size_t(x)];
    return MakeARGB(p.R, p.G, p.B, p.A);
}

TRef<TBitmapStore> Open(const TFixtureBytes& bytes, const WideString& name = u"pic.rixgfx") {
    TOwned<TMemoryStream> s = StreamOfBytes(bytes);
    return LoadGfxStore(s.get(), name, nullptr, nullptr);
}

TEST(GfxImage, OpensAndDecodesAContainer) {
    for (bool realDeflate : {false, true}) {
        TFixtureBytes payload = realDeflate ? Deflated(SmallBmp()) : StoredDeflate(SmallBmp());
        TRef<TBitmapStore> store = Open(BuildGfx(RequiredFields("2", "2"), payload));
        ASSERT_TRUE(store);
        EXPECT_EQ(store->Width(), 2);
        EXPECT_EQ(store->Height(), 2);
        EXPECT_EQ(store->PixelFormat(), PixelFormatA8R8G8B8());
        EXPECT_EQ(store->Name(), u"pic.rixgfx");
        auto* gfx = dynamic_cast<TGfxBitmapStore*>(store.Get());
        ASSERT_NE(gfx, nullptr);
        EXPECT_EQ(gfx->Image()->FileName(), u"pic.bmp");
        EXPECT_EQ(gfx->Image()->OriginalSize(), 1234);
        EXPECT_TRUE(gfx->Image()->HasCompressedData());

        TBitmap* level = store->GetLevel(0);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->Size(), (TSize{2, 2}));
        EXPECT_EQ(level->PixelFormat(), PixelFormatR8G8B8());
        EXPECT_EQ(PixelAt(*level, 0, 0), 0xFFFF0000u);
        EXPECT_EQ(PixelAt(*level, 1, 0), 0xFF0000FFu);
        EXPECT_EQ(PixelAt(*level, 0, 1), 0xFF00FF00u);
        EXPECT_EQ(PixelAt(*level, 1, 1), 0xFFFFFFFFu);
        EXPECT_FALSE(gfx->Image()->HasCompressedData()) << "the compressed bytes are freed";
        // Halved levels are made in the store's own format.
        TBitmap* half = store->GetLevel(1, PixelFormatA8R8G8B8());
        EXPECT_EQ(half->Size(), (TSize{1, 1}));
    }
}

TEST(GfxImage, DamagedHeadersDecline) {
    auto withFields = [](TFields fields) { return BuildGfx(fields, StoredDeflate(SmallBmp())); };
    struct TCase {
        TFixtureBytes Bytes;
        const char* Shows;
    } cases[] = {
        {withFields(RequiredFields("12a", "2")), "a Width that is not an integer"},
        {withFields(RequiredFields(" 2", "2")), "a Width with a blank"},
        {withFields(RequiredFields("2", "")), "an empty Height"},
        {withFields(RequiredFields("0", "2")), "Width 0"},
        {withFields(RequiredFields("2", "-5")), "a negative Height"},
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
             TFixtureBytes b = withFields(RequiredFields("2", "2"));
             b[4] = 5; // five fields announced, four there: the payload is read as fields
             return b;
         }(),
         "more fields announced than present"},
        {[&] {
             TFixtureBytes b = withFields(RequiredFields("2", "2"));
             b[3] = 'X';
             return b;
         }(),
         "another signature"},
        {SmallBmp(), "a plain BMP"},
        {TFixtureBytes{'R', 'X', 'G'}, "three bytes"},
    };
    for (const TCase& c : cases) {
        TFixtureBytes bytes{7, 7, 7, 7};
        bytes.insert(bytes.end(), c.Bytes.begin(), c.Bytes.end());
        TOwned<TMemoryStream> s = StreamOfBytes(bytes);
        s->SetPosition(4);
        EXPECT_FALSE(LoadGfxStore(s.get(), u"x.rixgfx", nullptr, nullptr)) << c.Shows;
        EXPECT_EQ(s->Position(), 4) << c.Shows;
    }
}

TEST(GfxImage, FieldsKeepTheirFirstValue) {
    TFields fields = RequiredFields("2", "2");
    fields.push_back({"Width", "77"});
    fields.push_back({"Comment", "\xC3\xA9t\xC3\xA9"});
    TOwned<TMemoryStream> s = StreamOfBytes(BuildGfx(fields, StoredDeflate(SmallBmp())));
    TOwned<TGfxImage> image(new TGfxImage);
    ASSERT_TRUE(image->LoadFromStream(s.get(), u"n", true));
    EXPECT_EQ(image->Width(), 2);
    WideString text;
    ASSERT_TRUE(image->GetFieldText(u"Comment", text));
    EXPECT_EQ(text, u"\u00E9t\u00E9");
    int32_t number = 0;
    EXPECT_FALSE(image->GetFieldInt(u"Comment", number));
    EXPECT_FALSE(image->GetFieldText(u"Missing", text));
    EXPECT_EQ(image->FindField(u"Missing"), nullptr);
    // Only the header was read: there is no picture to decode.
    EXPECT_FALSE(image->HasCompressedData());
    EXPECT_EQ(image->GetBitmap(), nullptr);
}

TEST(GfxImage, TheInnerBmpsOwnSizeCounts) {
    // The header says 100 x 50; the picture inside is 2 x 2.
    TRef<TBitmapStore> store = Open(BuildGfx(RequiredFields("100", "50"), Deflated(SmallBmp())));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Width(), 100);
    EXPECT_EQ(store->Height(), 50);
    EXPECT_EQ(store->GetLevel(0)->Size(), (TSize{2, 2}));
}

TEST(GfxImage, InflatingIsBoundedByWhatTheBmpReaderTakes) {
    struct TCase {
        int32_t Width, Height;
        int64_t Limit;
        const char* Shows;
    };
    const int64_t headers = 14 + 40 + 1024;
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

TEST(GfxImage, DamagedPicturesHaveNoLevelZero) {
    struct TCase {
        TFixtureBytes Bytes;
        const char* Shows;
    } cases[] = {
        {BuildGfx(RequiredFields("1", "1"), Deflated(BmpOfSize(64, 64))),
         "inflating stops at Width x Height x 4 plus the headers"},
        {BuildGfx(RequiredFields("2", "2"), TFixtureBytes{0xFF, 0xFF, 0xFF, 0xFF}),
         "damaged deflate data"},
        {BuildGfx(RequiredFields("2", "2"), StoredDeflate({'B', 'M', 1, 2, 3})),
         "a damaged BMP inside"},
        {BuildGfx(RequiredFields("2", "2"), {}), "no picture at all"},
    };
    for (const TCase& c : cases) {
        TRef<TBitmapStore> store = Open(c.Bytes);
        ASSERT_TRUE(store) << c.Shows << ": the header still opens";
        auto* gfx = static_cast<TGfxBitmapStore*>(store.Get());
        EXPECT_EQ(gfx->Image()->GetBitmap(), nullptr) << c.Shows;
        EXPECT_FALSE(gfx->Image()->HasCompressedData()) << c.Shows << ": tried once";
        EXPECT_THROW(store->GetLevel(0), EAbort) << c.Shows;
    }
    // Within the cap the same larger picture decodes.
    TRef<TBitmapStore> fits =
        Open(BuildGfx(RequiredFields("64", "64"), Deflated(BmpOfSize(64, 64))));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->GetLevel(0)->Size(), (TSize{64, 64}));
}

TEST(GfxImage, RegistryOrderAndExtensions) {
    ClearImageLoaders();
    RegisterGfxImageLoader();
    RegisterDibImageLoader();
    TFixtureBytes gfx = BuildGfx(RequiredFields("2", "2"), StoredDeflate(SmallBmp()));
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
        TRef<TBitmapStore> store = LoadBitmapStore(s.get(), c.Name, nullptr, nullptr);
        EXPECT_EQ(dynamic_cast<TGfxBitmapStore*>(store.Get()) != nullptr, c.Gfx) << c.Shows;
        bool dib = store && !c.Gfx && dynamic_cast<TDibBitmap*>(store->GetLevel(0)) != nullptr;
        EXPECT_EQ(dib, c.Dib) << c.Shows;
        if (!store) {
            EXPECT_EQ(s->Position(), 0) << c.Shows;
        }
    }
    ClearImageLoaders();
}

} // namespace
