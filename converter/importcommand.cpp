// converter import: a glTF model turned into the game's 3DO model, MAT materials and CMP colormap,
// over the import of the glTF library.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "dracochild.h"
#include "fileio.h"
#include "import.h"
#include "loadfiles.h"
#include "names.h"

int runImport(CommandLine &line)
{
    const std::string &in = line.names[0];
    const std::string &outDir = line.names[1];

    ImportOptions options;
    options.strict = line.options.count("--strict") > 0;
    options.decodeDraco = dracoChildDecoder(dracoDecoderPath());
    if (line.options.count("--scale")) {
        const std::string &text = line.options["--scale"];
        char *end = nullptr;
        errno = 0;
        double scale = text.empty() ? 0 : strtod(text.c_str(), &end);
        if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(scale) || !(scale > 0))
            return reportCommandUsage("import", "--scale wants a number above 0, not '" + text + "'");
        options.scale = scale;
    }
    options.name = line.options.count("--name") ? line.options["--name"] : stemOf(baseNameOf(in));
    if (!isPlainFileName(options.name))
        return reportCommandUsage("import", "the name \"" + options.name + "\" is no plain file name");
    CmpPtr colormap;
    if (line.options.count("--colormap")) {
        Problem failure;
        colormap = loadColormap(line.options["--colormap"], failure);
        if (!colormap)
            return reportFailure(failure.path, failure.what);
        options.colormap = colormap.get();
    }

    InputBytes bytes;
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
        files.push_back({outDir + "/" + result.files[i].name, std::move(result.files[i].bytes)});
    files.push_back({outDir + "/" + result.files[0].name, std::move(result.files[0].bytes)});
    Problem problem;
    if (!writeOutputFiles(files, problem))
        return reportFailure(problem.path, problem.what);
    return exitOk;
}
