// The converter program run as a user runs it: its command line, statuses and messages, and the
// info command, on files made by the format writer in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Runs the converter as a program of its own for each check and compares its exit status, standard
// output and standard error with what is expected. smallModel() is the shared fixture: tests store
// it with write3do() in a TempDir, pass the path through runConverter(), and the info tests match
// the printed text or JSON against the values set there. A change to the fixture therefore has to
// be carried into the expected strings. Status 0 stands for success, 2 for a wrong command line
// and 1 for a model that cannot be used.
const std::string converter = CONVERTER_PATH;

// The program's own name goes in front of args, so an empty list runs the converter with no
// arguments at all, which the "no command given" case relies on.
RunResult runConverter(const std::vector<std::string> &args, const std::string &cwd = "")
{
    std::vector<std::string> argv = {converter};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = cwd;
    return runProgram(argv, options);
}

// A model of two meshes over five nodes: a root with two children, the second with a child of
// its own, and a fifth node that no link reaches.
ModelDesc smallModel()
{
    ModelDesc m;
    m.name = "tester";
    m.materials = {"skin.mat", "cloth.mat"};
    MeshDesc quad;
    quad.name = "quad";
    quad.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    quad.texVertices = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    quad.faces = {makeFace({0, 1, 2, 3}, {0, 1, 2, 3}, 0)};
    MeshDesc tri;
    tri.name = "tri";
    tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.texVertices = {{0, 0}, {4, 0}, {0, 4}};
    // The meshes differ in every count (4 vertices and 1 face against 3 and 2), so swapped meshes
    // or swapped counts show up in the output.
    tri.faces = {makeFace({0, 1, 2}, {0, 1, 2}, 1), makeFace({2, 1, 0}, {2, 1, 0}, 0)};
    m.meshes = {quad, tri};
    // After the name come the mesh, the first child and the next sibling, with -1 for none: root
    // has mesh 0 and child 1, arm has mesh 1, no child and sibling 2.
    NodeDesc root = makeNode("root", 0, 1);
    NodeDesc arm = makeNode("arm", 1, -1, 2);
    arm.parentId = 0;
    arm.position = {0.5f, 0, 0.25f};
    arm.yaw = 30;
    NodeDesc leg = makeNode("leg", -1, 3);
    leg.parentId = 0;
    leg.pitch = -45;
    leg.roll = 12.5f;
    NodeDesc foot = makeNode("foot", 1);
    foot.parentId = 2;
    foot.pivot = {0.1f, 0.2f, -0.3f};
    NodeDesc stray = makeNode("stray", 0);
    // Links are positions in this list, so its order is part of the tree: foot's parent 2 is leg,
    // and moving an entry would relink the nodes.
    m.nodes = {root, arm, leg, foot, stray};
    return m;
}

TEST(ConverterCommandLine, HelpOfTheProgramAndOfEveryCommand)
{
    RunResult r = runConverter({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage: converter COMMAND"), std::string::npos) << r.out;
    for (const char *command : {"info"}) {
        // The spaces on both sides match the command's entry in the list, not the same letters
        // inside another word.
        EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
        RunResult c = runConverter({command, "--help"});
        EXPECT_EQ(c.status, 0) << command;
        EXPECT_EQ(c.err, "") << command;
        EXPECT_EQ(c.out.find(std::string("Usage: converter ") + command), 0u) << c.out;
    }
}

TEST(ConverterCommandLine, WrongCommandLinesEndWithStatus2AndTheUsage)
{
    TempDir dir;
    // The model is valid, so the cases that name it can fail only because of their arguments.
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(smallModel())));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "converter: no command given\n"},
        {{"frobnicate"}, "converter: unknown command 'frobnicate'\n"},
        {{"info"}, "converter: info takes one model file\n"},
        {{"info", dir.file("m.3do"), dir.file("m.3do")}, "converter: info takes one model file\n"},
        {{"info", dir.file("m.3do"), "--yaml"}, "converter: unknown option --yaml\n"},
        {{"info", dir.file("m.3do"), "--json=yes"}, "converter: option --json takes no value\n"},
    };
    for (const Case &c : cases) {
        RunResult r = runConverter(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        // Position 0 means the message comes first; the usage text may follow it.
        EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: converter"), std::string::npos) << r.err;
    }
}

TEST(ConverterInfo, TextListsMaterialsMeshesAndTheNodeTreeByDepth)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(smallModel())));
    RunResult r = runConverter({"info", dir.file("m.3do")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each level of depth adds two spaces to the first two, so foot at depth 2 is indented by six.
    // The number before a name is the node's index in the file.
    EXPECT_EQ(r.out,
              "model: tester\n"
              "materials: 2\n"
              "  0 skin.mat\n"
              "  1 cloth.mat\n"
              "meshes: 2\n"
              "  0 quad: 4 vertices, 4 texture vertices, 1 faces\n"
              "  1 tri: 3 vertices, 3 texture vertices, 2 faces\n"
              "nodes: 5\n"
              "  0 root: mesh 0 (quad), position (0, 0, 0), yaw 0, pitch 0, roll 0, pivot (0, 0, 0)\n"
              "    1 arm: mesh 1 (tri), position (0.5, 0, 0.25), yaw 30, pitch 0, roll 0, pivot (0, 0, 0)\n"
              "    2 leg: no mesh, position (0, 0, 0), yaw 0, pitch -45, roll 12.5, pivot (0, 0, 0)\n"
              "      3 foot: mesh 1 (tri), position (0, 0, 0), yaw 0, pitch 0, roll 0, pivot (0.1, 0.2, -0.3)\n"
              "nodes not drawn: 1\n"
              "  4 stray: mesh 0 (quad), position (0, 0, 0), yaw 0, pitch 0, roll 0, pivot (0, 0, 0)\n");
}

TEST(ConverterInfo, JsonHoldsEveryFieldInFileOrder)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(smallModel())));
    RunResult r = runConverter({"info", "--json", dir.file("m.3do")});
    // A failed run has to stop the test here, because parsing output that is not JSON throws.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["name"], "tester");
    EXPECT_EQ(doc["materials"], nlohmann::json::array({"skin.mat", "cloth.mat"}));
    ASSERT_EQ(doc["meshes"].size(), 2u);
    EXPECT_EQ(doc["meshes"][1], nlohmann::json::parse(
                                    R"({"name":"tri","vertices":3,"textureVertices":3,"faces":2})"));
    ASSERT_EQ(doc["nodes"].size(), 5u);
    const char *names[] = {"root", "arm", "leg", "foot", "stray"};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(doc["nodes"][i]["name"], names[i]);
    // Comparing the whole object also catches a missing or an extra field. The pivot matches only
    // if the float is written in its short form: 0.1f widened to double is about 0.1000000015,
    // which is not equal to 0.1.
    EXPECT_EQ(doc["nodes"][3], nlohmann::json::parse(R"({"name":"foot","mesh":1,"parent":2,
        "child":-1,"sibling":-1,"depth":2,"position":[0,0,0],"pivot":[0.1,0.2,-0.3],
        "yaw":0,"pitch":0,"roll":0})"));
    EXPECT_EQ(doc["nodes"][1]["position"], nlohmann::json::parse("[0.5,0,0.25]"));
    EXPECT_EQ(doc["nodes"][1]["yaw"], 30.0);
    EXPECT_EQ(doc["nodes"][2]["pitch"], -45.0);
    EXPECT_EQ(doc["nodes"][2]["roll"], 12.5);
    EXPECT_EQ(doc["nodes"][0]["depth"], 0);
    EXPECT_EQ(doc["nodes"][2]["depth"], 1);
    // A node outside the tree has a null depth, which keeps it apart from the root's depth 0.
    EXPECT_TRUE(doc["nodes"][4]["depth"].is_null());
    EXPECT_EQ(doc["nodes"][4]["mesh"], 0);
    EXPECT_EQ(doc["nodes"][2]["mesh"], -1);
}

TEST(ConverterInfo, MissingOrDamagedModelGivesOneLineAndStatus1)
{
    TempDir dir;
    Bytes model = write3do(smallModel());
    // The copy takes the first 100 bytes, so the written model must be at least that long, and
    // longer for the file to be cut at all.
    ASSERT_TRUE(writeBytesFile(dir.file("cut.3do"), Bytes(model.begin(), model.begin() + 100)));
    ModelDesc geosets = smallModel();
    geosets.geosets = 2;
    ASSERT_TRUE(writeBytesFile(dir.file("two.3do"), write3do(geosets)));
    // On Linux a folder can be opened for reading and fails only at the read, hence "cannot read"
    // here and "cannot open" for the missing file.
    fs::create_directory(dir.file("folder.3do"));
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir.file("none.3do"), "cannot open: No such file or directory"},
        {dir.file("folder.3do"), "cannot read: Is a directory"},
        {dir.file("two.3do"), "Found more than one geoset!"},
        {dir.file("cut.3do"), "damaged model file: "},
    };
    for (const Case &c : cases) {
        RunResult r = runConverter({"info", c.path});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        // Only the start is compared, which leaves room for the detail that follows "damaged model
        // file: ".
        EXPECT_EQ(r.err.find("converter: " + c.path + ": " + c.message), 0u) << r.err;
        // Exactly one newline means that no usage text follows, unlike the errors with status 2.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
