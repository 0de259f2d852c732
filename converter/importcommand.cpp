// converter import: a glTF model turned into the game's 3DO model, MAT materials and CMP colormap,
// over the import of the glTF library.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "fileio.h"
#include "import.h"
#include "loadfiles.h"
#include "names.h"

namespace {

const char *const usage = "converter import IN.glb|IN.gltf OUT_DIR [--name NAME] [--colormap CMP]";

const char *const help =
    "Usage: converter import IN.glb|IN.gltf OUT_DIR [--name NAME] [--colormap EXISTING.cmp]\n"
    "\n"
    "Turns a glTF 2.0 model into OUT_DIR/NAME.3do, one .mat per texture and OUT_DIR/NAME.cmp\n"
    "(OUT_DIR is made when missing). NAME is the glTF's file name without its extension\n"
    "unless --name gives another. The scene's nodes become the model's nodes with their\n"
    "translations and rotations; scale and shear are baked into the vertices, with one line\n"
    "per node. Textures (PNG or JPEG) share one colormap of at most 255 colours; index 0 is\n"
    "see-through. Textures larger than a material can be are scaled down, and names that do\n"
    "not fit are cut and made unique, each with a line. A .gltf's buffers and images are read\n"
    "only from data: URIs and from files inside its own folder.\n"
    "\n"
    "  --name NAME          the model's name and the stem of its file names\n"
    "  --colormap CMP       map every texture into this colormap instead, and write none\n";

}  // namespace

int runImport(int argc, char **argv)
{
    CommandLine line = readCommandLine(argc, argv, {"--name", "--colormap"}, {});
    if (line.help)
        return printHelp(help);
    if (!line.error.empty())
        return reportUsage(line.error, usage, "import");
    if (line.names.size() != 2)
        return reportUsage("import takes a glTF file and an output folder", usage, "import");
    const std::string &in = line.names[0];
    const std::string &outDir = line.names[1];

    ImportOptions options;
    options.name = line.options.count("--name") ? line.options["--name"] : stemOf(baseNameOf(in));
    if (!isPlainFileName(options.name))
        return reportUsage("the name \"" + options.name + "\" is no plain file name", usage, "import");
    CmpPtr colormap;
    if (line.options.count("--colormap")) {
        Problem failure;
        colormap = loadColormap(line.options["--colormap"], failure);
        if (!colormap)
            return reportFailure(failure.path, failure.what);
        options.colormap = colormap.get();
    }

    std::vector<unsigned char> bytes;
    std::string error;
    if (!readInputFile(in, bytes, error))
        return reportFailure(in, error);
    ImportResult result = importGltf(bytes.data(), bytes.size(), options, folderFileReader(folderOf(in)));
    if (!result.ok)
        return reportFailure(in, result.error);
    for (const std::string &note : result.notes)
        fprintf(stderr, "converter: %s: %s\n", in.c_str(), note.c_str());

    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec || !std::filesystem::is_directory(outDir))
        return reportFailure(outDir, "cannot be made a folder" + (ec ? " (" + ec.message() + ")" : ""));
    // The materials and the colormap first, the model that names them last.
    std::vector<OutputFile> files;
    for (size_t i = 1; i < result.files.size(); i++)
        files.push_back({outDir + "/" + result.files[i].name, result.files[i].bytes});
    files.push_back({outDir + "/" + result.files[0].name, result.files[0].bytes});
    std::string failedPath;
    if (!writeOutputFiles(files, failedPath, error))
        return reportFailure(failedPath, error);
    return exitOk;
}
