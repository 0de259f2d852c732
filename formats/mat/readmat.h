// Reader of MAT material files.
//
// parseMAT is the core: it reads a whole file held in memory, checks every read against the
// input, and never prints or ends the process, except when memory runs out. The viewer's
// readMAT (viewer/readfiles.h) opens the file and turns a refusal into a message and exit
// status 1.
//
// Ownership: the material returned belongs to the caller (the owning pointer frees it).
#pragma once

#include <cstddef>

#include "result.h"
#include "structs.h"

// The note parseMAT gives a material whose type word was read and is not 2 (the material is
// read all the same); the viewer shows it as it is.
extern const char nonTextureNote[];

// Reads one material: the material when ok, else its problem (what is wrong, with its byte
// offset, path left empty). Refused: a file that ends before the last declared pixel, a count of
// skipped entries that runs past the file, a negative width or height, and a size whose byte
// count as a texture (width * height * 4) does not fit a signed 32-bit integer. The note of a
// type word that is not 2 comes with a refusal too, when the word was read.
Result<MatPtr> parseMAT(const unsigned char *data, size_t size);
