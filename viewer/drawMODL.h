// The model renderer: draws a model's node hierarchy with OpenGL 1.1 in immediate mode, each face
// as one textured polygon.
//
// All three functions need a current GL context with the model-view matrix selected, and leave
// the model-view stack as they found it; the 2D texture bound afterwards is that of the last face
// drawn. They only read the model, and allocate and keep nothing. They trust the model's
// positions and links as the 3DO reader validates them, and need every slot of textures filled:
// the texture of material k is GL texture object k + textureOffset, and its width and height
// scale the face's texture coordinates.
#pragma once

#include "structs.h"

// Draws the whole model from node 0. A null model draws nothing and prints nothing; a model
// without nodes prints "No nodes in this MODL." at every call and draws nothing.
void drawMODL(const MODL *model);

// Draws node and its subtree, then its following siblings with their subtrees, each sibling from
// the matrix current at the call. A vertex p of a node's mesh is drawn at
// M * T(position) * Rz(yaw) * Rx(pitch) * Ry(roll) * T(pivot) * p, where M is the matrix built by
// the node's ancestors; the pivot moves only the node's own mesh, not its children.
void drawNODE(const MODL *model, const NODE *node);

// Draws every face of mesh as a polygon bound to its material's texture object, with texture
// coordinates divided by that texture's width and height.
void drawMESH(const MODL *model, const MESH *mesh);
