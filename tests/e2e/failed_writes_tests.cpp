// The real converter's writers when a write fails halfway: under a file size limit (ulimit -f,
// set in the child by prlimit) every writing command ends with its one line and status 1 and
// leaves no temporary file, the same whatever the number of gallery workers; and a gallery row
// whose worker is killed leaves none of its files behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "fileio.h"
#include "gamefiles.h"
#include "read3do.h"
#include "samplemodels.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

const std::string tooLarge = ": cannot write the output file: File too large\n";

// The converter with the arguments args, its files limited to limit bytes.
RunResult runLimited(uint64_t limit, const std::vector<std::string> &args, const std::string &cwd = "")
{
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--fsize=" + std::to_string(limit), CONVERTER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = cwd;
    return runProgram(argv, options);
}

// The names of the files in folder and every folder below it that end in ".tmp".
std::vector<std::string> temporaryFiles(const std::string &folder)
{
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".tmp")
            found.push_back(entry.path().string());
    return found;
}

size_t lines(const std::string &text)
{
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// The sample game's loose files in dir/models.
class FailedWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(work.file("models"));
        for (const SampleFile &f : makeSampleFiles())
            ASSERT_TRUE(writeBytesFile(work.file("models/" + f.name), f.bytes));
    }

    std::string model(int row, int column = 0) const
    {
        return work.file(std::string("models/") + characterNames[row][column]);
    }

    TempDir work;
};

TEST_F(FailedWrites, ImportPastTheFileSizeLimitEndsWithOneLineAndNoFile)
{
    fs::create_directories(work.file("gltf"));
    RunResult e = runConverter({"gltf", model(0), model(0, 1), work.file("gltf/first.gltf")});
    ASSERT_EQ(e.status, 0) << e.err;
    const std::string out = work.file("out");
    RunResult r = runLimited(2000, {"import", work.file("gltf/first.gltf"), out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.compare(0, 11 + out.size() + 1, "converter: " + out + "/"), 0) << r.err;
    EXPECT_TRUE(r.err.size() > tooLarge.size() &&
                r.err.compare(r.err.size() - tooLarge.size(), tooLarge.size(), tooLarge) == 0)
        << r.err;
    EXPECT_TRUE(filesByName(out).empty());
}

// Thumbnails and glTF binaries of some rows pass the limit and fail their rows, the page is
// written: the same messages, status and files for one process and for several workers.
TEST_F(FailedWrites, GalleryPastTheFileSizeLimitGivesTheSameOutcomeForEveryNumberOfJobs)
{
    const uint64_t limit = 60000;
    std::map<std::string, RunResult> results;
    std::map<std::string, std::map<std::string, Bytes>> outputs;
    for (const char *jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        // Each run in a folder of its own, its output named alike, so that the messages compare.
        std::string run = work.file(std::string("run") + jobs), out = run + "/out";
        fs::create_directory(run);
        RunResult r = runLimited(limit, {"gallery", work.file("models"), "out", "--jobs", jobs}, run);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(temporaryFiles(out), std::vector<std::string>());
        results[jobs] = r;
        outputs[jobs] = filesByName(out);
        EXPECT_TRUE(outputs[jobs].count("index.html")) << r.err;
        for (const auto &file : outputs[jobs])
            EXPECT_LE(file.second.size(), limit) << file.first;
    }
    const std::string &err = results["1"].err;
    // Failed rows: a thumbnail or a glTF binary past the limit (the page's own files apart).
    size_t failures = 0;
    for (const std::string &row : {".png" + tooLarge, ".glb" + tooLarge})
        for (size_t at = err.find(row); at != std::string::npos; at = err.find(row, at + 1))
            failures++;
    EXPECT_GT(failures, 0u) << err;
    EXPECT_LT(failures, size_t(numCharacters)) << err;
    // Every row that failed is on the page as not converted and has no files.
    std::string page(outputs["1"]["index.html"].begin(), outputs["1"]["index.html"].end());
    size_t notConverted = 0;
    for (size_t at = page.find("not converted: "); at != std::string::npos; at = page.find("not converted: ", at + 1))
        notConverted++;
    EXPECT_GE(notConverted, failures);
    size_t rowFiles = 0;
    for (const auto &file : outputs["1"])
        rowFiles += file.first.size() > 4 && (file.first.compare(file.first.size() - 4, 4, ".png") == 0 ||
                                              file.first.compare(file.first.size() - 4, 4, ".glb") == 0);
    EXPECT_EQ(rowFiles, 2 * (size_t(numCharacters) - notConverted));
    for (const char *jobs : {"2", "4"}) {
        EXPECT_EQ(results[jobs].status, results["1"].status) << "--jobs " << jobs;
        EXPECT_EQ(results[jobs].err, err) << "--jobs " << jobs;
        EXPECT_TRUE(outputs[jobs] == outputs["1"]) << "--jobs " << jobs;
    }
}

TEST_F(FailedWrites, UnpackAndPackPastTheFileSizeLimitEndWithOneLineAndNoTemporaryFile)
{
    std::vector<std::string> files;
    for (const SampleFile &f : makeSampleFiles())
        files.push_back(work.file("models/" + f.name));
    std::vector<std::string> pack = {"pack", work.file("ALL.LAB")};
    pack.insert(pack.end(), files.begin(), files.end());
    ASSERT_EQ(runConverter(pack).status, 0);

    // The archive is far larger than the limit; its members are not all.
    RunResult u = runLimited(4096, {"unpack", work.file("ALL.LAB"), work.file("out")});
    EXPECT_EQ(u.status, 1) << u.err;
    EXPECT_EQ(lines(u.err), 1u) << u.err;
    EXPECT_NE(u.err.find("File too large"), std::string::npos) << u.err;
    EXPECT_EQ(temporaryFiles(work.file("out")), std::vector<std::string>());
    for (const auto &file : filesByName(work.file("out")))
        EXPECT_LE(file.second.size(), 4096u) << file.first;

    pack[1] = work.file("limited/ALL.LAB");
    fs::create_directory(work.file("limited"));
    RunResult p = runLimited(4096, pack);
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_EQ(lines(p.err), 1u) << p.err;
    EXPECT_EQ(p.err.rfind("converter: " + work.file("limited/ALL.LAB") + ": ", 0), 0u) << p.err;
    EXPECT_NE(p.err.find("File too large"), std::string::npos) << p.err;
    EXPECT_TRUE(fs::is_empty(work.file("limited")));
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // pid (comm) state ppid ...: comm may hold spaces, so read after its closing bracket.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state;
        pid_t parent;
        if (rest >> state >> parent && parent == pid)
            children.push_back(pid_t(std::stol(name)));
    }
    return children;
}

// A worker killed after it wrote a row's thumbnail and before that row's glTF binary: the page
// says the row was not converted, and its thumbnail is gone with it. The first row's model gets
// a large material, so that its glTF binary (which holds the texture as a PNG) takes a while
// after its thumbnail; the workers are killed as soon as the thumbnail appears.
TEST_F(FailedWrites, AGalleryRowWhoseWorkerIsKilledLeavesNoFiles)
{
    Bytes modelBytes = readBytesFile(model(0));
    Result<ModelPtr> parsed = parse3do(modelBytes.data(), modelBytes.size());
    ASSERT_TRUE(parsed.ok) << parsed.problem.what;
    ModelPtr first = std::move(parsed.value);
    ASSERT_GT(first->numMaterials, 0);
    MatDesc big;
    big.num = 1;
    big.width = 1024;
    big.height = 1024;
    big.indices.resize(size_t(big.width) * big.height);
    uint32_t state = 7;
    for (unsigned char &index : big.indices) {
        state = state * 1664525u + 1013904223u;
        index = static_cast<unsigned char>(1 + (state >> 24) % 255);
    }
    for (int32_t m = 0; m < first->numMaterials; m++)
        ASSERT_TRUE(writeBytesFile(work.file(std::string("models/") + first->materials[m]), writeMAT(big)));

    const std::string out = work.file("out");
    const std::string thumbnail = out + "/" + stemOf(characterNames[0][0]) + ".png";
    RunOptions options;
    BackgroundProgram gallery({CONVERTER_PATH, "gallery", work.file("models"), out, "--jobs", "2"}, options);
    bool killed = false;
    for (int wait = 0; wait < 60000 && !killed; wait++) {
        if (fs::exists(thumbnail)) {
            for (pid_t worker : childrenOf(gallery.pid()))
                kill(worker, SIGKILL);
            killed = true;
        } else if (gallery.wait(0)) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(killed) << "the first thumbnail never appeared";
    std::optional<int> status = gallery.wait(120000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    Bytes pageBytes = readBytesFile(out + "/index.html");
    std::string page(pageBytes.begin(), pageBytes.end());
    std::string row = "<div class=\"name\">" + stemOf(characterNames[0][0]) + "</div>";
    ASSERT_NE(page.find(row + "<div class=\"failed\">not converted: its worker ended before it was converted"),
              std::string::npos)
        << page.substr(0, 3000);
    EXPECT_FALSE(fs::exists(thumbnail));
    EXPECT_FALSE(fs::exists(out + "/" + stemOf(characterNames[0][0]) + ".glb"));
    EXPECT_EQ(temporaryFiles(out), std::vector<std::string>());
}

}  // namespace
