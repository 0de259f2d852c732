// The pieces that carry a model through an editor and back: the face structure's text forms
// (written, read back, and damaged texts refused), the positions check, triangles joined back into
// polygons, equal vertices merged, and the unique names an editor makes taken back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "facestructure.h"
#include "gltfextras.h"
#include "polygons.h"
#include "texels.h"

using namespace gltfimport;

namespace {

// ---- face structure -------------------------------------------------------------------------

FaceRecord face(int32_t primitive, std::vector<int32_t> vertices, std::vector<int32_t> texVertices,
                std::vector<int32_t> triangles = {})
{
    FaceRecord f;
    f.primitive = primitive;
    f.vertices = std::move(vertices);
    f.texVertices = std::move(texVertices);
    f.triangles = std::move(triangles);
    return f;
}

TEST(FaceStructure, WrittenTextReadsBackTheSame)
{
    std::vector<FaceRecord> faces = {face(0, {0, 1, 2, 3}, {0, 1, 2, 3}),
                                     face(1, {3, 2, 4, 5, 6}, {3, 2, 4, 4, 5}, {1, 3}),
                                     face(0, {6, 7, 1}, {5, 0, 1})};
    std::vector<std::pair<int32_t, vertex>> loose = {{8, {0.1f, -2.5e-8f, 3.0f}}, {9, {-0.0f, 1e30f, -7.25f}}};
    std::vector<texVertex> texVertices = {{0, 0}, {63.999996f, 0.1f}, {1e-7f, -3}, {5, 6}, {7, 8}, {9.5f, 10}};
    std::string facesText = writeFaceList(faces);
    EXPECT_EQ(facesText, "0 4 0 0 1 1 2 2 3 3,1 5 3 3 2 2 4 4 5 4 6 5 : 1 3,0 3 6 5 7 0 1 1");

    Result<FaceStructure> read = readFaceStructure(facesText, writeLooseVertices(loose),
                                                   writeTexVertices(texVertices.data(), int32_t(texVertices.size())));
    ASSERT_TRUE(read.ok) << read.problem.what;
    const FaceStructure &back = read.value;
    EXPECT_EQ(back.numVertices, 10);
    ASSERT_EQ(back.faces.size(), faces.size());
    for (size_t i = 0; i < faces.size(); i++) {
        EXPECT_EQ(back.faces[i].primitive, faces[i].primitive);
        EXPECT_EQ(back.faces[i].vertices, faces[i].vertices);
        EXPECT_EQ(back.faces[i].texVertices, faces[i].texVertices);
        EXPECT_EQ(back.faces[i].triangles, faces[i].triangles);
    }
    EXPECT_EQ(writtenTriangles(back.faces[0]), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(writtenTriangles(back.faces[1]), (std::vector<int32_t>{1, 3}));
    ASSERT_EQ(back.vertices.size(), 2u);
    for (size_t i = 0; i < loose.size(); i++) {
        EXPECT_EQ(back.vertices[i].first, loose[i].first);
        // The same bits: the shortest text that reads back as the float.
        EXPECT_EQ(memcmp(&back.vertices[i].second, &loose[i].second, sizeof(vertex)), 0);
    }
    ASSERT_EQ(back.texVertices.size(), texVertices.size());
    for (size_t i = 0; i < texVertices.size(); i++)
        EXPECT_EQ(memcmp(&back.texVertices[i], &texVertices[i], sizeof(texVertex)), 0);
}

struct DamagedText {
    const char *name;
    const char *faces;
    const char *vertices;
    const char *texVertices;
    const char *error;  // part of the message
};

void PrintTo(const DamagedText &d, std::ostream *os)
{
    *os << d.name;
}

class DamagedStructure : public ::testing::TestWithParam<DamagedText> {};

TEST_P(DamagedStructure, IsRefusedWithOneLine)
{
    const DamagedText &d = GetParam();
    Result<FaceStructure> read = readFaceStructure(d.faces, d.vertices, d.texVertices);
    const std::string &error = read.problem.what;
    EXPECT_FALSE(read.ok);
    EXPECT_NE(error.find(d.error), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

const std::string fourTex = "0 0,1 0,1 1,0 1";

INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedStructure,
    ::testing::Values(
        DamagedText{"no_faces", "", "", "0 0", "no faces"},
        DamagedText{"two_corners", "0 2 0 0 1 1", "", "0 0,1 1", "out of range"},
        DamagedText{"more_corners_than_text", "0 9 0 0 1 1 2 2", "", "0 0,1 1,2 2", "out of range"},
        DamagedText{"corner_cut_short", "0 3 0 0 1 1 2", "", "0 0,1 1,2 2", "missing"},
        DamagedText{"negative_vertex", "0 3 0 0 -1 1 2 2", "", "0 0,1 1,2 2", "out of range"},
        DamagedText{"negative_primitive", "-1 3 0 0 1 1 2 2", "", "0 0,1 1,2 2", "out of range"},
        DamagedText{"index_past_int32", "0 3 0 0 1 1 2147483648 2", "", "0 0,1 1,2 2", "out of range"},
        DamagedText{"vertex_past_what_is_named", "0 3 0 0 1 1 1000000 2", "", "0 0,1 1,2 2",
                    "vertex 1000000 is named"},
        DamagedText{"texture_vertex_not_listed", "0 3 0 0 1 1 2 7", "", "0 0,1 1,2 2",
                    "texture vertex 7 is named"},
        DamagedText{"no_texture_vertices", "0 3 0 0 1 1 2 2", "", "", "texture vertex 2"},
        DamagedText{"triangles_not_increasing", "0 4 0 0 1 1 2 2 3 3 : 2 1", "", "0 0,1 1,2 2,3 3",
                    "not increasing"},
        DamagedText{"triangle_past_the_fan", "0 4 0 0 1 1 2 2 3 3 : 3", "", "0 0,1 1,2 2,3 3",
                    "not increasing"},
        DamagedText{"triangle_zero", "0 4 0 0 1 1 2 2 3 3 : 0", "", "0 0,1 1,2 2,3 3", "not increasing"},
        DamagedText{"colon_without_triangles", "0 4 0 0 1 1 2 2 3 3 :", "", "0 0,1 1,2 2,3 3",
                    "names no triangle"},
        DamagedText{"trailing_comma", "0 3 0 0 1 1 2 2,", "", "0 0,1 1,2 2", "ends in"},
        DamagedText{"two_spaces", "0  3 0 0 1 1 2 2", "", "0 0,1 1,2 2", "missing"},
        DamagedText{"text_after_face", "0 3 0 0 1 1 2 2x", "", "0 0,1 1,2 2", "unexpected text"},
        DamagedText{"loose_vertex_not_finite", "0 3 0 0 1 1 2 2", "3 1 nan 2", "0 0,1 1,2 2",
                    "not finite"},
        DamagedText{"loose_vertex_overflows", "0 3 0 0 1 1 2 2", "3 1 1e39 2", "0 0,1 1,2 2",
                    "vertices entry 0"},
        DamagedText{"loose_vertex_cut_short", "0 3 0 0 1 1 2 2", "3 1 2", "0 0,1 1,2 2", "missing"},
        DamagedText{"texture_vertex_infinite", "0 3 0 0 1 1 2 2", "", "0 0,1 1,inf 2", "not finite"},
        DamagedText{"texture_vertex_one_number", "0 3 0 0 1 1 2 2", "", "0 0,1 1,2", "missing"}));

// Every prefix of a valid text, each in a buffer of its own size: refused or read, never a read
// past its end (AddressSanitizer watches), and what is read keeps the reader's promises.
TEST(FaceStructure, EveryPrefixIsRefusedOrKeepsThePromises)
{
    const std::string faces = "0 4 0 0 1 1 2 2 3 3,1 6 3 3 2 2 4 4 5 5 6 6 7 1 : 1 2 4,0 3 8 0 9 1 0 2";
    const std::string vertices = "10 0.5 -1e-08 3,11 1 2 3";
    const std::string texVertices = "0 0,1 0,1 1,0 1,2 2,3 3,4 4,5 5";
    for (int which = 0; which < 3; which++) {
        const std::string &whole = which == 0 ? faces : which == 1 ? vertices : texVertices;
        for (size_t n = 0; n <= whole.size(); n++) {
            std::unique_ptr<char[]> exact(new char[n + 1]);
            memcpy(exact.get(), whole.data(), n);
            std::string cut(exact.get(), n);
            Result<FaceStructure> read = readFaceStructure(which == 0 ? cut : faces, which == 1 ? cut : vertices,
                                                           which == 2 ? cut : texVertices);
            if (!read.ok) {
                EXPECT_FALSE(read.problem.what.empty());
                continue;
            }
            const FaceStructure &out = read.value;
            const int32_t numVertices = out.numVertices;
            for (const FaceRecord &f : out.faces) {
                ASSERT_GE(f.vertices.size(), 3u);
                ASSERT_EQ(f.vertices.size(), f.texVertices.size());
                for (size_t k = 0; k < f.vertices.size(); k++) {
                    EXPECT_LT(f.vertices[k], numVertices);
                    EXPECT_LT(size_t(f.texVertices[k]), out.texVertices.size());
                }
                for (int32_t j : writtenTriangles(f))
                    EXPECT_TRUE(j >= 1 && j + 1 < int32_t(f.vertices.size()));
            }
            for (const auto &v : out.vertices)
                EXPECT_LT(v.first, numVertices);
        }
    }
}

TEST(PositionCheck, DependsOnEveryPositionAndCountButNotTheSignOfZero)
{
    auto check = [](std::vector<uint32_t> counts, std::vector<vertex> positions) {
        PositionCheck c;
        size_t at = 0;
        for (uint32_t n : counts) {
            c.addCount(n);
            for (uint32_t k = 0; k < 3 * n; k++, at++)
                c.addPosition(positions[at].x, positions[at].y, positions[at].z);
        }
        return c.text();
    };
    std::vector<vertex> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::string base = check({1}, triangle);
    EXPECT_EQ(base.size(), 16u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(check({1}, {{-0.0f, 0, 0}, {1, 0, -0.0f}, {0, 1, 0}}), base);
    EXPECT_NE(check({1}, {{0, 0, 0}, {1, 0, 0}, {0, 1.0000001f, 0}}), base);
    EXPECT_NE(check({1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}), base);  // the corners' order
    EXPECT_NE(check({1, 0}, triangle), base);                       // an empty primitive more
    EXPECT_NE(check({0, 1}, triangle), base);
}

// ---- triangles into polygons ----------------------------------------------------------------

struct JoinCase {
    const char *name;
    std::vector<vertex> positions;
    std::vector<texVertex> texels;
    std::vector<std::array<int, 3>> triangles;  // corners: vertex i with texture vertex i
    std::vector<std::vector<int>> polygons;     // expected, as vertex indices
};

void PrintTo(const JoinCase &c, std::ostream *os)
{
    *os << c.name;
}

class Join : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Join, GivesThePolygonsTheTrianglesWereCutFrom)
{
    const JoinCase &c = GetParam();
    std::vector<std::array<PolygonCorner, 3>> triangles;
    for (const auto &t : c.triangles)
        triangles.push_back({PolygonCorner{t[0], t[0]}, PolygonCorner{t[1], t[1]}, PolygonCorner{t[2], t[2]}});
    std::vector<std::vector<int>> got;
    for (const auto &polygon : joinTriangles(triangles, c.positions, c.texels)) {
        got.emplace_back();
        for (const PolygonCorner &corner : polygon) {
            EXPECT_EQ(corner.vertex, corner.texVertex);
            got.back().push_back(corner.vertex);
        }
    }
    EXPECT_EQ(got, c.polygons);
}

// A unit square in z = 0, textured 32 texels a side, and a hexagon around the origin.
const std::vector<vertex> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<texVertex> squareTexels = {{0, 0}, {32, 0}, {32, 32}, {0, 32}};

std::vector<vertex> hexagon()
{
    std::vector<vertex> h;
    for (int k = 0; k < 6; k++)
        h.push_back({float(std::cos(k * M_PI / 3)), float(std::sin(k * M_PI / 3)), 0.5f});
    return h;
}

std::vector<texVertex> hexagonTexels()
{
    std::vector<texVertex> t;
    for (const vertex &v : hexagon())
        t.push_back({16 + 16 * v.x, 16 + 16 * v.y});
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Join,
    ::testing::Values(
        JoinCase{"quad_fan", square, squareTexels, {{0, 1, 2}, {0, 2, 3}}, {{0, 1, 2, 3}}},
        JoinCase{"hexagon_fan", hexagon(), hexagonTexels(),
                 {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}, {{0, 1, 2, 3, 4, 5}}},
        // Cut along the other diagonal and in another order: an affine texture joins anyway.
        JoinCase{"quad_other_diagonal", square, squareTexels, {{1, 2, 3}, {3, 0, 1}}, {{1, 2, 3, 0}}},
        // A trapezoid textured as a rectangle (as on a cone): one texture map cannot hold it, but
        // its fan from the first corner draws the same triangles.
        JoinCase{"trapezoid_fan",
                 {{0, 0, 0}, {2, 0, 0}, {1.5f, 1, 0}, {0.5f, 1, 0}},
                 squareTexels,
                 {{0, 1, 2}, {0, 2, 3}},
                 {{0, 1, 2, 3}}},
        // The same trapezoid's triangles the other way round would be drawn across the other
        // diagonal: they stay apart.
        JoinCase{"trapezoid_not_a_fan",
                 {{0, 0, 0}, {2, 0, 0}, {1.5f, 1, 0}, {0.5f, 1, 0}},
                 squareTexels,
                 {{0, 2, 3}, {0, 1, 2}},
                 {{0, 2, 3}, {0, 1, 2}}},
        // Folded along the diagonal: two planes.
        JoinCase{"folded", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.3f}, {0, 1, 0}}, squareTexels,
                 {{0, 1, 2}, {0, 2, 3}}, {{0, 1, 2}, {0, 2, 3}}},
        // Facing the other way: the second triangle is wound the other way round.
        JoinCase{"flipped", square, squareTexels, {{0, 1, 2}, {0, 3, 2}}, {{0, 1, 2}, {0, 3, 2}}},
        // Two squares side by side in one texture: the rectangle would have corners in a line.
        JoinCase{"corners_in_a_line",
                 {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}},
                 {{0, 0}, {32, 0}, {64, 0}, {64, 32}, {32, 32}, {0, 32}},
                 {{0, 1, 4}, {0, 4, 5}, {1, 2, 3}, {1, 3, 4}},
                 {{0, 1, 4, 5}, {1, 2, 3, 4}}},
        // A dart: the second triangle would make a corner that turns the other way.
        JoinCase{"not_convex", {{0, 0, 0}, {2, 0, 0}, {1, 0.5f, 0}, {1, 2, 0}},
                 {{0, 0}, {64, 0}, {32, 16}, {32, 64}}, {{0, 1, 2}, {0, 2, 3}}, {{0, 1, 2}, {0, 2, 3}}},
        // A triangle with two corners at one vertex, or with no area, is left out.
        JoinCase{"nothing_covered", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, squareTexels,
                 {{0, 1, 2}, {0, 0, 3}, {0, 1, 3}}, {{0, 1, 3}}}));

TEST(Join, TextureSeamKeepsFacesApart)
{
    // Both triangles share positions 0 and 2, but the second has texture vertices of its own
    // there: the texture does not run on across the edge.
    std::vector<std::array<PolygonCorner, 3>> triangles = {
        {PolygonCorner{0, 0}, PolygonCorner{1, 1}, PolygonCorner{2, 2}},
        {PolygonCorner{0, 4}, PolygonCorner{2, 5}, PolygonCorner{3, 3}}};
    std::vector<texVertex> texels = squareTexels;
    texels.push_back({0, 0});
    texels.push_back({32, 32});
    EXPECT_EQ(joinTriangles(triangles, square, texels).size(), 2u);
    triangles[1][0].texVertex = 0;
    triangles[1][1].texVertex = 2;
    EXPECT_EQ(joinTriangles(triangles, square, texels).size(), 1u);
}

TEST(VertexMerge, EqualBitsAreOneVertexAndMinusZeroIsZero)
{
    VertexMerge v;
    EXPECT_EQ(v.indexOf({0, 1, 2}), 0);
    EXPECT_EQ(v.indexOf({1, 1, 2}), 1);
    EXPECT_EQ(v.indexOf({-0.0f, 1, 2}), 0);
    EXPECT_EQ(v.indexOf({0, 1, 2.0000002f}), 2);
    EXPECT_EQ(v.indexOf({1, 1, 2}), 1);
    EXPECT_EQ(v.list.size(), 3u);
    TexVertexMerge t;
    EXPECT_EQ(t.indexOf({3, 4}), 0);
    EXPECT_EQ(t.indexOf({4, 3}), 1);
    EXPECT_EQ(t.indexOf({3, -0.0f}), 2);
    EXPECT_EQ(t.indexOf({3, 0}), 2);
    EXPECT_EQ(t.list.size(), 3u);
}

// Enough values that the merge's table grows many times: every value keeps the index of its
// first coming through each growth, repeats in any order find it, and values that differ only
// in one coordinate's lowest bit stay apart.
TEST(VertexMerge, ManyValuesKeepTheirFirstIndexThroughEveryGrowth)
{
    VertexMerge v;
    TexVertexMerge t;
    const int n = 50000;
    auto value = [](int i) { return vertex{float(i % 97), float(i / 97), 0.5f}; };
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(v.indexOf(value(i)), i);
        ASSERT_EQ(t.indexOf({float(i), -float(i)}), i);
    }
    for (int i = n - 1; i >= 0; i -= 7) {
        ASSERT_EQ(v.indexOf(value(i)), i);
        ASSERT_EQ(t.indexOf({float(i), -float(i)}), i);
    }
    EXPECT_EQ(v.indexOf({1.0f, 0.0f, std::nextafter(0.5f, 1.0f)}), n);
    EXPECT_EQ(v.list.size(), size_t(n) + 1);
    EXPECT_EQ(t.list.size(), size_t(n));
}

// ---- names ----------------------------------------------------------------------------------

TEST(Names, BlenderNumbersAreTakenOffWhereTheyMadeNamesUnique)
{
    struct Case {
        std::vector<std::string> names, original;
    };
    const Case cases[] = {
        {{"tail", "tail.001", "tail.002"}, {"tail", "tail", "tail"}},
        {{"tail.001", "tail.002"}, {"tail", "tail"}},
        {{"wing.001", "body"}, {"wing.001", "body"}},       // one of its stem: a name of its own
        {{"v1.5", "v1.500", "v1"}, {"v1.5", "v1", "v1"}},  // ".5" is no Blender number
        {{"a.1234", "a"}, {"a", "a"}},                     // past .999 Blender goes on counting
        {{"a.b.001", "a.b"}, {"a.b", "a.b"}},
        {{".001", ".002"}, {".001", ".002"}},              // no stem at all
        {{"x.0001x", "x"}, {"x.0001x", "x"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(originalNames(c.names), c.original) << c.names[0];
    std::string stem;
    int number;
    splitNumbered("front_wheel_pivot.012", stem, number);
    EXPECT_EQ(stem, "front_wheel_pivot");
    EXPECT_EQ(number, 12);
    splitNumbered("front_wheel", stem, number);
    EXPECT_EQ(stem, "front_wheel");
    EXPECT_EQ(number, 0);
}

}  // namespace

// ---- nearest palette entry ------------------------------------------------------------------

struct PaletteCase {
    const char *name;
    int first, last;
    std::function<colour(int)> entry;
};

// The table finds what a search over every entry finds, the lowest index on a tie, for colours
// all over the cube and on the edges of its cells.
TEST(NearestTable, FindsWhatTheSearchOverEveryEntryFinds)
{
    const PaletteCase cases[] = {
        {"scattered", 1, 255, [](int i) {
             uint32_t h = uint32_t(i) * 2654435761u;
             return colour{static_cast<unsigned char>(h >> 24), static_cast<unsigned char>(h >> 16),
                           static_cast<unsigned char>(h >> 8)};
         }},
        {"grey ramp with twins", 1, 255, [](int i) {
             unsigned char v = static_cast<unsigned char>(i / 2 * 2);
             return colour{v, v, v};
         }},
        {"three entries", 1, 3, [](int i) {
             return colour{static_cast<unsigned char>(i * 60), 200, static_cast<unsigned char>(255 - i * 80)};
         }},
        {"one colour everywhere", 0, 255, [](int) { return colour{17, 130, 250}; }},
    };
    for (const PaletteCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<colour> palette(256, colour{0, 0, 0});
        for (int i = c.first; i <= c.last; i++)
            palette[size_t(i)] = c.entry(i);
        NearestTable table(palette.data(), c.first, c.last);
        std::vector<uint32_t> colours;
        for (uint32_t k = 0; k < 20000; k++)
            colours.push_back((k * 2246822519u + 12345u) >> 8 & 0xFFFFFF);
        for (int v : {0, 7, 8, 15, 16, 127, 128, 247, 248, 255})
            for (int w : {0, 7, 8, 135, 136, 255})
                colours.push_back(uint32_t(v) << 16 | uint32_t(w) << 8 | uint32_t(v ^ w));
        int wrong = 0;
        for (uint32_t rgb : colours)
            if (table.find(rgb) != nearest(rgb, palette.data(), c.first, c.last) && wrong++ < 5)
                ADD_FAILURE() << "colour " << std::hex << rgb << ": table " << std::dec << table.find(rgb)
                              << ", search " << nearest(rgb, palette.data(), c.first, c.last);
        EXPECT_EQ(wrong, 0);
    }
}
