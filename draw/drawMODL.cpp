#include "drawMODL.h"

#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

void rotateAbout(const AxisTurn &turn)
{
    glRotatef(turn.degrees, turn.axis == 0 ? 1.0f : 0.0f, turn.axis == 1 ? 1.0f : 0.0f,
              turn.axis == 2 ? 1.0f : 0.0f);
}

void drawMODL(const MODL *model)
{
    if (!model)
        return;
    if (model->numNodes != 0)
        drawNODE(model, model->nodes[0]);
    else
        printf("No nodes in this MODL.\n");
}

// Siblings are walked with a loop rather than by recursion, so that a long sibling chain cannot
// overflow the call stack; each starts from the matrix the call was entered with. Recursion goes
// only into first children, as deep as the hierarchy nests (the reader bounds that depth).
void drawNODE(const MODL *model, const NODE *node)
{
    for (;;) {
        const NodePlacement t = nodePlacement(node);
        glPushMatrix();
        glTranslatef(t.position.x, t.position.y, t.position.z);
        for (const AxisTurn &turn : t.turns)
            rotateAbout(turn);

        glPushMatrix();
        glTranslatef(t.pivot.x, t.pivot.y, t.pivot.z);
        if (node->meshId != -1)
            drawMESH(model, model->meshes[node->meshId]);
        glPopMatrix();

        if (node->childId != -1)
            drawNODE(model, model->nodes[node->childId]);
        glPopMatrix();

        if (node->siblingId == -1)
            return;
        node = model->nodes[node->siblingId];
    }
}

// Floats per array vertex: position x, y, z, then texture coordinate s, t.
const size_t floatsPerVert = 5;

void drawMESH(const MODL *model, const MESH *mesh)
{
    const DRAWARRAYS *arrays = mesh->drawArrays;
    if (!arrays || arrays->numRuns == 0)
        return;
    const GLsizei stride = GLsizei(floatsPerVert * sizeof(float));
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, arrays->verts);
    glTexCoordPointer(2, GL_FLOAT, stride, arrays->verts + 3);
    for (int32_t r = 0; r < arrays->numRuns; r++) {
        const DRAWRUN &run = arrays->runs[r];
        glBindTexture(GL_TEXTURE_2D, GLuint(run.materialIndex + model->textureOffset));
        if (run.count > 0)
            glDrawArrays(GL_TRIANGLES, run.first, run.count);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// A texture coordinate in texels divided by the texture's size along that axis. A texture with
// no texels along an axis gets coordinate 0 there, so that no NaN or infinity reaches GL.
static float scaleTexel(float texels, int32_t size)
{
    return size != 0 ? texels / float(size) : 0.0f;
}

// The most array vertices one mesh may have: glDrawArrays takes first and count as GLint. So
// many would take over 40 GB, which no allocation here could get anyway.
const size_t maxDrawVerts = size_t(INT32_MAX) / 3 * 3;

[[noreturn]] static void outOfMemory()
{
    printf("Could not allocate memory in %s()\n", "buildDrawArrays");
    exit(1);
}

// Corner c of a face as an array vertex.
static float *putCorner(float *out, const MESH *mesh, const FACE *face, int32_t c, const TEXTURE *tex)
{
    const vertex &v = mesh->vertices[face->vertexIndices[c]];
    const texVertex &t = mesh->texVertices[face->texVertexIndices[c]];
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    out[3] = scaleTexel(t.u, tex->width);
    out[4] = scaleTexel(t.v, tex->height);
    return out + floatsPerVert;
}

// Block: the DRAWARRAYS record, its runs, then its verts; each part is aligned for what it holds,
// since a run needs no more alignment than the record and a float no more than a run.
static_assert(alignof(DRAWRUN) <= alignof(DRAWARRAYS) && alignof(float) <= alignof(DRAWRUN),
              "the parts of a draw-array block must stay aligned");

static DRAWARRAYS *buildMeshArrays(const MODL *model, const MESH *mesh)
{
    // First walk: the runs, and 3 array vertices per triangle, numVerts - 2 triangles per face
    // of three or more corners.
    size_t numRuns = 0, numVerts = 0;
    for (int32_t i = 0; i < mesh->numFaces; i++) {
        const FACE *face = mesh->faces[i];
        if (i == 0 || face->materialIndex != mesh->faces[i - 1]->materialIndex)
            numRuns++;
        if (face->numVerts >= 3) {
            size_t verts = 3 * size_t(face->numVerts - 2);
            if (verts > maxDrawVerts - numVerts)
                outOfMemory();
            numVerts += verts;
        }
    }
    size_t header = sizeof(DRAWARRAYS) + numRuns * sizeof(DRAWRUN);
    if (numVerts > (SIZE_MAX - header) / (floatsPerVert * sizeof(float)))
        outOfMemory();
    char *block = static_cast<char *>(malloc(header + numVerts * floatsPerVert * sizeof(float)));
    if (!block)
        outOfMemory();
    DRAWARRAYS *arrays = reinterpret_cast<DRAWARRAYS *>(block);
    arrays->numRuns = int32_t(numRuns);
    arrays->runs = reinterpret_cast<DRAWRUN *>(block + sizeof(DRAWARRAYS));
    arrays->numVerts = int32_t(numVerts);
    arrays->verts = reinterpret_cast<float *>(block + header);

    // Second walk: each polygon as the triangles (j, j + 1, 0) for j from 1, in the order and
    // with the corner order in which GL's own decomposition of a polygon hands them to the
    // rasteriser, so that the picture is the one the polygons made, pixel for pixel.
    float *out = arrays->verts;
    DRAWRUN *run = arrays->runs - 1;
    for (int32_t i = 0; i < mesh->numFaces; i++) {
        const FACE *face = mesh->faces[i];
        if (i == 0 || face->materialIndex != mesh->faces[i - 1]->materialIndex) {
            run++;
            run->materialIndex = face->materialIndex;
            run->first = int32_t((out - arrays->verts) / floatsPerVert);
            run->count = 0;
        }
        const TEXTURE *tex = model->textures[face->materialIndex];
        for (int32_t j = 1; j + 1 < face->numVerts; j++) {
            out = putCorner(out, mesh, face, j, tex);
            out = putCorner(out, mesh, face, j + 1, tex);
            out = putCorner(out, mesh, face, 0, tex);
        }
        run->count = int32_t((out - arrays->verts) / floatsPerVert) - run->first;
    }
    return arrays;
}

void buildDrawArrays(MODL *model)
{
    for (int32_t m = 0; m < model->numMeshes; m++) {
        MESH *mesh = model->meshes[m];
        free(mesh->drawArrays);
        mesh->drawArrays = buildMeshArrays(model, mesh);
    }
}
