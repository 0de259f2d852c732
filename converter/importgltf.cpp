/*
 * Turns glTF bytes into model, material and colormap files in memory. importGltf checks the
 * container and the JSON's nesting, has readGltf parse it and runs an Importer: addScene validates
 * the node tree, builds the materials in a fixed order and walks the nodes recursively, building
 * meshes on first use. writeFiles comes last, since it needs the finished lists. Model nodes carry
 * only a rotation and a position, so scale and shear travel down the walk into child frames and
 * vertices. A step that fails returns false with its reason in the Importer's error.
 */
#include "importgltf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include <libimagequant.h>
#include <stb_image.h>

#include "facestructure.h"
#include "files.h"
#include "gltfextras.h"
#include "gltfreader.h"
#include "polygons.h"
#include "names.h"
#include "read3do.h"
#include "readtextures.h"

namespace fs = std::filesystem;

namespace {

const double piValue = 3.14159265358979323846;

// Text from the glTF (names, URIs, the decoder's words, which quote the file's bytes) as it goes
// into a message: at most 200 bytes, anything outside printable ASCII escaped.
std::string shown(const std::string &text)
{
    // The cut comes before the escaping, so the result can be longer than 200 characters.
    return escapeName(text.substr(0, 200));
}

// ---------------------------------------------------------------------------------------------
// Matrices: row-major, m[row * 4 + column]; the linear part is the upper-left 3 x 3.

struct Mat4 {
    // The translation sits in m[3], m[7] and m[11]. Doubles, because frames are multiplied down
    // the tree; values are narrowed to float only for the finished vertices and nodes.
    double m[16];
};

Mat4 identity4()
{
    Mat4 r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

// a * b, so that b acts first: multiply(pre, local) places a node's local frame inside pre.
Mat4 multiply(const Mat4 &a, const Mat4 &b)
{
    Mat4 r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            double s = 0;
            for (int k = 0; k < 4; k++)
                s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

// The linear part alone, without translation.
Mat4 linearPart(const Mat4 &a)
{
    // Starting from identity leaves the fourth row and column neutral, so a product with the
    // result adds no translation.
    Mat4 r = identity4();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.m[i * 4 + j] = a.m[i * 4 + j];
    return r;
}

// Any translation is dropped. For a rotation this is also the inverse; applied to the result of
// inverse3 it gives the matrix for normals.
Mat4 transpose3(const Mat4 &a)
{
    Mat4 r = identity4();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.m[i * 4 + j] = a.m[j * 4 + i];
    return r;
}

// Negative when the linear part mirrors, 0 when it flattens space; splitRotation tests for both.
double det3(const Mat4 &a)
{
    const double *m = a.m;
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

// Inverse of the linear part; false when it is singular.
bool inverse3(const Mat4 &a, Mat4 &r)
{
    double d = det3(a);
    // A negated comparison, so that a NaN determinant counts as singular too. r is left untouched
    // then.
    if (!(std::fabs(d) > 1e-300))
        return false;
    const double *m = a.m;
    r = identity4();
    // Each entry is a cofactor of the transposed matrix over the determinant: for a scale of (2,
    // 4, 5) d is 40 and r.m[0] is 4 * 5 / 40 = 0.5.
    r.m[0] = (m[5] * m[10] - m[6] * m[9]) / d;
    r.m[1] = (m[2] * m[9] - m[1] * m[10]) / d;
    r.m[2] = (m[1] * m[6] - m[2] * m[5]) / d;
    r.m[4] = (m[6] * m[8] - m[4] * m[10]) / d;
    r.m[5] = (m[0] * m[10] - m[2] * m[8]) / d;
    r.m[6] = (m[2] * m[4] - m[0] * m[6]) / d;
    r.m[8] = (m[4] * m[9] - m[5] * m[8]) / d;
    r.m[9] = (m[1] * m[8] - m[0] * m[9]) / d;
    r.m[10] = (m[0] * m[5] - m[1] * m[4]) / d;
    return true;
}

// The largest difference in a single entry, so a caller's tolerance bounds each entry and not a
// sum. Translation is not compared.
double maxDifference3(const Mat4 &a, const Mat4 &b)
{
    double d = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            d = std::max(d, std::fabs(a.m[i * 4 + j] - b.m[i * 4 + j]));
    return d;
}

// Compares the translation as well, so isModelRoot does not take a moved node without a mark for
// the plain orientation node.
double maxDifference4(const Mat4 &a, const Mat4 &b)
{
    double d = 0;
    for (int i = 0; i < 16; i++)
        d = std::max(d, std::fabs(a.m[i] - b.m[i]));
    return d;
}

bool isFinite(const Mat4 &a)
{
    for (double v : a.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The viewer turns every model by Ry(180) * Rx(-90) before drawing it: z up becomes y up, the
// model's front (+y) faces +z. Exactly: x -> -x, y -> z, z -> y; it is its own inverse.
Mat4 fixedOrientation()
{
    // identity4 leaves ones at m[5] and m[10], which have to be cleared for the swap of y and z.
    // The determinant stays 1, a half turn and no mirroring: (1, 2, 3) becomes (-1, 3, 2).
    Mat4 m = identity4();
    m.m[0] = -1, m.m[5] = 0, m.m[6] = 1, m.m[9] = 1, m.m[10] = 0;
    return m;
}

// Rotation part R and what is left, S = R^T * A, of the linear part A (polar decomposition by
// Higham's iteration). A mirroring A gives a proper R and a mirroring S; a singular A gives
// R = I and S = A.
void splitRotation(const Mat4 &a, Mat4 &rotation, Mat4 &rest)
{
    // A node flattened along an axis has no unique rotation, so the whole matrix goes into rest
    // and flattens the vertices instead. The negated test sends a NaN determinant the same way.
    Mat4 lin = linearPart(a);
    if (!(std::fabs(det3(lin)) > 1e-12)) {
        rotation = identity4();
        rest = lin;
        return;
    }
    Mat4 r = lin;
    for (int i = 0; i < 100; i++) {
        Mat4 inv;
        if (!inverse3(r, inv))
            break;
        Mat4 invT = transpose3(inv);
        Mat4 next = identity4();
        // Averaging a matrix with its inverse transpose drives its scale factors towards 1 and
        // leaves the rotation alone: a scale of 2 becomes (2 + 0.5) / 2 = 1.25, then (1.25 + 0.8)
        // / 2 = 1.025, then nearly 1. The count of rounds is bounded in case rounding keeps the
        // change above 1e-15.
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++)
                next.m[k * 4 + j] = 0.5 * (r.m[k * 4 + j] + invT.m[k * 4 + j]);
        double change = maxDifference3(next, r);
        r = next;
        if (change < 1e-15)
            break;
    }
    // Negating all nine entries flips the determinant's sign, so the rotation becomes a proper one
    // and the mirroring moves into rest. For a scale of (-1, 1, 1) the rotation is diag(1, -1, -1)
    // and rest is diag(-1, -1, -1).
    if (det3(r) < 0)
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++)
                r.m[k * 4 + j] = -r.m[k * 4 + j];
    rotation = r;
    // The transpose of a rotation is its inverse, so rotation * rest gives the linear part back.
    // rest can hold shear besides scale.
    rest = multiply(transpose3(r), lin);
}

// yaw, pitch, roll in degrees with R = Rz(yaw) * Rx(pitch) * Ry(roll):
//   R = | cy*cr - sy*sp*sr   -sy*cp   cy*sr + sy*sp*cr |
//       | sy*cr + cy*sp*sr    cy*cp   sy*sr - cy*sp*cr |
//       | -cp*sr              sp      cp*cr            |
void toYawPitchRoll(const Mat4 &r, float &yaw, float &pitch, float &roll)
{
    const double *m = r.m;
    // Rounding can push the entry slightly past 1, where asin gives NaN.
    double sp = std::max(-1.0, std::min(1.0, m[9]));
    double p = std::asin(sp);
    double y, rl;
    // The root is the size of cos(pitch). Near 0 all the entries read for yaw and roll vanish, and
    // atan2 would make angles out of rounding noise.
    if (std::sqrt(m[8] * m[8] + m[10] * m[10]) > 1e-9) {
        y = std::atan2(-m[1], m[5]);
        rl = std::atan2(-m[8], m[10]);
    } else {
        // Pitch of +-90 degrees: yaw and roll turn about the same axis; all of it goes to yaw.
        rl = 0;
        // With roll 0 the first column is (cos yaw, sin yaw, 0).
        y = std::atan2(m[4], m[0]);
    }
    yaw = float(y * 180 / piValue);
    pitch = float(p * 180 / piValue);
    roll = float(rl * 180 / piValue);
}

// R = Rz(yaw) * Rx(pitch) * Ry(roll), angles in degrees: the inverse of toYawPitchRoll.
Mat4 rotationOf(double yaw, double pitch, double roll)
{
    auto turn = [](double degrees, int axis) {
        double a = degrees * piValue / 180, c = std::cos(a), s = std::sin(a);
        Mat4 r = identity4();
        // The two axes that follow the turned one in the cycle x, y, z: axis 2 gives i = 0 and j =
        // 1, axis 1 gives i = 2 and j = 0. This puts the minus sign where the matrix above
        // toYawPitchRoll has it for each axis.
        int i = (axis + 1) % 3, j = (axis + 2) % 3;
        r.m[i * 4 + i] = c, r.m[i * 4 + j] = -s, r.m[j * 4 + i] = s, r.m[j * 4 + j] = c;
        return r;
    };
    return multiply(multiply(turn(yaw, 2), turn(pitch, 0)), turn(roll, 1));
}

// Whether a value read back is the value written, but for an editor's rounding.
bool nearValue(double read, double written)
{
    // The absolute part serves values near 0, the relative part large ones: for 100 written, a
    // reading up to 0.000101 away passes.
    return std::fabs(read - written) <= 1e-6 + 1e-6 * std::fabs(written);
}

// glTF lists a matrix column by column, so its entries 12 to 14, the translation, land in m[3],
// m[7] and m[11]. v must hold 16 numbers, which localMatrix checks first.
Mat4 fromColumnMajor(const std::vector<double> &v)
{
    Mat4 r{};
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++)
            r.m[row * 4 + col] = v[size_t(col * 4 + row)];
    return r;
}

// Without translate only the linear part acts, as for directions, pivots and vertices below a
// node. The result is narrowed to float, where a very large value may no longer be finite;
// buildMesh tests positions for that.
vertex apply(const Mat4 &a, double x, double y, double z, bool translate)
{
    const double *m = a.m;
    double w = translate ? 1 : 0;
    return {float(m[0] * x + m[1] * y + m[2] * z + m[3] * w),
            float(m[4] * x + m[5] * y + m[6] * z + m[7] * w),
            float(m[8] * x + m[9] * y + m[10] * z + m[11] * w)};
}

// ---------------------------------------------------------------------------------------------
// Names

bool isUtf8Continuation(unsigned char c)
{
    // Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
    return (c & 0xC0) == 0x80;
}

// At most width bytes, not cutting a UTF-8 sequence in two.
std::string cutTo(const std::string &name, size_t width)
{
    if (name.size() <= width)
        return name;
    // name[n] is the first byte dropped. While it continues a sequence, the cut moves back to that
    // sequence's first byte: a name of "ab" and a two-byte letter, cut to 3 bytes, gives "ab".
    size_t n = width;
    while (n > 0 && isUtf8Continuation(static_cast<unsigned char>(name[n])))
        n--;
    return name.substr(0, n);
}

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 sequences pass through as they
// are.
std::string lowerAscii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Hands out names of one kind, each cut to width bytes (the stem before suffix, for file names).
// A name that had to be cut is made different from every name handed out before, and so is
// every file name (ignoring the case of ASCII letters, as the archives do); names of nodes and
// meshes that fit may repeat, as they may in the game's files.
struct NameTable {
    std::string kind;
    size_t width;
    std::string suffix;  // ".mat" for material files: kept whole after the cut
    bool unique;         // every name different, not only those cut
    // Kept in lower case, so that the lookup ignores case for every kind of name.
    std::set<std::string> used;

    std::string fit(const std::string &wanted, std::vector<std::string> &notes)
    {
        // For a material file, 30 bytes less ".mat" leave 26 for the stem.
        size_t stemWidth = width - suffix.size();
        std::string stem = cutTo(wanted, stemWidth);
        std::string name = stem + suffix;
        bool mustDiffer = unique || stem != wanted;
        // Counts up from "~2" until the name is free, taking stem bytes for the tag so that the
        // width still holds. A second "bark" becomes "bark~2.mat"; a longer name whose first 26
        // bytes are taken keeps 24 of them before "~2".
        for (int k = 2; mustDiffer && used.count(lowerAscii(name)); k++) {
            std::string tag = "~" + std::to_string(k);
            name = cutTo(wanted, stemWidth - tag.size()) + tag + suffix;
        }
        // Names that may repeat are entered too, so that a name cut later cannot fall on one of
        // them.
        used.insert(lowerAscii(name));
        // A note is made only when the name changed. One that was both too long and taken is
        // reported as too long.
        if (name != wanted + suffix) {
            bool cut = wanted.size() > stemWidth;
            notes.push_back(kind + " \"" + shown(wanted) + "\" " +
                            (cut ? "is longer than the format's " + std::to_string(width) +
                                       " bytes" + std::string(suffix.empty() ? "" : " for a file name")
                                 : "appears more than once") +
                            ", named \"" + shown(name) + "\"");
        }
        return name;
    }
};

// A material file name from a glTF name: letters, digits, '_', '-' and '.' kept, others made '_'.
std::string fileStem(std::string name)
{
    // Taken off first, or "bark.mat" would end as "bark.mat.mat". A name of just ".mat" is too
    // short for this and comes out as "mat".
    if (name.size() > 4 && lowerAscii(name.substr(name.size() - 4)) == ".mat")
        name.resize(name.size() - 4);
    std::string out;
    for (char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
        out += keep ? c : '_';
    }
    // A leading dot would hide the file on Unix. A name of dots alone ends up empty, and
    // writeFiles then makes one up.
    while (!out.empty() && out[0] == '.')
        out.erase(0, 1);
    return out;
}

// A name as it may stand in a name field: up to the first zero byte.
std::string fieldText(const std::string &name)
{
    // Without a zero byte find gives npos and the whole name is kept. A name that begins with one
    // becomes empty, which the callers treat as no name.
    return name.substr(0, name.find('\0'));
}

// ---------------------------------------------------------------------------------------------
// Accessors: every read checked against its buffer view and buffer.

struct AccessorData {
    // Points into the glTF model's buffer and owns nothing: valid only while that model is alive
    // and unchanged.
    const unsigned char *base = nullptr;
    size_t count = 0;
    // Bytes from one element to the next, more than an element's size when attributes are
    // interleaved. accessorData divides by it, so it must not be 0.
    size_t stride = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;
};

size_t componentSize(int type)
{
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// Matrix types give 0. No caller of accessorData allows them, so an element's size is not 0 there.
int componentCount(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
        return 4;
    default:
        return 0;
    }
}

// A byte range [offset, offset + length) of a buffer view, checked against its buffer.
bool viewBytes(const tinygltf::Model &g, int viewIndex, const unsigned char *&data, size_t &length,
               std::string &error)
{
    if (viewIndex < 0 || size_t(viewIndex) >= g.bufferViews.size()) {
        error = "buffer view " + std::to_string(viewIndex) + " does not exist";
        return false;
    }
    const tinygltf::BufferView &view = g.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= g.buffers.size()) {
        error = "buffer view " + std::to_string(viewIndex) + ": buffer " +
                std::to_string(view.buffer) + " does not exist";
        return false;
    }
    const std::vector<unsigned char> &buffer = g.buffers[size_t(view.buffer)].data;
    // The length is compared first and the offset then with what is left, so their sum, which
    // could wrap round, is never formed: 20 bytes at offset 90 of a 100-byte buffer fail because
    // 90 > 80.
    if (view.byteLength > buffer.size() || view.byteOffset > buffer.size() - view.byteLength) {
        error = "buffer view " + std::to_string(viewIndex) + ": its " +
                std::to_string(view.byteLength) + " bytes at offset " +
                std::to_string(view.byteOffset) + " run past the end of buffer " +
                std::to_string(view.buffer) + " (" + std::to_string(buffer.size()) + " bytes)";
        return false;
    }
    data = buffer.data() + view.byteOffset;
    length = view.byteLength;
    return true;
}

// The accessor's elements, checked: an allowed component type and element type, no sparse
// storage, and every element inside its buffer view.
bool accessorData(const tinygltf::Model &g, int index, const std::vector<int> &types,
                  const std::vector<int> &componentTypes, AccessorData &out, std::string &error)
{
    std::string at = "accessor " + std::to_string(index);
    if (index < 0 || size_t(index) >= g.accessors.size()) {
        error = at + " does not exist";
        return false;
    }
    const tinygltf::Accessor &a = g.accessors[size_t(index)];
    // The lists come from the use: an index must be an unsigned scalar and a position a float
    // vector, while estimateMesh, which needs only the count, lets through every type the import
    // can measure.
    if (std::find(types.begin(), types.end(), a.type) == types.end() ||
        std::find(componentTypes.begin(), componentTypes.end(), a.componentType) ==
            componentTypes.end()) {
        error = at + " has a type (" + std::to_string(a.type) + ", component type " +
                std::to_string(a.componentType) + ") that does not fit its use";
        return false;
    }
    if (a.sparse.isSparse) {
        error = at + " is sparse, which the import does not read";
        return false;
    }
    if (a.bufferView < 0) {
        error = at + " has no buffer view";
        return false;
    }
    const unsigned char *data;
    size_t length;
    if (!viewBytes(g, a.bufferView, data, length, error)) {
        error = at + ": " + error;
        return false;
    }
    out.componentType = a.componentType;
    out.components = componentCount(a.type);
    out.normalized = a.normalized;
    size_t element = componentSize(a.componentType) * size_t(out.components);
    int declared = g.bufferViews[size_t(a.bufferView)].byteStride;
    // 0 stands for tightly packed elements. Any other stride must cover at least one element,
    // which also keeps the divisor below from being 0.
    if (declared < 0 || (declared != 0 && size_t(declared) < element)) {
        error = at + ": byte stride " + std::to_string(declared) + " is smaller than its elements";
        return false;
    }
    out.stride = declared ? size_t(declared) : element;
    // With 12-byte elements packed in a 36-byte view, (36 - 0 - 12) / 12 = 2 steps fit after the
    // first element, so a count of 3 passes the check below and 4 fails.
    out.count = a.count;
    // The last element ends at byteOffset + (count - 1) * stride + element, within the view:
    // checked by subtraction and division, so that no product can overflow.
    if (a.count > 0 && (a.byteOffset > length || element > length - a.byteOffset ||
                        (a.count - 1) > (length - a.byteOffset - element) / out.stride)) {
        error = at + ": its " + std::to_string(a.count) + " elements run past the end of buffer view " +
                std::to_string(a.bufferView);
        return false;
    }
    out.base = data + a.byteOffset;
    return true;
}

// Component c of element i. Nothing is checked here: accessorData must have accepted the accessor,
// and i and c must lie within its count and components.
double componentValue(const AccessorData &a, size_t i, int c)
{
    const unsigned char *p = a.base + i * a.stride + size_t(c) * componentSize(a.componentType);
    switch (a.componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        // Copied, because the address need not be aligned for a float.
        memcpy(&f, p, 4);
        return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return a.normalized ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_BYTE:
        // -128 / 127 falls just below -1 and is clamped, so that -128 and -127 both mean -1.
        return a.normalized ? std::max(int8_t(p[0]) / 127.0, -1.0) : int8_t(p[0]);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        // Put together low byte first, as glTF stores it, so neither alignment nor the machine's
        // byte order matters.
        unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
        return a.normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t v = int16_t(uint16_t(p[0] | p[1] << 8));
        return a.normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        // Any 32-bit index is exact in a double.
        return double(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Textures

struct Rgba {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // width * height * 4, rows top to bottom as in the image
};

enum class AlphaMode { opaque, mask, blend };

// One material of the model: what it is made of, then its texels once built.
struct MaterialKey {
    int image;            // -1 for a solid colour
    double factor[4];     // base colour factor
    AlphaMode mode;
    // The alpha below which a texel is see-through. materialKeyOf sets 0.5 for every mode but
    // mask, so a cutoff that has no effect cannot keep two materials apart.
    double cutoff;

    bool operator<(const MaterialKey &o) const
    {
        // Every field takes part, so only glTF materials equal in all of them share one MAT. A NaN
        // would break the ordering the map needs; materialKeyOf lets none in.
        return std::tie(image, factor[0], factor[1], factor[2], factor[3], mode, cutoff) <
               std::tie(o.image, o.factor[0], o.factor[1], o.factor[2], o.factor[3], o.mode, o.cutoff);
    }
};

struct MaterialOut {
    MaterialKey key;
    // Comes from the first glTF material that has this key. writeFiles makes fileName from it,
    // which is empty until then.
    std::string wantedName;
    std::string fileName;
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;         // 0xRRGGBB per texel, rows bottom to top (the MAT's order)
    std::vector<unsigned char> clear;  // 1 where the texel is see-through
};

// The side, in texels, of the square built for a material without an image.
const size_t solidSide = 4;

// Box filter to width x height; colours weighted by alpha so that see-through texels do not
// darken their neighbours.
Rgba scaleDown(const Rgba &in, int width, int height)
{
    Rgba out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; y++) {
        // The source rows that this output row covers. From 5 rows to 2 they are rows 0 to 1 and
        // rows 2 to 4, so none is skipped or used twice; max keeps at least one row in the range.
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
            // The mean alpha, 0 to 255. Each colour is then divided by the sum of its weights: an
            // opaque texel with red 200 beside a clear black one gives 200 / 0.5 / 2 = 200 with
            // alpha 128, where a plain mean would darken the red to 100.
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

// At most 3 * 255 * 255 = 195075, well within an int.
int squaredDistance(uint32_t a, colour b)
{
    int dr = int(a >> 16 & 255) - b.red, dg = int(a >> 8 & 255) - b.green, db = int(a & 255) - b.blue;
    return dr * dr + dg * dg + db * db;
}

// The nearest of palette[first..last], the lowest index on a tie.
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

// ---------------------------------------------------------------------------------------------
// Meshes: triangles in, the model's polygons out

// One corner of a glTF triangle: its position as the file holds it and with the node's scale
// baked in, its texture coordinate in texels of its material, its normal.
struct Corner {
    // Kept beside position because the export's check is compared with the file's own values,
    // which the node's scale must not touch.
    vertex raw;
    vertex position;
    texVertex uv;     // as the file holds it
    texVertex texel;
    vertex normal;
};

struct PrimitiveTriangles {
    // Counts the primitives left out as points or lines too, because the face structure refers to
    // primitives by this number.
    int32_t primitive;      // position in the glTF mesh's primitives
    int32_t material;       // the model's material
    int32_t width, height;  // of its texture
    std::vector<std::array<Corner, 3>> triangles;
};

// Whether the export writes the texture vertex t of a texture of width x height as uv: the
// same arithmetic in floats, u = t.u / width and v = 1 - t.v / height.
bool writtenAs(const texVertex &t, int32_t width, int32_t height, const texVertex &uv)
{
    // A texture side of 0 gives u = 0 and v = 1 and no division. The comparison is exact, so any
    // change in the float makes rebuildFromStructure take the coordinate now in the file.
    float u = width != 0 ? t.u / float(width) : 0.0f;
    float v = 1.0f - (height != 0 ? t.v / float(height) : 0.0f);
    return u == uv.u && v == uv.v;
}

// The normal of a polygon by Newell's method (any polygon, any corner order), 0 when it has none.
vertex polygonNormal(const std::vector<vertex> &positions, const std::vector<int32_t> &corners)
{
    // The sum over the edges does not depend on one well-chosen corner. For (0, 0, 0), (1, 0, 0),
    // (0, 1, 0) only nz is left, at 1, so corners that run counter-clockwise seen from +z give (0,
    // 0, 1).
    double nx = 0, ny = 0, nz = 0;
    for (size_t k = 0; k < corners.size(); k++) {
        const vertex &a = positions[size_t(corners[k])];
        const vertex &b = positions[size_t(corners[(k + 1) % corners.size()])];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Corners on one line or at one point sum to 0, where a division would give NaN.
    return len > 1e-20 && std::isfinite(len) ? vertex{float(nx / len), float(ny / len), float(nz / len)}
                                             : vertex{0, 0, 0};
}

// Compares by value: 0 and -0 count as equal although their bits differ.
bool sameBits(const vertex &a, const vertex &b)
{
    return (a.x == b.x && a.y == b.y && a.z == b.z);
}

bool nearTexel(const texVertex &a, const texVertex &b)
{
    // Grows with the coordinate, as the spacing of floats does: 0.001 at texel 0, 0.011 at texel
    // 1000. It is measured on a, the first corner's texel at the call.
    double tolerance = 1e-3 + 1e-5 * std::fmax(std::fabs(a.u), std::fabs(a.v));
    return std::fabs(double(a.u) - b.u) <= tolerance && std::fabs(double(a.v) - b.v) <= tolerance;
}

// The mesh as the export's face structure describes it, when the triangles are still the ones
// written (the positions check matches) and every triangle falls where the structure says.
// False, with mesh untouched, when any of that does not hold.
bool rebuildFromStructure(const tinygltf::Value *extras, const Mat4 &bake,
                          const std::vector<PrimitiveTriangles> &primitives, MeshDesc &mesh)
{
    std::string faces, looseVertices, texVertices, check;
    // Both strings are required; the lists of loose vertices and texture vertices are optional.
    if (!extrasString(extras, "faces", faces) || !extrasString(extras, "check", check))
        return false;
    extrasString(extras, "vertices", looseVertices);
    extrasString(extras, "textureVertices", texVertices);
    PositionCheck sum;
    // Maps a primitive's number in the glTF mesh to its place in primitives, with SIZE_MAX for a
    // number that has no triangles here. The numbers ascend, so the last primitive gives the size
    // needed.
    std::vector<size_t> slot(size_t(primitives.empty() ? 0 : primitives.back().primitive + 1), SIZE_MAX);
    for (size_t k = 0; k < primitives.size(); k++) {
        const PrimitiveTriangles &p = primitives[k];
        slot[size_t(p.primitive)] = k;
        sum.addCount(uint32_t(p.triangles.size()));
        for (const auto &t : p.triangles)
            for (const Corner &c : t)
                sum.addPosition(c.raw.x, c.raw.y, c.raw.z);
    }
    // The check takes in each primitive's triangle count and every corner's position in order, so
    // a mesh whose triangles were changed or reordered is left to rebuildFromTriangles.
    if (sum.text() != check)
        return false;
    FaceStructure structure;
    int32_t numVertices;
    std::string error;
    if (!readFaceStructure(faces, looseVertices, texVertices, structure, numVertices, error))
        return false;

    // Filled aside and moved into mesh at the very end, so that every early return leaves mesh as
    // it came.
    MeshDesc out;
    out.name = mesh.name;
    out.vertices.resize(size_t(numVertices));
    out.normals.resize(size_t(numVertices), vertex{0, 0, 0});
    // A texture vertex takes the texels the export listed when every corner on it still has
    // the coordinates they were written as, else the texels of its first corner.
    out.texVertices = structure.texVertices;
    const size_t numTexVertices = out.texVertices.size();
    std::vector<char> vertexSet(size_t(numVertices), 0), texVertexSet(numTexVertices, 0),
        texVertexKept(numTexVertices, 1);
    std::vector<texVertex> firstTexel(numTexVertices);
    // next[k] is the first triangle of primitive k not yet used: the faces come in the order they
    // were written, and each takes its triangles off the front.
    std::vector<size_t> next(primitives.size(), 0);
    for (const FaceRecord &f : structure.faces) {
        if (size_t(f.primitive) >= slot.size() || slot[size_t(f.primitive)] == SIZE_MAX)
            return false;
        size_t k = slot[size_t(f.primitive)];
        const PrimitiveTriangles &p = primitives[k];
        for (int32_t j : writtenTriangles(f)) {
            if (next[k] >= p.triangles.size())
                return false;
            const auto &t = p.triangles[next[k]++];
            // A written triangle joins the face's first corner with corners j and j + 1: in a
            // quad, j = 1 gives corners 0, 1, 2 and j = 2 gives 0, 2, 3.
            const size_t at[3] = {0, size_t(j), size_t(j) + 1};
            for (int c = 0; c < 3; c++) {
                size_t vi = size_t(f.vertices[at[c]]), ti = size_t(f.texVertices[at[c]]);
                // The first corner on a vertex sets its position and normal. Every later one must
                // have the same position, or the structure no longer describes these triangles; a
                // differing normal is let pass.
                if (!vertexSet[vi]) {
                    vertexSet[vi] = 1;
                    out.vertices[vi] = t[size_t(c)].position;
                    out.normals[vi] = t[size_t(c)].normal;
                } else if (!sameBits(out.vertices[vi], t[size_t(c)].position)) {
                    return false;
                }
                if (!texVertexSet[ti]) {
                    texVertexSet[ti] = 1;
                    firstTexel[ti] = t[size_t(c)].texel;
                } else if (!nearTexel(firstTexel[ti], t[size_t(c)].texel)) {
                    return false;
                }
                if (!writtenAs(structure.texVertices[ti], p.width, p.height, t[size_t(c)].uv))
                    texVertexKept[ti] = 0;
            }
        }
        out.faces.push_back(makeFace(f.vertices, f.texVertices, p.material));
    }
    // Triangles left over would be lost from the mesh, so the structure has to use up every one of
    // them.
    for (size_t k = 0; k < primitives.size(); k++)
        if (next[k] != primitives[k].triangles.size())
            return false;
    // Vertices that no face uses have no triangle to come from. The extras hold them before the
    // node's scale, so the bake that corner positions already have is applied here; a vertex
    // already set by a face is left alone.
    for (const auto &[i, v] : structure.vertices) {
        if (!vertexSet[size_t(i)]) {
            vertexSet[size_t(i)] = 1;
            out.vertices[size_t(i)] = apply(bake, v.x, v.y, v.z, false);
        }
    }
    for (size_t i = 0; i < numTexVertices; i++)
        if (texVertexSet[i] && !texVertexKept[i])
            out.texVertices[i] = firstTexel[i];
    // A vertex that neither a face nor the list has set would have no position to write.
    for (char set : vertexSet)
        if (!set)
            return false;
    // Taken from the baked positions, so that shear and mirroring show in the normals.
    for (FaceDesc &f : out.faces)
        f.normal = polygonNormal(out.vertices, f.vertexIndices);
    mesh = std::move(out);
    return true;
}

// The mesh from its triangles alone: equal positions and equal texture vertices merged, the
// triangles of each material joined into the polygons they were cut from (polygons.h).
void rebuildFromTriangles(const std::vector<PrimitiveTriangles> &primitives, MeshDesc &mesh)
{
    // Shared by all the primitives, so that parts with different materials still meet in common
    // vertices.
    VertexMerge vertices;
    TexVertexMerge texVertices;
    std::vector<vertex> normals;
    for (const PrimitiveTriangles &p : primitives) {
        std::vector<std::array<PolygonCorner, 3>> triangles;
        for (const auto &t : p.triangles) {
            std::array<PolygonCorner, 3> corners;
            for (size_t c = 0; c < 3; c++) {
                corners[c] = {vertices.indexOf(t[c].position), texVertices.indexOf(t[c].texel)};
                // An index equal to the number of normals means that indexOf has just added the
                // vertex, so normals grows in step with the vertex list. A position met again
                // keeps the normal of its first corner.
                if (size_t(corners[c].vertex) == normals.size())
                    normals.push_back(t[c].normal);
            }
            triangles.push_back(corners);
        }
        // Joined one primitive at a time, since a polygon has a single material.
        for (const auto &polygon : joinTriangles(triangles, vertices.list, texVertices.list)) {
            std::vector<int32_t> vi, ti;
            for (const PolygonCorner &c : polygon) {
                vi.push_back(c.vertex);
                ti.push_back(c.texVertex);
            }
            mesh.faces.push_back(makeFace(vi, ti, p.material, polygonNormal(vertices.list, vi)));
        }
    }
    // Moved out only now, because joinTriangles and polygonNormal read both lists inside the loop.
    mesh.vertices = std::move(vertices.list);
    mesh.texVertices = std::move(texVertices.list);
    mesh.normals = std::move(normals);
}

// ---------------------------------------------------------------------------------------------
// The import

struct Importer {
    // Keeps references to all its arguments, so they must outlive it. One object serves one
    // import: addScene once and, when that succeeds, writeFiles.
    Importer(const tinygltf::Model &gltf, const ImportOptions &importOptions, ImportResult &out,
             const std::map<int, std::vector<unsigned char>> &images)
        : g(gltf), options(importOptions), result(out), imageBytes(images)
    {
    }

    const tinygltf::Model &g;
    const ImportOptions &options;
    // Receives notes along the way and the files in writeFiles; ok and error are left to
    // importGltf.
    ImportResult &result;
    std::string error;

    std::vector<int> parentOf;                   // per glTF node, -1 for none
    std::map<MaterialKey, int> materialIndex;    // key -> position in materials
    std::vector<MaterialOut> materials;
    std::map<int, Rgba> decoded;                 // image -> its pixels
    // The total over all decoded images, held against maxDecodedPixels, so that many images
    // together cannot pass the limit set for one.
    size_t decodedPixels = 0;
    const std::map<int, std::vector<unsigned char>> &imageBytes;

    ModelDesc model;
    std::map<std::pair<int, std::vector<double>>, int> meshFor;  // (glTF mesh, bake) -> mesh
    // The size counted so far for the 3DO file. It stays at or below maxModelBytes, which the
    // subtractions in estimateMesh and buildMesh rely on.
    size_t modelBytes = 60;
    size_t meshEstimate = 0;  // what estimateMesh counted for the mesh being built
    NameTable nodeNames{"node name", 63, "", false, {}};
    NameTable meshNames{"mesh name", 31, "", false, {}};
    // glTF names with the unique form of an editor taken off (gltfextras.h), per node and mesh.
    std::vector<std::string> nodeOriginal, meshOriginal;

    // Keeps the first reason given and returns false, so that a caller can return its result
    // directly.
    bool fail(const std::string &what)
    {
        if (error.empty())
            error = what;
        return false;
    }

    // --- node tree ---------------------------------------------------------------------------

    bool checkTree(std::vector<int> &roots)
    {
        // Filled for all nodes, also those outside the scene. This must pass before any walk,
        // because the child and root numbers it verifies are used as indices without another test.
        parentOf.assign(g.nodes.size(), -1);
        for (size_t n = 0; n < g.nodes.size(); n++)
            for (int c : g.nodes[n].children) {
                if (c < 0 || size_t(c) >= g.nodes.size())
                    return fail("node " + std::to_string(n) + ": child " + std::to_string(c) +
                                " does not exist");
                // Also catches a child that one node lists twice.
                if (parentOf[size_t(c)] != -1 || size_t(c) == n)
                    return fail("node " + std::to_string(c) + " has more than one parent");
                parentOf[size_t(c)] = int(n);
            }
        if (g.scenes.empty()) {
            // No scene: every node without a parent is a root, in node order.
            for (size_t n = 0; n < g.nodes.size(); n++)
                if (parentOf[n] == -1)
                    roots.push_back(int(n));
        } else {
            // Without a declared default the first scene is taken. Nodes that its roots do not
            // reach stay out of the model.
            int scene = g.defaultScene >= 0 ? g.defaultScene : 0;
            if (size_t(scene) >= g.scenes.size())
                return fail("the default scene " + std::to_string(scene) + " does not exist");
            roots = g.scenes[size_t(scene)].nodes;
        }
        std::set<int> seen;
        for (int r : roots) {
            if (r < 0 || size_t(r) >= g.nodes.size())
                return fail("scene node " + std::to_string(r) + " does not exist");
            if (parentOf[size_t(r)] != -1)
                return fail("scene node " + std::to_string(r) + " is also the child of node " +
                            std::to_string(parentOf[size_t(r)]));
            if (!seen.insert(r).second)
                return fail("scene node " + std::to_string(r) + " is listed twice");
        }
        // Each node has at most one parent and the roots have none, so the walk from the roots
        // is a tree: it cannot come back to a node.
        return true;
    }

    // Node n's transform relative to its parent: its matrix if it has one, else translation *
    // rotation * scale, with identity for parts left out. A failure is recorded in error even when
    // the caller, such as isPivotChild, only wanted to know whether the node fits.
    bool localMatrix(int n, Mat4 &out)
    {
        const tinygltf::Node &node = g.nodes[size_t(n)];
        std::string at = "node " + std::to_string(n);
        if (!node.matrix.empty()) {
            if (node.matrix.size() != 16)
                return fail(at + ": its matrix does not have 16 numbers");
            out = fromColumnMajor(node.matrix);
        } else {
            if ((!node.translation.empty() && node.translation.size() != 3) ||
                (!node.rotation.empty() && node.rotation.size() != 4) ||
                (!node.scale.empty() && node.scale.size() != 3))
                return fail(at + ": its translation, rotation or scale has the wrong length");
            Mat4 t = identity4(), r = identity4(), s = identity4();
            if (!node.translation.empty())
                t.m[3] = node.translation[0], t.m[7] = node.translation[1], t.m[11] = node.translation[2];
            if (!node.rotation.empty()) {
                double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
                       w = node.rotation[3];
                double len = std::sqrt(x * x + y * y + z * z + w * w);
                // A quaternion of length near 0 names no rotation. Any other is normalised, so one
                // that was rounded in the file still gives a proper rotation matrix.
                if (!(len > 1e-12) || !std::isfinite(len))
                    return fail(at + ": its rotation is no unit quaternion");
                x /= len, y /= len, z /= len, w /= len;
                // For (0, 0, 0.7071, 0.7071) r.m[1] is about -1 and r.m[4] about 1: a quarter turn
                // about z.
                r.m[0] = 1 - 2 * (y * y + z * z), r.m[1] = 2 * (x * y - z * w), r.m[2] = 2 * (x * z + y * w);
                r.m[4] = 2 * (x * y + z * w), r.m[5] = 1 - 2 * (x * x + z * z), r.m[6] = 2 * (y * z - x * w);
                r.m[8] = 2 * (x * z - y * w), r.m[9] = 2 * (y * z + x * w), r.m[10] = 1 - 2 * (x * x + y * y);
            }
            if (!node.scale.empty())
                s.m[0] = node.scale[0], s.m[5] = node.scale[1], s.m[10] = node.scale[2];
            out = multiply(t, multiply(r, s));
        }
        // The product is tested and not only its parts, since finite numbers can multiply to
        // infinity.
        if (!isFinite(out))
            return fail(at + ": its transform holds a number that is not finite");
        return true;
    }

    // The node that the converter's export makes for a pivot: a leaf child that only moves its
    // parent's mesh, marked so in its extras or named after its parent with "_pivot" (either
    // name perhaps with an editor's ".NNN").
    bool isPivotChild(int parent, int c)
    {
        const tinygltf::Node &node = g.nodes[size_t(c)];
        // A child with children of its own has to stay a node, or its subtree would be lost.
        if (node.mesh < 0 || !node.children.empty())
            return false;
        std::string role;
        if (!extrasString(ourExtras(node.extras), "role", role) || role != "pivot") {
            const std::string &parentName = g.nodes[size_t(parent)].name;
            std::string childStem, parentStem;
            int number;
            // The names are compared with and without their numbers: "arm_pivot.001" fits under
            // "arm" and also under "arm.002".
            splitNumbered(node.name, childStem, number);
            splitNumbered(parentName, parentStem, number);
            if (node.name != parentName + "_pivot" && childStem != parentName + "_pivot" &&
                childStem != parentStem + "_pivot")
                return false;
        }
        Mat4 m;
        if (!localMatrix(c, m))
            return false;
        // The model keeps a pivot as a bare offset, so a child that turns or scales its mesh has
        // to remain a node.
        return maxDifference3(linearPart(m), identity4()) < 1e-6;
    }

    // Nodes of one parent in the model's sibling order: by the place the export wrote into their
    // extras (nodes without one after those with, in glTF order); without any, siblings of one
    // name stem in the order of their editor's numbers, each group in the places it holds.
    std::vector<int> siblingOrder(const std::vector<int> &nodes)
    {
        std::vector<std::pair<int64_t, int>> keyed;
        bool anyOrder = false;
        for (int n : nodes) {
            int32_t order;
            bool has = extrasInt(ourExtras(g.nodes[size_t(n)].extras), "order", order);
            anyOrder = anyOrder || has;
            // INT64_MAX lies above every 32-bit order, and the stable sort keeps the nodes without
            // one in glTF order behind the others.
            keyed.push_back({has ? int64_t(order) : INT64_MAX, n});
        }
        std::vector<int> out;
        if (anyOrder) {
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            for (const auto &k : keyed)
                out.push_back(k.second);
            return out;
        }
        // Only nodes of the same stem change places among themselves: "leg.002", "arm", "leg.001"
        // becomes "leg.001", "arm", "leg.002".
        std::map<std::string, std::vector<std::pair<int, int>>> groups;  // stem -> (number, node)
        std::vector<std::string> stemOf;
        for (int n : nodes) {
            std::string stem;
            int number;
            splitNumbered(g.nodes[size_t(n)].name, stem, number);
            groups[stem].push_back({number, n});
            stemOf.push_back(stem);
        }
        for (auto &group : groups)
            std::stable_sort(group.second.begin(), group.second.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
        // How many nodes of each stem have been handed out, and so the next one to take from its
        // group.
        std::map<std::string, size_t> taken;
        for (const std::string &stem : stemOf)
            out.push_back(groups[stem][taken[stem]++].second);
        return out;
    }

    // --- materials ---------------------------------------------------------------------------

    bool materialKeyOf(int gm, MaterialKey &key, int &texCoord)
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
            // Within 0 to 1 the product with a texel in buildTexels stays within a byte.
            key.factor[c] = std::max(0.0, std::min(1.0, f[size_t(c)]));
        }
        key.mode = m.alphaMode == "MASK" ? AlphaMode::mask
                   : m.alphaMode == "BLEND" ? AlphaMode::blend
                                            : AlphaMode::opaque;
        // Only a mask material's own cutoff counts. Blended ones are cut at 0.5, because a texel
        // of the MAT is either see-through or not.
        key.cutoff = key.mode == AlphaMode::mask && std::isfinite(m.alphaCutoff) ? m.alphaCutoff : 0.5;
        int t = m.pbrMetallicRoughness.baseColorTexture.index;
        if (t >= 0) {
            if (size_t(t) >= g.textures.size())
                return fail("material " + std::to_string(gm) + ": texture " + std::to_string(t) +
                            " does not exist");
            int source = g.textures[size_t(t)].source;
            if (source < 0 || size_t(source) >= g.images.size())
                return fail("texture " + std::to_string(t) + ": its image " + std::to_string(source) +
                            " does not exist (only PNG and JPEG images are read)");
            key.image = source;
            // Not part of the key: the set decides which coordinates a mesh reads, and the texels
            // are the same for each.
            texCoord = m.pbrMetallicRoughness.baseColorTexture.texCoord;
            if (texCoord < 0 || texCoord > 15)
                return fail("material " + std::to_string(gm) + ": texture coordinate set " +
                            std::to_string(texCoord) + " does not exist");
        }
        return true;
    }

    // The first of these that is not empty: the material's name, the image's name, the stem of the
    // image's file, or the import's name with the material's number, such as "tree_2" for the
    // third. A data URI is passed over, as its text is the image itself.
    std::string materialName(int gm, const MaterialKey &key)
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

    // The model's material for a glTF material, made on first use.
    bool useMaterial(int gm, int &index, int &texCoord)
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
        // The texels come before the entry in materialIndex, so a material that fails leaves no
        // index behind.
        if (!buildTexels(m))
            return false;
        index = int(materials.size());
        materialIndex[key] = index;
        // The vector may move its elements here, so a reference into materials does not survive a
        // later call.
        materials.push_back(std::move(m));
        return true;
    }

    // Decodes each glTF image at most once. The pointer leads into the map decoded, whose elements
    // keep their address when others are added, so later decodes do not invalidate it.
    bool decodeImage(int i, const Rgba *&out)
    {
        auto found = decoded.find(i);
        if (found != decoded.end()) {
            out = &found->second;
            return true;
        }
        const tinygltf::Image &image = g.images[size_t(i)];
        std::string at = "image " + std::to_string(i);
        const unsigned char *bytes = nullptr;
        size_t size = 0;
        // An image in a buffer view is read through the checked view; for one given by URI, the
        // reader has kept the bytes under the image's number.
        if (image.bufferView >= 0) {
            if (!viewBytes(g, image.bufferView, bytes, size, error)) {
                error = at + ": " + error;
                return false;
            }
        } else {
            auto held = imageBytes.find(i);
            if (held == imageBytes.end() || held->second.empty())
                return fail(at + " (\"" + shown(image.uri) + "\") cannot be read");
            bytes = held->second.data();
            size = held->second.size();
        }
        // The decoder takes the size as an int.
        if (size > size_t(INT32_MAX))
            return fail(at + " is larger than the decoder reads");
        // The declared size is checked before anything is decoded: no image larger than
        // maxDecodedPixels, and none larger than its bytes could hold (a PNG's deflate stream
        // expands at most about 1032 times; a pixel takes at least one bit).
        int w = 0, h = 0, comp = 0;
        if (!stbi_info_from_memory(bytes, int(size), &w, &h, &comp))
            return fail(at + " is neither a readable PNG nor a readable JPEG (" +
                        shown(stbi_failure_reason() ? stbi_failure_reason() : "unknown") + ")");
        // In 64 bits, so the product of two ints cannot overflow. For scale, an image of 100 bytes
        // may declare at most 100 * 8 * 1032 = 825600 pixels.
        uint64_t pixels = uint64_t(w) * uint64_t(h);
        if (w <= 0 || h <= 0 || pixels > maxDecodedPixels || pixels > uint64_t(size) * 8 * 1032 ||
            decodedPixels + pixels > maxDecodedPixels)
            return fail(at + " declares " + std::to_string(w) + "x" + std::to_string(h) +
                        " pixels, more than its " + std::to_string(size) +
                        " bytes or the import's limit of " + std::to_string(maxDecodedPixels) +
                        " pixels in all allow");
        // Four channels are asked for whatever the image holds, so the copy below is w * h * 4
        // bytes. It uses the size checked before, hence the test that the decoder arrived at the
        // same one.
        int dw, dh, dc;
        std::unique_ptr<unsigned char, void (*)(void *)> data(
            stbi_load_from_memory(bytes, int(size), &dw, &dh, &dc, 4), stbi_image_free);
        if (!data || dw != w || dh != h)
            return fail(at + " cannot be decoded (" +
                        shown(stbi_failure_reason() ? stbi_failure_reason() : "unknown") + ")");
        Rgba rgba;
        rgba.width = w;
        rgba.height = h;
        rgba.pixels.assign(data.get(), data.get() + pixels * 4);
        decodedPixels += pixels;
        out = &(decoded[i] = std::move(rgba));
        return true;
    }

    // Needs m.key and fills the size, rgb and clear: the image or a plain square, scaled down if
    // too large, turned bottom row first and multiplied by the base colour factor.
    bool buildTexels(MaterialOut &m)
    {
        Rgba solid;
        const Rgba *source = &solid;
        if (m.key.image < 0) {
            solid.width = solid.height = int(solidSide);
            // White, so the multiplication below yields the factor itself: 0.5 becomes 128.
            solid.pixels.assign(solidSide * solidSide * 4, 255);
        } else if (!decodeImage(m.key.image, source)) {
            return false;
        }
        Rgba scaled;
        if (size_t(source->width) * size_t(source->height) > maxMaterialPixels) {
            // One factor for both sides keeps the proportions, and truncation keeps the product
            // within the limit. For a very thin image the lower bound of 1 can push it over again;
            // the loop then shortens the longer side.
            double s = std::sqrt(double(maxMaterialPixels) / (double(source->width) * source->height));
            int w = std::max(1, int(source->width * s)), h = std::max(1, int(source->height * s));
            while (size_t(w) * size_t(h) > maxMaterialPixels)
                (w > h ? w : h)--;
            scaled = scaleDown(*source, w, h);
            result.notes.push_back("image " + std::to_string(m.key.image) + " of " +
                                   std::to_string(source->width) + "x" + std::to_string(source->height) +
                                   " texels scaled down to " + std::to_string(w) + "x" +
                                   std::to_string(h) + ", the largest material the archives hold");
            source = &scaled;
        }
        m.width = source->width;
        m.height = source->height;
        size_t n = size_t(m.width) * size_t(m.height);
        m.rgb.resize(n);
        m.clear.resize(n);
        // The MAT's first row is the bottom row of the picture.
        for (int y = 0; y < m.height; y++)
            for (int x = 0; x < m.width; x++) {
                // With a height of 4, y = 0 reads the image's row 3.
                const unsigned char *p =
                    &source->pixels[(size_t(m.height - 1 - y) * size_t(m.width) + size_t(x)) * 4];
                // Each round shifts the earlier channels up by a byte: 255, 128, 0 ends as
                // 0xFF8000.
                uint32_t c = 0;
                for (int k = 0; k < 3; k++)
                    c = c << 8 | uint32_t(std::lround(p[k] * m.key.factor[k]));
                double alpha = p[3] / 255.0 * m.key.factor[3];
                size_t at = size_t(y) * size_t(m.width) + size_t(x);
                // See-through texels keep their colour as well, because makePalette chooses entry
                // 0 from them. An opaque material ignores alpha, and an alpha equal to the cutoff
                // is still drawn.
                m.rgb[at] = c;
                m.clear[at] = m.key.mode != AlphaMode::opaque && alpha < m.key.cutoff;
            }
        return true;
    }

    // --- meshes ------------------------------------------------------------------------------

    // Faces of a primitive in its mode: corners as positions in its vertex list.
    bool primitiveFaces(const tinygltf::Primitive &p, size_t vertexCount,
                        std::vector<std::array<uint32_t, 3>> &faces, const std::string &at)
    {
        // Stays in the order of the file; without an index accessor the vertices are taken one
        // after another.
        std::vector<uint32_t> indices;
        if (p.indices >= 0) {
            AccessorData a;
            if (!accessorData(g, p.indices, {TINYGLTF_TYPE_SCALAR},
                              {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                               TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT},
                              a, error)) {
                error = at + ": " + error;
                return false;
            }
            indices.resize(a.count);
            for (size_t i = 0; i < a.count; i++) {
                double v = componentValue(a, i, 0);
                // buildMesh uses these numbers on its corner list without another test, so each
                // must lie below the count of positions.
                if (v >= double(vertexCount))
                    return fail(at + ": index " + std::to_string(i) + " is " +
                                std::to_string(uint64_t(v)) + ", past its " +
                                std::to_string(vertexCount) + " vertices");
                indices[i] = uint32_t(v);
            }
        } else {
            indices.resize(vertexCount);
            for (size_t i = 0; i < vertexCount; i++)
                indices[i] = uint32_t(i);
        }
        size_t n = indices.size();
        if (p.mode == TINYGLTF_MODE_TRIANGLES) {
            // One or two indices left at the end make no triangle and are dropped.
            for (size_t i = 0; i + 2 < n; i += 3)
                faces.push_back({indices[i], indices[i + 1], indices[i + 2]});
        } else if (p.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
            // Every second triangle of a strip runs the other way round, so its first two corners
            // are swapped to keep one facing: indices 0, 1, 2, 3 give (0, 1, 2) and (2, 1, 3).
            for (size_t i = 0; i + 2 < n; i++)
                faces.push_back(i % 2 == 0 ? std::array<uint32_t, 3>{indices[i], indices[i + 1], indices[i + 2]}
                                           : std::array<uint32_t, 3>{indices[i + 1], indices[i], indices[i + 2]});
        } else if (p.mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            // All triangles share the first index: 0, 1, 2, 3 give (0, 1, 2) and (0, 2, 3).
            for (size_t i = 1; i + 1 < n; i++)
                faces.push_back({indices[0], indices[i], indices[i + 1]});
        }
        return true;
    }

    // estimateMesh, buildMesh and addScene all ask here which primitives have faces. A mode added
    // here needs its own case in primitiveFaces, or it would yield none.
    bool isFaceMode(int mode)
    {
        return mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
               mode == TINYGLTF_MODE_TRIANGLE_FAN;
    }

    // What one use of a glTF mesh adds to the 3DO file, from its accessors' counts, before
    // anything is built: 40 bytes per vertex, 104 per triangle, 96 per mesh.
    bool estimateMesh(int gm)
    {
        if (gm < 0 || size_t(gm) >= g.meshes.size())
            return fail("mesh " + std::to_string(gm) + " does not exist");
        uint64_t bytes = 96;
        for (size_t pi = 0; pi < g.meshes[size_t(gm)].primitives.size(); pi++) {
            const tinygltf::Primitive &p = g.meshes[size_t(gm)].primitives[pi];
            if (!isFaceMode(p.mode))
                continue;
            // Counts only from accessors that lie inside their buffers: each is then bounded by
            // the file's own size. Types are checked when the mesh is built.
            auto pos = p.attributes.find("POSITION");
            // Passed over at this point; buildMesh reports the missing positions.
            if (pos == p.attributes.end())
                continue;
            const std::vector<int> anyType = {TINYGLTF_TYPE_SCALAR, TINYGLTF_TYPE_VEC2,
                                              TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4};
            const std::vector<int> anyComponent = {
                TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_COMPONENT_TYPE_FLOAT};
            std::string at = "mesh " + std::to_string(gm) + " primitive " + std::to_string(pi) + ": ";
            AccessorData a;
            if (!accessorData(g, pos->second, anyType, anyComponent, a, error)) {
                error = at + error;
                return false;
            }
            uint64_t vertices = a.count, corners = a.count;
            if (p.indices >= 0) {
                if (!accessorData(g, p.indices, anyType, anyComponent, a, error)) {
                    error = at + error;
                    return false;
                }
                corners = a.count;
            }
            // Each corner counts as a whole triangle. That is nearly exact for a long strip or fan
            // and three times too much for a triangle list: 100 vertices with 300 indices count
            // 4000 + 31200 = 35200 bytes.
            bytes += 40 * vertices + 104 * corners;
        }
        // Compared by subtraction, so that the sum cannot overflow; modelBytes itself is never
        // above the limit.
        if (bytes > maxModelBytes || modelBytes > maxModelBytes - bytes)
            return fail("the model would take more than " + std::to_string(maxModelBytes >> 20) +
                        " MB as a 3DO file");
        modelBytes += size_t(bytes);
        meshEstimate = size_t(bytes);
        return true;
    }

    bool buildMesh(int gm, const Mat4 &bake, int &meshId)
    {
        // The bake is part of the key because it goes into the vertices: a mesh used by two nodes
        // is built once when neither is scaled, and twice when only one of them is.
        std::vector<double> bakeKey(bake.m, bake.m + 16);
        auto found = meshFor.find({gm, bakeKey});
        // A mesh found here returns before estimateMesh, so it takes its share of the budget once.
        if (found != meshFor.end()) {
            meshId = found->second;
            return true;
        }
        if (!estimateMesh(gm))
            return false;
        const tinygltf::Mesh &src = g.meshes[size_t(gm)];
        MeshDesc mesh;
        std::string wanted;
        // The name from the extras comes first, then the glTF's name without an editor's number,
        // then "mesh" with the mesh's number.
        if (!extrasString(ourExtras(src.extras), "name", wanted) || fieldText(wanted).empty())
            wanted = fieldText(meshOriginal[size_t(gm)]);
        if (wanted.empty())
            wanted = "mesh" + std::to_string(gm);
        mesh.name = meshNames.fit(fieldText(wanted), result.notes);
        std::vector<PrimitiveTriangles> primitives;
        // Normals go through the inverse transpose, which keeps them at right angles to a surface
        // stretched by an uneven scale. A bake that flattens has no inverse, and all the normals
        // stay zero then.
        Mat4 normalMatrix = identity4(), inv;
        bool normalsOk = inverse3(bake, inv);
        if (normalsOk)
            normalMatrix = transpose3(inv);
        for (size_t pi = 0; pi < src.primitives.size(); pi++) {
            const tinygltf::Primitive &p = src.primitives[pi];
            std::string at = "mesh " + std::to_string(gm) + " primitive " + std::to_string(pi);
            // Modes 0 to 3 are points and the three kinds of lines.
            if (p.mode >= 0 && p.mode <= 3) {
                result.notes.push_back(at + ": points and lines make no faces, left out");
                continue;
            }
            if (!isFaceMode(p.mode))
                return fail(at + ": unknown mode " + std::to_string(p.mode));
            auto pos = p.attributes.find("POSITION");
            if (pos == p.attributes.end())
                return fail(at + " has no positions");
            AccessorData positions;
            if (!accessorData(g, pos->second, {TINYGLTF_TYPE_VEC3}, {TINYGLTF_COMPONENT_TYPE_FLOAT},
                              positions, error)) {
                error = at + ": " + error;
                return false;
            }
            int material, texCoord;
            if (!useMaterial(p.material, material, texCoord))
                return false;
            // Valid to the end of this round: materials grows only in useMaterial, which has just
            // run.
            const MaterialOut &mat = materials[size_t(material)];

            AccessorData uvs, normals;
            bool hasUv = false, hasNormals = false;
            auto uv = p.attributes.find("TEXCOORD_" + std::to_string(texCoord));
            // A material without an image has one colour throughout, so its coordinates are not
            // read and stay (0, 0).
            if (mat.key.image >= 0 && uv != p.attributes.end()) {
                if (!accessorData(g, uv->second, {TINYGLTF_TYPE_VEC2},
                                  {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                   TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
                                  uvs, error)) {
                    error = at + ": " + error;
                    return false;
                }
                hasUv = true;
            }
            auto nrm = p.attributes.find("NORMAL");
            if (nrm != p.attributes.end()) {
                if (!accessorData(g, nrm->second, {TINYGLTF_TYPE_VEC3}, {TINYGLTF_COMPONENT_TYPE_FLOAT},
                                  normals, error)) {
                    error = at + ": " + error;
                    return false;
                }
                hasNormals = true;
            }
            // One vertex number reads all the attributes, so each must have as many elements as
            // there are positions.
            if ((hasUv && uvs.count != positions.count) || (hasNormals && normals.count != positions.count))
                return fail(at + ": its attributes have different counts");

            std::vector<std::array<uint32_t, 3>> faces;
            if (!primitiveFaces(p, positions.count, faces, at))
                return false;

            std::vector<Corner> corners(positions.count);
            for (size_t i = 0; i < positions.count; i++) {
                Corner &c = corners[i];
                double x = componentValue(positions, i, 0), y = componentValue(positions, i, 1),
                       z = componentValue(positions, i, 2);
                c.raw = {float(x), float(y), float(z)};
                c.position = apply(bake, x, y, z, false);
                // Tested after the bake and the narrowing to float, as either can turn a finite
                // number into one that is not.
                if (!std::isfinite(c.position.x) || !std::isfinite(c.position.y) ||
                    !std::isfinite(c.position.z))
                    return fail(at + ": position " + std::to_string(i) + " is not a finite number");
                c.texel = {0, 0};
                c.uv = {0, 0};
                if (hasUv) {
                    double u = componentValue(uvs, i, 0), w = componentValue(uvs, i, 1);
                    c.uv = {float(u), float(w)};
                    // glTF counts v down from the top of the image, while the texels here count up
                    // from the bottom: on a 64 x 64 texture (0.25, 0) becomes (16, 64). Values
                    // outside 0 to 1 are kept, so a repeated texture still repeats.
                    c.texel = {float(u * mat.width), float((1 - w) * mat.height)};
                    if (!std::isfinite(c.texel.u) || !std::isfinite(c.texel.v))
                        return fail(at + ": texture coordinate " + std::to_string(i) +
                                    " is not a finite number");
                }
                c.normal = {0, 0, 0};
                if (hasNormals && normalsOk) {
                    vertex n = apply(normalMatrix, componentValue(normals, i, 0),
                                     componentValue(normals, i, 1), componentValue(normals, i, 2), false);
                    // The matrix changes the length of a normal, so it is brought back to 1; a
                    // zero normal stays zero.
                    double len = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
                    c.normal = len > 1e-20 && std::isfinite(len)
                                   ? vertex{float(n.x / len), float(n.y / len), float(n.z / len)}
                                   : vertex{0, 0, 0};
                }
            }
            PrimitiveTriangles prim;
            prim.primitive = int32_t(pi);
            prim.material = material;
            prim.width = mat.width;
            prim.height = mat.height;
            for (const auto &f : faces)
                prim.triangles.push_back({corners[f[0]], corners[f[1]], corners[f[2]]});
            primitives.push_back(std::move(prim));
        }
        // The export's structure brings back its own faces and vertex order. When it is absent or
        // no longer fits, mesh still holds just its name and the triangles are joined anew.
        if (!rebuildFromStructure(ourExtras(src.extras), bake, primitives, mesh))
            rebuildFromTriangles(primitives, mesh);
        // The loose vertices of a face structure are not in the estimate: the mesh as built
        // takes its place in the budget.
        size_t built = 96 + 32 * mesh.vertices.size() + 8 * mesh.texVertices.size();
        for (const FaceDesc &f : mesh.faces)
            built += 80 + 8 * f.vertexIndices.size();
        // Only the excess is added; a mesh that came out smaller keeps its estimate in the budget.
        if (built > meshEstimate) {
            if (built - meshEstimate > maxModelBytes - modelBytes)
                return fail("the model would take more than " + std::to_string(maxModelBytes >> 20) +
                            " MB as a 3DO file");
            modelBytes += built - meshEstimate;
        }
        meshId = int(model.meshes.size());
        model.meshes.push_back(std::move(mesh));
        meshFor[{gm, bakeKey}] = meshId;
        return true;
    }

    // --- nodes -------------------------------------------------------------------------------

    // Adds glTF node n, whose frame is pre * its local matrix, as a model node at depth (1 for
    // the top level) with its subtree; returns its position in index.
    bool addNode(int n, const Mat4 &pre, int parent, int depth, int &index)
    {
        // The limit also bounds the recursion, which goes one call deeper for each level.
        if (depth > maxNodeDepth)
            return fail("the node tree is deeper than the " + std::to_string(maxNodeDepth) +
                        " levels the viewer draws");
        if (model.nodes.size() >= size_t(INT32_MAX / 2))
            return fail("too many nodes");
        const tinygltf::Node &src = g.nodes[size_t(n)];
        Mat4 local;
        if (!localMatrix(n, local))
            return false;
        Mat4 frame = multiply(pre, local);
        Mat4 rotation, rest;
        // The rotation stays on the model's node. rest goes into the vertices of its mesh and, as
        // pre of the children, into their frames, so nothing of the frame is lost.
        splitRotation(frame, rotation, rest);
        bool baked = maxDifference3(rest, identity4()) > 1e-6;
        // Set to exactly identity, because rest is part of buildMesh's key, where rounding noise
        // would make a second copy of a shared mesh.
        if (!baked)
            rest = identity4();

        NodeDesc node;
        std::string wanted;
        if (!extrasString(ourExtras(src.extras), "name", wanted) || fieldText(wanted).empty())
            wanted = fieldText(nodeOriginal[size_t(n)]);
        if (wanted.empty())
            wanted = "node" + std::to_string(n);
        node.name = nodeNames.fit(fieldText(wanted), result.notes);
        if (baked)
            result.notes.push_back("node \"" + shown(node.name) +
                                   "\": scale, shear or mirroring baked into the vertices below it");
        // pre has already acted on the translation, so a scale above reaches the offset: below a
        // scale of 2, a child at (1, 0, 0) stands at (2, 0, 0).
        node.position = {float(frame.m[3]), float(frame.m[7]), float(frame.m[11])};
        toYawPitchRoll(rotation, node.yaw, node.pitch, node.roll);
        // Rounding noise of undoing the orientation (1e-16 where the file said 0) is dropped.
        for (float *v : {&node.position.x, &node.position.y, &node.position.z, &node.yaw, &node.pitch,
                         &node.roll})
            if (std::fabs(*v) < 1e-9f)
                *v = 0;
        node.parentId = parent;
        if (!std::isfinite(node.position.x) || !std::isfinite(node.position.y) ||
            !std::isfinite(node.position.z))
            return fail("node " + std::to_string(n) + ": its position is not a finite number");
        // The model's own values, where the transform read back still says the same.
        const tinygltf::Value *extras = ourExtras(src.extras);
        // The transform decides. A node moved in an editor no longer matches the listed numbers
        // and keeps what was computed; a match replaces values that went through matrices by the
        // ones the model had.
        std::vector<double> position, angles;
        if (extrasNumbers(extras, "position", 3, position) &&
            nearValue(node.position.x, position[0]) && nearValue(node.position.y, position[1]) &&
            nearValue(node.position.z, position[2]))
            node.position = {float(position[0]), float(position[1]), float(position[2])};
        // The list holds pitch, yaw and roll in that order. They are compared as matrices, since
        // different angles can describe the same rotation.
        if (extrasNumbers(extras, "angles", 3, angles) &&
            maxDifference3(rotationOf(angles[1], angles[0], angles[2]), rotation) < 1e-6) {
            node.pitch = float(angles[0]);
            node.yaw = float(angles[1]);
            node.roll = float(angles[2]);
        }

        // A mesh of its own, or one from a leaf child that only moves it (as its pivot).
        int meshSource = src.mesh, pivotChild = -1;
        if (meshSource < 0) {
            for (int c : src.children)
                if (isPivotChild(n, c)) {
                    // With a second candidate it is open which mesh is meant, so none is taken and
                    // all become ordinary child nodes.
                    if (pivotChild != -1) {
                        pivotChild = -1;
                        break;
                    }
                    pivotChild = c;
                }
            if (pivotChild != -1) {
                Mat4 m;
                // This succeeded in isPivotChild before, so the result needs no test.
                localMatrix(pivotChild, m);
                // The offset goes through rest just as the vertices it moves do.
                node.pivot = apply(rest, m.m[3], m.m[7], m.m[11], false);
                for (float *v : {&node.pivot.x, &node.pivot.y, &node.pivot.z})
                    if (std::fabs(*v) < 1e-9f)
                        *v = 0;
                std::vector<double> pivot;
                if (extrasNumbers(extras, "pivot", 3, pivot) && nearValue(node.pivot.x, pivot[0]) &&
                    nearValue(node.pivot.y, pivot[1]) && nearValue(node.pivot.z, pivot[2]))
                    node.pivot = {float(pivot[0]), float(pivot[1]), float(pivot[2])};
                meshSource = g.nodes[size_t(pivotChild)].mesh;
            }
        }
        // Added before its mesh and children, so that a parent stands before its children and they
        // can name its index. The recursion makes the vector grow, so from here on the node is
        // reached by index and not by reference.
        index = int(model.nodes.size());
        model.nodes.push_back(node);
        if (meshSource >= 0) {
            int meshId;
            if (!buildMesh(meshSource, rest, meshId))
                return false;
            model.nodes[size_t(index)].meshId = meshId;
        }

        // The first child is linked from childId and each later one from the siblingId of the
        // child before it.
        int previous = -1;
        for (int c : siblingOrder(src.children)) {
            // Its mesh and offset already belong to this node.
            if (c == pivotChild)
                continue;
            int child;
            if (!addNode(c, rest, index, depth + 1, child))
                return false;
            if (previous == -1)
                model.nodes[size_t(index)].childId = child;
            else
                model.nodes[size_t(previous)].siblingId = child;
            previous = child;
        }
        return true;
    }

    // The node the converter's export puts over the whole model: no mesh, marked as the root in
    // its extras, or carrying just the viewer's fixed orientation.
    bool isModelRoot(int r)
    {
        const tinygltf::Node &node = g.nodes[size_t(r)];
        if (node.mesh >= 0)
            return false;
        std::string role;
        // A marked root is accepted whatever its transform, so it is still recognised after an
        // editor has moved or turned it. One without the mark must match the orientation entry by
        // entry.
        if (extrasString(ourExtras(node.extras), "role", role) && role == "root")
            return true;
        Mat4 m;
        return localMatrix(r, m) && maxDifference4(m, fixedOrientation()) < 1e-5;
    }

    // Runs everything up to the finished model. The tree check comes first, because the later
    // steps index nodes without testing; the original names must be ready before addNode and
    // buildMesh read them.
    bool addScene()
    {
        std::vector<int> roots;
        if (!checkTree(roots))
            return false;
        std::vector<std::string> names;
        for (const tinygltf::Node &node : g.nodes)
            names.push_back(node.name);
        nodeOriginal = originalNames(names);
        names.clear();
        for (const tinygltf::Mesh &mesh : g.meshes)
            names.push_back(mesh.name);
        meshOriginal = originalNames(names);

        // The model's top level with the frame each node stands in. The converter's own export
        // puts the whole model under one root that carries the fixed orientation; that node is
        // taken off and its children are the model's top level, and roots added beside it (an
        // object an editor added to the scene) join them after. Every other root gets the fixed
        // orientation undone.
        std::vector<std::pair<int, Mat4>> top;
        // -1 means none found and -2 more than one. With two candidates neither is taken off, and
        // both stay in the model as nodes.
        int modelRoot = -1;
        for (int r : roots)
            if (isModelRoot(r))
                modelRoot = modelRoot == -1 ? r : -2;
        // isModelRoot answers only yes or no, so a bad transform it met shows in error alone.
        if (!error.empty())
            return false;
        const tinygltf::Value *rootExtras = nullptr;
        if (modelRoot >= 0) {
            Mat4 m;
            if (!localMatrix(modelRoot, m))
                return false;
            // For an untouched root the two orientations cancel to identity. What an editor did to
            // the root is left over and reaches every node of the top level.
            Mat4 under = multiply(fixedOrientation(), m);
            for (int c : siblingOrder(g.nodes[size_t(modelRoot)].children))
                top.push_back({c, under});
            rootExtras = ourExtras(g.nodes[size_t(modelRoot)].extras);
        }
        for (int r : siblingOrder(roots))
            if (r != modelRoot)
                top.push_back({r, fixedOrientation()});

        // The materials in the model's order the export wrote into the root's extras, then the
        // rest in the glTF's order (the export writes one per material of the model, in the
        // model's order), the default material last: the order of first use would depend on the
        // node tree.
        std::set<int> used;
        // Collects the materials of the face primitives below the top level before any node is
        // built; a material used nowhere there is not converted. checkTree has shown this to be a
        // tree, so the walk ends.
        std::vector<int> stack;
        for (const auto &t : top)
            stack.push_back(t.first);
        while (!stack.empty()) {
            const tinygltf::Node &node = g.nodes[size_t(stack.back())];
            stack.pop_back();
            stack.insert(stack.end(), node.children.begin(), node.children.end());
            if (node.mesh >= 0 && size_t(node.mesh) < g.meshes.size())
                for (const tinygltf::Primitive &p : g.meshes[size_t(node.mesh)].primitives)
                    if (isFaceMode(p.mode))
                        used.insert(p.material < 0 ? INT32_MAX : p.material);
        }
        std::vector<std::string> modelMaterials;
        extrasStrings(rootExtras, "materials", modelMaterials);
        std::vector<std::pair<size_t, int>> materialOrder;
        for (int gm : used) {
            // The place of its name in the export's list, or last when it is not there. With the
            // list "bark", "leaf" and the glTF materials "leaf", "bark", "new" the order becomes
            // bark, leaf, new.
            size_t rank = SIZE_MAX;
            if (gm != INT32_MAX && size_t(gm) < g.materials.size()) {
                std::string name = g.materials[size_t(gm)].name, stem;
                int number;
                splitNumbered(name, stem, number);
                for (size_t k = 0; k < modelMaterials.size() && rank == SIZE_MAX; k++)
                    if (modelMaterials[k] == name || modelMaterials[k] == stem)
                        rank = k;
            }
            materialOrder.push_back({rank, gm});
        }
        // used comes in ascending order, with INT32_MAX for the default material at its end; being
        // stable, the sort keeps that order among equal ranks.
        std::stable_sort(materialOrder.begin(), materialOrder.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &entry : materialOrder) {
            // Both results are dropped: the call only fixes the material's number, and buildMesh
            // finds it again by its key. A material number out of range is also reported by this
            // call.
            int index, texCoord;
            if (!useMaterial(entry.second == INT32_MAX ? -1 : entry.second, index, texCoord))
                return false;
        }

        // The top level has no parent, so its nodes are chained through siblingId alone.
        int previous = -1;
        for (const auto &[r, frame] : top) {
            int index;
            if (!addNode(r, frame, -1, 1, index))
                return false;
            if (previous != -1)
                model.nodes[size_t(previous)].siblingId = index;
            previous = index;
        }
        return true;
    }

    // --- colours -----------------------------------------------------------------------------

    std::array<colour, 256> makePalette()
    {
        std::array<colour, 256> palette{};
        std::vector<uint32_t> order;                  // opaque colours in order of first use
        std::unordered_map<uint32_t, uint32_t> count;
        std::unordered_map<uint32_t, uint32_t> clearCount;
        for (const MaterialOut &m : materials)
            for (size_t i = 0; i < m.rgb.size(); i++) {
                // A colour may be counted in both maps, when it is see-through in one place and
                // opaque in another; it then needs an entry of its own among the opaque ones.
                if (m.clear[i]) {
                    clearCount[m.rgb[i]]++;
                    continue;
                }
                // The order of first use sets the places in the palette, as the order of an
                // unordered map is not fixed.
                if (count[m.rgb[i]]++ == 0)
                    order.push_back(m.rgb[i]);
            }
        auto toColour = [](uint32_t c) {
            return colour{static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                          static_cast<unsigned char>(c)};
        };
        // Index 0 is never drawn, but filtering blends its colour into the edges of see-through
        // parts: the colour most see-through texels have keeps those edges as they were.
        uint32_t clearColour = 0x181614, most = 0;
        // On a tie the smaller colour value wins, whatever order the map is walked in. The preset
        // colour stays only when no texel is see-through.
        for (const auto &entry : clearCount)
            if (entry.second > most || (entry.second == most && entry.first < clearColour))
                clearColour = entry.first, most = entry.second;
        palette[0] = toColour(clearColour);
        // Up to 255 colours fit behind entry 0 and are kept exactly.
        if (order.size() <= 255) {
            for (size_t i = 0; i < order.size(); i++)
                palette[i + 1] = toColour(order[i]);
            return palette;
        }
        std::unique_ptr<liq_attr, void (*)(liq_attr *)> attr(liq_attr_create(), liq_attr_destroy);
        // 255 and not 256, since entry 0 is already taken.
        liq_set_max_colors(attr.get(), 255);
        std::unique_ptr<liq_histogram, void (*)(liq_histogram *)> histogram(
            liq_histogram_create(attr.get()), liq_histogram_destroy);
        std::vector<liq_histogram_entry> entries;
        // Each colour goes in once, weighted by its number of texels, so that colours covering
        // large areas count for more in the reduction.
        for (uint32_t c : order) {
            colour k = toColour(c);
            entries.push_back({{k.red, k.green, k.blue, 255}, count[c]});
        }
        liq_result *quantized = nullptr;
        if (liq_histogram_add_colors(histogram.get(), attr.get(), entries.data(), int(entries.size()), 0) ==
                LIQ_OK &&
            liq_histogram_quantize(histogram.get(), attr.get(), &quantized) == LIQ_OK) {
            const liq_palette *p = liq_get_palette(quantized);
            // The library may return fewer than 255 colours; the entries after them stay black.
            for (unsigned i = 0; i < p->count && i < 255; i++)
                palette[i + 1] = {p->entries[i].r, p->entries[i].g, p->entries[i].b};
            liq_result_destroy(quantized);
        }
        result.notes.push_back(std::to_string(order.size()) +
                               " colours reduced to 255, so that one colormap serves every material");
        return palette;
    }

    // Names the files, settles the palette and puts the bytes into result, all after addScene has
    // succeeded. It reports no failure of its own; checkFiles judges what it wrote.
    void writeFiles()
    {
        std::vector<std::string> &notes = result.notes;
        NameTable modelNames{"model name", 31, "", false, {}};
        // The limit includes the ending, so the stem has at most 26 bytes. The colormap takes the
        // same stem.
        NameTable fileNames{"file name", 30, ".3do", true, {}};
        model.name = modelNames.fit(options.name, notes);
        std::string stem = fileNames.fit(options.name, notes);
        stem.resize(stem.size() - 4);

        NameTable materialFiles{"material", 30, ".mat", true, {}};
        for (MaterialOut &m : materials) {
            std::string wanted = fileStem(m.wantedName);
            // A name made only of dots leaves nothing; the model's stem and the material's number
            // replace it.
            if (wanted.empty())
                wanted = stem + "_" + std::to_string(&m - materials.data());
            m.fileName = materialFiles.fit(wanted, notes);
            // In the order of materials, because the faces refer to them by position. The list
            // must be complete before write3do is given the model.
            model.materials.push_back(m.fileName);
        }

        // A colormap given by the caller is used as it stands, and no .cmp file is written then.
        std::array<colour, 256> palette;
        if (options.colormap)
            std::copy(options.colormap->pallette, options.colormap->pallette + 256, palette.begin());
        else
            palette = makePalette();
        // Remembers the entry found for each colour, so that the search through the palette runs
        // once per colour and not once per texel.
        std::unordered_map<uint32_t, unsigned char> indexOf;
        // The model has to be the first file: the import command takes position 0 for it and
        // writes it last.
        result.files.push_back({stem + ".3do", write3do(model, 0)});
        for (const MaterialOut &m : materials) {
            MatDesc mat;
            mat.type = 2;
            mat.num = 1;
            mat.width = m.width;
            mat.height = m.height;
            mat.indices.resize(m.rgb.size());
            for (size_t i = 0; i < m.rgb.size(); i++) {
                if (m.clear[i])
                    continue;  // index 0
                // The search starts at entry 1, so an opaque texel never gets 0, the see-through
                // index, even when that entry's colour is the nearest.
                auto found = indexOf.find(m.rgb[i]);
                if (found == indexOf.end())
                    found = indexOf.emplace(m.rgb[i], static_cast<unsigned char>(
                                                          nearest(m.rgb[i], palette.data(), 1, 255)))
                                .first;
                mat.indices[i] = found->second;
            }
            result.files.push_back({m.fileName, writeMAT(mat, 0)});
        }
        if (!options.colormap)
            result.files.push_back({stem + ".cmp", writeCMP(palette, 0)});
    }
};

// The written files must read back through the project's own readers with their validation.
bool checkFiles(const ImportResult &r, std::string &error)
{
    for (const ImportedFile &f : r.files) {
        // Every name ends in one of the four-character endings that writeFiles adds. A .cmp file
        // passes without being read back.
        const std::string ext = f.name.substr(f.name.size() - 4);
        if (ext == ".3do") {
            ModelResult m = parse3do(f.bytes.data(), f.bytes.size());
            freeMODL(m.model);
            if (m.status != ReadStatus::ok) {
                error = "the model written does not read back: " + m.error;
                return false;
            }
        } else if (ext == ".mat") {
            MatResult m = parseMAT(f.bytes.data(), f.bytes.size());
            if (!m.mat) {
                error = f.name + " written does not read back: " + m.error;
                return false;
            }
            freeMAT(m.mat);
        }
    }
    return true;
}

// The deepest nesting of arrays and objects in JSON text (outside strings), counted before the
// JSON parser sees it: parts of that parser recurse once per level.
size_t jsonDepth(const unsigned char *p, size_t n, size_t limit)
{
    // Both kinds of bracket share one count and surplus closing ones are ignored: whether the text
    // is valid is for the parser to say, and this only bounds how deep it can go.
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (inString) {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string.
            if (c == '\\')
                i++;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // One level past the limit is all the caller needs, so the rest of the text is not
            // scanned.
            if (deepest > limit)
                return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return deepest;
}

uint32_t u32At(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The .glb container, checked before the glTF reader sees it:
//   header, 12 bytes:  magic "glTF", version 2, total length
//   chunk 0:           length, type "JSON", the JSON text
//   chunk 1 (if any):  length, type "BIN\0", the binary buffer
bool checkGlb(const unsigned char *data, size_t size, const unsigned char *&json, size_t &jsonSize,
              std::string &error)
{
    // 12 bytes of header and 8 of the first chunk's length and type, which the reads below stay
    // within. importGltf has already tested the magic.
    if (size < 20) {
        error = "damaged glTF binary: the header is cut short (20 bytes needed, " +
                std::to_string(size) + " present)";
        return false;
    }
    uint32_t version = u32At(data + 4), length = u32At(data + 8);
    if (version != 2) {
        error = "glTF binary version " + std::to_string(version) + " is not 2";
        return false;
    }
    // The declared length may be less than the file's size but not more. The lower bound keeps
    // length - 20 below from wrapping round.
    if (length > size || length < 20) {
        error = "damaged glTF binary: its length " + std::to_string(length) + " does not match the " +
                std::to_string(size) + " bytes of the file";
        return false;
    }
    uint32_t chunk = u32At(data + 12);
    if (memcmp(data + 16, "JSON", 4) != 0 || chunk > length - 20) {
        error = "damaged glTF binary: its JSON chunk of " + std::to_string(chunk) +
                " bytes does not fit in the file";
        return false;
    }
    // With a length of 100 and a JSON chunk of 60, next is 80: 20 bytes remain, 8 for the second
    // chunk's header and at most 12 for its data. When next equals length there is no second
    // chunk.
    size_t next = 20 + size_t(chunk);
    if (next < length) {
        if (length - next < 8 || u32At(data + next) > length - next - 8) {
            error = "damaged glTF binary: the chunk after the JSON does not fit in the file";
            return false;
        }
    }
    json = data + 20;
    jsonSize = chunk;
    return true;
}

// Accepts paths such as "textures/bark.png" and refuses absolute ones, backslashes and colons,
// which would allow a drive or a scheme. It judges the text alone; links on the disk are left to
// folderFileReader.
bool isPlainRelativePath(const std::string &path)
{
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos ||
        path.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Only a whole part of ".." climbs out, so "a..b" passes. A part of "." passes too, which
        // the reader's second form of a URI, with "./" in front, needs.
        if (part == "..")
            return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7F)
                return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

}  // namespace

UriFileReader folderFileReader(const std::string &folder)
{
    // Holds its own copy of the folder's name, since it is called after folderFileReader has
    // returned.
    return [folder](const std::string &path, std::vector<unsigned char> &bytes, std::string &error) {
        std::error_code ec;
        fs::path root = fs::canonical(folder.empty() ? "." : folder, ec);
        if (ec) {
            error = "the glTF's folder cannot be resolved";
            return false;
        }
        // Links are resolved before the comparison, so a link inside the folder is judged by where
        // it leads. The weak form also resolves a file that does not exist, which then gets its
        // own message below.
        fs::path file = fs::weakly_canonical(root / path, ec);
        // Inside the folder: the resolved path starts with every component of the resolved
        // folder, and goes on below it.
        auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        // Whole components are compared: for the folder /a/models the path /a/models2/x.png
        // differs at "models2" and is refused, where a comparison of text would let it pass. A
        // path that resolves to the folder itself is refused as well.
        if (ec || rootEnd != root.end() || fileAt == file.end()) {
            error = "\"" + shown(path) + "\" leads outside the glTF's folder";
            return false;
        }
        if (!fs::is_regular_file(file, ec)) {
            error = "\"" + shown(path) + "\" is not a file in the glTF's folder";
            return false;
        }
        // The size is known and limited before any memory is taken for the contents.
        uintmax_t size = fs::file_size(file, ec);
        if (ec || size > maxUriFileBytes) {
            error = "\"" + shown(path) + "\" is larger than " + std::to_string(maxUriFileBytes >> 20) + " MB";
            return false;
        }
        // Closes the file on every return below.
        std::unique_ptr<FILE, int (*)(FILE *)> in(openRegularFile(file.string()).file, fclose);
        if (!in) {
            error = "\"" + shown(path) + "\" cannot be opened";
            return false;
        }
        bytes.resize(size_t(size));
        // Fewer bytes than the size announced, as when the file shrank in between, count as a
        // failure.
        if (size > 0 && fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size()) {
            error = "\"" + shown(path) + "\" cannot be read";
            return false;
        }
        return true;
    };
}

// Checks from the outside in: container, nesting, size, then parsing, import and reading back,
// each returning at its first error. ok is set only at the very end, so a caller must test it
// before using files.
ImportResult importGltf(const unsigned char *data, size_t size, const ImportOptions &options,
                        const UriFileReader &readFile)
{
    ImportResult result;
    // Told by the first four bytes and not by a file name; anything else is read as JSON text.
    const bool binary = size >= 4 && memcmp(data, "glTF", 4) == 0;
    const unsigned char *json = data;
    size_t jsonSize = size;
    if (binary && !checkGlb(data, size, json, jsonSize, result.error))
        return result;
    const size_t depthLimit = 64;
    if (jsonDepth(json, jsonSize, depthLimit) > depthLimit) {
        result.error = "damaged glTF: its JSON nests deeper than " + std::to_string(depthLimit) + " levels";
        return result;
    }

    // readGltf passes the size on as an unsigned int, which would cut off a larger one.
    if (size > size_t(UINT32_MAX)) {
        result.error = "the glTF is larger than 4 GB";
        return result;
    }
    // The importer refers to the image bytes that reading leaves in context and to g, so both must
    // live as long as it does.
    GltfReadContext context;
    context.readFile = readFile;
    context.isPlainRelativePath = isPlainRelativePath;
    tinygltf::Model g;
    std::string problem;
    if (!readGltf(data, size, binary, context, g, problem)) {
        result.error = problem;
        return result;
    }

    Importer importer(g, options, result, context.imageBytes);
    if (!importer.addScene()) {
        result.error = importer.error;
        // The notes tell what was changed in a finished model, so they are dropped with a failed
        // import.
        result.notes.clear();
        return result;
    }
    if (importer.model.nodes.empty()) {
        result.error = "the scene has no nodes";
        result.notes.clear();
        return result;
    }
    importer.writeFiles();
    std::string error;
    if (!checkFiles(result, error)) {
        // Files that do not read back are not handed out.
        result.files.clear();
        result.error = error;
        return result;
    }
    result.ok = true;
    return result;
}
