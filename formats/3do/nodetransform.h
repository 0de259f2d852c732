// Where a node puts what it draws, and the viewer's fixed orientation of a whole model: written
// once here and followed by everything that places a model's vertices (the renderer, the
// converter's picture fitting, the glTF export and import).
//
// A node's transform, applied to its children and its mesh: a move by position, then three
// turns, yaw about Z, pitch about X and roll about Y, in that order (T Rz Rx Ry, each turn
// counter-clockwise by degrees looking from the positive axis toward the origin, as glRotatef
// turns). The node's own mesh alone is then moved by pivot; its children are not.
#pragma once

#include "structs.h"

// A turn by degrees about axis 0 (X), 1 (Y) or 2 (Z).
struct AxisTurn {
    float degrees;
    int axis;
};

// The axes of yaw, pitch and roll, in the order the turns apply.
constexpr int yawAxis = 2, pitchAxis = 0, rollAxis = 1;

struct NodePlacement {
    vertex position;
    AxisTurn turns[3];  // yaw, pitch, roll
    vertex pivot;       // for the node's own mesh only
};

inline NodePlacement nodePlacement(const NODE *node)
{
    return {node->position,
            {{node->yaw, yawAxis}, {node->pitch, pitchAxis}, {node->roll, rollAxis}},
            node->pivot};
}

// The viewer's fixed orientation of a model, applied after the camera and before node 0: Ry(180)
// then Rx(-90), so that the model's z points up, its y toward the viewer and its x to the left.
constexpr AxisTurn fixedOrientationTurns[2] = {{180.0f, 1}, {-90.0f, 0}};
