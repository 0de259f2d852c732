// The writer of MAT materials: the header with its type word and count of skipped entries, the
// size, then the colormap indices as given, whatever the size says.
#pragma once

#include <cstdint>

#include "bytes.h"

struct MatDesc {
    int32_t type = 2;
    int32_t num = 0;  // entries of 40 bytes before the size; max(num, 0) of them are written
    int32_t width = 0;
    int32_t height = 0;
    Bytes indices = {};    // written as given, whatever width and height say
    // The stretches a reader steps over, written when they have their length (else fill):
    Bytes header = {};    // bytes 0 to 75 (type and num in it are written from the fields above)
    Bytes entries = {};   // 40 * num
    Bytes sizeTail = {};  // 16 after width and height
    Bytes after = {};     // after the indices (further images), written as given
};

Bytes writeMAT(const MatDesc &mat, unsigned char fill = 0x5A);
