// Pictures from outside files (the textures of an imported glTF), read only through libpng,
// libjpeg-turbo, libwebp and libavif. The kind is told by the bytes' signature alone, whatever a
// file or its mime type says; anything that is not PNG, JPEG, WebP or AVIF is refused.
//
// readImageHeader reads the declared width and height without decoding a pixel, so that the
// caller can check them against its budget first. decodeImage then decodes into the size the
// caller asks for (at most the image's own), scaling down by a box filter as the rows arrive:
// a large picture never needs a full-size copy, only one source row and one row of sums (an
// interlaced PNG, whose rows come in seven passes, is the exception: it is held whole, and
// counts as such against the memory limit; so are WebP and AVIF pictures, whose libraries
// decode whole pictures only).
//
// A refusal is a Result that is not ok, with one line in its problem (no path: the caller names
// the image); they never print and never end the process. Damaged data, a truncated file, a JPEG with more scans than
// allowed and libjpeg's warnings (corrupt data it would otherwise paper over with grey) are all
// refusals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

enum class ImageKind { png, jpeg, webp, avif };

struct ImageHeader {
    ImageKind kind = ImageKind::png;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Limits on one decode.
struct ImageLimits {
    size_t maxPixels = size_t(8192) * 8192;  // declared width * height
    int maxScans = 100;                      // scans of a progressive JPEG (a usual one has 10)
    size_t maxMemory = size_t(512) << 20;    // the decoder's own working memory
};

// width * height RGBA pixels, 4 bytes each, rows top to bottom as in the picture.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// The kind from the signature, and the declared size from the header. Refused: other kinds,
// a header cut short or damaged, a size of 0, or one whose width * height passes
// limits.maxPixels or could not come from this many bytes.
Result<ImageHeader> readImageHeader(const unsigned char *data, size_t size, const ImageLimits &limits);

// Decodes the image into width x height (each at least 1 and at most the declared size) as
// 8-bit RGBA: 16-bit samples are cut to 8 bits, palettes and grey expanded, a missing alpha
// made opaque. Colours are weighted by alpha when pixels are merged, so that see-through
// pixels do not darken their neighbours. A refusal gives no pixels.
Result<RgbaImage> decodeImage(const unsigned char *data, size_t size, int width, int height,
                              const ImageLimits &limits);

// The size a picture of width x height is brought down to so that it has at most maxPixels,
// keeping its proportions (each side at least 1); the picture's own size when it fits.
void fitPixels(uint32_t width, uint32_t height, size_t maxPixels, int &outWidth, int &outHeight);

// The image path of a texture: the header read and checked, the size fitted to maxPixels
// (fitPixels), the pixels decoded at that size. header tells the size the image declares (also
// when the pixels are refused, once the header was read).
struct DecodedTexture {
    ImageHeader header;
    RgbaImage image;
};
Result<DecodedTexture> decodeTexture(const unsigned char *data, size_t size, const ImageLimits &limits,
                                     size_t maxPixels);
