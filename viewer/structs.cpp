/*
 * Allocates and releases the structures that make up a model. The create functions draw zeroed
 * memory from one shared allocator, so lists start null and counts start at 0. Release runs top
 * down: freeMODL walks the model's lists and passes meshes, nodes and textures to their own free
 * functions.
 */
#include "structs.h"

#include <cstdio>
#include <cstdlib>

// A size of 0 yields null and is not a failure. Running out of memory ends the program, so callers
// with a nonzero size need no null check.
void *allocZeroed(size_t size, const char *function)
{
    if (size == 0)
        return nullptr;
    void *p = calloc(1, size);
    if (!p) {
        printf("Could not allocate memory in %s()\n", function);
        exit(1);
    }
    return p;
}

MODL *createMODL()
{
    MODL *modl = static_cast<MODL *>(allocZeroed(sizeof(MODL), "newMODL"));
    modl->textureOffset = 0;
    return modl;
}

MESH *createMESH()
{
    return static_cast<MESH *>(allocZeroed(sizeof(MESH), "newMESH"));
}

FACE *createFACE()
{
    return static_cast<FACE *>(allocZeroed(sizeof(FACE), "newFACE"));
}

NODE *createNODE()
{
    NODE *node = static_cast<NODE *>(allocZeroed(sizeof(NODE), "newNODE"));
    // The allocator leaves 0 in these ids, so -1 has to be written explicitly.
    node->meshId = -1;
    node->parentId = -1;
    node->childId = -1;
    node->siblingId = -1;
    return node;
}

MAT *createMAT()
{
    return static_cast<MAT *>(allocZeroed(sizeof(MAT), "createMAT"));
}

CMP *createCMP()
{
    return static_cast<CMP *>(allocZeroed(sizeof(CMP), "createCMP"));
}

TEXTURE *createTEXTURE()
{
    return static_cast<TEXTURE *>(allocZeroed(sizeof(TEXTURE), "createTEXTURE"));
}

// The lists of a model being read may be only partly filled when the reader gives up, so every
// free function passes over null entries as well as null lists.
void freeMODL(MODL *modl)
{
    if (!modl)
        return;
    free(modl->name);
    // numMaterials bounds both lists; each is tested separately because either may be null.
    for (int32_t i = 0; i < modl->numMaterials; i++) {
        if (modl->materials)
            free(modl->materials[i]);
        if (modl->textures && modl->textures[i])
            freeTEXTURE(modl->textures[i]);
    }
    free(modl->materials);
    free(modl->textures);
    for (int32_t i = 0; modl->meshes && i < modl->numMeshes; i++)
        if (modl->meshes[i])
            freeMESH(modl->meshes[i]);
    free(modl->meshes);
    for (int32_t i = 0; modl->nodes && i < modl->numNodes; i++)
        if (modl->nodes[i])
            freeNODE(modl->nodes[i]);
    free(modl->nodes);
    free(modl);
}

// Needs a non-null mesh, which freeMODL checks before calling.
void freeMESH(MESH *mesh)
{
    free(mesh->name);
    free(mesh->vertices);
    free(mesh->normals);
    free(mesh->texVertices);
    // Unfilled slots must be null: with numFaces 10 and three faces read, the other seven are
    // skipped.
    for (int32_t i = 0; mesh->faces && i < mesh->numFaces; i++)
        if (mesh->faces[i])
            freeFACE(mesh->faces[i]);
    free(mesh->faces);
    free(mesh);
}

void freeFACE(FACE *face)
{
    free(face->vertexIndices);
    free(face->texVertexIndices);
    // The struct goes last, since its pointers are read from it above.
    free(face);
}

void freeNODE(NODE *node)
{
    free(node->name);
    free(node);
}

void freeMAT(MAT *mat)
{
    free(mat->indices);
    free(mat);
}

void freeCMP(CMP *cmp)
{
    free(cmp);
}

void freeTEXTURE(TEXTURE *tex)
{
    free(tex->pixels);
    free(tex);
}
