// The test runner's retry of wine's failed starts: a start under the wine loader that ends with
// status 1 and writes nothing is made again, at most twice, and each retry is logged; anything
// else is taken as it comes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bytes.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A stand-in for the wine loader: fails silently with status 1 for its first `failures` starts
// (counted in a file beside it), then prints its arguments and ends with status 0.
std::string fakeWine(const TempDir &dir, int failures)
{
    std::string script = "#!/bin/sh\n"
                         "n=$(cat '" + dir.file("count") + "' 2>/dev/null || echo 0)\n"
                         "echo $((n + 1)) >'" + dir.file("count") + "'\n"
                         "if [ \"$n\" -lt " + std::to_string(failures) + " ]; then exit 1; fi\n"
                         "echo \"ran $*\"\n";
    std::string path = dir.file("wine");
    EXPECT_TRUE(writeBytesFile(path, Bytes(script.begin(), script.end())));
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
}

struct WineEnvironment {
    WineEnvironment(const std::string &wine, const std::string &log)
    {
        setenv("QV_WINDOWS_BUILD", "/nonexistent", 1);
        setenv("QV_WINE", wine.c_str(), 1);
        setenv("QV_WINE_RETRIES", log.c_str(), 1);
    }
    ~WineEnvironment()
    {
        unsetenv("QV_WINDOWS_BUILD");
        unsetenv("QV_WINE");
        unsetenv("QV_WINE_RETRIES");
    }
};

TEST(TestRunner, RetriesSilentStatusOneStartsUnderWineAtMostTwiceAndLogsEach)
{
    struct Case {
        int failures;      // silent failed starts before the loader runs the program
        int status;        // what the test gets
        std::string out;
        int logged;        // retries logged
    };
    const Case cases[] = {
        {0, 0, "ran prog.exe a\n", 0},
        {1, 0, "ran prog.exe a\n", 1},
        {2, 0, "ran prog.exe a\n", 2},
        {3, 1, "", 2},  // wine's failure three times over is the test's failure
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failures);
        TempDir dir;
        std::string wine = fakeWine(dir, c.failures);
        WineEnvironment env(wine, dir.file("retries.log"));
        RunResult r = runProgram({wine, "prog.exe", "a"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        std::string log = fileText(dir.file("retries.log"));
        std::string expected;
        for (int i = 0; i < c.logged; i++)
            expected += "retried: " + wine + " prog.exe a\n";
        EXPECT_EQ(log, expected);
    }
}

TEST(TestRunner, TakesOtherEndingsAndOtherProgramsAsTheyCome)
{
    TempDir dir;
    std::string wine = fakeWine(dir, 5);
    WineEnvironment env(wine, dir.file("retries.log"));
    // A status 1 with a line, or with output alone, is the program's own answer.
    for (const char *body : {"echo no >&2", "echo no"}) {
        std::string script = "#!/bin/sh\necho x >>'" + dir.file("said") + "'\n" + body + "\nexit 1\n";
        ASSERT_TRUE(writeBytesFile(dir.file("saying"), Bytes(script.begin(), script.end())));
        ASSERT_EQ(chmod(dir.file("saying").c_str(), 0755), 0);
        setenv("QV_WINE", dir.file("saying").c_str(), 1);
        RunResult said = runProgram({dir.file("saying"), "prog.exe"});
        EXPECT_EQ(said.status, 1);
        EXPECT_EQ(said.out + said.err, "no\n");
        EXPECT_EQ(fileText(dir.file("said")), "x\n");
        fs::remove(dir.file("said"));
    }
    setenv("QV_WINE", wine.c_str(), 1);
    // A program not started through the wine loader is never started again.
    RunResult linux = runProgram({"/bin/sh", "-c", "echo x >>'" + dir.file("starts") + "'; exit 1"});
    EXPECT_EQ(linux.status, 1);
    EXPECT_EQ(fileText(dir.file("starts")), "x\n");
    EXPECT_EQ(fileText(dir.file("retries.log")), "");
}

TEST(TestRunner, NoRetryWhenTheLinuxProgramsAreUnderTest)
{
    TempDir dir;
    std::string wine = fakeWine(dir, 1);
    setenv("QV_WINE", wine.c_str(), 1);
    RunResult r = runProgram({wine, "prog.exe"});
    unsetenv("QV_WINE");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fileText(dir.file("count")), "1\n");
}

}  // namespace
