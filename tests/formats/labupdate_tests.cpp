// The archive update's plan and writer on archives laid out every way the format allows: members
// that share bytes, names and empty members in odd places, a header whose name directory size
// is wrong, archives past 2 GB. Each archive is written by the project's LAB writer, read from
// memory, updated into memory and read back by the directory reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "lab.h"
#include "testsupport.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

Bytes pattern(size_t size, unsigned seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = static_cast<unsigned char>((i * 37 + seed * 11 + (i >> 6)) & 0xFF);
    return b;
}

struct Updated {
    bool ok = false;
    std::string what;
    Bytes bytes;
    LabDirectory dir;
    LabUpdatePlan plan;
};

// The archive updated with the files (name, bytes) in memory, and its directory read back.
Updated update(Bytes archive, const std::vector<std::pair<std::string, Bytes>> &files)
{
    Updated u;
    File in(fmemopen(archive.data(), archive.size(), "rb"), fclose);
    Result<LabLayout> layout = readLabLayout(in.get(), "in");
    if (!layout.ok) {
        u.what = layout.problem.what;
        return u;
    }
    std::vector<LabIncoming> incoming;
    for (const auto &f : files)
        incoming.push_back({f.first, f.second.size()});
    Result<LabUpdatePlan> planned = planLabUpdate(layout.value, incoming);
    if (!planned.ok) {
        u.what = planned.problem.what;
        return u;
    }
    u.plan = planned.value;
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    Result<Nothing> written = writeLabUpdate(
        in.get(), "in", u.plan,
        [&](size_t k, FILE *to) {
            Result<Nothing> put;
            put.ok = fwrite(files[k].second.data(), 1, files[k].second.size(), to) == files[k].second.size();
            return put;
        },
        out, "out");
    fclose(out);
    u.bytes.assign(text, text + size);
    free(text);
    EXPECT_TRUE(written.ok) << written.problem.what;
    EXPECT_EQ(int64_t(u.bytes.size()), u.plan.outputSize);
    File back(fmemopen(u.bytes.data(), u.bytes.size(), "rb"), fclose);
    Result<LabDirectory> reread = readLabDirectory(back.get(), "out");
    EXPECT_TRUE(reread.ok) << reread.problem.what;
    u.dir = reread.value;
    u.ok = true;
    return u;
}

Bytes dataOf(const Bytes &archive, const LabMemberInfo &m)
{
    return Bytes(archive.begin() + m.dataOffset, archive.begin() + m.dataOffset + m.size);
}

}  // namespace

// Layouts an update cannot keep, each refused with its line, and layouts it keeps.
TEST(LabUpdatePlan, RefusesOnlyLayoutsItCouldNotKeep)
{
    const Bytes data = pattern(600, 1);
    // Names "a.mat\0b.mat\0c.mat\0" at offsets 0, 6, 12 of the name directory.
    const Bytes names = {'a', '.', 'm', 'a', 't', 0, 'b', '.', 'm', 'a', 't', 0, 'c', '.', 'm', 'a', 't', 0};
    const int32_t start = 16 + 16 * 3 + int32_t(names.size());
    auto archive = [&](std::vector<LabEntry> entries, int32_t nameDirectorySize) {
        Bytes b = writeLabRaw(3, entries, names, data, nullptr, {7, 8, 9});
        patchInt(b, 12, nameDirectorySize);
        return b;
    };
    struct Case {
        const char *name;
        Bytes archive;
        std::vector<std::pair<std::string, Bytes>> files;
        std::string refused;  // empty: accepted
    };
    const Case cases[] = {
        {"b shares bytes with a, which is replaced",
         archive({{0, start, 300}, {6, start + 200, 200}, {12, start + 400, 10}}, 18),
         {{"a.mat", pattern(5, 2)}},
         "member 1 \"b.mat\": its data lies inside the data of member 0 \"a.mat\", which would be replaced"},
        {"b shares bytes with a, c is replaced",
         archive({{0, start, 300}, {6, start + 200, 200}, {12, start + 400, 10}}, 18), {{"c.mat", pattern(50, 2)}}, ""},
        {"a name inside the data replaced",
         archive({{0, start, 300}, {6, start + 300, 100}, {int32_t(start - 64 + 10), start + 400, 10}}, 18),
         {{"a.mat", pattern(5, 2)}},
         ": its name lies inside the data of member 0 \"a.mat\", which would be replaced"},
        {"a name inside the directory", archive({{0, start, 300}, {6, start + 300, 100}, {-20, start + 400, 10}}, 18),
         {{"c.mat", pattern(5, 2)}}, "lies inside the archive's header or directory"},
        {"an empty member inside the data replaced",
         archive({{0, start, 300}, {6, start + 100, 0}, {12, start + 400, 10}}, 18), {{"a.mat", pattern(5, 2)}},
         "member 1 \"b.mat\": its offset lies inside the data of member 0 \"a.mat\", which would be replaced"},
        {"the name directory ends inside a member's data, a name added",
         archive({{0, start - 10, 300}, {6, start + 300, 100}, {12, start + 400, 10}}, 18),
         {{"d.mat", pattern(5, 2)}},
         "the name directory size 18 in its header ends inside the data of member 0 \"a.mat\", so no name can be "
         "added"},
        {"the name directory ends inside a member's data, nothing added",
         archive({{0, start - 10, 300}, {6, start + 300, 100}, {12, start + 400, 10}}, 18),
         {{"b.mat", pattern(5, 2)}}, ""},
        {"the name directory ends inside a name", archive({{0, start, 300}, {6, start + 300, 100}, {12, start + 400, 10}}, 14),
         {{"d.mat", pattern(5, 2)}},
         "the name directory size 14 in its header ends inside the name of member 2 \"c.mat\", so no name can be added"},
        {"a negative name directory size", archive({{0, start, 300}, {6, start + 300, 100}, {12, start + 400, 10}}, -1),
         {{"d.mat", pattern(5, 2)}},
         "the name directory size -1 in its header lies outside the archive, so no name can be added"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Updated u = update(c.archive, c.files);
        if (c.refused.empty()) {
            EXPECT_TRUE(u.ok) << u.what;
            continue;
        }
        EXPECT_FALSE(u.ok);
        EXPECT_NE(u.what.find(c.refused), std::string::npos) << u.what;
        EXPECT_EQ(u.what.find('\n'), std::string::npos);
    }
}

// Members that share bytes keep sharing them when they are not touched, and members of one name
// that share bytes share the one copy of the new file; empty members keep their place.
TEST(LabUpdatePlan, SharedBytesAndEmptyMembersKeepTheirPlaces)
{
    const Bytes data = pattern(900, 3);
    // x.mat and y.mat share bytes 100 to 300, both a.mat entries the same 200 bytes, e.cmp is
    // empty right after the first a.mat.
    Bytes archive = archiveOver({"x.mat", "a.mat", "y.mat", "a.mat", "e.cmp"},
                                {{0, 300}, {400, 200}, {100, 200}, {400, 200}, {600, 0}}, data);
    Updated u = update(archive, {{"a.mat", pattern(250, 4)}, {"n.3do", pattern(30, 5)}});
    ASSERT_TRUE(u.ok) << u.what;
    ASSERT_EQ(u.dir.members.size(), 6u);
    const auto &m = u.dir.members;
    EXPECT_EQ(dataOf(u.bytes, m[0]), Bytes(data.begin(), data.begin() + 300));
    EXPECT_EQ(dataOf(u.bytes, m[2]), Bytes(data.begin() + 100, data.begin() + 300));
    EXPECT_EQ(m[2].dataOffset - m[0].dataOffset, 100);
    EXPECT_EQ(dataOf(u.bytes, m[1]), pattern(250, 4));
    EXPECT_EQ(m[1].dataOffset, m[3].dataOffset);
    EXPECT_EQ(m[4].size, 0);
    EXPECT_EQ(m[4].dataOffset, m[1].dataOffset + 250);
    EXPECT_EQ(m[5].name, "n.3do");
    EXPECT_EQ(dataOf(u.bytes, m[5]), pattern(30, 5));
    EXPECT_EQ(m[5].dataOffset, int32_t(u.bytes.size()) - 30);
    EXPECT_EQ(u.plan.replaced, 2u);
    EXPECT_EQ(u.plan.added, 1u);
}

// An archive past 2 GB, planned without its bytes: a member before the 2 GB mark replaced by a
// larger one moves the member across the mark by as much, and the rest of the archive is copied
// as it lies; past 4 GB, a new member's offset would not fit.
TEST(LabUpdatePlan, ArchivesPast2GBMoveTheirMembersBy64BitArithmetic)
{
    const int64_t twoGB = int64_t(1) << 31;
    LabLayout layout;
    layout.archiveSize = int64_t(3) << 30;
    const unsigned char head[16] = {'G', 'A', 'R', 'C', 1, 2, 3, 4, 2, 0, 0, 0, 18, 0, 0, 0};
    std::copy(head, head + 16, layout.header);
    layout.nameDirectorySize = 18;
    layout.members = {{{0, 66, 300}, {1, 2, 3, 4}, "low.3do"}, {{8, int32_t(twoGB - 600), 4000}, {5, 6, 7, 8}, "high.mat"}};
    Result<LabUpdatePlan> planned = planLabUpdate(layout, {{"low.3do", 310}});
    ASSERT_TRUE(planned.ok) << planned.problem.what;
    const LabUpdatePlan &plan = planned.value;
    EXPECT_EQ(plan.outputSize, layout.archiveSize + 10);
    ASSERT_EQ(plan.pieces.size(), 4u);
    const Bytes &h = plan.pieces[0].data;
    ASSERT_EQ(h.size(), 48u);
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 16), Bytes(head, head + 16));
    EXPECT_EQ(peekInt(h, 16 + 4), 66);
    EXPECT_EQ(peekInt(h, 16 + 8), 310);
    EXPECT_EQ(peekInt(h, 32 + 4), int32_t(twoGB - 590));
    EXPECT_EQ(peekInt(h, 32 + 12), 0x08070605);
    EXPECT_EQ(plan.pieces[1].kind, LabPiece::oldBytes);
    EXPECT_EQ(plan.pieces[1].start, 48);
    EXPECT_EQ(plan.pieces[1].size, 18);
    EXPECT_EQ(plan.pieces[2].kind, LabPiece::fileBytes);
    EXPECT_EQ(plan.pieces[3].start, 366);
    EXPECT_EQ(plan.pieces[3].size, layout.archiveSize - 366);

    // The member across the mark grows past what its offset field holds only when it moves on.
    Result<LabUpdatePlan> refused = planLabUpdate(layout, {{"low.3do", 900}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.problem.what, "the updated archive would need offsets above 2147483647 bytes (member 1 \"high.mat\" "
                            "at offset " + std::to_string(twoGB) + ")");
    layout.archiveSize = int64_t(5) << 30;
    refused = planLabUpdate(layout, {{"new.mat", 5}});
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.problem.what.find("(a new member at offset " + std::to_string(layout.archiveSize + 24) + ")"),
              std::string::npos)
        << refused.problem.what;
}
