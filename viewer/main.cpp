#include "main.h"

#include <GL/freeglut.h>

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
#include "readfiles.h"
#include "texture.h"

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
    drawOrientedMODL(currentModel);
}

// freeglut makes a window and a GL context of its own for every menu, which takes as long as all
// the rest of start-up; so the menus are made once the first frame is on the screen, unless a
// model is read before it (see main).
static bool menusMade = false;

static void makeMenus()
{
    if (!menusMade) {
        menusMade = true;
        initMenu();
    }
}

void display()
{
    drawFrame(currentModel, currentHeight);
    glutSwapBuffers();
    glFlush();
    makeMenus();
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
        switch (fitTexture(mat->width, mat->height, maxSide, textureBytes)) {
        case TextureFit::fits:
            break;
        case TextureFit::sideTooLarge:
            printf("%s: %s\n", escapeName(fullPathname).c_str(),
                   textureSideText(mat->width, mat->height, maxSide).c_str());
            refuseCurrentModel(mats, cmp);
            return;
        case TextureFit::overBudget:
            printf("%s: %s\n", escapeName(modelPath).c_str(), textureBudgetText().c_str());
            refuseCurrentModel(mats, cmp);
            return;
        }
        mats.push_back(std::move(mat));
    }
    for (int i = 0; i < currentModel->numMaterials; i++) {
        currentModel->textures[i] = makeTEXTURE(cmp, mats[size_t(i)].get());
        mats[size_t(i)].reset();
    }
    freeCMP(cmp);

    for (int i = 0; i < currentModel->numMaterials; i++)
        initTex(currentModel->textures[i], i + currentModel->textureOffset);
    // The faces go to GL from arrays made once here, not walked anew at every frame.
    buildDrawArrays(currentModel);
}

#ifndef QV_VIEWER_NO_ENTRY_POINT
int main(int argc, char **argv)
{
    // "--help" or "-h" as the only argument prints how to use the program before the toolkit
    // starts, so no window opens and no display is needed. After toolkit options it is an
    // argument like any other.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs("usage: viewer [toolkit options] [MODEL.3do COLORMAP.cmp]\n"
              "Shows models/MODEL.3do with the colormap models/COLORMAP.cmp and the model's\n"
              "materials, all read from the folder models below the folder it runs in; without\n"
              "the two names it starts without a model. Right-click the window for the menu of\n"
              "models, background colours and Exit. Drag with the left button to turn the view,\n"
              "with the middle button down to move the model away; keys w s space a d 1 2.\n"
              "Exit status: 0 after Exit; 1 when the model is damaged or a colormap or\n"
              "material cannot be read.\n",
              stdout);
        return 0;
    }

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
    glClearColor(0.8f, 1.0f, 0.8f, 0.0f);

    // Without a model the first frame follows at once, and no input is handled before its
    // display has made the menus. A model named here may take a while to read, and a right
    // click meanwhile must find the menu, so the menus are made first.
    if (argc == 3) {
        makeMenus();
        changeCurrentModel(argv[1], argv[2]);
    }

    glutMainLoop();
    return 0;
}
#endif
