#include "webpread.h"

#include <cstring>

#include <webp/decode.h>

namespace {

uint32_t littleEndian32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t littleEndian24(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

std::string damaged(const char *why)
{
    return std::string("is a damaged WebP (") + why + ")";
}

const char *statusWords(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "its decoder ran out of memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "it uses a feature libwebp does not decode";
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED:
        return "the file is cut short";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "its stream is damaged";
    default:
        return "libwebp refuses it";
    }
}

}  // namespace

bool isWebp(const unsigned char *data, size_t size)
{
    return size >= 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0;
}

Result<WebpSize> readWebpSize(const unsigned char *data, size_t size)
{
    Result<WebpSize> result;
    std::string &error = result.problem.what;
    uint32_t &width = result.value.width, &height = result.value.height;
    // RIFF header (12 bytes), then the first chunk: its four-character name, its length
    // (little-endian), its payload. The sizes sit in the payload's first 10 bytes.
    if (!isWebp(data, size) || size < 12 + 8 + 10) {
        error = damaged("its header is cut short");
        return result;
    }
    const unsigned char *chunk = data + 12, *payload = data + 20;
    if (littleEndian32(chunk + 4) < 10) {
        error = damaged("its first chunk is too short for a header");
        return result;
    }
    if (memcmp(chunk, "VP8X", 4) == 0) {
        // Flags (1 byte), 3 reserved, canvas width - 1 and height - 1 in 24 bits each.
        width = littleEndian24(payload + 4) + 1;
        height = littleEndian24(payload + 7) + 1;
    } else if (memcmp(chunk, "VP8 ", 4) == 0) {
        // Frame tag (3 bytes, bit 0 clear for a key frame), start code 9D 01 2A, then width and
        // height in 14 bits each (the top 2 bits are a scale the decoder does not apply).
        if ((payload[0] & 1) != 0 || payload[3] != 0x9D || payload[4] != 0x01 || payload[5] != 0x2A) {
            error = damaged("its lossy stream does not start with a key frame");
            return result;
        }
        width = (uint32_t(payload[6]) | uint32_t(payload[7]) << 8) & 0x3FFF;
        height = (uint32_t(payload[8]) | uint32_t(payload[9]) << 8) & 0x3FFF;
    } else if (memcmp(chunk, "VP8L", 4) == 0) {
        // Signature 0x2F, then width - 1 and height - 1 in 14 bits each, from the lowest bit.
        if (payload[0] != 0x2F) {
            error = damaged("its lossless stream has no signature");
            return result;
        }
        uint32_t bits = littleEndian32(payload + 1);
        width = (bits & 0x3FFF) + 1;
        height = (bits >> 14 & 0x3FFF) + 1;
    } else {
        error = damaged("its first chunk is no VP8, VP8L or VP8X");
        return result;
    }
    result.ok = true;
    return result;
}

uint64_t webpDecoderMemory(uint32_t width, uint32_t height, bool lossless, bool alpha)
{
    uint64_t pixels = uint64_t(width) * height;
    uint64_t picture = pixels * 4;
    // Lossless: the ARGB picture and a cache of 17 rows. Lossy: at most 2 KB per column for the
    // rows of macroblocks, and the alpha plane, itself a lossless stream decoded whole as ARGB
    // (4 bytes a pixel) into the plane kept (1 byte).
    uint64_t own = lossless ? pixels * 4 + uint64_t(width) * 4 * 17 : uint64_t(width) * 2048 + (alpha ? pixels * 5 : 0);
    return picture + own;
}

Result<std::vector<unsigned char>> decodeWebp(const unsigned char *data, size_t size, uint32_t width,
                                              uint32_t height, size_t maxMemory)
{
    Result<std::vector<unsigned char>> result;
    std::string &error = result.problem.what;
    std::vector<unsigned char> &rgba = result.value;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        error = "the WebP decoder cannot start";
        return result;
    }
    VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status != VP8_STATUS_OK) {
        error = damaged(statusWords(status));
        return result;
    }
    const WebPBitstreamFeatures &f = config.input;
    if (f.has_animation) {
        error = "is an animated WebP (the import reads still pictures)";
        return result;
    }
    if (f.width <= 0 || f.height <= 0 || uint32_t(f.width) != width || uint32_t(f.height) != height) {
        error = damaged("its stream's size is not the one its header declares");
        return result;
    }
    uint64_t memory = webpDecoderMemory(width, height, f.format != 1, f.has_alpha != 0);
    if (memory > maxMemory) {
        error = "is a WebP of " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels that needs more than the " + std::to_string(maxMemory >> 20) +
                " MB left for its decoder";
        return result;
    }
    rgba.resize(size_t(width) * size_t(height) * 4);
    // Decoded straight into our buffer; libwebp's own buffers are freed before it returns.
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba.data();
    config.output.u.RGBA.stride = int(size_t(width) * 4);
    config.output.u.RGBA.size = rgba.size();
    status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        rgba = std::vector<unsigned char>();
        error = damaged(statusWords(status));
        return result;
    }
    result.ok = true;
    return result;
}
