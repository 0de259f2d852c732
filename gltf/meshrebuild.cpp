/*
 * Turns the triangles read from a glTF mesh back into a 3DO mesh: polygons, shared vertices,
 * texture vertices and normals. Two of the ways match the triangles, in order, against a face
 * structure recorded at export, either in the extras or in a carried MESH. They return false when
 * the two do not agree, with the caller's mesh untouched, so that it can still be built from the
 * triangles alone. In the matching, the first corner on a vertex places it and later corners must
 * agree. After the plain rebuild, the byte stretches of a carried mesh can still be laid over the
 * result.
 */
#include "meshrebuild.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "facestructure.h"
#include "gltfextras.h"
#include "polygons.h"
#include "writeback.h"

namespace gltfimport {

namespace {

// Whether the export writes the texture vertex t of a texture of width x height as uv: the
// same arithmetic in floats, u = t.u / width and v = 1 - t.v / height.
bool writtenAs(const texVertex &t, int32_t width, int32_t height, const texVertex &uv)
{
    // For a 64 x 64 texture, texels (16, 16) are written as u = 0.25 and v = 0.75. The comparison
    // is exact because both sides come from the same float operations; computing in doubles here
    // would make untouched coordinates look edited.
    float u = width != 0 ? t.u / float(width) : 0.0f;
    float v = 1.0f - (height != 0 ? t.v / float(height) : 0.0f);
    return u == uv.u && v == uv.v;
}

// The normal of a polygon by Newell's method (any polygon, any corner order), 0 when it has none.
vertex polygonNormal(const std::vector<vertex> &positions, const std::vector<int32_t> &corners)
{
    // Each edge adds to the sum, so corners on one line do no harm as long as the polygon has some
    // area. The square (0,0,0), (1,0,0), (1,1,0), (0,1,0) sums to (0, 0, 2), twice its area, and
    // gives (0, 0, 1).
    double nx = 0, ny = 0, nz = 0;
    for (size_t k = 0; k < corners.size(); k++) {
        const vertex &a = positions[size_t(corners[k])];
        const vertex &b = positions[size_t(corners[(k + 1) % corners.size()])];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    // Corners that all lie on one line sum to about zero; the threshold keeps that from being
    // divided by, and the face gets a zero normal.
    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    return len > 1e-20 && std::isfinite(len) ? vertex{float(nx / len), float(ny / len), float(nz / len)}
                                             : vertex{0, 0, 0};
}

// Exact on purpose: a vertex counts as unmoved only if its coordinates come back equal, and any
// difference, however small, is a move or a split.
bool samePosition(const vertex &a, const vertex &b)
{
    return (a.x == b.x && a.y == b.y && a.z == b.z);
}

// Texels are recomputed from uv and may round, so they are compared loosely. The tolerance grows
// with the first argument: at texel 100 it is 0.001 + 0.001 = 0.002.
bool nearTexel(const texVertex &a, const texVertex &b)
{
    double tolerance = 1e-3 + 1e-5 * std::fmax(std::fabs(a.u), std::fabs(a.v));
    return std::fabs(double(a.u) - b.u) <= tolerance && std::fabs(double(a.v) - b.v) <= tolerance;
}

// The carried faces marked removed taken out of mesh, and the vertices that only they used
// (vertices no face used at all stay, as the file had them); the other vertices are numbered on
// in their order, with their bytes and normals.
void dropRemoved(const std::vector<char> &removed, MeshDesc &mesh)
{
    // A vertex can be marked in both lists; it goes only if removed faces alone use it. Faces past
    // the end of removed, the ones added after the carried faces, count as kept.
    std::vector<char> used(mesh.vertices.size(), 0), usedByRemoved(mesh.vertices.size(), 0);
    for (size_t f = 0; f < mesh.faces.size(); f++)
        for (int32_t vi : mesh.faces[f].vertexIndices)
            (f < removed.size() && removed[f] ? usedByRemoved : used)[size_t(vi)] = 1;
    // Old vertex number to new one, -1 for a dropped vertex. If a removed face used 0, 1, 2 and a
    // kept one uses 1, 2, 3, vertex 0 goes and 1, 2, 3 become 0, 1, 2.
    std::vector<int32_t> number(mesh.vertices.size(), -1);
    // The copy brings along the name and the other fields. The texture vertices stay whole, so the
    // faces' texture indices need no renumbering.
    MeshDesc kept = mesh;
    kept.vertices.clear();
    kept.normals.clear();
    kept.vertexData.clear();
    kept.faces.clear();
    // Vertex bytes can be copied along only when there are 8 for every vertex; otherwise the
    // result has none.
    const bool data = mesh.vertexData.size() == 8 * mesh.vertices.size();
    for (size_t i = 0; i < mesh.vertices.size(); i++) {
        if (!used[i] && usedByRemoved[i])
            continue;
        number[i] = int32_t(kept.vertices.size());
        kept.vertices.push_back(mesh.vertices[i]);
        if (i < mesh.normals.size())
            kept.normals.push_back(mesh.normals[i]);
        if (data)
            kept.vertexData.insert(kept.vertexData.end(), mesh.vertexData.begin() + long(8 * i),
                                   mesh.vertexData.begin() + long(8 * i + 8));
    }
    for (size_t f = 0; f < mesh.faces.size(); f++) {
        if (f < removed.size() && removed[f])
            continue;
        FaceDesc face = mesh.faces[f];
        // Never -1 here: every vertex of a kept face was marked used above, so it was given a
        // number.
        for (int32_t &vi : face.vertexIndices)
            vi = number[size_t(vi)];
        kept.faces.push_back(std::move(face));
    }
    mesh = std::move(kept);
}

}  // namespace

// Follows the face records in order and takes from each primitive the triangles that a record was
// written as. The result grows in a mesh of its own and replaces the caller's only at the end, so
// a false return at any point leaves the caller free to use rebuildFromTriangles.
bool rebuildFromStructure(const tinygltf::Value *extras, const Mat4 &bake,
                          const std::vector<PrimitiveTriangles> &primitives, size_t byteLimit,
                          MeshDesc &mesh)
{
    std::string faces, looseVertices, texVertices, check;
    if (!extrasString(extras, "faces", faces) || !extrasString(extras, "check", check))
        return false;
    // These two are optional: without them the strings stay empty and go to the reader like that.
    extrasString(extras, "vertices", looseVertices);
    extrasString(extras, "textureVertices", texVertices);
    PositionCheck sum;
    // Position in primitives by glTF primitive number, SIZE_MAX for those that were left out. With
    // primitives 0 and 2 present it is {0, SIZE_MAX, 1}. The size comes from the last entry, so
    // primitives must be in rising order of their numbers.
    std::vector<size_t> slot(size_t(primitives.empty() ? 0 : primitives.back().primitive + 1), SIZE_MAX);
    for (size_t k = 0; k < primitives.size(); k++) {
        const PrimitiveTriangles &p = primitives[k];
        slot[size_t(p.primitive)] = k;
        sum.addCount(uint32_t(p.triangles.size()));
        for (const auto &t : p.triangles)
            for (uint32_t i : t)
                sum.addPosition(p.corners[i].raw.x, p.corners[i].raw.y, p.corners[i].raw.z);
    }
    // The sum runs over the triangle counts and the raw positions, before any bake: a different
    // node transform does not make the structure stale, but an edited, added or reordered triangle
    // does.
    if (sum.text() != check)
        return false;
    Result<FaceStructure> read = readFaceStructure(faces, looseVertices, texVertices);
    if (!read.ok)
        return false;
    const FaceStructure &structure = read.value;
    const int32_t numVertices = structure.numVertices;
    // The same sizes buildMesh counts for the finished mesh. One quad with four vertices and four
    // texture vertices is 96 + 128 + 32 + 112 = 368 bytes. The limit has to be tested before the
    // arrays below are sized by numVertices.
    uint64_t bytes = 96 + 32 * uint64_t(numVertices) + 8 * uint64_t(structure.texVertices.size());
    for (const FaceRecord &f : structure.faces)
        bytes += 80 + 8 * uint64_t(f.vertices.size());
    if (bytes > byteLimit)
        return false;

    MeshDesc out;
    out.name = mesh.name;
    out.vertices.resize(size_t(numVertices));
    out.normals.resize(size_t(numVertices), vertex{0, 0, 0});
    // A texture vertex takes the texels the export listed when every corner on it still has
    // the coordinates they were written as, else the texels of its first corner.
    out.texVertices = structure.texVertices;
    const size_t numTexVertices = out.texVertices.size();
    std::vector<char> vertexSet(size_t(numVertices), 0), texVertexSet(numTexVertices, 0),
        texVertexKept(numTexVertices, 1);
    std::vector<texVertex> firstTexel(numTexVertices);
    // Per primitive, the next triangle not yet taken. Matching goes by order alone, so each face
    // must take exactly its own triangles or all later faces of that primitive shift.
    std::vector<size_t> next(primitives.size(), 0);
    for (const FaceRecord &f : structure.faces) {
        if (size_t(f.primitive) >= slot.size() || slot[size_t(f.primitive)] == SIZE_MAX)
            return false;
        size_t k = slot[size_t(f.primitive)];
        const PrimitiveTriangles &p = primitives[k];
        for (int32_t j : writtenTriangles(f)) {
            if (next[k] >= p.triangles.size())
                return false;
            const TriangleCorners t = p.triangle(next[k]++);
            // A polygon is a fan around its first corner: for a quad, j = 1 is corners 0, 1, 2 and
            // j = 2 is corners 0, 2, 3.
            const size_t at[3] = {0, size_t(j), size_t(j) + 1};
            for (int c = 0; c < 3; c++) {
                size_t vi = size_t(f.vertices[at[c]]), ti = size_t(f.texVertices[at[c]]);
                // The first corner to reach a vertex gives its position and normal. A later corner
                // somewhere else means the shared vertex has come apart, which this structure
                // cannot express.
                if (!vertexSet[vi]) {
                    vertexSet[vi] = 1;
                    out.vertices[vi] = t[size_t(c)].position;
                    out.normals[vi] = t[size_t(c)].normal;
                } else if (!samePosition(out.vertices[vi], t[size_t(c)].position)) {
                    return false;
                }
                if (!texVertexSet[ti]) {
                    texVertexSet[ti] = 1;
                    firstTexel[ti] = t[size_t(c)].texel;
                } else if (!nearTexel(firstTexel[ti], t[size_t(c)].texel)) {
                    return false;
                }
                // One corner with changed coordinates is enough to give up the listed texels for
                // this texture vertex.
                if (!writtenAs(structure.texVertices[ti], p.width, p.height, t[size_t(c)].uv))
                    texVertexKept[ti] = 0;
            }
        }
        out.faces.push_back(makeFace(f.vertices, f.texVertices, p.material));
    }
    // Triangles left over belong to no recorded face; accepting the structure would lose them.
    for (size_t k = 0; k < primitives.size(); k++)
        if (next[k] != primitives[k].triangles.size())
            return false;
    // Listed positions only fill vertices no triangle has placed, so the drawn geometry wins. They
    // are stored unbaked and get the bake here, as the corners got it in buildMesh.
    for (const auto &[i, v] : structure.vertices) {
        if (!vertexSet[size_t(i)]) {
            vertexSet[size_t(i)] = 1;
            out.vertices[size_t(i)] = apply(bake, v.x, v.y, v.z, false);
        }
    }
    for (size_t i = 0; i < numTexVertices; i++)
        if (texVertexSet[i] && !texVertexKept[i])
            out.texVertices[i] = firstTexel[i];
    // A vertex that neither a triangle nor the list has placed has no known position, so the
    // structure is refused.
    for (char set : vertexSet)
        if (!set)
            return false;
    // Computed only now, when the loose vertices have their places too and every corner of a face
    // can be relied on.
    for (FaceDesc &f : out.faces)
        f.normal = polygonNormal(out.vertices, f.vertexIndices);
    mesh = std::move(out);
    return true;
}

// Starts from the carried mesh and changes only what the triangles show as different, so an
// unedited mesh keeps its numbers and normals. Carried faces are matched in order first, triangles
// nobody took become new faces, then normals are computed and removed faces dropped. Returns
// false, with mesh untouched, when corners that share a vertex or texture vertex no longer agree.
bool rebuildFromCarried(const CarriedMesh &carried, const Mat4 &bake,
                        const std::vector<PrimitiveTriangles> &primitives, MeshDesc &mesh)
{
    const MESH *src = carried.mesh;
    const size_t numVertices = size_t(src->numVerts > 0 ? src->numVerts : 0);
    const size_t numTexVertices = size_t(src->numTexVerts > 0 ? src->numTexVerts : 0);
    const bool identity = maxDifference3(bake, identity4()) == 0 && bake.m[3] == 0 && bake.m[7] == 0 &&
                          bake.m[11] == 0;
    std::vector<size_t> slot(size_t(primitives.empty() ? 0 : primitives.back().primitive + 1), SIZE_MAX);
    for (size_t k = 0; k < primitives.size(); k++)
        slot[size_t(primitives[k].primitive)] = k;

    MeshDesc out = describeMESH(src);
    out.name = mesh.name;
    // Where each vertex was when exported, in the frame the glTF positions are read in.
    std::vector<vertex> stored(numVertices);
    for (size_t i = 0; i < numVertices; i++)
        stored[i] = identity ? src->vertices[i]
                             : apply(bake, src->vertices[i].x, src->vertices[i].y, src->vertices[i].z, false);
    // For each vertex, stored is its place at export, placed is where its first corner was found,
    // and moved is set when the two differ. Only moved decides later which normals are computed
    // anew, unless the bake changes all of them.
    std::vector<char> vertexSet(numVertices, 0), moved(numVertices, 0), texVertexSet(numTexVertices, 0),
        texVertexKept(numTexVertices, 1);
    std::vector<vertex> placed(numVertices), glNormal(numVertices, vertex{0, 0, 0});
    std::vector<texVertex> firstTexel(numTexVertices);
    std::vector<size_t> next(primitives.size(), 0);
    std::map<int32_t, int32_t> materialOf;  // stored material index -> the import's
    int32_t anyMaterial = -1;
    // Fewer triangles in a primitive than the carried faces give it: faces were removed. Then a
    // carried face is kept only where the triangles at its place still have its corners where
    // they were (or where its vertices went with the faces before it); the others are removed.
    std::vector<size_t> expected(primitives.size(), 0);
    bool removing = false;
    for (int32_t f = 0, fan = 0; f < src->numFaces; f++) {
        const FACE *face = src->faces[f];
        int32_t p = carried.primitives[size_t(f)];
        size_t triangles = face->numVerts >= 3 ? size_t(face->numVerts) - 2 : 0;
        if (p >= 0 && (size_t(p) >= slot.size() || slot[size_t(p)] == SIZE_MAX))
            removing = true;
        // The order of the tests matters: fan must advance for every triangle, of undrawn faces as
        // well, because written has one flag for each. Testing removing before the lookup keeps a
        // primitive without a slot from being used as an index.
        for (size_t j = 1; j <= triangles; j++)
            if (carried.written[size_t(fan++)] && p >= 0 && !removing)
                expected[slot[size_t(p)]]++;
    }
    for (size_t k = 0; k < primitives.size(); k++)
        removing = removing || expected[k] > primitives[k].triangles.size();
    std::vector<char> removed(size_t(src->numFaces > 0 ? src->numFaces : 0), 0);
    size_t fan = 0;  // position in carried.written
    for (int32_t f = 0; f < src->numFaces; f++) {
        const FACE *face = src->faces[f];
        int32_t p = carried.primitives[size_t(f)];
        size_t triangles = face->numVerts >= 3 ? size_t(face->numVerts) - 2 : 0;
        if (p < 0) {
            // A face without a primitive takes no triangles, but its flags in written still have
            // to be passed over.
            fan += triangles;
            continue;
        }
        bool drawn = size_t(p) < slot.size() && slot[size_t(p)] != SIZE_MAX;
        if (!drawn && !removing)
            return false;
        if (removing) {
            bool fits = drawn;
            // Looks ahead without taking anything. With faces A, B, C of one triangle each and B
            // deleted, A takes the first triangle, B fails against the second and is marked
            // removed, and C then fits that same second triangle. Triangles that no face fits are
            // left for the new faces below.
            for (size_t j = 1, look = drawn ? next[slot[size_t(p)]] : 0, at = fan; fits && j <= triangles; j++) {
                if (!carried.written[at++])
                    continue;
                const PrimitiveTriangles &prim = primitives[slot[size_t(p)]];
                if (look >= prim.triangles.size()) {
                    fits = false;
                    break;
                }
                const TriangleCorners t = prim.triangle(look++);
                const size_t corner[3] = {0, j, j + 1};
                for (int c = 0; c < 3; c++) {
                    size_t vi = size_t(face->vertexIndices[corner[c]]);
                    fits = fits && samePosition(vertexSet[vi] ? placed[vi] : stored[vi], t[size_t(c)].position);
                }
            }
            if (!fits) {
                removed[size_t(f)] = 1;
                fan += triangles;
                continue;
            }
        }
        size_t k = slot[size_t(p)];
        const PrimitiveTriangles &prim = primitives[k];
        // Remembered for the undrawn faces, which know only the stored material number.
        materialOf[face->materialIndex] = prim.material;
        if (anyMaterial == -1)
            anyMaterial = prim.material;
        out.faces[size_t(f)].materialIndex = prim.material;
        for (size_t j = 1; j <= triangles; j++) {
            if (!carried.written[fan++])
                continue;
            if (next[k] >= prim.triangles.size())
                return false;
            const TriangleCorners t = prim.triangle(next[k]++);
            const size_t at[3] = {0, j, j + 1};
            for (int c = 0; c < 3; c++) {
                const Corner &corner = t[size_t(c)];
                size_t vi = size_t(face->vertexIndices[at[c]]), ti = size_t(face->texVertexIndices[at[c]]);
                if (!vertexSet[vi]) {
                    vertexSet[vi] = 1;
                    placed[vi] = corner.position;
                    glNormal[vi] = corner.normal;
                    // An unmoved vertex keeps the carried numbers as they are, or with a bake
                    // takes the baked ones; only a moved one takes the corner's position.
                    if (!samePosition(stored[vi], corner.position)) {
                        moved[vi] = 1;
                        out.vertices[vi] = corner.position;
                    } else if (!identity) {
                        out.vertices[vi] = stored[vi];
                    }
                } else if (!samePosition(placed[vi], corner.position)) {
                    return false;
                }
                if (!texVertexSet[ti]) {
                    texVertexSet[ti] = 1;
                    firstTexel[ti] = corner.texel;
                } else if (!nearTexel(firstTexel[ti], corner.texel)) {
                    return false;
                }
                // Unchanged coordinates keep the carried texels exactly, where texels worked out
                // again from uv might differ in their last bits.
                if (!writtenAs(src->texVertices[ti], prim.width, prim.height, corner.uv))
                    texVertexKept[ti] = 0;
            }
        }
    }
    // Faces that drew nothing keep their material, as the import numbers it.
    for (int32_t f = 0; f < src->numFaces; f++)
        if (carried.primitives[size_t(f)] < 0) {
            auto found = materialOf.find(src->faces[f]->materialIndex);
            // In order of preference: the material drawn faces with the same stored number got,
            // that of the first drawn face, and 0 if no face was drawn.
            out.faces[size_t(f)].materialIndex =
                found != materialOf.end() ? found->second : anyMaterial >= 0 ? anyMaterial : 0;
        }
    // Vertices no triangle reaches, with the node's bake.
    for (size_t i = 0; i < numVertices; i++)
        if (!vertexSet[i] && !identity)
            out.vertices[i] = stored[i];
    for (size_t i = 0; i < numTexVertices; i++)
        if (texVertexSet[i] && !texVertexKept[i])
            out.texVertices[i] = firstTexel[i];
    // Triangles past those the carried faces take (new faces, which an editor writes after the
    // others of their material) are faces of their own, joined into polygons as a mesh without a
    // carried structure is. A corner at the place of a vertex of the mesh uses that vertex, and
    // one with the texels of a texture vertex that texture vertex; other corners are new
    // vertices. New faces take the stretches of the mesh's first face, new vertices the bytes
    // of its first vertex; their normals are computed.
    bool newTriangles = false;
    for (size_t k = 0; k < primitives.size(); k++)
        newTriangles = newTriangles || next[k] < primitives[k].triangles.size();
    VertexMerge placedVertices;
    std::vector<int32_t> outVertex;  // per merged position, the vertex it is in out
    TexVertexMerge placedTexVertices;
    std::vector<int32_t> outTexVertex;
    // The places of the mesh's vertices, only when there are new triangles to put on them.
    for (size_t i = 0; newTriangles && i < numVertices; i++)
        if (size_t(placedVertices.indexOf(out.vertices[i])) == outVertex.size())
            outVertex.push_back(int32_t(i));
    for (size_t i = 0; newTriangles && i < numTexVertices; i++)
        if (size_t(placedTexVertices.indexOf(out.texVertices[i])) == outTexVertex.size())
            outTexVertex.push_back(int32_t(i));
    for (size_t k = 0; k < primitives.size(); k++) {
        const PrimitiveTriangles &prim = primitives[k];
        if (next[k] == prim.triangles.size())
            continue;
        std::vector<std::array<PolygonCorner, 3>> triangles;
        for (size_t t = next[k]; t < prim.triangles.size(); t++) {
            std::array<PolygonCorner, 3> corners;
            for (size_t c = 0; c < 3; c++) {
                const Corner &corner = prim.triangle(t)[c];
                size_t v = size_t(placedVertices.indexOf(corner.position));
                if (v == outVertex.size()) {
                    // glNormal and moved grow together with out.vertices, since the normal pass
                    // reads all three by the same index. Marking the vertex moved is what gets it
                    // a normal there.
                    outVertex.push_back(int32_t(out.vertices.size()));
                    out.vertices.push_back(corner.position);
                    glNormal.push_back(corner.normal);
                    moved.push_back(1);
                }
                size_t tv = size_t(placedTexVertices.indexOf(corner.texel));
                if (tv == outTexVertex.size()) {
                    outTexVertex.push_back(int32_t(out.texVertices.size()));
                    out.texVertices.push_back(corner.texel);
                }
                corners[c] = {outVertex[v], outTexVertex[tv]};
            }
            triangles.push_back(corners);
        }
        for (const auto &polygon : joinTriangles(triangles, out.vertices, out.texVertices)) {
            std::vector<int32_t> vi, ti;
            for (const PolygonCorner &c : polygon) {
                vi.push_back(c.vertex);
                ti.push_back(c.texVertex);
            }
            // The normal is given here because the pass below skips faces without a moved vertex,
            // such as a new face put wholly on existing vertices.
            FaceDesc face = makeFace(vi, ti, prim.material, polygonNormal(out.vertices, vi));
            if (src->numFaces > 0) {
                face.header.assign(src->faces[0]->header, src->faces[0]->header + 20);
                face.fields.assign(src->faces[0]->fields, src->faces[0]->fields + 40);
            }
            out.faces.push_back(std::move(face));
        }
    }
    const size_t allVertices = out.vertices.size();
    if (allVertices > numVertices) {
        out.normals.resize(allVertices, vertex{0, 0, 0});
        // Vertex bytes end up either 8 for every vertex or none at all; a partial array would no
        // longer line up with the vertices.
        if (numVertices > 0 && out.vertexData.size() == 8 * numVertices) {
            const Bytes first(out.vertexData.begin(), out.vertexData.begin() + 8);
            for (size_t i = numVertices; i < allVertices; i++)
                out.vertexData.insert(out.vertexData.end(), first.begin(), first.end());
        } else {
            out.vertexData.clear();
        }
    }
    // Normals only where the geometry changed.
    std::vector<vertex> sum(allVertices, vertex{0, 0, 0});
    bool anyMoved = !identity;
    for (char m : moved)
        anyMoved = anyMoved || m;
    if (anyMoved) {
        for (FaceDesc &face : out.faces) {
            size_t f = size_t(&face - out.faces.data());
            if (f < removed.size() && removed[f])
                continue;
            bool faceMoved = !identity;
            for (int32_t vi : face.vertexIndices)
                faceMoved = faceMoved || moved[size_t(vi)];
            if (faceMoved)
                face.normal = polygonNormal(out.vertices, face.vertexIndices);
            // Faces that did not move add their normals too, so a moved vertex averages over all
            // the kept faces around it. Removed faces were skipped above.
            for (int32_t vi : face.vertexIndices) {
                sum[size_t(vi)].x += face.normal.x;
                sum[size_t(vi)].y += face.normal.y;
                sum[size_t(vi)].z += face.normal.z;
            }
        }
        for (size_t i = 0; i < allVertices; i++) {
            if (!moved[i] && identity)
                continue;
            vertex n = glNormal[i];
            // The normal from the glTF comes first, and the faces' sum only stands in when it is
            // zero. Faces facing (1, 0, 0) and (0, 1, 0) give about (0.707, 0.707, 0).
            if (n.x == 0 && n.y == 0 && n.z == 0) {
                double len = std::sqrt(double(sum[i].x) * sum[i].x + double(sum[i].y) * sum[i].y +
                                       double(sum[i].z) * sum[i].z);
                n = len > 1e-20 ? vertex{float(sum[i].x / len), float(sum[i].y / len), float(sum[i].z / len)}
                                : vertex{0, 0, 0};
            }
            out.normals[i] = n;
        }
    }
    // Last, because removed and the arrays above go by the carried numbering, which this changes.
    // A vertex of a removed face that a new face took over counts as used and stays.
    if (removing)
        dropRemoved(removed, out);
    mesh = std::move(out);
    return true;
}

// For a mesh whose carried faces could not be matched: no face or vertex can be traced to its old
// one, so all take the bytes of the first. It must run after rebuildFromTriangles, as it fills the
// vertices and faces that exist by then.
void takeCarriedStretches(const CarriedMesh &carried, MeshDesc &mesh)
{
    const MESH *src = carried.mesh;
    mesh.nameField.assign(src->nameField, src->nameField + 32);
    mesh.header.assign(src->header, src->header + 16);
    mesh.trailer.assign(src->trailer, src->trailer + 36);
    if (src->numVerts > 0 && src->vertexData) {
        mesh.vertexData.clear();
        for (size_t i = 0; i < mesh.vertices.size(); i++)
            mesh.vertexData.insert(mesh.vertexData.end(), src->vertexData, src->vertexData + 8);
    }
    if (src->numFaces > 0)
        for (FaceDesc &f : mesh.faces) {
            f.header.assign(src->faces[0]->header, src->faces[0]->header + 20);
            f.fields.assign(src->faces[0]->fields, src->faces[0]->fields + 40);
        }
}

// Needs a mesh without faces: faces are appended with indices counted from 0, while the vertex
// lists are replaced. Vertices are merged across all primitives, but triangles are joined into
// polygons within one primitive, so no polygon spans two materials.
void rebuildFromTriangles(const std::vector<PrimitiveTriangles> &primitives, MeshDesc &mesh)
{
    VertexMerge vertices;
    TexVertexMerge texVertices;
    std::vector<vertex> normals;
    for (const PrimitiveTriangles &p : primitives) {
        std::vector<std::array<PolygonCorner, 3>> triangles;
        for (size_t i = 0; i < p.triangles.size(); i++) {
            const TriangleCorners t = p.triangle(i);
            std::array<PolygonCorner, 3> corners;
            for (size_t c = 0; c < 3; c++) {
                corners[c] = {vertices.indexOf(t[c].position), texVertices.indexOf(t[c].texel)};
                // An index equal to the count so far means the position is new. Its first corner's
                // normal is kept, which holds normals and vertices to the same length and order.
                if (size_t(corners[c].vertex) == normals.size())
                    normals.push_back(t[c].normal);
            }
            triangles.push_back(corners);
        }
        for (const auto &polygon : joinTriangles(triangles, vertices.list, texVertices.list)) {
            std::vector<int32_t> vi, ti;
            for (const PolygonCorner &c : polygon) {
                vi.push_back(c.vertex);
                ti.push_back(c.texVertex);
            }
            mesh.faces.push_back(makeFace(vi, ti, p.material, polygonNormal(vertices.list, vi)));
        }
    }
    mesh.vertices = std::move(vertices.list);
    mesh.texVertices = std::move(texVertices.list);
    mesh.normals = std::move(normals);
}

}  // namespace gltfimport
