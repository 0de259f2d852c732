/*
 * Turns the catalogue into nested GLUT menus whose entry values lie in separate ranges, so that
 * one callback can tell model rows, background colours and Exit apart.
 */
#include "menu.h"

#include <GL/freeglut.h>

#include <cstdlib>

#include "catalogue.h"
#include "modelswitch.h"

const char *const colorNames[5] = {"black", "white", "blue", "green", "red"};

// Clear colours of the colour entries, in the order of colorNames.
static const float colorValues[5][4] = {
    {0.0f, 0.0f, 0.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 0.0f},
    {0.8f, 0.8f, 1.0f, 0.0f},
    {0.8f, 1.0f, 0.8f, 0.0f},
    {1.0f, 0.8f, 0.8f, 0.0f},
};

// Must stay above the highest catalogue row, now 75: a row numbered 600 would be taken for black.
const int firstColorValue = 600;
const int exitValue = 700;

void initMenu()
{
    int groupMenus[numGroups] = {};
    int group = 0;
    for (int i = 0; i < numCharacters; i++) {
        // Entries go to the current menu, which glutCreateMenu sets, so row 9 first opens the
        // second group's menu and rows 10 and 11 then join it.
        if (group < numGroups && i == characterGroups[group].firstRow) {
            groupMenus[group] = glutCreateMenu(menu);
            group++;
        }
        glutAddMenuEntry(characterNames[i][0], i);
    }

    int colorMenu = glutCreateMenu(menu);
    for (int k = 0; k < 5; k++)
        glutAddMenuEntry(colorNames[k], firstColorValue + k);

    // Made last, so that it is the current menu when the right button is attached.
    glutCreateMenu(menu);
    for (int g : groupMenuOrder)
        glutAddSubMenu(characterGroups[g].title, groupMenus[g]);
    glutAddSubMenu("Background Color", colorMenu);
    glutAddMenuEntry("Exit", exitValue);
    glutAttachMenu(GLUT_RIGHT_BUTTON);
}

void menu(int id)
{
    if (id >= firstColorValue && id < firstColorValue + 5) {
        // Value 602 gives index 2, blue.
        const float *c = colorValues[id - firstColorValue];
        glClearColor(c[0], c[1], c[2], c[3]);
    } else if (id == exitValue) {
        exit(0);
    } else {
        // Only the entries built above call here, so any other value is a catalogue row.
        changeCurrentModel(characterNames[id][0], characterNames[id][1]);
    }
    glutPostRedisplay();
}
