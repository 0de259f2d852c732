// Reader of CMP colormap files.
//
// parseCMP is the core: it reads a file held in memory and never prints or ends the process,
// except when memory runs out. The viewer's readCMP (viewer/readfiles.h) opens the file.
//
// Ownership: the colormap returned belongs to the caller (the owning pointer frees it).
#pragma once

#include <cstddef>

#include "result.h"
#include "structs.h"

// Colormap file: 0 header (64), 64 the 256 colours as red, green, blue bytes, entry 0 first,
// 832 further tables; the header and the tables are kept in the record as they are.
// The palette ends at offset 832, so a reader that only draws needs no more than the first 832
// bytes of a file.
const size_t cmpPaletteOffset = 64;
const size_t cmpPaletteBytes = 256 * 3;

// Reads a colormap. Always ok: palette bytes that the input does not hold stay 0.
Result<CmpPtr> parseCMP(const unsigned char *data, size_t size);
