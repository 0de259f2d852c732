// The builder of RGBA textures from a material's colour indices and a colormap: no GL and no
// files, so the drawing, the export and the pictures all build their textures the same way.
//
// Ownership: a TEXTURE goes into a model's textures list and is freed with the model (or with
// freeTEXTURE). makeTEXTURE neither changes nor keeps the colormap or the material it is given.
#pragma once

#include "structs.h"

// Fills pixels, width * height * 4 bytes, with the colours of the material's indices: red, green
// and blue from the palette, alpha 0 for index 0 and 255 for every other index.
void buildTexturePixels(const CMP *cmp, const MAT *mat, unsigned char *pixels);

// Builds the RGBA texture of a material with a colormap. Never returns null.
TEXTURE *makeTEXTURE(const CMP *cmp, const MAT *mat);
