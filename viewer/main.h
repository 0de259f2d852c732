// The viewer application: the globals that start-up, the frame, the input handlers, the camera
// and the menu share, and the switching of the current model with its GL texture objects.
//
// Everything here runs on the toolkit's one thread, inside its callbacks or during start-up,
// with the window's GL context current.
#pragma once

#include <cstddef>

#include "names.h"
#include "structs.h"
#include "view.h"

// The model shown, or null. Only changeCurrentModel writes it; the model belongs to it until the
// next switch, which releases it with its texture objects.
extern MODL *currentModel;
// Vertical offset of the whole scene in eye space, in scene units ('w', 's', space).
extern double currentHeight;
// The left and the middle mouse button are held.
extern bool leftMouseOn;
extern bool middleMouseOn;
// Pointer position, in window pixels, of the last button press or motion event.
extern int prevX;
extern int prevY;

// Draws one frame (drawFrame with currentModel and currentHeight), then swaps the buffers. The
// first call makes the menus (initMenu), unless start-up made them before reading a model.
void display();
// Draws currentModel in its fixed orientation (z up, y toward the viewer, x to the left).
void drawModel();
// 'w' and 's' raise and lower the picture by 0.01, space puts it back; 'a' and 'd' turn the
// view by 5 degrees, '1' and '2' move it 0.1 farther and nearer. Every key redraws.
void keyboard(unsigned char key, int x, int y);
// Records which of the left and middle buttons are held and where they were pressed.
void mouse(int button, int state, int x, int y);

// Replaces the current model with models/<modlFile>, its materials textured with the colormap
// models/<cmpFile>. A model file that cannot be opened leaves no model, after a message; a
// colormap or material that cannot be read ends the process with status 1. A model is refused
// with one line, leaving no model, when one of its materials has a side above GL's largest
// texture side or its textures together need more than textureBudget (view.h); nothing of it reaches GL.
void changeCurrentModel(const char *modlFile, const char *cmpFile);
// Deletes the current model's texture objects 1 to numMaterials and releases the model.
void deleteCurrentModel();
