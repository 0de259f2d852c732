// Readers of CMP colormap and MAT material files, and the builder of RGBA textures from them.
//
// parseCMP and parseMAT are the cores: they read a whole file held in memory, check every read
// against the input, and never print or end the process, except when memory runs out.
// readCMP and readMAT are the layers the viewer calls: they open the file and turn a failure into
// a message on standard output and exit status 1.
//
// Ownership: every record returned belongs to the caller. A CMP is freed with freeCMP, a MAT with
// freeMAT; a TEXTURE goes into a model's textures list and is freed with the model. makeTEXTURE
// neither changes nor keeps the colormap or the material it is given.
#pragma once

#include <cstddef>
#include <string>

#include "structs.h"

// Reads a colormap. Never fails: palette bytes that the input does not hold stay 0.
CMP *parseCMP(const unsigned char *data, size_t size);

struct MatResult {
    MAT *mat;           // the material, or null when it was refused
    bool nonTexture;    // the type word was read and is not 2; the material is read all the same
    std::string error;  // what is wrong, with its byte offset, when mat is null
};

// Reads one material. Refused: a file that ends before the last declared pixel, a count of
// skipped entries that runs past the file, a negative width or height, and a size whose byte
// count as a texture (width * height * 4) does not fit a signed 32-bit integer.
MatResult parseMAT(const unsigned char *data, size_t size);

// Fills pixels, width * height * 4 bytes, with the colours of the material's indices: red, green
// and blue from the palette, alpha 0 for index 0 and 255 for every other index.
void buildTexturePixels(const CMP *cmp, const MAT *mat, unsigned char *pixels);

// Opens and reads a colormap file. A file that cannot be opened or is not a regular file prints
// "Could not open <path>" and ends the process with status 1.
CMP *readCMP(const char *filename);

// Opens and reads a material file. A file that cannot be opened or is not a regular file prints
// "Could not open <path>", a refused one "<path>: damaged material file: <what is wrong>"; both
// end the process with status 1. A type other than 2 prints "Non-texure mat file." first, and reading goes on.
MAT *readMAT(const char *filename);

// Builds the RGBA texture of a material with a colormap. Never returns null.
TEXTURE *makeTEXTURE(const CMP *cmp, const MAT *mat);
