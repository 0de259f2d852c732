// Reading PNG files back in the tests through the image library's decoder, with the format the file
// declares.
#pragma once

#include <string>
#include <vector>

#include "result.h"

struct PngImage {
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colourType = 0;               // PNG_COLOR_TYPE_*: 6 is RGBA
    std::vector<unsigned char> rgba;  // 4 bytes per pixel, top row first
};

// Reads path as 8-bit RGBA (other formats converted, the declared format kept in the record).
// Not ok, the problem naming path, when the file is not a readable PNG.
Result<PngImage> readPng(const std::string &path);

// Pixels of two pictures of one size that differ by more than 40 in a colour channel.
size_t differentPixels(const PngImage &a, const PngImage &b);

// Pixels of a render that are not the viewer's light green background (204, 255, 204).
size_t modelPixels(const PngImage &a);
