// Fault tests: the viewer switching models a thousand times without growing, and the real
// extractor on every prefix of a valid archive and in a working folder it cannot write to.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "gamefiles.h"
#include "glwindow.h"
#include "main.h"
#include "testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HAS_ASAN 1
#endif
#endif

#ifdef QV_HAS_ASAN
#include <sanitizer/lsan_interface.h>
// From the sanitizer runtime; GCC does not ship the header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace fs = std::filesystem;

namespace {

// Bytes the process holds from the heap right now, the GL driver's included.
size_t heapInUse()
{
#ifdef QV_HAS_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

Bytes text(const std::string &t)
{
    return Bytes(t.begin(), t.end());
}

Bytes indexRamp(size_t count, unsigned step)
{
    Bytes b;
    for (size_t i = 0; i < count; i++)
        b.push_back(static_cast<unsigned char>(i * step));
    return b;
}

// A square of two triangles, one per material, on a node with a child that places it again.
ModelDesc square(const std::vector<std::string> &materials)
{
    ModelDesc m;
    m.name = "square";
    m.materials = materials;
    MeshDesc mesh;
    mesh.name = "square";
    mesh.vertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    mesh.texVertices = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    int32_t last = int32_t(materials.size()) - 1;
    mesh.faces = {makeFace({0, 1, 2}, {0, 1, 2}, 0), makeFace({0, 2, 3}, {0, 2, 3}, last)};
    m.meshes = {mesh};
    NodeDesc root;
    root.name = "root";
    root.meshId = 0;
    root.childId = 1;
    NodeDesc child;
    child.name = "copy";
    child.meshId = 0;
    child.position = {0.5f, 0, 0};
    child.parentId = 0;
    m.nodes = {root, child};
    return m;
}

// Switches back to the working folder the test started in.
struct WorkingFolder {
    std::string before = fs::current_path().string();
    explicit WorkingFolder(const std::string &path) { fs::current_path(path); }
    ~WorkingFolder() { fs::current_path(before); }
};

}  // namespace

// A thousand switches between two models (and now and then to a model file that is missing),
// each drawn once, as menu picks would do. Every model, material, colormap and texture object of
// a switch must be gone by the next one: the heap may not grow, and LeakSanitizer must find
// nothing unreachable.
TEST(ViewerFault, ThousandModelSwitchesDoNotGrowTheHeap)
{
    TempDir dir;
    fs::create_directory(dir.file("models"));
    auto put = [&](const std::string &name, const Bytes &bytes) {
        ASSERT_TRUE(writeBytesFile(dir.file("models/" + name), bytes));
    };
    put("two.3do", write3do(square({"a.mat", "b.mat"})));
    put("one.3do", write3do(square({"c.mat"})));
    put("a.mat", writeMAT({2, 0, 8, 8, indexRamp(64, 3)}));
    put("b.mat", writeMAT({2, 1, 5, 3, indexRamp(15, 17)}));
    put("c.mat", writeMAT({2, 0, 16, 16, indexRamp(256, 1)}));
    std::array<colour, 256> palette{};
    for (size_t i = 0; i < 256; i++)
        palette[i] = {static_cast<unsigned char>(i), 40, static_cast<unsigned char>(255 - i)};
    put("day.cmp", writeCMP(palette));

    GlWindow window(64, 64);
    WorkingFolder in(dir.path());
    auto switchTo = [](int i) {
        if (i % 100 == 50)
            changeCurrentModel("missing.3do", "day.cmp");
        else
            changeCurrentModel(i % 2 ? "one.3do" : "two.3do", "day.cmp");
        display();
    };

    // The first switches fill the driver's caches; growth is measured from there on.
    for (int i = 0; i < 50; i++)
        switchTo(i);
    size_t before = heapInUse();
    for (int i = 0; i < 1000; i++)
        switchTo(i);
    size_t after = heapInUse();
    ASSERT_NE(currentModel, nullptr);
    EXPECT_EQ(currentModel->numMaterials, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // One leaked material name per switch would already be 5 KB; one texture object several.
    long long growth = static_cast<long long>(after) - static_cast<long long>(before);
    RecordProperty("heap_growth_bytes", std::to_string(growth));
    EXPECT_LT(growth, 4096) << "the heap grew by " << growth << " bytes over 1000 switches";

    deleteCurrentModel();
    EXPECT_EQ(currentModel, nullptr);
#ifdef QV_HAS_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see above)";
#endif
}

namespace {

bool isMatchingName(const std::string &name)
{
    return name.find(".3do") != std::string::npos || name.find(".mat") != std::string::npos ||
           name.find(".cmp") != std::string::npos;
}

std::string lastLine(const std::string &out)
{
    if (out.empty())
        return "";
    size_t end = out.size() - (out.back() == '\n' ? 1 : 0);
    size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return out.substr(start, end - start);
}

// The extractor's working folder is top/games/tools: "../.." is top, where the archive goes.
struct ExtractorTree {
    TempDir dir;
    std::string work = dir.path() + "/games/tools";
    ExtractorTree() { fs::create_directories(work); }
    std::string archive(int row) const { return dir.path() + "/DATA00" + std::to_string(row) + ".LAB"; }
};

}  // namespace

// Every prefix of a valid archive, cut anywhere from its header to its last byte, in its own
// folder tree: the extractor must end with a clean message and status, never crash, and leave
// only files that are whole members.
TEST(ExtractorFault, EveryPrefixOfAnArchiveEndsCleanly)
{
    ModelDesc model;
    model.materials = {"a.mat"};
    const std::vector<LabMember> members = {
        {"box.3do", write3do(model)},
        {"notes.txt", text("not extracted")},
        {"a.mat", writeMAT({2, 0, 2, 2, {0, 1, 2, 3}})},
        {"sky.cmp", indexRamp(48, 5)},
    };
    std::map<std::string, Bytes> memberData;
    for (const LabMember &m : members)
        if (isMatchingName(m.name))
            memberData[m.name] = m.data;
    const Bytes whole = writeLab(members);

    for (size_t len = 0; len <= whole.size(); len++) {
        SCOPED_TRACE("prefix of " + std::to_string(len) + " of " + std::to_string(whole.size()) +
                     " bytes");
        ExtractorTree tree;
        ASSERT_TRUE(writeBytesFile(tree.archive(0), Bytes(whole.begin(), whole.begin() + long(len))));
        // The other four archives are there, empty, so that a run that ends normally ends with
        // status 0.
        for (int row = 1; row < 5; row++)
            ASSERT_TRUE(writeBytesFile(tree.archive(row), writeLab({})));
        RunOptions options;
        options.cwd = tree.work;
        options.stdinMode = Stdin::empty;
        RunResult r = runProgram({QV_EXTRACTOR}, options);

        ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
        ASSERT_EQ(r.err, "");
        std::string last = lastLine(r.out);
        if (r.status == 0) {
            EXPECT_EQ(last, "Press enter to quit...");
            EXPECT_NE(r.out.find("Succesfully processed ../../DATA000.LAB\n"), std::string::npos)
                << r.out;
        } else {
            EXPECT_TRUE(last == "Did not copy a file correctly." ||
                        last.rfind("../../DATA000.LAB is damaged: ", 0) == 0)
                << r.out;
        }

        size_t files = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(tree.work)) {
            std::string name = e.path().filename().string();
            files++;
            auto member = memberData.find(name);
            ASSERT_NE(member, memberData.end()) << "left " << name << ", which is no member";
            EXPECT_EQ(readBytesFile(e.path().string()), member->second)
                << name << " was left half-written";
        }
        if (len == whole.size()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(files, memberData.size());
        }
    }
}

// The working folder allows no new file. Permission bits do not bind root, so as root the
// extractor runs as the unprivileged user nobody.
TEST(ExtractorFault, UnwritableWorkingFolderEndsWithTheMessage)
{
    ExtractorTree tree;
    ASSERT_TRUE(writeBytesFile(tree.archive(0), writeLab({{"notes.txt", text("skipped")},
                                                          {"box.3do", write3do(ModelDesc())}})));
    std::vector<std::string> argv = {QV_EXTRACTOR};
    if (geteuid() == 0) {
        const std::string setpriv = "/usr/bin/setpriv";
        if (access(setpriv.c_str(), X_OK) != 0)
            GTEST_SKIP() << "running as root without " << setpriv << " to drop to nobody";
        std::vector<std::string> asNobody = {setpriv, "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
        // nobody must reach the tree and the program.
        for (fs::path p = tree.work; p != fs::path(tree.dir.path()).parent_path(); p = p.parent_path())
            chmod(p.c_str(), 0755);
        chmod(tree.archive(0).c_str(), 0644);
        std::vector<std::string> probe = asNobody;
        probe.insert(probe.end(), {"/usr/bin/test", "-x", QV_EXTRACTOR, "-a", "-r", tree.archive(0)});
        if (runProgram(probe).status != 0)
            GTEST_SKIP() << "the user nobody cannot run " << QV_EXTRACTOR
                         << " or read the archive, so the folder's permission bits cannot be tried";
        asNobody.push_back(QV_EXTRACTOR);
        argv = asNobody;
    }
    ASSERT_EQ(chmod(tree.work.c_str(), 0555), 0);

    RunOptions options;
    options.cwd = tree.work;
    options.stdinMode = Stdin::empty;
    RunResult r = runProgram(argv, options);
    chmod(tree.work.c_str(), 0755);

    EXPECT_EQ(r.out, "Files: 2\nName Directory Size: " + std::to_string(18) +
                         "\nCould not create a file in readLab()\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(tree.work));
}

// The test runner itself: a program that leaves a child of its own running with the output pipes
// (a server it spawned) is waited for no longer than the timeout, not until that child lets go of
// the pipes.
TEST(RunProgramFault, AProgramThatLeavesAChildHoldingItsOutputEndsByTheTimeout)
{
    TempDir dir;
    const std::string marker = dir.file("child-ended");
    RunOptions options;
    options.timeoutSeconds = 3;
    RunResult r = runProgram(
        {"/bin/sh", "-c", "(sleep 30; touch '" + marker + "') & echo started; exit 3"}, options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "started\n");
    // The child was still running when the result came back.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The test runner's environment: every test, and every program it starts, gets the options of
// the three sanitizers (the suppressions, leak checks, and stack traces of undefined behaviour).
// Run by hand, outside CTest, a test program has none of them.
TEST(RunProgramFault, EveryTestGetsTheSanitizersOptions)
{
    if (!getenv("LSAN_OPTIONS") && !getenv("ASAN_OPTIONS") && !getenv("UBSAN_OPTIONS"))
        GTEST_SKIP() << "not started by CTest";
    const struct {
        const char *variable, *option;
    } expected[] = {{"LSAN_OPTIONS", "suppressions="},
                    {"ASAN_OPTIONS", "detect_leaks=1"},
                    {"UBSAN_OPTIONS", "print_stacktrace=1"}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.variable);
        const char *value = getenv(e.variable);
        ASSERT_NE(value, nullptr);
        EXPECT_NE(std::string(value).find(e.option), std::string::npos) << value;
        RunResult r = runProgram({"/bin/sh", "-c", std::string("printf %s \"$") + e.variable + "\""});
        EXPECT_EQ(r.out, value);
    }
}
