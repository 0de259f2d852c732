// converter gallery: every catalogue model found in a folder as a thumbnail and a glTF binary,
// and a web page that shows them by catalogue group.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "cli.h"
#include "commands.h"
#include "fileio.h"
#include "gltfexport.h"
#include "loadfiles.h"
#include "offscreen.h"
#include "picture.h"
#include "pngfile.h"

namespace {

// The thumbnails' view: the viewer's camera turned by 35 degrees and tilted by 10, the same for
// every model, with the distance and the picture's height fitted to the model so that it fills
// most of its thumbnail and sits in its middle.
PictureView thumbnailView(const MODL *model)
{
    PictureView view;
    view.width = 256;
    view.height = 256;
    view.pivot = 35.0f;
    view.azimuth = 10.0f;
    fitView(model, view);
    return view;
}

const int maxJobs = 64;

enum class RowState { written, missing, failed };

struct Row {
    std::string model;  // file stem, as the outputs are named
    RowState state = RowState::written;
    std::string note;  // the missing file, or what failed
};

bool fileExists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The first of the row's files that is not in folder, or an empty string when all are there (or
// when the model cannot be read to learn its materials: converting it then reports why).
std::string missingFile(const std::string &folder, const char *modelFile, const char *cmpFile)
{
    for (const char *name : {modelFile, cmpFile})
        if (!fileExists(folder + "/" + name))
            return name;
    Problem failure;
    ModelPtr model = loadModel(folder + "/" + modelFile, failure);
    if (!model)
        return "";
    for (int32_t i = 0; i < model->numMaterials; i++) {
        const char *name = model->materials[i];
        Problem unsafe;
        if (!materialPath(folder, name, folder + "/" + modelFile, unsafe).empty() &&
            !fileExists(folder + "/" + name))
            return name;
    }
    return "";
}

std::string escapeHtml(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The page: one section per group; a script marks on the body, once the page has loaded, how many
// thumbnails the page has and how many of them the browser has shown.
std::string galleryPage(const std::vector<Row> &rows)
{
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Model gallery</title>\n<style>\n"
        "body { font-family: sans-serif; background: #f4f6f4; color: #222; margin: 1.5em; }\n"
        "h1 { font-size: 1.6em; }\n"
        "main { display: flex; flex-wrap: wrap; gap: 0 28px; align-items: flex-start; }\n"
        "h2 { font-size: 1.1em; border-bottom: 1px solid #bbb; margin: 1em 0 0.5em; }\n"
        ".models { display: flex; flex-wrap: wrap; gap: 10px; }\n"
        ".model { width: 140px; background: #fff; border: 1px solid #ccc; padding: 6px; "
        "text-align: center; }\n"
        ".model img { width: 128px; height: 128px; display: block; margin: 0 auto; }\n"
        ".model .name { font-weight: bold; margin: 4px 0; font-size: 0.9em; word-break: break-all; }\n"
        ".model a { font-size: 0.8em; }\n"
        ".missing { color: #888; font-style: italic; }\n"
        ".failed { color: #a00; }\n"
        "</style>\n</head>\n<body>\n<h1>Model gallery</h1>\n<main>\n";
    for (const CharacterGroup &group : characterGroups) {
        page += "<section>\n<h2>" + escapeHtml(group.title) + "</h2>\n<div class=\"models\">\n";
        for (int r = group.firstRow; r < group.firstRow + group.numRows; r++) {
            const Row &row = rows[size_t(r)];
            std::string name = escapeHtml(row.model);
            page += "<div class=\"model\">";
            if (row.state == RowState::written)
                page += "<img src=\"" + name + ".png\" alt=\"" + name + "\"><div class=\"name\">" +
                        name + "</div><a href=\"" + name + ".glb\">" + name + ".glb</a>";
            else if (row.state == RowState::missing)
                page += "<div class=\"name\">" + name +
                        "</div><div class=\"missing\">missing: " + escapeHtml(row.note) + "</div>";
            else
                page += "<div class=\"name\">" + name +
                        "</div><div class=\"failed\">not converted: " + escapeHtml(row.note) +
                        "</div>";
            page += "</div>\n";
        }
        page += "</div>\n</section>\n";
    }
    page += "</main>\n<script>\n"
            "window.addEventListener('load', function () {\n"
            "  var images = document.querySelectorAll('.model img');\n"
            "  var shown = 0;\n"
            "  for (var i = 0; i < images.length; i++)\n"
            "    if (images[i].complete && images[i].naturalWidth > 0) shown++;\n"
            "  document.body.setAttribute('data-thumbnails', String(images.length));\n"
            "  document.body.setAttribute('data-thumbnails-shown', String(shown));\n"
            "});\n"
            "</script>\n</body>\n</html>\n";
    return page;
}

// Converts one present row: its thumbnail and its glTF binary. False with failure set when a file
// cannot be read or an output cannot be written.
bool convertRow(const std::string &folder, const std::string &outFolder, int row,
                OffscreenContext *&context, Problem &failure)
{
    std::string modelPath = folder + "/" + characterNames[row][0];
    std::string stem = stemOf(characterNames[row][0]);
    ModelPtr model =
        loadTexturedModel(modelPath, folder + "/" + characterNames[row][1], folder, failure);
    if (!model)
        return false;

    PictureView view = thumbnailView(model.get());
    std::string error;
    std::string pngPath = outFolder + "/" + stem + ".png";
    if (!context)
        context = createOffscreenContext(view.width, view.height, error);
    if (!context) {
        failure = {pngPath, error};
        return false;
    }
    int32_t material = -1;
    if (!texturesFit(model.get(), material, error)) {
        failure = {material == -1 ? modelPath : folder + "/" + model->materials[material], error};
        return false;
    }
    std::vector<unsigned char> picture = drawPicture(model.get(), view);
    std::vector<unsigned char> png;
    if (!encodePNG(picture.data(), view.width, view.height, png, error, PngEffort::quick) ||
        !writeOutputFile(pngPath, png, error)) {
        failure = {pngPath, error};
        return false;
    }

    std::string glbPath = outFolder + "/" + stem + ".glb";
    std::vector<OutputFile> files;
    std::string failedPath;
    if (!buildGltfFiles(model.get(), glbPath, files, error)) {
        failure = {glbPath, error};
        return false;
    }
    if (!writeOutputFiles(files, failedPath, error)) {
        failure = {failedPath, error};
        return false;
    }
    return true;
}

// The work of one gallery run, shared by its workers: each takes the next row not yet taken,
// converts it with its own GL context, and hands its result over under the lock.
struct GalleryRun {
    GalleryRun(const std::string &models, const std::string &out)
        : folder(models), outFolder(out), rows(numCharacters), failures(numCharacters),
          done(numCharacters, false)
    {
    }
    const std::string &folder;
    const std::string &outFolder;
    std::vector<Row> rows;
    std::vector<Problem> failures;  // of the failed rows
    std::vector<bool> done;
    int nextRow = 0;
    std::mutex lock;
    std::condition_variable rowDone;
};

void runWorker(GalleryRun &run)
{
    OffscreenContext *context = nullptr;
    for (;;) {
        int r;
        {
            std::lock_guard<std::mutex> hold(run.lock);
            if (run.nextRow >= numCharacters)
                break;
            r = run.nextRow++;
        }
        Row row = {stemOf(characterNames[r][0]), RowState::written, ""};
        Problem failure;
        row.note = missingFile(run.folder, characterNames[r][0], characterNames[r][1]);
        if (!row.note.empty()) {
            row.state = RowState::missing;
        } else if (!convertRow(run.folder, run.outFolder, r, context, failure)) {
            row.state = RowState::failed;
            row.note = failure.what;
        }
        {
            std::lock_guard<std::mutex> hold(run.lock);
            run.rows[size_t(r)] = row;
            run.failures[size_t(r)] = failure;
            run.done[size_t(r)] = true;
        }
        run.rowDone.notify_one();
    }
    freeOffscreenContext(context);
}

// The machine's cores, at most 8: beyond that the encoders and the GL drivers' own threads
// only compete.
int defaultJobs()
{
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : int(std::min(cores, 8u));
}

}  // namespace

int runGallery(CommandLine &line)
{
    const std::string &folder = line.names[0];
    const std::string &outFolder = line.names[1];
    int jobs = defaultJobs();
    if (line.options.count("--jobs")) {
        const std::string &text = line.options["--jobs"];
        if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
            atoi(text.c_str()) < 1 || atoi(text.c_str()) > maxJobs)
            return reportCommandUsage("gallery", "--jobs wants a number from 1 to " +
                                                     std::to_string(maxJobs) + ", not '" + text +
                                                     "'");
        jobs = atoi(text.c_str());
    }

    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return reportFailure(folder, "not a folder");
    if (!std::filesystem::is_directory(outFolder, ec) &&
        !std::filesystem::create_directory(outFolder, ec))
        return reportFailure(outFolder, "cannot make the folder: " + ec.message());

    // The workers convert the rows in any order; this thread reports them in catalogue order,
    // each as soon as it and every row before it are done, so the progress line and the
    // messages come as a single worker would give them.
    GalleryRun run(folder, outFolder);
    std::vector<std::thread> workers;
    for (int k = 0; k < std::min(jobs, numCharacters); k++)
        workers.emplace_back(runWorker, std::ref(run));
    int written = 0, missing = 0, failed = 0;
    for (int r = 0; r < numCharacters; r++) {
        Row row;
        Problem failure;
        {
            std::unique_lock<std::mutex> hold(run.lock);
            run.rowDone.wait(hold, [&] { return bool(run.done[size_t(r)]); });
            row = run.rows[size_t(r)];
            failure = run.failures[size_t(r)];
        }
        fprintf(stderr, "\rgallery: %d/%d %-24s", r + 1, numCharacters, row.model.c_str());
        if (row.state == RowState::missing) {
            missing++;
        } else if (row.state == RowState::written) {
            written++;
        } else {
            fprintf(stderr, "\n");
            reportFailure(failure.path, failure.what);
            failed++;
        }
    }
    for (std::thread &worker : workers)
        worker.join();

    std::string page = galleryPage(run.rows);
    std::string indexPath = outFolder + "/index.html";
    std::string error;
    fprintf(stderr, "\rgallery: %d written, %d missing, %d failed%16s\n", written, missing, failed,
            "");
    if (!writeOutputFile(indexPath, page.data(), page.size(), error))
        return reportFailure(indexPath, error);
    fprintf(stderr, "gallery: %s\n", indexPath.c_str());
    return failed > 0 ? exitBadInput : exitOk;
}
