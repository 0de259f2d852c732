// PNG files of RGBA pictures, made in memory with libpng so that the caller writes them whole.
#pragma once

#include <string>
#include <vector>

#include "structs.h"

// How hard the encoder tries. standard: libpng's defaults (zlib level 6, a filter chosen for each
// row). quick: zlib level 3 and no row filter, for the gallery's thumbnails, whose flat
// backgrounds and noisy textures gain nothing from filters: on the sample thumbnails a quarter of
// the standard encoding time for 5 % more bytes.
enum class PngEffort { standard, quick };

// Encodes width * height RGBA pixels (4 bytes each, rows one after another, the first row at the
// top of the picture) as an 8-bit RGBA PNG. False with error set when libpng fails.
bool encodePNG(const unsigned char *rgba, int width, int height, std::vector<unsigned char> &png,
               std::string &error, PngEffort effort = PngEffort::standard);

// The picture of a texture as it looks on an upright face whose texture v grows upwards: the
// texture's first row at the bottom. A texture of width or height 0 becomes one transparent
// pixel. Returns the pixels and sets width and height.
std::vector<unsigned char> textureImage(const TEXTURE *tex, int &width, int &height);
