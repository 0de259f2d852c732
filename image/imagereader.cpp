#include "imagereader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cmath>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "avifread.h"
#include "webpread.h"

namespace {

const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool isPng(const unsigned char *data, size_t size)
{
    return size >= 8 && memcmp(data, pngSignature, 8) == 0;
}

// Start of image, then the first marker's 0xFF.
bool isJpeg(const unsigned char *data, size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

uint32_t bigEndian32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// ---------------------------------------------------------------------------------------------
// Scaling down as the rows arrive: output pixel (x, y) is the box of source columns
// [x * w / W, (x + 1) * w / W) and rows [y * h / H, (y + 1) * h / H), which tile the source
// exactly since W <= w and H <= h. Colours are summed weighted by alpha, in integers: a whole
// 8192 x 8192 picture in one box sums to at most 2^26 * 255 * 255 < 2^42.

struct RowScaler {
    uint32_t sourceWidth = 0, sourceHeight = 0;
    RgbaImage *out = nullptr;
    bool same = false;                 // no scaling: rows are copied as they are
    std::vector<uint32_t> columnStart;  // W + 1 boundaries in source columns
    std::vector<uint64_t> sums;         // per output pixel: red, green, blue weighted, alpha
    uint32_t sourceRow = 0;
    int outputRow = 0;
    uint32_t bandStart = 0, bandEnd = 0;

    uint32_t rowBoundary(int y) const
    {
        return uint32_t(uint64_t(uint32_t(y)) * sourceHeight / uint32_t(out->height));
    }

    // Allocates everything it will need: nothing grows once rows arrive.
    void start(uint32_t width, uint32_t height, RgbaImage &image)
    {
        sourceWidth = width;
        sourceHeight = height;
        out = &image;
        same = uint32_t(image.width) == width && uint32_t(image.height) == height;
        image.pixels.assign(size_t(image.width) * size_t(image.height) * 4, 0);
        if (same)
            return;
        columnStart.resize(size_t(image.width) + 1);
        for (size_t x = 0; x <= size_t(image.width); x++)
            columnStart[x] = uint32_t(uint64_t(x) * width / uint32_t(image.width));
        sums.assign(size_t(image.width) * 4, 0);
        bandStart = 0;
        bandEnd = rowBoundary(1);
    }

    // One source row of sourceWidth RGBA pixels, in order from the top.
    void addRow(const unsigned char *row)
    {
        if (same) {
            memcpy(out->pixels.data() + size_t(sourceRow) * size_t(sourceWidth) * 4, row,
                   size_t(sourceWidth) * 4);
            sourceRow++;
            return;
        }
        for (size_t x = 0; x < size_t(out->width); x++) {
            uint64_t *s = &sums[x * 4];
            for (uint32_t sx = columnStart[x]; sx < columnStart[x + 1]; sx++) {
                const unsigned char *p = row + size_t(sx) * 4;
                uint64_t a = p[3];
                s[0] += p[0] * a, s[1] += p[1] * a, s[2] += p[2] * a, s[3] += a;
            }
        }
        sourceRow++;
        if (sourceRow < bandEnd)
            return;
        // The band of rows of this output row is complete.
        uint64_t rows = bandEnd - bandStart;
        unsigned char *q = out->pixels.data() + size_t(outputRow) * size_t(out->width) * 4;
        for (size_t x = 0; x < size_t(out->width); x++, q += 4) {
            uint64_t *s = &sums[x * 4];
            uint64_t n = rows * (columnStart[x + 1] - columnStart[x]);
            for (int c = 0; c < 3; c++)
                q[c] = s[3] ? static_cast<unsigned char>((s[c] + s[3] / 2) / s[3]) : 0;
            q[3] = static_cast<unsigned char>((s[3] + n / 2) / n);
            s[0] = s[1] = s[2] = s[3] = 0;
        }
        outputRow++;
        bandStart = bandEnd;
        bandEnd = outputRow < out->height ? rowBoundary(outputRow + 1) : sourceHeight;
    }

    bool complete() const { return sourceRow == sourceHeight; }
};

// ---------------------------------------------------------------------------------------------
// PNG through libpng. Its errors come back by a long jump into the one function that set it;
// that function holds no object of its own with a destructor, and every buffer it fills was
// allocated before the jump was set.

struct PngState {
    const unsigned char *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    char message[200] = "";
    png_structp png = nullptr;
    png_infop info = nullptr;
};

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto *s = static_cast<PngState *>(png_get_io_ptr(png));
    if (length > s->size - s->position)
        png_error(png, "the file is cut short");
    memcpy(out, s->data + s->position, length);
    s->position += length;
}

void pngFail(png_structp png, png_const_charp message)
{
    auto *s = static_cast<PngState *>(png_get_error_ptr(png));
    snprintf(s->message, sizeof s->message, "%s", message ? message : "damaged");
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

struct PngDecode {
    PngState state;
    RowScaler scaler;
    std::vector<unsigned char> row;    // one source row, RGBA
    std::vector<unsigned char> whole;  // the whole picture, for an interlaced one
    std::vector<png_bytep> rows;
    const ImageLimits *limits = nullptr;
    RgbaImage *out = nullptr;
    std::string problem;  // a refusal of our own, outside libpng's errors
};

// Sets up libpng and reads the header; true when the rows can be read.
bool pngStart(PngDecode &d, uint32_t width, uint32_t height)
{
    png_structp png = d.state.png;
    png_infop info = d.state.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, width, height);
    // The chunks the import has no use for (text, colour profiles, suggested palettes,
    // calibrations, EXIF) and unknown ones are passed over unread: libpng would otherwise
    // allocate and clear a buffer of the length a chunk claims before reading it, and a length
    // past the limit below is only a warning to it, so that a file of a few bytes could claim
    // gigabytes.
    static const png_byte unused[] = "iCCP\0iTXt\0pCAL\0sCAL\0sPLT\0tEXt\0zTXt\0eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, int(sizeof unused / 5));
    png_set_chunk_malloc_max(png, png_alloc_size_t(8) << 20);
    png_set_chunk_cache_max(png, 1000);
    png_set_read_fn(png, &d.state, pngRead);
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, colourType, interlace;
    png_get_IHDR(png, info, &w, &h, &depth, &colourType, &interlace, nullptr, nullptr);
    if (w != width || h != height) {
        d.problem = "its header changed between two reads";
        return false;
    }
    png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) {
        d.problem = "its pixels do not come out as 8-bit RGBA";
        return false;
    }
    return true;
}

bool pngRows(PngDecode &d, bool interlaced)
{
    png_structp png = d.state.png;
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (interlaced) {
        png_read_image(png, d.rows.data());
        for (png_bytep r : d.rows)
            d.scaler.addRow(r);
    } else {
        for (uint32_t y = 0; y < d.scaler.sourceHeight; y++) {
            png_read_row(png, d.row.data(), nullptr);
            d.scaler.addRow(d.row.data());
        }
    }
    // The chunks after the pixels up to the end chunk: a file cut short is refused even when
    // its pixels are all there.
    png_read_end(png, nullptr);
    return true;
}

bool decodePng(const unsigned char *data, size_t size, const ImageHeader &header, int width,
               int height, const ImageLimits &limits, RgbaImage &out, std::string &error)
{
    PngDecode d;
    d.state.data = data;
    d.state.size = size;
    d.limits = &limits;
    d.out = &out;
    d.state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.state, pngFail, pngWarn);
    if (!d.state.png) {
        error = "the PNG decoder cannot start";
        return false;
    }
    d.state.info = png_create_info_struct(d.state.png);
    if (!d.state.info) {
        png_destroy_read_struct(&d.state.png, nullptr, nullptr);
        error = "the PNG decoder cannot start";
        return false;
    }
    bool ok = pngStart(d, header.width, header.height);
    bool interlaced = ok && png_get_interlace_type(d.state.png, d.state.info) != PNG_INTERLACE_NONE;
    if (ok) {
        size_t rowBytes = size_t(header.width) * 4;
        if (interlaced) {
            // The seven passes fill every row more than once: the picture is held whole.
            if (size_t(header.height) > limits.maxMemory / rowBytes) {
                ok = false;
                d.problem = "an interlaced PNG of " + std::to_string(header.width) + "x" +
                            std::to_string(header.height) + " pixels needs more than the " +
                            std::to_string(limits.maxMemory >> 20) + " MB the decoder may use";
            } else {
                d.whole.resize(rowBytes * header.height);
                d.rows.resize(header.height);
                for (size_t y = 0; y < header.height; y++)
                    d.rows[y] = d.whole.data() + y * rowBytes;
            }
        } else {
            d.row.resize(rowBytes);
        }
        out.width = width;
        out.height = height;
        if (ok) {
            d.scaler.start(header.width, header.height, out);
            ok = pngRows(d, interlaced);
        }
    }
    png_destroy_read_struct(&d.state.png, &d.state.info, nullptr);
    if (!ok || !d.scaler.complete()) {
        error = !d.problem.empty() ? d.problem
                                   : std::string("is a damaged PNG (") +
                                         (d.state.message[0] ? d.state.message : "unknown") + ")";
        out = RgbaImage();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// JPEG through libjpeg-turbo. Its error manager's exit and its warnings (corrupt data, which it
// would otherwise fill in with grey) jump back to the one function that set the jump; so does
// its progress monitor when the file has more scans than allowed (the defence of djpeg
// -maxscans against progressive files of thousands of empty scans).

struct JpegState {
    jpeg_error_mgr errors;  // first: libjpeg hands this pointer to the callbacks
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    jpeg_progress_mgr progress;
    int maxScans = 0;
    bool tooManyScans = false;
    jpeg_decompress_struct cinfo;
};

void jpegFail(j_common_ptr cinfo)
{
    auto *s = reinterpret_cast<JpegState *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, s->message);
    longjmp(s->jump, 1);
}

void jpegMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        jpegFail(cinfo);  // a warning: the data is corrupt
}

void jpegProgress(j_common_ptr cinfo)
{
    auto *s = reinterpret_cast<JpegState *>(cinfo->err);
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > s->maxScans) {
        s->tooManyScans = true;
        longjmp(s->jump, 1);
    }
}

void jpegSetUp(JpegState &s, const unsigned char *data, size_t size, const ImageLimits &limits)
{
    s.cinfo.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = jpegFail;
    s.errors.emit_message = jpegMessage;
    s.maxScans = limits.maxScans;
    s.progress.progress_monitor = jpegProgress;
    jpeg_create_decompress(&s.cinfo);
    s.cinfo.progress = &s.progress;
    s.cinfo.mem->max_memory_to_use = long(std::min<size_t>(limits.maxMemory, size_t(LONG_MAX)));
    jpeg_mem_src(&s.cinfo, data, static_cast<unsigned long>(size));
}

bool jpegHeader(JpegState &s)
{
    if (setjmp(s.jump))
        return false;
    return jpeg_read_header(&s.cinfo, TRUE) == JPEG_HEADER_OK;
}

struct JpegDecode {
    JpegState state;
    RowScaler scaler;
    std::vector<unsigned char> row;
    std::string problem;
    bool cmyk = false;  // rows come as CMYK (of a CMYK or YCCK file) and are made RGBA here
};

// A row of CMYK pixels made RGBA in place. The Adobe programs, which mark their files so, store
// the channels inverted (255 is no ink); without the mark, 255 is full ink.
void cmykToRgba(unsigned char *row, size_t pixels, bool inverted)
{
    for (size_t i = 0; i < pixels; i++) {
        unsigned char *p = row + i * 4;
        unsigned k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; c++) {
            unsigned ink = inverted ? p[c] : 255u - p[c];
            p[c] = static_cast<unsigned char>((ink * k + 127) / 255);
        }
        p[3] = 255;
    }
}

// Starts the decompression at the smallest of libjpeg's scales (n / 8) that is still at least
// width x height; true when the rows can be read.
bool jpegStart(JpegDecode &d, int width, int height)
{
    jpeg_decompress_struct &c = d.state.cinfo;
    if (setjmp(d.state.jump))
        return false;
    // libjpeg makes RGB of YCbCr, RGB and grey; of YCCK it makes CMYK, which is made RGB here.
    d.cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    c.out_color_space = d.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    for (unsigned n = 1; n <= 8; n++) {
        c.scale_num = n;
        c.scale_denom = 8;
        jpeg_calc_output_dimensions(&c);
        if (c.output_width >= unsigned(width) && c.output_height >= unsigned(height))
            break;
    }
    jpeg_start_decompress(&c);
    if (c.output_components != 4 || c.output_width < unsigned(width) || c.output_height < unsigned(height)) {
        d.problem = "its pixels do not come out as RGBA";
        return false;
    }
    return true;
}

bool jpegRows(JpegDecode &d)
{
    jpeg_decompress_struct &c = d.state.cinfo;
    if (setjmp(d.state.jump))
        return false;
    JSAMPROW rows[1] = {d.row.data()};
    while (c.output_scanline < c.output_height) {
        if (jpeg_read_scanlines(&c, rows, 1) != 1) {
            d.problem = "is a damaged JPEG (its rows end early)";
            return false;
        }
        if (d.cmyk)
            cmykToRgba(d.row.data(), c.output_width, c.saw_Adobe_marker);
        d.scaler.addRow(d.row.data());
    }
    jpeg_finish_decompress(&c);
    return true;
}

std::string jpegProblem(const JpegState &s, const ImageLimits &limits)
{
    if (s.tooManyScans)
        return "is a JPEG of more than " + std::to_string(limits.maxScans) + " scans";
    // The memory manager refuses the whole-image buffers of a progressive or multi-scan file
    // past max_memory_to_use: it has no backing store to spill them to.
    if (s.message[0] && (s.errors.msg_code == JERR_NO_BACKING_STORE || s.errors.msg_code == JERR_OUT_OF_MEMORY))
        return "is a JPEG that needs more than the " + std::to_string(limits.maxMemory >> 20) +
               " MB left for its decoder";
    return std::string("is a damaged JPEG (") + (s.message[0] ? s.message : "unknown") + ")";
}

bool readJpegHeader(const unsigned char *data, size_t size, const ImageLimits &limits,
                    ImageHeader &header, std::string &error)
{
    JpegState s;
    jpegSetUp(s, data, size, limits);
    bool ok = jpegHeader(s);
    if (ok) {
        header.kind = ImageKind::jpeg;
        header.width = s.cinfo.image_width;
        header.height = s.cinfo.image_height;
    }
    jpeg_destroy_decompress(&s.cinfo);
    if (!ok)
        error = jpegProblem(s, limits);
    return ok;
}

bool decodeJpeg(const unsigned char *data, size_t size, const ImageHeader &header, int width,
                int height, const ImageLimits &limits, RgbaImage &out, std::string &error)
{
    JpegDecode d;
    jpegSetUp(d.state, data, size, limits);
    bool ok = jpegHeader(d.state);
    if (ok && (d.state.cinfo.image_width != header.width || d.state.cinfo.image_height != header.height)) {
        ok = false;
        d.problem = "its header changed between two reads";
    }
    ok = ok && jpegStart(d, width, height);
    if (ok) {
        jpeg_decompress_struct &c = d.state.cinfo;
        d.row.resize(size_t(c.output_width) * 4);
        out.width = width;
        out.height = height;
        d.scaler.start(c.output_width, c.output_height, out);
        ok = jpegRows(d);
    }
    jpeg_destroy_decompress(&d.state.cinfo);
    if (!ok || !d.scaler.complete()) {
        error = !d.problem.empty() ? d.problem : jpegProblem(d.state, limits);
        out = RgbaImage();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// WebP and AVIF: their libraries decode the whole picture at once (webpread.h, avifread.h),
// which is then brought down to the size asked for row by row as the others are.

bool scaleWhole(const std::vector<unsigned char> &whole, const ImageHeader &header, int width,
                int height, RgbaImage &out)
{
    out.width = width;
    out.height = height;
    RowScaler scaler;
    scaler.start(header.width, header.height, out);
    size_t rowBytes = size_t(header.width) * 4;
    for (size_t y = 0; y < header.height; y++)
        scaler.addRow(whole.data() + y * rowBytes);
    return scaler.complete();
}

bool decodeWhole(const unsigned char *data, size_t size, const ImageHeader &header, int width,
                 int height, const ImageLimits &limits, RgbaImage &out, std::string &error)
{
    Result<std::vector<unsigned char>> decoded =
        header.kind == ImageKind::webp
            ? decodeWebp(data, size, header.width, header.height, limits.maxMemory)
            : decodeAvif(data, size, header.width, header.height, limits.maxMemory);
    bool ok = decoded.ok;
    if (!ok)
        error = decoded.problem.what;
    if (ok && !scaleWhole(decoded.value, header, width, height, out)) {
        ok = false;
        error = "its pixels do not fill its size";
    }
    if (!ok)
        out = RgbaImage();
    return ok;
}

const char *kindName(ImageKind kind)
{
    switch (kind) {
    case ImageKind::png:
        return "PNG";
    case ImageKind::jpeg:
        return "JPEG";
    case ImageKind::webp:
        return "WebP";
    default:
        return "AVIF";
    }
}

// The declared kind and size, checked against limits (readImageHeader's work).
bool readHeader(const unsigned char *data, size_t size, const ImageLimits &limits, ImageHeader &header,
                std::string &error)
{
    header = ImageHeader();
    if (size > size_t(0xFFFFFFFFu)) {
        error = "is larger than the decoder reads";
        return false;
    }
    if (isPng(data, size)) {
        // Signature, then the IHDR chunk: length 13, "IHDR", width, height (big-endian), ...
        if (size < 8 + 8 + 13 + 4) {
            error = "is a damaged PNG (its header is cut short)";
            return false;
        }
        if (bigEndian32(data + 8) != 13 || memcmp(data + 12, "IHDR", 4) != 0) {
            error = "is a damaged PNG (it does not start with its header)";
            return false;
        }
        header.kind = ImageKind::png;
        header.width = bigEndian32(data + 16);
        header.height = bigEndian32(data + 20);
    } else if (isJpeg(data, size)) {
        if (!readJpegHeader(data, size, limits, header, error))
            return false;
    } else if (isWebp(data, size)) {
        header.kind = ImageKind::webp;
        Result<WebpSize> webp = readWebpSize(data, size);
        if (!webp.ok) {
            error = webp.problem.what;
            return false;
        }
        header.width = webp.value.width;
        header.height = webp.value.height;
    } else if (isAvif(data, size)) {
        header.kind = ImageKind::avif;
        Result<AvifHeader> avif = readAvifHeader(data, size);
        if (!avif.ok) {
            error = avif.problem.what;
            return false;
        }
        header.width = avif.value.width;
        header.height = avif.value.height;
    } else {
        error = "is no PNG, JPEG, WebP or AVIF picture";
        return false;
    }
    const char *kind = kindName(header.kind);
    uint64_t pixels = uint64_t(header.width) * header.height;
    if (pixels == 0) {
        error = std::string(header.kind == ImageKind::avif ? "is an " : "is a ") + kind + " of no pixels";
        return false;
    }
    // A PNG's deflate stream expands at most about 1032 times, and a pixel takes at least one
    // bit: no more pixels than that from this many bytes.
    if (pixels > limits.maxPixels || header.width > uint32_t(INT32_MAX) ||
        header.height > uint32_t(INT32_MAX) ||
        (header.kind == ImageKind::png && pixels / 8 / 1032 > size)) {
        error = "declares " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                " pixels, more than its " + std::to_string(size) + " bytes or the limit of " +
                std::to_string(limits.maxPixels) + " pixels allow";
        return false;
    }
    return true;
}

// The picture at width x height (decodeImage's work).
bool decodeAt(const unsigned char *data, size_t size, int width, int height, const ImageLimits &limits,
              RgbaImage &out, std::string &error)
{
    out = RgbaImage();
    ImageHeader header;
    if (!readHeader(data, size, limits, header, error))
        return false;
    if (width < 1 || height < 1 || uint32_t(width) > header.width || uint32_t(height) > header.height) {
        error = "cannot be decoded at " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels";
        return false;
    }
    if (header.kind == ImageKind::png)
        return decodePng(data, size, header, width, height, limits, out, error);
    if (header.kind == ImageKind::webp || header.kind == ImageKind::avif)
        return decodeWhole(data, size, header, width, height, limits, out, error);
    return decodeJpeg(data, size, header, width, height, limits, out, error);
}

}  // namespace

Result<ImageHeader> readImageHeader(const unsigned char *data, size_t size, const ImageLimits &limits)
{
    Result<ImageHeader> result;
    result.ok = readHeader(data, size, limits, result.value, result.problem.what);
    return result;
}

Result<RgbaImage> decodeImage(const unsigned char *data, size_t size, int width, int height,
                              const ImageLimits &limits)
{
    Result<RgbaImage> result;
    result.ok = decodeAt(data, size, width, height, limits, result.value, result.problem.what);
    if (!result.ok)
        result.value = RgbaImage();
    return result;
}

void fitPixels(uint32_t width, uint32_t height, size_t maxPixels, int &outWidth, int &outHeight)
{
    uint64_t pixels = uint64_t(width) * height;
    if (pixels <= maxPixels) {
        outWidth = int(width);
        outHeight = int(height);
        return;
    }
    double s = std::sqrt(double(maxPixels) / double(pixels));
    uint64_t w = std::max<uint64_t>(1, uint64_t(width * s)), h = std::max<uint64_t>(1, uint64_t(height * s));
    while (w * h > maxPixels)
        (w > h ? w : h)--;
    outWidth = int(std::min<uint64_t>(w, width));
    outHeight = int(std::min<uint64_t>(h, height));
}

Result<DecodedTexture> decodeTexture(const unsigned char *data, size_t size, const ImageLimits &limits,
                                     size_t maxPixels)
{
    Result<DecodedTexture> result;
    ImageHeader &header = result.value.header;
    if (!readHeader(data, size, limits, header, result.problem.what))
        return result;
    int width, height;
    fitPixels(header.width, header.height, maxPixels, width, height);
    result.ok = decodeAt(data, size, width, height, limits, result.value.image, result.problem.what);
    if (!result.ok)
        result.value.image = RgbaImage();
    return result;
}
