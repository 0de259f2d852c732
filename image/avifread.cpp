#include "avifread.h"

#include <cstring>
#include <memory>

#include <avif/avif.h>

namespace {

uint32_t bigEndian32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

bool isAvif(const unsigned char *data, size_t size)
{
    // The file type box: its length (big-endian, at least 16), "ftyp", the major brand, a minor
    // version, then compatible brands to the box's end.
    if (size < 16 || memcmp(data + 4, "ftyp", 4) != 0)
        return false;
    uint32_t length = bigEndian32(data);
    if (length < 16)
        return false;
    size_t end = length < size ? length : size;
    auto brand = [&](size_t at) { return memcmp(data + at, "avif", 4) == 0 || memcmp(data + at, "avis", 4) == 0; };
    if (brand(8))
        return true;
    for (size_t at = 16; at + 4 <= end; at += 4)
        if (brand(at))
            return true;
    return false;
}

uint64_t avifDecoderMemory(uint32_t width, uint32_t height, uint32_t depth, int chromaSamplesPerFour,
                           bool alpha)
{
    uint64_t pixels = uint64_t(width) * height;
    uint64_t sampleBytes = depth > 8 ? 2 : 1;
    // Per four pixels: four luma samples, chromaSamplesPerFour chroma samples (8 for 4:4:4,
    // 4 for 4:2:2, 2 for 4:2:0, 0 for monochrome), four alpha samples.
    uint64_t planes = (pixels * uint64_t(4 + chromaSamplesPerFour + (alpha ? 4 : 0)) + 3) / 4 * sampleBytes;
    // And 1 MB for the AV1 decoder's own state and tables.
    return pixels * 4 + planes * 2 + (uint64_t(1) << 20);
}

namespace {

std::string damaged(const std::string &why)
{
    return "is a damaged AVIF (" + why + ")";
}

struct DecoderDestroy {
    void operator()(avifDecoder *d) const { avifDecoderDestroy(d); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDestroy>;

// A decoder over the bytes, its container parsed: one thread, no metadata kept, and none of the
// strict checks of the file's conformance (missing pixel information, odd clean apertures)
// that other readers do not make either. Not ok, with no decoder, when the parse fails.
Result<Decoder> parsed(const unsigned char *data, size_t size)
{
    Result<Decoder> result;
    std::string &error = result.problem.what;
    Decoder d(avifDecoderCreate());
    if (!d) {
        error = "the AVIF decoder cannot start";
        return result;
    }
    d->maxThreads = 1;
    d->ignoreExif = AVIF_TRUE;
    d->ignoreXMP = AVIF_TRUE;
    d->strictFlags = AVIF_STRICT_DISABLED;
    avifResult r = avifDecoderSetIOMemory(d.get(), data, size);
    if (r == AVIF_RESULT_OK)
        r = avifDecoderParse(d.get());
    if (r != AVIF_RESULT_OK) {
        // libavif refuses a declared size past its own limits before anything is decoded.
        if (strstr(d->diag.error, "dimensions are too large"))
            error = "is an AVIF whose size passes libavif's limit of 16384x16384 pixels (" +
                    std::string(d->diag.error) + ")";
        else
            error = damaged(d->diag.error[0] ? d->diag.error : avifResultToString(r));
        return result;
    }
    result.value = std::move(d);
    result.ok = true;
    return result;
}

int chromaSamplesPerFour(avifPixelFormat format)
{
    switch (format) {
    case AVIF_PIXEL_FORMAT_YUV444:
        return 8;
    case AVIF_PIXEL_FORMAT_YUV422:
        return 4;
    case AVIF_PIXEL_FORMAT_YUV400:
        return 0;
    default:
        return 2;
    }
}

uint64_t memoryOf(const avifDecoder &d)
{
    const avifImage &i = *d.image;
    return avifDecoderMemory(i.width, i.height, i.depth, chromaSamplesPerFour(i.yuvFormat), d.alphaPresent);
}

}  // namespace

Result<AvifHeader> readAvifHeader(const unsigned char *data, size_t size)
{
    Result<AvifHeader> result;
    Result<Decoder> d = parsed(data, size);
    if (!d.ok) {
        result.problem = d.problem;
        return result;
    }
    result.value.width = d.value->image->width;
    result.value.height = d.value->image->height;
    result.value.decoderMemory = memoryOf(*d.value);
    result.ok = true;
    return result;
}

Result<std::vector<unsigned char>> decodeAvif(const unsigned char *data, size_t size, uint32_t width,
                                              uint32_t height, size_t maxMemory)
{
    Result<std::vector<unsigned char>> result;
    std::string &error = result.problem.what;
    std::vector<unsigned char> &rgba = result.value;
    Result<Decoder> parse = parsed(data, size);
    if (!parse.ok) {
        result.problem = parse.problem;
        return result;
    }
    const Decoder &d = parse.value;
    if (d->image->width != width || d->image->height != height) {
        error = "its header changed between two reads";
        return result;
    }
    uint64_t memory = memoryOf(*d);
    if (memory > maxMemory) {
        error = "is an AVIF of " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels that needs more than the " + std::to_string(maxMemory >> 20) +
                " MB left for its decoder";
        return result;
    }
    // The first picture (of a sequence, the first frame).
    avifResult r = avifDecoderNextImage(d.get());
    if (r != AVIF_RESULT_OK) {
        error = damaged(d->diag.error[0] ? d->diag.error : avifResultToString(r));
        return result;
    }
    const avifImage *image = d->image;
    if (image->width != width || image->height != height) {
        error = damaged("its picture's size is not the one its container declares");
        return result;
    }
    rgba.resize(size_t(width) * size_t(height) * 4);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    // libavif's own conversion with bilinear chroma upsampling, never libyuv's: libyuv rounds
    // differently (and is in one libavif build but not in another), so a picture comes out the
    // same on every build.
    rgb.chromaUpsampling = AVIF_CHROMA_UPSAMPLING_BILINEAR;
    rgb.avoidLibYUV = AVIF_TRUE;
    rgb.pixels = rgba.data();
    rgb.rowBytes = width * 4;
    r = avifImageYUVToRGB(image, &rgb);
    if (r != AVIF_RESULT_OK) {
        rgba = std::vector<unsigned char>();
        error = damaged(std::string("its colours do not convert: ") + avifResultToString(r));
        return result;
    }
    result.ok = true;
    return result;
}
