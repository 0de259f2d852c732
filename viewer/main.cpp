#include "main.h"

#include <GL/freeglut.h>
#include <GL/glu.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera.h"
#include "drawMODL.h"
#include "menu.h"
#include "names.h"
#include "read3do.h"
#include "readtextures.h"

MODL *currentModel = nullptr;
double currentHeight = 0.0;
bool leftMouseOn = false;
bool middleMouseOn = false;
int prevX = 0;
int prevY = 0;

// The folder, below the working folder, that holds models, colormaps and materials.
static const char *const modelsFolder = "models";

void drawModel()
{
    glPushMatrix();
    glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    drawMODL(currentModel);
    glPopMatrix();
}

void display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, float(currentHeight), 0.0f);
    cameraTransform();
    drawModel();
    glutSwapBuffers();
    glFlush();
}

void keyboard(unsigned char key, int, int)
{
    // New values are formed in double precision; pivot and distance are stored back in single.
    switch (key) {
    case 'w':
        currentHeight = currentHeight + 0.01;
        break;
    case 's':
        currentHeight = currentHeight - 0.01;
        break;
    case ' ':
        currentHeight = 0.0;
        break;
    case 'a':
        pivot = float(pivot + 5.0);
        break;
    case 'd':
        pivot = float(pivot - 5.0);
        break;
    case '1':
        distance = float(distance + 0.1);
        break;
    case '2':
        distance = float(distance - 0.1);
        break;
    default:
        break;
    }
    glutPostRedisplay();
}

void mouse(int button, int state, int x, int y)
{
    if (button == GLUT_LEFT_BUTTON) {
        leftMouseOn = state == GLUT_DOWN;
        if (leftMouseOn) {
            prevX = x;
            prevY = y;
        }
    } else if (button == GLUT_MIDDLE_BUTTON) {
        middleMouseOn = state == GLUT_DOWN;
        if (middleMouseOn) {
            prevX = x;
            prevY = y;
        }
    }
}

void initGL()
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glAlphaFunc(GL_GREATER, 0.0f);
    glEnable(GL_ALPHA_TEST);
}

void initTex(const TEXTURE *tex, int i)
{
    glBindTexture(GL_TEXTURE_2D, GLuint(i));
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tex->width, tex->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 tex->pixels);
    // GLU refuses an image without pixels; level 0 above is then all the texture has.
    if (tex->width > 0 && tex->height > 0)
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, tex->width, tex->height, GL_RGBA,
                          GL_UNSIGNED_BYTE, tex->pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

void deleteCurrentModel()
{
    if (!currentModel)
        return;
    for (int n = 1; n <= currentModel->numMaterials; n++) {
        GLuint name = GLuint(n);
        glDeleteTextures(1, &name);
    }
    freeMODL(currentModel);
    currentModel = nullptr;
}

static std::string modelsPath(const char *name)
{
    return std::string(modelsFolder) + "/" + name;
}

// GL's largest texture side, asked once, with the window's context current.
static GLint maxTextureSide()
{
    static GLint side = 0;
    if (side == 0)
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side;
}

// Gives up the model just read: it is released with what was read for it, the viewer runs on
// without a model. Nothing of it reached GL.
static void refuseCurrentModel(std::vector<MatPtr> &mats, CMP *cmp)
{
    mats.clear();
    freeCMP(cmp);
    freeMODL(currentModel);
    currentModel = nullptr;
}

void changeCurrentModel(const char *modlFile, const char *cmpFile)
{
    deleteCurrentModel();

    const std::string modelPath = modelsPath(modlFile);
    currentModel = read3do(modelPath.c_str());
    if (!currentModel)
        return;
    currentModel->textureOffset = 1;

    std::string fullPathname = modelsPath(cmpFile);
    CMP *cmp = readCMP(fullPathname.c_str());

    // Every material is read and its size checked before any texture is built: against GL's
    // largest texture side (a larger one is never handed to GL), and the sum over the model's
    // material references (a repeated name counts each time) against textureBudget. The
    // materials held meanwhile are a quarter of the texture bytes, so at most a quarter of the
    // budget.
    std::vector<MatPtr> mats;
    size_t textureBytes = 0;
    for (int i = 0; i < currentModel->numMaterials; i++) {
        // A material name comes from the model file: it may only name a file in the models
        // folder, never lead out of it.
        const char *name = currentModel->materials[i];
        fullPathname = modelsPath(name);
        if (!isPlainFileName(name)) {
            printf("Could not open %s\n", escapeName(fullPathname).c_str());
            exit(1);
        }
        MatPtr mat(readMAT(fullPathname.c_str()));
        const GLint maxSide = maxTextureSide();
        if (mat->width > maxSide || mat->height > maxSide) {
            printf("%s: %d x %d texels, more than the largest texture side GL takes here (%d)\n",
                   escapeName(fullPathname).c_str(), mat->width, mat->height, int(maxSide));
            refuseCurrentModel(mats, cmp);
            return;
        }
        // The reader keeps width * height * 4 within a signed 32-bit integer.
        size_t bytes = size_t(mat->width) * size_t(mat->height) * 4;
        if (bytes > textureBudget - textureBytes) {
            printf("%s: its textures need more than %zu bytes, the most one model may use\n",
                   escapeName(modelPath).c_str(), textureBudget);
            refuseCurrentModel(mats, cmp);
            return;
        }
        textureBytes += bytes;
        mats.push_back(std::move(mat));
    }
    for (int i = 0; i < currentModel->numMaterials; i++) {
        currentModel->textures[i] = makeTEXTURE(cmp, mats[size_t(i)].get());
        mats[size_t(i)].reset();
    }
    freeCMP(cmp);

    for (int i = 0; i < currentModel->numMaterials; i++)
        initTex(currentModel->textures[i], i + currentModel->textureOffset);
}

#ifndef QV_VIEWER_NO_ENTRY_POINT
int main(int argc, char **argv)
{
    // Messages show as they happen, also when standard output is a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    glutInit(&argc, argv);
    glutInitWindowSize(600, 600);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("Quorvane Model Viewer");

    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);
    glutMotionFunc(controlCamera);
    glutReshapeFunc(initCamera);

    initGL();

    initCamera(600, 600);
    initMenu();
    glClearColor(0.8f, 1.0f, 0.8f, 0.0f);

    if (argc == 3)
        changeCurrentModel(argv[1], argv[2]);

    glutMainLoop();
    return 0;
}
#endif
