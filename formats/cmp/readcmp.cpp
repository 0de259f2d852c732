#include "readcmp.h"

CMP *parseCMP(const unsigned char *data, size_t size)
{
    CMP *cmp = createCMP();
    if (size <= cmpPaletteOffset)
        return cmp;
    size_t have = size - cmpPaletteOffset;
    if (have > cmpPaletteBytes)
        have = cmpPaletteBytes;
    const unsigned char *p = data + cmpPaletteOffset;
    for (size_t i = 0; i < have; i++) {
        colour &entry = cmp->pallette[i / 3];
        switch (i % 3) {
        case 0: entry.red = p[i]; break;
        case 1: entry.green = p[i]; break;
        default: entry.blue = p[i]; break;
        }
    }
    return cmp;
}
