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
    //
    // Both distances are sums over the three axes, so each axis's part is made once per cell
    // coordinate (32 of them) and entry, and the cells are walked red, green, blue, the sum of
    // red and green made once per row of 32 cells.
    const size_t n = size_t(lastIndex - firstIndex + 1);
    std::vector<int> nearPart(3 * 32 * n), farPart(3 * 32 * n);
    for (int k = 0; k < 3; k++)
        for (int at = 0; at < 32; at++)
            for (size_t i = 0; i < n; i++) {
                const colour &e = p[size_t(firstIndex) + i];
                int c = k == 0 ? e.red : k == 1 ? e.green : e.blue;
                int lo = at * 8;
                int below = lo - c, above = c - (lo + 7);
                int out = below > 0 ? below : above > 0 ? above : 0;
                int far = std::max(std::abs(c - lo), std::abs(c - (lo + 7)));
                nearPart[(size_t(k) * 32 + size_t(at)) * n + i] = out * out;
                farPart[(size_t(k) * 32 + size_t(at)) * n + i] = far * far;
            }
    std::vector<int> nearRG(n), farRG(n), least(n);
    for (int r = 0; r < 32; r++)
        for (int g = 0; g < 32; g++) {
            const int *nr = &nearPart[size_t(r) * n], *ng = &nearPart[(32 + size_t(g)) * n];
            const int *fr = &farPart[size_t(r) * n], *fg = &farPart[(32 + size_t(g)) * n];
            for (size_t i = 0; i < n; i++) {
                nearRG[i] = nr[i] + ng[i];
                farRG[i] = fr[i] + fg[i];
            }
            for (int b = 0; b < 32; b++) {
                const int *nb = &nearPart[(64 + size_t(b)) * n], *fb = &farPart[(64 + size_t(b)) * n];
                int bound = INT32_MAX;
                for (size_t i = 0; i < n; i++) {
                    least[i] = nearRG[i] + nb[i];
                    bound = std::min(bound, farRG[i] + fb[i]);
                }
                for (size_t i = 0; i < n; i++)
                    if (least[i] <= bound)
                        candidates.push_back(static_cast<unsigned char>(size_t(firstIndex) + i));
                cellStart[size_t(r << 10 | g << 5 | b) + 1] = uint32_t(candidates.size());
            }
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
