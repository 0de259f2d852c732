#include "polygons.h"

#include "flathash.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <utility>

namespace gltfimport {

namespace {

struct V3 {
    double x, y, z;
};

V3 toV3(const vertex &v)
{
    return {v.x, v.y, v.z};
}

V3 sub(const V3 &a, const V3 &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

V3 cross(const V3 &a, const V3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double dot(const V3 &a, const V3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double length(const V3 &a)
{
    return std::sqrt(dot(a, a));
}

const double planeTolerance = 1e-5;    // of the polygon's size
const double texelTolerance = 1e-3;    // texels, plus the relative part below
const double texelRelative = 1e-5;     // of the texture coordinates' size
const double turnTolerance = 1e-5;     // sine of the turn at a corner
const double areaTolerance = 1e-6;     // sine of a triangle's angle below which it has no area

uint32_t bitsOf(float f)
{
    if (f == 0.0f)
        f = 0.0f;
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// A directed edge: vertex and texture vertex at its start, then at its end.
struct EdgeKey {
    int32_t v0, t0, v1, t1;

    bool operator==(const EdgeKey &o) const
    {
        return v0 == o.v0 && t0 == o.t0 && v1 == o.v1 && t1 == o.t1;
    }
};

uint64_t edgeHash(const EdgeKey &k)
{
    return keyedHash(uint64_t(uint32_t(k.v0)) << 32 | uint32_t(k.t0),
                     uint64_t(uint32_t(k.v1)) << 32 | uint32_t(k.t1));
}

const size_t offersPerEdge = 4;

EdgeKey edgeOf(const PolygonCorner &a, const PolygonCorner &b)
{
    return {a.vertex, a.texVertex, b.vertex, b.texVertex};
}

// One polygon being grown from a seed triangle: its corners as a ring, its plane and the affine
// texture map of the seed.
struct Growing {
    std::vector<PolygonCorner> corners;  // ring nodes
    std::vector<int> next, prev;
    V3 origin, normal, e1, e2;
    double size, a11, a12, a22, det;
    texVertex uv0, du1, du2;
    double uvSize;
    bool affine = true;  // every corner where the seed's texture map puts it

    void predict(const V3 &q, double &u, double &v) const
    {
        V3 d = sub(q, origin);
        double b1 = dot(d, e1), b2 = dot(d, e2);
        double s = (a22 * b1 - a12 * b2) / det, t = (a11 * b2 - a12 * b1) / det;
        u = uv0.u + s * du1.u + t * du2.u;
        v = uv0.v + s * du1.v + t * du2.v;
    }
};

}  // namespace

std::vector<std::vector<PolygonCorner>>
joinTriangles(const std::vector<std::array<PolygonCorner, 3>> &triangles,
              const std::vector<vertex> &positions, const std::vector<texVertex> &texVertices)
{
    auto position = [&](const PolygonCorner &c) { return toV3(positions[size_t(c.vertex)]); };

    // Triangles that cover something, and the triangles on each directed edge: edges numbered
    // in the order they first come, and the triangles of edge e in
    // onEdge[edgeStart[e] .. edgeStart[e + 1]), in their order. Those before firstUnused[e]
    // are all in polygons already.
    std::vector<char> usable(triangles.size(), 0), used(triangles.size(), 0);
    std::vector<EdgeKey> edges;
    FlatIndex edgeIds(triangles.size() * 3);
    auto edgeHashOf = [&](int32_t e) { return edgeHash(edges[size_t(e)]); };
    std::vector<int32_t> edgeOfCorner(triangles.size() * 3, -1);
    std::vector<uint32_t> edgeStart;
    for (size_t i = 0; i < triangles.size(); i++) {
        const auto &t = triangles[i];
        if (t[0].vertex == t[1].vertex || t[1].vertex == t[2].vertex || t[2].vertex == t[0].vertex)
            continue;
        V3 a = sub(position(t[1]), position(t[0])), b = sub(position(t[2]), position(t[0]));
        if (!(length(cross(a, b)) > areaTolerance * length(a) * length(b)))
            continue;
        usable[i] = 1;
        for (size_t k = 0; k < 3; k++) {
            const EdgeKey key = edgeOf(t[k], t[(k + 1) % 3]);
            int32_t id = edgeIds.insert(
                edgeHash(key), [&](int32_t e) { return edges[size_t(e)] == key; },
                int32_t(edges.size()), edgeHashOf);
            if (size_t(id) == edges.size()) {
                edges.push_back(key);
                edgeStart.push_back(0);
            }
            edgeOfCorner[3 * i + k] = id;
            edgeStart[size_t(id)]++;
        }
    }
    // Counts into starts, then each triangle in its place.
    uint32_t total = 0;
    for (uint32_t &start : edgeStart) {
        uint32_t count = start;
        start = total;
        total += count;
    }
    edgeStart.push_back(total);
    std::vector<int32_t> onEdge(total);
    std::vector<uint32_t> firstUnused(edgeStart.begin(), edgeStart.end() - 1);
    {
        std::vector<uint32_t> fill = firstUnused;
        for (size_t c = 0; c < edgeOfCorner.size(); c++)
            if (edgeOfCorner[c] >= 0)
                onEdge[fill[size_t(edgeOfCorner[c])]++] = int32_t(c / 3);
    }
    std::vector<int32_t>().swap(edgeOfCorner);

    // The vertices in the ring being grown: marked with the number of its polygon plus one.
    int32_t numVertices = 0;
    for (const auto &t : triangles)
        for (const PolygonCorner &c : t)
            numVertices = std::max(numVertices, c.vertex + 1);
    std::vector<uint32_t> inRing(size_t(numVertices), 0);
    uint32_t ringMark = 0;

    // Reused from one polygon to the next.
    Growing g;
    struct Offer {
        int triangle, a, b;  // the triangle across ring edge a -> b
        bool operator>(const Offer &o) const { return triangle > o.triangle; }
    };
    std::priority_queue<Offer, std::vector<Offer>, std::greater<Offer>> offers;

    std::vector<std::vector<PolygonCorner>> polygons;
    for (size_t i = 0; i < triangles.size(); i++) {
        if (!usable[i] || used[i])
            continue;
        used[i] = 1;
        const auto &seed = triangles[i];
        g.corners.assign({seed[0], seed[1], seed[2]});
        g.next.assign({1, 2, 0});
        g.prev.assign({2, 0, 1});
        g.affine = true;
        V3 p0 = position(seed[0]), p1 = position(seed[1]), p2 = position(seed[2]);
        g.origin = p0;
        g.e1 = sub(p1, p0);
        g.e2 = sub(p2, p0);
        V3 n = cross(g.e1, g.e2);
        double nl = length(n);
        g.normal = {n.x / nl, n.y / nl, n.z / nl};
        g.size = std::fmax(length(g.e1), std::fmax(length(g.e2), length(sub(p2, p1))));
        g.a11 = dot(g.e1, g.e1);
        g.a12 = dot(g.e1, g.e2);
        g.a22 = dot(g.e2, g.e2);
        g.det = g.a11 * g.a22 - g.a12 * g.a12;
        const texVertex &t0 = texVertices[size_t(seed[0].texVertex)];
        const texVertex &t1 = texVertices[size_t(seed[1].texVertex)];
        const texVertex &t2 = texVertices[size_t(seed[2].texVertex)];
        g.uv0 = t0;
        g.du1 = {t1.u - t0.u, t1.v - t0.v};
        g.du2 = {t2.u - t0.u, t2.v - t0.v};
        g.uvSize = 0;
        for (const texVertex *t : {&t0, &t1, &t2})
            g.uvSize = std::fmax(g.uvSize, std::fmax(std::fabs(t->u), std::fabs(t->v)));

        // The sine of the turn at q, going from p to r, measured about the polygon's normal.
        auto turn = [&](const V3 &p, const V3 &q, const V3 &r) {
            V3 a = sub(q, p), b = sub(r, q);
            double la = length(a), lb = length(b);
            return la > 0 && lb > 0 ? dot(cross(a, b), g.normal) / (la * lb) : 0.0;
        };

        // The triangles across the ring's edges are tried in their own order, earliest first,
        // so that a fan goes on with its next triangle; an edge is offered each triangle across
        // it once, when the edge is made.
        // An edge offers the first few triangles across it that are not yet in a polygon (at most
        // 4 of the next 16): in a mesh one or two, but a file may put any number on one edge,
        // and each triangle is passed over once as used however often its edge is offered.
        auto offer = [&](int a, int b) {
            const EdgeKey key = edgeOf(g.corners[size_t(b)], g.corners[size_t(a)]);
            const int32_t across = edgeIds.find(edgeHash(key), [&](int32_t e) { return edges[size_t(e)] == key; });
            if (across < 0)
                return;
            const size_t e = size_t(across), last = edgeStart[e + 1];
            uint32_t &first = firstUnused[e];
            while (first < last && used[size_t(onEdge[first])])
                first++;
            size_t end = std::min(size_t(last), size_t(first) + 4 * offersPerEdge);
            for (size_t k = first, offered = 0; k < end && offered < offersPerEdge; k++)
                if (!used[size_t(onEdge[k])]) {
                    offers.push({onEdge[k], a, b});
                    offered++;
                }
        };
        ringMark++;
        for (const PolygonCorner &c : seed)
            inRing[size_t(c.vertex)] = ringMark;
        offer(0, 1);
        offer(1, 2);
        offer(2, 0);
        while (!offers.empty()) {
            Offer o = offers.top();
            offers.pop();
            int a = o.a, b = o.b, j = o.triangle;
            if (used[size_t(j)] || g.next[size_t(a)] != b)
                continue;  // taken, or a corner has gone in between since
            // The triangle runs b -> a; its third corner follows a.
            const auto &t = triangles[size_t(j)];
            int k = 0;
            while (k < 2 && !(t[size_t(k)].vertex == g.corners[size_t(b)].vertex &&
                              t[size_t((k + 1) % 3)].vertex == g.corners[size_t(a)].vertex))
                k++;
            const PolygonCorner c = t[size_t((k + 2) % 3)];
            if (inRing[size_t(c.vertex)] == ringMark)
                continue;
            V3 pc = position(c);
            if (!(std::fabs(dot(sub(pc, g.origin), g.normal)) <= planeTolerance * g.size))
                continue;
            V3 tn = cross(sub(position(t[1]), position(t[0])), sub(position(t[2]), position(t[0])));
            if (!(dot(tn, g.normal) > 0))
                continue;
            double u, v;
            g.predict(pc, u, v);
            const texVertex &tc = texVertices[size_t(c.texVertex)];
            double tolerance = texelTolerance + texelRelative * std::fmax(g.uvSize, std::fmax(
                                                                    std::fabs(tc.u), std::fabs(tc.v)));
            bool affine = std::fabs(u - tc.u) <= tolerance && std::fabs(v - tc.v) <= tolerance;
            // A triangle that goes on with the fan from the polygon's first corner is drawn the
            // same as part of the polygon whatever its texture map, since a polygon is drawn as
            // the fan from its first corner; once such a corner is in, only the fan may go on,
            // or the triangles drawn would change.
            bool fan = b == 0 && a == g.prev[0];
            if (!(g.affine && affine) && !fan)
                continue;
            V3 pa = position(g.corners[size_t(a)]), pb = position(g.corners[size_t(b)]);
            V3 beforeA = position(g.corners[size_t(g.prev[size_t(a)])]);
            V3 afterB = position(g.corners[size_t(g.next[size_t(b)])]);
            if (!(turn(beforeA, pa, pc) > turnTolerance && turn(pa, pc, pb) > turnTolerance &&
                  turn(pc, pb, afterB) > turnTolerance))
                continue;
            int node = int(g.corners.size());
            g.corners.push_back(c);
            g.next.push_back(b);
            g.prev.push_back(a);
            g.next[size_t(a)] = node;
            g.prev[size_t(b)] = node;
            used[size_t(j)] = 1;
            inRing[size_t(c.vertex)] = ringMark;
            g.affine = g.affine && affine;
            offer(a, node);
            offer(node, b);
        }

        std::vector<PolygonCorner> polygon;
        int at = 0;
        do {
            polygon.push_back(g.corners[size_t(at)]);
            at = g.next[size_t(at)];
        } while (at != 0);
        polygons.push_back(std::move(polygon));
    }
    return polygons;
}

namespace {

uint64_t vertexHash(uint32_t x, uint32_t y, uint32_t z)
{
    return keyedHash(uint64_t(x) << 32 | y, z);
}

uint64_t texVertexHash(uint32_t u, uint32_t v)
{
    return keyedHash(uint64_t(u) << 32 | v, 0x2545F4914F6CDD1Dull);
}

}  // namespace

int32_t VertexMerge::indexOf(const vertex &v)
{
    uint32_t x = bitsOf(v.x), y = bitsOf(v.y), z = bitsOf(v.z);
    auto same = [&](int32_t i) {
        const vertex &o = list[size_t(i)];
        return bitsOf(o.x) == x && bitsOf(o.y) == y && bitsOf(o.z) == z;
    };
    auto hashOf = [&](int32_t i) {
        const vertex &o = list[size_t(i)];
        return vertexHash(bitsOf(o.x), bitsOf(o.y), bitsOf(o.z));
    };
    int32_t index = byBits.insert(vertexHash(x, y, z), same, int32_t(list.size()), hashOf);
    if (size_t(index) == list.size())
        list.push_back(v);
    return index;
}

int32_t TexVertexMerge::indexOf(const texVertex &t)
{
    uint32_t u = bitsOf(t.u), v = bitsOf(t.v);
    auto same = [&](int32_t i) {
        const texVertex &o = list[size_t(i)];
        return bitsOf(o.u) == u && bitsOf(o.v) == v;
    };
    auto hashOf = [&](int32_t i) {
        const texVertex &o = list[size_t(i)];
        return texVertexHash(bitsOf(o.u), bitsOf(o.v));
    };
    int32_t index = byBits.insert(texVertexHash(u, v), same, int32_t(list.size()), hashOf);
    if (size_t(index) == list.size())
        list.push_back(t);
    return index;
}

}  // namespace gltfimport
