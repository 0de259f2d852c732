#include "texels.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace gltfimport {

Rgba scaleDown(const Rgba &in, int width, int height)
{
    Rgba out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; y++) {
        size_t y0 = size_t(y) * size_t(in.height) / size_t(height);
        size_t y1 = std::max(y0 + 1, size_t(y + 1) * size_t(in.height) / size_t(height));
        for (int x = 0; x < width; x++) {
            size_t x0 = size_t(x) * size_t(in.width) / size_t(width);
            size_t x1 = std::max(x0 + 1, size_t(x + 1) * size_t(in.width) / size_t(width));
            double sum[4] = {0, 0, 0, 0};
            double n = 0;
            for (size_t sy = y0; sy < y1; sy++)
                for (size_t sx = x0; sx < x1; sx++) {
                    const unsigned char *p = &in.pixels[(sy * size_t(in.width) + sx) * 4];
                    double a = p[3] / 255.0;
                    sum[0] += p[0] * a, sum[1] += p[1] * a, sum[2] += p[2] * a, sum[3] += p[3];
                    n += 1;
                }
            unsigned char *q = &out.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            double alpha = sum[3] / n;
            for (int c = 0; c < 3; c++)
                q[c] = alpha > 0 ? static_cast<unsigned char>(std::lround(
                                       std::min(255.0, sum[c] / (alpha / 255.0) / n)))
                                 : 0;
            q[3] = static_cast<unsigned char>(std::lround(alpha));
        }
    }
    return out;
}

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
