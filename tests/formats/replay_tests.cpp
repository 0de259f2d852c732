// Every seed and regression input of the fuzz targets, through the same harness code the fuzzers
// run, under the sanitizer build and without the fuzzer. A reader that regresses on any input
// ever saved turns this red.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "gamefiles.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

struct Target {
    const char *name;  // folder name under fuzz/corpus and fuzz/regressions
    FuzzOutcome (*harness)(const unsigned char *data, size_t size);
};

// Names the case in test output.
void PrintTo(const Target &t, std::ostream *os)
{
    *os << t.name;
}

const Target targets[] = {
    {"3do", fuzz3do},
    {"mat", fuzzMAT},
    {"cmp", fuzzCMP},
    {"lab", fuzzLab},
    {"import", fuzzImport},
    {"labdir", fuzzLabDirectory},
    {"image", fuzzImage},
    {"webp", fuzzWebp},
    {"avif", fuzzAvif},
    {"facestructure", fuzzFaceStructure},
    {"carried", fuzzCarried},
    {"draco", fuzzDraco},
    {"dracoframes", fuzzDracoFrames},
};

std::vector<fs::path> filesIn(const fs::path &folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().filename() != "README.md")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Runs the harness on a copy of exactly the file's size, so that AddressSanitizer sees a read
// one byte past the end just as under the fuzzer.
FuzzOutcome replay(const Target &target, const fs::path &file)
{
    Bytes bytes = readBytesFile(file.string());
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
    if (!bytes.empty())
        memcpy(exact.get(), bytes.data(), bytes.size());
    return target.harness(exact.get(), bytes.size());
}

bool startsWith(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

class Replay : public ::testing::TestWithParam<Target> {};

}  // namespace

// Seeds named "valid-..." must be accepted and those named "refused-..." refused, so that the
// corpus keeps covering both sides of every reader; every seed must break no promise.
TEST_P(Replay, EverySeedKeepsTheReadersPromises)
{
    const Target &t = GetParam();
    std::vector<fs::path> seeds = filesIn(fs::path(QV_FUZZ_CORPUS) / t.name);
    ASSERT_GE(seeds.size(), 4u) << "seed corpus of " << t.name << " missing or nearly empty";
    size_t valid = 0;
    for (const fs::path &file : seeds) {
        std::string name = file.filename().string();
        SCOPED_TRACE(name);
        FuzzOutcome outcome = replay(t, file);
        EXPECT_EQ(outcome.violation, "");
        if (startsWith(name, "valid-")) {
            EXPECT_TRUE(outcome.accepted) << "a valid seed was refused";
            valid++;
        } else if (startsWith(name, "refused-")) {
            EXPECT_FALSE(outcome.accepted) << "a seed that must be refused was accepted";
        }
    }
    EXPECT_GE(valid, 1u);
}

TEST_P(Replay, EveryRegressionInputKeepsTheReadersPromises)
{
    const Target &t = GetParam();
    for (const fs::path &file : filesIn(fs::path(QV_FUZZ_REGRESSIONS) / t.name)) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(replay(t, file).violation, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(targets),
                         [](const ::testing::TestParamInfo<Target> &param) {
                             return std::string("fuzz_") + param.param.name;
                         });
