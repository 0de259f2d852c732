// The viewer's handlers, camera, model switching and menu, called in a real GL context (a GLUT
// window on a private Xvfb) on files made by the format writer.
//
// The test program is linked with --wrap for the GL, GLU and GLUT calls whose order and
// arguments are the observable contract (texture deletion, mipmap building, menu building):
// each wrapper records the call and hands it on to the real function.
#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera.h"
#include "catalogue.h"
#include "fixtures.h"
#include "gamefiles.h"
#include "glwindow.h"
#include "main.h"
#include "menu.h"
#include "testsupport.h"
#include "xwindow.h"


// Calls seen by the wrappers.
static std::vector<GLuint> deletedTextures;
static int mipmapBuilds = 0;

struct MenuCall {
    std::string what;  // "create", "entry", "submenu", "attach"
    std::string label;
    int value;         // entry value, sub-menu id, created menu id, or attached button
};
static std::vector<MenuCall> menuCalls;

extern "C" {
void __real_glDeleteTextures(GLsizei n, const GLuint *textures);
void __wrap_glDeleteTextures(GLsizei n, const GLuint *textures)
{
    for (GLsizei k = 0; k < n; k++)
        deletedTextures.push_back(textures[k]);
    __real_glDeleteTextures(n, textures);
}

GLint __real_gluBuild2DMipmaps(GLenum target, GLint internalFormat, GLsizei width, GLsizei height,
                               GLenum format, GLenum type, const void *data);
GLint __wrap_gluBuild2DMipmaps(GLenum target, GLint internalFormat, GLsizei width, GLsizei height,
                               GLenum format, GLenum type, const void *data)
{
    mipmapBuilds++;
    return __real_gluBuild2DMipmaps(target, internalFormat, width, height, format, type, data);
}

int __real_glutCreateMenu(void (*callback)(int));
int __wrap_glutCreateMenu(void (*callback)(int))
{
    int id = __real_glutCreateMenu(callback);
    menuCalls.push_back({"create", "", id});
    return id;
}

void __real_glutAddMenuEntry(const char *label, int value);
void __wrap_glutAddMenuEntry(const char *label, int value)
{
    menuCalls.push_back({"entry", label, value});
    __real_glutAddMenuEntry(label, value);
}

void __real_glutAddSubMenu(const char *label, int subMenu);
void __wrap_glutAddSubMenu(const char *label, int subMenu)
{
    menuCalls.push_back({"submenu", label, subMenu});
    __real_glutAddSubMenu(label, subMenu);
}

void __real_glutAttachMenu(int button);
void __wrap_glutAttachMenu(int button)
{
    menuCalls.push_back({"attach", "", button});
    __real_glutAttachMenu(button);
}
}

namespace {

std::unique_ptr<GlWindow> window;
int frames = 0;  // calls of the window's display callback

// The palette of every test colormap: index 0 magenta (shown only if transparency fails), then
// red, blue and green.
std::array<colour, 256> testPalette()
{
    std::array<colour, 256> p{};
    p[0] = {255, 0, 255};
    p[1] = {200, 30, 30};
    p[2] = {30, 30, 200};
    p[3] = {30, 160, 30};
    return p;
}

// A width x height material whose texels all hold index.
Bytes solidMaterial(int width, int height, unsigned char index)
{
    MatDesc m;
    m.width = width;
    m.height = height;
    m.indices.assign(size_t(width) * size_t(height), index);
    return writeMAT(m);
}

// A square standing upright in the model's x-z plane: x from -0.5 to 0.5, z from 0 to 1, facing
// +y, one face per material, drawn on top of each other.
ModelDesc squareModel(const std::string &name, const std::vector<std::string> &materials)
{
    SquareShape shape;
    shape.name = name;
    shape.materials = materials;
    return squareModel(shape);
}

GLint textureLevelSize(GLuint name, GLint level, GLenum which)
{
    glBindTexture(GL_TEXTURE_2D, name);
    GLint value = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, which, &value);
    return value;
}

GLint textureParameter(GLuint name, GLenum which)
{
    glBindTexture(GL_TEXTURE_2D, name);
    GLint value = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, which, &value);
    return value;
}

class Viewer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        window = std::make_unique<GlWindow>(600, 600, "viewer test");
        glutDisplayFunc([] { frames++; });
    }
    static void TearDownTestSuite()
    {
        deleteCurrentModel();
        window.reset();
    }

    void SetUp() override
    {
        deleteCurrentModel();
        currentHeight = 0.0;
        leftMouseOn = middleMouseOn = false;
        prevX = prevY = 0;
        azimuth = pivot = 0.0f;
        distance = 5.0f;
        deletedTextures.clear();
        mipmapBuilds = 0;
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(mkdir(dir.file("models").c_str(), 0755), 0);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        window->processEvents();
        frames = 0;
    }
    void TearDown() override
    {
        deleteCurrentModel();
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
    }

    void put(const std::string &name, const Bytes &bytes)
    {
        ASSERT_TRUE(writeBytesFile(dir.file("models/" + name), bytes));
    }

    // Lets GLUT run what the handler asked for; true when a frame was drawn.
    bool redrawn()
    {
        frames = 0;
        window->processEvents();
        return frames > 0;
    }

    TempDir dir;
    std::string oldCwd;
};

// ---- keys ----

struct KeyCase {
    const char *name;
    std::string keys;
    double height;
    float pivot;
    float distance;
    float distanceTolerance = 0;  // many single-precision steps carry their rounding
};

TEST_F(Viewer, KeysStepHeightPivotAndDistanceWithoutLimits)
{
    const KeyCase cases[] = {
        // Repeated double-precision addition of 0.01.
        {"hundred_w", std::string(100, 'w'), 1.0000000000000007, 0, 5.0f},
        {"space_resets_height", std::string(100, 'w') + " ", 0.0, 0, 5.0f},
        {"s_lowers", "ss", -0.02, 0, 5.0f},
        {"w_then_s", "ws", 0.01 - 0.01, 0, 5.0f},
        {"a_turns", "a", 0, 5.0f, 5.0f},
        {"a_then_d", "ad", 0, 0.0f, 5.0f},
        {"pivot_not_wrapped_at_360", std::string(72, 'a'), 0, 360.0f, 5.0f},
        {"pivot_goes_past_360", std::string(73, 'a'), 0, 365.0f, 5.0f},
        {"d_goes_negative", "ddd", 0, -15.0f, 5.0f},
        // The single-precision value nearest 5.1.
        {"one_moves_away", "1", 0, 0, 5.1f},
        {"two_moves_nearer", "2", 0, 0, 4.9f},
        {"distance_not_limited_below_zero", std::string(51, '2'), 0, 0, -0.1f, 1e-5f},
        {"unlisted_keys_change_nothing", "WxSA3\t\r", 0, 0, 5.0f},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        currentHeight = 0.0;
        pivot = 0.0f;
        distance = 5.0f;
        for (char k : c.keys)
            keyboard(static_cast<unsigned char>(k), 10, 20);
        EXPECT_EQ(currentHeight, c.height);
        EXPECT_EQ(pivot, c.pivot);
        if (c.distanceTolerance > 0)
            EXPECT_NEAR(distance, c.distance, c.distanceTolerance);
        else
            EXPECT_EQ(distance, c.distance);
        EXPECT_EQ(azimuth, 0.0f);
    }
}

TEST_F(Viewer, EveryKeyRedrawsListedOrNot)
{
    const unsigned char keys[] = {'w', 'a', '1', 'W', 'x', 200};
    for (unsigned char k : keys) {
        keyboard(k, 0, 0);
        EXPECT_TRUE(redrawn()) << "key " << int(k);
    }
}

// ---- mouse ----

struct MouseEvent {
    int button, state, x, y;
};

struct MouseCase {
    const char *name;
    std::vector<MouseEvent> events;
    bool left, middle;
    int prevX, prevY;
};

TEST_F(Viewer, MouseRecordsHeldButtonsAndPressPositions)
{
    const int L = GLUT_LEFT_BUTTON, M = GLUT_MIDDLE_BUTTON, R = GLUT_RIGHT_BUTTON;
    const int D = GLUT_DOWN, U = GLUT_UP;
    const MouseCase cases[] = {
        {"left_press", {{L, D, 100, 50}}, true, false, 100, 50},
        {"left_release_keeps_position", {{L, D, 100, 50}, {L, U, 120, 70}}, false, false, 100, 50},
        {"middle_press", {{M, D, 7, 8}}, false, true, 7, 8},
        {"middle_release", {{M, D, 7, 8}, {M, U, 9, 9}}, false, false, 7, 8},
        {"middle_while_left_held", {{L, D, 10, 20}, {M, D, 30, 40}}, true, true, 30, 40},
        {"left_up_leaves_middle", {{L, D, 10, 20}, {M, D, 30, 40}, {L, U, 1, 1}}, false, true, 30,
         40},
        {"right_button_ignored", {{R, D, 300, 300}, {R, U, 310, 310}}, false, false, 0, 0},
        {"wheel_buttons_ignored", {{3, D, 5, 5}, {4, D, 6, 6}}, false, false, 0, 0},
    };
    for (const MouseCase &c : cases) {
        SCOPED_TRACE(c.name);
        leftMouseOn = middleMouseOn = false;
        prevX = prevY = 0;
        for (const MouseEvent &e : c.events)
            mouse(e.button, e.state, e.x, e.y);
        EXPECT_EQ(leftMouseOn, c.left);
        EXPECT_EQ(middleMouseOn, c.middle);
        EXPECT_EQ(prevX, c.prevX);
        EXPECT_EQ(prevY, c.prevY);
    }
    // Presses only record; the view changes when the pointer moves.
    EXPECT_FALSE(redrawn());
}

// ---- drags ----

struct DragCase {
    const char *name;
    float azimuth0;
    std::vector<MouseEvent> presses;
    std::vector<std::pair<int, int>> motions;
    float pivot, azimuth, distance;
};

TEST_F(Viewer, DragsTurnAndZoomTheCamera)
{
    const int L = GLUT_LEFT_BUTTON, M = GLUT_MIDDLE_BUTTON, D = GLUT_DOWN;
    const DragCase cases[] = {
        {"left_right_and_down", 0, {{L, D, 0, 0}}, {{10, 5}}, -2.0f, 1.0f, 5.0f},
        {"left_clamped_at_90_then_back", 89.5f, {{L, D, 50, 50}}, {{50, 60}, {50, 55}}, 0, 89.0f,
         5.0f},
        {"left_clamped_at_minus_90", 0, {{L, D, 50, 500}}, {{50, 0}}, 0, -90.0f, 5.0f},
        // Each event turns by the movement since the previous event, not since the press.
        {"left_steps_add_up", 0, {{L, D, 100, 100}}, {{110, 100}, {120, 100}, {115, 100}}, -3.0f,
         0, 5.0f},
        {"middle_down_moves_away", 0, {{M, D, 0, 0}}, {{0, 100}}, 0, 0, 6.0f},
        {"middle_up_below_zero", 0, {{M, D, 0, 600}}, {{40, 0}}, 0, 0, -1.0f},
        {"middle_ignores_sideways", 0, {{M, D, 0, 0}}, {{300, 0}}, 0, 0, 5.0f},
        {"both_buttons_share_prevY", 0, {{L, D, 0, 0}, {M, D, 0, 0}}, {{5, 10}}, -1.0f, 2.0f,
         5.1f},
        {"no_button_changes_nothing", 0, {}, {{300, 200}}, 0, 0, 5.0f},
    };
    for (const DragCase &c : cases) {
        SCOPED_TRACE(c.name);
        leftMouseOn = middleMouseOn = false;
        azimuth = c.azimuth0;
        pivot = 0.0f;
        distance = 5.0f;
        for (const MouseEvent &e : c.presses)
            mouse(e.button, e.state, e.x, e.y);
        for (auto [x, y] : c.motions) {
            controlCamera(x, y);
            EXPECT_EQ(prevX, x);
            EXPECT_EQ(prevY, y);
            EXPECT_TRUE(redrawn());
        }
        EXPECT_FLOAT_EQ(pivot, c.pivot);
        EXPECT_FLOAT_EQ(azimuth, c.azimuth);
        EXPECT_FLOAT_EQ(distance, c.distance);
    }
}

TEST_F(Viewer, DragStepsAreSinglePrecisionValues)
{
    mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
    controlCamera(10, 5);
    EXPECT_EQ(pivot, -2.0f);
    EXPECT_EQ(azimuth, 1.0f);
    azimuth = 89.5f;
    controlCamera(10, 15);
    EXPECT_EQ(azimuth, 90.0f);
    controlCamera(10, 10);
    EXPECT_EQ(azimuth, 89.0f);
    mouse(GLUT_LEFT_BUTTON, GLUT_UP, 10, 10);
    mouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 0, 0);
    controlCamera(0, 100);
    EXPECT_EQ(distance, 6.0f);
}

// ---- projection and orbit ----

struct FrustumCase {
    int width, height;
    double left, right, bottom, top;
};

TEST_F(Viewer, ProjectionFitsTheWindow)
{
    const FrustumCase cases[] = {
        {600, 600, -0.01, 0.01, -0.01, 0.01},
        {800, 400, -0.02, 0.02, -0.01, 0.01},
        {400, 800, -0.01, 0.01, -0.02, 0.02},
        {1, 3, -0.01, 0.01, -0.03, 0.03},
        // A minimised window: fitted as for a side of one pixel.
        {0, 600, -0.01, 0.01, -6.0, 6.0},
        {600, 0, -6.0, 6.0, -0.01, 0.01},
        {0, 0, -0.01, 0.01, -0.01, 0.01},
    };
    for (const FrustumCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(c.left, c.right, c.bottom, c.top, 0.05, 60.0);
        GLdouble want[16];
        glGetDoublev(GL_PROJECTION_MATRIX, want);
        glMatrixMode(GL_MODELVIEW);

        initCamera(c.width, c.height);
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 0);
        EXPECT_EQ(viewport[1], 0);
        EXPECT_EQ(viewport[2], c.width);
        EXPECT_EQ(viewport[3], c.height);
        GLdouble got[16];
        glGetDoublev(GL_PROJECTION_MATRIX, got);
        for (int k = 0; k < 16; k++) {
            EXPECT_TRUE(std::isfinite(got[k])) << k;
            EXPECT_FLOAT_EQ(float(got[k]), float(want[k])) << k;
        }
    }
    initCamera(600, 600);
}

// Where a point of the camera's space lands in eye space after cameraTransform.
static void eyeOf(const double p[3], double out[3])
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    cameraTransform();
    GLdouble m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    for (int r = 0; r < 3; r++)
        out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
}

struct OrbitCase {
    const char *name;
    float azimuth, pivot, distance;
    double point[3];
    double eye[3];
};

TEST_F(Viewer, OrbitTurnsAboutAPointAboveTheOrigin)
{
    const OrbitCase cases[] = {
        {"centre_stays_ahead", 37.0f, 123.0f, 7.5f, {0, 0.25, 0}, {0, 0, -7.5}},
        {"at_rest", 0, 0, 5.0f, {1, 0.25, 0}, {1, 0, -5}},
        // -pivot about Y: a positive pivot swings the +x side toward the viewer.
        {"pivot_90", 0, 90.0f, 5.0f, {1, 0.25, 0}, {0, 0, -4}},
        // Azimuth tilts the top toward the viewer.
        {"azimuth_90", 90.0f, 0, 5.0f, {0, 1.25, 0}, {0, 0, -4}},
        {"distance_zero", 0, 0, 0.0f, {0, 0.25, 2}, {0, 0, 2}},
    };
    for (const OrbitCase &c : cases) {
        SCOPED_TRACE(c.name);
        azimuth = c.azimuth;
        pivot = c.pivot;
        distance = c.distance;
        double eye[3];
        eyeOf(c.point, eye);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(eye[k], c.eye[k], 1e-5) << k;
    }
    glLoadIdentity();
}

// ---- the frame ----

// The frame as it shows in the window on the screen, after display() swapped it there.
static Image shownFrame()
{
    window->processEvents();  // hands the swapped image over to the server
    XSession x;
    return x.capture(x.findWindow("viewer test"));
}

static void expectColour(const Image &frame, int x, int y, int r, int g, int b)
{
    PixelRGBA p = frame.at(x, y);
    EXPECT_EQ(int(p.r), r) << "at " << x << ", " << y;
    EXPECT_EQ(int(p.g), g) << "at " << x << ", " << y;
    EXPECT_EQ(int(p.b), b) << "at " << x << ", " << y;
}

TEST_F(Viewer, FrameShowsTheModelUprightAndMirroredWithItsOffset)
{
    // The viewer's own GL state, as start-up sets it.
    initGL();
    initCamera(600, 600);
    glClearColor(0.8f, 1.0f, 0.8f, 0.0f);

    // Small squares: red at model +z (up), blue at +x, green at +y (toward the viewer), each in
    // the plane y = its own depth and facing the viewer; last a larger blue square at depth 0
    // behind the green one, which the depth test must keep behind.
    ModelDesc m;
    m.name = "axes";
    m.materials = {"red.mat", "blue.mat", "green.mat"};
    MeshDesc mesh;
    mesh.name = "marks";
    mesh.texVertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct Mark {
        vertex centre;
        float half;
        int material;
    };
    const Mark marks[] = {{{0, 0, 0.75f}, 0.05f, 0},
                          {{0.5f, 0, 0.25f}, 0.05f, 1},
                          {{0, 0.5f, 0.25f}, 0.05f, 2},
                          {{0, 0, 0.25f}, 0.1f, 1}};
    for (const Mark &k : marks) {
        vertex c = k.centre;
        int base = int(mesh.vertices.size());
        mesh.vertices.push_back({c.x - k.half, c.y, c.z - k.half});
        mesh.vertices.push_back({c.x + k.half, c.y, c.z - k.half});
        mesh.vertices.push_back({c.x + k.half, c.y, c.z + k.half});
        mesh.vertices.push_back({c.x - k.half, c.y, c.z + k.half});
        FaceDesc f;
        f.vertexIndices = {base, base + 1, base + 2, base + 3};
        f.texVertexIndices = {0, 1, 2, 3};
        f.materialIndex = k.material;
        mesh.faces.push_back(f);
    }
    m.meshes = {mesh};
    NodeDesc n;
    n.name = "root";
    n.meshId = 0;
    m.nodes = {n};
    put("axes.3do", write3do(m));
    put("axes.cmp", writeCMP(testPalette()));
    put("red.mat", solidMaterial(2, 2, 1));
    put("blue.mat", solidMaterial(2, 2, 2));
    put("green.mat", solidMaterial(2, 2, 3));
    changeCurrentModel("axes.3do", "axes.cmp");
    ASSERT_NE(currentModel, nullptr);

    // At rest the orbit centre (0.25 above the origin) is the window's centre, and one unit at
    // distance 5 spans 300 pixels. Rows are counted from the top here.
    display();
    Image frame = shownFrame();
    ASSERT_EQ(frame.width, 600);
    ASSERT_EQ(frame.height, 600);
    expectColour(frame, 300, 300 - 150, 200, 30, 30);  // model +z is up
    expectColour(frame, 300 - 150, 300, 30, 30, 200);  // model +x is to the left
    // Model +y comes nearer: the green square hides the larger one drawn after it.
    expectColour(frame, 300, 300, 30, 160, 30);
    expectColour(frame, 300 + 25, 300, 30, 30, 200);
    expectColour(frame, 300 + 150, 300, 204, 255, 204);  // nothing to the right

    // 25 presses of 'w' raise the picture by 0.25 units: 75 pixels.
    for (int i = 0; i < 25; i++)
        keyboard('w', 0, 0);
    display();
    frame = shownFrame();
    expectColour(frame, 300, 300 - 150 - 75, 200, 30, 30);
    expectColour(frame, 300, 300 - 150, 204, 255, 204);
    expectColour(frame, 300, 300 - 75, 30, 160, 30);
}

// ---- model switching ----

TEST_F(Viewer, SwitchDeletesTheOldTexturesAndLoadsTheNewOnes)
{
    put("three.3do", write3do(squareModel("three", {"a.mat", "b.mat", "a.mat"})));
    put("two.3do", write3do(squareModel("two", {"c.mat", "d.mat"})));
    put("shared.cmp", writeCMP(testPalette()));
    put("a.mat", solidMaterial(8, 4, 1));
    put("b.mat", solidMaterial(16, 16, 2));
    put("c.mat", solidMaterial(2, 32, 3));
    put("d.mat", solidMaterial(4, 4, 1));

    changeCurrentModel("three.3do", "shared.cmp");
    ASSERT_NE(currentModel, nullptr);
    EXPECT_TRUE(deletedTextures.empty()) << "the first switch has nothing to delete";
    EXPECT_EQ(currentModel->textureOffset, 1);
    ASSERT_EQ(currentModel->numMaterials, 3);
    EXPECT_EQ(mipmapBuilds, 3);
    // A material named twice is read twice and loaded under two numbers.
    EXPECT_EQ(textureLevelSize(1, 0, GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(textureLevelSize(2, 0, GL_TEXTURE_WIDTH), 16);
    EXPECT_EQ(textureLevelSize(3, 0, GL_TEXTURE_WIDTH), 8);
    EXPECT_NE(currentModel->textures[0], currentModel->textures[2]);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(currentModel->textures[i]->width, i == 1 ? 16 : 8);

    changeCurrentModel("two.3do", "shared.cmp");
    ASSERT_NE(currentModel, nullptr);
    EXPECT_EQ(deletedTextures, (std::vector<GLuint>{1, 2, 3}));
    ASSERT_EQ(currentModel->numMaterials, 2);
    EXPECT_TRUE(glIsTexture(1));
    EXPECT_TRUE(glIsTexture(2));
    EXPECT_FALSE(glIsTexture(3));
    EXPECT_EQ(textureLevelSize(1, 0, GL_TEXTURE_WIDTH), 2);
    EXPECT_EQ(textureLevelSize(1, 0, GL_TEXTURE_HEIGHT), 32);
    EXPECT_EQ(textureLevelSize(2, 0, GL_TEXTURE_WIDTH), 4);
    // The whole mipmap chain is there, and the four parameters are set.
    EXPECT_EQ(textureLevelSize(1, 5, GL_TEXTURE_HEIGHT), 1);
    EXPECT_EQ(textureLevelSize(2, 2, GL_TEXTURE_WIDTH), 1);
    for (GLuint t : {1u, 2u}) {
        EXPECT_EQ(textureParameter(t, GL_TEXTURE_WRAP_S), GL_REPEAT);
        EXPECT_EQ(textureParameter(t, GL_TEXTURE_WRAP_T), GL_REPEAT);
        EXPECT_EQ(textureParameter(t, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        EXPECT_EQ(textureParameter(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    }
}

TEST_F(Viewer, LastMaterialStaysBoundAfterASwitch)
{
    put("two.3do", write3do(squareModel("two", {"c.mat", "d.mat"})));
    put("shared.cmp", writeCMP(testPalette()));
    put("c.mat", solidMaterial(2, 2, 3));
    put("d.mat", solidMaterial(4, 4, 1));
    changeCurrentModel("two.3do", "shared.cmp");
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 2);
}

TEST_F(Viewer, MissingModelLeavesNoModelAndTheNextSwitchDeletesNothing)
{
    put("two.3do", write3do(squareModel("two", {"c.mat", "d.mat"})));
    put("shared.cmp", writeCMP(testPalette()));
    put("c.mat", solidMaterial(2, 2, 3));
    put("d.mat", solidMaterial(4, 4, 1));
    changeCurrentModel("two.3do", "shared.cmp");
    ASSERT_NE(currentModel, nullptr);

    testing::internal::CaptureStdout();
    changeCurrentModel("absent.3do", "shared.cmp");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\aFile models/absent.3do could not be opened.\n");
    EXPECT_EQ(currentModel, nullptr);
    EXPECT_EQ(deletedTextures, (std::vector<GLuint>{1, 2}));
    EXPECT_FALSE(glIsTexture(1));
    EXPECT_FALSE(glIsTexture(2));

    deletedTextures.clear();
    changeCurrentModel("two.3do", "shared.cmp");
    EXPECT_TRUE(deletedTextures.empty());
    EXPECT_NE(currentModel, nullptr);
}

TEST_F(Viewer, ModelWithoutMaterialsLoadsNoTexture)
{
    put("bare.3do", write3do(squareModel("bare", {})));
    put("shared.cmp", writeCMP(testPalette()));
    changeCurrentModel("bare.3do", "shared.cmp");
    ASSERT_NE(currentModel, nullptr);
    EXPECT_EQ(currentModel->numMaterials, 0);
    EXPECT_EQ(mipmapBuilds, 0);
    EXPECT_FALSE(glIsTexture(1));
}

TEST_F(Viewer, EmptyTextureIsNotHandedToGlu)
{
    put("flat.3do", write3do(squareModel("flat", {"empty.mat", "one.mat"})));
    put("shared.cmp", writeCMP(testPalette()));
    put("empty.mat", solidMaterial(0, 0, 1));
    put("one.mat", solidMaterial(4, 0, 1));
    changeCurrentModel("flat.3do", "shared.cmp");
    ASSERT_NE(currentModel, nullptr);
    EXPECT_EQ(mipmapBuilds, 0);
    EXPECT_EQ(textureLevelSize(1, 0, GL_TEXTURE_WIDTH), 0);
    EXPECT_EQ(textureParameter(2, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    // Its faces still draw as the renderer decides: the frame completes.
    display();
}

TEST_F(Viewer, LongNamesMakeLongPathsThatStillOpen)
{
    // A material name filling its whole 32-byte field, and a model name far beyond 31 characters.
    const std::string material = "abcdefghijklmnopqrstuvwxyz012345";
    const std::string model = std::string(60, 'm') + ".3do";
    put(model, write3do(squareModel("long", {material})));
    put(std::string(40, 'c') + ".cmp", writeCMP(testPalette()));
    put(material, solidMaterial(2, 2, 1));
    changeCurrentModel(model.c_str(), (std::string(40, 'c') + ".cmp").c_str());
    ASSERT_NE(currentModel, nullptr);
    EXPECT_EQ(std::string(currentModel->materials[0]), material);
    EXPECT_EQ(textureLevelSize(1, 0, GL_TEXTURE_WIDTH), 2);
}

// ---- what a model may ask of GL and of memory ----

// A valid material with a side above GL's largest texture side is never handed to GL: the model
// is refused with one line and the viewer runs on without it.
TEST_F(Viewer, AMaterialWithASideAboveGLsLargestRefusesTheModel)
{
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    ASSERT_GT(maxSide, 0);
    ASSERT_LT(maxSide, 1 << 25);
    put("thin.3do", write3do(squareModel("thin", {"fine.mat", "thin.mat"})));
    put("shared.cmp", writeCMP(testPalette()));
    put("fine.mat", solidMaterial(2, 2, 1));
    put("square.3do", write3do(squareModel("square", {"fine.mat"})));
    const std::pair<int, int> sides[] = {{1, 1 << 25}, {1 << 26, 1}};
    for (auto [width, height] : sides) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        put("thin.mat", solidMaterial(width, height, 2));
        testing::internal::CaptureStdout();
        changeCurrentModel("thin.3do", "shared.cmp");
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "models/thin.mat: " + std::to_string(width) + " x " + std::to_string(height) +
                      " texels, more than the largest texture side GL takes here (" +
                      std::to_string(maxSide) + ")\n");
        EXPECT_EQ(currentModel, nullptr);
        EXPECT_EQ(mipmapBuilds, 0);
        EXPECT_FALSE(glIsTexture(1));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // The viewer runs on: the next model loads as usual.
        changeCurrentModel("square.3do", "shared.cmp");
        ASSERT_NE(currentModel, nullptr);
        EXPECT_EQ(textureLevelSize(1, 0, GL_TEXTURE_WIDTH), 2);
        deleteCurrentModel();
        mipmapBuilds = 0;
    }
    // A side of exactly GL's largest is taken.
    put("thin.mat", solidMaterial(1, maxSide, 2));
    changeCurrentModel("thin.3do", "shared.cmp");
    ASSERT_NE(currentModel, nullptr);
    EXPECT_EQ(textureLevelSize(2, 0, GL_TEXTURE_HEIGHT), maxSide);
}

#ifdef QV_ALLOCATION_HOOKS
namespace {
// The most heap in use at any allocation while recording, the GL driver's own included.
std::atomic<bool> recordingPeak{false};
std::atomic<size_t> peakAllocated{0};
void notePeak(const volatile void *, size_t)
{
    if (!recordingPeak)
        return;
    size_t now = __sanitizer_get_current_allocated_bytes();
    if (now > peakAllocated)
        peakAllocated = now;
}
void noteFree(const volatile void *) {}
}  // namespace
#endif

// A small model naming one 1 MB material 200 times would need 800 MiB of RGBA textures, and as
// much again inside GL: it is refused against the texture budget before any texture is built.
TEST_F(Viewer, AModelAboveTheTextureBudgetIsRefusedBeforeAnyTextureIsBuilt)
{
    put("heavy.3do", write3do(squareModel("heavy", std::vector<std::string>(200, "big.mat"))));
    put("shared.cmp", writeCMP(testPalette()));
    put("big.mat", solidMaterial(1024, 1024, 1));
#ifdef QV_ALLOCATION_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(notePeak, noteFree) != 0;
    ASSERT_TRUE(installed);
    const size_t before = __sanitizer_get_current_allocated_bytes();
    peakAllocated = before;
    recordingPeak = true;
#endif
    testing::internal::CaptureStdout();
    changeCurrentModel("heavy.3do", "shared.cmp");
    fflush(stdout);
#ifdef QV_ALLOCATION_HOOKS
    recordingPeak = false;
#endif
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "models/heavy.3do: its textures need more than 268435456 bytes, the most one model "
              "may use\n");
#ifdef QV_ALLOCATION_HOOKS
    const size_t peak = peakAllocated - before;
    // The materials held until the budget is passed are a quarter of it; the textures, which
    // alone would take 800 MiB, are never built.
    EXPECT_LT(peak, textureBudget / 2) << "peak " << peak << " bytes";
    RecordProperty("PeakHeapBytes", std::to_string(peak));
    std::cout << "peak heap during the refused switch: " << peak << " bytes\n";
#endif
    EXPECT_EQ(currentModel, nullptr);
    EXPECT_EQ(mipmapBuilds, 0);
    EXPECT_FALSE(glIsTexture(1));
    EXPECT_EQ(textureBudget, size_t(256) * 1024 * 1024);
}

TEST(MaterialNames, OnlyPlainFileNamesAreOpened)
{
    const std::pair<const char *, bool> cases[] = {
        {"hull.mat", true},     {"..mat", true},       {".hidden.mat", true},
        {"a..b.mat", true},     {"", false},           {".", false},
        {"..", false},          {"../hull.mat", false}, {"sub/hull.mat", false},
        {"/etc/passwd", false}, {"a\\b.mat", false},   {"..\\hull.mat", false},
        {"hull.mat/", false},   {"tab\there.mat", false}, {"esc\x1B]0;t\x07.mat", false},
        {"\x01.mat", false},    {"del\x7F.mat", false},  {"caf\xC3\xA9.mat", true},
    };
    for (auto [name, plain] : cases)
        EXPECT_EQ(isPlainFileName(name), plain) << name;
}

// What Windows adds to the rule; the Linux programs keep to the portable part, where a device
// name is a file like any other.
TEST(MaterialNames, WindowsAlsoRefusesDeviceNamesTrailingDotsAndSpacesAndItsReservedCharacters)
{
    struct Case {
        const char *name;
        bool windows;  // plain for the Windows programs
        bool linux;    // plain for the Linux programs
    };
    const Case cases[] = {
        {"hull.mat", true, true},      {"CON", false, true},           {"con.mat", false, true},
        {"Con.x.mat", false, true},    {"CON .mat", false, true},      {"nul", false, true},
        {"AUX.3do", false, true},      {"prn.cmp", false, true},       {"COM1.mat", false, true},
        {"com9", false, true},         {"LPT1.mat", false, true},      {"lpt9.3do", false, true},
        {"CONIN$", false, true},       {"conout$", false, true},       {"conin$.mat", false, true},
        {"CONOUT$.3do", false, true},  {"CoNiN$ .cmp", false, true},   {"conin.mat", true, true},
        {"conout.mat", true, true},    {"xconin$.mat", true, true},    {"CONIN$$.mat", true, true},
        {"COM0.mat", true, true},      {"COM10.mat", true, true},      {"LPT.mat", true, true},
        {"console.mat", true, true},   {"xcon.mat", true, true},       {"con_.mat", true, true},
        {"hull.mat.", false, true},    {"hull.mat ", false, true},     {"hull .mat", true, true},
        {".hidden.mat", true, true},   {"a<b.mat", false, true},       {"a>b.mat", false, true},
        {"c:hull.mat", false, true},   {"q\"t.mat", false, true},      {"p|q.mat", false, true},
        {"wh?.mat", false, true},      {"st*r.mat", false, true},      {"caf\xC3\xA9.mat", true, true},
        {"", false, false},            {"..", false, false},           {"../hull.mat", false, false},
        {"a\\b.mat", false, false},    {"tab\there.mat", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isWindowsPlainName(c.name), c.windows) << c.name;
#ifndef _WIN32
        EXPECT_EQ(isPlainFileName(c.name), c.linux) << c.name;
#endif
    }
}

// ---- menu ----

TEST_F(Viewer, MenuHoldsTheGroupsInTheirOrderThenColoursThenExit)
{
    menuCalls.clear();
    initMenu();

    // Group sub-menus in row order, each created before its entries.
    std::vector<int> groupMenu;
    std::vector<MenuCall> calls = menuCalls;
    size_t k = 0;
    for (int g = 0; g < numGroups; g++) {
        ASSERT_LT(k, calls.size());
        ASSERT_EQ(calls[k].what, "create") << "group " << g;
        groupMenu.push_back(calls[k].value);
        k++;
        for (int r = 0; r < characterGroups[g].numRows; r++, k++) {
            int row = characterGroups[g].firstRow + r;
            ASSERT_LT(k, calls.size());
            EXPECT_EQ(calls[k].what, "entry");
            EXPECT_EQ(calls[k].label, characterNames[row][0]);
            EXPECT_EQ(calls[k].value, row);
        }
    }
    ASSERT_EQ(calls[k].what, "create");
    int colorMenu = calls[k++].value;
    for (int c = 0; c < 5; c++, k++) {
        EXPECT_EQ(calls[k].what, "entry");
        EXPECT_EQ(calls[k].label, colorNames[c]);
        EXPECT_EQ(calls[k].value, 600 + c);
    }
    EXPECT_EQ(std::vector<std::string>(colorNames, colorNames + 5),
              (std::vector<std::string>{"black", "white", "blue", "green", "red"}));

    ASSERT_EQ(calls[k].what, "create");
    int mainMenu = calls[k++].value;
    const int order[] = {1, 2, 3, 4, 9, 8, 5, 6, 7, 10, 11, 12};
    for (int place = 0; place < 12; place++, k++) {
        SCOPED_TRACE("place " + std::to_string(place + 1));
        int g = order[place] - 1;
        EXPECT_EQ(calls[k].what, "submenu");
        EXPECT_EQ(calls[k].label, characterGroups[g].title);
        EXPECT_EQ(calls[k].value, groupMenu[size_t(g)]);
    }
    EXPECT_EQ(calls[k].what, "submenu");
    EXPECT_EQ(calls[k].label, "Background Color");
    EXPECT_EQ(calls[k++].value, colorMenu);
    EXPECT_EQ(calls[k].what, "entry");
    EXPECT_EQ(calls[k].label, "Exit");
    EXPECT_EQ(calls[k++].value, 700);
    EXPECT_EQ(calls[k].what, "attach");
    EXPECT_EQ(calls[k++].value, GLUT_RIGHT_BUTTON);
    EXPECT_EQ(k, calls.size());

    // GLUT holds the same: 14 items in the main menu, attached to the current window.
    EXPECT_EQ(glutGetMenu(), mainMenu);
    EXPECT_EQ(glutGet(GLUT_MENU_NUM_ITEMS), 14);
    glutSetMenu(groupMenu[6]);
    EXPECT_EQ(glutGet(GLUT_MENU_NUM_ITEMS), 14);
    glutSetMenu(mainMenu);
    glutDetachMenu(GLUT_RIGHT_BUTTON);
}

TEST_F(Viewer, ColourChoicesSetTheBackgroundAndKeepTheModel)
{
    put("two.3do", write3do(squareModel("two", {"c.mat"})));
    put("shared.cmp", writeCMP(testPalette()));
    put("c.mat", solidMaterial(2, 2, 3));
    changeCurrentModel("two.3do", "shared.cmp");
    MODL *shown = currentModel;

    const std::pair<int, std::array<float, 4>> cases[] = {
        {600, {0, 0, 0, 0}},       {601, {1, 1, 1, 0}},       {602, {0.8f, 0.8f, 1, 0}},
        {603, {0.8f, 1, 0.8f, 0}}, {604, {1, 0.8f, 0.8f, 0}},
    };
    for (const auto &[id, colour] : cases) {
        SCOPED_TRACE(id);
        glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
        menu(id);
        GLfloat got[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, got);
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(got[c], colour[size_t(c)]);
        EXPECT_EQ(currentModel, shown);
        EXPECT_TRUE(deletedTextures.empty());
        EXPECT_TRUE(redrawn());
    }
}

TEST_F(Viewer, ModelChoiceSwitchesToItsRowAndKeepsTheBackground)
{
    // Row 31 present with its colormap; row 44 absent.
    put(characterNames[31][0], write3do(squareModel("row31", {"c.mat"})));
    put(characterNames[31][1], writeCMP(testPalette()));
    put("c.mat", solidMaterial(2, 2, 3));
    menu(602);
    menu(31);
    ASSERT_NE(currentModel, nullptr);
    EXPECT_EQ(std::string(currentModel->name), "row31");
    EXPECT_TRUE(redrawn());
    GLfloat got[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, got);
    EXPECT_EQ(got[2], 1.0f);
    EXPECT_EQ(got[1], 0.8f);

    testing::internal::CaptureStdout();
    menu(44);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\aFile models/" + std::string(characterNames[44][0]) + " could not be opened.\n");
    EXPECT_EQ(currentModel, nullptr);
    EXPECT_EQ(deletedTextures, (std::vector<GLuint>{1}));
    EXPECT_TRUE(redrawn());
}

TEST(Catalogue, SeventySixRowsInTwelveGroupsWithinThePathLimit)
{
    const int sizes[numGroups] = {9, 3, 2, 4, 6, 7, 14, 9, 2, 7, 11, 2};
    int next = 0;
    std::set<std::string> titles;
    for (int g = 0; g < numGroups; g++) {
        EXPECT_EQ(characterGroups[g].firstRow, next) << g;
        EXPECT_EQ(characterGroups[g].numRows, sizes[g]) << g;
        next += characterGroups[g].numRows;
        titles.insert(characterGroups[g].title);
    }
    EXPECT_EQ(next, numCharacters);
    EXPECT_EQ(titles.size(), size_t(numGroups));
    std::set<std::string> models, colormaps;
    auto endsWith = [](const std::string &s, const std::string &tail) {
        return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (int i = 0; i < numCharacters; i++) {
        std::string model = characterNames[i][0], cmp = characterNames[i][1];
        EXPECT_TRUE(endsWith(model, ".3do")) << model;
        EXPECT_TRUE(endsWith(cmp, ".cmp")) << cmp;
        EXPECT_LE(("models/" + model).size(), 31u) << model;
        EXPECT_LE(("models/" + cmp).size(), 31u) << cmp;
        EXPECT_TRUE(isPlainFileName(model.c_str()));
        models.insert(model);
        colormaps.insert(cmp);
    }
    EXPECT_EQ(models.size(), 76u);
    EXPECT_EQ(colormaps.size(), 52u);
}

}  // namespace
