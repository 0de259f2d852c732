// Reader of MAT material files.
//
// parseMAT is the core: it reads a whole file held in memory, checks every read against the
// input, and never prints or ends the process, except when memory runs out. The viewer's
// readMAT (viewer/readfiles.h) opens the file and turns a refusal into a message and exit
// status 1.
//
// Ownership: the material returned belongs to the caller, who frees it with freeMAT.
#pragma once

#include <cstddef>
#include <string>

#include "structs.h"

struct MatResult {
    MAT *mat;           // the material, or null when it was refused
    bool nonTexture;    // the type word was read and is not 2; the material is read all the same
    std::string error;  // what is wrong, with its byte offset, when mat is null
};

// Reads one material. Refused: a file that ends before the last declared pixel, a count of
// skipped entries that runs past the file, a negative width or height, and a size whose byte
// count as a texture (width * height * 4) does not fit a signed 32-bit integer.
MatResult parseMAT(const unsigned char *data, size_t size);
