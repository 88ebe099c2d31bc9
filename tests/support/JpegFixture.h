// JPEG pictures made with libjpeg's own encoder for tests and benchmarks: any picture given
// as a pixel function, and a photo-like one (smooth shapes with a little noise at quality 85,
// as a camera picture would be). Header only; needs the library's header, so only programs
// that link libjpeg include it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include <jpeglib.h>

using TJpegPixelFunc = std::function<uint8_t(int x, int y, int channel)>;

// Compresses a picture: `components` samples per pixel in the input colour space, written
// in the file colour space at the quality.
inline std::vector<uint8_t> EncodeJpeg(int w, int h, int components, J_COLOR_SPACE input,
                                       J_COLOR_SPACE file, bool progressive,
                                       const TJpegPixelFunc& pixel, int quality = 90) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = components;
    info.in_color_space = input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, file);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(w) * size_t(components));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(x * components + c)] = JSAMPLE(pixel(x, y, c));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

inline std::vector<uint8_t> MakePhotoJpeg(int width, int height, unsigned seed = 7) {
    std::mt19937 random(seed);
    int noise = 0;
    return EncodeJpeg(
        width, height, 3, JCS_RGB, JCS_YCbCr, false,
        [&](int x, int y, int c) {
            if (c == 0)
                noise = int(random() % 17);
            switch (c) {
            case 0:
                return uint8_t((x * 255 / width + noise) & 0xFF);
            case 1:
                return uint8_t(((x ^ y) / 5 + noise) & 0xFF);
            default:
                return uint8_t((y * 255 / height + noise) & 0xFF);
            }
        },
        85);
}
