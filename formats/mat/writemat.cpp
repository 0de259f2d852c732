/*
 * Builds the file front to back in one buffer; a skipped stretch whose length is wrong becomes
 * fill of the full length, so the fields after it keep their offsets.
 */
#include "writemat.h"

// Bytes [from, from + count) of stretch when it holds all of them, else count fill bytes.
static void putPart(Bytes &out, const Bytes &stretch, size_t size, size_t from, size_t count,
                    unsigned char fill)
{
    if (stretch.size() == size)
        out.insert(out.end(), stretch.begin() + long(from), stretch.begin() + long(from + count));
    else
        putFill(out, count, fill);
}

Bytes writeMAT(const MatDesc &mat, unsigned char fill)
{
    Bytes out;
    putPart(out, mat.header, 76, 0, 8, fill);
    putInt(out, mat.type);
    putInt(out, mat.num);
    putPart(out, mat.header, 76, 16, 60, fill);
    // A negative num is still written above, but converted to size_t here it would become a huge
    // count.
    if (mat.num > 0)
        putPart(out, mat.entries, 40 * size_t(mat.num), 0, 40 * size_t(mat.num), fill);
    putInt(out, mat.width);
    putInt(out, mat.height);
    putPart(out, mat.sizeTail, 16, 0, 16, fill);
    out.insert(out.end(), mat.indices.begin(), mat.indices.end());
    out.insert(out.end(), mat.after.begin(), mat.after.end());
    return out;
}
