/*
 * Decodes PNG files through libpng into one fixed pixel layout and counts pixels in the result, so
 * pictures can be compared whatever format they were stored in. Both counters walk the RGBA bytes
 * four at a time and leave alpha out.
 */
#include "pngread.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

bool readPng(const std::string &path, PngImage &image, std::string &error)
{
    std::unique_ptr<FILE, int (*)(FILE *)> in(fopen(path.c_str(), "rb"), fclose);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    unsigned char signature[8];
    if (fread(signature, 1, 8, in.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        error = path + " is not a PNG file";
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "cannot start libpng";
        return false;
    }
    // Declared before setjmp, because libpng reports errors by jumping back there, and a jump must
    // not skip the destructor of an object made in between.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path + " is a damaged PNG file";
        return false;
    }
    png_init_io(png, in.get());
    // The signature check has already consumed these 8 bytes from the file.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    // Read before the conversions below are applied, so the record keeps the declared format.
    image.width = int(png_get_image_width(png, info));
    image.height = int(png_get_image_height(png, info));
    image.bitDepth = png_get_bit_depth(png, info);
    image.colourType = png_get_color_type(png, info);
    // Together these turn palette, grey, low-depth and 16-bit images into four 8-bit channels;
    // alpha 0xFF is added only where the image has none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    image.rgba.assign(size_t(image.width) * size_t(image.height) * 4, 0);
    rows.resize(size_t(image.height));
    for (int y = 0; y < image.height; y++)
        rows[size_t(y)] = image.rgba.data() + size_t(y) * size_t(image.width) * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

size_t differentPixels(const PngImage &a, const PngImage &b)
{
    size_t n = 0;
    // A pixel counts once however many channels differ: 100 against 140 is still equal, 100
    // against 141 is not. The loop runs over a's size, so b must be as large.
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (int c = 0; c < 3; c++)
            if (std::abs(int(a.rgba[i + size_t(c)]) - int(b.rgba[i + size_t(c)])) > 40) {
                n++;
                break;
            }
    return n;
}

size_t modelPixels(const PngImage &a)
{
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        n += !(a.rgba[i] == 204 && a.rgba[i + 1] == 255 && a.rgba[i + 2] == 204);
    return n;
}
