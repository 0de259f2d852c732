// AVIF pictures (the images of EXT_texture_avif) through libavif, which decodes the AV1 stream
// with dav1d or libaom. The container is parsed first, without decoding, for the declared size,
// colour format and depth, so that the caller checks them against its limits; the first picture
// is then decoded and converted to 8-bit RGBA whole (libavif has no row-by-row output).
//
// The readers give a Result whose problem, when not ok, is one line with no path (the caller
// names the image); nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

// An ISO media file whose first box is "ftyp" and names the brand "avif" or "avis".
bool isAvif(const unsigned char *data, size_t size);

// What the container declares of the first picture.
struct AvifHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t decoderMemory = 0;  // the bytes its decode needs (avifDecoderMemory)
};

// The container parsed (no pixel decoded). Refused: a damaged or cut container, one without a
// picture, a size past libavif's own limit of 16384 x 16384 pixels.
Result<AvifHeader> readAvifHeader(const unsigned char *data, size_t size);

// The bytes a decode of a picture of width x height needs besides the file: the RGBA picture,
// the colour and alpha planes twice over (the AV1 decoder's picture and its own frame state, or
// the planes a grid of tiles is put together in), and 1 MB for the AV1 decoder's own tables.
uint64_t avifDecoderMemory(uint32_t width, uint32_t height, uint32_t depth, int chromaSamplesPerFour,
                           bool alpha);

// Decodes the first picture, declared as width x height, into RGBA (width * height * 4 bytes,
// top row first); samples of 10 or 12 bits are brought to 8. Refused, with no pixels: damaged
// AV1 data, a picture whose size is not the declared one, and one whose decoder memory passes
// maxMemory.
Result<std::vector<unsigned char>> decodeAvif(const unsigned char *data, size_t size, uint32_t width,
                                              uint32_t height, size_t maxMemory);
