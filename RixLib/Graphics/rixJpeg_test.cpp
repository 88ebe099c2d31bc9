#include "RixLib/Graphics/rixJpeg.h"
#include "RixLib/Graphics/rixPictureMemory.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/CountedHeap.h"
#include "tests/support/EndlessFile.h"
#include "tests/support/ForwardBytes.h"
#include "tests/support/InflatingEntry.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/PictureBudget.h"
#include "tests/support/ReopenableBytes.h"
#include "tests/support/ReopenedStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;
using TPixelFunc = TJpegPixelFunc;

// A colour picture given as red, green, blue.
TBytes EncodeRgb(int w, int h, const TPixelFunc& pixel, bool progressive = false) {
    return EncodeJpeg(w, h, 3, JCS_RGB, JCS_YCbCr, progressive, pixel);
}

uint8_t Gradient(int x, int y, int c) {
    return uint8_t(c == 0 ? x * 255 / 1600 : c == 1 ? y * 255 / 1200 : (x + y) & 0xFF);
}

// The same decode called on the library directly: blue first, fast transform, 1 / 2^scale.
TBytes DecodeDirect(const TBytes& jpeg, int scale, int& w, int& h) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 1u << scale;
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_IFAST;
    info.two_pass_quantize = FALSE;
    info.dither_mode = JDITHER_ORDERED;
    jpeg_start_decompress(&info);
    w = int(info.output_width);
    h = int(info.output_height);
    TBytes pixels(size_t(w) * size_t(h) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {pixels.data() + size_t(info.output_scanline) * size_t(w) * 3};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

void PutBytes(TMemoryStream& stream, const TBytes& bytes) {
    stream.WriteData(bytes.data(), int32_t(bytes.size()));
    stream.SetPosition(0);
}

TRef<TBitmapStore> StoreOf(const TBytes& bytes, const WideString& name = u"pic.jpg") {
    TMemoryStream stream;
    PutBytes(stream, bytes);
    return LoadJpegStore(&stream, name, nullptr, nullptr);
}

TBytes RowBytes(const TBitmap& b, int32_t row) {
    TBytes out(size_t(b.Width()) * size_t(b.BytesPerPixel()));
    b.GetPixels(out, b.Width(), row, 0, 0);
    return out;
}

// The offset of the first frame header (baseline or progressive) in a file.
size_t FrameHeader(const TBytes& jpeg) {
    for (size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            return i;
    return 0;
}

// Writes height and width into the frame header.
TBytes WithSize(TBytes jpeg, int w, int h) {
    size_t at = FrameHeader(jpeg);
    jpeg[at + 5] = uint8_t(h >> 8);
    jpeg[at + 6] = uint8_t(h);
    jpeg[at + 7] = uint8_t(w >> 8);
    jpeg[at + 8] = uint8_t(w);
    return jpeg;
}

TEST(Jpeg, LevelsZeroToThreeComeFromTheDecodersScaling) {
    TBytes jpeg = EncodeRgb(1600, 1200, Gradient);
    TRef<TBitmapStore> store = StoreOf(jpeg);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Width(), 1600);
    EXPECT_EQ(store->Height(), 1200);
    EXPECT_EQ(store->PixelFormat(), PixelFormatB8G8R8());

    // Level 3 first: it is decoded at 1/8 directly, level 0 is never made for it.
    TBitmap* level3 = store->GetLevel(3);
    EXPECT_EQ(store->LevelBitmapCount(0), 0);
    EXPECT_EQ(level3->Size(), (TSize{200, 150}));
    EXPECT_EQ(level3->PixelFormat(), PixelFormatR8G8B8());
    EXPECT_EQ(level3->BitmapClass(), TDibBitmap::ClassInfo());
    int w = 0, h = 0;
    TBytes direct = DecodeDirect(jpeg, 3, w, h);
    ASSERT_EQ(w, 200);
    for (int32_t row : {0, 75, 149})
        EXPECT_EQ(RowBytes(*level3, row),
                  TBytes(direct.begin() + row * w * 3, direct.begin() + (row + 1) * w * 3))
            << "row " << row;

    const TSize sizes[] = {{1600, 1200}, {800, 600}, {400, 300}};
    for (int32_t level = 0; level < 3; ++level)
        EXPECT_EQ(store->GetLevel(level)->Size(), sizes[level]) << "level " << level;
    // Level 4 is halved from level 3.
    EXPECT_EQ(store->GetLevel(4)->Size(), (TSize{100, 75}));
    EXPECT_EQ(store->LevelBitmapCount(3), 1);
}

// A decoded level holds its rows of the picture memory while the store lives; a level beyond
// the memory is refused before it is decoded and can be decoded once there is room. The
// bytes a store over a memory stream holds are charged from its loading on.
TEST(Jpeg, DecodedLevelsTakeTheirRowsFromThePictureMemory) {
    TBytes jpeg = EncodeRgb(800, 600, Gradient);
    TPictureMemory& memory = PictureMemory();
    const int64_t before = memory.Used(), limit = memory.Limit();
    {
        TRef<TBitmapStore> store = StoreOf(jpeg);
        ASSERT_TRUE(store);
        const int64_t loaded = memory.Used();
        EXPECT_EQ(loaded - before, int64_t(jpeg.size())) << "the held file";
        memory.SetLimit(loaded + 400 * 300 * 3 - 1);
        EXPECT_THROW(store->GetLevel(1), EPictureMemory);
        EXPECT_EQ(store->LevelBitmapCount(1), 0);
        memory.SetLimit(limit);
        ASSERT_NE(store->GetLevel(1), nullptr);
        EXPECT_EQ(memory.Used() - loaded, 400 * 300 * 3);
        ASSERT_NE(store->GetLevel(2), nullptr);
        EXPECT_EQ(memory.Used() - loaded, 400 * 300 * 3 + 200 * 150 * 3);
    }
    EXPECT_EQ(memory.Used(), before) << "given back with the store";
}

TEST(Jpeg, ColourRowsAreBlueFirst) {
    // Red 250, green 120, blue 10 everywhere.
    TBytes jpeg = EncodeRgb(16, 8, [](int, int, int c) {
        return uint8_t(c == 0 ? 250 : c == 1 ? 120 : 10);
    });
    TRef<TBitmapStore> store = StoreOf(jpeg);
    ASSERT_TRUE(store);
    TBytes row = RowBytes(*store->GetLevel(0), 4);
    EXPECT_NEAR(row[0], 10, 4);  // blue
    EXPECT_NEAR(row[1], 120, 4); // green
    EXPECT_NEAR(row[2], 250, 4); // red
    // The nominal format is a converted copy with red first in memory.
    TBytes swapped = RowBytes(*store->GetLevel(0, PixelFormatB8G8R8()), 4);
    EXPECT_EQ(swapped[0], row[2]);
    EXPECT_EQ(swapped[2], row[0]);
}

TEST(Jpeg, GreyPicturesComeOutAsEqualChannels) {
    TBytes jpeg = EncodeJpeg(64, 32, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, false,
                             [](int x, int, int) { return uint8_t(x * 4); });
    TMemoryStream stream;
    PutBytes(stream, jpeg);
    TJpegImage image;
    image.LoadFromStream(&stream);
    EXPECT_TRUE(image.Data()->Grayscale);
    image.Dispose();

    TRef<TBitmapStore> store = StoreOf(jpeg);
    ASSERT_TRUE(store);
    for (int32_t level : {0, 1}) {
        TBitmap* b = store->GetLevel(level);
        EXPECT_EQ(b->PixelFormat(), PixelFormatR8G8B8());
        TBytes row = RowBytes(*b, 0);
        std::set<int> levels;
        for (size_t x = 0; x < row.size(); x += 3) {
            EXPECT_EQ(row[x], row[x + 1]);
            EXPECT_EQ(row[x], row[x + 2]);
            levels.insert(row[x]);
        }
        // The ramp is not flattened: many grey levels survive the quantizing.
        EXPECT_GT(levels.size(), size_t(b->Width() / 4)) << "level " << level;
        // The right end of the ramp is bright.
        EXPECT_GT(row[row.size() - 3], 200);
    }
    auto* jpegStore = static_cast<TJpegBitmapStore*>(store.Get());
    EXPECT_TRUE(jpegStore->Image()->PaletteBuilt());
    EXPECT_LE(jpegStore->Image()->Palette().size(), size_t(236));
}

TEST(Jpeg, DataThatCannotBeDecodedIsDeclined) {
    auto flat = [](int, int, int) { return uint8_t(128); };
    TBytes good = EncodeRgb(24, 16, flat);
    TBytes cmyk = EncodeJpeg(16, 16, 4, JCS_CMYK, JCS_CMYK, false, flat);
    TBytes ycck = EncodeJpeg(16, 16, 4, JCS_CMYK, JCS_YCCK, false, flat);
    struct TCase {
        TBytes Data;
        const char* Shows;
    };
    const TCase cases[] = {
        {TBytes{'h', 'e', 'l', 'l', 'o'}, "text is no JPEG"},
        {TBytes{}, "an empty stream"},
        {TBytes(good.begin(), good.begin() + 40), "a header cut short"},
        {cmyk, "four CMYK components have no blue-first output"},
        {ycck, "four YCCK components have no blue-first output"},
        {WithSize(good, 0, 16), "a width of 0"},
        {WithSize(good, 65000, 65000), "more pixels than a level can hold"},
        {WithSize(good, 65535, 2), "a side beyond the library's limit"},
    };
    for (const TCase& c : cases) {
        TMemoryStream stream;
        stream.WriteData("abc", 3); // the picture starts after other data
        stream.WriteData(c.Data.data(), int32_t(c.Data.size()));
        stream.SetPosition(3);
        EXPECT_FALSE(LoadJpegStore(&stream, u"x.jpg", nullptr, nullptr)) << c.Shows;
        EXPECT_EQ(stream.Position(), 3) << c.Shows;
    }
    // The same file with its real size is accepted.
    EXPECT_TRUE(StoreOf(good));
}

// A stream that does not know its size (an entry inflating as it is read) is read until it
// gives no more; one that never ends is declined once it passes the bound, not copied on.
TEST(Jpeg, AStreamOfUnknownSizeIsReadToItsEnd) {
    const TBytes jpeg = EncodeRgb(40, 24, Gradient);
    const std::string bytes(jpeg.begin(), jpeg.end());
    for (const bool progressive : {false, true}) {
        const TBytes file = EncodeRgb(40, 24, Gradient, progressive);
        TForwardBytes stream(std::string(file.begin(), file.end()));
        TRef<TBitmapStore> store = LoadJpegStore(&stream, u"pic.jpg", nullptr, nullptr);
        ASSERT_TRUE(store) << progressive;
        EXPECT_EQ(store->GetLevel(0)->Size(), (TSize{40, 24})) << progressive;
        TRef<TBitmapStore> known = StoreOf(file);
        EXPECT_EQ(RowBytes(*store->GetLevel(1), 5), RowBytes(*known->GetLevel(1), 5))
            << progressive;
    }
    TForwardBytes text(std::string("not a picture"));
    EXPECT_FALSE(LoadJpegStore(&text, u"pic.jpg", nullptr, nullptr));
    EXPECT_EQ(text.Position(), 0) << "put back where it was";

    // A valid picture and then filler bytes for ever.
    TForwardBytes endless(bytes, 0x00);
    TOwned<TJpegImage> image(new TJpegImage);
    try {
        image->LoadFromStream(&endless);
        ADD_FAILURE() << "an endless stream was taken";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message(), "JPEG file too large");
    } catch (const EStreamError&) {
        // Memory ran out first (a 32-bit process): refused all the same.
    }
    EXPECT_LE(endless.Position(), MaxJpegFileBytes + 65536) << "read on past the bound";
}

// ---- Streams -------------------------------------------------------------------------------

const TJPEGData& DataOf(TBitmapStore& store) {
    return *static_cast<TJpegBitmapStore&>(store).Image()->Data();
}

// An entry that inflates to a start marker and then hundreds of megabytes of nothing is
// declined once the marker that must follow is seen to be missing: a bounded read, no copy.
TEST(Jpeg, AStartMarkerFollowedByNothingDeclinesAtOnce) {
    const TBytes segment = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
    struct TCase {
        TBytes Start;
        uint8_t Filler;
        int64_t MostRead;
        const char* Shows;
    } cases[] = {
        {{0xFF, 0xD8}, 0x00, MaxJpegStrayBytes + 2 * JpegReadBytes, "zeros after the start"},
        {{0xFF, 0xD8}, 0xFF, MaxJpegStrayBytes + 2 * JpegReadBytes, "fill without a marker"},
        {segment, 0x00, MaxJpegStrayBytes + 2 * JpegReadBytes, "zeros after a segment"},
        {{0x00, 0xD8}, 0xFF, 2, "no start marker"},
        {{'G', 'I', 'F', '8', '9', 'a'}, 0x00, 2, "another format"},
    };
    for (const TCase& c : cases) {
        for (const bool reopenable : {false, true}) {
            const std::string what = std::string(c.Shows) + (reopenable ? ", reopenable" : "");
            TEndlessFile stream(c.Start, c.Filler, reopenable);
            const THeapRise heap;
            EXPECT_FALSE(LoadJpegStore(&stream, u"pic.jpg", nullptr, nullptr)) << what;
            EXPECT_LE(stream.BytesRead(), c.MostRead) << what;
            // A few blocks, where a copy of the entry would take hundreds of megabytes.
            EXPECT_LT(heap.Peak(), int64_t(1) << 20) << what << ": copied";
            EXPECT_EQ(stream.Position(), 0) << what;
        }
    }
}

enum class TSource : uint8_t { File, DeflatedEntry };

// A picture loaded from a stream that can be opened again: the store holds the way to it, and
// each level the store makes opens it again (the test's count of opens) and reads it.
// The picture may stand after other bytes of the file.
struct TOpenedAgain {
    TReopenableBytes File;
    TInflatingEntry Entry;
    TSource Source;
    TRef<TBitmapStore> Store;
    TOpenedAgain(const TBytes& jpeg, TSource source, const TBytes& before = {})
        : File(Joined(before, jpeg)), Entry(RawDeflate(Joined(before, jpeg))), Source(source) {
        TOwned<TStream> stream = source == TSource::File ? File.Open() : Entry.Open();
        stream->SetPosition(int64_t(before.size()));
        Store = LoadJpegStore(stream.get(), u"pic.jpg", nullptr, nullptr);
    }
    static TBytes Joined(TBytes before, const TBytes& jpeg) {
        before.insert(before.end(), jpeg.begin(), jpeg.end());
        return before;
    }
    TReopenableBytes& Opened() { return Source == TSource::File ? File : Entry.Deflated(); }
};

// Over a file or a deflated entry, the store keeps none of the file's bytes and charges
// nothing at loading; every level decoded opens the data again, and equals the level decoded
// from the same bytes held in memory.
TEST(Jpeg, LevelsOfAFileOpenedAgainEqualThoseFromMemory) {
    const TBytes photo = MakePhotoJpeg(240, 160);
    const struct {
        TBytes Jpeg;
        TBytes Before;
        const char* Shows;
    } pictures[] = {
        {photo, {}, "a photo"},
        {EncodeRgb(200, 120, Gradient, true), {}, "a progressive file"},
        {EncodeJpeg(96, 64, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, false,
                    [](int x, int y, int) { return uint8_t(x * 2 + y); }),
         {},
         "a grey picture"},
        {TBytes(photo.begin(), photo.begin() + std::ptrdiff_t(photo.size() * 2 / 3)),
         {},
         "a file cut short"},
        {photo, {'a', 'b', 'c'}, "a picture after other bytes"},
    };
    for (const auto& p : pictures) {
        TRef<TBitmapStore> memory = StoreOf(p.Jpeg);
        ASSERT_TRUE(memory) << p.Shows;
        for (const TSource source : {TSource::File, TSource::DeflatedEntry}) {
            const std::string what =
                std::string(p.Shows) + (source == TSource::File ? " in a file" : " deflated");
            const int64_t used = PictureMemory().Used();
            TOpenedAgain opened(p.Jpeg, source, p.Before);
            ASSERT_TRUE(opened.Store) << what;
            EXPECT_TRUE(opened.Store->MakesLevelsOnDemand()) << what;
            EXPECT_EQ(DataOf(*opened.Store).HeldBytes(), 0) << what;
            EXPECT_TRUE(DataOf(*opened.Store).Opener()) << what;
            EXPECT_EQ(PictureMemory().Used(), used) << what;
            for (int32_t level = 3; level >= 0; --level) {
                const int opens = opened.Opened().Opens();
                TBitmap* made = opened.Store->GetLevel(level);
                ASSERT_NE(made, nullptr) << what << " level " << level;
                EXPECT_EQ(opened.Opened().Opens(), opens + 1) << what << " level " << level;
                EXPECT_EQ(BitmapDifference(*made, *memory->GetLevel(level)), "")
                    << what << " level " << level;
            }
            EXPECT_EQ(BitmapDifference(*opened.Store->GetLevel(4), *memory->GetLevel(4)), "")
                << what;
        }
    }
}

// A file that changed or went since its picture was loaded gives no level: never one of
// another size than was charged, and never the picture of other bytes taken for it.
TEST(Jpeg, ALevelOfAFileThatChangedOrWentRaises) {
    const TBytes jpeg = EncodeRgb(96, 64, Gradient);
    TBytes longer = jpeg;
    longer.push_back(0);
    const TBytes grey = EncodeJpeg(96, 64, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, false,
                                   [](int x, int, int) { return uint8_t(x); });
    const char* const changed = "JPEG file changed since it was loaded";
    const struct {
        TSource Source;
        std::function<void(TReopenableBytes&)> Change;
        const char* Message;
        const char* Shows;
    } cases[] = {
        {TSource::File, [&](TReopenableBytes& f) { f.Replace(EncodeRgb(48, 64, Gradient)); },
         changed, "another size"},
        {TSource::File, [&](TReopenableBytes& f) { f.Replace(longer); }, changed,
         "another file size"},
        {TSource::File, [&](TReopenableBytes& f) { f.Replace(grey); }, changed,
         "another colour space"},
        {TSource::File, [&](TReopenableBytes& f) { f.Replace(EncodeRgb(96, 64, Gradient, true)); },
         changed, "progressive now"},
        {TSource::File, [](TReopenableBytes& f) { f.Remove(); }, "JPEG file is gone", "removed"},
        {TSource::File, [&](TReopenableBytes& f) { f.StopReadsAt(int64_t(jpeg.size()) / 2); },
         "JPEG file ends before its size", "a failing device"},
        {TSource::DeflatedEntry,
         [&](TReopenableBytes& f) { f.Replace(RawDeflate(EncodeRgb(96, 32, Gradient))); }, changed,
         "a deflated entry of another size"},
        {TSource::DeflatedEntry, [&](TReopenableBytes& f) { f.Replace(RawDeflate(grey)); }, changed,
         "a deflated entry of another colour space"},
        {TSource::DeflatedEntry, [](TReopenableBytes& f) { f.Remove(); }, "JPEG file is gone",
         "a deflated entry removed"},
    };
    for (const auto& c : cases) {
        TOpenedAgain opened(jpeg, c.Source);
        ASSERT_TRUE(opened.Store) << c.Shows;
        ASSERT_NE(opened.Store->GetLevel(2), nullptr) << c.Shows;
        c.Change(opened.Opened());
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                opened.Store->GetLevel(1);
                ADD_FAILURE() << c.Shows << ": a level was made";
            } catch (const EJPEG& e) {
                EXPECT_EQ(e.Message(), c.Message) << c.Shows;
            }
            EXPECT_EQ(opened.Store->LevelBitmapCount(1), 0) << c.Shows;
        }
    }
}

// A valid picture followed by bytes without end: the decoder reads what it needs for its rows
// and stops, at most a block beyond, or a bounded stretch of the stray bytes a file may have
// after a scan when its end-of-image marker is missing.
TEST(Jpeg, TheBytesAfterAPictureAreNotRead) {
    const TBytes baseline = MakePhotoJpeg(160, 96);
    const TBytes progressive = EncodeRgb(160, 96, Gradient, true);
    const TBytes cut(baseline.begin(), baseline.end() - 2);
    const TBytes progressiveCut(progressive.begin(), progressive.end() - 2);
    // The block with the picture's end, the stray bytes, and the block in which they run out.
    const int64_t stray = MaxJpegStrayBytes + 2 * JpegReadBytes;
    const struct {
        TBytes Jpeg;
        uint8_t Filler;
        int64_t Beyond; // the most bytes read beyond the picture's own
        const char* Shows;
    } cases[] = {
        {baseline, 0x00, JpegReadBytes, "zeros after the end"},
        {baseline, 0xFF, JpegReadBytes, "fill after the end"},
        {progressive, 0x00, JpegReadBytes, "zeros after a progressive file's end"},
        {cut, 0x00, JpegReadBytes, "zeros where the end should be"},
        {progressiveCut, 0x00, stray, "zeros after a progressive file's last scan"},
        {progressiveCut, 0xFF, stray, "fill after a progressive file's last scan"},
    };
    for (const auto& c : cases) {
        TRef<TBitmapStore> memory = StoreOf(c.Jpeg);
        TEndlessFile file(c.Jpeg, c.Filler, true);
        TRef<TBitmapStore> store = LoadJpegStore(&file, u"pic.jpg", nullptr, nullptr);
        ASSERT_TRUE(store) << c.Shows;
        EXPECT_LE(file.BytesRead(), int64_t(c.Jpeg.size()) + JpegReadBytes) << c.Shows;
        for (int32_t level = 0; level < 4; ++level) {
            const int64_t before = file.BytesRead();
            TBitmap* made = store->GetLevel(level);
            ASSERT_NE(made, nullptr) << c.Shows << " level " << level;
            EXPECT_LE(file.BytesRead() - before, int64_t(c.Jpeg.size()) + c.Beyond)
                << c.Shows << " level " << level;
            EXPECT_EQ(BitmapDifference(*made, *memory->GetLevel(level)), "")
                << c.Shows << " level " << level;
        }
    }
}

// Over a stream that cannot be opened again the file's bytes are held, charged to the picture
// memory for as long as the store lives: before they are read when the size is known, as the
// room grows when it is not. A memory that refuses them raises EPictureMemory, the stream
// back where it was.
TEST(Jpeg, BytesHeldFromAStreamThatCannotBeOpenedAgainAreCharged) {
    const TBytes jpeg = MakePhotoJpeg(160, 96);
    const std::string bytes(jpeg.begin(), jpeg.end());
    const struct {
        std::function<TOwned<TStream>()> Open;
        const char* Shows;
    } cases[] = {
        {[&] { return TOwned<TStream>(StreamOfBytes(jpeg).release()); }, "a memory stream"},
        {[&] { return TOwned<TStream>(new TForwardBytes(bytes)); }, "a stream of unknown size"},
    };
    TPictureBudgetGuard guard;
    TPictureMemory& memory = PictureMemory();
    for (const auto& c : cases) {
        const int64_t before = memory.Used();
        memory.SetLimit(before + int64_t(jpeg.size()) / 2);
        TOwned<TStream> refused = c.Open();
        EXPECT_THROW(LoadJpegStore(refused.get(), u"pic.jpg", nullptr, nullptr), EPictureMemory)
            << c.Shows;
        EXPECT_EQ(refused->Position(), 0) << c.Shows;
        EXPECT_EQ(memory.Used(), before) << c.Shows;

        memory.SetLimit(guard.Saved);
        TOwned<TStream> stream = c.Open();
        TRef<TBitmapStore> store = LoadJpegStore(stream.get(), u"pic.jpg", nullptr, nullptr);
        ASSERT_TRUE(store) << c.Shows;
        EXPECT_EQ(DataOf(*store).HeldBytes(), int64_t(jpeg.size())) << c.Shows;
        EXPECT_EQ(memory.Used() - before, int64_t(jpeg.size())) << c.Shows;
        EXPECT_NE(store->GetLevel(1), nullptr) << c.Shows;
        store.Reset();
        EXPECT_EQ(memory.Used(), before) << c.Shows << ": given back with the store";
    }
    // ReadData copies as many bytes as it is told, charged as they are held.
    const int64_t before = memory.Used();
    TOwned<TMemoryStream> stream = StreamOfBytes(jpeg);
    TOwned<TJpegImage> image(new TJpegImage);
    image->ReadData(int32_t(jpeg.size()), stream.get());
    EXPECT_EQ(image->GetSize(), (TSize{160, 96}));
    EXPECT_EQ(memory.Used() - before, int64_t(jpeg.size()));
    image.reset();
    EXPECT_EQ(memory.Used(), before);
}

TEST(Jpeg, DecodingErrorsRaiseEJpegAndLeaveTheLevelEmpty) {
    TBytes jpeg = EncodeRgb(64, 64, Gradient, true);
    // The second scan names a component the frame does not have: the header is fine, the
    // decode is not.
    size_t scans = 0;
    for (size_t i = 0; i + 5 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && ++scans == 2) {
            jpeg[i + 5] = 0x77;
            break;
        }
    ASSERT_EQ(scans, size_t(2));
    TRef<TBitmapStore> store = StoreOf(jpeg);
    ASSERT_TRUE(store);
    EXPECT_TRUE(static_cast<TJpegBitmapStore*>(store.Get())->Image()->ProgressiveFile());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store->GetLevel(1);
            ADD_FAILURE() << "no EJPEG";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message().rfind("JPEG error #", 0), size_t(0)) << e.Message();
        }
        EXPECT_EQ(store->LevelBitmapCount(1), 0);
    }
}

// The file with its last scan repeated `extra` more times before the end marker.
TBytes WithRepeatedLastScan(const TBytes& jpeg, int extra) {
    size_t last = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            last = i;
    size_t end = jpeg.size() - 2; // the end-of-image marker
    TBytes out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(end));
    for (int k = 0; k < extra; ++k)
        out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(last),
                   jpeg.begin() + std::ptrdiff_t(end));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

TEST(Jpeg, FilesWithEndlessScansAreRefused) {
    // Each scan of a progressive file costs a pass over the whole picture; a file of many
    // repeated scans is refused instead of decoded for minutes.
    TBytes jpeg = EncodeRgb(64, 64, Gradient, true);
    struct TCase {
        int Extra;
        bool Decodes;
        const char* Shows;
    } cases[] = {
        {0, true, "the file as written"},
        {20, true, "a few redundant scans are only warnings"},
        {MaxJpegScans + 10, false, "more scans than any real file has"},
    };
    for (const TCase& c : cases) {
        TRef<TBitmapStore> store = StoreOf(WithRepeatedLastScan(jpeg, c.Extra));
        ASSERT_TRUE(store) << c.Shows; // the header alone is fine
        if (c.Decodes) {
            EXPECT_EQ(store->GetLevel(3)->Size(), (TSize{8, 8})) << c.Shows;
        } else {
            EXPECT_THROW(store->GetLevel(3), EJPEG) << c.Shows;
            EXPECT_EQ(store->LevelBitmapCount(3), 0) << c.Shows;
        }
    }
}

TEST(Jpeg, ScanLimitFallsWithThePictureSize) {
    struct TCase {
        int64_t Pixels;
        int32_t Limit;
    } cases[] = {
        {0, MaxJpegScans},
        {64 * 64, MaxJpegScans},
        {JpegScanBudget / MaxJpegScans, MaxJpegScans},
        {4096 * 4096, 128},
        {MaxJpegPixels, MinJpegScans},
        {MaxJpegPixels * 4, MinJpegScans},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(JpegScanLimit(c.Pixels), c.Limit) << c.Pixels;
}

// A small progressive file that declares a large picture: its redundant scans are counted
// against the limit of the declared size, and a picture whose coefficients would need more
// than libjpeg's memory cap declines at once.
TEST(Jpeg, SmallFilesDeclaringHugeProgressivePicturesAreRefused) {
    TBytes jpeg = EncodeRgb(64, 64, Gradient, true);
    struct TCase {
        int Side;
        int Extra;
        bool Decodes;
        const char* Shows;
    } cases[] = {
        {64, 200, true, "200 redundant scans over a small picture"},
        {4096, 200, false, "200 redundant scans over 16 M pixels"},
        {4096, 20, true, "a few redundant scans over 16 M pixels"},
        {8000, 0, false, "coefficients beyond the memory cap"},
    };
    for (const TCase& c : cases) {
        TRef<TBitmapStore> store =
            StoreOf(WithSize(WithRepeatedLastScan(jpeg, c.Extra), c.Side, c.Side));
        ASSERT_TRUE(store) << c.Shows;
        if (c.Decodes) {
            EXPECT_EQ(store->GetLevel(3)->Size(), (TSize{c.Side / 8, c.Side / 8})) << c.Shows;
        } else {
            EXPECT_THROW(store->GetLevel(3), EJPEG) << c.Shows;
            EXPECT_EQ(store->LevelBitmapCount(3), 0) << c.Shows;
        }
    }
}

TEST(Jpeg, TruncatedDataDecodesAsFarAsItGoes) {
    // Noise keeps the entropy-coded part far larger than the tables.
    TBytes jpeg = EncodeRgb(128, 128, [](int x, int y, int c) {
        return uint8_t(c == 0 ? 250 : ((x * 7919 + y * 104729 + c * 31) >> 3) & 0x3F);
    });
    jpeg.resize(jpeg.size() / 2);
    TRef<TBitmapStore> store = StoreOf(jpeg);
    ASSERT_TRUE(store);
    TBitmap* b = store->GetLevel(0);
    EXPECT_EQ(b->Size(), (TSize{128, 128}));
    EXPECT_GT(RowBytes(*b, 0)[2], 200);   // red of the first row decoded
    EXPECT_LT(RowBytes(*b, 127)[2], 200); // the rest filled in by the library
}

// ---- Progress ------------------------------------------------------------------------------

struct TProgressLog {
    std::mutex Lock;
    std::vector<float> Fractions;
    int32_t Stored = 0;     // reports that name the finished level's bitmap
    int32_t StopAfter = -1; // answer stop after this many reports
    static bool Report(void* data, const TBitmap* sender, float fraction) {
        auto* log = static_cast<TProgressLog*>(data);
        std::lock_guard<std::mutex> guard(log->Lock);
        log->Fractions.push_back(fraction);
        log->Stored += sender != nullptr;
        return log->StopAfter < 0 || int32_t(log->Fractions.size()) <= log->StopAfter;
    }
    TProgressMethod Method() { return TProgressMethod{&TProgressLog::Report, this}; }
};

TEST(Jpeg, ProgressRunsFromZeroToOneThenOneOnceMore) {
    TRef<TBitmapStore> store = StoreOf(EncodeRgb(256, 256, Gradient));
    TProgressLog log;
    store->SetProgress(log.Method());
    store->GetLevel(0);
    ASSERT_GE(log.Fractions.size(), size_t(4));
    EXPECT_EQ(log.Fractions.front(), 0.0f);
    for (size_t i = 1; i < log.Fractions.size(); ++i)
        EXPECT_GE(log.Fractions[i], log.Fractions[i - 1]) << i;
    size_t n = log.Fractions.size();
    EXPECT_EQ(log.Fractions[n - 2], 1.0f); // the decode's end
    EXPECT_EQ(log.Fractions[n - 1], 1.0f); // the level stored
    EXPECT_EQ(log.Stored, 1);
    EXPECT_GT(std::set<float>(log.Fractions.begin(), log.Fractions.end()).size(), size_t(3));
}

TEST(Jpeg, StopFromProgressLeavesThePartlyDecodedLevel) {
    TBytes jpeg = EncodeRgb(64, 512, [](int, int, int) { return 255; });
    TRef<TBitmapStore> store = StoreOf(jpeg);
    TProgressLog log;
    log.StopAfter = 2; // the start and one row group, then stop
    store->SetProgress(log.Method());
    TBitmap* b = store->GetLevel(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Size(), (TSize{64, 512}));
    EXPECT_GT(RowBytes(*b, 0)[0], 240); // decoded
    EXPECT_EQ(RowBytes(*b, 511)[0], 0); // never reached
    EXPECT_EQ(store->GetLevel(0), b);   // kept as the level
}

TEST(Jpeg, StopBeforeAnyRowEndsTheRequestQuietly) {
    TRef<TBitmapStore> store = StoreOf(EncodeRgb(64, 64, Gradient));
    TProgressLog log;
    log.StopAfter = 0; // the very first report says stop
    store->SetProgress(log.Method());
    EXPECT_THROW(store->GetLevel(1), EAbort);
    EXPECT_EQ(store->LevelBitmapCount(1), 0); // nothing half-made is kept
    log.StopAfter = -1;
    EXPECT_EQ(store->GetLevel(1)->Size(), (TSize{32, 32}));
}

int g_callbackCalls = 0;
bool CountingCallback(void*, const void*) {
    return ++g_callbackCalls < 3;
}

TEST(Jpeg, ProgressCanGoThroughTheLoadCallback) {
    TRef<TBitmapStore> store = StoreOf(EncodeRgb(64, 512, [](int, int, int) { return 255; }));
    store->SetProgress(LoadCallbackProgress());
    TLoadCallback fake{&CountingCallback, nullptr};
    g_callbackCalls = 0;
    const TLoadCallback* previous = SetLoadCallback(&fake);
    TBitmap* b = store->GetLevel(0);
    SetLoadCallback(previous);
    EXPECT_GE(g_callbackCalls, 3);
    EXPECT_EQ(RowBytes(*b, 511)[0], 0); // the callback's stop ended the decode
}

TEST(Jpeg, FourThreadsDecodeOneLevelOnce) {
    TRef<TBitmapStore> store = StoreOf(EncodeRgb(512, 512, Gradient));
    TProgressLog log;
    store->SetProgress(log.Method());
    TBitmap* results[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { results[t] = store->GetLevel(1); });
    for (std::thread& t : threads)
        t.join();
    for (TBitmap* r : results)
        EXPECT_EQ(r, results[0]);
    // Each decoded level ends with one report naming its bitmap.
    EXPECT_EQ(log.Stored, 1);
    EXPECT_EQ(store->LevelBitmapCount(1), 1);
}

// ---- Image and registration ----------------------------------------------------------------

TEST(Jpeg, EightBitDecodeBuildsAPalette) {
    TBytes jpeg = EncodeRgb(
        32, 16, [](int x, int, int c) { return uint8_t(c == 0 ? (x < 16 ? 255 : 0) : 0); });
    TMemoryStream stream;
    PutBytes(stream, jpeg);
    TOwned<TJpegImage> image(new TJpegImage());
    image->PixelFormat = 1;
    image->LoadFromStream(&stream);
    EXPECT_EQ(image->GetSize(), (TSize{32, 16}));
    EXPECT_EQ(JpegPixelFormat(*image), PixelFormatY8());
    TOwned<TFastDIB> dib = image->Decode(0);
    EXPECT_EQ(dib->BitCount(), 8);
    EXPECT_EQ(dib->Height(), 16); // bottom-up
    EXPECT_EQ(dib->BytesPerRow(), 32);
    ASSERT_TRUE(image->PaletteBuilt());
    const TJpegPaletteEntry& left = image->Palette()[dib->ScanLine(16 - 1 - 8)[2]];
    const TJpegPaletteEntry& right = image->Palette()[dib->ScanLine(16 - 1 - 8)[29]];
    EXPECT_GT(left.Red, 200);
    EXPECT_LT(left.Blue, 60);
    EXPECT_LT(right.Red, 60);
}

TEST(Jpeg, RegisteredForItsExtensions) {
    std::vector<TImageLoader> saved = ImageLoaders();
    ClearImageLoaders();
    RegisterJpegLoader();
    TBytes jpeg = EncodeRgb(20, 10, Gradient);
    struct TCase {
        const char16_t* Name;
        bool Loads;
    };
    const TCase cases[] = {{u"a.jpg", true},  {u"B.JPEG", true}, {u"c.Jpe", true},
                           {u"d.jfif", true}, {u"noext", true},  {u"e.bmp", false}};
    for (const TCase& c : cases) {
        TMemoryStream stream;
        PutBytes(stream, jpeg);
        TOwned<TImage> image = LoadImageFromStream(&stream, c.Name);
        EXPECT_EQ(image != nullptr, c.Loads);
        if (image) {
            EXPECT_EQ(image->Width(), 20);
        }
    }
    ClearImageLoaders();
    for (const TImageLoader& l : saved)
        RegisterImageLoader(l.Decoder, l.Extensions);
}

} // namespace
