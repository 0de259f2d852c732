// converter import: a glTF model turned into the game's 3DO model, MAT materials and CMP colormap,
// over the import of the glTF library.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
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

namespace {

// The materials the other models of the output folder name, read once when the first material
// name is checked: a material of the import may take the name of one of them only when the file
// already holds the same bytes, so that no model there starts to draw with another's texels.
// Names are compared ignoring the case of ASCII letters, as the archives compare them.
class OtherModelsMaterials {
public:
    explicit OtherModelsMaterials(std::string folder) : folder_(std::move(folder)) {}

    std::string check(const std::string &modelFile, const std::string &materialFile, const Bytes &bytes)
    {
        if (!scanned_)
            scan(modelFile);
        auto found = users_.find(lowerAscii(materialFile));
        if (found == users_.end())
            return "";
        const std::string &theirs = found->second.first;
        Result<InputBytes> held = readInputFile(folder_ + "/" + theirs);
        if (!held.ok || (held.value.size() == bytes.size() &&
                         std::equal(held.value.begin(), held.value.end(), bytes.begin())))
            return "";
        return "would replace " + escapeName(theirs) + ", which the model \"" +
               escapeName(found->second.second) + "\" in the output folder uses";
    }

private:
    // Every model file of the folder but the import's own: a damaged one names nothing.
    void scan(const std::string &modelFile)
    {
        scanned_ = true;
        std::error_code ec;
        std::filesystem::directory_iterator it(folder_, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.size() < 4 || lowerAscii(name.substr(name.size() - 4)) != ".3do" ||
                lowerAscii(name) == lowerAscii(modelFile))
                continue;
            Result<ModelPtr> other = loadModel(folder_ + "/" + name);
            if (!other.ok)
                continue;
            for (int32_t i = 0; i < other.value->numMaterials; i++)
                users_.emplace(lowerAscii(other.value->materials[i]), std::make_pair(other.value->materials[i], name));
        }
    }

    std::string folder_;
    bool scanned_ = false;
    // Per material name in lower case: the name as the first model that uses it writes it, and
    // that model's file name.
    std::map<std::string, std::pair<std::string, std::string>> users_;
};

}  // namespace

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
        Result<CmpPtr> given = loadColormap(line.options["--colormap"]);
        if (!given.ok)
            return reportFailure(given.problem.path, given.problem.what);
        colormap = std::move(given.value);
        options.colormap = colormap.get();
    }

    OtherModelsMaterials others(line.options.count("--models-in") ? line.options["--models-in"] : outDir);
    options.outputCheck = [&](const std::string &modelFile, const std::string &materialFile, const Bytes &matBytes) {
        return others.check(modelFile, materialFile, matBytes);
    };

    Result<InputBytes> read = readInputFile(in);
    if (!read.ok)
        return reportFailure(read.problem.path, read.problem.what);
    const InputBytes &bytes = read.value;
    Result<ImportedFiles> result = importGltf(bytes.data(), bytes.size(), options, folderFileReader(folderOf(in)));
    if (!result.ok)
        return reportFailure(in, result.problem.what);
    for (const Problem &note : result.notes)
        fprintf(stderr, "converter: %s: %s\n", in.c_str(), note.what.c_str());

    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec || !std::filesystem::is_directory(outDir))
        return reportFailure(outDir, "cannot be made a folder" + (ec ? " (" + ec.message() + ")" : ""));
    // The materials and the colormap first, the model that names them last.
    std::vector<OutputFile> files;
    ImportedFiles &made = result.value;
    for (size_t i = 1; i < made.size(); i++)
        files.push_back({outDir + "/" + made[i].name, std::move(made[i].bytes)});
    files.push_back({outDir + "/" + made[0].name, std::move(made[0].bytes)});
    Result<Nothing> written = writeOutputFiles(files);
    if (!written.ok)
        return reportFailure(written.problem.path, written.problem.what);
    return exitOk;
}
