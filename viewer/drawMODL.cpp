#include "drawMODL.h"

#include <GL/gl.h>

#include <cstdio>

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
        glPushMatrix();
        glTranslatef(node->position.x, node->position.y, node->position.z);
        glRotatef(node->yaw, 0, 0, 1);
        glRotatef(node->pitch, 1, 0, 0);
        glRotatef(node->roll, 0, 1, 0);

        glPushMatrix();
        glTranslatef(node->pivot.x, node->pivot.y, node->pivot.z);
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

// A texture coordinate in texels divided by the texture's size along that axis. A texture with
// no texels along an axis gets coordinate 0 there, so that no NaN or infinity reaches GL.
static float scaleTexel(float texels, int32_t size)
{
    return size != 0 ? texels / float(size) : 0.0f;
}

void drawMESH(const MODL *model, const MESH *mesh)
{
    for (int32_t i = 0; i < mesh->numFaces; i++) {
        const FACE *face = mesh->faces[i];
        const TEXTURE *tex = model->textures[face->materialIndex];
        glBindTexture(GL_TEXTURE_2D, GLuint(face->materialIndex + model->textureOffset));
        glBegin(GL_POLYGON);
        for (int32_t j = 0; j < face->numVerts; j++) {
            const texVertex &t = mesh->texVertices[face->texVertexIndices[j]];
            glTexCoord2f(scaleTexel(t.u, tex->width), scaleTexel(t.v, tex->height));
            const vertex &v = mesh->vertices[face->vertexIndices[j]];
            glVertex3f(v.x, v.y, v.z);
        }
        glEnd();
    }
}
