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
    const std::string &outPath = line.names[2];
    SourceFiles sources;
    Result<ModelPtr> loaded = loadTexturedModel(line.names[0], line.names[1], materialsFolder(line), &sources);
    if (!loaded.ok)
        return reportFailure(loaded.problem.path, loaded.problem.what);
    const ModelPtr &model = loaded.value;
    Problem failure;
    std::vector<OutputFile> files;
    GltfOptions options;
    options.modelPath = line.names[0];
    options.unlit = line.options.count("--lit") == 0;
    options.colormap = sources.colormap.get();
    for (const MatPtr &mat : sources.materials)
        options.materials.push_back(mat.get());
    if (!buildGltfFiles(model.get(), outPath, files, failure, options))
        return reportFailure(failure.path, failure.what);
    Result<Nothing> written = writeOutputFiles(files);
    if (!written.ok)
        return reportFailure(written.problem.path, written.problem.what);
    return exitOk;
}
