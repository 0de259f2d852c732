#include "camera.h"

#include <GL/freeglut.h>

#include "main.h"

float azimuth = 0.0f;
float pivot = 0.0f;
float distance = 5.0f;

void initCamera(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A minimised window can report a side of 0; the projection is then fitted as for a side of
    // one pixel, so the ratio never divides by zero.
    int w = width > 0 ? width : 1;
    int h = height > 0 ? height : 1;
    if (w <= h) {
        float ratio = float(double(h) / w);
        glFrustum(-0.01, 0.01, -0.01 * ratio, 0.01 * ratio, 0.05, 60.0);
    } else {
        float ratio = float(double(w) / h);
        glFrustum(-0.01 * ratio, 0.01 * ratio, -0.01, 0.01, 0.05, 60.0);
    }
    glMatrixMode(GL_MODELVIEW);
}

void cameraTransform()
{
    glTranslatef(0.0f, 0.0f, -distance);
    glRotatef(azimuth, 1.0f, 0.0f, 0.0f);
    glRotatef(-pivot, 0.0f, 1.0f, 0.0f);
    glTranslatef(0.0f, -0.25f, 0.0f);
}

void controlCamera(int x, int y)
{
    // Each step is formed in double precision and stored back in single precision.
    if (leftMouseOn) {
        pivot = float(pivot - (x - prevX) * 0.2);
        azimuth = float(azimuth + (y - prevY) * 0.2);
        if (azimuth > 90.0f)
            azimuth = 90.0f;
        else if (azimuth < -90.0f)
            azimuth = -90.0f;
    }
    if (middleMouseOn)
        distance = float(distance + (y - prevY) * 0.01);
    prevX = x;
    prevY = y;
    glutPostRedisplay();
}
