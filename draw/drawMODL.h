// The model renderer: draws a model's node hierarchy with OpenGL 1.1, each mesh's faces from
// vertex arrays made once when the model is loaded.
//
// buildDrawArrays makes the arrays; it needs no GL. The three draw functions need a current GL
// context with the model-view matrix selected, and leave the model-view stack as they found it;
// the 2D texture bound afterwards is that of the last face drawn. They only read the model, and
// allocate and keep nothing. They trust the model's positions and links as the 3DO reader
// validates them, and need every slot of textures filled: the texture of material k is GL texture
// object k + textureOffset, and its width and height scale the face's texture coordinates.
#pragma once

#include "nodetransform.h"
#include "structs.h"

// Makes every mesh's draw arrays from its faces and the model's textures (their sizes scale the
// texture coordinates), replacing any made before; called once the textures are in place, before
// the model is drawn. The arrays belong to the meshes and go with freeMESH. When memory runs out
// prints "Could not allocate memory in buildDrawArrays()" and ends the process with status 1.
void buildDrawArrays(MODL *model);

// Draws the whole model from node 0. A null model draws nothing and prints nothing; a model
// without nodes prints "No nodes in this MODL." at every call and draws nothing.
void drawMODL(const MODL *model);

// Draws node and its subtree, then its following siblings with their subtrees, each sibling from
// the matrix current at the call. A vertex p of a node's mesh is drawn at
// M * T(position) * Rz(yaw) * Rx(pitch) * Ry(roll) * T(pivot) * p (nodePlacement), where M is the
// matrix built by the node's ancestors; the pivot moves only the node's own mesh, not its
// children.
void drawNODE(const MODL *model, const NODE *node);

// Draws every face of mesh, in order, as a polygon (a fan of triangles) textured with its
// material's texture object, with texture coordinates divided by that texture's width and height:
// one glDrawArrays and one texture bind per run of faces that share a material. A mesh whose
// arrays were never built draws nothing.
void drawMESH(const MODL *model, const MESH *mesh);

// Multiplies the current matrix by the turn, as glRotatef does.
void rotateAbout(const AxisTurn &turn);
