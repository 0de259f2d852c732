// PNG files of RGBA pictures, made in memory with libpng so that the caller writes them whole.
#pragma once

#include <string>
#include <vector>

#include "structs.h"

// Encodes width * height RGBA pixels (4 bytes each, rows one after another, the first row at the
// top of the picture) as an 8-bit RGBA PNG. False with error set when libpng fails.
bool encodePNG(const unsigned char *rgba, int width, int height, std::vector<unsigned char> &png,
               std::string &error);

// The picture of a texture as it looks on an upright face whose texture v grows upwards: the
// texture's first row at the bottom. A texture of width or height 0 becomes one transparent
// pixel. Returns the pixels and sets width and height.
std::vector<unsigned char> textureImage(const TEXTURE *tex, int &width, int &height);
