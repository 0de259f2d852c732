// The converter's glTF files checked with the tools their users use: the Khronos glTF validator
// (run by a small node script) and tinygltf, which reads them back. Where the geometry and the
// texturing must be the viewer's, the viewer's real renderer draws the same model in a real GL
// context, and the test records what it hands to GL (through --wrap of glDrawArrays, its array
// pointers and glBindTexture): the matrix each triangle is drawn with, and each corner's
// position, texture coordinate and texture. Every exported corner must land where the viewer puts it and
// sample the very texel the viewer samples.
#include <gtest/gtest.h>

#include <GL/freeglut.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE
#include <tiny_gltf.h>

#include "catalogue.h"
#include "drawMODL.h"
#include "gamefiles.h"
#include "glwindow.h"
#include "matrices.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"
#include "samplemodels.h"
#include "testsupport.h"
#include "texture.h"
#include "view.h"

namespace fs = std::filesystem;

// What the renderer hands to GL, recorded by the wrappers: every triangle of every glDrawArrays,
// with the matrix and the texture it is drawn with and its corners read from the arrays.
struct DrawnCorner {
    float s, t;     // texture coordinate from the texture-coordinate array
    float x, y, z;  // position from the vertex array
};
struct DrawnFace {
    std::array<double, 16> modelView;  // column-major, when glDrawArrays was called
    GLuint texture;                    // bound when glDrawArrays was called
    std::vector<DrawnCorner> corners;
};
static bool recording = false;
static std::vector<DrawnFace> drawnFaces;
static std::string unexpectedCall;  // the first call recorded that this test cannot read
static GLuint boundTexture = 0;
struct ArrayPointer {
    GLint size = 0;
    GLenum type = 0;
    GLsizei stride = 0;
    const void *pointer = nullptr;
    // Element i's floats, when the array holds floats.
    const GLfloat *at(GLint i) const
    {
        GLsizei step = stride != 0 ? stride : GLsizei(size * sizeof(GLfloat));
        return reinterpret_cast<const GLfloat *>(static_cast<const char *>(pointer) + size_t(i) * size_t(step));
    }
};
static ArrayPointer vertexArray, texCoordArray;

extern "C" {
void __real_glBindTexture(GLenum target, GLuint texture);
void __wrap_glBindTexture(GLenum target, GLuint texture)
{
    boundTexture = texture;
    __real_glBindTexture(target, texture);
}
void __real_glVertexPointer(GLint size, GLenum type, GLsizei stride, const void *pointer);
void __wrap_glVertexPointer(GLint size, GLenum type, GLsizei stride, const void *pointer)
{
    vertexArray = {size, type, stride, pointer};
    __real_glVertexPointer(size, type, stride, pointer);
}
void __real_glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void *pointer);
void __wrap_glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void *pointer)
{
    texCoordArray = {size, type, stride, pointer};
    __real_glTexCoordPointer(size, type, stride, pointer);
}
void __real_glDrawArrays(GLenum mode, GLint first, GLsizei count);
void __wrap_glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    if (recording) {
        if (mode != GL_TRIANGLES || count % 3 != 0 || vertexArray.size != 3 ||
            vertexArray.type != GL_FLOAT || texCoordArray.size != 2 || texCoordArray.type != GL_FLOAT) {
            if (unexpectedCall.empty())
                unexpectedCall = "glDrawArrays of mode " + std::to_string(mode) + ", " +
                                 std::to_string(count) + " vertices";
        } else {
            GLfloat m[16];
            glGetFloatv(GL_MODELVIEW_MATRIX, m);
            for (GLint k = first; k < first + count; k += 3) {
                DrawnFace face;
                for (int i = 0; i < 16; i++)
                    face.modelView[size_t(i)] = m[i];
                face.texture = boundTexture;
                for (GLint c = k; c < k + 3; c++) {
                    const GLfloat *v = vertexArray.at(c), *t = texCoordArray.at(c);
                    face.corners.push_back({t[0], t[1], v[0], v[1], v[2]});
                }
                drawnFaces.push_back(face);
            }
        }
    }
    __real_glDrawArrays(mode, first, count);
}
}

namespace {


// A glTF node's local matrix: its matrix, or T * R * S.
Mat4 localMatrix(const tinygltf::Node &node)
{
    if (node.matrix.size() == 16) {
        Mat4 m;
        for (size_t i = 0; i < 16; i++)
            m[i] = node.matrix[i];
        return m;
    }
    Mat4 t = identity(), r = identity(), s = identity();
    if (node.translation.size() == 3) {
        t[12] = node.translation[0];
        t[13] = node.translation[1];
        t[14] = node.translation[2];
    }
    if (node.rotation.size() == 4) {
        double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
               w = node.rotation[3];
        r = {1 - 2 * (y * y + z * z),
             2 * (x * y + z * w),
             2 * (x * z - y * w),
             0,
             2 * (x * y - z * w),
             1 - 2 * (x * x + z * z),
             2 * (y * z + x * w),
             0,
             2 * (x * z + y * w),
             2 * (y * z - x * w),
             1 - 2 * (x * x + y * y),
             0,
             0,
             0,
             0,
             1};
    }
    if (node.scale.size() == 3) {
        s[0] = node.scale[0];
        s[5] = node.scale[1];
        s[10] = node.scale[2];
    }
    return multiply(t, multiply(r, s));
}

// One exported triangle in world space, with what each corner samples.
struct WorldTriangle {
    Vec3 p[3];
    float uv[3][2];
    int material;
    bool used = false;
};

// Reads a float accessor's element i (VEC2 or VEC3).
const float *floatElement(const tinygltf::Model &m, int accessorIndex, size_t i)
{
    const tinygltf::Accessor &a = m.accessors[size_t(accessorIndex)];
    const tinygltf::BufferView &v = m.bufferViews[size_t(a.bufferView)];
    size_t width = a.type == TINYGLTF_TYPE_VEC3 ? 12 : 8;
    size_t stride = v.byteStride ? v.byteStride : width;
    return reinterpret_cast<const float *>(m.buffers[size_t(v.buffer)].data.data() + v.byteOffset +
                                           a.byteOffset + i * stride);
}

uint32_t indexElement(const tinygltf::Model &m, int accessorIndex, size_t i)
{
    const tinygltf::Accessor &a = m.accessors[size_t(accessorIndex)];
    const tinygltf::BufferView &v = m.bufferViews[size_t(a.bufferView)];
    const unsigned char *base =
        m.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
        return reinterpret_cast<const uint16_t *>(base)[i];
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        return reinterpret_cast<const uint32_t *>(base)[i];
    return base[i];
}

// Every triangle of the default scene in world space, walking the node tree from its roots.
std::vector<WorldTriangle> worldTriangles(const tinygltf::Model &m)
{
    std::vector<WorldTriangle> out;
    struct Visit {
        int node;
        Mat4 parent;
    };
    std::vector<Visit> pending;
    for (int root : m.scenes[size_t(m.defaultScene < 0 ? 0 : m.defaultScene)].nodes)
        pending.push_back({root, identity()});
    while (!pending.empty()) {
        Visit visit = pending.back();
        pending.pop_back();
        const tinygltf::Node &node = m.nodes[size_t(visit.node)];
        Mat4 world = multiply(visit.parent, localMatrix(node));
        for (int child : node.children)
            pending.push_back({child, world});
        if (node.mesh < 0)
            continue;
        for (const tinygltf::Primitive &p : m.meshes[size_t(node.mesh)].primitives) {
            int pos = p.attributes.at("POSITION");
            int uv = p.attributes.at("TEXCOORD_0");
            size_t count = m.accessors[size_t(p.indices)].count;
            for (size_t k = 0; k + 2 < count; k += 3) {
                WorldTriangle tri;
                tri.material = p.material;
                for (int c = 0; c < 3; c++) {
                    uint32_t index = indexElement(m, p.indices, k + size_t(c));
                    const float *v = floatElement(m, pos, index);
                    tri.p[c] = transform(world, v[0], v[1], v[2]);
                    const float *t = floatElement(m, uv, index);
                    tri.uv[c][0] = t[0];
                    tri.uv[c][1] = t[1];
                }
                out.push_back(tri);
            }
        }
    }
    return out;
}

double distanceOf(const Vec3 &a, const Vec3 &b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// The texel of a picture (rows counted from row 0 of its pixels) holding texture coordinate
// (s, t) scaled to the picture, with the repetition GL_REPEAT gives.
std::array<unsigned char, 4> texelAt(const unsigned char *pixels, int width, int height, double s,
                                     double t)
{
    auto wrap = [](double coordinate, int size) {
        long i = long(std::floor(coordinate * size)) % size;
        return int(i < 0 ? i + size : i);
    };
    int x = wrap(s, width), y = wrap(t, height);
    const unsigned char *p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Whether a texture coordinate lies on the edge between two texels (within a ten-thousandth of a
// texel).
bool onTexelEdge(double coordinate, int size)
{
    double x = coordinate * size;
    return std::fabs(x - std::round(x)) < 1e-4;
}

// The colour GL's linear filter gives at (s, t): texel centres at (i + 0.5) / size, repeated.
std::array<double, 4> filteredAt(const unsigned char *pixels, int width, int height, double s,
                                 double t)
{
    auto wrap = [](long i, int size) { return size_t(((i % size) + size) % size); };
    double x = s * width - 0.5, y = t * height - 0.5;
    long x0 = long(std::floor(x)), y0 = long(std::floor(y));
    double fx = x - double(x0), fy = y - double(y0);
    std::array<double, 4> mix{};
    for (int dy = 0; dy <= 1; dy++)
        for (int dx = 0; dx <= 1; dx++) {
            double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
            const unsigned char *p =
                pixels + (wrap(y0 + dy, height) * size_t(width) + wrap(x0 + dx, width)) * 4;
            for (int k = 0; k < 4; k++)
                mix[size_t(k)] += w * p[k];
        }
    return mix;
}

// A model whose node chain nests as deep as the reader allows, every node turned, moved and
// pivoted by its own amounts (all five transform kinds, negative and large angles included), with
// siblings along the way, a mesh used by several nodes, and faces of 3 to 6 corners on three
// materials; texture coordinates run past the texture's edge so that repetition counts.
ModelDesc deepModel()
{
    ModelDesc m;
    m.name = "deep";
    m.materials = {"a.mat", "b.mat", "c.mat"};
    uint32_t seed = 12345;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + (hi - lo) * float((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    for (int k = 0; k < 4; k++) {
        MeshDesc mesh;
        mesh.name = "part" + std::to_string(k);
        int corners = 3 + k;
        for (int c = 0; c < corners; c++) {
            float a = 6.2831853f * float(c) / float(corners);
            mesh.vertices.push_back(
                {0.05f * std::cos(a), 0.05f * std::sin(a), next(-0.02f, 0.02f)});
            mesh.texVertices.push_back({next(-20, 90), next(-20, 90)});
        }
        std::vector<int32_t> ring;
        for (int c = 0; c < corners; c++)
            ring.push_back(c);
        mesh.faces.push_back(makeFace(ring, ring, k % 3));
        std::vector<int32_t> back(ring.rbegin(), ring.rend());
        mesh.faces.push_back(makeFace(back, ring, (k + 1) % 3));
        m.meshes.push_back(mesh);
    }
    // Node 2d + 1 is the sibling of node 2d, node 2d + 2 its child: a chain 29 deep.
    int depth = 29;
    for (int d = 0; d < depth; d++) {
        for (int side = 0; side < 2; side++) {
            NodeDesc n = makeNode("n" + std::to_string(d) + (side ? "b" : "a"), (2 * d + side) % 4);
            n.position = {next(-0.1f, 0.1f), next(-0.1f, 0.1f), next(0.0f, 0.12f)};
            n.pivot = side ? vertex{next(-0.05f, 0.05f), next(-0.05f, 0.05f), next(-0.05f, 0.05f)}
                           : vertex{0, 0, 0};
            n.yaw = next(-400, 400);
            n.pitch = next(-90, 90);
            n.roll = next(-180, 180);
            if (side == 0) {
                n.siblingId = 2 * d + 1;
                n.childId = d + 1 < depth ? 2 * d + 2 : -1;
            }
            m.nodes.push_back(n);
        }
    }
    return m;
}

// A model of the cases glTF has its own rules for: a material without texels, material names
// that a URI must escape (a space, '%', '#', a byte above 0x7F) and one named twice, a face of
// two corners and a mesh without faces (nothing to draw), a mesh drawn by two nodes, one of them
// with a pivot, and a node that no link reaches.
// Faces fanned into triangles whose corners lie on one line: a square with a corner in the middle
// of its bottom edge and one in the middle of its left edge (fanned from its first corner, two of
// its four triangles are flat), a triangle with all three corners on one line, and a face with
// two corners a rounding step apart (a sliver as thin as a float's last digit).
ModelDesc edgeCornersModel()
{
    ModelDesc m;
    m.name = "edges";
    m.materials = {"a.mat"};
    MeshDesc mesh;
    mesh.name = "edges";
    mesh.vertices = {{0, 0, 0},    {0.5f, 0, 0},   {1, 0, 0},      {1, 0, 1},
                     {0, 0, 1},    {0, 0, 0.5f},   {2, 0, 0},      {2.5f, 0, 0.5f},
                     {3, 0, 1},    {0.04939999f, 0, 0.04322500f},  {0.04939999f, 0, 0.04322499f},
                     {0.07586979f, 0, 0.02794265f}};
    mesh.texVertices = {{0, 0}, {6, 0}, {13, 0}, {13, 7}, {6, 7}, {0, 7}};
    mesh.faces = {makeFace({0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, 0),
                  makeFace({6, 7, 8}, {0, 1, 2}, 0), makeFace({9, 10, 11}, {0, 1, 2}, 0)};
    m.meshes = {mesh};
    m.nodes = {makeNode("edges", 0)};
    return m;
}

// Twice the area of the triangle a, b, c over the square of its longest side: its height over
// that side as a part of the side; 0 for corners on one line.
double flatness(const Vec3 &a, const Vec3 &b, const Vec3 &c)
{
    Vec3 u, v, w;
    for (int k = 0; k < 3; k++) {
        u[k] = b[k] - a[k];
        v[k] = c[k] - a[k];
        w[k] = c[k] - b[k];
    }
    auto squared = [](const Vec3 &x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; };
    Vec3 cross = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    double longest = std::max(squared(u), std::max(squared(v), squared(w)));
    return longest > 0 ? std::sqrt(squared(cross)) / longest : 0;
}

ModelDesc oddModel()
{
    ModelDesc m;
    m.name = "odd";
    m.materials = {"zero.mat", "odd name %#.mat", "caf\xE9.mat", "zero.mat"};
    MeshDesc quad;
    quad.name = "quad";
    quad.vertices = {{0, 0, 0}, {0.3f, 0, 0}, {0.3f, 0, 0.3f}, {0, 0, 0.3f}};
    quad.texVertices = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    quad.faces = {makeFace({0, 1, 2, 3}, {0, 1, 2, 3}, 1), makeFace({0, 1}, {0, 1}, 1),
                  makeFace({3, 2, 1, 0}, {0, 1, 2, 3}, 0), makeFace({0, 2, 3}, {1, 2, 3}, 2),
                  makeFace({1, 2, 3}, {1, 2, 3}, 3)};
    MeshDesc empty;
    empty.name = "empty";
    MeshDesc line;
    line.name = "line";
    line.vertices = {{0, 0, 0}, {1, 0, 0}};
    line.texVertices = {{0, 0}};
    line.faces = {makeFace({0, 1}, {0, 0}, 1)};
    m.meshes = {quad, empty, line};
    NodeDesc root = makeNode("root", 0, 1, 4);
    root.yaw = 90;
    NodeDesc child = makeNode("child", 1, -1, 2);
    child.position = {0.1f, 0.2f, 0.3f};
    NodeDesc lineNode = makeNode("line", 2);
    NodeDesc stray = makeNode("stray", 0);
    NodeDesc again = makeNode("again", 0);
    again.pivot = {0.5f, 0, 0};
    again.roll = 45;
    m.nodes = {root, child, lineNode, stray, again};
    return m;
}

MatDesc patternMaterial(int width, int height, int salt)
{
    MatDesc mat;
    mat.width = width;
    mat.height = height;
    for (int i = 0; i < width * height; i++)
        mat.indices.push_back(
            static_cast<unsigned char>((i * 37 + salt * 11) % 5 == 0 ? 0 : (i * 13 + salt) % 256));
    return mat;
}

std::array<colour, 256> rampPalette()
{
    std::array<colour, 256> p;
    for (int i = 0; i < 256; i++)
        p[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                        static_cast<unsigned char>((7 * i) & 0xFF)};
    return p;
}

// The models of the test: every sample model, and the deep model, with their files in one folder
// and each exported once as .glb and once as .gltf.
struct Exported {
    std::string name;   // model file stem
    std::string model;  // path of the .3do
    std::string cmp;    // path of its colormap
};

class Gltf : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir();
        fs::create_directory(dir->file("models"));
        fs::create_directory(dir->file("glb"));
        fs::create_directory(dir->file("gltf"));
        for (const SampleFile &f : makeSampleFiles())
            ASSERT_TRUE(writeBytesFile(dir->file("models/" + f.name), f.bytes));
        for (int row = 0; row < numCharacters; row++) {
            std::string file = characterNames[row][0];
            models.push_back({file.substr(0, file.size() - 4), dir->file("models/" + file),
                              dir->file(std::string("models/") + characterNames[row][1])});
        }
        ASSERT_TRUE(writeBytesFile(dir->file("models/deep.3do"), write3do(deepModel())));
        // Sides that are not powers of two, one of them a single row.
        ASSERT_TRUE(writeBytesFile(dir->file("models/a.mat"), writeMAT(patternMaterial(13, 7, 1))));
        ASSERT_TRUE(writeBytesFile(dir->file("models/b.mat"), writeMAT(patternMaterial(64, 1, 2))));
        ASSERT_TRUE(writeBytesFile(dir->file("models/c.mat"), writeMAT(patternMaterial(5, 32, 3))));
        ASSERT_TRUE(writeBytesFile(dir->file("models/deep.cmp"), writeCMP(rampPalette())));
        models.push_back({"deep", dir->file("models/deep.3do"), dir->file("models/deep.cmp")});
        ASSERT_TRUE(writeBytesFile(dir->file("models/odd.3do"), write3do(oddModel())));
        MatDesc zero;
        zero.width = 0;
        zero.height = 4;
        ASSERT_TRUE(writeBytesFile(dir->file("models/zero.mat"), writeMAT(zero)));
        ASSERT_TRUE(writeBytesFile(dir->file("models/odd name %#.mat"),
                                   writeMAT(patternMaterial(4, 4, 5))));
        ASSERT_TRUE(
            writeBytesFile(dir->file("models/caf\xE9.mat"), writeMAT(patternMaterial(2, 8, 6))));
        models.push_back({"odd", dir->file("models/odd.3do"), dir->file("models/deep.cmp")});
        ASSERT_TRUE(writeBytesFile(dir->file("models/edges.3do"), write3do(edgeCornersModel())));
        models.push_back({"edges", dir->file("models/edges.3do"), dir->file("models/deep.cmp")});
        for (const Exported &e : models) {
            for (const char *form : {"glb", "gltf"}) {
                RunResult r = runConverter({"gltf", e.model, e.cmp, glbPath(e, form)});
                ASSERT_EQ(r.status, 0) << e.name << ": " << r.err;
                ASSERT_EQ(r.err, "") << e.name;
            }
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
        models.clear();
    }

    static std::string glbPath(const Exported &e, const std::string &form)
    {
        return dir->file(form + "/" + e.name + "." + form);
    }

    static ModelPtr loadTextured(const Exported &e)
    {
        Bytes bytes = readBytesFile(e.model);
        Result<ModelPtr> r = parse3do(bytes.data(), bytes.size());
        EXPECT_TRUE(r.ok) << e.name << ": " << r.problem.what;
        if (!r.value.get())
            return nullptr;
        ModelPtr model = std::move(r.value);
        Bytes cmpBytes = readBytesFile(e.cmp);
        CmpPtr cmp = parseCMP(cmpBytes.data(), cmpBytes.size()).value;
        for (int32_t i = 0; i < model->numMaterials; i++) {
            Bytes matBytes = readBytesFile(dir->file(std::string("models/") + model->materials[i]));
            Result<MatPtr> mat = parseMAT(matBytes.data(), matBytes.size());
            EXPECT_NE(mat.value.get(), nullptr) << model->materials[i];
            if (!mat.value.get())
                return nullptr;
            model->textures[i] = makeTEXTURE(cmp.get(), mat.value.get());
        }
        model->textureOffset = 1;
        buildDrawArrays(model.get());
        return model;
    }

    static TempDir *dir;
    static std::vector<Exported> models;
};

TempDir *Gltf::dir = nullptr;
std::vector<Exported> Gltf::models;

TEST_F(Gltf, TheKhronosValidatorFindsNoErrorsAndNoWarnings)
{
    std::vector<std::string> argv = {NODE_PATH, VALIDATE_SCRIPT};
    for (const Exported &e : models)
        for (const char *form : {"glb", "gltf"})
            argv.push_back(glbPath(e, form));
    RunOptions options;
    options.env = {std::string("GLTF_VALIDATOR_MODULES=") + GLTF_VALIDATOR_MODULES};
    RunResult r = runProgram(argv, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    size_t reports = 0;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        nlohmann::json report = nlohmann::json::parse(r.out.substr(start, end - start));
        start = end == std::string::npos ? r.out.size() : end + 1;
        reports++;
        EXPECT_EQ(report["errors"], 0) << report.dump(1);
        EXPECT_EQ(report["warnings"], 0) << report.dump(1);
    }
    EXPECT_EQ(reports, models.size() * 2);
}

// --lit: the same files but for the unlit extension, which clients that do not know it (f3d 1.3)
// draw white; and still no error or warning from the validator.
TEST_F(Gltf, LitLeavesOutTheUnlitExtensionAndNothingElse)
{
    fs::create_directory(dir->file("lit"));
    std::vector<std::string> argv = {NODE_PATH, VALIDATE_SCRIPT};
    for (const Exported &e : models) {
        std::string lit = dir->file("lit/" + e.name + ".gltf");
        RunResult r = runConverter({"gltf", e.model, e.cmp, lit, "--lit"});
        ASSERT_EQ(r.status, 0) << e.name << ": " << r.err;
        argv.push_back(lit);
        Bytes litText = readBytesFile(lit), unlitText = readBytesFile(glbPath(e, "gltf"));
        nlohmann::json litDoc = nlohmann::json::parse(litText.begin(), litText.end());
        nlohmann::json unlitDoc = nlohmann::json::parse(unlitText.begin(), unlitText.end());
        if (unlitDoc.contains("materials")) {
            EXPECT_EQ(unlitDoc["extensionsUsed"], nlohmann::json::array({"KHR_materials_unlit"}));
            unlitDoc.erase("extensionsUsed");
            for (auto &m : unlitDoc["materials"]) {
                EXPECT_TRUE(m["extensions"].contains("KHR_materials_unlit")) << e.name;
                m.erase("extensions");
            }
        }
        EXPECT_FALSE(litDoc.contains("extensionsUsed")) << e.name;
        EXPECT_EQ(litDoc, unlitDoc) << e.name;
        EXPECT_EQ(readBytesFile(dir->file("lit/" + e.name + ".bin")),
                  readBytesFile(dir->file("gltf/" + e.name + ".bin")))
            << e.name;
    }
    RunOptions options;
    options.env = {std::string("GLTF_VALIDATOR_MODULES=") + GLTF_VALIDATOR_MODULES};
    RunResult r = runProgram(argv, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    size_t reports = 0;
    for (size_t start = 0; start < r.out.size();) {
        size_t end = r.out.find('\n', start);
        nlohmann::json report = nlohmann::json::parse(r.out.substr(start, end - start));
        start = end == std::string::npos ? r.out.size() : end + 1;
        reports++;
        EXPECT_EQ(report["errors"], 0) << report.dump(1);
        EXPECT_EQ(report["warnings"], 0) << report.dump(1);
    }
    EXPECT_EQ(reports, models.size());
}

// The triangles of every primitive of a glTF read by tinygltf, and its node names.
struct GltfCounts {
    size_t triangles = 0;
    std::multiset<std::string> nodeNames;
};

bool loadCounts(const std::string &path, GltfCounts &counts, std::string &err)
{
    tinygltf::TinyGLTF loader;
    tinygltf::Model m;
    std::string warn;
    bool binary = path.size() >= 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
    if (!(binary ? loader.LoadBinaryFromFile(&m, &err, &warn, path) : loader.LoadASCIIFromFile(&m, &err, &warn, path)))
        return false;
    for (const tinygltf::Mesh &mesh : m.meshes)
        for (const tinygltf::Primitive &p : mesh.primitives)
            if (p.indices >= 0)
                counts.triangles += m.accessors[size_t(p.indices)].count / 3;
    for (const tinygltf::Node &n : m.nodes)
        counts.nodeNames.insert(n.name);
    return true;
}

// Debian's assimp (5.2) reads each file and writes it again as a .glb: its scene combiner, which
// copies node metadata, takes the node extras the export writes. What it writes reads back with
// every triangle and every node name of the file it was given.
TEST_F(Gltf, AssimpExportsEachFileWithItsTrianglesAndNodes)
{
    fs::create_directory(dir->file("assimp"));
    for (const Exported &e : models)
        for (const char *form : {"glb", "gltf"}) {
            SCOPED_TRACE(e.name + "." + form);
            std::string out = dir->file("assimp/" + e.name + "_" + form + ".glb");
            RunResult r = runProgram({"/usr/bin/assimp", "export", glbPath(e, form), out, "-fglb2"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            GltfCounts ours, theirs;
            std::string err;
            ASSERT_TRUE(loadCounts(glbPath(e, form), ours, err)) << err;
            ASSERT_TRUE(loadCounts(out, theirs, err)) << err;
            EXPECT_GT(ours.triangles, 0u);
            EXPECT_EQ(theirs.triangles, ours.triangles);
            EXPECT_EQ(theirs.nodeNames, ours.nodeNames);
        }
}

TEST_F(Gltf, TinygltfReadsBackTheExpectedNodesMeshesMaterialsAndImages)
{
    for (const Exported &e : models) {
        ModelPtr model = loadTextured(e);
        ASSERT_NE(model, nullptr);
        // Expected: the root, one node per node reached from node 0, one more per reached node
        // with a mesh and a pivot; one mesh per mesh those nodes use.
        size_t nodes = 1;
        std::set<int32_t> meshes;
        std::vector<int32_t> pending = {0};
        while (!pending.empty()) {
            int32_t id = pending.back();
            pending.pop_back();
            for (; id != -1; id = model->nodes[id]->siblingId) {
                const NODE *n = model->nodes[id];
                nodes++;
                // A mesh is exported when it has a face of three corners or more.
                bool drawable = false;
                if (n->meshId != -1) {
                    const MESH *mesh = model->meshes[n->meshId];
                    for (int32_t f = 0; f < mesh->numFaces; f++)
                        drawable = drawable || mesh->faces[f]->numVerts >= 3;
                }
                if (drawable) {
                    meshes.insert(n->meshId);
                    if (n->pivot.x != 0 || n->pivot.y != 0 || n->pivot.z != 0)
                        nodes++;
                }
                if (n->childId != -1)
                    pending.push_back(n->childId);
            }
        }
        for (const char *form : {"glb", "gltf"}) {
            tinygltf::TinyGLTF loader;
            tinygltf::Model m;
            std::string err, warn;
            bool ok = std::string(form) == "glb"
                          ? loader.LoadBinaryFromFile(&m, &err, &warn, glbPath(e, form))
                          : loader.LoadASCIIFromFile(&m, &err, &warn, glbPath(e, form));
            ASSERT_TRUE(ok) << e.name << ": " << err;
            EXPECT_EQ(warn, "") << e.name;
            EXPECT_EQ(m.nodes.size(), nodes) << e.name;
            EXPECT_EQ(m.meshes.size(), meshes.size()) << e.name;
            EXPECT_EQ(m.materials.size(), size_t(model->numMaterials)) << e.name;
            EXPECT_EQ(m.images.size(), size_t(model->numMaterials)) << e.name;
            ASSERT_EQ(m.scenes.size(), 1u);
            ASSERT_EQ(m.scenes[0].nodes.size(), 1u);
            EXPECT_EQ(m.nodes[size_t(m.scenes[0].nodes[0])].name, model->name);
            for (size_t i = 0; i < m.materials.size(); i++) {
                const tinygltf::Material &mat = m.materials[i];
                // Names go into the JSON as UTF-8; bytes that are not become U+FFFD.
                std::string name =
                    nlohmann::json::parse(
                        nlohmann::json(model->materials[i])
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                        .get<std::string>();
                EXPECT_EQ(mat.name, name);
                EXPECT_EQ(mat.alphaMode, "MASK");
                EXPECT_TRUE(mat.doubleSided);
                EXPECT_EQ(mat.extensions.count("KHR_materials_unlit"), 1u);
                // The image, decoded by tinygltf, is the viewer's texture upside down.
                const tinygltf::Image &image = m.images[size_t(
                    m.textures[size_t(mat.pbrMetallicRoughness.baseColorTexture.index)].source)];
                const TEXTURE *tex = model->textures[i];
                if (tex->width == 0 || tex->height == 0) {
                    // A material without texels: one transparent pixel.
                    EXPECT_EQ(image.width, 1);
                    EXPECT_EQ(image.height, 1);
                    EXPECT_EQ(image.image, (std::vector<unsigned char>{0, 0, 0, 0}));
                    continue;
                }
                ASSERT_EQ(image.width, tex->width) << e.name;
                ASSERT_EQ(image.height, tex->height) << e.name;
                ASSERT_EQ(image.component, 4);
                size_t rowBytes = size_t(tex->width) * 4;
                for (int y = 0; y < tex->height; y++)
                    ASSERT_EQ(0, memcmp(image.image.data() + size_t(tex->height - 1 - y) * rowBytes,
                                        tex->pixels + size_t(y) * rowBytes, rowBytes))
                        << e.name << " " << mat.name << " row " << y;
            }
            ASSERT_EQ(m.samplers.size(), model->numMaterials > 0 ? 1u : 0u);
            if (!m.samplers.empty()) {
                EXPECT_EQ(m.samplers[0].magFilter, TINYGLTF_TEXTURE_FILTER_LINEAR);
                EXPECT_EQ(m.samplers[0].minFilter, TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR);
                EXPECT_EQ(m.samplers[0].wrapS, TINYGLTF_TEXTURE_WRAP_REPEAT);
                EXPECT_EQ(m.samplers[0].wrapT, TINYGLTF_TEXTURE_WRAP_REPEAT);
            }
        }
    }
}

TEST_F(Gltf, EveryCornerLandsWhereTheViewerDrawsItAndSamplesTheViewersTexel)
{
    GlWindow window(64, 64, "gltf");
    size_t checkedModels = 0;
    for (const Exported &e : models) {
        ModelPtr model = loadTextured(e);
        ASSERT_NE(model, nullptr);

        // The viewer's transform chain: its fixed orientation over the renderer's node walk.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        drawnFaces.clear();
        recording = true;
        drawOrientedMODL(model.get());
        recording = false;
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        ASSERT_EQ(unexpectedCall, "") << e.name;

        tinygltf::TinyGLTF loader;
        tinygltf::Model m;
        std::string err, warn;
        ASSERT_TRUE(loader.LoadBinaryFromFile(&m, &err, &warn, glbPath(e, "glb"))) << err;
        std::vector<WorldTriangle> exported = worldTriangles(m);

        // Index the exported triangles by each of their corners, on a grid coarser than the
        // tolerance, so that each drawn triangle is looked for among its neighbours only. A
        // triangle may start at any of its corners; the turn of its corners must be the same.
        const double cell = 1e-3;
        auto key = [cell](const Vec3 &p) {
            return std::array<long, 3>{long(std::floor(p[0] / cell)), long(std::floor(p[1] / cell)),
                                       long(std::floor(p[2] / cell))};
        };
        std::map<std::array<long, 3>, std::vector<size_t>> grid;
        for (size_t i = 0; i < exported.size(); i++)
            for (int c = 0; c < 3; c++)
                grid[key(exported[i].p[c])].push_back(i);

        size_t drawnTriangles = 0, texels = 0, untextured = 0, flatTriangles = 0;
        double worst = 0;
        for (const DrawnFace &face : drawnFaces) {
            int material = int(face.texture) - model->textureOffset;
            ASSERT_GE(material, 0);
            ASSERT_LT(material, model->numMaterials);
            const TEXTURE *tex = model->textures[material];
            const tinygltf::Image &image =
                m.images[size_t(m.textures[size_t(m.materials[size_t(material)]
                                                      .pbrMetallicRoughness.baseColorTexture.index)]
                                    .source)];
            std::vector<Vec3> world;
            for (const DrawnCorner &c : face.corners)
                world.push_back(transform(face.modelView, c.x, c.y, c.z));
            // Each triangle drawn; one with a corner given twice (same position and texture
            // coordinate) or with its corners on one line has no area and is not exported.
            for (size_t j = 2; j < face.corners.size(); j++) {
                const size_t idx[3] = {0, j - 1, j};
                auto same = [&](size_t a, size_t b) {
                    const DrawnCorner &p = face.corners[a], &q = face.corners[b];
                    return p.x == q.x && p.y == q.y && p.z == q.z && p.s == q.s && p.t == q.t;
                };
                if (same(0, j - 1) || same(j - 1, j) || same(0, j))
                    continue;
                auto local = [&](size_t c) {
                    const DrawnCorner &d = face.corners[c];
                    return Vec3{double(d.x), double(d.y), double(d.z)};
                };
                if (flatness(local(0), local(j - 1), local(j)) < 1e-6) {
                    // Left out: it covers nothing in the viewer's world either.
                    EXPECT_LT(flatness(world[0], world[j - 1], world[j]), 1e-5) << e.name;
                    flatTriangles++;
                    continue;
                }
                drawnTriangles++;
                // Of the exported triangles at the same place, the one whose corners carry the
                // nearest texture coordinates (faces may lie on one another).
                WorldTriangle *match = nullptr;
                int turn = 0;  // exported corner (c + turn) % 3 is drawn corner c
                double bestUv = 0;
                std::array<long, 3> k0 = key(world[0]);
                for (long dx = -1; dx <= 1; dx++)
                    for (long dy = -1; dy <= 1; dy++)
                        for (long dz = -1; dz <= 1; dz++) {
                            auto found = grid.find({k0[0] + dx, k0[1] + dy, k0[2] + dz});
                            if (found == grid.end())
                                continue;
                            for (size_t i : found->second) {
                                WorldTriangle &t = exported[i];
                                if (t.used || t.material != material)
                                    continue;
                                for (int r = 0; r < 3; r++) {
                                    bool close = true;
                                    double uvDistance = 0;
                                    for (int c = 0; c < 3 && close; c++) {
                                        int tc = (c + r) % 3;
                                        close = distanceOf(t.p[tc], world[idx[c]]) <= 1e-5;
                                        uvDistance +=
                                            std::fabs(t.uv[tc][0] - face.corners[idx[c]].s) +
                                            std::fabs(t.uv[tc][1] - (1 - face.corners[idx[c]].t));
                                    }
                                    if (close && (!match || uvDistance < bestUv)) {
                                        match = &t;
                                        turn = r;
                                        bestUv = uvDistance;
                                    }
                                }
                            }
                        }
                ASSERT_NE(match, nullptr)
                    << e.name << ": no exported triangle where the viewer draws one, at ("
                    << world[0][0] << ", " << world[0][1] << ", " << world[0][2] << ")";
                match->used = true;
                for (int c = 0; c < 3; c++)
                    worst = std::max(worst, distanceOf(match->p[(c + turn) % 3], world[idx[c]]));

                // The texel each corner samples, a little inside the triangle so that a corner on
                // a texel's edge is judged by the texel the face covers.
                for (int c = 0; c < 3; c++) {
                    const DrawnCorner &dc = face.corners[idx[c]];
                    double s = 0, t = 0, u = 0, v = 0;
                    for (int o = 0; o < 3; o++) {
                        s += face.corners[idx[o]].s / 3.0;
                        t += face.corners[idx[o]].t / 3.0;
                        u += match->uv[o][0] / 3.0;
                        v += match->uv[o][1] / 3.0;
                    }
                    const double inside = 1e-3;
                    s = dc.s + inside * (s - dc.s);
                    t = dc.t + inside * (t - dc.t);
                    const float *uv = match->uv[(c + turn) % 3];
                    u = uv[0] + inside * (u - uv[0]);
                    v = uv[1] + inside * (v - uv[1]);
                    if (tex->width == 0 || tex->height == 0) {
                        // The viewer gives such a face coordinate 0; the exported picture is one
                        // transparent pixel, which every coordinate samples.
                        EXPECT_EQ(image.width, 1);
                        EXPECT_EQ(image.image[3], 0);
                        untextured++;
                        continue;
                    }
                    if (onTexelEdge(s, tex->width) || onTexelEdge(t, tex->height)) {
                        // A face without area in the texture, lying along a texel edge: both
                        // sides sample between two texels, and the viewer's linear filter mixes
                        // them; the mix must be the same.
                        auto viewerMix = filteredAt(tex->pixels, tex->width, tex->height, s, t);
                        auto exportedMix =
                            filteredAt(image.image.data(), image.width, image.height, u, v);
                        for (int k = 0; k < 4; k++)
                            ASSERT_NEAR(viewerMix[size_t(k)], exportedMix[size_t(k)], 0.5)
                                << e.name << ": corner at texel coordinate (" << dc.s * tex->width
                                << ", " << dc.t * tex->height << ") of "
                                << model->materials[material];
                    } else {
                        auto viewerTexel = texelAt(tex->pixels, tex->width, tex->height, s, t);
                        auto exportedTexel =
                            texelAt(image.image.data(), image.width, image.height, u, v);
                        ASSERT_EQ(viewerTexel, exportedTexel)
                            << e.name << ": corner at texel coordinate (" << dc.s * tex->width
                            << ", " << dc.t * tex->height << ") of " << model->materials[material];
                    }
                    texels++;
                }
            }
        }
        size_t unused = 0, flat = 0;
        for (const WorldTriangle &t : exported) {
            unused += !t.used;
            flat += flatness(t.p[0], t.p[1], t.p[2]) < 1e-7;
        }
        EXPECT_EQ(flat, 0u) << e.name << ": exported triangles with their corners on one line";
        if (e.name == "edges") {
            EXPECT_EQ(flatTriangles, 4u) << "the fans' flat triangles of the edge corners model";
        }
        EXPECT_EQ(unused, 0u) << e.name << ": exported triangles the viewer does not draw";
        EXPECT_EQ(exported.size(), drawnTriangles) << e.name;
        EXPECT_GT(drawnTriangles, 0u) << e.name;
        EXPECT_EQ(texels + untextured, drawnTriangles * 3) << e.name;
        EXPECT_LE(worst, 1e-5) << e.name;
        checkedModels++;
    }
    EXPECT_EQ(checkedModels, size_t(numCharacters) + 3);
}

}  // namespace
