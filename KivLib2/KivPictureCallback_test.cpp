/*
 * Checks which pictures a request can deliver, and what index and name it reports when it cannot.
 * The fixture builds a show in memory with four slides: a BMP, a file under a JPEG name, a name
 * without a file, and no picture at all. One test runs the DIB modes and an unknown mode, the
 * other the stream mode, both from tables of slide index and expected outcome.
 */
#include "KivLib2/KivPictureCallback.h"

#include "KivLib2/KivClasses/KivShowLocator.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixGfxImage.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixJpeg.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/rixStreams.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/ShowFixture.h"

#include <gtest/gtest.h>

namespace {

std::string Text(const TFixtureBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A 3 x 2 picture, wider than tall.
std::string WideBmp() {
    TBmpFixture f;
    f.Width = 3;
    f.Height = 2;
    // Each row is 3 pixels of 3 bytes, hence 9 values. The unequal sides let a test tell width
    // from height.
    f.Data = PaddedRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}});
    return Text(BuildBmp(f));
}

// Not a picture at all, under a JPEG name: passed on byte for byte.
const std::string StoredJpeg("\xFF\xD8\xFF\xE0 stored bytes \x00\x01\xFF\xD9", 20);

class PictureCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaders are registered through free functions, outside the fixture, so each test first
        // clears what an earlier one left.
        ClearImageLoaders();
        RegisterDibImageLoader();
        RegisterGfxImageLoader();
        RegisterJpegLoader();
        TShowFixture show;
        // The tests reach slides by position: SlideIndex 0 is this one, 1 the JPEG name, 2 the
        // missing file, 3 the slide without a key.
        show.AddSlide(5).Key("picture", "C:\\Pictures\\wide.bmp");
        show.AddSlide(10).Key("picture", "\\\\server\\share\\photo.jpeg");
        show.AddSlide(15).Key("picture", "missing.jpg");
        show.AddSlide(20);
        show.File("C:\\Pictures\\wide.bmp", WideBmp());
        show.File("\\\\server\\share\\photo.jpeg", StoredJpeg);
        m_files = show.MemorySource();
        // Each object is built on a raw pointer to the one before, so the order source, accessor,
        // locator must stay.
        m_accessor.reset(new TFileAccessor(m_files.Get()));
        m_locator.reset(new TKivShowLocator(m_accessor.get(), u"Project.kiv", false));
        ASSERT_NE(m_locator->ShowDescription(), nullptr);
    }

    // Members are destroyed in reverse order: the locator goes before the accessor it was given,
    // and the accessor before its source.
    TRef<TMemoryFileSource> m_files;
    TOwned<TFileAccessor> m_accessor;
    TOwned<TKivShowLocator> m_locator;
};

TEST_F(PictureCallbackTest, MainPictureAndFrameIntoTheDib) {
    TOwned<TImage> frame = m_accessor->LoadImage(u"C:\\Pictures\\wide.bmp");
    ASSERT_TRUE(frame);
    // A name is expected even in rows that fail, because it is looked up before the mode is
    // examined. With slide -1 there is no lookup and "given" survives; slide 3 has no key, so the
    // empty default replaces it.
    const struct {
        int32_t slide;
        bool withFrame;
        uint8_t mode;
        bool filled;
        const char16_t* name;
        const char* shows;
    } cases[] = {
        {0, false, PictureMainIntoDib, true, u"C:\\Pictures\\wide.bmp", "the main picture"},
        {2, false, PictureMainIntoDib, false, u"missing.jpg", "a missing picture"},
        {3, false, PictureMainIntoDib, false, u"", "a slide without a picture"},
        {1, false, PictureMainIntoDib, false, u"\\\\server\\share\\photo.jpeg",
         "a picture that does not decode gives no DIB"},
        {-1, false, PictureMainIntoDib, false, u"given", "no slide"},
        {0, true, PictureFrameIntoDib, true, u"C:\\Pictures\\wide.bmp", "the frame"},
        {0, false, PictureFrameIntoDib, false, u"C:\\Pictures\\wide.bmp", "no frame"},
        {0, true, 3, false, u"C:\\Pictures\\wide.bmp", "no fourth mode"},
    };
    for (const auto& c : cases) {
        TCallBackClass callback(m_locator.get());
        callback.SlideIndex = c.slide;
        callback.Frame = c.withFrame ? frame.get() : nullptr;
        // No row expects 99, so a call that did not write the index would show.
        int32_t slide = 99;
        WideString name = u"given";
        TFastDIB dib;
        EXPECT_EQ(callback.Callback()(c.mode, slide, name, nullptr, &dib), c.filled) << c.shows;
        EXPECT_EQ(slide, c.slide) << c.shows;
        EXPECT_EQ(name, c.name) << c.shows;
        if (c.filled) {
            EXPECT_EQ(dib.Width(), 3) << c.shows;
            EXPECT_EQ(std::abs(dib.Height()), 2) << c.shows;
        }
    }
}

// Slide 0 fails here although its BMP decodes in the DIB test: a name that is not a JPEG's is
// tried only with the picture container's loader.
TEST_F(PictureCallbackTest, StoredFileIntoTheStream) {
    const struct {
        int32_t slide;
        bool filled;
        const char* shows;
    } cases[] = {{1, true, "a JPEG is passed on as stored"},
                 {0, false, "a BMP is not a picture container"},
                 {2, false, "a missing file"},
                 {3, false, "no picture"}};
    for (const auto& c : cases) {
        TCallBackClass callback(m_locator.get());
        callback.SlideIndex = c.slide;
        int32_t slide = -5;
        WideString name;
        TMemoryStream stream;
        EXPECT_EQ(callback.GetPicture(PictureFileIntoStream, slide, name, &stream, nullptr),
                  c.filled)
            << c.shows;
        if (c.filled) {
            EXPECT_EQ(stream.Position(), 0);
            // Built from pointer and size, because the stored bytes include a zero that would end
            // a C string.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()),
                                  static_cast<size_t>(stream.Size())),
                      StoredJpeg);
            EXPECT_EQ(name, u"\\\\server\\share\\photo.jpeg");
        }
    }
    // Slide 1 succeeds in the table above, so the null stream alone causes this refusal.
    TCallBackClass callback(m_locator.get());
    callback.SlideIndex = 1;
    int32_t slide;
    WideString name;
    EXPECT_FALSE(callback.GetPicture(PictureFileIntoStream, slide, name, nullptr, nullptr))
        << "no stream given";
}

} // namespace
