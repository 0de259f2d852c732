#include "texels.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace gltfimport {

int squaredDistance(uint32_t a, colour b)
{
    int dr = int(a >> 16 & 255) - b.red, dg = int(a >> 8 & 255) - b.green, db = int(a & 255) - b.blue;
    return dr * dr + dg * dg + db * db;
}

int nearest(uint32_t rgb, const colour *palette, int first, int last)
{
    int best = first, bestDistance = INT32_MAX;
    for (int i = first; i <= last; i++) {
        int d = squaredDistance(rgb, palette[i]);
        if (d < bestDistance)
            best = i, bestDistance = d;
    }
    return best;
}

}  // namespace gltfimport
