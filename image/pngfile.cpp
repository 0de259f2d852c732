/*
 * Encodes rows of pixels as a PNG in memory through libpng, and turns a texture's pixels into an
 * image of the kind the encoder can take. The encoding entry points narrow down to encodeRows,
 * which hands libpng one pointer per row and collects the compressed bytes through a write
 * callback. A file is written only from a finished encoding, so a failed one leaves the path
 * untouched. Encoding problems carry no path until writePNGFile adds it.
 */
#include "pngfile.h"

#include <png.h>

#include <cstring>

#include "fileio.h"

namespace {

struct PngSink {
    std::vector<unsigned char> *bytes;
};

// libpng calls this repeatedly with pieces of the stream, so each piece goes at the end of what is
// already there.
void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    sink->bytes->insert(sink->bytes->end(), data, data + length);
}

void flushNothing(png_structp) {}

}  // namespace

// Bits are rounded up to whole bytes, because a PNG row starts on a byte boundary: 10 grey pixels
// of 1 bit give (10 + 7) / 8 = 2 bytes. Rows passed to encodePNGRows must be packed at exactly
// this stride.
size_t pngRowBytes(int width, int bitDepth, int colourType)
{
    int channels = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE ? 1
                   : colourType == PNG_COLOR_TYPE_GRAY_ALPHA                               ? 2
                   : colourType == PNG_COLOR_TYPE_RGB                                      ? 3
                                                                                           : 4;
    return (size_t(width) * size_t(channels) * size_t(bitDepth) + 7) / 8;
}

namespace {

bool encodeRows(const unsigned char *rows, int width, int height, const PngLayout &layout,
                std::vector<unsigned char> &png, std::string &error, PngEffort effort)
{
    // Cleared first, so that every refusal leaves the result empty and appended bytes start at
    // offset 0.
    png.clear();
    if (width <= 0 || height <= 0) {
        error = "a PNG needs at least one pixel";
        return false;
    }
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!writer) {
        error = "cannot start the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(writer);
    if (!info) {
        png_destroy_write_struct(&writer, nullptr);
        error = "cannot start the PNG encoder";
        return false;
    }
    // libpng takes the rows as writable pointers but only reads them.
    const size_t rowBytes = pngRowBytes(width, layout.bitDepth, layout.colourType);
    std::vector<png_bytep> pointers(static_cast<size_t>(height));
    for (int y = 0; y < height; y++)
        pointers[size_t(y)] = const_cast<png_bytep>(rows + size_t(y) * rowBytes);
    std::vector<png_color> colours;
    // Three bytes make one colour; a remainder of one or two bytes at the end is dropped.
    for (size_t i = 0; i + 2 < layout.palette.size(); i += 3)
        colours.push_back({layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
    PngSink sink = {&png};
    // libpng reports its errors by a long jump back here; nothing above owns memory that the
    // jump would skip.
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        png.clear();
        error = "the PNG encoder failed";
        return false;
    }
    // The sink's address comes back in appendBytes through png_get_io_ptr, so the sink must live
    // until png_write_end has returned.
    png_set_write_fn(writer, &sink, appendBytes, flushNothing);
    switch (effort) {
    case PngEffort::standard:
        break;
    case PngEffort::quick:
        // Light compression without row filters trades a larger file for speed.
        png_set_compression_level(writer, 3);
        png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        break;
    case PngEffort::smallest:
        png_set_compression_level(writer, 9);
        break;
    }
    png_set_IHDR(writer, info, png_uint_32(width), png_uint_32(height), layout.bitDepth,
                 layout.colourType, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette must be set before png_write_info, which writes it ahead of the pixels.
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(writer, info, colours.data(), int(colours.size()));
    png_write_info(writer, info);
    // Takes whole rows and makes the seven Adam7 passes itself when the layout is interlaced.
    png_write_image(writer, pointers.data());
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return true;
}

}  // namespace

Result<std::vector<unsigned char>> encodePNGRows(const unsigned char *rows, int width, int height,
                                                 const PngLayout &layout, PngEffort effort)
{
    Result<std::vector<unsigned char>> result;
    result.ok = encodeRows(rows, width, height, layout, result.value, result.problem.what, effort);
    return result;
}

Result<std::vector<unsigned char>> encodePNG(const unsigned char *rgba, int width, int height,
                                             PngEffort effort)
{
    return encodePNGRows(rgba, width, height, PngLayout(), effort);
}

Result<Nothing> writePNGFile(const std::string &path, const unsigned char *rgba, int width, int height,
                             PngEffort effort)
{
    Result<std::vector<unsigned char>> png = encodePNG(rgba, width, height, effort);
    if (!png.ok) {
        Result<Nothing> result;
        result.problem = {path, png.problem.what};
        return result;
    }
    return writeOutputFile(path, png.value);
}

std::vector<unsigned char> textureImage(const TEXTURE *tex, int &width, int &height)
{
    if (tex->width <= 0 || tex->height <= 0) {
        // An empty texture becomes one transparent black pixel, so the encoder still gets a valid
        // size.
        width = 1;
        height = 1;
        return std::vector<unsigned char>(4, 0);
    }
    width = tex->width;
    height = tex->height;
    size_t rowBytes = size_t(width) * 4;
    std::vector<unsigned char> image(rowBytes * size_t(height));
    // Rows are copied in reverse order: with height 4, source row 0 lands in row 3. The source
    // must hold 4 bytes per pixel without row padding.
    for (int y = 0; y < height; y++)
        memcpy(image.data() + size_t(height - 1 - y) * rowBytes, tex->pixels + size_t(y) * rowBytes,
               rowBytes);
    return image;
}
