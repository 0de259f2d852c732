// The records as the writers' descriptions, everything the readers kept included, so that a file
// written from what was read is the file that was read, byte for byte: describeMODL for a model
// from parse3do, describeMAT for a material from parseMAT, colormapBytes for a colormap from
// parseCMP. The records are only read; the descriptions own copies.
#pragma once

#include "structs.h"
#include "write3do.h"
#include "writecmp.h"
#include "writemat.h"

FaceDesc describeFACE(const FACE *face);
MeshDesc describeMESH(const MESH *mesh);
NodeDesc describeNODE(const NODE *node);
ModelDesc describeMODL(const MODL *modl);
MatDesc describeMAT(const MAT *mat);
// The colormap file: header, palette and tables, cut to the length of the file it was read from.
Bytes colormapBytes(const CMP *cmp);
