#include "structs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "files.h"

void *allocZeroed(size_t size, const char *function)
{
    if (size == 0)
        return nullptr;
    void *p = calloc(1, size);
    if (!p) {
        printf("Could not allocate memory in %s()\n", function);
        exit(1);
    }
    // A large block from calloc is fresh memory that nothing has touched yet.
    adviseHugePages(p, size);
    return p;
}

void *allocUnfilled(size_t size, const char *function)
{
    if (size == 0)
        return nullptr;
    void *p = malloc(size);
    if (!p) {
        printf("Could not allocate memory in %s()\n", function);
        exit(1);
    }
    // As in allocZeroed: a large block is then most likely fresh memory from the system.
    adviseHugePages(p, size);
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

// Block: numFaces pointers, numFaces FACE records, 2 * numCorners int32 indices. Each part
// starts aligned for what it holds, since a record needs no more alignment than a pointer and an
// index no more than a record.
static_assert(alignof(FACE) <= alignof(FACE *) && alignof(int32_t) <= alignof(FACE),
              "the parts of a face block must stay aligned");

FaceBlock createFaceBlock(int32_t numFaces, size_t numCorners)
{
    size_t faces = numFaces > 0 ? size_t(numFaces) : 0;
    size_t listBytes = faces * sizeof(FACE *), recordBytes = faces * sizeof(FACE);
    // The reader bounds both counts by the bytes of its input; this only keeps the sum from
    // wrapping where size_t is narrow.
    if (faces > SIZE_MAX / (sizeof(FACE *) + sizeof(FACE)) ||
        numCorners > (SIZE_MAX - listBytes - recordBytes) / (2 * sizeof(int32_t))) {
        printf("Could not allocate memory in %s()\n", "readMesh");
        exit(1);
    }
    char *block = static_cast<char *>(
        allocUnfilled(listBytes + recordBytes + 2 * numCorners * sizeof(int32_t), "readMesh"));
    FaceBlock result = {nullptr, nullptr};
    if (!block)
        return result;
    result.list = reinterpret_cast<FACE **>(block);
    FACE *records = reinterpret_cast<FACE *>(block + listBytes);
    for (size_t i = 0; i < faces; i++)
        result.list[i] = &records[i];
    result.indices = reinterpret_cast<int32_t *>(block + listBytes + recordBytes);
    return result;
}

NODE *createNODE()
{
    NODE *node = static_cast<NODE *>(allocZeroed(sizeof(NODE), "newNODE"));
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
    free(modl->materialFields);
    free(modl->trailing);
    free(modl);
}

void freeMESH(MESH *mesh)
{
    free(mesh->name);
    free(mesh->vertices);
    free(mesh->normals);
    free(mesh->texVertices);
    // The faces, their records and their index lists are the one block the list starts.
    free(mesh->faces);
    free(mesh->drawArrays);
    free(mesh->vertexData);
    free(mesh);
}

void freeFACE(FACE *face)
{
    free(face->vertexIndices);
    free(face->texVertexIndices);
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
    free(mat->entries);
    free(mat->after);
    free(mat);
}

void freeCMP(CMP *cmp)
{
    free(cmp->tables);
    free(cmp);
}

void freeTEXTURE(TEXTURE *tex)
{
    free(tex->pixels);
    free(tex);
}
