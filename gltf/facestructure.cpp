/*
 * Writes a mesh's polygons, loose vertices and texture vertices as three compact texts, reads them
 * back, and hashes triangle positions. The reading goes through Tokens, a cursor that puts its
 * first problem into an error string shared by all three texts. Faces come first, then loose
 * vertices, then texture vertices; the largest indices named are gathered on the way and compared
 * with what was listed only at the end. PositionCheck stands apart from the texts: it is a running
 * hash, so the same counts and positions must be added in the same order to give the same digits.
 */
#include "facestructure.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

void appendInt(std::string &out, int64_t value)
{
    // The longest 64-bit number takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no test.
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

// The shortest text that reads back as the same float.
void appendFloat(std::string &out, float value)
{
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

// A cursor over one of the texts: tokens separated by single spaces, entries by ",".
struct Tokens {
    const char *p;
    const char *end;
    const char *what;  // "faces", "vertices", ...
    std::string &error;
    int entry = 0;

    bool fail(const std::string &why)
    {
        // Returns false so that a caller can pass it straight on. Entries count from 0, and a
        // later call replaces the message of an earlier one.
        error = std::string(what) + " entry " + std::to_string(entry) + ": " + why;
        return false;
    }

    bool atEnd() const { return p == end; }
    bool at(char c) const { return p != end && *p == c; }

    // One space before every token but the first of an entry.
    bool space()
    {
        if (!at(' '))
            return fail("a number is missing");
        p++;
        return true;
    }

    bool readInt(int64_t lo, int64_t hi, int64_t &value)
    {
        // from_chars skips no spaces and takes no plus sign, so the single-space form is enforced
        // by space() alone. Digits too many for 64 bits come back as an error, not as a wrapped
        // number.
        auto r = std::from_chars(p, end, value);
        if (r.ec != std::errc() || r.ptr == p)
            return fail("a number is missing or damaged");
        if (value < lo || value > hi)
            return fail("the number " + std::to_string(value) + " is out of range");
        p = r.ptr;
        return true;
    }

    bool readFloat(float &value)
    {
        auto r = std::from_chars(p, end, value);
        // from_chars also reads the words "inf" and "nan". A NaN is not equal to itself, and the
        // two bounds turn away the infinities.
        if (r.ec != std::errc() || r.ptr == p || !(value == value) || value > 3.4e38f ||
            value < -3.4e38f)
            return fail("a coordinate is missing, damaged or not finite");
        p = r.ptr;
        return true;
    }

    // After an entry: the end of the text, or "," and the next entry.
    bool nextEntry()
    {
        if (atEnd())
            return true;
        if (!at(','))
            return fail("unexpected text after the entry");
        p++;
        entry++;
        // Callers loop until atEnd(), so without this test a text with a trailing comma would pass
        // as complete.
        if (atEnd())
            return fail("the text ends in \",\"");
        return true;
    }
};

template <typename Value, typename ReadValue>
bool readLoose(const std::string &text, const char *what, std::vector<std::pair<int32_t, Value>> &out,
               std::string &error, ReadValue readValue)
{
    // An empty text is valid here: the loop never runs and out stays empty.
    Tokens t{text.data(), text.data() + text.size(), what, error};
    while (!t.atEnd()) {
        int64_t index;
        Value value;
        if (!t.readInt(0, INT32_MAX, index) || !readValue(t, value))
            return false;
        out.push_back({int32_t(index), value});
        if (!t.nextEntry())
            return false;
    }
    return true;
}

}  // namespace

std::vector<int32_t> writtenTriangles(const FaceRecord &face)
{
    if (!face.triangles.empty())
        return face.triangles;
    std::vector<int32_t> all;
    // Five corners give j = 1, 2, 3; fewer than three corners give none.
    for (int32_t j = 1; j + 1 < int32_t(face.vertices.size()); j++)
        all.push_back(j);
    return all;
}

std::string writeFaceList(const std::vector<FaceRecord> &faces)
{
    std::string out;
    for (const FaceRecord &f : faces) {
        // Works as the test for a first entry because every entry writes at least its primitive.
        if (!out.empty())
            out += ',';
        appendInt(out, f.primitive);
        out += ' ';
        appendInt(out, int64_t(f.vertices.size()));
        for (size_t k = 0; k < f.vertices.size(); k++) {
            out += ' ';
            appendInt(out, f.vertices[k]);
            out += ' ';
            // Indexed by the position in vertices, so texVertices must be at least as long.
            appendInt(out, f.texVertices[k]);
        }
        // An empty list stands for the full fan, so a polygon that wrote no triangle must be left
        // out by the caller. A quad in primitive 0 with only its second triangle written becomes
        // "0 4 0 0 1 1 2 2 3 3 : 2".
        if (!f.triangles.empty()) {
            out += " :";
            for (int32_t j : f.triangles) {
                out += ' ';
                appendInt(out, j);
            }
        }
    }
    return out;
}

std::string writeLooseVertices(const std::vector<std::pair<int32_t, vertex>> &vertices)
{
    std::string out;
    for (const auto &[index, v] : vertices) {
        if (!out.empty())
            out += ',';
        appendInt(out, index);
        for (float c : {v.x, v.y, v.z}) {
            out += ' ';
            appendFloat(out, c);
        }
    }
    return out;
}

std::string writeTexVertices(const texVertex *texVertices, int32_t count)
{
    std::string out;
    for (int32_t i = 0; i < count; i++) {
        if (i > 0)
            out += ',';
        // No index is written: a texture vertex is known by its place in the text, so none may be
        // skipped.
        appendFloat(out, texVertices[i].u);
        out += ' ';
        appendFloat(out, texVertices[i].v);
    }
    return out;
}

namespace {

bool readStructure(const std::string &faces, const std::string &vertices, const std::string &texVertices,
                   FaceStructure &out, std::string &error)
{
    Tokens t{faces.data(), faces.data() + faces.size(), "faces", error};
    // Only the faces must be there; the text of loose vertices may be empty.
    if (t.atEnd())
        return t.fail("no faces");
    // A corner takes at least four characters of the text ("0 0 "), so n is bounded by the text
    // before anything is allocated for it.
    uint64_t corners = 0;
    int64_t maxVertex = -1, maxTexVertex = -1;
    while (!t.atEnd()) {
        FaceRecord f;
        int64_t primitive, n;
        // The limit is worked out while the cursor still stands on n. For "0 3 0 0 1 1 2 2" the 13
        // characters left give 13 / 4 + 3 = 6, so 3 passes and 7 would not. Adding 3 keeps the
        // upper limit from falling below the lower one.
        if (!t.readInt(0, INT32_MAX, primitive) || !t.space() ||
            !t.readInt(3, int64_t(size_t(t.end - t.p) / 4 + 3), n))
            return false;
        f.primitive = int32_t(primitive);
        f.vertices.resize(size_t(n));
        f.texVertices.resize(size_t(n));
        for (int64_t k = 0; k < n; k++) {
            int64_t v, tv;
            if (!t.space() || !t.readInt(0, INT32_MAX, v) || !t.space() || !t.readInt(0, INT32_MAX, tv))
                return false;
            f.vertices[size_t(k)] = int32_t(v);
            f.texVertices[size_t(k)] = int32_t(tv);
            maxVertex = std::max(maxVertex, v);
            maxTexVertex = std::max(maxTexVertex, tv);
        }
        corners += uint64_t(n);
        // Looks ahead without moving: a space not followed by ":" is left in place for nextEntry
        // to refuse.
        if (t.at(' ') && t.end - t.p >= 2 && t.p[1] == ':') {
            t.p += 2;
            int64_t last = 0;
            while (t.at(' ')) {
                t.p++;
                int64_t j;
                // Starting from last + 1 forces the j to increase, so a repeated or smaller one
                // fails. A triangle allows only j = 1. The message below replaces the one readInt
                // set.
                if (!t.readInt(last + 1, n - 2, j))
                    return t.fail("the written triangles are not increasing within 1 to " +
                                  std::to_string(n - 2));
                f.triangles.push_back(int32_t(j));
                last = j;
            }
            // An empty list would otherwise be taken for the full fan.
            if (f.triangles.empty())
                return t.fail("\":\" names no triangle");
        }
        out.faces.push_back(std::move(f));
        if (!t.nextEntry())
            return false;
    }

    auto readVertex = [](Tokens &c, vertex &v) {
        return c.space() && c.readFloat(v.x) && c.space() && c.readFloat(v.y) && c.space() &&
               c.readFloat(v.z);
    };
    if (!readLoose(vertices, "vertices", out.vertices, error, readVertex))
        return false;
    // A loose vertex may carry the largest index of the mesh, so it counts towards the maximum
    // too.
    for (const auto &entry : out.vertices)
        maxVertex = std::max(maxVertex, int64_t(entry.first));
    Tokens tv{texVertices.data(), texVertices.data() + texVertices.size(), "textureVertices", error};
    while (!tv.atEnd()) {
        texVertex v;
        if (!tv.readFloat(v.u) || !tv.space() || !tv.readFloat(v.v))
            return false;
        out.texVertices.push_back(v);
        if (!tv.nextEntry())
            return false;
    }
    // Vertices 0 to maxVertex need at least maxVertex + 1 mentions. With 9 corners and 1 loose
    // entry, vertex 9 is accepted and vertex 10 refused, which ties numVertices to the length of
    // the texts.
    if (uint64_t(maxVertex) + 1 > corners + out.vertices.size()) {
        error = "vertex " + std::to_string(maxVertex) + " is named, but only " +
                std::to_string(corners + out.vertices.size()) + " corners and entries name vertices";
        return false;
    }
    if (uint64_t(maxTexVertex + 1) > out.texVertices.size()) {
        error = "texture vertex " + std::to_string(maxTexVertex) + " is named, but only " +
                std::to_string(out.texVertices.size()) + " are listed";
        return false;
    }
    out.numVertices = int32_t(maxVertex + 1);
    return true;
}

}  // namespace

Result<FaceStructure> readFaceStructure(const std::string &faces, const std::string &vertices,
                                        const std::string &texVertices)
{
    Result<FaceStructure> result;
    result.ok = readStructure(faces, vertices, texVertices, result.value, result.problem.what);
    // readStructure fills its result as it goes, so what it read before the failure is dropped
    // here.
    if (!result.ok)
        result.value = FaceStructure();
    return result;
}

void PositionCheck::addCount(uint32_t count)
{
    for (int i = 0; i < 4; i++) {
        // Shifting takes the low byte first on any machine: a count of 3 feeds 03 00 00 00. The
        // XOR comes before the multiplication; swapping them would change every check already
        // written.
        hash ^= (count >> (8 * i)) & 0xFF;
        hash *= 1099511628211ull;
    }
}

void PositionCheck::addPosition(float x, float y, float z)
{
    for (float c : {x, y, z}) {
        // The comparison holds for -0 as well, whose bits 0x80000000 would otherwise hash
        // differently from those of 0.
        if (c == 0.0f)
            c = 0.0f;  // -0 and 0 are one position
        uint32_t bits;
        memcpy(&bits, &c, 4);
        addCount(bits);
    }
}

std::string PositionCheck::text() const
{
    static const char hex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Highest four bits first, from a shift of 60 down to 0, so leading zeros are kept.
    for (int i = 0; i < 16; i++)
        out[size_t(i)] = hex[(hash >> (60 - 4 * i)) & 15];
    return out;
}
