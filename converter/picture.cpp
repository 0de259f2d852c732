#include "picture.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drawMODL.h"
#include "view.h"

namespace {

// An affine transform: a 3 x 3 rotation part in rows, then a translation.
struct Affine {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double t[3] = {0, 0, 0};
};

struct Point {
    double x, y, z;
};

Affine operator*(const Affine &a, const Affine &b)
{
    Affine r;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
        r.t[i] = a.m[i][0] * b.t[0] + a.m[i][1] * b.t[1] + a.m[i][2] * b.t[2] + a.t[i];
    }
    return r;
}

Point apply(const Affine &a, const vertex &v)
{
    double p[3];
    for (int i = 0; i < 3; i++)
        p[i] = a.m[i][0] * v.x + a.m[i][1] * v.y + a.m[i][2] * v.z + a.t[i];
    return {p[0], p[1], p[2]};
}

// glTranslatef's matrix.
Affine translation(double x, double y, double z)
{
    Affine a;
    a.t[0] = x;
    a.t[1] = y;
    a.t[2] = z;
    return a;
}

// glRotatef's matrix for one of the axes 0 (X), 1 (Y), 2 (Z): counter-clockwise by degrees,
// looking from the positive axis towards the origin.
Affine rotation(double degrees, int axis)
{
    const double pi = 3.14159265358979323846;
    double c = std::cos(degrees * pi / 180.0), s = std::sin(degrees * pi / 180.0);
    int i = (axis + 1) % 3, j = (axis + 2) % 3;
    Affine a;
    a.m[i][i] = c;
    a.m[i][j] = -s;
    a.m[j][i] = s;
    a.m[j][j] = c;
    return a;
}

// A corner seen along one axis of the picture: its position a on that axis, and its depth z.
struct Flat {
    double a, z;
};

// The corners of the convex outline of points (Andrew's monotone chain), in no useful order;
// points on an edge between two corners are left out.
std::vector<Flat> convexOutline(std::vector<Flat> points)
{
    std::sort(points.begin(), points.end(),
              [](const Flat &p, const Flat &q) { return p.a < q.a || (p.a == q.a && p.z < q.z); });
    if (points.size() < 3)
        return points;
    auto turn = [](const Flat &o, const Flat &p, const Flat &q) {
        return (p.a - o.a) * (q.z - o.z) - (p.z - o.z) * (q.a - o.a);
    };
    std::vector<Flat> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); i++) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0)
            k--;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i > 0; i--) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i - 1]) <= 0)
            k--;
        hull[k++] = points[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

// Every corner that drawNODE and drawMESH send to GL for node and what follows it, placed by
// the same transforms; at stands for the matrix the call is entered with.
void collectCorners(const MODL *model, const NODE *node, const Affine &at, std::vector<Point> &out)
{
    for (;;) {
        const NodePlacement t = nodePlacement(node);
        Affine placed = at * translation(t.position.x, t.position.y, t.position.z);
        for (const AxisTurn &turn : t.turns)
            placed = placed * rotation(turn.degrees, turn.axis);
        if (node->meshId != -1) {
            const MESH *mesh = model->meshes[node->meshId];
            Affine pivoted = placed * translation(t.pivot.x, t.pivot.y, t.pivot.z);
            // Each vertex once, however many faces share it.
            std::vector<bool> used(size_t(mesh->numVerts), false);
            for (int32_t f = 0; f < mesh->numFaces; f++) {
                const FACE *face = mesh->faces[f];
                for (int32_t k = 0; k < face->numVerts; k++)
                    used[size_t(face->vertexIndices[k])] = true;
            }
            for (int32_t v = 0; v < mesh->numVerts; v++)
                if (used[size_t(v)])
                    out.push_back(apply(pivoted, mesh->vertices[v]));
        }
        if (node->childId != -1)
            collectCorners(model, model->nodes[node->childId], placed, out);
        if (node->siblingId == -1)
            return;
        node = model->nodes[node->siblingId];
    }
}

}  // namespace

void fitView(const MODL *model, PictureView &view)
{
    if (!model || model->numNodes == 0 || view.width <= 0 || view.height <= 0)
        return;
    // The frame's chain without the distance and the vertical offset, which are what is fitted:
    // Rx(azimuth) Ry(-pivot) T(0, -0.25, 0), then the fixed orientation Ry(180) Rx(-90).
    Affine camera = rotation(view.azimuth, 0) * rotation(-view.pivot, 1) * translation(0, -0.25, 0);
    for (const AxisTurn &turn : fixedOrientationTurns)
        camera = camera * rotation(turn.degrees, turn.axis);
    std::vector<Point> corners;
    collectCorners(model, model->nodes[0], camera, corners);
    if (corners.empty())
        return;

    // With distance d, sideways shift s and offset h a corner (x, y, z) lies at
    // (x + s, y + h, z - d) before the projection, which maps x / (d - z) = tanX and
    // y / (d - z) = tanY to the picture's edges.
    double tanX = 0.2, tanY = 0.2;
    if (view.width <= view.height)
        tanY *= double(view.height) / view.width;
    else
        tanX *= double(view.width) / view.height;
    const double fill = 0.9;
    double nearest = corners[0].z;
    for (const Point &p : corners)
        nearest = std::max(nearest, p.z);
    // A projected position (a + offset) / (d - z) is a ratio of two linear functions of the
    // corner, so across all corners it is largest and smallest at corners of the convex outline
    // of the points (a, z): only those are kept, for a = x (across) and a = y (up).
    std::vector<Flat> outline[2];
    for (int axis = 0; axis < 2; axis++) {
        std::vector<Flat> flat;
        flat.reserve(corners.size());
        for (const Point &p : corners)
            flat.push_back({axis == 0 ? p.x : p.y, p.z});
        outline[axis] = convexOutline(flat);
    }
    // The offset along an axis (0 across, 1 up) that puts the model's one edge as far from the
    // middle as the other: the sum of the largest and the smallest projected positions grows
    // with the offset, and is 0 at the answer.
    auto centred = [&](double d, int axis) {
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (const Flat &f : outline[axis]) {
            lo = std::min(lo, -f.a);
            hi = std::max(hi, -f.a);
        }
        for (int i = 0; i < 200 && hi - lo > 1e-9 * (1 + std::fabs(lo)); i++) {
            double offset = (lo + hi) / 2, top = -HUGE_VAL, bottom = HUGE_VAL;
            for (const Flat &f : outline[axis]) {
                double v = (f.a + offset) / (d - f.z);
                top = std::max(top, v);
                bottom = std::min(bottom, v);
            }
            (top + bottom > 0 ? hi : lo) = offset;
        }
        return (lo + hi) / 2;
    };
    // The larger of the extents across and up, centred, as parts of the half sides.
    auto extent = [&](double d) {
        const double tangent[2] = {tanX, tanY};
        double e = 0;
        for (int axis = 0; axis < 2; axis++) {
            double offset = centred(d, axis);
            for (const Flat &f : outline[axis])
                e = std::max(e, std::fabs(f.a + offset) / (tangent[axis] * (d - f.z)));
        }
        return e;
    };
    // A model smaller than the viewer's near plane of 0.05 could not come near enough to fill the
    // picture: its near plane is its size instead.
    double lowest[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, highest[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Point &p : corners) {
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; k++) {
            lowest[k] = std::min(lowest[k], c[k]);
            highest[k] = std::max(highest[k], c[k]);
        }
    }
    double size = std::max({highest[0] - lowest[0], highest[1] - lowest[1], highest[2] - lowest[2]});
    view.nearPlane = size >= 0.05 ? 0.05 : std::max(size, 1e-9);
    // The nearest distance keeps every corner beyond the near plane; the extent shrinks as the
    // model moves away.
    double closest = nearest + view.nearPlane + 1e-6 * (view.nearPlane + std::fabs(nearest));
    double lo = closest, hi = closest + 1;
    for (int i = 0; i < 200 && extent(hi) > fill; i++)
        hi = closest + (hi - closest) * 2;
    for (int i = 0; i < 100 && hi - lo > 1e-7 * (1 + std::fabs(lo)); i++) {
        double d = (lo + hi) / 2;
        (extent(d) > fill ? lo : hi) = d;
    }
    view.distance = float(hi);
    view.shift = centred(hi, 0);
    view.offset = centred(hi, 1);
    // The farthest corner lies d - z in front of the eye: a model reaching past the viewer's far
    // plane gets one beyond it (with room for the rounding of the distance as a float).
    // A model of the viewer's sizes keeps its planes; a larger one has its near plane halfway to
    // its nearest corner, so that the depth buffer's steps stay fine over its depth, and a
    // smaller one its far plane just behind it.
    double farthest = double(view.distance) - lowest[2], front = double(view.distance) - nearest;
    if (view.nearPlane == 0.05 && farthest * 1.01 < 60.0)
        return;
    view.farPlane = farthest * 1.05;
    if (view.nearPlane == 0.05)
        view.nearPlane = std::max(0.05, 0.5 * front);
}

std::vector<unsigned char> drawPicture(MODL *model, const PictureView &view)
{
    // The viewer's start-up state, texture objects and camera, then one frame as it draws it.
    initGL();
    glClearColor(view.background[0], view.background[1], view.background[2], 0.0f);
    model->textureOffset = 1;
    for (int32_t i = 0; i < model->numMaterials; i++)
        initTex(model->textures[i], i + model->textureOffset);
    buildDrawArrays(model);
    initCamera(view.width, view.height);
    if (view.nearPlane != 0.05 || view.farPlane != 60.0) {
        // The viewer's projection, 2 * atan(0.2) across the smaller side, between other planes.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        double w = view.width > 0 ? view.width : 1, h = view.height > 0 ? view.height : 1;
        double x = 0.2 * view.nearPlane, y = 0.2 * view.nearPlane;
        (w <= h ? y : x) *= w <= h ? h / w : w / h;
        glFrustum(-x, x, -y, y, view.nearPlane, view.farPlane);
        glMatrixMode(GL_MODELVIEW);
    }
    if (view.shift != 0.0) {
        // A sideways move of the scene in eye space, before the projection.
        glMatrixMode(GL_PROJECTION);
        glTranslated(view.shift, 0.0, 0.0);
        glMatrixMode(GL_MODELVIEW);
    }
    // A model without nodes shows nothing in the viewer; the renderer would also print a line on
    // standard output, which is not this program's channel for messages.
    drawFrame(model->numNodes > 0 ? model : nullptr, view.offset,
              {view.azimuth, view.pivot, view.distance});
    glFinish();

    size_t rowBytes = size_t(view.width) * 4;
    std::vector<unsigned char> bottomUp(rowBytes * size_t(view.height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, view.width, view.height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    for (int32_t n = 1; n <= model->numMaterials; n++) {
        GLuint name = GLuint(n);
        glDeleteTextures(1, &name);
    }

    // GL's rows count from the bottom; a picture's from the top. A window shows no alpha.
    std::vector<unsigned char> picture(bottomUp.size());
    for (int y = 0; y < view.height; y++)
        memcpy(picture.data() + size_t(y) * rowBytes,
               bottomUp.data() + size_t(view.height - 1 - y) * rowBytes, rowBytes);
    for (size_t i = 3; i < picture.size(); i += 4)
        picture[i] = 255;
    return picture;
}
