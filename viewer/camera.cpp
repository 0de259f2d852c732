#include "camera.h"

#include <GL/freeglut.h>

#include "main.h"

float azimuth = 0.0f;
float pivot = 0.0f;
float distance = 5.0f;

OrbitCamera viewerCamera()
{
    return {azimuth, pivot, distance};
}

void cameraTransform()
{
    cameraTransform(viewerCamera());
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
