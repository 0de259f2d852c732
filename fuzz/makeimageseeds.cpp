// Writes the seed corpora of the texture decoder's fuzz target and of the WebP and AVIF readers'
// targets: small pictures of every kind the decoder reads (PNG of every colour type and bit
// depth, interlaced, JPEG baseline, progressive and grey, WebP and AVIF), named "valid-...", and
// ones it must refuse (other formats, damaged tables, too many scans, cut files), named
// "refused-...".
//
//     makeimageseeds <folder>      fills <folder>/image, <folder>/webp and <folder>/avif
//
// Run it on fuzz/corpus after changing it, and commit the result.
#include <cstdio>
#include <filesystem>
#include <string>

#include "gamefiles.h"
#include "imagewrite.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>((i * 31 + seed * 17 + (i / 7) * 5) & 0xFF);
    return b;
}

std::vector<unsigned char> withText(const std::string &head, size_t tail)
{
    std::vector<unsigned char> b(head.begin(), head.end());
    b.insert(b.end(), tail, 0x41);
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: makeimageseeds FOLDER\n");
        return 2;
    }
    fs::path folder = fs::path(argv[1]) / "image";
    fs::create_directories(folder);
    auto put = [&](const std::string &name, const std::vector<unsigned char> &bytes) {
        if (!writeBytesFile((folder / name).string(), bytes)) {
            fprintf(stderr, "makeimageseeds: cannot write %s\n", name.c_str());
            exit(1);
        }
    };
    // PNG colour types: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
    struct Png {
        const char *name;
        int depth, type;
        bool interlaced;
    };
    const Png pngs[] = {
        {"valid-grey-1bit.png", 1, 0, false},     {"valid-grey-4bit.png", 4, 0, false},
        {"valid-grey-16bit.png", 16, 0, false},   {"valid-rgb-8bit.png", 8, 2, false},
        {"valid-rgb-16bit.png", 16, 2, false},    {"valid-palette-2bit.png", 2, 3, false},
        {"valid-palette-8bit.png", 8, 3, false},  {"valid-grey-alpha.png", 8, 4, false},
        {"valid-rgba-8bit.png", 8, 6, false},     {"valid-rgba-16bit-interlaced.png", 16, 6, true},
        {"valid-rgb-interlaced.png", 8, 2, true},
    };
    std::vector<unsigned char> palette = pattern(256 * 3, 9);
    for (const Png &p : pngs) {
        int w = 13, h = 9;
        std::vector<unsigned char> rows = pattern(pngRowBytes(w, p.depth, p.type) * size_t(h), unsigned(p.depth + p.type));
        std::vector<unsigned char> entries;
        if (p.type == 3)
            entries.assign(palette.begin(), palette.begin() + (long(1) << p.depth) * 3);
        put(p.name, pngBytesRaw(w, h, p.depth, p.type, p.interlaced, rows, entries));
    }
    std::vector<unsigned char> rgb = pattern(24 * 16 * 3, 3);
    std::vector<unsigned char> baseline = jpegBytes(24, 16, rgb, 85);
    put("valid-baseline.jpg", baseline);
    put("valid-progressive.jpg", jpegBytes(24, 16, rgb, 85, true));
    std::vector<unsigned char> grey = pattern(16 * 16, 5);
    std::vector<unsigned char> many = jpegBytesOfManyScans(16, 16, grey);
    put("refused-190-scans.jpg", many);

    std::vector<unsigned char> rgba = pattern(8 * 8 * 4, 1);
    std::vector<unsigned char> png = pngBytes(8, 8, rgba);
    put("refused-cut-in-pixels.png", std::vector<unsigned char>(png.begin(), png.end() - 20));
    std::vector<unsigned char> cutJpeg(baseline.begin(), baseline.begin() + long(baseline.size() / 2));
    put("refused-cut-in-scan.jpg", cutJpeg);
    std::vector<unsigned char> huffman = baseline;
    for (size_t i = 2; i + 21 < huffman.size(); i++)
        if (huffman[i] == 0xFF && huffman[i + 1] == 0xC4) {
            for (size_t k = 0; k < 16; k++)
                huffman[i + 5 + k] = 0xFF;
            break;
        }
    put("refused-huffman-counts.jpg", huffman);
    put("refused-pgm-16bit.pgm", withText("P5\n4 4\n65535\n", 32));
    put("refused-radiance.hdr", withText("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n", 64));
    put("refused-gif.gif", withText("GIF89a\x04\x00\x04\x00\x80\x00\x00", 40));
    put("refused-bmp.bmp", withText("BM", 120));
    put("refused-psd.psd", withText("8BPS", 80));

    // WebP and AVIF, each in a folder of its own for its reader's target and a few in the
    // texture decoder's: lossless and lossy, with and without alpha, cut and damaged.
    std::vector<unsigned char> small = pattern(12 * 10 * 4, 4);
    for (size_t i = 3; i < small.size(); i += 8)
        small[i] = 255;  // half the pixels opaque, the rest of every alpha
    std::vector<unsigned char> opaque = small;
    for (size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    struct Kind {
        const char *folder, *name;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> lossless = webpBytes(12, 10, small, true);
    std::vector<unsigned char> avif = avifBytes(12, 10, opaque, false, false, 70);
    const Kind kinds[] = {
        {"webp", "valid-lossless.webp", lossless},
        {"webp", "valid-lossy.webp", webpBytes(12, 10, opaque, false, 75)},
        {"webp", "valid-lossy-alpha.webp", webpBytes(12, 10, small, false, 60)},
        {"webp", "refused-cut.webp", std::vector<unsigned char>(lossless.begin(), lossless.end() - 9)},
        {"avif", "valid-lossy.avif", avif},
        {"avif", "valid-lossless-alpha.avif", avifBytes(12, 10, small, true, true)},
        {"avif", "valid-lossy-alpha.avif", avifBytes(12, 10, small, false, true, 50)},
        {"avif", "refused-cut.avif", std::vector<unsigned char>(avif.begin(), avif.end() - 12)},
    };
    for (const Kind &k : kinds) {
        fs::path dir = fs::path(argv[1]) / k.folder;
        fs::create_directories(dir);
        if (!writeBytesFile((dir / k.name).string(), k.bytes)) {
            fprintf(stderr, "makeimageseeds: cannot write %s\n", k.name);
            exit(1);
        }
        if (std::string(k.name).compare(0, 6, "valid-") == 0 && std::string(k.name).find("alpha") == std::string::npos)
            put(k.name, k.bytes);
    }
    return 0;
}
