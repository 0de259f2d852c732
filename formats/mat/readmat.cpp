#include "readmat.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "read3do.h"  // getInt

// Material file, for N entries:
//   0 skipped (8), 8 type, 12 N, 16 skipped (60), 76 N entries of 40 bytes (none when N <= 0),
//   76 + 40N width, 80 + 40N height, 84 + 40N skipped (16),
//   100 + 40N width * height pixel indices, row after row, then further images. What the
//   texture does not use is kept in the record as it is.
const char nonTextureNote[] = "Non-texure mat file.";

Result<MatPtr> parseMAT(const unsigned char *data, size_t size)
{
    Cursor c = makeCursor(data, size);
    Result<MatPtr> result;

    skipBytes(c, 8, "the file header");
    int32_t type = getInt(c, "the material type");
    if (!c.failed && type != 2)
        result.notes.push_back({"", nonTextureNote});
    int32_t num = getInt(c, "the entry count");
    skipBytes(c, 60, "the material header");
    const unsigned char *entries = c.p;
    if (num > 0 && countFits(c, num, 40, "entry count"))
        skipBytes(c, size_t(num) * 40, "the skipped entries");

    int32_t width = getInt(c, "the image width");
    int32_t height = getInt(c, "the image height");
    if (!c.failed && width < 0)
        failCursor(c, "image width " + std::to_string(width) + " is negative");
    if (!c.failed && height < 0)
        failCursor(c, "image height " + std::to_string(height) + " is negative");
    // The texture takes 4 bytes per pixel, and its byte count must fit a signed 32-bit integer.
    // Any two 32-bit sides multiply without overflow in 64 bits, and four times the product of
    // two sides that are not negative fits in 64 unsigned bits.
    int64_t numPixels = int64_t(width) * int64_t(height);
    if (!c.failed && numPixels > INT32_MAX / 4)
        failCursor(c, "image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is too large: its texture would take " +
                          std::to_string(uint64_t(numPixels) * 4) + " bytes, more than " +
                          std::to_string(INT32_MAX));
    const unsigned char *sizeTail = c.p;
    skipBytes(c, 16, "the image header");
    // The pixels must all be in the file before their buffer is sized by the declared count.
    if (!need(c, size_t(numPixels), "the pixel indices")) {
        result.problem.what = c.error;
        return result;
    }

    MatPtr owned(createMAT());
    MAT *mat = owned.get();
    mat->width = width;
    mat->height = height;
    mat->indices = static_cast<unsigned char *>(allocZeroed(size_t(numPixels), "readMAT"));
    if (numPixels > 0)
        memcpy(mat->indices, c.p, size_t(numPixels));
    // Everything else as it is: the header, the entries, the bytes after the size and whatever
    // follows the first image (a material may hold several).
    memcpy(mat->header, data, 76);
    if (num > 0) {
        mat->numEntries = num;
        mat->entries = static_cast<unsigned char *>(allocZeroed(size_t(num) * 40, "readMAT"));
        memcpy(mat->entries, entries, size_t(num) * 40);
    }
    memcpy(mat->sizeTail, sizeTail, 16);
    const unsigned char *after = c.p + size_t(numPixels);
    if (after < c.end) {
        mat->numAfter = size_t(c.end - after);
        mat->after = static_cast<unsigned char *>(allocZeroed(mat->numAfter, "readMAT"));
        memcpy(mat->after, after, mat->numAfter);
    }
    result.value = std::move(owned);
    result.ok = true;
    return result;
}
