// Reading the Exif facts of a picture whose description, date and comment are texts of the
// longest length read (10000 bytes each), against copying the picture's bytes once: the
// texts are read in one block each, not byte by byte through the stream.
#include "KivLib2/KivClasses/JpegExif.h"
#include "tests/support/BenchRatio.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kText = 10000;

void Word(std::string& b, uint32_t v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}

void Long(std::string& b, uint32_t v) {
    Word(b, v & 0xFFFF);
    Word(b, v >> 16);
}

void Entry(std::string& b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Word(b, tag);
    Word(b, type);
    Long(b, count);
    Long(b, value);
}

// A little-endian JPEG: description and date in the first directory, the comment in the Exif
// directory, the three texts after both.
const std::string& Picture() {
    static const std::string bytes = [] {
        const uint32_t first = 8, exif = first + 2 + 3 * 12 + 4, data = exif + 2 + 12 + 4;
        std::string tiff = std::string("II*\0", 4);
        Long(tiff, first);
        Word(tiff, 3);
        Entry(tiff, 270, 2, kText, data);
        Entry(tiff, 306, 2, kText, data + kText);
        Entry(tiff, 34665, 4, 1, exif);
        Long(tiff, 0);
        Word(tiff, 1);
        Entry(tiff, 37510, 7, kText, data + 2 * kText);
        Long(tiff, 0);
        for (char c : {'D', 'T', 'C'})
            tiff += std::string(kText, c);
        std::string body = std::string("Exif\0\0", 6) + tiff;
        const uint32_t length = uint32_t(body.size()) + 2;
        return std::string("\xFF\xD8\xFF\xE1", 4) + char(length >> 8) + char(length & 0xFF) + body +
               std::string("\xFF\xD9", 2);
    }();
    return bytes;
}

TOwned<TMemoryStream> PictureStream() {
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(Picture().data(), int32_t(Picture().size()));
    return s;
}

void BM_CopyPicture(benchmark::State& state) {
    TOwned<TMemoryStream> source = PictureStream();
    std::vector<uint8_t> copy(Picture().size());
    for (auto _ : state) {
        source->SetPosition(0);
        if (source->ReadData(copy.data(), int32_t(copy.size())) != int32_t(copy.size()))
            std::abort();
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyPicture);

void BM_ReadExif(benchmark::State& state) {
    TOwned<TMemoryStream> source = PictureStream();
    TExif exif;
    for (auto _ : state) {
        source->SetPosition(0);
        exif.ReadFromStream(*source);
        if (exif.ImageDescription().size() != kText || exif.UserComment().size() != kText)
            std::abort();
    }
}
BENCHMARK(BM_ReadExif);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"exif_long_texts", "BM_CopyPicture", "BM_ReadExif"}});
}
