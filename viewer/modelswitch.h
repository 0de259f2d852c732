// The switching of the viewer's current model: the model shown and its GL texture objects. The
// start-up (main) and the menu (menu) both switch through here.
//
// Everything here runs on the toolkit's one thread with the window's GL context current.
#pragma once

#include "structs.h"

// The model shown, or null. Only changeCurrentModel writes it; the model belongs to it until the
// next switch, which releases it with its texture objects.
extern MODL *currentModel;

// Replaces the current model with models/<modlFile>, its materials textured with the colormap
// models/<cmpFile>. A model file that cannot be opened leaves no model, after a message; a
// colormap or material that cannot be read ends the process with status 1. A model is refused
// with one line, leaving no model, when one of its materials has a side above GL's largest
// texture side or its textures together need more than textureBudget (view.h); nothing of it reaches GL.
void changeCurrentModel(const char *modlFile, const char *cmpFile);
// Deletes the current model's texture objects 1 to numMaterials and releases the model.
void deleteCurrentModel();
