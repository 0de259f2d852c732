// converter info: what a model file holds, as text for people or as one JSON object.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "commands.h"
#include "listing.h"
#include "loadfiles.h"
#include "names.h"

namespace {

// The shortest decimal that reads back as the same float, as a double: 0.1f is shown as 0.1,
// not as 0.100000001490116.
double shortestFloat(float value)
{
    char text[32];
    for (int digits = 1; digits <= 9; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, double(value));
        if (strtof(text, nullptr) == value)
            break;
    }
    return strtod(text, nullptr);
}

// A name from the file as the text listing shows it: bytes outside printable ASCII escaped, so
// that none reaches the terminal as a control.
std::string shown(const char *name)
{
    return escapeName(name ? name : "");
}

std::string formatFloat(float value)
{
    char text[32];
    snprintf(text, sizeof text, "%.9g", shortestFloat(value));
    return text;
}

std::string formatVertex(const vertex &v)
{
    return "(" + formatFloat(v.x) + ", " + formatFloat(v.y) + ", " + formatFloat(v.z) + ")";
}

// Depth of every node along the drawing walk from node 0 (node 0 and its siblings at 0), -1 for
// nodes it never reaches, and the nodes in drawing order. The reader has checked that the walk
// reaches no node twice.
void walkNodes(const MODL *modl, std::vector<int> &depth, std::vector<int32_t> &order)
{
    depth.assign(size_t(modl->numNodes), -1);
    order.clear();
    if (modl->numNodes == 0)
        return;
    // Each entry is a node whose siblings still wait; an explicit stack keeps long chains off
    // the call stack.
    std::vector<std::pair<int32_t, int>> pending = {{0, 0}};
    while (!pending.empty()) {
        auto [id, d] = pending.back();
        pending.pop_back();
        const NODE *node = modl->nodes[id];
        depth[size_t(id)] = d;
        order.push_back(id);
        if (node->siblingId != -1)
            pending.push_back({node->siblingId, d});
        if (node->childId != -1)
            pending.push_back({node->childId, d + 1});
    }
}

void printNodeLine(const MODL *modl, int32_t id, int indent)
{
    const NODE *node = modl->nodes[id];
    std::string mesh = node->meshId == -1
                           ? "no mesh"
                           : std::string("mesh ") + std::to_string(node->meshId) + " (" +
                                 shown(modl->meshes[node->meshId]->name) + ")";
    printf("%*s%d %s: %s, position %s, yaw %s, pitch %s, roll %s, pivot %s\n", indent * 2 + 2, "",
           int(id), shown(node->name).c_str(), mesh.c_str(), formatVertex(node->position).c_str(),
           formatFloat(node->yaw).c_str(), formatFloat(node->pitch).c_str(),
           formatFloat(node->roll).c_str(), formatVertex(node->pivot).c_str());
}

void printText(const MODL *modl)
{
    printf("model: %s\n", shown(modl->name).c_str());
    printf("materials: %d\n", int(modl->numMaterials));
    for (int32_t i = 0; i < modl->numMaterials; i++)
        printf("  %d %s\n", int(i), shown(modl->materials[i]).c_str());
    printf("meshes: %d\n", int(modl->numMeshes));
    for (int32_t i = 0; i < modl->numMeshes; i++) {
        const MESH *mesh = modl->meshes[i];
        printf("  %d %s: %d vertices, %d texture vertices, %d faces\n", int(i),
               shown(mesh->name).c_str(), int(mesh->numVerts), int(mesh->numTexVerts),
               int(mesh->numFaces));
    }
    std::vector<int> depth;
    std::vector<int32_t> order;
    walkNodes(modl, depth, order);
    printf("nodes: %d\n", int(modl->numNodes));
    for (int32_t id : order)
        printNodeLine(modl, id, depth[size_t(id)]);
    if (order.size() < size_t(modl->numNodes)) {
        printf("nodes not drawn: %d\n", int(size_t(modl->numNodes) - order.size()));
        for (int32_t id = 0; id < modl->numNodes; id++)
            if (depth[size_t(id)] == -1)
                printNodeLine(modl, id, 0);
    }
}

nlohmann::ordered_json vertexJson(const vertex &v)
{
    return nlohmann::ordered_json::array(
        {shortestFloat(v.x), shortestFloat(v.y), shortestFloat(v.z)});
}

void printJson(const MODL *modl)
{
    nlohmann::ordered_json doc;
    // A name that is not UTF-8 is written with U+FFFD for its stray bytes and, beside it, its
    // exact bytes in hexadecimal ("nameBytes"; for the materials, "materialBytes": one entry per
    // material, null for those that are UTF-8).
    doc["name"] = modl->name;
    if (!isUtf8(modl->name))
        doc["nameBytes"] = jsonNameBytes(modl->name);
    doc["materials"] = nlohmann::ordered_json::array();
    nlohmann::ordered_json materialBytes = nlohmann::ordered_json::array();
    bool anyBytes = false;
    for (int32_t i = 0; i < modl->numMaterials; i++) {
        doc["materials"].push_back(modl->materials[i]);
        bool plain = isUtf8(modl->materials[i]);
        materialBytes.push_back(plain ? nlohmann::ordered_json() : nlohmann::ordered_json(jsonNameBytes(modl->materials[i])));
        anyBytes = anyBytes || !plain;
    }
    if (anyBytes)
        doc["materialBytes"] = materialBytes;
    doc["meshes"] = nlohmann::ordered_json::array();
    for (int32_t i = 0; i < modl->numMeshes; i++) {
        const MESH *mesh = modl->meshes[i];
        nlohmann::ordered_json entry = {{"name", mesh->name},
                                        {"vertices", mesh->numVerts},
                                        {"textureVertices", mesh->numTexVerts},
                                        {"faces", mesh->numFaces}};
        if (!isUtf8(mesh->name))
            entry["nameBytes"] = jsonNameBytes(mesh->name);
        doc["meshes"].push_back(entry);
    }
    std::vector<int> depth;
    std::vector<int32_t> order;
    walkNodes(modl, depth, order);
    doc["nodes"] = nlohmann::ordered_json::array();
    for (int32_t i = 0; i < modl->numNodes; i++) {
        const NODE *node = modl->nodes[i];
        nlohmann::ordered_json entry = {{"name", node->name},
                                        {"mesh", node->meshId},
                                        {"parent", node->parentId},
                                        {"child", node->childId},
                                        {"sibling", node->siblingId},
                                        {"depth", nullptr},
                                        {"position", vertexJson(node->position)},
                                        {"pivot", vertexJson(node->pivot)},
                                        {"yaw", shortestFloat(node->yaw)},
                                        {"pitch", shortestFloat(node->pitch)},
                                        {"roll", shortestFloat(node->roll)}};
        if (depth[size_t(i)] != -1)
            entry["depth"] = depth[size_t(i)];
        if (!isUtf8(node->name))
            entry["nameBytes"] = jsonNameBytes(node->name);
        doc["nodes"].push_back(entry);
    }
    // Names from the file need not be UTF-8: invalid bytes become U+FFFD rather than an error
    // (their exact bytes are beside them).
    std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    printf("%s\n", text.c_str());
}

}  // namespace

int runInfo(CommandLine &line)
{
    Result<ModelPtr> read = loadModel(line.names[0]);
    if (!read.ok)
        return reportFailure(read.problem.path, read.problem.what);
    const ModelPtr &modl = read.value;
    if (line.options.count("--json"))
        printJson(modl.get());
    else
        printText(modl.get());
    if (fflush(stdout) != 0 || ferror(stdout))
        return reportFailure("standard output", "cannot write");
    return exitOk;
}
