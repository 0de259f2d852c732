// converter gltf: a model with its materials and colormap as a glTF 2.0 asset.
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "fileio.h"
#include "gltfexport.h"
#include "loadfiles.h"

int runGltf(CommandLine &line)
{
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
