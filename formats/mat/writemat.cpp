#include "writemat.h"

Bytes writeMAT(const MatDesc &mat, unsigned char fill)
{
    Bytes out;
    putFill(out, 8, fill);
    putInt(out, mat.type);
    putInt(out, mat.num);
    putFill(out, 60, fill);
    if (mat.num > 0)
        putFill(out, 40 * size_t(mat.num), fill);
    putInt(out, mat.width);
    putInt(out, mat.height);
    putFill(out, 16, fill);
    out.insert(out.end(), mat.indices.begin(), mat.indices.end());
    return out;
}
