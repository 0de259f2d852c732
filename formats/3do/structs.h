// Records of one model and its images, with their create and free functions.
//
// Ownership: a record owns every string and list it points to, and a list of records owns each
// record in it. A free function releases what the record owns and then the record itself; null
// strings and lists are passed over. Only freeMODL accepts a null record.
//
// A mesh's faces are the one exception to a block per list: the faces list, the FACE records it
// points to and their index lists are one block, made by createFaceBlock, and freeMESH releases
// it whole. A model of 200,000 faces is then a few dozen allocations instead of 600,000.
// freeFACE is for a face made on its own by createFACE.
//
// Create functions never return null: when memory runs out they print
// "Could not allocate memory in <function>()" and end the process with status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "values.h"  // vertex, texVertex, colour


struct TEXTURE {
    int32_t width;
    int32_t height;
    unsigned char *pixels;  // width * height * 4 bytes: red, green, blue, alpha per pixel
};

// What the readers step over is kept in the records, byte for byte, so that a file written back
// from them is the file that was read: nothing of it is drawn.
struct MAT {
    int32_t width;
    int32_t height;
    unsigned char *indices;  // width * height colormap indices, rows one after another
    unsigned char header[76];     // bytes 0 to 75: the skipped bytes, the type and entry count
    int32_t numEntries;           // entries of 40 bytes after the header (the count, when > 0)
    unsigned char *entries;       // numEntries * 40 bytes; null when there are none
    unsigned char sizeTail[16];   // the 16 bytes after width and height
    size_t numAfter;              // bytes after the first image's indices: further images, ...
    unsigned char *after;         // null when there are none
};

struct CMP {
    colour pallette[256];
    unsigned char alpha[256];  // kept zero; nothing reads it
    unsigned char header[64];  // the bytes before the palette
    size_t size;               // the file's length: a short file has no bytes past it
    size_t numTables;          // bytes after the palette (the further tables)
    unsigned char *tables;     // null when there are none
};

struct FACE {
    int32_t numVerts;            // corners of the polygon, the length of both index lists
    vertex faceNormal;           // kept, not drawn
    int32_t *vertexIndices;      // positions in the mesh's vertices
    int32_t *texVertexIndices;   // positions in the mesh's texVertices
    int32_t materialIndex;       // position in the model's materials and textures
    unsigned char header[20];    // the bytes before the corner count
    unsigned char fields[40];    // the bytes between the corner count and the normal
};

// A mesh's faces as glDrawArrays takes them, made once when the model's textures are in place
// (buildDrawArrays) and freed with the mesh. Every face with three or more corners becomes the
// triangles of a fan over its corners, in face order; verts holds per array vertex its position
// (x, y, z) and its texture coordinate (s, t), already divided by the material's texture size.
// Consecutive faces of one material form a run, so the texture is bound once per run; a face
// without triangles still belongs to a run, with nothing of its own to draw.
struct DRAWRUN {
    int32_t materialIndex;
    int32_t first;  // first array vertex of the run
    int32_t count;  // array vertices of the run, a multiple of 3, possibly 0
};

struct DRAWARRAYS {
    int32_t numRuns;
    DRAWRUN *runs;
    int32_t numVerts;
    float *verts;  // numVerts * 5 floats: x, y, z, s, t
};

typedef struct _mesh {
    char *name;
    int32_t numVerts;        // entries of vertices and of normals
    vertex *vertices;        // null when numVerts is 0
    vertex *normals;         // null when numVerts is 0; kept, not drawn
    int32_t numTexVerts;
    texVertex *texVertices;  // null when numTexVerts is 0
    int32_t numFaces;
    FACE **faces;
    DRAWARRAYS *drawArrays;  // null until buildDrawArrays; one block with its runs and verts
    unsigned char nameField[32];  // the name field as stored, bytes after the zero included
    unsigned char header[16];     // the bytes after the name
    unsigned char *vertexData;    // 8 bytes per vertex after the texture vertices; null with none
    unsigned char trailer[36];    // the bytes after the normals
} MESH;

struct NODE {
    char *name;
    int32_t meshId;    // position in the model's meshes, -1 for none
    vertex pivot;      // offset of the node's own mesh, inside its rotation; not inherited
    vertex position;   // offset of the node's frame within its parent's frame
    float pitch;       // degrees about x
    float yaw;         // degrees about z
    float roll;        // degrees about y
    int32_t parentId;  // -1 for none; kept, not drawn
    int32_t childId;   // first child, -1 for none
    int32_t siblingId; // next sibling, -1 for none
    unsigned char nameField[64];  // the name field as stored, bytes after the zero included
    unsigned char header[12];     // the bytes after the name
    unsigned char field80[4];     // the bytes after the mesh id
    unsigned char field88[4];     // the bytes after hasParent
    int32_t hasParent, hasChild, hasSibling;  // the presence flags as stored (any non-zero: set)
    unsigned char trailer[48];    // the bytes after roll
};

struct MODL {
    char *name;
    int32_t numMaterials;   // entries of materials and of textures
    char **materials;       // material file names in file order
    TEXTURE **textures;     // slot i is built from materials[i] by the loader; null until then
    int32_t textureOffset;  // texture object number of material 0, set by the loader
    int32_t numMeshes;
    MESH **meshes;
    int32_t numNodes;
    NODE **nodes;           // entry 0 is the root from which drawing starts
    unsigned char header[4];        // the file's first 4 bytes
    unsigned char *materialFields;  // numMaterials name fields of 32 bytes as stored
    unsigned char nameField[32];    // the model's name field as stored
    unsigned char geosetHeader[4];  // the bytes after the model's name
    unsigned char nodeHeader[4];    // the bytes after the last mesh
    size_t numTrailing;             // bytes after the last node
    unsigned char *trailing;        // null when there are none
};

// Allocates size bytes, zero-filled. When memory runs out prints
// "Could not allocate memory in <function>()" and ends the process with status 1.
// A size of 0 returns null.
void *allocZeroed(size_t size, const char *function);

// As allocZeroed, but the bytes are left as they are: for a block that its caller writes whole
// before anything reads it (a list filled from the file), which then does not pay for zeroing
// memory it is about to overwrite.
void *allocUnfilled(size_t size, const char *function);

MODL *createMODL();
MESH *createMESH();
FACE *createFACE();
NODE *createNODE();
MAT *createMAT();
CMP *createCMP();
TEXTURE *createTEXTURE();

// The faces of one mesh in one block: list, numFaces pointers, each to its own FACE record in
// the block, and indices, room for 2 * numCorners index entries after the records, which the
// reader hands out to the records' vertexIndices and texVertexIndices. The records and the index
// room are not filled in: the reader writes every field of every record and every entry.
// One free of list releases all of it. When memory runs out prints
// "Could not allocate memory in readMesh()" and ends the process with status 1. With no faces,
// list is null.
struct FaceBlock {
    FACE **list;
    int32_t *indices;
};
FaceBlock createFaceBlock(int32_t numFaces, size_t numCorners);

void freeMODL(MODL *modl);
void freeMESH(MESH *mesh);
void freeFACE(FACE *face);
void freeNODE(NODE *node);
void freeMAT(MAT *mat);
void freeCMP(CMP *cmp);
void freeTEXTURE(TEXTURE *tex);

// Owning pointers for code that holds a record across early returns: each frees its record with
// the record's own free function.
struct RecordFree {
    void operator()(MODL *modl) const { freeMODL(modl); }
    void operator()(MAT *mat) const { freeMAT(mat); }
    void operator()(CMP *cmp) const { freeCMP(cmp); }
    void operator()(TEXTURE *tex) const { freeTEXTURE(tex); }
};
using ModelPtr = std::unique_ptr<MODL, RecordFree>;
using MatPtr = std::unique_ptr<MAT, RecordFree>;
using CmpPtr = std::unique_ptr<CMP, RecordFree>;
using TexturePtr = std::unique_ptr<TEXTURE, RecordFree>;
