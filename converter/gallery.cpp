// converter gallery: every catalogue model found in a folder as a thumbnail and a glTF binary,
// and a web page that shows them by catalogue group and turns each in a 3D view. The scan (galleryscan.h) converts the rows,
// in worker processes where there are any (galleryworkers.h); the page is gallerypage.h's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "cli.h"
#include "commands.h"
#include "fileio.h"
#include "gallerypage.h"
#include "galleryscan.h"
#include "galleryworkers.h"

namespace {

const int maxJobs = 64;

// The machine's cores, at most 8: beyond that the workers only compete.
int defaultJobs()
{
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : int(std::min(cores, 8u));
}

// A row the page lists as not converted has no files: a thumbnail written before its glTF
// binary failed, or before its worker was killed, goes, and so does one of an earlier run.
void removeRowFiles(const std::string &outFolder, const std::string &stem)
{
    for (const char *suffix : {".png", ".glb"}) {
        std::error_code ec;
        std::filesystem::remove(outFolder + "/" + stem + suffix, ec);
    }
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

    // three.js beside the page for its 3D view. Without it the grid is written all the same, and
    // the view says what it needs.
    Result<Nothing> three = copyThreeFiles(outFolder);
    const bool withThree = three.ok;
    const Problem &noThree = three.problem;
    std::string page = galleryPage(rows, withThree);
    std::string indexPath = outFolder + "/index.html";
    fprintf(stderr, "\rgallery: %d written, %d missing, %d failed%16s\n", written, missing, failed,
            "");
    if (!withThree)
        fprintf(stderr, "gallery: no 3D view in the page: %s: %s\n", noThree.path.c_str(),
                noThree.what.c_str());
    Result<Nothing> pageWritten = writeOutputFile(indexPath, page.data(), page.size());
    if (!pageWritten.ok)
        return reportFailure(pageWritten.problem.path, pageWritten.problem.what);
    fprintf(stderr, "gallery: %s\n", indexPath.c_str());
    return failed > 0 ? exitBadInput : exitOk;
}
