// The real converter's update command as a modder runs it: members of an archive replaced and
// added through `converter update`, the archive read back by the real extractor and by the
// directory reader, every stretch the readers skip kept, refusals that leave the old archive as
// it was.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "lab.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

Bytes pattern(size_t size, unsigned seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = static_cast<unsigned char>((i * 29 + seed * 53 + (i >> 7)) & 0xFF);
    return b;
}

const unsigned char gameTag[8] = {'G', 'A', 'R', 'C', 0x02, 0x00, 0x9C, 0x31};

// An archive like a game's: data in the header's first 8 bytes and in every entry's last 4
// bytes, members of the three kinds the extractor copies and others it passes over.
std::vector<LabMember> gameMembers()
{
    return {{"ranger.3do", pattern(3000, 1), 0x11A2B3C4}, {"coat.mat", pattern(7000, 2), 0x80000001},
            {"notes.txt", pattern(17, 3), 0x0000FFFE},    {"night.cmp", pattern(832, 5), 0xDEADBEEF},
            {"empty.mat", Bytes(), 0x00010203},           {"boots.mat", pattern(260, 6), 0x7F7F0001}};
}

struct Archive {
    Bytes bytes;
    int32_t count() const { return peekInt(bytes, 8); }
    size_t entry(size_t i) const { return 16 + 16 * i; }
    int32_t dataOffset(size_t i) const { return peekInt(bytes, entry(i) + 4); }
    int32_t size(size_t i) const { return peekInt(bytes, entry(i) + 8); }
    std::string name(size_t i) const
    {
        size_t at = 16 + 16 * size_t(count()) + size_t(peekInt(bytes, entry(i)));
        return reinterpret_cast<const char *>(bytes.data() + at);
    }
    Bytes data(size_t i) const
    {
        return Bytes(bytes.begin() + dataOffset(i), bytes.begin() + dataOffset(i) + size(i));
    }
};

// What the real extractor writes for the archive as DATA000.LAB, run two levels below it.
std::map<std::string, Bytes> extractedFrom(const std::string &archive, const TempDir &dir)
{
    fs::create_directories(dir.file("game/a/b"));
    fs::copy_file(archive, dir.file("game/DATA000.LAB"), fs::copy_options::overwrite_existing);
    // The other four archives are there and empty, so that the run completes.
    for (int a = 1; a < 5; a++)
        EXPECT_TRUE(writeBytesFile(dir.file("game/DATA00" + std::to_string(a) + ".LAB"), writeLab({})));
    for (const auto &e : fs::directory_iterator(dir.file("game/a/b")))
        fs::remove(e.path());
    RunOptions options;
    options.cwd = dir.file("game/a/b");
    options.stdinMode = Stdin::text;
    options.input = "\n";
    RunResult r = runProgram(programCommand(EXTRACTOR_PATH), options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(linuxText(r.out).find("\nCompleted successfully.\n"), std::string::npos) << r.out;
    return filesByName(dir.file("game/a/b"));
}

}  // namespace

// One row per stretch of an archive the readers skip: an archive carrying data there goes
// through an update that replaces a member by a larger one (so the members after it move) and
// adds a new one, and comes back with that stretch as it was. A writer that drops or zeroes just
// that stretch fails just that row.
TEST(ArchiveUpdate, EveryStretchTheReadersSkipComesBackThroughUpdate)
{
    struct Row {
        const char *stretch;
        std::function<Bytes(const Archive &)> take;  // the stretch's bytes, old entries only
    };
    const size_t oldCount = gameMembers().size();
    const Row rows[] = {
        {"archive header", [](const Archive &a) { return Bytes(a.bytes.begin(), a.bytes.begin() + 8); }},
        {"entry field",
         [oldCount](const Archive &a) {
             Bytes fields;
             for (size_t i = 0; i < oldCount; i++)
                 fields.insert(fields.end(), a.bytes.begin() + long(a.entry(i) + 12),
                               a.bytes.begin() + long(a.entry(i) + 16));
             return fields;
         }},
    };
    TempDir dir;
    const Archive before{writeLab(gameMembers(), gameTag)};
    ASSERT_TRUE(writeBytesFile(dir.file("GAME.LAB"), before.bytes));
    fs::create_directories(dir.file("mod"));
    const Bytes newCoat = pattern(9100, 40), newBelt = pattern(77, 41);
    ASSERT_TRUE(writeBytesFile(dir.file("mod/coat.mat"), newCoat));
    ASSERT_TRUE(writeBytesFile(dir.file("mod/belt.3do"), newBelt));
    RunResult r = runConverter({"update", dir.file("GAME.LAB"), dir.file("mod/coat.mat"), dir.file("mod/belt.3do")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const Archive after{readBytesFile(dir.file("GAME.LAB"))};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stretch);
        EXPECT_EQ(row.take(after), row.take(before));
    }
    // The new member's entry takes the field of the last entry before it.
    ASSERT_EQ(after.count(), int32_t(oldCount + 1));
    EXPECT_EQ(peekInt(after.bytes, after.entry(oldCount) + 12), peekInt(before.bytes, before.entry(oldCount - 1) + 12));

    // The real extractor reads the updated archive: the new coat and belt, the rest as before.
    std::map<std::string, Bytes> expected;
    for (const LabMember &m : gameMembers())
        if (m.name != "notes.txt")
            expected[m.name] = m.data;
    expected["coat.mat"] = newCoat;
    expected["belt.3do"] = newBelt;
    EXPECT_EQ(extractedFrom(dir.file("GAME.LAB"), dir), expected);
    // Member order, names and every other member's bytes as they were.
    for (size_t i = 0; i < oldCount; i++) {
        EXPECT_EQ(after.name(i), before.name(i));
        if (before.name(i) != "coat.mat") {
            EXPECT_EQ(after.data(i), before.data(i)) << before.name(i);
        }
    }
    EXPECT_EQ(after.name(oldCount), "belt.3do");
}

// The sample archives, every member unpacked and put back with update: the same archives, byte
// for byte, header and entry fields included; and an update with one member changed changes
// only that member's bytes and the sizes and offsets that follow from it.
TEST(ArchiveUpdate, UnchangedMembersWriteTheSameArchiveByteForByte)
{
    TempDir dir;
    RunResult gen = runProgram({SAMPLEGEN_PATH, dir.file("game")});
    ASSERT_EQ(gen.status, 0) << gen.out;
    for (int a = 0; a < 5; a++) {
        std::string lab = dir.file("game/DATA00" + std::to_string(a) + ".LAB");
        SCOPED_TRACE(lab);
        std::string out = dir.file("unpacked" + std::to_string(a));
        ASSERT_EQ(runConverter({"unpack", lab, out}).status, 0);
        std::vector<std::string> args = {"update", lab};
        for (const auto &f : filesByName(out))
            args.push_back(out + "/" + f.first);
        args.push_back("--out");
        args.push_back(dir.file("again.LAB"));
        RunResult r = runConverter(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readBytesFile(dir.file("again.LAB")), readBytesFile(lab));
    }
}

// The rules a modder meets: a file given with folders goes in under its base name; names are
// compared exactly, so one that differs only in case is added beside the member, with a note;
// every member of a repeated name is replaced; --out leaves the archive as it was, and --out
// naming the archive itself updates it in place.
TEST(ArchiveUpdate, NamesAreComparedExactlyAndEveryMemberOfARepeatedNameIsReplaced)
{
    TempDir dir;
    std::vector<LabMember> members = {{"a.mat", pattern(40, 1), 1}, {"b.3do", pattern(50, 2), 2},
                                      {"a.mat", pattern(60, 3), 3}, {"c.cmp", pattern(70, 4), 4}};
    const Bytes old = writeLab(members, gameTag);
    ASSERT_TRUE(writeBytesFile(dir.file("GAME.LAB"), old));
    fs::create_directories(dir.file("deep/er"));
    ASSERT_TRUE(writeBytesFile(dir.file("deep/er/a.mat"), pattern(45, 9)));
    ASSERT_TRUE(writeBytesFile(dir.file("B.3DO"), pattern(5, 8)));

    RunResult r = runConverter({"update", dir.file("GAME.LAB"), dir.file("deep/er/a.mat"), dir.file("B.3DO"),
                                "--out", dir.file("NEW.LAB")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "converter: " + dir.file("B.3DO") + ": added as a new member; member 1 \"b.3do\" differs "
                     "from its name only in the case of its letters\n");
    EXPECT_EQ(readBytesFile(dir.file("GAME.LAB")), old);
    Archive got{readBytesFile(dir.file("NEW.LAB"))};
    ASSERT_EQ(got.count(), 5);
    const std::vector<std::pair<std::string, Bytes>> expected = {
        {"a.mat", pattern(45, 9)}, {"b.3do", pattern(50, 2)}, {"a.mat", pattern(45, 9)},
        {"c.cmp", pattern(70, 4)}, {"B.3DO", pattern(5, 8)}};
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(got.name(i), expected[i].first) << i;
        EXPECT_EQ(got.data(i), expected[i].second) << i;
    }

    // In place, --out naming the archive itself: the same result as the update without --out.
    ASSERT_TRUE(writeBytesFile(dir.file("deep/er/a.mat"), pattern(20, 7)));
    r = runConverter({"update", dir.file("NEW.LAB"), dir.file("deep/er/a.mat"), "--out", dir.file("NEW.LAB")});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes inPlace = readBytesFile(dir.file("NEW.LAB"));
    ASSERT_TRUE(writeBytesFile(dir.file("NEW.LAB"), got.bytes));
    r = runConverter({"update", dir.file("NEW.LAB"), dir.file("deep/er/a.mat")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytesFile(dir.file("NEW.LAB")), inPlace);
    EXPECT_EQ(Archive{inPlace}.data(2), pattern(20, 7));
    EXPECT_EQ(filesByName(dir.path()).count("NEW.LAB.0.tmp"), 0u);
}

// Refused with one line and status 1 before anything is written: the archive stays as it was,
// no --out archive and no temporary file appear.
TEST(ArchiveUpdate, RefusalsGiveOneLineAndLeaveTheArchiveAsItWas)
{
    TempDir dir;
    const Bytes game = writeLab(gameMembers(), gameTag);
    ASSERT_TRUE(writeBytesFile(dir.file("GAME.LAB"), game));
    ASSERT_TRUE(writeBytesFile(dir.file("cut.LAB"), Bytes(game.begin(), game.begin() + 40)));
    // coat.mat's data shares its last 100 bytes with boots.mat's.
    ASSERT_TRUE(writeBytesFile(dir.file("shared.LAB"),
                               archiveOver({"coat.mat", "boots.mat"}, {{0, 400}, {300, 200}}, pattern(500, 3))));
    fs::create_directories(dir.file("x"));
    ASSERT_TRUE(writeBytesFile(dir.file("coat.mat"), pattern(10, 1)));
    ASSERT_TRUE(writeBytesFile(dir.file("x/coat.mat"), pattern(10, 2)));
    ASSERT_TRUE(writeBytesFile(dir.file("x/COAT.MAT"), pattern(10, 2)));
    ASSERT_TRUE(writeBytesFile(dir.file("big.3do"), Bytes(1080001, 1)));
    ASSERT_TRUE(writeBytesFile(dir.file("a_name_of_thirty_one_characters"), Bytes(3, 3)));
    const std::string at = "converter: " + dir.file("GAME.LAB") + ": ";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{dir.file("GAME.LAB"), dir.file("coat.mat"), dir.file("x/coat.mat")},
         "converter: " + dir.file("x/coat.mat") + ": the name \"coat.mat\" appears twice\n"},
        {{dir.file("GAME.LAB"), dir.file("coat.mat"), dir.file("x/COAT.MAT")},
         "converter: " + dir.file("x/COAT.MAT") + ": the name \"COAT.MAT\" appears twice\n"},
        {{dir.file("GAME.LAB"), dir.file("big.3do")},
         "converter: " + dir.file("big.3do") +
             ": its 1080001 bytes are more than the 1080000 bytes the extractor copies for one member\n"},
        {{dir.file("GAME.LAB"), dir.file("a_name_of_thirty_one_characters")},
         "converter: " + dir.file("a_name_of_thirty_one_characters") +
             ": the name \"a_name_of_thirty_one_characters\" is longer than the archive's 30 characters\n"},
        {{dir.file("GAME.LAB"), dir.file("missing.mat")},
         "converter: " + dir.file("missing.mat") + ": cannot open: No such file or directory\n"},
        {{dir.file("GAME.LAB"), dir.file("x")}, "converter: " + dir.file("x") + ": not a regular file\n"},
        {{dir.file("cut.LAB"), dir.file("coat.mat")},
         "converter: " + dir.file("cut.LAB") +
             ": damaged archive: its directory of 6 entries runs past the end of the archive (112 bytes "
             "needed, 40 present)\n"},
        {{dir.file("none.LAB"), dir.file("coat.mat")},
         "converter: " + dir.file("none.LAB") + ": cannot open: No such file or directory\n"},
        {{dir.file("shared.LAB"), dir.file("coat.mat")},
         "converter: " + dir.file("shared.LAB") +
             ": member 1 \"boots.mat\": its data lies inside the data of member 0 \"coat.mat\", which would be "
             "replaced\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::map<std::string, Bytes> files = filesByName(dir.path());
        for (bool out : {false, true}) {
            std::vector<std::string> args = {"update"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (out) {
                args.push_back("--out");
                args.push_back(dir.file("NEW.LAB"));
            }
            RunResult r = runConverter(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.line);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(filesByName(dir.path()), files);
        }
    }
    // Wrong command lines are usage errors.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"update"}, {"update", dir.file("GAME.LAB")}, {"update", dir.file("GAME.LAB"), "--out"},
             {"update", dir.file("GAME.LAB"), dir.file("coat.mat"), "--size", "3"}}) {
        RunResult r = runConverter(args);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_NE(r.err.find("usage: converter update ARCHIVE.LAB FILE... [--out NEW.LAB]"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(readBytesFile(dir.file("GAME.LAB")), game);
}

// A write that fails leaves the old archive and no temporary file: an --out folder that does not
// exist, and (as root) a disk too small for the new archive.
TEST(ArchiveUpdate, AFailedWriteLeavesTheOldArchive)
{
    TempDir dir;
    const Bytes game = writeLab(gameMembers(), gameTag);
    ASSERT_TRUE(writeBytesFile(dir.file("GAME.LAB"), game));
    ASSERT_TRUE(writeBytesFile(dir.file("coat.mat"), pattern(90000, 3)));
    RunResult r = runConverter({"update", dir.file("GAME.LAB"), dir.file("coat.mat"), "--out", dir.file("no/such/NEW.LAB")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("converter: " + dir.file("no/such/NEW.LAB") + ": cannot be created"), 0u) << r.err;
    EXPECT_EQ(readBytesFile(dir.file("GAME.LAB")), game);

    if (geteuid() != 0 || windowsPrograms())
        GTEST_SKIP() << "the full-disk case mounts a small tmpfs, which needs root (and a Linux converter)";
    fs::create_directories(dir.file("small"));
    if (mount("tmpfs", dir.file("small").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << strerror(errno);
    ASSERT_TRUE(writeBytesFile(dir.file("small/GAME.LAB"), game));
    r = runConverter({"update", dir.file("small/GAME.LAB"), dir.file("coat.mat")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir.file("small/GAME.LAB") + ": cannot be written"), std::string::npos) << r.err;
    EXPECT_EQ(filesByName(dir.file("small")), (std::map<std::string, Bytes>{{"GAME.LAB", game}}));
    umount2(dir.file("small").c_str(), MNT_DETACH);
}

// Archives past 2 GB and 4 GB (sparse, so they take no room): a member whose new data would lie
// past the format's signed 32-bit offsets is refused before anything is written.
TEST(ArchiveUpdate, AnArchivePast4GBRefusesOffsetsTheFormatCannotHold)
{
    TempDir dir;
    std::vector<LargeArchiveMember> members;
    ASSERT_TRUE(writeLargeLab(dir.file("BIG.LAB"), int64_t(5) << 30, members));
    ASSERT_TRUE(writeBytesFile(dir.file("new.3do"), pattern(10, 1)));
    RunResult r = runConverter({"update", dir.file("BIG.LAB"), dir.file("new.3do"), "--out", dir.file("NEW.LAB")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "converter: " + dir.file("BIG.LAB") +
                         ": the updated archive would need offsets above 2147483647 bytes (a new member at offset " +
                         std::to_string((int64_t(5) << 30) + 16 + 8) + ")\n");
    EXPECT_FALSE(fs::exists(dir.file("NEW.LAB")));
}
