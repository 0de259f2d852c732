// Reader of CMP colormap files.
//
// parseCMP is the core: it reads a file held in memory and never prints or ends the process,
// except when memory runs out. The viewer's readCMP (viewer/readfiles.h) opens the file.
//
// Ownership: the colormap returned belongs to the caller, who frees it with freeCMP.
#pragma once

#include <cstddef>

#include "structs.h"

// Colormap file: 0 skipped (64), 64 the 256 colours as red, green, blue bytes, entry 0 first.
// Nothing after offset 832 is read, so a reader of a file needs no more than its first 832 bytes.
const size_t cmpPaletteOffset = 64;
const size_t cmpPaletteBytes = 256 * 3;

// Reads a colormap. Never fails: palette bytes that the input does not hold stay 0.
CMP *parseCMP(const unsigned char *data, size_t size);
