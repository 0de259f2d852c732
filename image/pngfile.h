// PNG files made in memory with libpng, so that they are written whole: the export's
// textures, the converter's pictures, the tools' screenshots and the test inputs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "result.h"
#include "structs.h"

// How hard the encoder tries. standard: libpng's defaults (zlib level 6, a filter chosen for each
// row). quick: zlib level 3 and no row filter, for the gallery's thumbnails, whose flat
// backgrounds and noisy textures gain nothing from filters: on the sample thumbnails a quarter of
// the standard encoding time for 5 % more bytes. smallest: zlib level 9, for stored test inputs.
enum class PngEffort { standard, quick, smallest };

// The form of the samples a PNG stores: bit depth (1, 2, 4, 8, 16), colour type (PNG_COLOR_TYPE_*
// values: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA), Adam7 interlacing, and for colour
// type 3 the palette as RGB triples.
struct PngLayout {
    int bitDepth = 8;
    int colourType = 6;
    bool interlaced = false;
    std::vector<unsigned char> palette;
};

// The row size in bytes of a PNG of that width, bit depth and colour type.
size_t pngRowBytes(int width, int bitDepth, int colourType);

// Encodes height rows of samples already packed as the layout stores them (16-bit samples
// big-endian, 1-, 2- and 4-bit samples packed into bytes), each pngRowBytes long, one after the
// other, the first row at the top of the picture: the PNG file's bytes, or a problem (path left
// empty) when the size is empty or libpng fails.
Result<std::vector<unsigned char>> encodePNGRows(const unsigned char *rows, int width, int height,
                                                 const PngLayout &layout,
                                                 PngEffort effort = PngEffort::standard);

// Encodes width * height RGBA pixels (4 bytes each, rows one after another, the first row at the
// top of the picture) as an 8-bit RGBA PNG: its bytes, or a problem when libpng fails.
Result<std::vector<unsigned char>> encodePNG(const unsigned char *rgba, int width, int height,
                                             PngEffort effort = PngEffort::standard);

// Encodes the RGBA pixels as encodePNG does and writes them to path whole or not at all
// (writeOutputFile); the problem names path.
Result<Nothing> writePNGFile(const std::string &path, const unsigned char *rgba, int width, int height,
                             PngEffort effort = PngEffort::standard);

// The picture of a texture as it looks on an upright face whose texture v grows upwards: the
// texture's first row at the bottom. A texture of width or height 0 becomes one transparent
// pixel. Returns the pixels and sets width and height.
std::vector<unsigned char> textureImage(const TEXTURE *tex, int &width, int &height);
