/*
 * Matches 24-bit colours to palette entries by squared RGB distance, either by scanning a range or
 * through a table built beforehand. The table's constructor works out which entries can win in
 * each cell and packs their indices into one array; find() then measures only the entries of the
 * colour's cell. The table keeps the palette pointer, so the array must outlive it and stay
 * unchanged.
 */
#include "texels.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>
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
    // The strict comparison below keeps the lowest index on a tie; an empty range returns first.
    for (int i = first; i <= last; i++) {
        int d = squaredDistance(rgb, palette[i]);
        if (d < bestDistance)
            best = i, bestDistance = d;
    }
    return best;
}

NearestTable::NearestTable(const colour *p, int firstIndex, int lastIndex)
    : palette(p), first(firstIndex), cellStart(cells + 1, 0)
{
    // An entry can be the nearest to some point of a cell only if its least distance to the
    // cell is at most the greatest distance from the cell to the entry that is farthest from
    // none of it: the smallest of the entries' greatest distances.
    std::vector<std::vector<unsigned char>> lists(cells);
    for (int cell = 0; cell < cells; cell++) {
        int lo[3] = {(cell >> 10 & 31) * 8, (cell >> 5 & 31) * 8, (cell & 31) * 8};
        std::vector<int> least(size_t(lastIndex - firstIndex + 1));
        int bound = INT32_MAX;
        for (int i = firstIndex; i <= lastIndex; i++) {
            const unsigned char c[3] = {p[i].red, p[i].green, p[i].blue};
            int dmin = 0, dmax = 0;
            for (int k = 0; k < 3; k++) {
                // For a cell side 64..71, a component of 60 gives out 4 and far 11; one of 66 lies
                // inside, so out is 0 and far 5.
                int below = lo[k] - c[k], above = c[k] - (lo[k] + 7);
                int out = below > 0 ? below : above > 0 ? above : 0;
                int far = std::max(std::abs(c[k] - lo[k]), std::abs(c[k] - (lo[k] + 7)));
                dmin += out * out;
                dmax += far * far;
            }
            least[size_t(i - firstIndex)] = dmin;
            bound = std::min(bound, dmax);
        }
        // Entries equal to the bound stay, since they may tie for nearest. Indices must fit in a
        // byte, 0 to 255.
        for (int i = firstIndex; i <= lastIndex; i++)
            if (least[size_t(i - firstIndex)] <= bound)
                lists[size_t(cell)].push_back(static_cast<unsigned char>(i));
    }
    for (int cell = 0; cell < cells; cell++) {
        candidates.insert(candidates.end(), lists[size_t(cell)].begin(), lists[size_t(cell)].end());
        cellStart[size_t(cell) + 1] = uint32_t(candidates.size());
    }
}

int NearestTable::find(uint32_t rgb) const
{
    // Must pack bits as the constructor unpacks them: 0xFF8040 gives 31, 16, 8, hence cell 32264.
    int cell = int((rgb >> 19 & 31) << 10 | (rgb >> 11 & 31) << 5 | (rgb >> 3 & 31));
    int best = first, bestDistance = INT32_MAX;
    for (uint32_t k = cellStart[size_t(cell)]; k < cellStart[size_t(cell) + 1]; k++) {
        int i = candidates[k];
        int d = squaredDistance(rgb, palette[i]);
        if (d < bestDistance || (d == bestDistance && i < best))
            best = i, bestDistance = d;
    }
    return best;
}

}  // namespace gltfimport
