/*
 * Paints textures as palette indices, choosing each pixel's ramp and shade from its position by
 * integer arithmetic. Irregularity comes from hashMix instead of a random generator, so the same
 * arguments give the same picture. Some painters cover the whole image; bands, windows, emblems,
 * tatters, patches and recolouring change only part of it and so must come after a base layer. Row
 * 0 is the bottom of the picture. The palette gives each ramp 16 consecutive entries, which lets
 * an index be split into ramp (high four bits) and shade (low four).
 */
#include "patterns.h"

#include <cstdlib>

// Entry 0 is replaced after the loop, so shade 0 of ramp 0 does not keep its computed colour.
std::array<colour, 256> makePallette(const RampColours &ramps)
{
    std::array<colour, 256> pallette{};
    for (int r = 0; r < numRamps; r++) {
        int base[3] = {int(ramps[size_t(r)] >> 16) & 255, int(ramps[size_t(r)] >> 8) & 255,
                       int(ramps[size_t(r)]) & 255};
        // For a base channel of 200, shade 0 gives 200 * 20 / 100 = 40, shade 11 gives 200 and
        // shade 15 gives 200 + 55 * 4 * 14 / 100 = 230. Shade 15 goes 56% of the way to white, so
        // no channel passes 255.
        for (int s = 0; s < 16; s++) {
            int rgb[3];
            for (int k = 0; k < 3; k++) {
                // Shades 0 to 11 darken the base from a fifth of it up to the base itself,
                // shades 12 to 15 lighten it towards white.
                if (s <= 11)
                    rgb[k] = base[k] * (20 + 80 * s / 11) / 100;
                else
                    rgb[k] = base[k] + (255 - base[k]) * (s - 11) * 14 / 100;
            }
            pallette[size_t(16 * r + s)] = {static_cast<unsigned char>(rgb[0]),
                                            static_cast<unsigned char>(rgb[1]),
                                            static_cast<unsigned char>(rgb[2])};
        }
    }
    // Transparent texels blend into their neighbours when textures are scaled down; a dark colour
    // there makes those edges read as outlines.
    pallette[0] = {24, 22, 20};
    return pallette;
}

MatDesc toMat(const IndexImage &image)
{
    MatDesc mat;
    mat.type = 2;
    mat.num = 1;
    mat.width = image.width;
    mat.height = image.height;
    mat.indices = image.indices;
    return mat;
}

// FNV-1a over the twelve bytes of a, b and c, lowest byte first whatever the machine's byte order,
// followed by a final mix.
uint32_t hashMix(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = 2166136261u;
    for (uint32_t v : {a, b, c}) {
        for (int i = 0; i < 4; i++) {
            h ^= (v >> (8 * i)) & 255u;
            h *= 16777619u;
        }
    }
    // Multiplying carries only upwards, so the lowest bit would be a mere parity of the input
    // bytes. Callers take small remainders such as % 2, so the shifts bring high bits down first.
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

uint32_t hashName(const std::string &name)
{
    uint32_t h = 2166136261u;
    // Reading the bytes as unsigned keeps those above 127 from being sign-extended where char is
    // signed, which would change the hash.
    for (unsigned char ch : name) {
        h ^= ch;
        h *= 16777619u;
    }
    return h;
}

void paintFill(IndexImage &img, Ramp ramp, int shade, int noise, uint32_t seed)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // With noise 2 the remainder is 0 to 4 and the jitter -2 to 2; noise 0 gives a flat
            // fill.
            int jitter = noise > 0
                             ? int(hashMix(seed, uint32_t(x), uint32_t(y)) % uint32_t(2 * noise + 1)) - noise
                             : 0;
            img.at(x, y) = shadeOf(ramp, shade + jitter);
        }
}

void paintStripes(IndexImage &img, Ramp a, Ramp b, int period, bool vertical, int shade)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            int along = vertical ? x : y;
            int phase = along % period;
            // An odd period makes the b stripe one pixel wider: 7 gives 3 of a and 4 of b.
            bool first = phase < period / 2;
            // A darker line at each edge of a stripe gives it some relief.
            int edge = (phase == 0 || phase == period / 2) ? -3 : 0;
            img.at(x, y) = shadeOf(first ? a : b, shade + edge);
        }
}

void paintChecks(IndexImage &img, Ramp a, Ramp b, int cell, int shade)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            bool first = ((x / cell) + (y / cell)) % 2 == 0;
            img.at(x, y) = shadeOf(first ? a : b, shade + ((x % cell == 0 || y % cell == 0) ? -2 : 0));
        }
}

void paintPlates(IndexImage &img, Ramp ramp, int plate, int shade)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            int px = x % plate, py = y % plate;
            // Hashing the plate's number, not the pixel's, gives a whole plate one shade offset
            // from -1 to 1.
            int s = shade + int(hashMix(uint32_t(x / plate), uint32_t(y / plate), 7) % 3) - 1;
            // The seam is tested first, so it wins where it meets a lit edge. With plate 16 the
            // rivets sit at 3 and 12 in both directions, four to a plate.
            if (px == 0 || py == 0)
                s = shade - 5;  // seam between plates
            else if (px == plate - 1 || py == plate - 1)
                s = shade + 3;  // lit edge
            else if ((px == 3 || px == plate - 4) && (py == 3 || py == plate - 4))
                s = shade + 5;  // rivet head
            img.at(x, y) = shadeOf(ramp, s);
        }
}

void paintGrille(IndexImage &img, Ramp frame, int bar, int hole, bool vertical)
{
    int period = bar + hole;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // With bar 2 and hole 4, positions 0 and 1 are bar and 2 to 5 open; position 0 is
            // drawn lighter as a highlight.
            int along = (vertical ? x : y) % period;
            bool border = x < bar || y < bar || x >= img.width - bar || y >= img.height - bar;
            if (!border && along >= bar)
                img.at(x, y) = transparent;
            else
                img.at(x, y) = shadeOf(frame, along == 0 ? 12 : 8);
        }
}

void paintHoneycomb(IndexImage &img, Ramp frame, int cell)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // Cells on a brick-like offset grid; the web between them stays solid.
            int row = y / cell;
            // Odd rows move by half a cell: 4 pixels for cell 8, whose openings are 6 by 6.
            int shift = (row % 2) * (cell / 2);
            int cx = (x + shift) % cell, cy = y % cell;
            bool web = cx < 2 || cy < 2;
            bool border = x < 2 || y < 2 || x >= img.width - 2 || y >= img.height - 2;
            img.at(x, y) = (web || border) ? shadeOf(frame, web ? 7 : 10) : transparent;
        }
}

void paintVisor(IndexImage &img, Ramp shell, int slitBottom, int slitTop, int slitWidth)
{
    paintPlates(img, shell, img.width / 2, 10);
    // right is exclusive: width 64 and slit 20 open columns 22 to 41. The rim is drawn one pixel
    // outside the slit, so the slit needs that margin inside the image on all sides.
    int left = (img.width - slitWidth) / 2, right = left + slitWidth;
    for (int y = slitBottom; y < slitTop; y++)
        for (int x = left; x < right; x++)
            img.at(x, y) = transparent;
    // A rim around the slit.
    for (int x = left - 1; x <= right; x++) {
        img.at(x, slitBottom - 1) = shadeOf(shell, 3);
        img.at(x, slitTop) = shadeOf(shell, 14);
    }
}

// Later layers cover earlier ones: skin, features, hair, then beard. At 64 by 64 the eyes are
// centred on columns 27 and 37 of row 35, the mouth is on row 25 and the hair starts at row 47.
void paintFace(IndexImage &img, Ramp base, Ramp eyes, bool beard)
{
    int w = img.width, h = img.height;
    paintFill(img, base, 10, 1, 31);
    // The front of a sphere is the middle of its image: the eyes sit a little above the middle
    // row, about a twelfth of the width to either side of the middle column.
    int cx = w / 2, eyeY = h * 56 / 100, spread = w / 14 + 1;
    for (int side = -1; side <= 1; side += 2) {
        int ex = cx + side * spread;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                img.at(ex + dx, eyeY + dy) = shadeOf(dark, 13);
        img.at(ex, eyeY) = shadeOf(eyes, 8);
        // Minus side points towards the nose for both eyes, so the darker pixel lies on the inner
        // side of each.
        img.at(ex - side, eyeY) = shadeOf(eyes, 5);
        for (int dx = -2; dx <= 2; dx++)
            img.at(ex + dx, eyeY + 3) = shadeOf(hair, 4);  // brow
    }
    for (int dx = -2; dx <= 2; dx++)
        img.at(cx + dx, h * 40 / 100) = shadeOf(base, 4);  // mouth
    img.at(cx, h * 48 / 100) = shadeOf(base, 7);            // nose
    // Hair over the top rows and all round the back.
    for (int y = h * 74 / 100; y < h; y++)
        for (int x = 0; x < w; x++)
            img.at(x, y) = shadeOf(hair, 6 + int(hashMix(uint32_t(x), uint32_t(y), 3) % 4));
    // Only the middle half of the columns stays face; the outer quarters meet at the back when the
    // image wraps round a head.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (x < w / 4 || x >= w * 3 / 4)
                img.at(x, y) = shadeOf(hair, 5 + int(hashMix(uint32_t(x), uint32_t(y), 4) % 4));
    // At 64 by 64 this fills rows 14 to 23 and columns 23 to 41, just below the mouth.
    if (beard)
        for (int y = h * 22 / 100; y < h * 38 / 100; y++)
            for (int x = cx - w / 7; x <= cx + w / 7; x++)
                img.at(x, y) = shadeOf(hair, 11 + int(hashMix(uint32_t(x), uint32_t(y), 5) % 4));
}

void paintBricks(IndexImage &img, Ramp ramp, int brickWidth, int brickHeight)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            int row = y / brickHeight;
            // The same shifted x gives the place within the brick here and the brick's number
            // below, so joints and shades stay aligned. For width 16, joints fall at x 0 and 16 in
            // even rows and at 8 in odd ones.
            int bx = (x + (row % 2) * brickWidth / 2) % brickWidth, by = y % brickHeight;
            int s =
                8 +
                int(hashMix(uint32_t((x + (row % 2) * brickWidth / 2) / brickWidth), uint32_t(row), 9) % 4);
            img.at(x, y) = (bx == 0 || by == 0) ? shadeOf(ramp, 3) : shadeOf(ramp, s);
        }
}

void paintScales(IndexImage &img, Ramp a, Ramp b, int size)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            int row = y / size;
            int sx = (x + (row % 2) * size / 2) % size, sy = y % size;
            // Distance is measured from the middle of the cell's lowest row, giving an arch. For
            // size 8 the limit is 36 / 2 = 18: at sy 4 the rim starts two pixels from the middle,
            // and from sy 5 it fills the row.
            int dx = sx - size / 2, dy = sy;
            bool rim = dx * dx + dy * dy >= (size - 2) * (size - 2) / 2;
            img.at(x, y) = rim ? shadeOf(b, 6) : shadeOf(a, 7 + sy * 6 / size);
        }
}

void paintGrain(IndexImage &img, Ramp ramp, uint32_t seed)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // The offset of 0 to 4 holds for six rows, so the dark lines, six columns apart, bend
            // in steps.
            int wave = int(hashMix(seed, uint32_t(y / 6)) % 5);
            int line = (x + wave + (y % 7 == 0 ? 1 : 0)) % 6;
            img.at(x, y) = shadeOf(ramp, line == 0 ? 5 : 8 + int(hashMix(seed, uint32_t(x)) % 2));
        }
}

void paintFur(IndexImage &img, Ramp ramp, uint32_t seed)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // Short vertical streaks: the noise changes slowly along y.
            uint32_t strand = hashMix(seed, uint32_t(x), uint32_t(y / 4));
            img.at(x, y) = shadeOf(ramp, 6 + int(strand % 6) - (y % 4 == 0 ? 1 : 0));
        }
}

void paintRings(IndexImage &img, Ramp a, Ramp b, int period)
{
    int cx = img.width / 2, cy = img.height / 2;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            int ring = 0;
            // Finds the distance divided by period, rounded down, without a square root: period 4
            // and d2 50 give ring 1, as 16 <= 50 < 64. period must not be 0, or the left side
            // could never pass d2.
            while ((ring + 1) * (ring + 1) * period * period <= d2)
                ring++;
            img.at(x, y) = shadeOf(ring % 2 ? b : a, 8 + ring % 3);
        }
}

// toRow is exclusive, and both limits must lie within the image; an empty range paints nothing.
void paintBand(IndexImage &img, Ramp ramp, int shade, int fromRow, int toRow)
{
    for (int y = fromRow; y < toRow; y++)
        for (int x = 0; x < img.width; x++)
            img.at(x, y) = shadeOf(ramp, shade + ((y == fromRow || y == toRow - 1) ? -3 : 0));
}

void paintWindows(IndexImage &img, Ramp light, int columns, int rows)
{
    // columns and rows must not exceed the image's width and height, since a cell size of 0 would
    // be divided by below.
    int cw = img.width / columns, ch = img.height / rows;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            int wx = x % cw, wy = y % ch;
            // A cell 16 wide and 20 high has its pane at columns 4 to 11 and rows 4 to 14; the
            // pixels around it keep the wall.
            bool pane = wx >= cw / 4 && wx < cw * 3 / 4 && wy >= ch / 5 && wy < ch * 3 / 4;
            if (pane)
                img.at(x, y) = shadeOf(light, 10 + int(hashMix(uint32_t(x / cw), uint32_t(y / ch)) % 5));
        }
}

void paintEmblem(IndexImage &img, Ramp ramp, int shade)
{
    int cx = img.width / 2, cy = img.height / 2, r = img.width / 5;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // The sum of both distances, not the straight line, makes the shape a diamond; d == r
            // is its darker outline.
            int d = std::abs(x - cx) + std::abs(y - cy);
            if (d <= r)
                img.at(x, y) = shadeOf(ramp, d == r ? shade - 4 : shade);
        }
}

void paintTatters(IndexImage &img, int width)
{
    for (int x = 0; x < img.width; x++) {
        int phase = x % width;
        // Width 8 cuts depths 0, 1, 2, 3, 4, 3, 2, 1 upwards from row 0, making a zigzag hem. The
        // image must be at least as high as the deepest cut.
        int depth = phase < width / 2 ? phase : width - phase;
        for (int y = 0; y < depth; y++)
            img.at(x, y) = transparent;
    }
}

void paintPatches(IndexImage &img, Ramp ramp, int cell, uint32_t seed)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            if (hashMix(uint32_t(x / cell), uint32_t(y / cell), seed) % 3 == 0)
                img.at(x, y) = shadeOf(ramp, 11 + int(hashMix(uint32_t(x), uint32_t(y), seed) % 3));
}

void paintRecolour(IndexImage &img, Ramp from, Ramp to)
{
    // Keeps the shade and swaps the ramp: index 53 is ramp 3, shade 5, and becomes shade 5 of the
    // new ramp if from is 3.
    for (unsigned char &index : img.indices)
        if (index >> 4 == from)
            index = shadeOf(to, index & 15);
}
