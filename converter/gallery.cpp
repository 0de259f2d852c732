// converter gallery: every catalogue model found in a folder as a thumbnail and a glTF binary,
// and a web page that shows them by catalogue group.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
    if (!buildGltfFiles(model.get(), glbPath, files, error)) {
        failure = {glbPath, error};
        return false;
    }
    return writeOutputFiles(files, failure);
}

// One row done: how it went and, for a failed row, what to report.
struct RowDone {
    Row row;
    Problem failure;
};

RowDone convertCatalogueRow(const std::string &folder, const std::string &outFolder, int r,
                            OffscreenContext *&context)
{
    RowDone done = {{stemOf(characterNames[r][0]), RowState::written, ""}, {}};
    done.row.note = missingFile(folder, characterNames[r][0], characterNames[r][1]);
    if (!done.row.note.empty()) {
        done.row.state = RowState::missing;
    } else if (!convertRow(folder, outFolder, r, context, done.failure)) {
        done.row.state = RowState::failed;
        done.row.note = done.failure.what;
    }
    return done;
}

// Hands the rows to report in catalogue order while they come done in any order: each as soon as
// it and every row before it have come.
class InOrder {
public:
    explicit InOrder(const std::function<void(int, const RowDone &)> &report) : report_(report) {}
    void add(int r, RowDone done)
    {
        done_[size_t(r)] = std::move(done);
        have_[size_t(r)] = true;
        for (; next_ < numCharacters && have_[size_t(next_)]; next_++)
            report_(next_, done_[size_t(next_)]);
    }

private:
    std::function<void(int, const RowDone &)> report_;
    std::vector<RowDone> done_ = std::vector<RowDone>(numCharacters);
    std::vector<bool> have_ = std::vector<bool>(numCharacters, false);
    int next_ = 0;
};

void convertInThisProcess(const std::string &folder, const std::string &outFolder, InOrder &order)
{
    OffscreenContext *context = nullptr;
    for (int r = 0; r < numCharacters; r++)
        order.add(r, convertCatalogueRow(folder, outFolder, r, context));
    freeOffscreenContext(context);
}

#ifndef _WIN32
// Worker processes, each with a GL context of its own. Processes rather than threads: Mesa's
// software renderer rasterises the pictures of all the contexts of one process one at a time,
// while each process has a renderer of its own. A worker takes the next row from a counter in
// shared memory and sends what became of it to the parent through its pipe, as one record:
//   int32 row, int32 state, then three strings (note, failure path, failure text), each an
//   int32 length and its bytes.
// The parent reports the rows in catalogue order as the records come. A row whose worker ends
// without sending its record (killed, crashed) is reported as failed.

void putInt(std::string &record, int32_t value)
{
    record.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void putText(std::string &record, const std::string &text)
{
    putInt(record, int32_t(text.size()));
    record += text;
}

// Reads one record from the front of bytes, removing it; false while bytes hold less than one.
// A record naming no catalogue row or no state gives row -1.
bool takeRecord(std::string &bytes, int &row, RowDone &done)
{
    size_t at = 0;
    auto getInt = [&](int32_t &value) {
        if (bytes.size() - at < sizeof value)
            return false;
        memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return true;
    };
    auto getText = [&](std::string &text) {
        int32_t length;
        if (!getInt(length) || length < 0 || bytes.size() - at < size_t(length))
            return false;
        text.assign(bytes, at, size_t(length));
        at += size_t(length);
        return true;
    };
    int32_t r, state;
    RowDone d;
    if (!getInt(r) || !getInt(state) || !getText(d.row.note) || !getText(d.failure.path) ||
        !getText(d.failure.what))
        return false;
    bytes.erase(0, at);
    row = -1;
    if (r < 0 || r >= numCharacters || state < int32_t(RowState::written) ||
        state > int32_t(RowState::failed))
        return true;
    d.row.model = stemOf(characterNames[r][0]);
    d.row.state = RowState(state);
    row = r;
    done = d;
    return true;
}

bool writeAll(int fd, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

[[noreturn]] void runWorker(const std::string &folder, const std::string &outFolder,
                            std::atomic<int> *nextRow, int fd)
{
    OffscreenContext *context = nullptr;
    for (int r = nextRow->fetch_add(1); r < numCharacters; r = nextRow->fetch_add(1)) {
        RowDone done = convertCatalogueRow(folder, outFolder, r, context);
        std::string record;
        putInt(record, r);
        putInt(record, int32_t(done.row.state));
        putText(record, done.row.note);
        putText(record, done.failure.path);
        putText(record, done.failure.what);
        if (!writeAll(fd, record))
            break;
    }
    freeOffscreenContext(context);
    close(fd);
    // The parent's exit handlers and buffers are not the worker's to run.
    _exit(0);
}

// False when no worker could be started; the caller then converts in this process.
bool convertInWorkers(const std::string &folder, const std::string &outFolder, int jobs,
                      InOrder &order)
{
    void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return false;
    auto *nextRow = new (shared) std::atomic<int>(0);
    struct Worker {
        pid_t pid;
        int fd;
        std::string bytes;
    };
    std::vector<Worker> workers;
    fflush(stderr);
    for (int k = 0; k < jobs; k++) {
        int fds[2];
        if (pipe(fds) != 0)
            break;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (const Worker &w : workers)
                close(w.fd);
            runWorker(folder, outFolder, nextRow, fds[1]);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            break;
        }
        workers.push_back({pid, fds[0], ""});
    }
    if (workers.empty()) {
        munmap(shared, sizeof(std::atomic<int>));
        return false;
    }
    // Every record as it comes, from whichever worker sends it.
    std::vector<bool> reported(numCharacters, false);
    size_t open = workers.size();
    while (open > 0) {
        std::vector<pollfd> waiting;
        for (const Worker &w : workers)
            if (w.fd >= 0)
                waiting.push_back({w.fd, POLLIN, 0});
        if (poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR)
            break;
        for (Worker &w : workers) {
            if (w.fd < 0)
                continue;
            bool ready = false;
            for (const pollfd &p : waiting)
                ready = ready || (p.fd == w.fd && p.revents != 0);
            if (!ready)
                continue;
            char buffer[4096];
            ssize_t n = read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(w.fd);
                w.fd = -1;
                open--;
                continue;
            }
            w.bytes.append(buffer, size_t(n));
            int r = -1;
            RowDone done;
            while (takeRecord(w.bytes, r, done)) {
                if (r >= 0 && r < numCharacters && !reported[size_t(r)]) {
                    reported[size_t(r)] = true;
                    order.add(r, done);
                }
            }
        }
    }
    for (Worker &w : workers) {
        if (w.fd >= 0)
            close(w.fd);
        int status;
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Rows taken by a worker that ended before sending them, and rows no worker took.
    int taken = std::min(nextRow->load(), numCharacters);
    munmap(shared, sizeof(std::atomic<int>));
    OffscreenContext *context = nullptr;
    for (int r = 0; r < numCharacters; r++) {
        if (reported[size_t(r)])
            continue;
        if (r < taken) {
            std::string path = folder + "/" + characterNames[r][0];
            order.add(r, {{stemOf(characterNames[r][0]), RowState::failed,
                           "its worker ended before it was converted"},
                          {path, "its worker ended before it was converted"}});
        } else {
            order.add(r, convertCatalogueRow(folder, outFolder, r, context));
        }
    }
    freeOffscreenContext(context);
    return true;
}
#endif

// A row the page lists as not converted has no files: a thumbnail written before its glTF
// binary failed, or before its worker was killed, goes, and so does one of an earlier run.
void removeRowFiles(const std::string &outFolder, const std::string &stem)
{
    for (const char *suffix : {".png", ".glb"}) {
        std::error_code ec;
        std::filesystem::remove(outFolder + "/" + stem + suffix, ec);
    }
}

// The machine's cores, at most 8: beyond that the workers only compete.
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

#ifndef _WIN32
    // Mesa's software renderer gives each GL context a pool of raster threads, as many as the
    // machine has cores; for pictures of 256 x 256 they cost more to start and to wake than they
    // save, in one worker or in eight, so each worker rasterises its pictures itself. A value
    // the user has set is kept.
    setenv("LP_NUM_THREADS", "0", 0);
#endif

    // The rows are reported in catalogue order, each as soon as it and every row before it
    // are done, so the progress line and the messages come as one worker would give them.
    std::vector<Row> rows(numCharacters);
    int written = 0, missing = 0, failed = 0;
    InOrder order([&](int r, const RowDone &done) {
        rows[size_t(r)] = done.row;
        fprintf(stderr, "\rgallery: %d/%d %-24s", r + 1, numCharacters, done.row.model.c_str());
        if (done.row.state == RowState::missing) {
            missing++;
        } else if (done.row.state == RowState::written) {
            written++;
        } else {
            fprintf(stderr, "\n");
            reportFailure(done.failure.path, done.failure.what);
            removeRowFiles(outFolder, done.row.model);
            failed++;
        }
    });
#ifndef _WIN32
    if (jobs <= 1 || !convertInWorkers(folder, outFolder, jobs, order))
        convertInThisProcess(folder, outFolder, order);
#else
    // Windows has no fork; its GL contexts draw into bitmaps in this process, one at a time.
    (void)jobs;
    convertInThisProcess(folder, outFolder, order);
#endif

    std::string page = galleryPage(rows);
    std::string indexPath = outFolder + "/index.html";
    std::string error;
    fprintf(stderr, "\rgallery: %d written, %d missing, %d failed%16s\n", written, missing, failed,
            "");
    if (!writeOutputFile(indexPath, page.data(), page.size(), error))
        return reportFailure(indexPath, error);
    fprintf(stderr, "gallery: %s\n", indexPath.c_str());
    return failed > 0 ? exitBadInput : exitOk;
}
