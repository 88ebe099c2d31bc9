// A photo-like JPEG made with libjpeg for benchmarks and tests: smooth shapes with a little
// noise at quality 85, as a camera picture would be. Header only; needs the library's
// header, so only programs that link libjpeg include it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

inline std::vector<uint8_t> MakePhotoJpeg(int width, int height, unsigned seed = 7) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::mt19937 random(seed);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int noise = int(random() % 17);
            row[size_t(x) * 3] = JSAMPLE((x * 255 / width + noise) & 0xFF);
            row[size_t(x) * 3 + 1] = JSAMPLE(((x ^ y) / 5 + noise) & 0xFF);
            row[size_t(x) * 3 + 2] = JSAMPLE((y * 255 / height + noise) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}
