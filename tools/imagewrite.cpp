/*
 * Turns raw sample arrays into complete image files held in memory. The array's length is checked
 * against the picture's size first, and a mismatch throws std::invalid_argument, because the
 * encoders read through bare pointers and would run past a short array. Both PNG functions end in
 * encodePNGRows, and the JPEG functions meet in compressJpeg, differing in the callback that
 * adjusts the compressor. PNG, WebP and AVIF failures surface as std::runtime_error, while libjpeg
 * keeps its standard error handler, whose fatal errors end the process.
 */
#include "imagewrite.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <utility>

#include <avif/avif.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include "pngfile.h"

std::vector<unsigned char> pngBytesRaw(int width, int height, int bitDepth, int colourType,
                                       bool interlaced, const std::vector<unsigned char> &rows,
                                       const std::vector<unsigned char> &palette)
{
    // PNG pads a row to whole bytes, so the length is not simply samples times bits: ten 1-bit
    // grey samples take 2 bytes, and three such rows 6.
    if (rows.size() != pngRowBytes(width, bitDepth, colourType) * size_t(height))
        throw std::invalid_argument("pngBytesRaw: the rows do not match the size");
    PngLayout layout;
    layout.bitDepth = bitDepth;
    layout.colourType = colourType;
    layout.interlaced = interlaced;
    layout.palette = palette;
    Result<std::vector<unsigned char>> png = encodePNGRows(rows.data(), width, height, layout, PngEffort::smallest);
    if (!png.ok)
        throw std::runtime_error("pngBytesRaw: " + png.problem.what);
    // A plain return would copy the whole file, since a member of a local object is not moved
    // implicitly.
    return std::move(png.value);
}

std::vector<unsigned char> pngBytes(int width, int height, const std::vector<unsigned char> &rgba)
{
    return pngBytesRaw(width, height, 8, PNG_COLOR_TYPE_RGBA, false, rgba);
}

namespace {

// The pixels (components bytes each, rows top first) as a JPEG whose input colour space is
// inSpace; setUp sets what differs from libjpeg's defaults, which are set before it is called.
std::vector<unsigned char> compressJpeg(int width, int height, const unsigned char *pixels, int components,
                                        J_COLOR_SPACE inSpace,
                                        const std::function<void(jpeg_compress_struct &)> &setUp)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    // The handler has to be in place before jpeg_create_compress, which can already report an
    // error through it.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed; it has to be released here with free.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = inSpace;
    // jpeg_set_defaults reads in_color_space to choose the file's colour space, so the input
    // fields are set before it. setUp comes after, because the defaults would overwrite its
    // changes.
    jpeg_set_defaults(&c);
    setUp(c);
    jpeg_start_compress(&c, TRUE);
    const size_t rowBytes = size_t(width) * size_t(components);
    while (c.next_scanline < c.image_height) {
        // jpeg_write_scanlines advances next_scanline, which both selects the row and ends the
        // loop. The cast only satisfies libjpeg's signature; the samples are not written to.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(c.next_scanline) * rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<unsigned char> out(buffer, buffer + size);
    free(buffer);
    return out;
}

std::vector<unsigned char> greyJpegOfScript(int width, int height, const std::vector<unsigned char> &grey,
                                            const std::vector<jpeg_scan_info> &script)
{
    if (grey.size() != size_t(width) * size_t(height))
        throw std::invalid_argument("jpegBytesOfScans: the samples do not match the size");
    return compressJpeg(width, height, grey.data(), 1, JCS_GRAYSCALE, [&](jpeg_compress_struct &c) {
        // The compressor keeps this pointer and makes no copy. The script lives long enough
        // because compressJpeg finishes the file before it returns.
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    });
}

}  // namespace

std::vector<unsigned char> jpegBytes(int width, int height, const std::vector<unsigned char> &rgb,
                                     int quality, bool progressive)
{
    if (rgb.size() != size_t(width) * size_t(height) * 3)
        throw std::invalid_argument("jpegBytes: the pixels do not match the size");
    return compressJpeg(width, height, rgb.data(), 3, JCS_RGB, [&](jpeg_compress_struct &c) {
        jpeg_set_quality(&c, quality, TRUE);
        if (progressive)
            jpeg_simple_progression(&c);
    });
}

std::vector<unsigned char> jpegBytesArithmetic(int width, int height, const std::vector<unsigned char> &rgb)
{
    if (rgb.size() != size_t(width) * size_t(height) * 3)
        throw std::invalid_argument("jpegBytesArithmetic: the pixels do not match the size");
    return compressJpeg(width, height, rgb.data(), 3, JCS_RGB, [](jpeg_compress_struct &c) {
        jpeg_set_quality(&c, 90, TRUE);
        for (int k = 0; k < c.num_components; k++)
            c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
        c.arith_code = TRUE;
        jpeg_simple_progression(&c);
    });
}

std::vector<unsigned char> jpegBytesCmyk(int width, int height, const std::vector<unsigned char> &cmyk, bool ycck)
{
    if (cmyk.size() != size_t(width) * size_t(height) * 4)
        throw std::invalid_argument("jpegBytesCmyk: the pixels do not match the size");
    return compressJpeg(width, height, cmyk.data(), 4, JCS_CMYK, [&](jpeg_compress_struct &c) {
        // CMYK input gives a CMYK file by default, so YCCK has to be chosen here; libjpeg then
        // converts the first three channels and passes the fourth through.
        jpeg_set_colorspace(&c, ycck ? JCS_YCCK : JCS_CMYK);
        jpeg_set_quality(&c, 95, TRUE);
    });
}

std::vector<unsigned char> jpegBytesOfManyScans(int width, int height,
                                                const std::vector<unsigned char> &grey)
{
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; k++) {
        // The last two fields are the bit position already sent and the one sent now. A
        // coefficient of 13 goes out as 13 >> 2 = 3, then its next bit 0, then its lowest bit 1,
        // which restores 13.
        script.push_back({1, {0, 0, 0, 0}, k, k, 0, 2});
        script.push_back({1, {0, 0, 0, 0}, k, k, 2, 1});
        script.push_back({1, {0, 0, 0, 0}, k, k, 1, 0});
    }
    return greyJpegOfScript(width, height, grey, script);
}

std::vector<unsigned char> jpegBytesOfScans(int width, int height, const std::vector<unsigned char> &grey,
                                            int scans)
{
    if (scans < 2 || scans > 127)
        throw std::invalid_argument("jpegBytesOfScans: 2 to 127 scans");
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    // With scans = 70 this loop stops at 64 entries, the DC scan and 63 first passes, and the next
    // one adds refinements for coefficients 1 to 6. With scans = 10 it stops after coefficient 9
    // and no refinement follows.
    for (int k = 1; k < 64 && int(script.size()) < scans; k++)
        script.push_back({1, {0, 0, 0, 0}, k, k, 0, 1});
    for (int k = 1; k < 64 && int(script.size()) < scans; k++)
        script.push_back({1, {0, 0, 0, 0}, k, k, 1, 0});
    return greyJpegOfScript(width, height, grey, script);
}

std::vector<unsigned char> webpBytes(int width, int height, const std::vector<unsigned char> &rgba,
                                     bool lossless, int quality)
{
    if (rgba.size() != size_t(width) * size_t(height) * 4)
        throw std::invalid_argument("webpBytes: the pixels do not match the size");
    uint8_t *encoded = nullptr;
    size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &encoded)
                           : WebPEncodeRGBA(rgba.data(), width, height, width * 4, float(quality), &encoded);
    if (size == 0)
        throw std::runtime_error("webpBytes: libwebp failed");
    std::vector<unsigned char> out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

std::vector<unsigned char> avifBytes(int width, int height, const std::vector<unsigned char> &rgba,
                                     bool lossless, bool alpha, int quality, int depth)
{
    if (rgba.size() != size_t(width) * size_t(height) * 4)
        throw std::invalid_argument("avifBytes: the pixels do not match the size");
    avifImage *image = avifImageCreate(uint32_t(width), uint32_t(height), uint32_t(depth),
                                       lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420);
    // The identity matrix stores the colour channels without a rounding conversion. It needs 4:4:4
    // planes, which is why the pixel format above hangs on the same flag.
    if (lossless) {
        image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
        image->yuvRange = AVIF_RANGE_FULL;
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = const_cast<uint8_t *>(rgba.data());
    rgb.rowBytes = uint32_t(width) * 4;
    rgb.ignoreAlpha = !alpha;
    avifEncoder *encoder = avifEncoderCreate();
    // The quantizer runs against quality, 0 best and 63 worst: quality 80 gives 20 * 63 / 100 = 12
    // in integer arithmetic, 100 gives 0 and 0 gives 63.
    int quantizer = lossless ? AVIF_QUANTIZER_LOSSLESS : (100 - quality) * AVIF_QUANTIZER_WORST_QUALITY / 100;
    encoder->minQuantizer = encoder->maxQuantizer = quantizer;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = lossless ? AVIF_QUANTIZER_LOSSLESS : quantizer;
    encoder->speed = 8;
    encoder->maxThreads = 1;
    avifRWData output = AVIF_DATA_EMPTY;
    bool ok = avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK &&
              avifEncoderWrite(encoder, image, &output) == AVIF_RESULT_OK;
    std::vector<unsigned char> out;
    if (ok)
        out.assign(output.data, output.data + output.size);
    // The cleanup runs on success and failure alike, which is why the throw waits until after it.
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    if (!ok)
        throw std::runtime_error("avifBytes: libavif failed");
    return out;
}
