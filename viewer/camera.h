// The orbit camera: a perspective projection fitted to the window, and an orbit around a point
// 0.25 above the model's origin, turned by azimuth and pivot and moved away by distance. The
// viewer's camera is these three globals; the projection and the orbit transform are in the
// drawing library (view.h), which takes the camera as a value; how a drag of the pointer moves
// the camera is here, given the drag (the motion callback in main.h passes it).
#pragma once

#include "view.h"

// Tilt about the X axis in degrees, kept within -90 to 90 by dragCamera.
extern float azimuth;
// Turn about the Y axis in degrees (the view turns by -pivot); never wrapped.
extern float pivot;
// How far the orbit centre lies in front of the eye, in scene units; never limited.
extern float distance;

// The viewer's camera as the drawing library takes it.
OrbitCamera viewerCamera();
// Multiplies the current matrix by the orbit of the viewer's camera.
void cameraTransform();

// Where a drag stands when the pointer moves: whether the left and the middle button are held,
// and the pointer's position at the last press or motion event, in window pixels.
struct PointerDrag {
    bool left;
    bool middle;
    int prevX;
    int prevY;
};

// The camera after the pointer moved to (x, y) during drag: a left drag turns the view by 0.2
// degrees per pixel (pivot by the horizontal motion, azimuth by the vertical, kept within -90 to
// 90), a middle drag moves it 0.01 per pixel of vertical motion; both apply when both buttons
// are held. Each step is formed in double precision and stored back in single precision.
OrbitCamera dragCamera(OrbitCamera camera, const PointerDrag &drag, int x, int y);

// Makes camera the viewer's camera (azimuth, pivot, distance).
void setViewerCamera(const OrbitCamera &camera);
