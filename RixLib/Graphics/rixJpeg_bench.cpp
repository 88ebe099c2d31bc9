// The JPEG loader (LoadJpegStore and GetLevel of a fresh store, header and compressed copy
// included) against the same decode called on the library directly: blue first, fast
// integer transform, 1/1 and 1/8 of a 1600x1200 photo-like picture, into bottom-up rows.
#include "RixLib/Graphics/rixJpeg.h"

#include "tests/support/BenchRatio.h"
#include "tests/support/JpegFixture.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace {

using TBytes = std::vector<uint8_t>;

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

// The picture is encoded on the first call and kept, so later calls cost only a reference.
const TBytes& Picture() {
    static const TBytes jpeg = MakePhotoJpeg(kWidth, kHeight);
    return jpeg;
}

// Baseline without the loader: it sets up a decompressor, output buffer and row pointers afresh on
// each call, as a first level request on a new store has to.
void DecodeDirect(const TBytes& jpeg, int scale) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // These settings stand between the header read, which fills in defaults, and the start, which
    // fixes the output size: scale 3 gives 1/8, so 1600x1200 becomes 200x150.
    info.scale_num = 1;
    info.scale_denom = 1u << scale;
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_IFAST;
    info.two_pass_quantize = FALSE;
    info.dither_mode = JDITHER_ORDERED;
    jpeg_start_decompress(&info);
    // Rows are padded to a multiple of four bytes, as in a DIB: 200 pixels take 600 bytes and need
    // no padding, while 201 would take 603 and be padded to 604.
    size_t stride = (size_t(info.output_width) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> pixels(stride * info.output_height);
    JSAMPROW rows[16];
    // Capped at 16, the number of row pointers there is room for.
    int perCall = info.rec_outbuf_height < 16 ? info.rec_outbuf_height : 16;
    while (info.output_scanline < info.output_height) {
        JDIMENSION first = info.output_scanline;
        // The last batch is cut to the rows left; otherwise the flipped row index below would run
        // past zero.
        int n =
            int(info.output_height - first) < perCall ? int(info.output_height - first) : perCall;
        // The decoder delivers the top row first, so scanline 0 of 1200 goes to row 1199 of the
        // buffer.
        for (int i = 0; i < n; ++i)
            rows[i] = pixels.data() + (info.output_height - 1 - (first + JDIMENSION(i))) * stride;
        // This may return fewer rows than asked; the loop goes by output_scanline, which the
        // library advances.
        jpeg_read_scanlines(&info, rows, JDIMENSION(n));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
}

void DecodeThroughLoader(const TBytes& jpeg, int level) {
    TMemoryStream stream;
    stream.WriteData(jpeg.data(), int32_t(jpeg.size()));
    // Writing leaves the position at the end, and the loader reads from the current position.
    stream.SetPosition(0);
    TRef<TBitmapStore> store = LoadJpegStore(&stream, u"photo.jpg", nullptr, nullptr);
    // A declined picture stops the run, so that a load without a decode is never timed.
    if (!store)
        std::abort();
    TBitmap* bitmap = store->GetLevel(level);
    benchmark::DoNotOptimize(bitmap);
}

void BM_LibraryLevel0(benchmark::State& state) {
    for (auto _ : state)
        DecodeDirect(Picture(), 0);
}
void BM_LoaderLevel0(benchmark::State& state) {
    for (auto _ : state)
        DecodeThroughLoader(Picture(), 0);
}
void BM_LibraryLevel3(benchmark::State& state) {
    for (auto _ : state)
        DecodeDirect(Picture(), 3);
}
void BM_LoaderLevel3(benchmark::State& state) {
    for (auto _ : state)
        DecodeThroughLoader(Picture(), 3);
}

BENCHMARK(BM_LibraryLevel0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderLevel0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryLevel3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderLevel3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    Picture(); // made once, outside every timing
    // The strings repeat the names of the functions registered above, so a renamed benchmark must
    // be renamed here too.
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"jpeg_level0_vs_libjpeg", "BM_LibraryLevel0", "BM_LoaderLevel0"},
         {"jpeg_level3_vs_libjpeg", "BM_LibraryLevel3", "BM_LoaderLevel3"}});
}
