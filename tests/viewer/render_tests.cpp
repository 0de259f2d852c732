// The model renderer in a real GL context: a GLUT window on a private Xvfb, with the GL state the
// viewer sets, read back with glReadPixels. Where exact values matter (texture coordinates, the
// order of faces), GL's feedback mode reports what reached the rasteriser.
#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue.h"
#include "drawMODL.h"
#include "gamefiles.h"
#include "glwindow.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"
#include "samplemodels.h"
#include "texture.h"
#include "view.h"

namespace {

struct Rgb {
    int r, g, b;
};

const Rgb clearColour = {204, 255, 204};  // 0.8, 1.0, 0.8 as the viewer clears
const Rgb red = {255, 0, 0};
const Rgb green = {0, 160, 0};
const Rgb blue = {0, 0, 255};

::testing::AssertionResult colourIs(const Rgba &got, const Rgb &want)
{
    if (std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 && std::abs(got.b - want.b) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel is (" << int(got.r) << ", " << int(got.g) << ", "
                                         << int(got.b) << "), expected (" << want.r << ", " << want.g
                                         << ", " << want.b << ")";
}

// The scene: x and y from -2.5 to 2.5 over a 100 by 100 window, 20 pixels per unit, the origin at
// pixel (50, 50); z from -10 (far) to 10 (near).
const int windowSize = 100;

// An octahedron of radius r around centre: whatever the rotation, it covers a disc of radius
// r / sqrt(3) around the centre's image.
MeshDesc marker(vertex c, int32_t material, float r = 0.25f)
{
    MeshDesc m;
    m.name = "marker";
    m.vertices = {{c.x + r, c.y, c.z}, {c.x - r, c.y, c.z}, {c.x, c.y + r, c.z},
                  {c.x, c.y - r, c.z}, {c.x, c.y, c.z + r}, {c.x, c.y, c.z - r}};
    m.texVertices = {{0.5f, 0.5f}};
    for (int32_t sx : {0, 1})
        for (int32_t sy : {2, 3})
            for (int32_t sz : {4, 5})
                m.faces.push_back(makeFace({sx, sy, sz}, {0, 0, 0}, material));
    return m;
}

// A square in the plane z from (x0, y0) to (x1, y1), its corners textured from t0 to t1 in texels.
MeshDesc square(float x0, float y0, float x1, float y1, float z, texVertex t0, texVertex t1,
                int32_t material)
{
    MeshDesc m;
    m.name = "square";
    m.vertices = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    m.texVertices = {{t0.u, t0.v}, {t1.u, t0.v}, {t1.u, t1.v}, {t0.u, t1.v}};
    m.faces = {makeFace({0, 1, 2, 3}, {0, 1, 2, 3}, material)};
    return m;
}

NodeDesc node(int32_t meshId, int32_t child = -1, int32_t sibling = -1, vertex position = {0, 0, 0})
{
    NodeDesc n;
    n.name = "node";
    n.meshId = meshId;
    n.childId = child;
    n.siblingId = sibling;
    n.position = position;
    return n;
}

// Reads the model through the 3DO reader, then does what the loader does: one TEXTURE per
// material (of the given sizes, 1 x 1 where none is given), the texture offset and the draw
// arrays.
ModelPtr loadModel(ModelDesc desc, const std::vector<std::array<int32_t, 2>> &sizes = {},
                   int32_t textureOffset = 1)
{
    while (desc.materials.size() < sizes.size() || desc.materials.empty())
        desc.materials.push_back("m" + std::to_string(desc.materials.size()) + ".mat");
    Bytes bytes = write3do(desc);
    Result<ModelPtr> r = parse3do(bytes.data(), bytes.size());
    EXPECT_TRUE(r.ok) << r.problem.what;
    if (!r.value.get())
        return nullptr;
    for (int32_t i = 0; i < r.value->numMaterials; i++) {
        TEXTURE *tex = createTEXTURE();
        tex->width = size_t(i) < sizes.size() ? sizes[size_t(i)][0] : 1;
        tex->height = size_t(i) < sizes.size() ? sizes[size_t(i)][1] : 1;
        r.value->textures[i] = tex;
    }
    r.value->textureOffset = textureOffset;
    buildDrawArrays(r.value.get());
    return std::move(r.value);
}

struct FedVertex {
    float x, y, z;  // window coordinates
    float s, t;     // texture coordinates
};

// Runs draw in feedback mode and returns, in order, the vertices of every polygon that GL would
// rasterise (the driver may split a polygon into triangles).
std::vector<std::vector<FedVertex>> feedbackPolygons(const std::function<void()> &draw)
{
    std::vector<GLfloat> buf(1 << 16);
    glFeedbackBuffer(GLsizei(buf.size()), GL_3D_COLOR_TEXTURE, buf.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    GLint n = glRenderMode(GL_RENDER);
    EXPECT_GE(n, 0) << "feedback buffer overflow";
    std::vector<std::vector<FedVertex>> polygons;
    // Per vertex: x, y, z, the colour (4 values in RGBA mode), the texture coordinate s, t, r, q.
    const int vertexSize = 3 + 4 + 4;
    for (GLint i = 0; i < n;) {
        GLint token = GLint(buf[size_t(i++)]);
        if (token != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
        GLint count = GLint(buf[size_t(i++)]);
        std::vector<FedVertex> polygon;
        for (GLint j = 0; j < count; j++, i += vertexSize) {
            const GLfloat *v = &buf[size_t(i)];
            polygon.push_back({v[0], v[1], v[2], v[7], v[8]});
        }
        polygons.push_back(polygon);
    }
    return polygons;
}

class Render : public ::testing::Test {
protected:
    static void SetUpTestSuite() { window = new GlWindow(windowSize, windowSize, "render"); }
    static void TearDownTestSuite()
    {
        delete window;
        window = nullptr;
    }

    // The state the viewer sets at start-up, an orthographic projection and a clear frame.
    void SetUp() override
    {
        glutSetWindow(window->id());
        ASSERT_EQ(glutGet(GLUT_WINDOW_WIDTH), windowSize);
        ASSERT_EQ(glutGet(GLUT_WINDOW_HEIGHT), windowSize);
        glViewport(0, 0, windowSize, windowSize);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-2.5, 2.5, -2.5, 2.5, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        initGL();
        glClearColor(0.8f, 1.0f, 0.8f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    void TearDown() override
    {
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!uploaded.empty())
            glDeleteTextures(GLsizei(uploaded.size()), uploaded.data());
        uploaded.clear();
    }

    // Loads an RGBA image into a texture object of a fixed number, sampled without filtering.
    void upload(GLuint number, int width, int height, const unsigned char *rgba)
    {
        glBindTexture(GL_TEXTURE_2D, number);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        uploaded.push_back(number);
    }

    void uploadSolid(GLuint number, const Rgb &c)
    {
        const unsigned char rgba[4] = {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                       static_cast<unsigned char>(c.b), 255};
        upload(number, 1, 1, rgba);
    }

    // drawMODL, checking that it leaves the model-view stack as it found it.
    void draw(const MODL *model)
    {
        GLint depthBefore = 0, depthAfter = 0;
        std::array<GLfloat, 16> before, after;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
        glGetFloatv(GL_MODELVIEW_MATRIX, before.data());
        drawMODL(model);
        glFinish();
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
        glGetFloatv(GL_MODELVIEW_MATRIX, after.data());
        EXPECT_EQ(depthAfter, depthBefore);
        EXPECT_EQ(after, before);
    }

    // The pixel under the scene point (x, y).
    Rgba at(float x, float y) const
    {
        return window->pixel(int(std::floor(50 + 20 * x)), int(std::floor(50 + 20 * y)));
    }

    static GLint boundTexture()
    {
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        return bound;
    }

    static GlWindow *window;
    std::vector<GLuint> uploaded;
};

GlWindow *Render::window = nullptr;

}  // namespace

TEST_F(Render, NullModelDrawsAndPrintsNothing)
{
    uploadSolid(7, red);
    testing::internal::CaptureStdout();
    draw(nullptr);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(boundTexture(), 7);
    EXPECT_TRUE(feedbackPolygons([] { drawMODL(nullptr); }).empty());
    EXPECT_TRUE(colourIs(at(0, 0), clearColour));
}

TEST_F(Render, ModelWithoutNodesIsReportedAtEveryCall)
{
    ModelDesc desc;
    desc.meshes = {marker({0, 0, 0}, 0)};
    ModelPtr model = loadModel(desc);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->numNodes, 0);
    uploadSolid(1, red);
    uploadSolid(9, blue);
    testing::internal::CaptureStdout();
    draw(model.get());
    draw(model.get());
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No nodes in this MODL.\nNo nodes in this MODL.\n");
    EXPECT_EQ(boundTexture(), 9);
    EXPECT_TRUE(colourIs(at(0, 0), clearColour));
}

// A mesh point p of a single node lands at T(position) * Rz(yaw) * Rx(pitch) * Ry(roll) *
// T(pivot) * p. Each case names where another order would put it, and that spot must stay clear.
struct TransformCase {
    const char *name;
    vertex position, pivot;
    float yaw, pitch, roll;
    vertex point;
    float wantX, wantY;
    float wrongX, wrongY;
};

void PrintTo(const TransformCase &c, std::ostream *os)
{
    *os << c.name;
}

class NodeTransform : public Render, public ::testing::WithParamInterface<TransformCase> {};

TEST_P(NodeTransform, AppliesTranslationAndRotationsInOrder)
{
    const TransformCase &c = GetParam();
    ModelDesc desc;
    desc.meshes = {marker(c.point, 0)};
    NodeDesc n = node(0);
    n.position = c.position;
    n.pivot = c.pivot;
    n.yaw = c.yaw;
    n.pitch = c.pitch;
    n.roll = c.roll;
    desc.nodes = {n};
    ModelPtr model = loadModel(desc);
    ASSERT_NE(model, nullptr);
    uploadSolid(1, red);
    draw(model.get());
    EXPECT_TRUE(colourIs(at(c.wantX, c.wantY), red)) << "at the expected place";
    EXPECT_TRUE(colourIs(at(c.wrongX, c.wrongY), clearColour)) << "at the place of another order";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeTransform,
    ::testing::Values(
        // (0, 0, 1) -> Rx(90) -> (0, -1, 0) -> Rz(90) -> (1, 0, 0); yaw first would give (0, -1).
        TransformCase{"yaw_then_pitch", {0, 0, 0}, {0, 0, 0}, 90, 90, 0, {0, 0, 1}, 1, 0, 0, -1},
        // (1, 0, 0) -> Ry(90) -> (0, 0, -1) -> Rx(90) -> (0, 1, 0); pitch first would keep x.
        TransformCase{"pitch_then_roll", {0, 0, 0}, {0, 0, 0}, 0, 90, 90, {1, 0, 0}, 0, 1, 0, 0},
        // (1, 0, 0) -> Ry(90) -> (0, 0, -1) -> Rz(90) unchanged; yaw first would give (0, 1).
        TransformCase{"yaw_then_roll", {0, 0, 0}, {0, 0, 0}, 90, 0, 90, {1, 0, 0}, 0, 0, 0, 1},
        // Rotations turn counter-clockwise, and the position is added after them.
        TransformCase{"position_outside_rotation", {1, 0, 0}, {0, 0, 0}, 90, 0, 0, {1, 0, 0}, 1, 1, 0, 2},
        TransformCase{"negative_yaw", {0, 0, 0}, {0, 0, 0}, -90, 0, 0, {1, 0, 0}, 0, -1, 0, 1},
        // The pivot is turned with the mesh.
        TransformCase{"pivot_inside_rotation", {0, 0, 0}, {1, 0, 0}, 90, 0, 0, {0, 0, 0}, 0, 1, 1, 0},
        // (0, 0, 0) + pivot (0, 0, 1) -> Ry(90) -> (1, 0, 0) -> Rx(90), Rz(90) -> (0, 1, 0), then
        // the position (-1, -1, 0).
        TransformCase{"all_together", {-1, -1, 0}, {0, 0, 1}, 90, 90, 90, {0, 0, 0}, -1, 0, 0, -1}),
    [](const auto &p) { return std::string(p.param.name); });

// The parent is moved by (1, 0, 0) and turned by yaw 90 with a pivot of (0, 2, 0): its own
// marker is at (1, 0) + Rz(90)(0, 2) = (-1, 0). The child, at (1, 0, 0) in the parent's frame,
// is at (1, 0) + Rz(90)(1, 0) = (1, 1); with the parent's pivot it would be at (-1, 1).
TEST_F(Render, PivotMovesOnlyTheNodesOwnMesh)
{
    ModelDesc desc;
    desc.meshes = {marker({0, 0, 0}, 0), marker({0, 0, 0}, 1)};
    NodeDesc parent = node(0, 1, -1, {1, 0, 0});
    parent.yaw = 90;
    parent.pivot = {0, 2, 0};
    desc.nodes = {parent, node(1, -1, -1, {1, 0, 0})};
    ModelPtr model = loadModel(desc, {{1, 1}, {1, 1}});
    ASSERT_NE(model, nullptr);
    uploadSolid(1, red);
    uploadSolid(2, blue);
    draw(model.get());
    EXPECT_TRUE(colourIs(at(-1, 0), red));
    EXPECT_TRUE(colourIs(at(1, 1), blue));
    EXPECT_TRUE(colourIs(at(-1, 1), clearColour));
}

// The caller moves everything by (-1, -1). Node 0 has no mesh and is moved by (2, 0, 0) and
// turned by yaw 90: its child's marker is at (1, -1). Node 0's sibling, at (0, 1, 0), starts from
// the caller's matrix: (-1, 0); under node 0's transform it would be at (0, -1).
TEST_F(Render, SiblingStartsFromTheCallersMatrix)
{
    ModelDesc desc;
    desc.meshes = {marker({0, 0, 0}, 0), marker({0, 0, 0}, 1)};
    NodeDesc root = node(-1, 2, 1, {2, 0, 0});
    root.yaw = 90;
    desc.nodes = {root, node(1, -1, -1, {0, 1, 0}), node(0)};
    ModelPtr model = loadModel(desc, {{1, 1}, {1, 1}});
    ASSERT_NE(model, nullptr);
    uploadSolid(1, red);
    uploadSolid(2, blue);
    glPushMatrix();
    glTranslatef(-1, -1, 0);
    draw(model.get());
    glPopMatrix();
    EXPECT_TRUE(colourIs(at(1, -1), red));
    EXPECT_TRUE(colourIs(at(-1, 0), blue));
    EXPECT_TRUE(colourIs(at(0, -1), clearColour));
}

// Depth first: a node's mesh, its whole child subtree, then its next sibling. Mesh k is one
// triangle textured at s = k + 0.5 on a texture one texel wide, so s names the mesh drawn.
TEST_F(Render, DrawsDepthFirst)
{
    ModelDesc desc;
    for (int k = 0; k < 7; k++) {
        MeshDesc m;
        m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        m.texVertices = {{float(k) + 0.5f, 0.5f}};
        m.faces = {makeFace({0, 1, 2}, {0, 0, 0}, 0)};
        desc.meshes.push_back(m);
    }
    //   0 -> child 1 -> child 4
    //        1's sibling 2 -> child 6
    //   0's sibling 3 -> sibling 5
    desc.nodes = {node(0, 1, 3), node(1, 4, 2), node(2, 6), node(3, -1, 5), node(4), node(5), node(6)};
    ModelPtr model = loadModel(desc);
    ASSERT_NE(model, nullptr);
    std::vector<float> order;
    for (const auto &polygon : feedbackPolygons([&] { drawMODL(model.get()); })) {
        ASSERT_EQ(polygon.size(), 3u);
        order.push_back(polygon[0].s);
    }
    EXPECT_EQ(order, std::vector<float>({0.5f, 1.5f, 4.5f, 2.5f, 6.5f, 3.5f, 5.5f}));
}

// The face is bound to texture object materialIndex + textureOffset: its colour shows it.
TEST_F(Render, FaceIsBoundToItsMaterialsTextureObject)
{
    auto colourOf = [](GLuint n) { return Rgb{int(n) * 20, 255 - int(n) * 20, 100}; };
    const struct {
        int32_t offset, material;
    } cases[] = {{1, 2}, {1, 0}, {10, 2}, {10, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", material " + std::to_string(c.material));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ModelDesc desc;
        desc.meshes = {marker({0, 0, 0}, c.material)};
        desc.nodes = {node(0)};
        ModelPtr model = loadModel(desc, {{1, 1}, {1, 1}, {1, 1}}, c.offset);
        ASSERT_NE(model, nullptr);
        for (GLuint n = 0; n <= 13; n++)
            uploadSolid(n, colourOf(n));
        draw(model.get());
        GLuint want = GLuint(c.material + c.offset);
        EXPECT_TRUE(colourIs(at(0, 0), colourOf(want)));
        EXPECT_EQ(boundTexture(), GLint(want));
    }
}

// A face with fewer than three corners binds its texture and draws nothing.
TEST_F(Render, FaceWithoutAreaStillBindsItsTexture)
{
    ModelDesc desc;
    MeshDesc mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}};
    mesh.texVertices = {{0, 0}};
    mesh.faces = {makeFace({0, 1}, {0, 0}, 0), makeFace({0}, {0}, 1), makeFace({}, {}, 2)};
    desc.meshes = {mesh};
    desc.nodes = {node(0)};
    ModelPtr model = loadModel(desc, {{1, 1}, {1, 1}, {1, 1}});
    ASSERT_NE(model, nullptr);
    uploadSolid(1, red);
    uploadSolid(2, red);
    uploadSolid(3, red);
    glBindTexture(GL_TEXTURE_2D, 0);
    draw(model.get());
    EXPECT_EQ(boundTexture(), 3);
    for (float x : {0.0f, 0.5f, 1.0f})
        EXPECT_TRUE(colourIs(at(x, 0), clearColour));
}

// Texture vertices are in texels; GL gets them divided by the texture's width and height.
// Coordinates past 0 to 1 repeat. The texture encodes each texel's column in red and its row in
// green, and a square whose corners all carry the same coordinate samples that one texel.
struct TexCoordCase {
    const char *name;
    int32_t width, height;
    float u, v;
    float s, t;
};

void PrintTo(const TexCoordCase &c, std::ostream *os)
{
    *os << c.name;
}

class TexCoords : public Render, public ::testing::WithParamInterface<TexCoordCase> {};

TEST_P(TexCoords, AreDividedByTheTextureSize)
{
    const TexCoordCase &c = GetParam();
    ModelDesc desc;
    desc.meshes = {square(-1, -1, 1, 1, 0, {c.u, c.v}, {c.u, c.v}, 0)};
    desc.nodes = {node(0)};
    ModelPtr model = loadModel(desc, {{c.width, c.height}});
    ASSERT_NE(model, nullptr);

    auto polygons = feedbackPolygons([&] { drawMODL(model.get()); });
    ASSERT_FALSE(polygons.empty());
    for (const auto &polygon : polygons)
        for (const FedVertex &v : polygon) {
            EXPECT_EQ(v.s, c.s);
            EXPECT_EQ(v.t, c.t);
        }

    std::vector<unsigned char> image(size_t(c.width) * size_t(c.height) * 4);
    for (int32_t j = 0; j < c.height; j++)
        for (int32_t i = 0; i < c.width; i++) {
            unsigned char *p = &image[4 * (size_t(j) * size_t(c.width) + size_t(i))];
            p[0] = static_cast<unsigned char>(i * 256 / c.width);
            p[1] = static_cast<unsigned char>(j * 256 / c.height);
            p[2] = 77;
            p[3] = 255;
        }
    upload(1, c.width, c.height, image.data());
    draw(model.get());
    Rgba got = at(0, 0);
    // The texel a coordinate falls in, after repeating; one texel either way is allowed for
    // coordinates on a texel border.
    auto texel = [](float coord, int32_t size) {
        return int(std::floor((coord - std::floor(coord)) * float(size))) % size;
    };
    auto near = [](int a, int b, int size) {
        int d = std::abs(a - b) % size;
        return d <= 1 || d == size - 1;
    };
    int gotColumn = int(std::lround(got.r * c.width / 256.0));
    int gotRow = int(std::lround(got.g * c.height / 256.0));
    EXPECT_TRUE(near(gotColumn, texel(c.s, c.width), c.width)) << "column " << gotColumn;
    EXPECT_TRUE(near(gotRow, texel(c.t, c.height), c.height)) << "row " << gotRow;
    EXPECT_EQ(got.b, 77);
}

INSTANTIATE_TEST_SUITE_P(Cases, TexCoords,
                         ::testing::Values(TexCoordCase{"inside", 64, 64, 32, 16, 0.5f, 0.25f},
                                           TexCoordCase{"repeating", 64, 64, 96, 0, 1.5f, 0},
                                           TexCoordCase{"wider_than_high", 64, 32, 16, 24, 0.25f, 0.75f},
                                           TexCoordCase{"negative_and_past_one", 8, 128, -4, 200, -0.5f,
                                                        1.5625f}),
                         [](const auto &p) { return std::string(p.param.name); });

// A texture with no texels along an axis leaves nothing to divide by: that axis gets 0, the other
// is divided as usual, and no NaN or infinity reaches GL.
TEST_F(Render, EmptyTextureGivesFiniteCoordinates)
{
    const std::array<int32_t, 2> sizes[] = {{0, 0}, {0, 64}, {64, 0}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        ModelDesc desc;
        desc.meshes = {square(-1, -1, 1, 1, 0, {32, 16}, {32, 16}, 0)};
        desc.nodes = {node(0)};
        ModelPtr model = loadModel(desc, {size});
        ASSERT_NE(model, nullptr);
        auto polygons = feedbackPolygons([&] { drawMODL(model.get()); });
        ASSERT_FALSE(polygons.empty());
        for (const auto &polygon : polygons)
            for (const FedVertex &v : polygon) {
                ASSERT_TRUE(std::isfinite(v.s) && std::isfinite(v.t)) << v.s << ", " << v.t;
                EXPECT_EQ(v.s, size[0] ? 0.5f : 0.0f);
                EXPECT_EQ(v.t, size[1] ? 0.25f : 0.0f);
            }
        upload(1, size[0], size[1], nullptr);
        draw(model.get());
    }
}

// Texels of colormap index 0 are not drawn: they show the clear colour, write no depth, and
// let what lies behind show through. The texture comes from the texture builder: its left texel
// is index 0, given a bright red in the palette that must not show, its right texel index 5.
TEST_F(Render, IndexZeroTexelsAreTransparent)
{
    std::array<colour, 256> pallette = {};
    pallette[0] = {255, 0, 0};
    pallette[5] = {0, 0, 255};
    Bytes cmpBytes = writeCMP(pallette);
    Bytes matBytes = writeMAT({2, 0, 2, 1, {0, 5}});
    CmpPtr cmp = parseCMP(cmpBytes.data(), cmpBytes.size()).value;
    Result<MatPtr> mat = parseMAT(matBytes.data(), matBytes.size());
    ASSERT_TRUE(mat.ok) << mat.problem.what;
    TexturePtr tex(makeTEXTURE(cmp.get(), mat.value.get()));
    mat.value.reset();
    upload(1, tex->width, tex->height, tex->pixels);
    uploadSolid(2, green);

    // In front (z 1), drawn first: the two-texel texture over (-1, -1) to (1, 1). Behind (z 0),
    // drawn next: a green square over the lower half only.
    ModelDesc desc;
    desc.meshes = {square(-1, -1, 1, 1, 1, {0, 0}, {2, 1}, 0),
                   square(-1.5f, -1.5f, 1.5f, 0, 0, {0, 0}, {1, 1}, 1)};
    desc.nodes = {node(0, -1, 1), node(1)};
    ModelPtr model = loadModel(desc, {{tex->width, tex->height}, {1, 1}});
    ASSERT_NE(model, nullptr);
    draw(model.get());
    EXPECT_TRUE(colourIs(at(-0.5f, 0.5f), clearColour)) << "index 0 over the background";
    EXPECT_TRUE(colourIs(at(0.5f, 0.5f), blue)) << "index 5";
    EXPECT_TRUE(colourIs(at(-0.5f, -0.5f), green)) << "index 0 over the square behind";
    EXPECT_TRUE(colourIs(at(0.5f, -0.5f), blue)) << "index 5 in front of the square behind";
}

// The deepest nesting the reader accepts, drawn inside the viewer's own push of the model-view
// matrix, fits GL's stack: no error, and the deepest node's mesh is drawn where its ancestors'
// positions put it.
TEST_F(Render, DeepestNestingFitsTheMatrixStack)
{
    ModelDesc desc;
    desc.meshes = {marker({0, 0, 0}, 0)};
    for (int i = 0; i < maxNodeDepth; i++)
        desc.nodes.push_back(node(i + 1 == maxNodeDepth ? 0 : -1, i + 1 < maxNodeDepth ? i + 1 : -1, -1,
                                  {0.05f, 0.05f, 0}));
    ModelPtr model = loadModel(desc);
    ASSERT_NE(model, nullptr);
    uploadSolid(1, red);
    glPushMatrix();
    draw(model.get());
    glPopMatrix();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    float end = 0.05f * float(maxNodeDepth);
    EXPECT_TRUE(colourIs(at(end, end), red));
    EXPECT_TRUE(colourIs(at(0.05f, 0.05f), clearColour));
}

// Lowers the limit to which the main thread's stack may grow while the object lives. The kernel
// checks the limit whenever the stack grows, so drawing that needs more stack than the limit
// allows ends the process.
class StackLimit {
public:
    explicit StackLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_STACK, &old_);
        rlimit lowered = old_;
        if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > bytes)
            lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_STACK, &lowered);
    }
    ~StackLimit() { setrlimit(RLIMIT_STACK, &old_); }
    StackLimit(const StackLimit &) = delete;
    StackLimit &operator=(const StackLimit &) = delete;

private:
    rlimit old_;
};

// A chain of 100,000 siblings is drawn without running out of call stack: drawing takes no stack
// per sibling, so a stack of 512 KB, far less than one call frame per sibling would need, is
// enough. Every sibling starts from the caller's matrix, so the last one's mesh is where its own
// position puts it.
TEST_F(Render, LongSiblingChainIsDrawn)
{
    ModelDesc desc;
    desc.meshes = {marker({0, 0, 0}, 0)};
    ModelPtr model = loadModel(desc);
    ASSERT_NE(model, nullptr);
    const int32_t count = 100000;
    model->nodes = static_cast<NODE **>(allocZeroed(size_t(count) * sizeof(NODE *), "test"));
    model->numNodes = count;
    for (int32_t i = 0; i < count; i++) {
        NODE *n = createNODE();
        n->position = {0.5f, 0, 0};
        n->siblingId = i + 1 < count ? i + 1 : -1;
        model->nodes[i] = n;
    }
    model->nodes[count - 1]->meshId = 0;
    model->nodes[count - 1]->position = {1, 1, 0};
    Result<Nothing> valid = validate3do(model.get());
    ASSERT_TRUE(valid.ok) << valid.problem.what;
    uploadSolid(1, red);
    {
        StackLimit limit(512 * 1024);
        draw(model.get());
    }
    EXPECT_TRUE(colourIs(at(1, 1), red));
}

namespace {

// The picture as the renderer made it before its faces went to GL as arrays: for every face its
// texture bound, then one GL polygon with a texture coordinate and a vertex per corner, walked
// as drawNODE walks. The arrays must give the very same pixels and depths.
void drawPolygonMesh(const MODL *model, const MESH *mesh)
{
    for (int32_t i = 0; i < mesh->numFaces; i++) {
        const FACE *face = mesh->faces[i];
        const TEXTURE *tex = model->textures[face->materialIndex];
        glBindTexture(GL_TEXTURE_2D, GLuint(face->materialIndex + model->textureOffset));
        glBegin(GL_POLYGON);
        for (int32_t j = 0; j < face->numVerts; j++) {
            const texVertex &t = mesh->texVertices[face->texVertexIndices[j]];
            glTexCoord2f(tex->width ? t.u / float(tex->width) : 0.0f,
                         tex->height ? t.v / float(tex->height) : 0.0f);
            const vertex &v = mesh->vertices[face->vertexIndices[j]];
            glVertex3f(v.x, v.y, v.z);
        }
        glEnd();
    }
}

void drawPolygonNode(const MODL *model, const NODE *node)
{
    glPushMatrix();
    glTranslatef(node->position.x, node->position.y, node->position.z);
    glRotatef(node->yaw, 0, 0, 1);
    glRotatef(node->pitch, 1, 0, 0);
    glRotatef(node->roll, 0, 1, 0);
    glPushMatrix();
    glTranslatef(node->pivot.x, node->pivot.y, node->pivot.z);
    if (node->meshId != -1)
        drawPolygonMesh(model, model->meshes[node->meshId]);
    glPopMatrix();
    if (node->childId != -1)
        drawPolygonNode(model, model->nodes[node->childId]);
    glPopMatrix();
    if (node->siblingId != -1)
        drawPolygonNode(model, model->nodes[node->siblingId]);
}

struct CameraView {
    const char *name;
    float azimuth, pivot, distance;
    double height;
};

// At rest; turned and nearer; and so near that the model reaches through the near plane, where
// GL clips its triangles.
const CameraView cameraViews[] = {
    {"at rest", 0, 0, 5, 0},
    {"turned", 35, 130, 2.2f, 0.1},
    {"through the near plane", -20, 60, 0.45f, 0.15},
};

struct Picture {
    std::vector<unsigned char> colour;
    std::vector<GLuint> depth;
};

const int pictureSide = 300;

Picture readPicture()
{
    Picture p;
    p.colour.resize(size_t(pictureSide) * pictureSide * 4);
    p.depth.resize(size_t(pictureSide) * pictureSide);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, pictureSide, pictureSide, GL_RGBA, GL_UNSIGNED_BYTE, p.colour.data());
    glReadPixels(0, 0, pictureSide, pictureSide, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, p.depth.data());
    return p;
}

// One frame of the viewer's (drawFrame, through drawMODL's arrays), and the same frame with the
// polygons of the reference.
Picture arraysPicture(const MODL *model, const CameraView &v)
{
    drawFrame(model, v.height, {v.azimuth, v.pivot, v.distance});
    glFinish();
    return readPicture();
}

Picture polygonsPicture(const MODL *model, const CameraView &v)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, float(v.height), 0.0f);
    cameraTransform({v.azimuth, v.pivot, v.distance});
    glPushMatrix();
    glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    drawPolygonNode(model, model->nodes[0]);
    glPopMatrix();
    glFinish();
    return readPicture();
}

// How many of the two pictures' pixels differ in colour or in depth.
::testing::AssertionResult samePicture(const Picture &a, const Picture &b)
{
    size_t colours = 0, depths = 0, covered = 0;
    for (size_t i = 0; i < a.depth.size(); i++) {
        colours += memcmp(&a.colour[4 * i], &b.colour[4 * i], 4) != 0;
        depths += a.depth[i] != b.depth[i];
        covered += b.depth[i] != 0xFFFFFFFFu;
    }
    if (covered == 0)
        return ::testing::AssertionFailure() << "the reference draws nothing";
    if (colours == 0 && depths == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << colours << " pixels differ in colour and " << depths
                                         << " in depth, of " << covered << " drawn";
}

// The textures of a model with the colormap named cmp, from the sample files, uploaded as the
// viewer uploads them; then the draw arrays.
void textureModel(MODL *model, const std::map<std::string, Bytes> &files, const std::string &cmp)
{
    const Bytes &cmpBytes = files.at(cmp);
    CmpPtr palette = parseCMP(cmpBytes.data(), cmpBytes.size()).value;
    for (int32_t i = 0; i < model->numMaterials; i++) {
        const Bytes &matBytes = files.at(model->materials[i]);
        MatPtr mat(parseMAT(matBytes.data(), matBytes.size()).value.release());
        ASSERT_NE(mat, nullptr) << model->materials[i];
        model->textures[i] = makeTEXTURE(palette.get(), mat.get());
    }
    model->textureOffset = 1;
    for (int32_t i = 0; i < model->numMaterials; i++)
        initTex(model->textures[i], i + 1);
    buildDrawArrays(model);
}

void deleteTextures(const MODL *model)
{
    for (int32_t i = 0; i < model->numMaterials; i++) {
        GLuint name = GLuint(i + 1);
        glDeleteTextures(1, &name);
    }
}

// Polygons of 3 to 9 corners around random centres, turned every way, with every material in
// runs of 1 to 6 faces, and among them faces of 0, 1 and 2 corners.
ModelDesc polygonSoup(const std::vector<std::string> &materials)
{
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    auto real = [&](float lo, float hi) { return lo + (hi - lo) * float(next(10000)) / 10000.0f; };
    MeshDesc mesh;
    mesh.name = "soup";
    int32_t material = 0, runLeft = 0;
    for (int face = 0; face < 600; face++) {
        if (runLeft-- == 0) {
            material = int32_t(next(uint32_t(materials.size())));
            runLeft = int32_t(next(6));
        }
        int32_t corners = face % 37 == 5 ? int32_t(next(3)) : 3 + int32_t(next(7));
        vertex centre = {real(-0.5f, 0.5f), real(-0.5f, 0.5f), real(0.0f, 1.0f)};
        float radius = real(0.02f, 0.15f), tilt = real(0, 3.14159f), turn = real(0, 6.28318f);
        std::vector<int32_t> indices;
        for (int32_t c = 0; c < corners; c++) {
            float a = turn + 6.28318f * float(c) / float(corners);
            float x = radius * std::cos(a), y = radius * std::sin(a);
            indices.push_back(int32_t(mesh.vertices.size()));
            mesh.vertices.push_back({centre.x + x, centre.y + y * std::cos(tilt), centre.z + y * std::sin(tilt)});
            mesh.texVertices.push_back({real(-40, 100), real(-40, 100)});
        }
        mesh.faces.push_back(makeFace(indices, indices, material));
    }
    ModelDesc desc;
    desc.name = "soup";
    desc.materials = materials;
    desc.meshes = {mesh};
    desc.nodes = {makeNode("soup", 0)};
    return desc;
}

}  // namespace

// Every sample model, and a soup of polygons of many sizes and materials, drawn through the draw
// arrays as the viewer draws them, give the picture of one polygon per face pixel for pixel, in
// colour and in depth, from several views.
TEST(RenderArrays, DrawThePicturesOfOnePolygonPerFace)
{
    std::map<std::string, Bytes> files;
    for (SampleFile &f : makeSampleFiles())
        files[f.name] = std::move(f.bytes);
    GlWindow window(pictureSide, pictureSide, "arrays");
    initGL();
    initCamera(pictureSide, pictureSide);
    glClearColor(0.8f, 1.0f, 0.8f, 0.0f);

    std::vector<std::pair<std::string, std::string>> models;
    for (int row = 0; row < numCharacters; row++)
        models.push_back({characterNames[row][0], characterNames[row][1]});
    models.push_back({"", characterNames[0][1]});
    for (const auto &entry : models) {
        SCOPED_TRACE(entry.first.empty() ? "polygon soup" : entry.first);
        ModelPtr model;
        if (entry.first.empty()) {
            ModelPtr first(parse3do(files.at(characterNames[0][0]).data(), files.at(characterNames[0][0]).size()).value.release());
            ASSERT_NE(first, nullptr);
            std::vector<std::string> materials(first->materials, first->materials + first->numMaterials);
            Bytes bytes = write3do(polygonSoup(materials));
            model.reset(parse3do(bytes.data(), bytes.size()).value.release());
        } else {
            const Bytes &bytes = files.at(entry.first);
            model.reset(parse3do(bytes.data(), bytes.size()).value.release());
        }
        ASSERT_NE(model, nullptr);
        textureModel(model.get(), files, entry.second);
        for (const CameraView &v : cameraViews) {
            SCOPED_TRACE(v.name);
            Picture reference = polygonsPicture(model.get(), v);
            Picture arrays = arraysPicture(model.get(), v);
            EXPECT_TRUE(samePicture(arrays, reference));
        }
        deleteTextures(model.get());
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}
