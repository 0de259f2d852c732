// The converter program run as a user runs it: its command line, statuses and messages, the info
// and png commands, and what every command does with missing and damaged input, on files made by
// the format writer in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "dracofixtures.h"
#include "fixtures.h"
#include "gamefiles.h"
#include "imagewrite.h"
#include "nodeextras.h"
#include "pngread.h"
#include "readcmp.h"
#include "readmat.h"
#include "samplemodels.h"
#include "testsupport.h"
#include "texture.h"

namespace fs = std::filesystem;

namespace {

// Runs the converter as a child process on files made in temporary folders and checks its exit
// status, its two output streams and the files it leaves. A model, material or colormap
// description is turned into bytes by write3do, writeMAT or writeCMP and saved in a TempDir. The
// program then runs through runConverter or BothBuilds::run, and its result is read back as PNG,
// JSON or plain bytes. Each test makes its own folder, so the tests can run in any order or side
// by side. The comparisons of two builds skip themselves unless windowsPrograms() holds.
const std::string converter = CONVERTER_PATH;

// The sample files in a folder of their own, and the converter of either build run in it.
struct BothBuilds {
    TempDir dir;
    // These are the leading words of a command line, to which run() adds the arguments. The Linux
    // one is the program's path alone, the other is whatever programCommand puts before and around
    // it. GCC predefines linux as a macro in its GNU dialects on Linux, so this name needs a
    // strict -std=c++ mode.
    const std::vector<std::string> linux = {converter}, windows = programCommand(converter);

    BothBuilds()
    {
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed write
        // is only recorded and the test goes on with the other files.
        for (const SampleFile &f : makeSampleFiles())
            EXPECT_TRUE(writeBytesFile(dir.file(f.name), f.bytes));
    }
    // The program runs with the sample folder as its working directory, so callers pass plain
    // relative names. Both builds thus get the same arguments, and a path repeated in a message or
    // written into an output reads the same from both.
    RunResult run(const std::vector<std::string> &program, const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = program;
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = dir.path();
        return runProgram(argv, options);
    }
};

// The Windows build against the Linux one on sample models: info (text and JSON) says the same
// in text mode, with "\r\n" line ends; gltf writes the same bytes in both forms; render draws
// the same picture (under wine its bitmap context draws with the same Mesa as the Linux
// program's).
TEST(ConverterProgram, WindowsBuildWritesWhatTheLinuxBuildWrites)
{
    // GTEST_SKIP returns from the test body, so it stands before BothBuilds, which would write the
    // whole sample set first.
    if (!windowsPrograms())
        GTEST_SKIP() << "compares the Windows build with the Linux one; QV_WINDOWS_BUILD is not set";
    BothBuilds both;
    const TempDir &dir = both.dir;
    const std::vector<std::string> &linux = both.linux, &windows = both.windows;
    // The builds write the same file names into two folders. Names that the export derives from
    // the output's stem, such as those of the pictures beside a .gltf, therefore agree, and the
    // two listings can be compared key by key.
    fs::create_directories(dir.file("linux"));
    fs::create_directories(dir.file("windows"));
    // A row holds the model's file name first and its colormap's second. The highest row taken is
    // 75, so the table must keep at least 76 rows.
    for (const char *const *row : {characterNames[0], characterNames[33], characterNames[75]}) {
        const std::string model = row[0], cmp = row[1];
        SCOPED_TRACE(model);
        // Only the first list spells out its type. The loop's element type is deduced from it, and
        // the second pair of braces is converted to that type.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"info", model}, {"info", model, "--json"}}) {
            RunResult l = both.run(linux, args), w = both.run(windows, args);
            EXPECT_EQ(l.status, 0);
            EXPECT_EQ(w.status, 0);
            // Without this check, two builds that both printed nothing would pass the comparison
            // below.
            EXPECT_FALSE(l.out.empty());
            EXPECT_EQ(w.out, programText(l.out));
            EXPECT_EQ(w.err, "");
        }
        // Cuts the four characters of the ".3do" ending: a 15-character name such as
        // ranger_vell.3do leaves the 11 of ranger_vell.
        const std::string stem = model.substr(0, model.size() - 4);
        for (const std::string &out : {stem + ".glb", stem + ".gltf", stem + ".png"}) {
            // The output's ending picks the command here: .png goes to render, the other two go to
            // gltf, which itself chooses the binary or the JSON form by the ending.
            const std::string command = out == stem + ".png" ? "render" : "gltf";
            RunResult l = both.run(linux, {command, model, cmp, "linux/" + out});
            RunResult w = both.run(windows, {command, model, cmp, "windows/" + out});
            EXPECT_EQ(l.status, 0) << l.out << l.err;
            EXPECT_EQ(w.status, 0) << w.out << w.err;
        }
    }
    // Every file of each output, the .bin and the textures beside a .gltf included.
    std::map<std::string, Bytes> linuxFiles = filesByName(dir.file("linux"));
    std::map<std::string, Bytes> windowsFiles = filesByName(dir.file("windows"));
    // Three models with three outputs each should give at least nine names, so this bound only
    // catches empty or nearly empty listings, which would compare equal.
    EXPECT_GT(linuxFiles.size(), 3u);
    EXPECT_TRUE(linuxFiles == windowsFiles) << linuxFiles.size() << " files from Linux, "
                                            << windowsFiles.size() << " from Windows";
}

// The Windows import against the Linux one: every sample model exported by the Linux converter
// and imported by both writes the same files byte for byte; so does a .gltf whose texture is a
// picture of thousands of colours, which the import decodes (a JPEG with libjpeg-turbo, a lossy
// WebP with libwebp, lossy AVIFs of 8 and 10 bits with 4:2:0 chroma with libavif and dav1d) and
// reduces to one palette with libimagequant (all built for Windows from Debian's sources); and so
// does a Draco-compressed box, decoded by each build's converter-draco with its own libdraco.
TEST(ConverterProgram, WindowsImportWritesWhatTheLinuxImportWrites)
{
    if (!windowsPrograms())
        GTEST_SKIP() << "compares the Windows build with the Linux one; QV_WINDOWS_BUILD is not set";
    BothBuilds both;
    const TempDir &dir = both.dir;
    const std::vector<std::string> &linux = both.linux, &windows = both.windows;
    std::vector<std::string> inputs;
    for (int i = 0; i < numCharacters; i++) {
        const std::string model = characterNames[i][0], cmp = characterNames[i][1];
        const std::string glb = model.substr(0, model.size() - 4) + ".glb";
        // The Linux build alone makes the .glb files, so both imports below start from the same
        // bytes and a difference can only come from the import.
        RunResult e = both.run(linux, {"gltf", model, cmp, glb});
        ASSERT_EQ(e.status, 0) << model << ": " << e.err;
        inputs.push_back(glb);
    }
    // The first model as .gltf, its first texture replaced by a picture of a colour ramp, once
    // in each kind.
    const int side = 96;
    std::vector<unsigned char> rgb, rgba;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            // The red and green steps are over 2 per column and row, so no two of the 96 x 96 =
            // 9216 pixels share a colour before the lossy coding. Column 95 gives 95 * 255 / 96 =
            // 252, and blue wraps: x = y = 20 gives 400 mod 256 = 144.
            unsigned char r = (unsigned char)(x * 255 / side), g = (unsigned char)(y * 255 / side),
                          b = (unsigned char)((x * y) % 256);
            rgb.insert(rgb.end(), {r, g, b});
            rgba.insert(rgba.end(), {r, g, b, 255});
        }
    // The part of each name before the dot becomes a folder, a .gltf name and later the output
    // folder of the import. These stems must therefore differ from one another and from the stems
    // of the sample models and the box, or one import would write over another.
    const std::pair<std::string, Bytes> pictures[] = {
        {"ramp.jpg", jpegBytes(side, side, rgb)},
        {"webpramp.webp", webpBytes(side, side, rgba, false, 80)},
        {"aviframp.avif", avifBytes(side, side, rgba, false, false, 70)},
        {"avif10ramp.avif", avifBytes(side, side, rgba, false, false, 70, 10)},
    };
    std::vector<std::string> ramps;
    for (const auto &picture : pictures) {
        const std::string stem = fs::path(picture.first).stem().string();
        fs::create_directories(dir.file(stem));
        const std::string gltfName = stem + "/" + stem + ".gltf";
        RunResult e = both.run(linux, {"gltf", characterNames[0][0], characterNames[0][1], gltfName});
        ASSERT_EQ(e.status, 0) << e.err;
        Bytes gltfBytes = readBytesFile(dir.file(gltfName));
        nlohmann::json gltf = nlohmann::json::parse(gltfBytes.begin(), gltfBytes.end());
        ASSERT_FALSE(gltf["images"].empty());
        // Assigning a new object drops whatever the export said about the first image and leaves
        // only the uri. A relative uri is resolved from the .gltf's own folder, which is why the
        // picture is written into that folder next.
        gltf["images"][0] = {{"uri", picture.first}};
        ASSERT_TRUE(writeBytesFile(dir.file(stem + "/" + picture.first), picture.second));
        // Without the colormap the export carries, which the picture would otherwise map into.
        for (nlohmann::json &node : gltf["nodes"])
            if (node.contains("extras")) {
                // values is an object of its own, so erasing from it changes nothing in the
                // document until setNodeValues writes it back. Erasing a key that is not there
                // does nothing.
                nlohmann::json values = nodeValues(node);
                values.erase("colormap");
                setNodeValues(node, values);
            }
        std::string json = gltf.dump();
        ASSERT_TRUE(writeBytesFile(dir.file(gltfName), Bytes(json.begin(), json.end())));
        inputs.push_back(gltfName);
        // The ramps are in both lists: inputs drives the comparison of the builds, ramps the last
        // loop, which checks that the palette was reduced.
        ramps.push_back(gltfName);
    }
    // A box compressed with Draco, which each build decodes through its own decoder program.
    Bytes box = dracoBoxStream(14);
    // The point count is read from the compressed stream instead of being written as a number, so
    // the .glb stays in step with the box if the fixture changes.
    ASSERT_TRUE(writeBytesFile(dir.file("box.glb"), dracoGlb(box, 4, dracoPointCount(box), 0, true)));
    inputs.push_back("box.glb");

    for (const std::string &input : inputs) {
        SCOPED_TRACE(input);
        std::string stem = fs::path(input).stem().string();
        // Both imports are given the same input path and output folders that differ only in their
        // first part. An ASSERT on either status ends the whole test, because the comparison of
        // files below has no meaning after a failed import.
        RunResult l = both.run(linux, {"import", input, "linux/" + stem});
        RunResult w = both.run(windows, {"import", input, "windows/" + stem});
        ASSERT_EQ(l.status, 0) << l.err;
        ASSERT_EQ(w.status, 0) << w.err;
        // Every picture was read (none left its material in the base colour).
        EXPECT_EQ(l.err.find("base colour"), std::string::npos) << l.err;
        EXPECT_EQ(w.out, programText(l.out));
        // A successful import may still write to its error stream, as the ramps do when their
        // colours are reduced. The two error texts are therefore compared with each other and not
        // with an empty string.
        EXPECT_EQ(w.err, programText(l.err));
        std::map<std::string, Bytes> linuxFiles = filesByName(dir.file("linux/" + stem));
        std::map<std::string, Bytes> windowsFiles = filesByName(dir.file("windows/" + stem));
        // Guards the equality below against two folders that are equal because next to nothing was
        // written.
        EXPECT_GE(linuxFiles.size(), 3u);
        EXPECT_TRUE(linuxFiles == windowsFiles) << linuxFiles.size() << " files from Linux, "
                                                << windowsFiles.size() << " from Windows";
    }
    // Each ramp really went through the palette reduction: the import said so.
    for (const std::string &ramp : ramps) {
        // The messages of the first loop were not kept, so the ramp is imported again, into a
        // folder of its own. The Linux build is enough, since the loop above compared the messages
        // of both builds.
        RunResult again = both.run(linux, {"import", ramp, "again-" + fs::path(ramp).stem().string()});
        EXPECT_NE(again.err.find("reduced to 255"), std::string::npos) << ramp << ": " << again.err;
    }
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
    // The lists given to makeFace are vertex indices and texture vertex indices, and the last
    // number is the material. The quad uses material 0 and the triangle mesh uses both, its second
    // face running through the same corners in reverse.
    quad.faces = {makeFace({0, 1, 2, 3}, {0, 1, 2, 3}, 0)};
    MeshDesc tri;
    tri.name = "tri";
    tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.texVertices = {{0, 0}, {4, 0}, {0, 4}};
    tri.faces = {makeFace({0, 1, 2}, {0, 1, 2}, 1), makeFace({2, 1, 0}, {2, 1, 0}, 0)};
    m.meshes = {quad, tri};
    // After the name, makeNode takes the mesh, the first child and the next sibling as indices,
    // with -1 for none. These count positions in m.nodes below, so a change of that order means
    // changing the links, the parentId values and the expected texts of the tests that use this
    // model.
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
    // These three numbers have no exact single-precision form: 0.1f widened to double is about
    // 0.1000000015. The info tests expect 0.1, 0.2 and -0.3 all the same, so they also check that
    // the program prints the short decimal.
    foot.pivot = {0.1f, 0.2f, -0.3f};
    // No child or sibling index leads to this node. The text form must list it under the nodes not
    // drawn, and the JSON form must give it a null depth.
    NodeDesc stray = makeNode("stray", 0);
    m.nodes = {root, arm, leg, foot, stray};
    return m;
}

TEST(ConverterCommandLine, HelpOfTheProgramAndOfEveryCommand)
{
    RunResult r = runConverter({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage: converter COMMAND"), std::string::npos) << r.out;
    for (const char *command : {"info", "png", "gltf", "render", "gallery"}) {
        // The two spaces before the name and the one after it match a row of the command list, and
        // not a mention of the word elsewhere in the help.
        EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
        RunResult c = runConverter({command, "--help"});
        EXPECT_EQ(c.status, 0) << command;
        EXPECT_EQ(c.err, "") << command;
        // A find result of 0 means the text starts with this string. It is the usual way in these
        // tests to check a beginning while leaving the rest free.
        EXPECT_EQ(c.out.find(std::string("Usage: converter ") + command), 0u) << c.out;
    }
}

TEST(ConverterCommandLine, VersionIsOneLineWithTheProjectVersion)
{
    RunResult r = runConverter({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("converter ") + QV_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    // Only on its own: with anything after it, it is no command.
    RunResult extra = runConverter({"--version", "info"});
    // Status 2 stands for a wrong command line, and status 1 for a command that was understood but
    // failed on its files.
    EXPECT_EQ(extra.status, 2);
    EXPECT_EQ(extra.out, "");
}

TEST(ConverterCommandLine, WrongCommandLinesEndWithStatus2AndTheUsage)
{
    TempDir dir;
    // The model exists and is valid, so status 2 in the cases that name it can only come from the
    // command line. With an unreadable file, a wrong option could hide behind status 1.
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
        // The message must come first on the error stream and the usage after it. Only the
        // beginning is compared, so the wording of the usage can change without touching the
        // table.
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
    // The whole text is compared, spaces included. A node is indented by two spaces plus two for
    // each level of depth, so root has two, arm and leg four and foot six. The number before a
    // name is the node's index in the file, not its place in the listing, and the count is
    // followed by "faces" even when it is 1.
    EXPECT_EQ(
        r.out,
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
    // The option stands before the file here and after it in other tests, so both orders are
    // covered.
    RunResult r = runConverter({"info", "--json", dir.file("m.3do")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["name"], "tester");
    EXPECT_EQ(doc["materials"], nlohmann::json::array({"skin.mat", "cloth.mat"}));
    ASSERT_EQ(doc["meshes"].size(), 2u);
    // Comparing parsed values makes the order of keys and the spacing irrelevant. Numbers compare
    // by value, so an expected 0 also matches 0.0 in the output.
    EXPECT_EQ(
        doc["meshes"][1],
        nlohmann::json::parse(R"({"name":"tri","vertices":3,"textureVertices":3,"faces":2})"));
    ASSERT_EQ(doc["nodes"].size(), 5u);
    const char *names[] = {"root", "arm", "leg", "foot", "stray"};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(doc["nodes"][i]["name"], names[i]);
    EXPECT_EQ(doc["nodes"][3], nlohmann::json::parse(R"({"name":"foot","mesh":1,"parent":2,
        "child":-1,"sibling":-1,"depth":2,"position":[0,0,0],"pivot":[0.1,0.2,-0.3],
        "yaw":0,"pitch":0,"roll":0})"));
    EXPECT_EQ(doc["nodes"][1]["position"], nlohmann::json::parse("[0.5,0,0.25]"));
    EXPECT_EQ(doc["nodes"][1]["yaw"], 30.0);
    EXPECT_EQ(doc["nodes"][2]["pitch"], -45.0);
    EXPECT_EQ(doc["nodes"][2]["roll"], 12.5);
    EXPECT_EQ(doc["nodes"][0]["depth"], 0);
    EXPECT_EQ(doc["nodes"][2]["depth"], 1);
    // Null sets a node that no link reaches apart from the root, whose depth is the valid number
    // 0.
    EXPECT_TRUE(doc["nodes"][4]["depth"].is_null());
    EXPECT_EQ(doc["nodes"][4]["mesh"], 0);
    // A node without a mesh is written as -1, since 0 is a real mesh index, as the stray node
    // above shows.
    EXPECT_EQ(doc["nodes"][2]["mesh"], -1);
}

TEST(ConverterInfo, TextEscapesControlBytesOfNamesAndJsonKeepsThem)
{
    TempDir dir;
    ModelDesc m = smallModel();
    // The name holds an escape byte followed by [2J, which makes a terminal clear its screen when
    // printed raw. The text form must show the byte as the four characters \x1B, while a JSON
    // reader must get the original byte back.
    m.nodes[0].name = "r\x1b[2Jt";
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(m)));
    RunResult text = runConverter({"info", dir.file("m.3do")});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  0 r\\x1B[2Jt: mesh 0"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    RunResult json = runConverter({"info", dir.file("m.3do"), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["nodes"][0]["name"], "r\x1b[2Jt");
}

// Names that are not UTF-8 keep their exact bytes beside the text, so that two of them stay
// apart: \xE9.mat and \xE8.mat both read "\uFFFD.mat" as JSON text.
TEST(ConverterJson, NamesThatAreNotUtf8KeepTheirBytes)
{
    TempDir dir;
    ModelDesc m = smallModel();
    // A \x escape in C++ takes in all the hex digits that follow it. The dot ends it here, but a
    // name going on with a letter from a to f would need its literal split in two.
    m.materials = {"\xE9.mat", "cloth.mat", "\xE8.mat"};
    m.nodes[1].name = "arm\xFF";
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(m)));
    RunResult info = runConverter({"info", dir.file("m.3do"), "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    nlohmann::json doc = nlohmann::json::parse(info.out);
    EXPECT_EQ(doc["materials"], nlohmann::json::array({"\xEF\xBF\xBD.mat", "cloth.mat", "\xEF\xBF\xBD.mat"}));
    // This array runs parallel to materials, with null where the text is already exact. The hex
    // digits are the bytes of the name: e9 is the odd byte and 2e 6d 61 74 is ".mat".
    EXPECT_EQ(doc["materialBytes"], nlohmann::json::parse(R"(["e92e6d6174", null, "e82e6d6174"])"));
    EXPECT_EQ(doc["nodes"][1]["name"], "arm\xEF\xBF\xBD");
    EXPECT_EQ(doc["nodes"][1]["nameBytes"], "61726dff");
    // The extra field appears only where a name is not valid UTF-8, so its absence tells a reader
    // that the text is complete.
    EXPECT_FALSE(doc["nodes"][0].contains("nameBytes"));
    EXPECT_FALSE(doc.contains("nameBytes"));

    // UTF-8 names (here "tête") are text alone, as before.
    m.materials = {"t\xC3\xAAte.mat", "cloth.mat"};
    m.nodes[1].name = "arm";
    ASSERT_TRUE(writeBytesFile(dir.file("u.3do"), write3do(m)));
    info = runConverter({"info", dir.file("u.3do"), "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    doc = nlohmann::json::parse(info.out);
    EXPECT_EQ(doc["materials"], nlohmann::json::array({"t\xC3\xAAte.mat", "cloth.mat"}));
    EXPECT_FALSE(doc.contains("materialBytes"));

    // The list command follows the same rule, but here the bytes stand inside each member's own
    // object, so there is no parallel array and no null.
    ASSERT_TRUE(writeBytesFile(dir.file("N.LAB"), writeLab({{"\xE9.mat", Bytes(4, 1)},
                                                             {"\xE8.mat", Bytes(4, 2)},
                                                             {"t\xC3\xAAte.mat", Bytes(4, 3)}})));
    RunResult list = runConverter({"list", dir.file("N.LAB"), "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    nlohmann::json members = nlohmann::json::parse(list.out)["members"];
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0]["name"], "\xEF\xBF\xBD.mat");
    EXPECT_EQ(members[0]["nameBytes"], "e92e6d6174");
    EXPECT_EQ(members[1]["nameBytes"], "e82e6d6174");
    EXPECT_EQ(members[2]["name"], "t\xC3\xAAte.mat");
    EXPECT_FALSE(members[2].contains("nameBytes"));
}

TEST(ConverterInfo, MissingOrDamagedModelGivesOneLineAndStatus1)
{
    TempDir dir;
    Bytes model = write3do(smallModel());
    // The cut needs a model of at least 100 bytes. The expected message stops after "damaged model
    // file: ", because what follows depends on where the reader gives up.
    ASSERT_TRUE(writeBytesFile(dir.file("cut.3do"), Bytes(model.begin(), model.begin() + 100)));
    ModelDesc geosets = smallModel();
    geosets.geosets = 2;
    ASSERT_TRUE(writeBytesFile(dir.file("two.3do"), write3do(geosets)));
    fs::create_directory(dir.file("folder.3do"));
    // A FIFO without a writer would block a reader that opened it as a file.
    ASSERT_EQ(mkfifo(dir.file("fifo.3do").c_str(), 0644), 0);
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir.file("none.3do"), "cannot open: No such file or directory"},
        {dir.file("folder.3do"), "not a regular file"},
        {dir.file("fifo.3do"), "not a regular file"},
        {dir.file("two.3do"), "Found more than one geoset!"},
        {dir.file("cut.3do"), "damaged model file: "},
    };
    for (const Case &c : cases) {
        // A FIFO is no Windows file; wine reports it as missing.
        if (windowsPrograms() && c.path == dir.file("fifo.3do"))
            continue;
        RunResult r = runConverter({"info", c.path});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        // The message must open with the program's name and the path exactly as it was given, and
        // the count of line ends below keeps it to one line.
        EXPECT_EQ(r.err.find("converter: " + c.path + ": " + c.message), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A colormap whose index i is (i, 255 - i, 3i mod 256).
std::array<colour, 256> rampPalette()
{
    // Red equals the index, so a pixel's colour tells which index it came from. Index 100 gives
    // (100, 155, 44), since 300 mod 256 = 44, and index 0 gives a bright green that only its zero
    // alpha hides.
    std::array<colour, 256> p;
    for (int i = 0; i < 256; i++)
        p[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                        static_cast<unsigned char>((3 * i) & 0xFF)};
    return p;
}

// Lists the names directly inside a folder, subfolders included, without looking into them. A
// directory iterator gives no fixed order, so the names are sorted to let two listings be
// compared. File contents are not part of the comparison.
std::vector<std::string> filesIn(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConverterPng, FirstRowAtTheBottomAlphaZeroExactlyAtIndexZero)
{
    TempDir dir;
    // Three columns, two rows: row 0 is 0, 7, 255; row 1 is 1, 0, 128.
    MatDesc mat;
    mat.width = 3;
    mat.height = 2;
    mat.indices = {0, 7, 255, 1, 0, 128};
    ASSERT_TRUE(writeBytesFile(dir.file("m.mat"), writeMAT(mat)));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    RunResult r = runConverter({"png", dir.file("m.mat"), dir.file("c.cmp"), dir.file("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    PngImage png;
    Result<PngImage> pngRead = readPng(dir.file("out.png"));
    ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
    png = std::move(pngRead.value);
    EXPECT_EQ(png.width, 3);
    EXPECT_EQ(png.height, 2);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, 6);  // RGBA
    // Works out the expected pixel from the palette's formula and not from rampPalette itself.
    // Alpha depends on the index alone: 0 for index 0 and 255 for the others.
    auto rgba = [](int i) {
        return std::vector<unsigned char>{static_cast<unsigned char>(i),
                                          static_cast<unsigned char>(255 - i),
                                          static_cast<unsigned char>((3 * i) & 0xFF),
                                          static_cast<unsigned char>(i == 0 ? 0 : 255)};
    };
    // The PNG's top row is the material's last row.
    const int expected[2][3] = {{1, 0, 128}, {0, 7, 255}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            // A pixel starts at (y * 3 + x) * 4 in the row-by-row RGBA data. The last one, x = 2
            // and y = 1, starts at byte 20 and ends with the 24 bytes of the picture.
            std::vector<unsigned char> got(png.rgba.begin() + (y * 3 + x) * 4,
                                           png.rgba.begin() + (y * 3 + x) * 4 + 4);
            EXPECT_EQ(got, rgba(expected[y][x])) << "pixel " << x << ", " << y;
        }
    // The listing names the two inputs and the picture and nothing else, so a temporary file left
    // behind would fail here.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"c.cmp", "m.mat", "out.png"}));
}

TEST(ConverterPng, EverySampleMaterialHasTheViewersTextureColours)
{
    TempDir dir;
    std::vector<SampleFile> files = makeSampleFiles();
    std::vector<const SampleFile *> materials, colormaps;
    for (const SampleFile &f : files) {
        ASSERT_TRUE(writeBytesFile(dir.file(f.name), f.bytes));
        // The length is tested first because size() - 4 would wrap round to a huge position for a
        // shorter name, and compare throws when its position lies past the end.
        if (f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".mat") == 0)
            materials.push_back(&f);
        if (f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".cmp") == 0)
            colormaps.push_back(&f);
    }
    ASSERT_FALSE(materials.empty());
    ASSERT_FALSE(colormaps.empty());
    size_t transparent = 0;
    for (size_t k = 0; k < materials.size(); k++) {
        const SampleFile &matFile = *materials[k];
        // The colormaps are dealt out in turn, with no regard to which one a material belongs to.
        // Any pair will do, because the expected texture below is built from the same two files.
        const SampleFile &cmpFile = *colormaps[k % colormaps.size()];
        RunResult r = runConverter(
            {"png", dir.file(matFile.name), dir.file(cmpFile.name), dir.file("out.png")});
        ASSERT_EQ(r.status, 0) << matFile.name << ": " << r.err;
        PngImage png;
        Result<PngImage> pngRead = readPng(dir.file("out.png"));
        ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
        png = std::move(pngRead.value);

        Result<MatPtr> mat = parseMAT(matFile.bytes.data(), matFile.bytes.size());
        ASSERT_TRUE(mat.ok);
        CmpPtr cmp = parseCMP(cmpFile.bytes.data(), cmpFile.bytes.size()).value;
        // The reference is built inside the test from the same bytes by the texture code, so the
        // program's picture is checked against that code's result and not against stored pictures.
        TexturePtr tex(makeTEXTURE(cmp.get(), mat.value.get()));
        ASSERT_EQ(png.width, tex->width) << matFile.name;
        ASSERT_EQ(png.height, tex->height) << matFile.name;
        size_t rowBytes = size_t(tex->width) * 4;
        for (int y = 0; y < tex->height; y++) {
            // The texture's first row is the picture's bottom row, so the rows are taken in
            // opposite order: with a height of 4, texture row 0 is compared with picture row 3.
            const unsigned char *pngRow = png.rgba.data() + size_t(tex->height - 1 - y) * rowBytes;
            ASSERT_TRUE(std::equal(pngRow, pngRow + rowBytes, tex->pixels + size_t(y) * rowBytes))
                << matFile.name << " row " << y;
            for (int x = 0; x < tex->width; x++) {
                bool indexZero = mat.value->indices[size_t(y) * size_t(tex->width) + size_t(x)] == 0;
                // Checked both ways: a texel of index 0 must be transparent, and a texel of
                // another index must not be.
                ASSERT_EQ(pngRow[size_t(x) * 4 + 3] == 0, indexZero) << matFile.name;
                transparent += indexZero;
            }
        }
    }
    EXPECT_GT(transparent, 0u);  // the sample set has see-through texels to check
}

TEST(ConverterPng, EmptyMaterialGivesOneTransparentPixel)
{
    TempDir dir;
    MatDesc mat;
    // A width of 0 leaves no texels whatever the height, so no indices are given. PNG does not
    // allow a side of zero, and the expected result is a single transparent pixel instead of a 0 x
    // 5 picture.
    mat.width = 0;
    mat.height = 5;
    ASSERT_TRUE(writeBytesFile(dir.file("m.mat"), writeMAT(mat)));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    RunResult r = runConverter({"png", dir.file("m.mat"), dir.file("c.cmp"), dir.file("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    PngImage png;
    Result<PngImage> pngRead = readPng(dir.file("out.png"));
    ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
    png = std::move(pngRead.value);
    EXPECT_EQ(png.width, 1);
    EXPECT_EQ(png.height, 1);
    EXPECT_EQ(png.rgba, (std::vector<unsigned char>{0, 0, 0, 0}));
}

// The smallest textured model: one square face of one material on one node.
ModelDesc squareModel()
{
    SquareShape shape;
    shape.materials = {"sq.mat"};
    shape.meshName = "sq";
    shape.nodeName = "sq";
    shape.halfWidth = 0.2f;
    shape.height = 0.4f;
    // Matches the 2 x 2 material of squareMaterial, which the tests save under the name sq.mat
    // given above.
    shape.texels = 2;
    shape.normal = {0, 0, 1};
    // This calls the overload that takes a shape, from the shared fixtures, and not this function
    // again.
    return squareModel(shape);
}

MatDesc squareMaterial()
{
    MatDesc mat;
    mat.width = 2;
    mat.height = 2;
    // Index 0 makes one of the four texels transparent. Tests that measure the drawn face replace
    // these with 1 to 4, so that no part of it is see-through.
    mat.indices = {0, 1, 2, 3};
    return mat;
}

// One input for expectRefused, with the model or the material set, but not both: when a model is
// given, the model is the file expected to be blamed. The fields are optional because an empty
// file is itself a case. A prefix of length 0 is a value without bytes, which differs from no
// value.
struct BadInput {
    std::string label;
    std::optional<Bytes> model;     // the model file; the square model when not given
    std::optional<Bytes> material;  // its material; the square material when not given
};

// Runs commands that read the inputs of c and write a file (all of them, or only gltf to .glb)
// and checks that each ends with status 1, one line naming the damaged file, and nothing
// written.
void expectRefused(const BadInput &c, bool allCommands)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), c.model ? *c.model : write3do(squareModel())));
    ASSERT_TRUE(
        writeBytesFile(dir.file("sq.mat"), c.material ? *c.material : writeMAT(squareMaterial())));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    std::vector<std::string> before = filesIn(dir.path());
    // The file that the message must name follows from which field is set. The other file is
    // written in its valid form, so it cannot be the cause of the refusal.
    std::string bad = c.model ? dir.file("m.3do") : dir.file("sq.mat");
    std::vector<std::vector<std::string>> commands = {
        {"gltf", dir.file("m.3do"), dir.file("c.cmp"), dir.file("out.glb")}};
    if (allCommands) {
        commands.push_back({"gltf", dir.file("m.3do"), dir.file("c.cmp"), dir.file("out.gltf")});
        commands.push_back(
            {"render", dir.file("m.3do"), dir.file("c.cmp"), dir.file("out.png"), "--size", "8x8"});
        if (c.model)
            commands.push_back({"info", dir.file("m.3do")});
        else
            commands.push_back({"png", dir.file("sq.mat"), dir.file("c.cmp"), dir.file("out.png")});
    } else if (!c.model) {
        // For a damaged material the short run uses png in place of gltf, so the list is replaced
        // and not added to. Only a damaged model goes through gltf alone.
        commands = {{"png", dir.file("sq.mat"), dir.file("c.cmp"), dir.file("out.png")}};
    }
    for (const auto &args : commands) {
        RunResult r = runConverter(args);
        EXPECT_EQ(r.status, 1) << c.label << " " << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.label << " " << args[0];
        EXPECT_EQ(r.err.find("converter: " + bad + ": "), 0u)
            << c.label << " " << args[0] << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": " << r.err;
        // The folder must look as it did before the command, so neither an output nor a temporary
        // file may remain. Running the commands in one folder works only because each of them has
        // to leave it unchanged.
        EXPECT_EQ(filesIn(dir.path()), before) << c.label << " " << args[0];
        // HasFailure covers the whole running test, so the first failure ends this call, and the
        // callers that loop over prefixes stop as well instead of repeating it for each later
        // length.
        if (::testing::Test::HasFailure())
            return;
    }
}

// The prefixes are shared out over four tests, which CTest runs side by side.
class ConverterModelPrefixes : public ::testing::TestWithParam<int> {};

TEST_P(ConverterModelPrefixes, EveryPrefixOfAModelIsRefusedWithOneLineAndNoOutput)
{
    Bytes model = write3do(squareModel());
    // Share p takes the lengths p, p + 4, p + 8 and so on, so the four shares together cover each
    // length from 0 to one byte short of the whole file exactly once. The full set of commands
    // runs at multiples of 37. As 37 leaves 1 when divided by 4, these fall to the shares in turn:
    // 37 to share 1, 74 to share 2, 111 to share 3 and 148 to share 0.
    for (size_t n = size_t(GetParam()); n < model.size() && !HasFailure(); n += 4)
        expectRefused(
            {"model prefix " + std::to_string(n), Bytes(model.begin(), model.begin() + n), {}},
            n % 37 == 0);
}

// The end of Range is exclusive, giving 0, 1, 2 and 3. The count must equal the step of the loop
// above, or some lengths would be skipped or tested twice.
INSTANTIATE_TEST_SUITE_P(Shares, ConverterModelPrefixes, ::testing::Range(0, 4));

TEST(ConverterBadInput, EveryPrefixOfAMaterialIsRefusedWithOneLineAndNoOutput)
{
    Bytes mat = writeMAT(squareMaterial());
    // Starts with the empty file and stops before the full length, which is valid. Lengths
    // divisible by 9 also go through gltf in both forms and render, the others through png alone.
    for (size_t n = 0; n < mat.size() && !HasFailure(); n++)
        expectRefused(
            {"material prefix " + std::to_string(n), {}, Bytes(mat.begin(), mat.begin() + n)},
            n % 9 == 0);
}

TEST(ConverterBadInput, TheReadersDamagedFilesAreRefusedWithOneLineAndNoOutput)
{
    int seen = 0;
    for (const char *kind : {"3do", "mat"}) {
        for (const std::string &folder : {std::string(QV_FUZZ_CORPUS) + "/" + kind,
                                          std::string(QV_FUZZ_REGRESSIONS) + "/" + kind}) {
            // A folder that is not there is passed over, and the count at the end makes sure the
            // test does not succeed with nothing tried.
            if (!fs::exists(folder))
                continue;
            for (const auto &entry : fs::directory_iterator(folder)) {
                std::string name = entry.path().filename().string();
                // The corpus names what the readers must refuse; every regression input of these
                // two readers is one they refuse.
                bool refused = name.rfind("refused-", 0) == 0 ||
                               folder.find("regressions") != std::string::npos;
                // The second part of the condition looks at the path's text, so the regressions
                // folder must have that word in its path and the corpus folder must not. Otherwise
                // valid corpus files would be expected to fail.
                if (!refused)
                    continue;
                Bytes bytes = readBytesFile(entry.path().string());
                BadInput c = {name, {}, {}};
                if (std::string(kind) == "3do")
                    c.model = bytes;
                else
                    c.material = bytes;
                expectRefused(c, true);
                seen++;
            }
        }
    }
    EXPECT_GE(seen, 10);
}

TEST(ConverterBadInput, MissingFilesAndUnsafeMaterialNamesAreRefused)
{
    TempDir dir;
    fs::create_directory(dir.file("sub"));
    ModelDesc unsafe = squareModel();
    // The file this name points to exists, since sq.mat is written into the parent folder below.
    // The refusal is therefore about the name and not about a file that cannot be found.
    unsafe.materials = {"../sq.mat"};
    ASSERT_TRUE(writeBytesFile(dir.file("sub/unsafe.3do"), write3do(unsafe)));
    ASSERT_TRUE(writeBytesFile(dir.file("sub/m.3do"), write3do(squareModel())));
    ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(squareMaterial())));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // These messages are compared whole, line end included. Without --models a material is looked
    // for beside its model, hence the path sub/sq.mat. The case with none.cmp passes --models, so
    // that the colormap is the only thing wrong.
    const std::vector<Case> cases = {
        {{"gltf", dir.file("sub/unsafe.3do"), dir.file("c.cmp"), dir.file("out.glb")},
         "converter: " + dir.file("sub/unsafe.3do") +
             ": material name \"../sq.mat\" is not a plain file name\n"},
        {{"gltf", dir.file("sub/m.3do"), dir.file("c.cmp"), dir.file("out.glb")},
         "converter: " + dir.file("sub") + "/sq.mat: cannot open: No such file or directory\n"},
        {{"gltf", dir.file("sub/m.3do"), dir.file("none.cmp"), dir.file("out.glb"), "--models",
          dir.path()},
         "converter: " + dir.file("none.cmp") + ": cannot open: No such file or directory\n"},
        {{"render", dir.file("sub/m.3do"), dir.file("c.cmp"), dir.file("out.png")},
         "converter: " + dir.file("sub") + "/sq.mat: cannot open: No such file or directory\n"},
        {{"png", dir.file("none.mat"), dir.file("c.cmp"), dir.file("out.png")},
         "converter: " + dir.file("none.mat") + ": cannot open: No such file or directory\n"},
        {{"gallery", dir.file("none"), dir.file("gallery")},
         "converter: " + dir.file("none") + ": not a folder\n"},
    };
    for (const Case &c : cases) {
        RunResult r = runConverter(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir.file("out.glb")));
        EXPECT_FALSE(fs::exists(dir.file("out.png")));
        // The gallery command must not create its output folder before it knows that its input is
        // a folder.
        EXPECT_FALSE(fs::exists(dir.file("gallery")));
    }
    // With the materials' folder named, the same model converts.
    RunResult ok = runConverter({"gltf", dir.file("sub/m.3do"), dir.file("c.cmp"),
                                 dir.file("out.glb"), "--models", dir.path()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(fs::exists(dir.file("out.glb")));
}

TEST(ConverterOutput, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(squareModel())));
    ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(squareMaterial())));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    // An output that is a folder cannot be replaced by a file.
    fs::create_directory(dir.file("taken.glb"));
    RunResult r =
        runConverter({"gltf", dir.file("m.3do"), dir.file("c.cmp"), dir.file("taken.glb")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err.find("converter: " + dir.file("taken.glb") + ": cannot replace the output file: "),
        0u)
        << r.err;
    // The folder that stands in the way must survive the failed attempt to put a file in its
    // place.
    EXPECT_TRUE(fs::is_directory(dir.file("taken.glb")));
    // An output in a folder that does not exist cannot be created.
    std::vector<std::string> before = filesIn(dir.path());
    RunResult missingFolder =
        runConverter({"png", dir.file("sq.mat"), dir.file("c.cmp"), dir.file("no/out.png")});
    EXPECT_EQ(missingFolder.status, 1);
    EXPECT_EQ(missingFolder.err.find("converter: " + dir.file("no/out.png") +
                                     ": cannot create the output file: "),
              0u)
        << missingFolder.err;
    // The listing was taken after taken.glb was made, so it shows that the failed png run added
    // nothing, not even the folder "no".
    EXPECT_EQ(filesIn(dir.path()), before);
    // An existing output is replaced whole.
    ASSERT_TRUE(writeBytesFile(dir.file("out.png"), Bytes(100000, 'x')));
    RunResult replaced =
        runConverter({"png", dir.file("sq.mat"), dir.file("c.cmp"), dir.file("out.png")});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    PngImage png;
    Result<PngImage> pngRead = readPng(dir.file("out.png"));
    EXPECT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
    png = std::move(pngRead.value);
    EXPECT_EQ(png.width, 2);
    // Looks for .tmp after two failures and one success, so the temporary name must be gone on
    // each of these paths.
    for (const std::string &name : filesIn(dir.path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(ConverterRender, SizeAndBackgroundOptionsAndTheirWrongValues)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(squareModel())));
    ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(squareMaterial())));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    std::vector<std::string> base = {"render", dir.file("m.3do"), dir.file("c.cmp"),
                                     dir.file("out.png")};

    // Copies the base command before adding to it, so options do not pile up from one call to the
    // next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    RunResult r = runConverter(with({"--size", "120x80", "--background", "0,0,1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    PngImage png;
    Result<PngImage> pngRead = readPng(dir.file("out.png"));
    ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
    png = std::move(pngRead.value);
    EXPECT_EQ(png.width, 120);
    EXPECT_EQ(png.height, 80);
    EXPECT_EQ(png.colourType, 6);
    const unsigned char *corner = png.rgba.data();
    EXPECT_EQ(std::vector<unsigned char>(corner, corner + 4),
              (std::vector<unsigned char>{0, 0, 255, 255}));
    // The square stands in the middle of the picture, not in the background colour.
    const unsigned char *middle = png.rgba.data() + (size_t(40) * 120 + 60) * 4;
    // The pixel is row 40, column 60 of the 120 x 80 picture, which is pixel 4860 and byte 19440.
    // The background was set to pure blue, so any other colour means that the face covers the
    // centre.
    EXPECT_FALSE(middle[0] == 0 && middle[1] == 0 && middle[2] == 255);
    // A tilt of the view changes the picture.
    Bytes straight = readBytesFile(dir.file("out.png"));
    ASSERT_EQ(
        runConverter(with({"--size", "120x80", "--background", "0,0,1", "--azimuth", "60"})).status,
        0);
    // The second run wrote over the same file, which is why the bytes of the first were read
    // before it.
    EXPECT_NE(readBytesFile(dir.file("out.png")), straight);
    // The file has to go before the loop below, which takes the absence of out.png as proof that a
    // refused command line wrote nothing.
    ASSERT_TRUE(fs::remove(dir.file("out.png")));

    // The list covers values out of range, text that is not a number, a number too large for a
    // double, a wrong count of colour parts, an option without its value and an unknown option.
    // --fit works out the distance and height itself, so it may not be joined with either of them.
    const std::vector<std::vector<std::string>> wrong = {{"--size", "0x10"},
                                                         {"--size", "10"},
                                                         {"--size", "8193x10"},
                                                         {"--size", "10x-3"},
                                                         {"--size", "axb"},
                                                         {"--azimuth", "91"},
                                                         {"--azimuth", "x"},
                                                         {"--distance", "inf"},
                                                         {"--pivot", ""},
                                                         {"--height", "1e999"},
                                                         {"--background", "1,1"},
                                                         {"--background", "1,1,2"},
                                                         {"--background", "0.5,0.5,0.5,0.5"},
                                                         {"--size"},
                                                         {"--colour", "1"},
                                                         {"--fit", "--distance", "3"},
                                                         {"--fit", "--height", "0.1"},
                                                         {"--fit=yes"}};
    for (const auto &extra : wrong) {
        RunResult w = runConverter(with(extra));
        // Some entries hold a single word, so the second is read only when it exists.
        EXPECT_EQ(w.status, 2) << extra[0] << " " << (extra.size() > 1 ? extra[1] : "");
        EXPECT_NE(w.err.find("usage: converter render"), std::string::npos) << w.err;
        EXPECT_FALSE(fs::exists(dir.file("out.png")));
    }
}

// The bounding box of the pixels of a picture that are not its background: x0, y0 inclusive,
// x1, y1 exclusive; empty (x1 <= x0) when every pixel is the background.
struct DrawnBox {
    int x0, y0, x1, y1;
};

DrawnBox drawnBox(const PngImage &png, const unsigned char background[3])
{
    // The box starts inside out, with its low corner at the far end and its high corner at zero,
    // so the first drawn pixel sets all four sides. One pixel at (5, 7) gives (5, 7, 6, 8). A
    // picture of pure background keeps x1 = 0, which callers test before using the box.
    DrawnBox box = {png.width, png.height, 0, 0};
    for (int y = 0; y < png.height; y++)
        for (int x = 0; x < png.width; x++) {
            const unsigned char *p = png.rgba.data() + (size_t(y) * size_t(png.width) + size_t(x)) * 4;
            // Alpha is left out of the comparison, and a model pixel of exactly the background
            // colour would count as background. The tests need a palette without that colour among
            // the indices they use.
            if (p[0] == background[0] && p[1] == background[1] && p[2] == background[2])
                continue;
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x + 1);
            box.y1 = std::max(box.y1, y + 1);
        }
    return box;
}

// render --fit at several sizes and angles: the model's larger extent, across or up, takes 90 %
// of that side (within the pixels that rasterising rounds), with as much room on one side as
// on the other, whatever its size and wherever it stands off the orbit centre.
TEST(ConverterRender, FitFramesTheModelInTheMiddleAtAnyAngleAndSize)
{
    TempDir dir;
    ModelDesc m = squareModel();
    // Far from the orbit centre, and every texel opaque, so that the whole face shows.
    m.nodes[0].position = {1.5f, -0.7f, 2.0f};
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(m)));
    MatDesc mat = squareMaterial();
    mat.indices = {1, 2, 3, 4};
    ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(mat)));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    struct Case {
        const char *size;
        const char *azimuth;
        const char *pivot;
        int width, height;
    };
    // The size stands once as the option's text and once as numbers, and the two must agree
    // because the checks below use the numbers. The cases mix wide, tall and square pictures, so
    // the limiting side is not the same throughout.
    const Case cases[] = {{"120x80", "0", "0", 120, 80},
                          {"80x120", "30", "40", 80, 120},
                          {"200x200", "-45", "200", 200, 200},
                          {"301x150", "10", "35", 301, 150}};
    // This is the background that render uses when no --background is given.
    const unsigned char green[3] = {204, 255, 204};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.size) + " azimuth " + c.azimuth + " pivot " + c.pivot);
        RunResult r = runConverter({"render", dir.file("m.3do"), dir.file("c.cmp"),
                                    dir.file("fit.png"), "--size", c.size, "--azimuth", c.azimuth,
                                    "--pivot", c.pivot, "--fit"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        PngImage png;
        Result<PngImage> pngRead = readPng(dir.file("fit.png"));
        ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
        png = std::move(pngRead.value);
        ASSERT_EQ(png.width, c.width);
        DrawnBox box = drawnBox(png, green);
        ASSERT_LT(box.x0, box.x1) << "nothing drawn";
        // The extents are fractions of the picture's sides, and the larger one is held near 0.9.
        // In an 80-pixel height the limits 0.86 and 0.92 allow 69 to 73 rows.
        double across = double(box.x1 - box.x0) / c.width, up = double(box.y1 - box.y0) / c.height;
        EXPECT_GE(std::max(across, up), 0.86);
        EXPECT_LE(std::max(across, up), 0.92);
        // Compares the margin on the left with the one on the right: in a picture 120 wide, a box
        // from 24 to 96 leaves 24 on both sides. Two pixels of difference are allowed for rounding
        // at the edges.
        EXPECT_LE(std::abs(box.x0 - (c.width - box.x1)), 2) << box.x0 << " " << box.x1;
        EXPECT_LE(std::abs(box.y0 - (c.height - box.y1)), 2) << box.y0 << " " << box.y1;
    }
    // Without --fit the square, far off the orbit centre, is not in the middle.
    ASSERT_EQ(runConverter({"render", dir.file("m.3do"), dir.file("c.cmp"), dir.file("plain.png"),
                            "--size", "120x80"})
                  .status,
              0);
    PngImage plain;
    Result<PngImage> plainRead = readPng(dir.file("plain.png"));
    ASSERT_TRUE(plainRead.ok) << plainRead.problem.path << " " << plainRead.problem.what;
    plain = std::move(plainRead.value);
    DrawnBox box = drawnBox(plain, green);
    // Passes when nothing was drawn or when the side margins differ by more than 10 pixels. This
    // shows that the model really stands off centre, so the centring above is the work of --fit.
    EXPECT_TRUE(box.x1 <= box.x0 || std::abs(box.x0 - (120 - box.x1)) > 10);
}

// render --fit draws a model of any size as it draws one of the game's: a speck of a thousandth
// of a unit, and models that reach far past the viewer's far plane of 60 units (which left them
// blank), fill 90 % of the picture in its middle.
TEST(ConverterRender, FitDrawsAModelOfAnySize)
{
    TempDir dir;
    MatDesc mat = squareMaterial();
    mat.indices = {1, 2, 3, 4};
    ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(mat)));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    const unsigned char green[3] = {204, 255, 204};
    for (float scale : {0.001f, 0.02f, 1.0f, 80.0f, 3000.0f}) {
        SCOPED_TRACE(scale);
        ModelDesc m = squareModel();
        // The position and the vertices are scaled by the same factor, so the model keeps its
        // shape and only its size changes. At 3000 the square, 0.4 units wide before scaling, is
        // 1200 wide and stands at (4500, -2100, 6000).
        m.nodes[0].position = {1.5f * scale, -0.7f * scale, 2.0f * scale};
        for (MeshDesc &mesh : m.meshes)
            for (vertex &v : mesh.vertices)
                v = {v.x * scale, v.y * scale, v.z * scale};
        ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(m)));
        RunResult r = runConverter({"render", dir.file("m.3do"), dir.file("c.cmp"), dir.file("fit.png"),
                                    "--size", "160x120", "--azimuth", "30", "--pivot", "20", "--fit"});
        ASSERT_EQ(r.status, 0) << r.err;
        PngImage png;
        Result<PngImage> pngRead = readPng(dir.file("fit.png"));
        ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
        png = std::move(pngRead.value);
        DrawnBox box = drawnBox(png, green);
        ASSERT_LT(box.x0, box.x1) << "nothing drawn";
        double across = double(box.x1 - box.x0) / 160, up = double(box.y1 - box.y0) / 120;
        // The limits are the same at all scales. If the width is the limiting side, they allow 138
        // to 147 of the 160 columns.
        EXPECT_GE(std::max(across, up), 0.86);
        EXPECT_LE(std::max(across, up), 0.92);
        EXPECT_LE(std::abs(box.x0 - (160 - box.x1)), 2) << box.x0 << " " << box.x1;
        EXPECT_LE(std::abs(box.y0 - (120 - box.y1)), 2) << box.y0 << " " << box.y1;
    }
}

TEST(ConverterRender, AModelWithoutNodesGivesTheBackgroundAndNoMessage)
{
    TempDir dir;
    ModelDesc m = squareModel();
    // The mesh and its material stay in the file, so they are still there to be read, but no node
    // places the mesh in the scene. That is a valid model and not an error.
    m.nodes.clear();
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(m)));
    ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(squareMaterial())));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    RunResult r = runConverter({"render", dir.file("m.3do"), dir.file("c.cmp"), dir.file("out.png"),
                                "--size", "16x16"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    PngImage png;
    Result<PngImage> pngRead = readPng(dir.file("out.png"));
    ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
    png = std::move(pngRead.value);
    // A background that was cleared but drawn over anywhere would show here, as each of the 16 x
    // 16 pixels is compared with its alpha. ASSERT stops at the first wrong one instead of
    // reporting up to 256.
    for (size_t i = 0; i < png.rgba.size(); i += 4)
        ASSERT_EQ(std::vector<unsigned char>(png.rgba.begin() + long(i), png.rgba.begin() + long(i) + 4),
                  (std::vector<unsigned char>{204, 255, 204, 255}));
}

TEST(ConverterRender, AMaterialWiderThanGLTakesIsRefusedAsTheViewerRefusesIt)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(squareModel())));
    // Wider than any texture the software renderer takes (16384 texels).
    MatDesc wide;
    wide.width = 32769;
    wide.height = 1;
    wide.indices.assign(size_t(wide.width), 3);
    ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(wide)));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    RunResult r = runConverter({"render", dir.file("m.3do"), dir.file("c.cmp"), dir.file("out.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The expected text ends at the bracket because the limit printed after it depends on the GL
    // that runs the test.
    EXPECT_EQ(r.err.find("converter: " + dir.file("sq.mat") +
                         ": 32769 x 1 texels, more than the largest texture side GL takes here ("),
              0u)
        << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out.png")));
    // glTF has no such limit.
    RunResult g = runConverter({"gltf", dir.file("m.3do"), dir.file("c.cmp"), dir.file("out.glb")});
    // The glTF export reads the same wide material and must accept it, which shows that the limit
    // belongs to drawing and not to the material reader.
    EXPECT_EQ(g.status, 0) << g.err;
}

TEST(ConverterOutput, TheJsonFormIsWrittenWithAllItsFilesOrNone)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(squareModel())));
    ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(squareMaterial())));
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    // The picture's name is taken by a folder: nothing of the set may appear.
    fs::create_directory(dir.file("out_sq.png"));
    std::vector<std::string> before = filesIn(dir.path());
    RunResult r = runConverter({"gltf", dir.file("m.3do"), dir.file("c.cmp"), dir.file("out.gltf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("converter: " + dir.file("out_sq.png") + ": cannot replace the output file: "), 0u)
        << r.err;
    // Only the picture's name was blocked, yet out.gltf and out.bin must be absent too, since a
    // .gltf without its picture would be a broken set.
    EXPECT_EQ(filesIn(dir.path()), before);
    // Once the name is free, the whole set is written.
    fs::remove(dir.file("out_sq.png"));
    RunResult ok = runConverter({"gltf", dir.file("m.3do"), dir.file("c.cmp"), dir.file("out.gltf")});
    EXPECT_EQ(ok.status, 0) << ok.err;
    // Three inputs and three outputs in the sorted order of filesIn. The picture's name joins the
    // output's stem and the material's, out and sq.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"c.cmp", "m.3do", "out.bin", "out.gltf",
                                                             "out_sq.png", "sq.mat"}));
}

// A model holding a number that is not finite has no glTF: JSON would write it as null and a
// validator refuses it in an accessor. Refused with one line naming the model, nothing written.
TEST(ConverterGltf, AModelHoldingANumberThatIsNotFiniteIsRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        // Damages one number of a fresh square model, so each case has a single cause. The
        // functions refer to nan and inf by reference, and both outlive the table.
        std::function<void(ModelDesc &)> damage;
        std::string line;
    };
    // The node cases share one message, which does not say which number is at fault, while the
    // mesh cases must give the index of the vertex. Negative infinity is covered by the roll case.
    const Case cases[] = {
        {"position", [&](ModelDesc &m) { m.nodes[0].position.x = nan; }, "node 0 \"sq\": its position, rotation or pivot is not a finite number"},
        {"yaw", [&](ModelDesc &m) { m.nodes[0].yaw = nan; }, "node 0 \"sq\": its position, rotation or pivot is not a finite number"},
        {"roll", [&](ModelDesc &m) { m.nodes[0].roll = -inf; }, "node 0 \"sq\": its position, rotation or pivot is not a finite number"},
        {"pivot", [&](ModelDesc &m) { m.nodes[0].pivot.z = inf; }, "node 0 \"sq\": its position, rotation or pivot is not a finite number"},
        {"vertex", [&](ModelDesc &m) { m.meshes[0].vertices[2].y = nan; }, "mesh 0 \"sq\": vertex 2 is not a finite number"},
        {"texture vertex", [&](ModelDesc &m) { m.meshes[0].texVertices[1].u = inf; }, "mesh 0 \"sq\": texture vertex 1 is not a finite number"},
    };
    for (const Case &c : cases)
        for (const char *out : {"out.glb", "out.gltf"}) {
            SCOPED_TRACE(std::string(c.name) + " " + out);
            TempDir dir;
            ModelDesc m = squareModel();
            c.damage(m);
            ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(m)));
            ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(squareMaterial())));
            ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
            RunResult r = runConverter({"gltf", dir.file("m.3do"), dir.file("c.cmp"), dir.file(out)});
            EXPECT_EQ(r.status, 1);
            // The line is compared whole, so a second fault reported for the same model would fail
            // the test as well.
            EXPECT_EQ(r.err, "converter: " + dir.file("m.3do") + ": " + c.line + "\n");
            EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"c.cmp", "m.3do", "sq.mat"}));
        }
}

// The .gltf form's pictures are named after their materials by a rule that maps several names
// to one; each still gets a file of its own, also where only the case differs.
TEST(ConverterGltf, EveryImageFileOfTheJsonFormHasANameOfItsOwn)
{
    TempDir dir;
    ModelDesc m = squareModel();
    // The order matters, because a later name gives way to those already taken. a_b_1 and a_b_1_2
    // are chosen to collide with names that the rule itself produces for earlier materials.
    m.materials = {"a b.mat", "a_b.mat", "a_b_1.mat", "A_B.mat", "a_b_1_2.mat"};
    for (int32_t k = 1; k < 5; k++) {
        MeshDesc mesh = m.meshes[0];
        mesh.faces[0].materialIndex = k;
        m.meshes.push_back(mesh);
        NodeDesc node = makeNode("n" + std::to_string(k), k);
        // The link is set before the new node is added, when size() is the index that node will
        // get. With one node present, node 0 gets sibling 1, and so on into a single chain. After
        // the push_back, both back() and size() would be wrong.
        m.nodes.back().siblingId = int32_t(m.nodes.size());
        m.nodes.push_back(node);
    }
    ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), write3do(m)));
    for (int k = 0; k < 5; k++) {
        MatDesc mat = squareMaterial();
        mat.indices = {static_cast<unsigned char>(10 + k), 1, 2, 3};
        // a_b.mat and A_B.mat must be two files, so this needs a temporary folder on a file system
        // that tells upper and lower case apart.
        ASSERT_TRUE(writeBytesFile(dir.file(m.materials[size_t(k)]), writeMAT(mat)));
    }
    ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
    RunResult r = runConverter({"gltf", dir.file("m.3do"), dir.file("c.cmp"), dir.file("o.gltf")});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(readBytesFile(dir.file("o.gltf")));
    ASSERT_EQ(doc["images"].size(), 5u);
    std::set<std::string> lower;
    std::vector<std::string> uris;
    for (const auto &image : doc["images"]) {
        std::string uri = image["uri"];
        uris.push_back(uri);
        std::string l = uri;
        // tolower is defined only for unsigned char values and EOF, so the parameter is unsigned
        // char and not char, which may be negative.
        std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        EXPECT_TRUE(lower.insert(l).second) << uri;
    }
    // "a b" becomes a_b. The name a_b is then taken, so material 1 gets _1. Material 2, a_b_1,
    // meets that result and gets _2. A_B differs from a_b only in case and gets _3. Material 4
    // meets a_b_1_2 and gets _4. The number added is the material's place in the list.
    EXPECT_EQ(uris, (std::vector<std::string>{"o_a_b.png", "o_a_b_1.png", "o_a_b_1_2.png", "o_A_B_3.png", "o_a_b_1_2_4.png"}));
    // Each file holds its own material's picture: its first texel tells which.
    const std::array<colour, 256> ramp = rampPalette();
    for (int k = 0; k < 5; k++) {
        PngImage png;
        Result<PngImage> pngRead = readPng(dir.file(uris[size_t(k)]));
        ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
        png = std::move(pngRead.value);
        // The material's first row is the picture's bottom row.
        const unsigned char *p = &png.rgba[size_t((png.height - 1) * png.width) * 4];
        // Material k has index 10 + k in its first texel, so for k = 3 the red must be 13 and the
        // green 242. Two pictures under each other's names would fail here.
        EXPECT_EQ(p[0], ramp[size_t(10 + k)].red) << uris[size_t(k)];
        EXPECT_EQ(p[1], ramp[size_t(10 + k)].green) << uris[size_t(k)];
    }
}

// Names that read as what the export writes in the JSON text in place of each mesh's carried
// string, before it puts the string there: each name is kept as it is, each mesh gets its own
// carried data, and the model comes back byte for byte, in both forms of the file.
TEST(ConverterGltf, NamesThatReadLikeTheTextInPlaceOfTheCarriedDataAreKept)
{
    struct NameCase {
        const char *label;
        std::string meshName, nodeName;
    };
    // The literals are split after \x01 because the c and a of "carried" are hex digits and would
    // be read as part of the escape. The cases put the marker text into a mesh name, a node name
    // and the first mesh under the second one's number, and then try it without its closing byte.
    const NameCase cases[] = {
        {"mesh", std::string("\x01") + "carried 0\x01", "sq"},
        {"node", "sq", std::string("\x01") + "carried 0\x01"},
        {"the second mesh's", std::string("\x01") + "carried 1\x01", "sq"},
        {"a cut one", std::string("\x01") + "carried ", "sq"},
    };
    for (const NameCase &c : cases)
        for (const char *out : {"square.glb", "square.gltf"}) {
            SCOPED_TRACE(std::string(c.label) + " " + out);
            TempDir dir;
            ModelDesc m = squareModel();
            m.meshes[0].name = c.meshName;
            m.nodes[0].name = c.nodeName;
            MeshDesc second = m.meshes[0];
            second.name = "second";
            for (vertex &v : second.vertices)
                v.z += 1.0f;
            m.meshes.push_back(second);
            // Links the square's node to the one added next, which will have index 1. The second
            // mesh is a copy moved by one unit in z, so that the data carried for the two meshes
            // must differ.
            m.nodes[0].siblingId = 1;
            m.nodes.push_back(makeNode("second", 1));
            Bytes model = write3do(m);
            ASSERT_TRUE(writeBytesFile(dir.file("m.3do"), model));
            ASSERT_TRUE(writeBytesFile(dir.file("sq.mat"), writeMAT(squareMaterial())));
            ASSERT_TRUE(writeBytesFile(dir.file("c.cmp"), writeCMP(rampPalette())));
            RunResult r = runConverter({"gltf", dir.file("m.3do"), dir.file("c.cmp"), dir.file(out)});
            ASSERT_EQ(r.status, 0) << r.err;

            Bytes file = readBytesFile(dir.file(out));
            size_t start = 0, length = file.size();
            // A .glb opens with a 12-byte header, followed by the JSON chunk's length at byte 12,
            // its type at byte 16 and its text from byte 20. The .gltf form is JSON from its first
            // byte. The length is checked against the file before it is used to form an iterator.
            if (std::string(out) == "square.glb") {
                ASSERT_GT(file.size(), 20u);
                length = size_t(peekInt(file, 12));
                start = 20;
                ASSERT_LE(length, file.size() - start);
            }
            nlohmann::json doc = nlohmann::json::parse(file.begin() + long(start), file.begin() + long(start + length));
            ASSERT_EQ(doc["meshes"].size(), 2u);
            EXPECT_EQ(doc["meshes"][0]["name"], c.meshName);
            // Node 0 of the model is found at index 1, as another node stands ahead of it in the
            // exported list.
            EXPECT_EQ(doc["nodes"][1]["name"], c.nodeName);
            std::string first = doc["meshes"][0]["extras"]["3do"]["data"];
            std::string other = doc["meshes"][1]["extras"]["3do"]["data"];
            // Long strings that differ show that each mesh got its own data, as a marker left in
            // place would be only a few characters long. The check for \x01 rules out a marker
            // kept inside the first mesh's data.
            EXPECT_GT(first.size(), 100u);
            EXPECT_NE(first, other);
            EXPECT_EQ(first.find('\x01'), std::string::npos);

            r = runConverter({"import", dir.file(out), dir.file("back")});
            ASSERT_EQ(r.status, 0) << r.err;
            // The imported model is named after the .glb or .gltf and not after m.3do. Comparing
            // inside EXPECT_TRUE keeps a failure from printing both files byte by byte.
            EXPECT_TRUE(readBytesFile(dir.file("back/square.3do")) == model) << "the model differs";
        }
}

}  // namespace
