// The Draco import's three pieces apart: the frames that carry the decoder's output back (every
// count checked against the bytes that remain), the decoding core on streams made by libdraco's
// encoder, and the import of a primitive of KHR_draco_mesh_compression through a decoder given
// in the test (the real one, the decoder program under its limits, is tested through the real
// converter in tests/e2e/import_others_tests.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "dracodecode.h"
#include "dracofixtures.h"
#include "dracoframes.h"
#include "import.h"
#include "read3do.h"
#include "structs.h"

namespace {

// The offsets below are worked out from this geometry: 4 points and 6 indices. A change to either
// count moves everything behind the indices, so those constants must change with it.
DracoGeometry sampleGeometry()
{
    DracoGeometry g;
    g.points = 4;
    // Two triangles that share the edge between points 0 and 2. The largest index is 3, the last
    // that 4 points allow.
    g.indices = {0, 1, 2, 2, 3, 0};
    DracoAttribute positions;
    positions.id = 0;
    // 5126 is glTF's code for a float component; 5121, used for the colours below, is an unsigned
    // byte.
    positions.componentType = 5126;
    positions.components = 3;
    // Twelve floats are 4 points of 3 components, running from -1.0 to 1.75 in steps of 0.25, all
    // of which a float holds exactly.
    for (int i = 0; i < 12; i++) {
        float f = 0.25f * float(i) - 1.0f;
        unsigned char b[4];
        memcpy(b, &f, 4);
        positions.values.insert(positions.values.end(), b, b + 4);
    }
    DracoAttribute colours;
    // The id is not the attribute's place in the list, which is 1, so a reader that mixed up the
    // two would fail the round trip.
    colours.id = 3;
    colours.componentType = 5121;
    colours.components = 4;
    colours.normalized = true;
    colours.values = {200, 10, 30, 255, 1, 2, 3, 4, 90, 91, 92, 93, 250, 0, 128, 7};
    g.attributes = {positions, colours};
    return g;
}

// Spreads the result over plain outputs and fills them even when the read fails, so that a test
// can also check that a refusal hands over no half-read geometry.
bool read(const Bytes &frames, DracoGeometry &g, bool &refused, std::string &why, std::string &error)
{
    // An exactly sized copy, so that the sanitizers catch any read past the end.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[frames.size() ? frames.size() : 1]);
    // The data pointer of an empty vector may be null, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (!frames.empty())
        memcpy(copy.get(), frames.data(), frames.size());
    Result<DracoFrames> back = readDracoFrames(copy.get(), frames.size());
    g = back.value.geometry;
    refused = back.value.refused;
    why = back.value.why;
    error = back.problem.what;
    return back.ok;
}

// Offsets in the frames of sampleGeometry().
constexpr size_t pointsAt = 12, facesAt = 16, indicesAt = 20, attributesAt = 44, firstAttributeAt = 48;

}  // namespace

TEST(DracoFrames, GeometryAndRefusalReadBackAsWritten)
{
    DracoGeometry g;
    // Starts as the opposite of what is expected, so that the false checked below can only come
    // from the read.
    bool refused = true;
    std::string why, error;
    ASSERT_TRUE(read(writeDracoGeometryFrames(sampleGeometry()), g, refused, why, error)) << error;
    EXPECT_FALSE(refused);
    DracoGeometry s = sampleGeometry();
    EXPECT_EQ(g.points, s.points);
    EXPECT_EQ(g.indices, s.indices);
    // An assertion rather than an expectation, because the loop indexes both lists by this count.
    ASSERT_EQ(g.attributes.size(), 2u);
    for (size_t a = 0; a < 2; a++) {
        EXPECT_EQ(g.attributes[a].id, s.attributes[a].id);
        EXPECT_EQ(g.attributes[a].componentType, s.attributes[a].componentType);
        EXPECT_EQ(g.attributes[a].components, s.attributes[a].components);
        EXPECT_EQ(g.attributes[a].normalized, s.attributes[a].normalized);
        EXPECT_EQ(g.attributes[a].values, s.attributes[a].values);
    }
    // The line feed and the control byte at the end each come back as one question mark, so the
    // reason stays a single line whatever the decoder's message holds.
    ASSERT_TRUE(read(writeDracoRefusalFrames("Failed to decode point attributes.\n\x01"), g, refused, why, error));
    EXPECT_TRUE(refused);
    EXPECT_EQ(why, "Failed to decode point attributes.??");
}

TEST(DracoFrames, EveryPrefixIsRefused)
{
    // Both kinds of frame are cut at every length, from no bytes at all to one byte short of
    // whole.
    for (const Bytes &frames : {writeDracoGeometryFrames(sampleGeometry()), writeDracoRefusalFrames("cut short")})
        for (size_t n = 0; n < frames.size(); n++) {
            DracoGeometry g;
            bool refused = false;
            std::string why, error;
            EXPECT_FALSE(read(Bytes(frames.begin(), frames.begin() + long(n)), g, refused, why, error)) << n;
            // Searching backwards from position 0 can only match at the start, so this tests that
            // the line begins with the prefix.
            EXPECT_EQ(error.rfind("the Draco decoder's output is damaged: ", 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
            // The count of points stands near the front, at byte 12, so most cuts come after it;
            // even then no count may reach the caller.
            EXPECT_EQ(g.points, 0u);
        }
}

// Counts that claim more than the frames hold are refused before anything of their size is
// made; so are values the import cannot take.
TEST(DracoFrames, LyingOrWrongFieldsAreRefused)
{
    struct Case {
        const char *name;
        std::function<void(Bytes &)> change;
        const char *says;
    };
    // Makes an edit that overwrites one 32-bit field. The offset and value are captured by copy
    // because the edit is called long after this lambda has returned.
    auto u32At = [](size_t at, uint32_t v) { return [at, v](Bytes &b) { storeU32(&b[at], v); }; };
    // Each edit breaks one field and leaves the rest valid, so the message shows which check
    // caught it. The index case writes 4 into the third index, at 20 + 8 = 28: with 4 points the
    // valid ones are 0 to 3, so it is the first value out of range. Raising the count of points
    // leaves every index in range, so there it is the attribute values that no longer fit.
    const Case cases[] = {
        {"mark", [](Bytes &b) { b[0] = 'X'; }, "does not start with its frames' mark"},
        {"kind", u32At(8, 2), "no known kind of frame"},
        {"faces", u32At(facesAt, 0xffffffffu), "4294967295 triangles do not fit"},
        {"index", u32At(indicesAt + 8, 4), "point index 4 is past its 4 points"},
        {"points", u32At(pointsAt, 0xffffffffu), "run past the"},
        {"attributes", u32At(attributesAt, 0xffffffffu), "count of attributes does not fit"},
        {"type", [](Bytes &b) { b[firstAttributeAt + 4] = 0x07; }, "no type the import reads"},
        {"no components", [](Bytes &b) { b[firstAttributeAt + 6] = 0; }, "no type the import reads"},
        {"17 components", [](Bytes &b) { b[firstAttributeAt + 6] = 17; }, "no type the import reads"},
        {"normalised", [](Bytes &b) { b[firstAttributeAt + 7] = 2; }, "no type the import reads"},
        {"end mark", [](Bytes &b) { b[b.size() - 1] = '!'; }, "do not end with their mark"},
        {"trailing", [](Bytes &b) { b.push_back(0); }, "1 bytes follow its last frame"},
    };
    for (const Case &c : cases) {
        // Written anew for each case, so that no edit carries over into the next.
        Bytes frames = writeDracoGeometryFrames(sampleGeometry());
        c.change(frames);
        DracoGeometry g;
        bool refused = false;
        std::string why, error;
        EXPECT_FALSE(read(frames, g, refused, why, error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(g.indices.empty() && g.attributes.empty()) << c.name;
    }
    Bytes refusal = writeDracoRefusalFrames("short");
    // In a refusal the field at byte 12 is the length of its text, which is five bytes here, so
    // 4097 claims far more than follows.
    storeU32(&refusal[12], 4097);
    DracoGeometry g;
    bool refused = false;
    std::string why, error;
    EXPECT_FALSE(read(refusal, g, refused, why, error));
    EXPECT_NE(error.find("its refusal's length runs past its bytes"), std::string::npos) << error;
}

// The box through the core: its twelve triangles, each corner where the source has it but for
// the quantisation (14 bits over the box's largest side of 0.8: 0.8 / 2^14 at most).
TEST(DracoDecode, ABoxDecodesToItsTrianglesAndPositions)
{
    // Draco has two ways of coding a mesh's connectivity, sequential and edgebreaker, and each
    // takes its own path through the decoder.
    for (bool sequential : {false, true}) {
        Bytes stream = dracoBoxStream(14, sequential);
        ASSERT_FALSE(stream.empty());
        DracoDecoded d = decodeDracoStream(stream.data(), stream.size());
        ASSERT_EQ(d.status, DracoDecoded::decoded) << d.error;
        const DracoGeometry &g = d.geometry;
        ASSERT_EQ(g.indices.size(), 36u);
        // The positions are told apart by their three components alone. A fixture that also
        // carried normals would make this choice ambiguous.
        const DracoAttribute *positions = nullptr;
        for (const DracoAttribute &a : g.attributes)
            if (a.components == 3)
                positions = &a;
        ASSERT_TRUE(positions);
        ASSERT_EQ(positions->componentType, 5126);
        // Three floats of 4 bytes for each point. The byte offsets computed below rely on it.
        ASSERT_EQ(positions->values.size(), size_t(g.points) * 12);
        // Each source triangle is among the decoded ones, its corners in turn.
        std::vector<std::array<float, 9>> decoded;
        // The decoder may renumber points and reorder triangles, so indices cannot be compared
        // with the source. Each triangle is written out as nine coordinates instead: the y of
        // point 5, for example, is read at byte (5 * 3 + 1) * 4 = 64.
        for (size_t f = 0; f < 12; f++) {
            std::array<float, 9> t;
            for (size_t k = 0; k < 3; k++)
                for (size_t a = 0; a < 3; a++)
                    t[k * 3 + a] = loadFloat(&positions->values[(size_t(g.indices[f * 3 + k]) * 3 + a) * 4]);
            decoded.push_back(t);
        }
        for (const std::array<float, 9> &source : dracoBoxTriangles()) {
            bool found = false;
            for (const std::array<float, 9> &t : decoded)
                for (size_t turn = 0; turn < 3 && !found; turn++) {
                    bool same = true;
                    // The bound is about 0.00005: one quantisation step, 0.8 / 16384, and a little
                    // more for float rounding.
                    for (size_t i = 0; i < 9; i++)
                        same = same && std::fabs(t[(i + turn * 3) % 9] - source[i]) < 0.8 / 16384 + 1e-6;
                    // Once this is true the loop condition stops further turns, for the later
                    // triangles too, so a match is never overwritten.
                    found = same;
                }
            EXPECT_TRUE(found) << (sequential ? "sequential" : "edgebreaker") << ": a source triangle is missing";
        }
    }
}

// Every prefix of a stream, in its own exactly sized buffer, is refused with one line.
TEST(DracoDecode, EveryPrefixIsRefusedCleanly)
{
    for (bool sequential : {false, true}) {
        Bytes stream = dracoBoxStream(11, sequential);
        for (size_t n = 0; n < stream.size(); n++) {
            // At least one byte is allocated, and the copy of zero bytes for the empty prefix then
            // has valid pointers on both sides.
            std::unique_ptr<unsigned char[]> copy(new unsigned char[n ? n : 1]);
            memcpy(copy.get(), stream.data(), n);
            DracoDecoded d = decodeDracoStream(copy.get(), n);
            // A cut stream must count as damaged and not as out of memory: a size misread from it
            // may not turn into a huge allocation.
            EXPECT_EQ(d.status, DracoDecoded::damaged) << n;
            EXPECT_FALSE(d.error.empty());
            EXPECT_EQ(d.error.find('\n'), std::string::npos);
        }
    }
}

namespace {

// The files under test are GLBs that carry their own data, so this line would only show up if the
// import asked for a file beside them.
UriFileReader noFiles = [](const std::string &) {
    Result<std::vector<unsigned char>> none;
    none.problem.what = "no files beside the glTF";
    return none;
};

// A decoder in this process: the core and its frames, as the decoder program runs them.
DracoRun inProcess(const unsigned char *stream, size_t size, size_t)
{
    DracoDecoded d = decodeDracoStream(stream, size);
    DracoRun run;
    // A damaged stream still counts as a finished run, because its refusal travels in the output
    // as a frame. Only running out of memory ends the run with no output.
    run.ending = d.status == DracoDecoded::outOfMemory ? DracoRun::outOfMemory : DracoRun::finished;
    if (d.status != DracoDecoded::outOfMemory)
        run.output = d.status == DracoDecoded::decoded ? writeDracoGeometryFrames(d.geometry)
                                                       : writeDracoRefusalFrames(d.error);
    return run;
}

// The decoder may be empty, as in the first refusal case below, which stands for an import that
// has none.
Result<ImportedFiles> importWith(const Bytes &glb, const DracoDecoder &decoder)
{
    ImportOptions options;
    options.name = "crate";
    options.decodeDraco = decoder;
    return importGltf(glb.data(), glb.size(), options, noFiles);
}

// The points the box stream decodes to, for its accessors' counts.
uint32_t boxPoints(const Bytes &stream)
{
    DracoDecoded d = decodeDracoStream(stream.data(), stream.size());
    return d.geometry.points;
}

}  // namespace

// The box imports as twelve triangles with the box's corners (in the viewer's frame, z up: the
// import turns glTF's y up into the model's z up).
TEST(ImportDraco, ADracoPrimitiveImportsWithItsTriangles)
{
    Bytes stream = dracoBoxStream(14);
    uint32_t points = boxPoints(stream);
    // The helper does not look at the decoding status, so a failed decode has to be caught here,
    // before the count goes into the accessors.
    ASSERT_GT(points, 0u);
    // The triangles come from the stream itself, so the primitive must give the same model with an
    // index count of 36 and with 0.
    for (bool withIndices : {true, false}) {
        Result<ImportedFiles> r = importWith(dracoGlb(stream, 4, points, withIndices ? 36 : 0, true), inProcess);
        ASSERT_TRUE(r.ok) << r.problem.what;
        Result<ModelPtr> m = parse3do(r.value[0].bytes.data(), r.value[0].bytes.size());
        // The model is moved out before the checks; moving the value leaves the flag and the
        // problem text in place for them.
        ModelPtr model = std::move(m.value);
        ASSERT_TRUE(m.ok) << m.problem.what;
        long triangles = 0;
        // Starting from opposite infinities lets the first vertex set both bounds.
        double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (int i = 0; i < model->numMeshes; i++) {
            const MESH *mesh = model->meshes[i];
            // A polygon of n corners counts as n - 2 triangles, so the total is 12 whether the
            // faces stay triangles or pairs have been joined: six quads give 6 * 2 = 12.
            for (int f = 0; f < mesh->numFaces; f++)
                triangles += mesh->faces[f]->numVerts - 2;
            for (int v = 0; v < mesh->numVerts; v++) {
                const float xyz[3] = {mesh->vertices[v].x, mesh->vertices[v].y, mesh->vertices[v].z};
                for (int a = 0; a < 3; a++) {
                    low[a] = std::min(low[a], double(xyz[a]));
                    high[a] = std::max(high[a], double(xyz[a]));
                }
            }
        }
        EXPECT_EQ(triangles, 12);
        // glTF (x, y, z) is the model's (-x, z, y)... whichever way, the box's three extents
        // come back: 0.8, 0.5 and 0.3.
        std::vector<double> extents = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
        // Sorting makes the check independent of which model axis each side of the box ends up on.
        std::sort(extents.begin(), extents.end());
        EXPECT_NEAR(extents[0], 0.3, 1e-3);
        EXPECT_NEAR(extents[1], 0.5, 1e-3);
        EXPECT_NEAR(extents[2], 0.8, 1e-3);
    }
}

// What goes wrong on the way: each one line naming the mesh and primitive, and no files.
TEST(ImportDraco, RefusalsAreOneLine)
{
    Bytes stream = dracoBoxStream(14);
    uint32_t points = boxPoints(stream);
    Bytes glb = dracoGlb(stream, 4, points, 36, true);
    // Makes a decoder that ignores its input and returns the given bytes as a finished run. The
    // bytes are captured by copy, since the decoder is kept in the table and called later.
    auto frames = [](const Bytes &bytes) {
        return [bytes](const unsigned char *, size_t, size_t) {
            DracoRun run;
            run.ending = DracoRun::finished;
            run.output = bytes;
            return run;
        };
    };
    // Makes a decoder that ends in the given way without any output, so that each ending can be
    // tested without using up real memory or time.
    auto ending = [](DracoRun::Ending e, const std::string &error) {
        return [e, error](const unsigned char *, size_t, size_t) {
            DracoRun run;
            run.ending = e;
            run.error = error;
            return run;
        };
    };
    // A geometry that is consistent in itself but one point short of the accessor. The values are
    // trimmed to the new count and the indices cut to the first three points; otherwise the frame
    // reader would refuse it first, and the comparison with the accessor would never be reached.
    DracoGeometry fewer = decodeDracoStream(stream.data(), stream.size()).geometry;
    fewer.points -= 1;
    for (DracoAttribute &a : fewer.attributes)
        a.values.resize(size_t(fewer.points) * size_t(a.components) * 4);
    fewer.indices = {0, 1, 2};
    DracoGeometry noTexCoord = decodeDracoStream(stream.data(), stream.size()).geometry;
    // Only the first attribute stays, so the frames are still well formed but attribute 1, which
    // the primitive names for its texture coordinates, is missing.
    noTexCoord.attributes.resize(1);
    std::string view = "mesh 0 primitive 0: the Draco stream in buffer view 0 (" + std::to_string(stream.size()) + " bytes)";
    struct Case {
        const char *name;
        Bytes glb;
        DracoDecoder decoder;
        std::string error;
    };
    // The lines are compared whole, so the limits quoted in them, 1024 MB and 20 s, must follow
    // any change in the import. A refusal frame blames the stream in the file, while unreadable
    // frames blame the decoder's output. The last case goes through the real core, since there the
    // stream itself is at odds with the primitive.
    const Case cases[] = {
        {"no decoder", glb, nullptr,
         "needs the glTF extension KHR_draco_mesh_compression, which the import does not read"},
        {"out of memory", glb, ending(DracoRun::outOfMemory, ""), view + " needs more than the 1024 MB its decoder may use"},
        {"out of time", glb, ending(DracoRun::outOfTime, ""), view + " takes more than the 20 s its decoder may take"},
        {"cannot start", glb, ending(DracoRun::failed, "cannot start it"), view + ": cannot start it"},
        {"refused", glb, frames(writeDracoRefusalFrames("Failed to decode.")), view + " is damaged: Failed to decode."},
        {"damaged frames", glb, frames(Bytes{'Q', 'V'}),
         "mesh 0 primitive 0: the Draco decoder's output is damaged: it does not start with its frames' mark"},
        {"fewer points", glb, frames(writeDracoGeometryFrames(fewer)),
         "mesh 0 primitive 0: its Draco stream decodes to " + std::to_string(points - 1) +
             " points, but the accessor of POSITION counts " + std::to_string(points)},
        {"attribute missing", glb, frames(writeDracoGeometryFrames(noTexCoord)),
         "mesh 0 primitive 0: its Draco stream holds no attribute 1 (TEXCOORD_0)"},
        {"point cloud for triangles", dracoGlb(lyingDracoPointCloud(3), 4, 3, 0, false), inProcess,
         "mesh 0 primitive 0: its Draco stream holds points without triangles, but the primitive draws triangles"},
    };
    for (const Case &c : cases) {
        Result<ImportedFiles> r = importWith(c.glb, c.decoder);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.problem.what, c.error) << c.name;
        EXPECT_TRUE(r.value.empty()) << c.name;
    }
}
