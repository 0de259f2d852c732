// The import's materials: one per base-colour texture (or colour) used, its image decoded once
// (through imagereader, after its declared size is checked) at the size of a material, and the
// one palette of all of them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include <libimagequant.h>

#include "datauris.h"
#include "importer.h"

namespace fs = std::filesystem;

namespace gltfimport {

namespace {

// Whether the image reader's words say that the bytes are no picture it reads (another kind,
// damaged, empty, an animation, a kind this build does not decode), rather than that a picture
// passes a limit of the import.
bool isNoPicture(const std::string &why)
{
    auto starts = [&](const char *words) { return why.compare(0, strlen(words), words) == 0; };
    return starts("is a damaged") || starts("is no PNG") || starts("is an animated") ||
           starts("is an AVIF, which") ||
           (why.size() > 12 && why.compare(why.size() - 12, 12, "of no pixels") == 0);
}

}  // namespace

bool Importer::materialKeyOf(int gm, MaterialKey &key, int &texCoord)
{
    key = MaterialKey{-1, {1, 1, 1, 1}, AlphaMode::opaque, 0.5};
    texCoord = 0;
    if (gm < 0)
        return true;  // the glTF default material: white, opaque
    if (size_t(gm) >= g.materials.size())
        return fail("material " + std::to_string(gm) + " does not exist");
    const tinygltf::Material &m = g.materials[size_t(gm)];
    const std::vector<double> &f = m.pbrMetallicRoughness.baseColorFactor;
    if (f.size() != 4)
        return fail("material " + std::to_string(gm) + ": its base colour does not have 4 numbers");
    for (int c = 0; c < 4; c++) {
        if (!std::isfinite(f[size_t(c)]))
            return fail("material " + std::to_string(gm) + ": its base colour is not finite");
        key.factor[c] = std::max(0.0, std::min(1.0, f[size_t(c)]));
    }
    key.mode = m.alphaMode == "MASK" ? AlphaMode::mask
               : m.alphaMode == "BLEND" ? AlphaMode::blend
                                        : AlphaMode::opaque;
    key.cutoff = key.mode == AlphaMode::mask && std::isfinite(m.alphaCutoff) ? m.alphaCutoff : 0.5;
    int t = m.pbrMetallicRoughness.baseColorTexture.index;
    if (t >= 0) {
        if (size_t(t) >= g.textures.size())
            return fail("material " + std::to_string(gm) + ": texture " + std::to_string(t) +
                        " does not exist");
        int source = g.textures[size_t(t)].source;
        if (textureImages && textureImages->count(t))
            source = textureImages->at(t);
        if (source < 0 || size_t(source) >= g.images.size())
            return fail("texture " + std::to_string(t) + ": its image " + std::to_string(source) +
                        " does not exist (and it names no WebP or AVIF image the import reads)");
        key.image = sourceImage(source);
        texCoord = m.pbrMetallicRoughness.baseColorTexture.texCoord;
        if (texCoord < 0 || texCoord > 15)
            return fail("material " + std::to_string(gm) + ": texture coordinate set " +
                        std::to_string(texCoord) + " does not exist");
    }
    return true;
}

std::string Importer::materialName(int gm, const MaterialKey &key)
{
    if (gm >= 0 && !fieldText(g.materials[size_t(gm)].name).empty())
        return fieldText(g.materials[size_t(gm)].name);
    if (key.image >= 0) {
        const tinygltf::Image &image = g.images[size_t(key.image)];
        if (!fieldText(image.name).empty())
            return fieldText(image.name);
        std::string uri = fieldText(image.uri);
        if (!uri.empty() && uri.compare(0, 5, "data:") != 0) {
            std::string stem = fs::path(uri).stem().string();
            if (!stem.empty())
                return stem;
        }
    }
    return options.name + "_" + std::to_string(materials.size());
}

bool Importer::useMaterial(int gm, int &index, int &texCoord)
{
    MaterialKey key;
    if (!materialKeyOf(gm, key, texCoord))
        return false;
    auto found = materialIndex.find(key);
    if (found != materialIndex.end()) {
        index = found->second;
        return true;
    }
    MaterialOut m;
    m.key = key;
    m.wantedName = materialName(gm, key);
    m.gltfMaterial = gm;
    if (!buildTexels(m))
        return false;
    index = int(materials.size());
    materialIndex[key] = index;
    materials.push_back(std::move(m));
    return true;
}

// The size of the material made of an image of width x height: no side longer than
// maxMaterialSide and at most maxMaterialPixels texels, in the image's proportions. True when the
// side was what brought it down.
static bool materialSize(uint32_t width, uint32_t height, int &outWidth, int &outHeight)
{
    uint64_t w = width, h = height;
    bool tooLong = w > maxMaterialSide || h > maxMaterialSide;
    if (w >= h && w > maxMaterialSide) {
        h = std::max<uint64_t>(1, h * maxMaterialSide / w);
        w = maxMaterialSide;
    } else if (h > maxMaterialSide) {
        w = std::max<uint64_t>(1, w * maxMaterialSide / h);
        h = maxMaterialSide;
    }
    fitPixels(uint32_t(w), uint32_t(h), maxMaterialPixels, outWidth, outHeight);
    return tooLong && uint64_t(outWidth) == w && uint64_t(outHeight) == h;
}

bool Importer::decodeImage(int i, const RgbaImage *&out)
{
    auto found = decoded.find(i);
    if (found != decoded.end()) {
        out = &found->second;
        return true;
    }
    const tinygltf::Image &image = g.images[size_t(i)];
    std::string at = "image " + std::to_string(i);
    if (!image.uri.empty() && !isDataUri(image.uri))
        at += " (\"" + shown(image.uri) + "\")";
    const unsigned char *bytes = nullptr;
    size_t size = 0;
    imageUnreadable = false;
    if (image.bufferView >= 0) {
        Result<ViewBytes> view = viewBytes(g, image.bufferView);
        if (!view.ok) {
            error = at + ": " + view.problem.what;
            return false;
        }
        bytes = view.value.data;
        size = view.value.length;
    } else {
        auto held = imageBytes.find(i);
        if (held == imageBytes.end() || held->second.empty()) {
            imageUnreadable = true;
            if (imageProblems && imageProblems->count(i))
                return fail(at + ": " + imageProblems->at(i));
            return fail(at + " cannot be read");
        }
        bytes = held->second.data();
        size = held->second.size();
    }
    // The declared size is checked before anything is decoded: no image larger than
    // maxDecodedPixels, and not more than that in all the images together.
    ImageLimits limits;
    limits.maxPixels = maxDecodedPixels;
    Result<ImageHeader> read = readImageHeader(bytes, size, limits);
    if (!read.ok) {
        imageUnreadable = isNoPicture(read.problem.what);
        return fail(at + " " + shown(read.problem.what));
    }
    const ImageHeader &header = read.value;
    uint64_t pixels = uint64_t(header.width) * header.height;
    if (pixels > maxDecodedPixels - decodedPixels)
        return fail(at + " declares " + std::to_string(header.width) + "x" +
                    std::to_string(header.height) + " pixels, more than the import's limit of " +
                    std::to_string(maxDecodedPixels) + " pixels in all images allows");
    decodedPixels += size_t(pixels);
    int width, height;
    bool sideTooLong = materialSize(header.width, header.height, width, height);
    if (!hold(uint64_t(width) * uint64_t(height) * 4, at))
        return false;
    // The decoder's own working memory (a progressive JPEG's coefficients of the whole
    // picture, an interlaced PNG) comes out of what the import has left.
    limits.maxMemory = std::min(limits.maxMemory, options.budget - std::min(heldBytes, options.budget));
    Result<RgbaImage> picture = ::decodeImage(bytes, size, width, height, limits);
    if (!picture.ok) {
        imageUnreadable = isNoPicture(picture.problem.what);
        return fail(at + " " + shown(picture.problem.what));
    }
    RgbaImage &rgba = picture.value;
    if (uint32_t(rgba.width) != header.width || uint32_t(rgba.height) != header.height)
        notes.push_back(at + " of " + std::to_string(header.width) + "x" +
                               std::to_string(header.height) + " texels scaled down to " +
                               std::to_string(rgba.width) + "x" + std::to_string(rgba.height) +
                               (sideTooLong ? ", no side longer than the " + std::to_string(maxMaterialSide) +
                                                  " texels the viewer and render draw"
                                            : ", the largest material the archives hold"));
    out = &(decoded[i] = std::move(rgba));
    return true;
}

bool Importer::buildTexels(MaterialOut &m)
{
    RgbaImage solid;
    const RgbaImage *source = &solid;
    if (m.key.image < 0) {
        solid.width = solid.height = int(solidSide);
        solid.pixels.assign(solidSide * solidSide * 4, 255);
    } else if (unreadableImages.count(m.key.image)) {
        plainTexels(m, solid);
    } else if (!decodeImage(m.key.image, source)) {
        if (!imageUnreadable || options.strict)
            return false;
        // The geometry is worth more than one texture: the materials of this image are drawn
        // in their own colour, with one line naming the image.
        notes.push_back(error + ": its materials are drawn in their base colour instead");
        error.clear();
        unreadableImages.insert(m.key.image);
        plainTexels(m, solid);
    }
    m.width = source->width;
    m.height = source->height;
    size_t n = size_t(m.width) * size_t(m.height);
    // Per texel: its colour (4 bytes), whether it is see-through (1), its index (1).
    if (!hold(uint64_t(n) * 6, "material \"" + shown(m.wantedName) + "\""))
        return false;
    m.rgb.resize(n);
    m.clear.resize(n);
    // The MAT's first row is the bottom row of the picture.
    for (int y = 0; y < m.height; y++)
        for (int x = 0; x < m.width; x++) {
            const unsigned char *p =
                &source->pixels[(size_t(m.height - 1 - y) * size_t(m.width) + size_t(x)) * 4];
            uint32_t c = 0;
            for (int k = 0; k < 3; k++)
                c = c << 8 | uint32_t(std::lround(p[k] * m.key.factor[k]));
            double alpha = p[3] / 255.0 * m.key.factor[3];
            size_t at = size_t(y) * size_t(m.width) + size_t(x);
            m.rgb[at] = c;
            m.clear[at] = m.key.mode != AlphaMode::opaque && alpha < m.key.cutoff;
        }
    return true;
}

void Importer::plainTexels(MaterialOut &m, RgbaImage &solid)
{
    solid.width = solid.height = int(solidSide);
    bool white = m.key.factor[0] == 1 && m.key.factor[1] == 1 && m.key.factor[2] == 1;
    solid.pixels.assign(solidSide * solidSide * 4, 255);
    if (white)
        for (size_t k = 0; k < solid.pixels.size(); k++)
            if (k % 4 != 3)
                solid.pixels[k] = 128;
}

namespace {

using LiqAttr = std::unique_ptr<liq_attr, void (*)(liq_attr *)>;
using LiqHistogram = std::unique_ptr<liq_histogram, void (*)(liq_histogram *)>;
using LiqResult = std::unique_ptr<liq_result, void (*)(liq_result *)>;

colour toColour(uint32_t c)
{
    return colour{static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                  static_cast<unsigned char>(c)};
}

}  // namespace

// One palette for every material, and each material's indices into it, in time linear in the
// texels: the colours are counted in a bit set of all 2^24; when at most 255 are used they are
// the palette, in order of first use; otherwise libimagequant quantises the histogram of all
// materials into 255 colours. A colormap given is the palette as it is. Texels go to their
// nearest entry through a NearestTable, never a search over the distinct colours one by one.
void Importer::makeIndices(std::array<colour, 256> &palette, std::vector<std::vector<unsigned char>> &indices)
{
    indices.assign(materials.size(), {});
    std::vector<uint64_t> seen(size_t(1) << 18);  // one bit per 24-bit colour
    std::vector<uint32_t> order;                    // the first 256 colours in order of first use
    size_t distinct = 0;
    // The colour most see-through texels have, among the first 65536 such colours met.
    std::unordered_map<uint32_t, uint32_t> clearCount;
    for (const MaterialOut &m : materials)
        for (size_t i = 0; i < m.rgb.size(); i++) {
            uint32_t c = m.rgb[i];
            if (m.clear[i]) {
                auto found = clearCount.find(c);
                if (found != clearCount.end())
                    found->second++;
                else if (clearCount.size() < 65536)
                    clearCount.emplace(c, 1);
                continue;
            }
            uint64_t bit = uint64_t(1) << (c & 63);
            if (seen[c >> 6] & bit)
                continue;
            seen[c >> 6] |= bit;
            distinct++;
            if (order.size() < 256)
                order.push_back(c);
        }

    palette = {};
    // Index 0 is never drawn, but filtering blends its colour into the edges of see-through
    // parts: the colour most see-through texels have keeps those edges as they were.
    uint32_t clearColour = 0x181614, most = 0;
    for (const auto &entry : clearCount)
        if (entry.second > most || (entry.second == most && entry.first < clearColour))
            clearColour = entry.first, most = entry.second;
    palette[0] = toColour(clearColour);

    if (!targetColormap && distinct <= 255) {
        std::unordered_map<uint32_t, unsigned char> indexOf;
        for (size_t i = 0; i < order.size(); i++) {
            palette[i + 1] = toColour(order[i]);
            indexOf[order[i]] = static_cast<unsigned char>(i + 1);
        }
        for (size_t k = 0; k < materials.size(); k++) {
            const MaterialOut &m = materials[k];
            indices[k].assign(m.rgb.size(), 0);
            for (size_t i = 0; i < m.rgb.size(); i++)
                if (!m.clear[i])
                    indices[k][i] = indexOf[m.rgb[i]];
        }
        return;
    }

    LiqAttr attr(liq_attr_create(), liq_attr_destroy);
    liq_set_max_colors(attr.get(), 255);
    LiqHistogram histogram(liq_histogram_create(attr.get()), liq_histogram_destroy);
    if (targetColormap) {
        std::copy(targetColormap->pallette, targetColormap->pallette + 256, palette.begin());
    } else {
        // The histogram handed over is the colours' own, gathered into 2^15 cells of 5 bits per
        // channel, each cell at the mean of its texels: libimagequant's own histogram of
        // millions of colours takes it a minute, and cells of 8 levels are finer than the 255
        // colours it chooses can tell apart.
        std::vector<uint64_t> cells(size_t(1) << 17);  // per cell: count, red, green, blue sums
        for (const MaterialOut &m : materials)
            for (size_t i = 0; i < m.rgb.size(); i++) {
                if (m.clear[i])
                    continue;
                uint32_t c = m.rgb[i];
                uint32_t r = c >> 16 & 255, gr = c >> 8 & 255, b = c & 255;
                uint64_t *cell = &cells[size_t((r >> 3) << 10 | (gr >> 3) << 5 | (b >> 3)) * 4];
                cell[0]++, cell[1] += r, cell[2] += gr, cell[3] += b;
            }
        // Handed to libimagequant as a picture of one row, a pixel per cell, each weighted by
        // how many texels its cell holds (its importance, 1 to 255).
        std::vector<unsigned char> row, weight;
        uint64_t fullest = 1;
        for (size_t k = 0; k < cells.size(); k += 4)
            fullest = std::max(fullest, cells[k]);
        for (size_t k = 0; k < cells.size(); k += 4) {
            uint64_t n = cells[k];
            if (n == 0)
                continue;
            row.insert(row.end(), {static_cast<unsigned char>((cells[k + 1] + n / 2) / n),
                                   static_cast<unsigned char>((cells[k + 2] + n / 2) / n),
                                   static_cast<unsigned char>((cells[k + 3] + n / 2) / n), 255});
            weight.push_back(static_cast<unsigned char>(1 + n * 254 / fullest));
        }
        if (!row.empty()) {
            std::unique_ptr<liq_image, void (*)(liq_image *)> picture(
                liq_image_create_rgba(attr.get(), row.data(), int(weight.size()), 1, 0), liq_image_destroy);
            if (picture) {
                liq_image_set_importance_map(picture.get(), weight.data(), weight.size(), LIQ_COPY_PIXELS);
                liq_histogram_add_image(histogram.get(), attr.get(), picture.get());
            }
        }
    }
    int last = 255;
    if (!targetColormap) {
        liq_result *quantized = nullptr;
        LiqResult quant(nullptr, liq_result_destroy);
        if (liq_histogram_quantize(histogram.get(), attr.get(), &quantized) == LIQ_OK) {
            quant.reset(quantized);
            const liq_palette *p = liq_get_palette(quant.get());
            last = int(std::min(p->count, 255u));
            for (int k = 0; k < last; k++)
                palette[size_t(k) + 1] = {p->entries[k].r, p->entries[k].g, p->entries[k].b};
        } else {
            // libimagequant could not (out of memory): the first 255 colours met.
            last = int(std::min<size_t>(order.size(), 255));
            for (int k = 0; k < last; k++)
                palette[size_t(k) + 1] = toColour(order[size_t(k)]);
        }
        last = std::max(last, 1);
    }
    // Every texel to its nearest entry, through a table of the few candidates of each cell of
    // the colour cube: constant time per texel whatever the number of colours.
    NearestTable table(palette.data(), 1, last);
    for (size_t k = 0; k < materials.size(); k++) {
        const MaterialOut &m = materials[k];
        std::vector<unsigned char> &out = indices[k];
        out.assign(m.rgb.size(), 0);
        for (size_t i = 0; i < m.rgb.size(); i++)
            if (!m.clear[i])
                out[i] = static_cast<unsigned char>(table.find(m.rgb[i]));
    }
    if (!targetColormap)
        notes.push_back(std::to_string(distinct) +
                                     " colours reduced to 255, so that one colormap serves every material");
}

}  // namespace gltfimport
