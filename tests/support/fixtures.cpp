/*
 * Builds model descriptions in memory: a varied one covering many kinds of mesh and node link, and
 * a configurable square. Each call fills a fresh ModelDesc and returns it by value, so one
 * caller's changes don't reach another's.
 */
#include "fixtures.h"

ModelDesc richModel()
{
    ModelDesc m;
    m.name = "crawler";
    m.materials = {"hull.mat", "tread.mat", "glass.mat"};

    MeshDesc body;
    body.name = "body";
    body.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5f}};
    body.texVertices = {{0, 0}, {64, 0}, {64, 64}};
    body.normals = {{0, 0, 1}, {0, 0.5f, 1}, {1, 0, 0}, {-1, -2, -3}};
    // The second face pairs vertices 0, 2, 3 with texture vertices 0, 2, 1, so mixing up the two
    // index lists changes the result; the last face has no corners.
    body.faces = {makeFace({0, 1, 2}, {0, 1, 2}, 0), makeFace({0, 2, 3}, {0, 2, 1}, 2, {0.25f, 0, -1}),
                  makeFace({}, {}, 1)};
    m.meshes.push_back(body);

    MeshDesc bare;
    bare.name = "marker";
    bare.vertices = {{2, 3, 4}};
    m.meshes.push_back(bare);

    MeshDesc empty;
    empty.name = "";
    m.meshes.push_back(empty);

    MeshDesc texOnly;
    texOnly.name = "decal-without-vertices";
    texOnly.texVertices = {{1.5f, -2}};
    m.meshes.push_back(texOnly);

    // Nodes 0 to 7 carry the eight flag combinations (bit 0 parent, bit 1 child, bit 2 sibling);
    // every link points at a leaf of its own from node 8 on, so no node is reached twice.
    int32_t nextLeaf = 8;
    for (int32_t i = 0; i < 8; i++) {
        NodeDesc n = makeNode("part" + std::to_string(i), i % 3 == 2 ? -1 : i % 2);
        n.pivot = {0.1f * float(i), -0.5f, 2};
        n.position = {1, float(i), -3};
        n.pitch = 10.0f * float(i);
        n.yaw = -45;
        n.roll = 0.5f;
        if (i & 1)
            n.parentId = 0;
        // Node 2 gets child 8, node 3 child 9, nodes 4 and 5 siblings 10 and 11, node 6 takes 12
        // and 13, node 7 takes 14 and 15.
        if (i & 2) {
            n.childId = nextLeaf++;
            n.hasChild = 5;  // any value other than 0 counts as set
        }
        if (i & 4)
            n.siblingId = nextLeaf++;
        m.nodes.push_back(n);
    }
    // nextLeaf ends at 16, so eight leaves follow the eight parts and every link has a target.
    while (int32_t(m.nodes.size()) < nextLeaf)
        m.nodes.push_back(makeNode("leaf", 3));
    return m;
}

ModelDesc squareModel(const SquareShape &shape)
{
    ModelDesc m;
    m.name = shape.name;
    m.materials = shape.materials;
    MeshDesc mesh;
    mesh.name = shape.meshName;
    const float x = shape.halfWidth, z = shape.height, t = shape.texels;
    mesh.vertices = {{-x, 0, 0}, {x, 0, 0}, {x, 0, z}, {-x, 0, z}};
    mesh.texVertices = {{0, 0}, {t, 0}, {t, t}, {0, t}};
    // The loop index doubles as the material index, so an empty materials list gives a mesh
    // without faces.
    for (size_t i = 0; i < shape.materials.size(); i++)
        mesh.faces.push_back(makeFace({0, 1, 2, 3}, {0, 1, 2, 3}, int32_t(i), shape.normal));
    m.meshes = {mesh};
    m.nodes = {makeNode(shape.nodeName, 0)};
    return m;
}
