#include "main.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera.h"
#include "menu.h"

double currentHeight = 0.0;
bool leftMouseOn = false;
bool middleMouseOn = false;
int prevX = 0;
int prevY = 0;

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
    drawFrame(currentModel, currentHeight, viewerCamera());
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

void controlCamera(int x, int y)
{
    setViewerCamera(dragCamera(viewerCamera(), {leftMouseOn, middleMouseOn, prevX, prevY}, x, y));
    prevX = x;
    prevY = y;
    glutPostRedisplay();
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
