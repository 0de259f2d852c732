// PNG, JPEG, WebP and AVIF files for test inputs, seeds and benchmarks, encoded in memory: PNG
// through the image library's encoder (pngfile.h, which also gives pngRowBytes), JPEG with
// libjpeg-turbo, WebP with libwebp, AVIF with libavif (and its AV1 encoder libaom). Besides plain
// 8-bit RGBA pictures they make the shapes a decoder meets in files
// from elsewhere: other bit depths and colour types, interlacing, progressive JPEGs.
#pragma once

#include <string>
#include <vector>

#include "pngfile.h"  // pngRowBytes

// width * height RGBA pixels (4 bytes each, top row first) as an 8-bit RGBA PNG.
std::vector<unsigned char> pngBytes(int width, int height, const std::vector<unsigned char> &rgba);

// A PNG of the given bit depth and colour type (PNG_COLOR_TYPE_* values: 0 grey, 2 RGB,
// 3 palette, 4 grey and alpha, 6 RGBA) from rows of samples already packed as the format
// stores them (16-bit samples big-endian, 1-, 2- and 4-bit samples packed into bytes), one row
// after the other, each of the format's row size. palette holds RGB triples for colour type 3.
std::vector<unsigned char> pngBytesRaw(int width, int height, int bitDepth, int colourType,
                                       bool interlaced, const std::vector<unsigned char> &rows,
                                       const std::vector<unsigned char> &palette = {});

// width * height RGB pixels (3 bytes each, top row first) as a baseline or progressive JPEG.
std::vector<unsigned char> jpegBytes(int width, int height, const std::vector<unsigned char> &rgb,
                                     int quality = 90, bool progressive = false);

// The same RGB pixels as a progressive JPEG with arithmetic coding and full-resolution colour
// (no subsampling): the file of a smooth picture stays small while its decoder holds the
// coefficients of the whole picture, two bytes per sample.
std::vector<unsigned char> jpegBytesArithmetic(int width, int height, const std::vector<unsigned char> &rgb);

// width * height CMYK pixels (4 bytes each, top row first, stored as given: inverted, as the
// Adobe programs write them, for a picture that the usual readers show in its colours) as a
// four-channel JPEG, coded as CMYK or, with ycck, as YCCK. libjpeg marks either with an Adobe
// marker.
std::vector<unsigned char> jpegBytesCmyk(int width, int height, const std::vector<unsigned char> &cmyk, bool ycck);

// A grey progressive JPEG of width * height samples whose scan script codes the DC coefficients
// in one scan and every AC coefficient alone in three steps of successive approximation:
// 1 + 63 * 3 = 190 scans, each of them valid.
std::vector<unsigned char> jpegBytesOfManyScans(int width, int height,
                                                const std::vector<unsigned char> &grey);

// The same with a script of scans scans (2 to 127): the DC coefficients in one, every AC
// coefficient alone at half precision, then as many of their refinements as make up the count.
std::vector<unsigned char> jpegBytesOfScans(int width, int height, const std::vector<unsigned char> &grey,
                                            int scans);

// width * height RGBA pixels as a WebP: lossless, or lossy at quality 0 to 100 (a picture whose
// alpha is not all 255 keeps its alpha, losslessly).
std::vector<unsigned char> webpBytes(int width, int height, const std::vector<unsigned char> &rgba,
                                     bool lossless, int quality = 90);

// width * height RGBA pixels as an AVIF of samples of depth bits (8, 10 or 12): lossless (4:4:4
// with the identity matrix) or lossy 4:2:0 at quality 0 to 100; with an alpha plane when alpha
// is set.
std::vector<unsigned char> avifBytes(int width, int height, const std::vector<unsigned char> &rgba,
                                     bool lossless, bool alpha, int quality = 80, int depth = 8);
