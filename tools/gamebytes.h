// What the game's own files hold where the viewer reads nothing, for the sample data: per record
// a few words of small counts, flags and reals that differ from record to record, bytes left after
// the zero of some name fields (the rest of an older, longer name), bytes after the last node of
// some models, normals with the negative zeros a modelling tool leaves, materials with several
// images and header fields, colormaps with their light tables after the palette. The same bytes
// come out on every run.
#pragma once

#include <array>
#include <cstdint>

#include "gamefiles.h"

// Fills every stretch of model that the model reader steps over; seed tells models apart.
void fillModelStretches(ModelDesc &model, uint32_t seed);

// Gives mat its header fields, its 40-byte entries and, for some seeds, further images after the
// first (half its size each, as smaller copies of it).
void fillMaterialStretches(MatDesc &mat, uint32_t seed);

// A colormap file: a header with its fields, the palette, then 64 light levels of 256 indices.
Bytes colormapFile(const std::array<colour, 256> &pallette, uint32_t seed);
