/*
 * Turns a PNG file into 8-bit RGBA pixels and counts pixels for the picture tests. readPng goes
 * from file bytes to header check to decoding, and each failure returns early with its own text
 * beside the path set at the start. The two counting functions then walk the rgba bytes in steps
 * of four.
 */
#include "pngread.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "fileio.h"
#include "imagereader.h"

Result<PngImage> readPng(const std::string &path)
{
    Result<PngImage> result;
    result.problem.path = path;
    Result<InputBytes> read = readInputFile(path);
    if (!read.ok) {
        result.problem.what = "cannot be opened";
        return result;
    }
    const InputBytes &bytes = read.value;
    // Test pictures may be larger than a texture the import takes.
    ImageLimits limits;
    limits.maxPixels = SIZE_MAX;
    Result<ImageHeader> header = readImageHeader(bytes.data(), bytes.size(), limits);
    if (!header.ok || header.value.kind != ImageKind::png) {
        result.problem.what = "is not a PNG file";
        return result;
    }
    Result<RgbaImage> decoded =
        decodeImage(bytes.data(), bytes.size(), int(header.value.width), int(header.value.height), limits);
    if (!decoded.ok) {
        result.problem.what = "is a damaged PNG file";
        return result;
    }
    RgbaImage &pixels = decoded.value;
    // The header chunk's data follows the 8-byte signature, its length and its type: width,
    // height, then the bit depth and colour type bytes.
    PngImage &image = result.value;
    image.width = pixels.width;
    image.height = pixels.height;
    // The signature (8), length (4), type (4), width (4) and height (4) make 24, so the depth is
    // byte 24. The decoded pixels no longer tell the declared format, so it is taken from the
    // file's bytes.
    image.bitDepth = bytes[24];
    image.colourType = bytes[25];
    image.rgba = std::move(pixels.pixels);
    result.problem = Problem();
    result.ok = true;
    return result;
}

size_t differentPixels(const PngImage &a, const PngImage &b)
{
    size_t n = 0;
    // b is indexed by a's size, so it must hold at least as many bytes. A difference of exactly 40
    // does not count, and the break counts a pixel once.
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
