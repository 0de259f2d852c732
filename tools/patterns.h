// Colormaps and material images for the sample data.
//
// A colormap is sixteen ramps of sixteen shades: index 16 * ramp + shade, shade 0 darkest. The
// ramps have fixed roles (the body colour, the trim, skin, metal, lights...), so one material
// image serves every colormap and each colormap gives it its own colours. Index 0, the first
// shade of the grey ramp, is transparent in every material; painters use it only for holes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gamefiles.h"

enum Ramp : int {
    grey = 0,    // shade 0 of this ramp is index 0: transparent
    primary,     // the main body colour
    secondary,   // trim and clothing
    accent,      // emblems, plumes, markings
    skin,
    metal,
    dark,        // leather, rubber, shadow
    glow,        // lamps, eyes, crystals
    hair,        // hair, fur, feathers
    wood,
    glass,
    stone,
    rust,
    bone,
    foliage,
    cloth        // a second clothing colour
};

const int numRamps = 16;
const unsigned char transparent = 0;

inline unsigned char shadeOf(Ramp ramp, int shade)
{
    if (shade < 0)
        shade = 0;
    if (shade > 15)
        shade = 15;
    if (ramp == grey && shade == 0)
        shade = 1;  // index 0 is kept for holes
    return static_cast<unsigned char>(16 * ramp + shade);
}

// The base colour of each ramp, 0xRRGGBB; the shades run from dark through it to a highlight.
using RampColours = std::array<uint32_t, numRamps>;

std::array<colour, 256> makePallette(const RampColours &ramps);

// An image of colormap indices, row 0 at the bottom as the renderer maps it.
struct IndexImage {
    int width, height;
    Bytes indices;
    IndexImage(int w, int h) : width(w), height(h), indices(size_t(w) * size_t(h), shadeOf(grey, 8)) {}
    unsigned char &at(int x, int y)
    {
        return indices[size_t(wrap(y, height)) * size_t(width) + size_t(wrap(x, width))];
    }
    static int wrap(int a, int n) { return ((a % n) + n) % n; }
};

MatDesc toMat(const IndexImage &image);

// A repeatable integer hash for noise: the same inputs give the same value on every run.
uint32_t hashMix(uint32_t a, uint32_t b = 0, uint32_t c = 0);
uint32_t hashName(const std::string &name);

// Painters. Each covers the whole image or draws over what is there; shades are 0 to 15.
void paintFill(IndexImage &img, Ramp ramp, int shade, int noise = 0, uint32_t seed = 1);
void paintStripes(IndexImage &img, Ramp a, Ramp b, int period, bool vertical, int shade = 9);
void paintChecks(IndexImage &img, Ramp a, Ramp b, int cell, int shade = 9);
void paintPlates(IndexImage &img, Ramp ramp, int plate, int shade = 9);       // panel lines and rivets
void paintGrille(IndexImage &img, Ramp frame, int bar, int hole, bool vertical); // index-0 slots
void paintHoneycomb(IndexImage &img, Ramp frame, int cell);                   // a web of index-0 cells
// Armour plates with an index-0 eye slit over rows slitBottom to slitTop - 1 and the middle
// slitWidth columns.
void paintVisor(IndexImage &img, Ramp shell, int slitBottom, int slitTop, int slitWidth);
// A head all round: eyes, brows, nose and mouth at the front on the base ramp, hair over the top
// and the back.
void paintFace(IndexImage &img, Ramp base, Ramp eyes, bool beard);
void paintBricks(IndexImage &img, Ramp ramp, int brickWidth, int brickHeight);
void paintScales(IndexImage &img, Ramp a, Ramp b, int size);
void paintGrain(IndexImage &img, Ramp ramp, uint32_t seed);                   // wood grain
void paintFur(IndexImage &img, Ramp ramp, uint32_t seed);
void paintRings(IndexImage &img, Ramp a, Ramp b, int period);                 // concentric rings
void paintBand(IndexImage &img, Ramp ramp, int shade, int fromRow, int toRow);
void paintWindows(IndexImage &img, Ramp light, int columns, int rows);              // lit panes
void paintPatches(IndexImage &img, Ramp ramp, int cell, uint32_t seed);    // light patches on a hide
void paintRecolour(IndexImage &img, Ramp from, Ramp to);                    // same shades, other ramp
void paintTatters(IndexImage &img, int width);                               // index-0 notches along row 0
void paintEmblem(IndexImage &img, Ramp ramp, int shade);                      // a diamond in the middle
