// Texels and the palette: the materials made of decoded images (imagereader.h), and the nearest
// colour of a palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "values.h"

namespace gltfimport {

enum class AlphaMode { opaque, mask, blend };

// One material of the model: what it is made of, then its texels once built.
struct MaterialKey {
    int image;            // -1 for a solid colour
    double factor[4];     // base colour factor
    AlphaMode mode;
    double cutoff;

    bool operator<(const MaterialKey &o) const
    {
        return std::tie(image, factor[0], factor[1], factor[2], factor[3], mode, cutoff) <
               std::tie(o.image, o.factor[0], o.factor[1], o.factor[2], o.factor[3], o.mode, o.cutoff);
    }
};

struct MaterialOut {
    MaterialKey key;
    std::string wantedName;
    std::string fileName;
    int gltfMaterial = -1;  // the glTF material it was first made for
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;         // 0xRRGGBB per texel, rows bottom to top (the MAT's order)
    std::vector<unsigned char> clear;  // 1 where the texel is see-through
};

const size_t solidSide = 4;

int squaredDistance(uint32_t a, colour b);

// The nearest of palette[first..last], the lowest index on a tie.
int nearest(uint32_t rgb, const colour *palette, int first, int last);

// The nearest of palette[first..last] for any colour in constant time: the colour cube is cut
// into 32^3 cells of 8^3 colours, and each cell keeps the few entries that can be the nearest to
// some colour in it. Finds what nearest() finds, the lowest index on a tie.
struct NearestTable {
    NearestTable(const colour *palette, int first, int last);
    int find(uint32_t rgb) const;

    static const int cells = 32 * 32 * 32;
    const colour *palette;
    int first;
    std::vector<uint32_t> cellStart;       // cells + 1 offsets into candidates
    std::vector<unsigned char> candidates;
};

}  // namespace gltfimport
