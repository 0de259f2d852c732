// WebP pictures (the images of EXT_texture_webp) through libwebp. The declared size is read from
// the container's first chunk by our own cursor, so that a size past the caller's limits is
// refused with the size it claims, before libwebp is asked anything; libwebp then checks the
// stream and decodes the whole picture (it has no row-by-row output) into RGBA.
//
// Both readers give a Result whose problem, when not ok, is one line with no path (the caller
// names the image); nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

// "RIFF", the file size, "WEBP".
bool isWebp(const unsigned char *data, size_t size);

struct WebpSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The width and height the first chunk declares: the canvas of an extended file (VP8X), the
// frame of a lossy one (VP8), the header of a lossless one (VP8L). Refused: a container cut
// short or of another chunk.
Result<WebpSize> readWebpSize(const unsigned char *data, size_t size);

// The bytes the decoder needs for a picture of width x height besides the file: the RGBA
// picture and libwebp's own buffers (a lossless picture is held whole as ARGB, a lossy one's
// alpha plane whole, as ARGB and as bytes; a lossy picture's colours are decoded in rows of
// macroblocks).
// lossless and alpha are what libwebp's features say; unknown, the larger is taken.
uint64_t webpDecoderMemory(uint32_t width, uint32_t height, bool lossless, bool alpha);

// Decodes the whole picture, declared as width x height, into RGBA (width * height * 4 bytes,
// top row first). Refused, with no pixels: a damaged or cut stream, an animation, a stream
// whose size is not the declared one, and a picture whose decoder memory passes maxMemory.
Result<std::vector<unsigned char>> decodeWebp(const unsigned char *data, size_t size, uint32_t width,
                                              uint32_t height, size_t maxMemory);
