#include "main.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera.h"
#include "menu.h"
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
    drawOrientedMODL(currentModel);
}

void display()
{
    drawFrame(currentModel, currentHeight);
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

void changeCurrentModel(const char *modlFile, const char *cmpFile)
{
    deleteCurrentModel();

    std::string fullPathname = modelsPath(modlFile);
    currentModel = read3do(fullPathname.c_str());
    if (!currentModel)
        return;
    currentModel->textureOffset = 1;

    fullPathname = modelsPath(cmpFile);
    CMP *cmp = readCMP(fullPathname.c_str());

    for (int i = 0; i < currentModel->numMaterials; i++) {
        // A material name comes from the model file: it may only name a file in the models
        // folder, never lead out of it.
        const char *name = currentModel->materials[i];
        fullPathname = modelsPath(name);
        if (!isPlainFileName(name)) {
            printf("Could not open %s\n", fullPathname.c_str());
            exit(1);
        }
        MAT *mat = readMAT(fullPathname.c_str());
        currentModel->textures[i] = makeTEXTURE(cmp, mat);
        freeMAT(mat);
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
