/*
 * Splits a colormap held in memory into the header, palette and trailing tables of one CMP record,
 * copying whatever part of each the input holds.
 */
#include "readcmp.h"

#include <cstring>

Result<CmpPtr> parseCMP(const unsigned char *data, size_t size)
{
    Result<CmpPtr> result;
    result.value.reset(createCMP());
    result.ok = true;
    CMP *cmp = result.value.get();
    cmp->size = size;
    if (size > 0)
        memcpy(cmp->header, data, size < cmpPaletteOffset ? size : cmpPaletteOffset);
    // This test also keeps the unsigned subtraction below from wrapping; 1000 input bytes leave
    // 1000 - 64 - 768 = 168 for the tables.
    if (size > cmpPaletteOffset + cmpPaletteBytes) {
        cmp->numTables = size - cmpPaletteOffset - cmpPaletteBytes;
        cmp->tables = static_cast<unsigned char *>(allocZeroed(cmp->numTables, "readCMP"));
        memcpy(cmp->tables, data + cmpPaletteOffset + cmpPaletteBytes, cmp->numTables);
    }
    if (size <= cmpPaletteOffset)
        return result;
    size_t have = size - cmpPaletteOffset;
    if (have > cmpPaletteBytes)
        have = cmpPaletteBytes;
    const unsigned char *p = data + cmpPaletteOffset;
    // Byte 5 goes to entry 5 / 3 = 1, channel 5 % 3 = 2, its blue.
    for (size_t i = 0; i < have; i++) {
        colour &entry = cmp->pallette[i / 3];
        switch (i % 3) {
        case 0: entry.red = p[i]; break;
        case 1: entry.green = p[i]; break;
        default: entry.blue = p[i]; break;
        }
    }
    return result;
}
