// The sample game data, made by the real samplegen program: the same bytes on every run, a
// model, colormap and materials for every catalogue row that the readers accept, archives that
// the real extractor unpacks, and every row shown in a real GL context the way the viewer shows it.
// And the real snapshot program capturing the real viewer on a sample model, as the run script
// does.
#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera.h"
#include "catalogue.h"
#include "gamefiles.h"
#include "glwindow.h"
#include "main.h"
#include "matrices.h"
#include "read3do.h"
#include "readmat.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Runs the real generator: archives into <dir>/game, loose files into <dir>/files.
void generate(const TempDir &dir)
{
    RunResult r = runProgram({SAMPLEGEN_PATH, dir.file("game"), dir.file("files")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Every regular file below folder, by its path relative to folder.
std::map<std::string, Bytes> readTree(const std::string &folder)
{
    std::map<std::string, Bytes> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = readBytesFile(entry.path().string());
    return files;
}

ModelPtr parseModel(const Bytes &bytes, std::string &error)
{
    Result<ModelPtr> r = parse3do(bytes.data(), bytes.size());
    error = r.problem.what;
    return std::move(r.value);
}

bool hasSuffix(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Where drawing puts a vertex: the model-view transforms it applies, as column-order matrices.
vertex moved(const Mat4 &t, vertex v)
{
    Vec3 p = transform(t, v.x, v.y, v.z);
    return {float(p[0]), float(p[1]), float(p[2])};
}

Mat4 translation(vertex v)
{
    return ::translation(v.x, v.y, v.z);
}

struct Box {
    vertex low = {1e9f, 1e9f, 1e9f}, high = {-1e9f, -1e9f, -1e9f};
    void add(vertex v)
    {
        low = {std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
        high = {std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
    }
};

// Where the model's vertices end up when drawn, in its own frame (z up), the way drawNODE places
// them; and the deepest nesting reached.
void placeNodes(const MODL *modl, int32_t id, const Mat4 &parent, int depth, Box &box, int &deepest)
{
    for (; id != -1; id = modl->nodes[id]->siblingId) {
        const NODE *n = modl->nodes[id];
        deepest = std::max(deepest, depth);
        Mat4 frame = multiply(parent, translation(n->position));
        frame = multiply(frame, rotation(n->yaw, 2));
        frame = multiply(frame, rotation(n->pitch, 0));
        frame = multiply(frame, rotation(n->roll, 1));
        if (n->meshId != -1) {
            const MESH *mesh = modl->meshes[n->meshId];
            Mat4 placed = multiply(frame, translation(n->pivot));
            for (int32_t v = 0; v < mesh->numVerts; v++)
                box.add(moved(placed, mesh->vertices[v]));
        }
        placeNodes(modl, n->childId, frame, depth + 1, box, deepest);
    }
}

class SampleData : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        generate(*dir);
        files = new std::map<std::string, Bytes>(readTree(dir->file("files")));
    }
    static void TearDownTestSuite()
    {
        delete files;
        delete dir;
    }
    static const Bytes &file(const std::string &name)
    {
        static const Bytes none;
        auto it = files->find(name);
        return it == files->end() ? none : it->second;
    }
    static TempDir *dir;
    static std::map<std::string, Bytes> *files;
};

TempDir *SampleData::dir = nullptr;
std::map<std::string, Bytes> *SampleData::files = nullptr;

}  // namespace

TEST(SampleGenerator, WritesTheSameBytesOnEveryRun)
{
    TempDir first, second;
    generate(first);
    generate(second);
    std::map<std::string, Bytes> a = readTree(first.path()), b = readTree(second.path());
    ASSERT_GT(a.size(), 76u + 52u + 5u);
    ASSERT_EQ(a.size(), b.size());
    for (const auto &[name, bytes] : a) {
        ASSERT_TRUE(b.count(name)) << name;
        EXPECT_TRUE(bytes == b[name]) << name << " differs between two runs";
    }
}

TEST(SampleGenerator, RefusesAWrongCommandLine)
{
    RunResult r = runProgram({SAMPLEGEN_PATH});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("usage: samplegen"), std::string::npos);
}

// The help prints the usage and makes nothing; an option the program does not know is refused
// with status 2, before any folder is made.
TEST(SampleGenerator, PrintsItsUsageForHelpAndRefusesUnknownOptions)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string start;
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: samplegen <archive folder> [<file folder>]\nWrites"},
        {{"-h"}, 0, "usage: samplegen"},
        {{"game", "--help"}, 0, "usage: samplegen"},
        {{"-x"}, 2, "samplegen: unknown option -x\nusage: samplegen"},
        {{"--force", "game"}, 2, "samplegen: unknown option --force\n"},
        {{"game", "files", "--verbose"}, 2, "samplegen: unknown option --verbose\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        TempDir dir;
        std::vector<std::string> argv = {SAMPLEGEN_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.cwd = dir.path();
        RunResult r = runProgram(argv, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
        EXPECT_TRUE(fs::is_empty(dir.path())) << "made something in the working folder";
    }
}

TEST(SampleGenerator, ReportsAFolderItCannotMake)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("plain"), Bytes{1}));
    RunResult r = runProgram({SAMPLEGEN_PATH, dir.file("plain/game")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Could not make the folder " + dir.file("plain/game")), std::string::npos) << r.out;
}

// Every file the catalogue names, and every material a model names, is there; nothing else is.
TEST_F(SampleData, HoldsEveryFileTheCatalogueAndTheModelsName)
{
    std::set<std::string> expected;
    for (int row = 0; row < numCharacters; row++) {
        expected.insert(characterNames[row][0]);
        expected.insert(characterNames[row][1]);
        std::string error;
        ModelPtr modl = parseModel(file(characterNames[row][0]), error);
        ASSERT_TRUE(modl) << characterNames[row][0] << ": " << error;
        for (int32_t m = 0; m < modl->numMaterials; m++)
            expected.insert(modl->materials[m]);
    }
    std::set<std::string> written;
    for (const auto &entry : *files)
        written.insert(entry.first);
    EXPECT_EQ(written, expected);
}

// Each model is accepted by the reader with all its checks, is built of several meshes over a
// hierarchy several levels deep that uses every kind of node transform, stands on its origin
// about one unit tall within the default view, and names several materials by plain names.
TEST_F(SampleData, ModelsAreDeepTexturedHierarchiesStandingOnTheirOrigin)
{
    for (int row = 0; row < numCharacters; row++) {
        SCOPED_TRACE(characterNames[row][0]);
        std::string error;
        ModelPtr modl = parseModel(file(characterNames[row][0]), error);
        ASSERT_TRUE(modl) << error;
        EXPECT_GE(modl->numMaterials, 3);
        EXPECT_GE(modl->numMeshes, 8);
        for (int32_t m = 0; m < modl->numMaterials; m++) {
            std::string name = modl->materials[m];
            EXPECT_TRUE(hasSuffix(name, ".mat")) << name;
            EXPECT_LE(std::string("models/").size() + name.size(), 31u) << name;
            EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
        }

        bool moved = false, yawed = false, pitched = false, rolled = false, pivoted = false;
        for (int32_t i = 0; i < modl->numNodes; i++) {
            const NODE *n = modl->nodes[i];
            moved |= n->position.x != 0 || n->position.y != 0 || n->position.z != 0;
            pivoted |= n->pivot.x != 0 || n->pivot.y != 0 || n->pivot.z != 0;
            yawed |= n->yaw != 0;
            pitched |= n->pitch != 0;
            rolled |= n->roll != 0;
        }
        EXPECT_TRUE(moved && yawed && pitched && rolled && pivoted)
            << "position " << moved << ", yaw " << yawed << ", pitch " << pitched << ", roll " << rolled
            << ", pivot " << pivoted;

        Box box;
        int deepest = 0;
        placeNodes(modl.get(), 0, identity(), 1, box, deepest);
        EXPECT_GE(deepest, 4);
        EXPECT_LE(deepest, maxNodeDepth);
        EXPECT_NEAR(box.low.z, 0.0f, 0.05f) << "the model should stand on its origin";
        float height = box.high.z - box.low.z;
        EXPECT_GE(height, 0.6f);
        EXPECT_LE(height, 1.2f) << "the top of the default view is 1.25 above the origin";
        for (float extent : {box.low.x, box.high.x, box.low.y, box.high.y})
            EXPECT_LE(std::fabs(extent), 0.9f) << "the model should fit the default view";
    }
}

// Texture coordinates are in texels of each face's own material: every face spans part of its
// image, up to a few repeats, and across a model some face spans the whole image.
TEST_F(SampleData, TextureCoordinatesAreInTexelsOfTheFacesMaterial)
{
    for (int row = 0; row < numCharacters; row++) {
        SCOPED_TRACE(characterNames[row][0]);
        std::string error;
        ModelPtr modl = parseModel(file(characterNames[row][0]), error);
        ASSERT_TRUE(modl) << error;
        std::vector<std::pair<float, float>> sizes;
        for (int32_t m = 0; m < modl->numMaterials; m++) {
            const Bytes &bytes = file(modl->materials[m]);
            Result<MatPtr> r = parseMAT(bytes.data(), bytes.size());
            ASSERT_TRUE(r.ok) << modl->materials[m];
            sizes.push_back({float(r.value->width), float(r.value->height)});
        }
        float widest = 0;
        for (int32_t k = 0; k < modl->numMeshes; k++) {
            const MESH *mesh = modl->meshes[k];
            for (int32_t f = 0; f < mesh->numFaces; f++) {
                const FACE *face = mesh->faces[f];
                auto [w, h] = sizes[size_t(face->materialIndex)];
                float low = 1e9f, high = -1e9f;
                for (int32_t c = 0; c < face->numVerts; c++) {
                    texVertex t = mesh->texVertices[face->texVertexIndices[c]];
                    EXPECT_GE(t.u, 0.0f);
                    EXPECT_GE(t.v, 0.0f);
                    EXPECT_LE(t.u, 8 * w);
                    EXPECT_LE(t.v, 8 * h);
                    low = std::min(low, t.u / w);
                    high = std::max(high, t.u / w);
                }
                widest = std::max(widest, high - low);
            }
        }
        EXPECT_GE(widest, 0.99f) << "no face spans its whole image: coordinates not in texels?";
    }
}

// Materials are textures of a modest size, with patterns.
TEST_F(SampleData, MaterialsAreReadableTexturesOfModestSize)
{
    size_t seeThrough = 0, count = 0;
    for (const auto &[name, bytes] : *files) {
        if (!hasSuffix(name, ".mat"))
            continue;
        SCOPED_TRACE(name);
        count++;
        Result<MatPtr> r = parseMAT(bytes.data(), bytes.size());
        ASSERT_TRUE(r.ok) << r.problem.what;
        EXPECT_TRUE(r.notes.empty()) << r.notes[0].what;
        EXPECT_GE(r.value->width, 16);
        EXPECT_LE(r.value->width, 128);
        EXPECT_GE(r.value->height, 16);
        EXPECT_LE(r.value->height, 128);
        size_t pixels = size_t(r.value->width) * size_t(r.value->height);
        size_t holes = size_t(std::count(r.value->indices, r.value->indices + pixels, 0));
        std::set<unsigned char> shades(r.value->indices, r.value->indices + pixels);
        EXPECT_LT(holes, pixels) << "a material wholly see-through";
        EXPECT_GE(shades.size(), 3u) << "a material without a pattern";
        seeThrough += holes > 0;
    }
    EXPECT_GE(count, 40u);
    EXPECT_GE(seeThrough, 8u);
}

// The surfaces meant to be seen through have index-0 holes: visors, grilles, wings, fins,
// railings, cages, tatters.
TEST_F(SampleData, SeeThroughSurfacesHaveTransparentTexels)
{
    const char *const holed[] = {"grd_helm.mat", "std_visor.mat", "rov_grille.mat", "drn_wing.mat",
                                 "shl_fin.mat",  "twr_rail.mat",  "lmp_cage.mat",   "rel_ring.mat",
                                 "brg_fin.mat",  "rgr_cape.mat"};
    for (const char *name : holed) {
        const Bytes &bytes = file(name);
        Result<MatPtr> r = parseMAT(bytes.data(), bytes.size());
        ASSERT_TRUE(r.ok) << name << ": " << r.problem.what;
        size_t pixels = size_t(r.value->width) * size_t(r.value->height);
        EXPECT_GT(std::count(r.value->indices, r.value->indices + pixels, 0), 0) << name;
    }
}

// Rows that name different colormaps get different colours; every colormap has all 256 colours.
TEST_F(SampleData, ColormapsDifferWhereTheCatalogueNamesDiffer)
{
    std::map<std::string, std::string> byContent;
    for (int row = 0; row < numCharacters; row++) {
        std::string name = characterNames[row][1];
        const Bytes &bytes = file(name);
        // The header, the palette and 64 light tables of 256 entries after it.
        ASSERT_EQ(bytes.size(), 832u + 64 * 256) << name;
        std::string palette(bytes.begin() + 64, bytes.begin() + 832);
        auto [it, fresh] = byContent.emplace(palette, name);
        EXPECT_TRUE(fresh || it->second == name) << name << " has the colours of " << it->second;
        std::set<std::string> colours;
        for (size_t k = 0; k < 256; k++)
            colours.insert(palette.substr(3 * k, 3));
        EXPECT_GE(colours.size(), 200u) << name;
    }
    EXPECT_EQ(byContent.size(), 52u);
}

namespace {

struct Member {
    std::string name;
    Bytes data;
};

// The members of a LAB archive, read by its directory.
std::vector<Member> labMembers(const Bytes &lab)
{
    std::vector<Member> members;
    int32_t count = peekInt(lab, 8);
    size_t names = 16 + 16 * size_t(count);
    for (int32_t i = 0; i < count; i++) {
        size_t entry = 16 + 16 * size_t(i);
        int32_t nameOffset = peekInt(lab, entry), dataOffset = peekInt(lab, entry + 4),
                size = peekInt(lab, entry + 8);
        Member m;
        m.name = reinterpret_cast<const char *>(lab.data() + names + size_t(nameOffset));
        m.data.assign(lab.begin() + dataOffset, lab.begin() + dataOffset + size);
        members.push_back(m);
    }
    return members;
}

bool extracted(const std::string &name)
{
    return name.find(".3do") != std::string::npos || name.find(".mat") != std::string::npos ||
           name.find(".cmp") != std::string::npos;
}

}  // namespace

// The five archives hold every sample file once, spread over all of them, beside members that an
// extractor must pass over; every name and size fits what the extractor can copy.
TEST_F(SampleData, ArchivesSpreadEveryFileOverFiveArchivesWithOthersToSkip)
{
    std::map<std::string, Bytes> packed;
    std::set<Bytes> tags;
    for (int a = 0; a < 5; a++) {
        std::string name = "DATA00" + std::to_string(a) + ".LAB";
        SCOPED_TRACE(name);
        Bytes lab = readBytesFile(dir->file("game/" + name));
        ASSERT_GT(lab.size(), 16u);
        std::set<std::string> kinds;
        int skipped = 0;
        bool capitals = false;
        for (const Member &m : labMembers(lab)) {
            EXPECT_LE(m.name.size(), 30u) << m.name;
            EXPECT_LE(m.data.size(), 1080000u) << m.name;
            if (!extracted(m.name)) {
                skipped++;
                capitals |=
                    hasSuffix(m.name, ".MAT") || hasSuffix(m.name, ".3DO") || hasSuffix(m.name, ".CMP");
                continue;
            }
            kinds.insert(m.name.substr(m.name.size() - 4));
            EXPECT_TRUE(packed.emplace(m.name, m.data).second) << m.name << " is packed twice";
        }
        EXPECT_EQ(kinds, (std::set<std::string>{".3do", ".mat", ".cmp"}));
        EXPECT_GE(skipped, 2);
        EXPECT_TRUE(capitals);
        // Like a game's archives, data in the bytes the readers skip: the header's first 8
        // bytes, different in every archive, and every entry's last 4, different in every entry.
        Bytes tag(lab.begin(), lab.begin() + 8);
        EXPECT_LE(std::count(tag.begin(), tag.end(), 0), 1) << name;
        EXPECT_TRUE(tags.insert(tag).second) << name;
        std::set<int32_t> fields;
        const int32_t count = peekInt(lab, 8);
        for (int32_t i = 0; i < count; i++)
            fields.insert(peekInt(lab, 16 + 16 * size_t(i) + 12));
        EXPECT_EQ(fields.size(), size_t(count)) << name;
        EXPECT_EQ(fields.count(0), 0u) << name;
    }
    EXPECT_TRUE(packed == *files);
}

// The real extractor, run in the folder layout it expects, unpacks exactly the sample files.
TEST_F(SampleData, TheExtractorUnpacksTheSampleArchives)
{
    TempDir work;
    fs::create_directories(work.file("game/extract/here"));
    for (int a = 0; a < 5; a++) {
        std::string name = "DATA00" + std::to_string(a) + ".LAB";
        fs::copy_file(dir->file("game/" + name), work.file("game/" + name));
    }
    RunOptions options;
    options.cwd = work.file("game/extract/here");
    options.stdinMode = Stdin::text;
    options.input = "\n";
    RunResult r = runProgram({EXTRACTOR_PATH}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nCompleted successfully.\nPress enter to quit...\n"), std::string::npos) << r.out;
    EXPECT_TRUE(readTree(work.file("game/extract/here")) == *files);
}

namespace {

// Switches to the working folder for as long as it lives.
class InFolder {
public:
    explicit InFolder(const std::string &folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// The GL state of the viewer's start-up, its camera at rest and its light green background.
void setUpLikeTheViewer()
{
    initGL();
    initCamera(600, 600);
    glClearColor(0.8f, 1.0f, 0.8f, 0.0f);
}

// One frame as the viewer's display draws it, left in the back buffer.
void drawFrame()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, float(currentHeight), 0.0f);
    cameraTransform();
    drawModel();
    glFinish();
}

}  // namespace

// Every catalogue row, picked as the menu picks it, loads without a message and draws a textured
// picture that covers a good part of the window and stays inside it.
TEST_F(SampleData, EveryCatalogueRowLoadsAndShowsATexturedModel)
{
    fs::create_directories(dir->file("viewer"));
    fs::remove_all(dir->file("viewer/models"));
    fs::copy(dir->file("files"), dir->file("viewer/models"));
    GlWindow window(600, 600, "samples");
    setUpLikeTheViewer();
    InFolder in(dir->file("viewer"));

    const int size = 600;
    std::vector<unsigned char> pixels(size * size * 4);
    for (int row = 0; row < numCharacters; row++) {
        SCOPED_TRACE(characterNames[row][0]);
        testing::internal::CaptureStdout();
        changeCurrentModel(characterNames[row][0], characterNames[row][1]);
        drawFrame();
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(said, "");
        ASSERT_NE(currentModel, nullptr);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int covered = 0, onBorder = 0;
        std::set<uint32_t> colours;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const unsigned char *p = &pixels[size_t(y * size + x) * 4];
                bool background = p[0] == 204 && p[1] == 255 && p[2] == 204;
                if (background)
                    continue;
                covered++;
                onBorder += x == 0 || y == 0 || x == size - 1 || y == size - 1;
                colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        EXPECT_GT(covered, size * size / 50) << "the picture is little more than background";
        EXPECT_GE(colours.size(), 64u) << "the picture is not textured";
        EXPECT_EQ(onBorder, 0) << "the model reaches out of the default view";
    }
    deleteCurrentModel();
}

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

Picture readPNG(const std::string &path)
{
    Picture picture;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGBA;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        picture.rgba.clear();
        return picture;
    }
    picture.width = int(image.width);
    picture.height = int(image.height);
    return picture;
}

int modelPixels(const Picture &picture)
{
    int count = 0;
    for (size_t k = 0; k + 3 < picture.rgba.size(); k += 4)
        count += !(picture.rgba[k] == 204 && picture.rgba[k + 1] == 255 && picture.rgba[k + 2] == 204);
    return count;
}

}  // namespace

// The run script's screenshots: the real viewer on a sample model, captured by the real snapshot
// program once as it opens and once after keys and a drag have turned and tilted the view.
TEST_F(SampleData, SnapshotCapturesTheViewerBeforeAndAfterTurningIt)
{
    fs::create_directories(dir->file("shots"));
    fs::remove_all(dir->file("shots/models"));
    fs::copy(dir->file("files"), dir->file("shots/models"));
    XvfbServer server;
    RunOptions options;
    options.cwd = dir->file("shots");
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    BackgroundProgram viewer({VIEWER_PATH, "guard_captain.3do", "captain.cmp"}, options);
    RunResult still = runProgram({SNAPSHOT_PATH, dir->file("still.png")});
    RunResult turned =
        runProgram({SNAPSHOT_PATH, dir->file("turned.png"), "a", "a", "a", "a", "a", "a", "drag:0,40"});
    viewer.stop(SIGTERM);

    EXPECT_EQ(still.status, 0) << still.out;
    EXPECT_EQ(still.out, "Saved " + dir->file("still.png") + " (600 x 600)\n");
    EXPECT_EQ(turned.status, 0) << turned.out;
    Picture a = readPNG(dir->file("still.png")), b = readPNG(dir->file("turned.png"));
    ASSERT_EQ(a.width, 600);
    ASSERT_EQ(a.height, 600);
    ASSERT_EQ(b.width, 600);
    EXPECT_GT(modelPixels(a), 600 * 600 / 50);
    EXPECT_GT(modelPixels(b), 600 * 600 / 50);
    EXPECT_TRUE(a.rgba != b.rgba) << "the keys and the drag did not change the view";
}

TEST(Snapshot, EndsWithStatusOneWhenNoWindowShows)
{
    XvfbServer server;
    TempDir dir;
    RunResult r = runProgram({SNAPSHOT_PATH, "--timeout", "1", dir.file("none.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "No window titled \"Quorvane Model Viewer\" showed within 1 seconds\n");
    EXPECT_FALSE(fs::exists(dir.file("none.png")));
}

// The help needs no display and captures nothing.
TEST(Snapshot, PrintsItsUsageForHelp)
{
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {"DISPLAY="};
    for (const char *option : {"--help", "-h"}) {
        RunResult r = runProgram({SNAPSHOT_PATH, option, "shot.png"}, options);
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out.rfind("usage: snapshot", 0), 0u) << r.out;
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(Snapshot, RefusesAWrongCommandLine)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> wrong = {
        {SNAPSHOT_PATH},
        {SNAPSHOT_PATH, dir.file("x.png"), "drag:3"},
        {SNAPSHOT_PATH, dir.file("x.png"), "drag:3,"},
        {SNAPSHOT_PATH, dir.file("x.png"), "drag:a,4"},
        {SNAPSHOT_PATH, "--timeout", "0", dir.file("x.png")},
        {SNAPSHOT_PATH, "--size", "10x10", dir.file("x.png")},
        {SNAPSHOT_PATH, "-v", dir.file("x.png")},
        {SNAPSHOT_PATH, "--title"},
    };
    for (const auto &argv : wrong) {
        RunResult r = runProgram(argv);
        EXPECT_EQ(r.status, 2) << argv.back();
        EXPECT_NE(r.out.find("usage: snapshot"), std::string::npos) << argv.back();
    }
}
