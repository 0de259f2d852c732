// converter gltf: a model with its materials and colormap as a glTF 2.0 asset.
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "fileio.h"
#include "gltfexport.h"
#include "loadfiles.h"

namespace {

const char *const usage = "converter gltf MODEL.3do COLORMAP.cmp OUT.glb|OUT.gltf [--models DIR]";

const char *const help =
    "Usage: converter gltf MODEL.3do COLORMAP.cmp OUT.glb|OUT.gltf [--models DIR]\n"
    "\n"
    "Writes the model, textured with its materials coloured by the colormap, as glTF 2.0: a\n"
    "binary .glb, or for any other name the JSON form with OUT.bin and one OUT_<material>.png\n"
    "per material beside it.\n"
    "\n"
    "One glTF node per model node that drawing reaches, in drawing order, with the renderer's\n"
    "transform (a node's pivot on a child node of its own that carries the mesh), under a root\n"
    "node that turns the model's z up into glTF's y up, front towards +z. One primitive per mesh\n"
    "and material; unlit, double-sided materials whose colour index 0 is see-through.\n"
    "\n"
    "  --models DIR   read the materials from DIR instead of the model file's folder\n";

}  // namespace

int runGltf(int argc, char **argv)
{
    CommandLine line = readCommandLine(argc, argv, {"--models"}, {});
    if (line.help)
        return printHelp(help);
    if (!line.error.empty())
        return reportUsage(line.error, usage, "gltf");
    if (line.names.size() != 3)
        return reportUsage("gltf takes a model, a colormap and an output file", usage, "gltf");
    const std::string &modelPath = line.names[0];
    const std::string &outPath = line.names[2];
    std::string folder =
        line.options.count("--models") ? line.options["--models"] : folderOf(modelPath);

    Problem failure;
    ModelPtr model = loadTexturedModel(modelPath, line.names[1], folder, failure);
    if (!model)
        return reportFailure(failure.path, failure.what);
    std::vector<OutputFile> files;
    std::string error, failedPath;
    if (!buildGltfFiles(model.get(), outPath, files, error))
        return reportFailure(outPath, error);
    if (!writeOutputFiles(files, failedPath, error))
        return reportFailure(failedPath, error);
    return exitOk;
}
