#include "icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

struct Point {
    double x, y;
};

// One visible face of the cube: the parallelogram origin + u * edgeU + v * edgeV for u and v in
// [0, 1], in a unit square whose y grows downwards.
struct Face {
    Point origin, edgeU, edgeV;
    unsigned char light[3];  // the colour of the lighter checker squares
    unsigned char dark[3];   // and of the darker ones
};

// The cube's outline is a hexagon: top corner (0.5, 0.05), the near vertical edge from the
// centre (0.5, 0.52) down to (0.5, 0.98), the side corners at x 0.08 and 0.92. The top is lit
// most, the right side least, as if the light came from the upper left.
const Face faces[] = {
    {{0.08, 0.285}, {0.42, -0.235}, {0.42, 0.235}, {176, 226, 146}, {150, 204, 122}},  // top
    {{0.08, 0.285}, {0.42, 0.235}, {0.0, 0.46}, {72, 160, 128}, {56, 138, 110}},       // left
    {{0.5, 0.52}, {0.42, -0.235}, {0.0, 0.46}, {40, 104, 98}, {30, 86, 82}},           // right
};
const unsigned char outline[3] = {18, 40, 38};

// The colour of the cube at point p, or false outside it.
bool colourAt(Point p, int size, unsigned char rgb[3])
{
    // Outline width in the unit square: one pixel on the small icon, a pixel and a half above.
    double lineWidth = (size >= 32 ? 1.5 : 1.0) / size;
    for (const Face &f : faces) {
        double det = f.edgeU.x * f.edgeV.y - f.edgeU.y * f.edgeV.x;
        double dx = p.x - f.origin.x, dy = p.y - f.origin.y;
        double u = (dx * f.edgeV.y - dy * f.edgeV.x) / det;
        double v = (f.edgeU.x * dy - f.edgeU.y * dx) / det;
        if (u < 0 || u > 1 || v < 0 || v > 1)
            continue;
        // Distances to the face's edges: along edgeV's direction to the u edges, and so on.
        double area = std::fabs(det);
        double toU = std::min(u, 1 - u) * area / std::hypot(f.edgeV.x, f.edgeV.y);
        double toV = std::min(v, 1 - v) * area / std::hypot(f.edgeU.x, f.edgeU.y);
        const unsigned char *c;
        if (std::min(toU, toV) < lineWidth)
            c = outline;
        else if (size < 32)
            c = f.light;  // a checker of 2-pixel squares would only flicker
        else
            c = (int(u * 4) + int(v * 4)) % 2 ? f.dark : f.light;
        std::copy(c, c + 3, rgb);
        return true;
    }
    return false;
}

// value as a little-endian number of 2 or 4 bytes.
void putLE(std::vector<unsigned char> &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back((unsigned char)(value >> (8 * i)));
}

}  // namespace

std::vector<unsigned char> drawIcon(int size)
{
    const int samples = 4;  // per pixel and direction
    std::vector<unsigned char> rgba(size_t(size) * size * 4);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            int covered = 0;
            int sum[3] = {0, 0, 0};
            for (int sy = 0; sy < samples; sy++) {
                for (int sx = 0; sx < samples; sx++) {
                    Point p = {(x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size};
                    unsigned char rgb[3];
                    if (!colourAt(p, size, rgb))
                        continue;
                    covered++;
                    for (int k = 0; k < 3; k++)
                        sum[k] += rgb[k];
                }
            }
            unsigned char *px = &rgba[(size_t(y) * size + x) * 4];
            for (int k = 0; k < 3 && covered; k++)
                px[k] = (unsigned char)((sum[k] + covered / 2) / covered);
            px[3] = (unsigned char)((covered * 255 + samples * samples / 2) / (samples * samples));
        }
    }
    return rgba;
}

std::vector<unsigned char> writeIconFile()
{
    const int count = int(sizeof iconSizes / sizeof iconSizes[0]);
    std::vector<unsigned char> out;
    putLE(out, 0, 2);
    putLE(out, 1, 2);
    putLE(out, uint32_t(count), 2);

    std::vector<std::vector<unsigned char>> images;
    for (int size : iconSizes) {
        std::vector<unsigned char> rgba = drawIcon(size);
        size_t maskRow = size_t((size + 31) / 32) * 4;
        std::vector<unsigned char> image;
        putLE(image, 40, 4);                      // header size
        putLE(image, uint32_t(size), 4);          // width
        putLE(image, uint32_t(size) * 2, 4);      // height of colours and mask together
        putLE(image, 1, 2);                       // planes
        putLE(image, 32, 2);                      // bits per pixel
        putLE(image, 0, 4);                       // no compression
        putLE(image, uint32_t(size_t(size) * size * 4 + maskRow * size), 4);
        image.insert(image.end(), 16, 0);         // resolution and palette: unused
        for (int y = size - 1; y >= 0; y--) {
            for (int x = 0; x < size; x++) {
                const unsigned char *px = &rgba[(size_t(y) * size + x) * 4];
                image.insert(image.end(), {px[2], px[1], px[0], px[3]});
            }
        }
        for (int y = size - 1; y >= 0; y--) {
            std::vector<unsigned char> row(maskRow, 0);
            for (int x = 0; x < size; x++)
                if (rgba[(size_t(y) * size + x) * 4 + 3] == 0)
                    row[size_t(x) / 8] |= (unsigned char)(0x80 >> (x % 8));
            image.insert(image.end(), row.begin(), row.end());
        }
        images.push_back(image);
    }

    uint32_t offset = uint32_t(6 + 16 * count);
    for (size_t i = 0; i < images.size(); i++) {
        int size = iconSizes[i];
        out.push_back((unsigned char)size);
        out.push_back((unsigned char)size);
        out.push_back(0);  // not a palette image
        out.push_back(0);
        putLE(out, 1, 2);
        putLE(out, 32, 2);
        putLE(out, uint32_t(images[i].size()), 4);
        putLE(out, offset, 4);
        offset += uint32_t(images[i].size());
    }
    for (const auto &image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}
