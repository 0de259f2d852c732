// The reference of the viewer's start-up: a bare GLUT window made as the viewer makes its own
// (600 x 600, double-buffered RGB with a depth buffer), whose one frame clears to the viewer's
// light green and swaps. Nothing else: no menus, no GL state, no model.
#include <GL/freeglut.h>

static void display()
{
    glClearColor(0.8f, 1.0f, 0.8f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
    glFlush();
}

int main(int argc, char **argv)
{
    glutInit(&argc, argv);
    glutInitWindowSize(600, 600);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("bare GLUT window");
    glutDisplayFunc(display);
    glutMainLoop();
    return 0;
}
