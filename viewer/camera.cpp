/*
 * Keeps the viewer's camera in three globals that viewerCamera reads and setViewerCamera writes,
 * while dragCamera changes only the copy it is given.
 */
#include "camera.h"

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

OrbitCamera dragCamera(OrbitCamera camera, const PointerDrag &drag, int x, int y)
{
    if (drag.left) {
        camera.pivot = float(camera.pivot - (x - drag.prevX) * 0.2);
        camera.azimuth = float(camera.azimuth + (y - drag.prevY) * 0.2);
        // At azimuth 85, a drag 50 pixels down adds 10 degrees, and the resulting 95 is cut to 90.
        if (camera.azimuth > 90.0f)
            camera.azimuth = 90.0f;
        else if (camera.azimuth < -90.0f)
            camera.azimuth = -90.0f;
    }
    if (drag.middle)
        camera.distance = float(camera.distance + (y - drag.prevY) * 0.01);
    return camera;
}

void setViewerCamera(const OrbitCamera &camera)
{
    azimuth = camera.azimuth;
    pivot = camera.pivot;
    distance = camera.distance;
}
