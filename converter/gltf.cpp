// converter gltf: a model with its materials and colormap as a glTF 2.0 asset.
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "fileio.h"
#include "gltfexport.h"
#include "loadfiles.h"

// Loads the model with its materials and colormap, builds the output files in memory, and only
// then hands them to the writer; the first step that fails ends the command with its own path and
// reason.
int runGltf(CommandLine &line)
{
    const std::string &outPath = line.names[2];
    // Keeps the colormap and materials alive: options borrows raw pointers to them, so this must
    // outlive the build.
    SourceFiles sources;
    Result<ModelPtr> loaded = loadTexturedModel(line.names[0], line.names[1], materialsFolder(line), &sources);
    if (!loaded.ok)
        return reportFailure(loaded.problem.path, loaded.problem.what);
    const ModelPtr &model = loaded.value;
    GltfOptions options;
    options.modelPath = line.names[0];
    // Unlit is the default; the mere presence of --lit turns it off.
    options.unlit = line.options.count("--lit") == 0;
    options.colormap = sources.colormap.get();
    for (const MatPtr &mat : sources.materials)
        options.materials.push_back(mat.get());
    Result<std::vector<OutputFile>> built = buildGltfFiles(model.get(), outPath, options);
    if (!built.ok)
        return reportFailure(built.problem.path, built.problem.what);
    Result<Nothing> written = writeOutputFiles(built.value);
    if (!written.ok)
        return reportFailure(written.problem.path, written.problem.what);
    return exitOk;
}
