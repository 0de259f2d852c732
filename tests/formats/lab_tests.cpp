// The cores of the archive commands on real files: archives packed from files on disk read back
// by the project's writer and by the real extractor, unpacked member for member, listed; damaged
// archives and names that do not fit refused before anything is written.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "lab.h"
#include "listing.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Each byte comes from its index and the seed, so expected contents can be made again instead of
// stored. The i >> 8 term shifts each 256-byte block by one: with seed 1, byte 0 is 17 and byte
// 256 is 18, so a block copied to the wrong place shows. Without it the bytes would repeat every
// 256.
Bytes pattern(size_t size, unsigned seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return b;
}

// Every file below root, by path relative to it, with its bytes.
// The lines of notes, each of which must name path.
std::vector<std::string> linesNaming(const std::vector<Problem> &notes, const std::string &path)
{
    // A note with another path is reported by EXPECT_EQ but its line is still collected, so the
    // caller can compare the whole list, in the order the notes were made.
    std::vector<std::string> lines;
    for (const Problem &note : notes) {
        EXPECT_EQ(note.path, path) << note.what;
        lines.push_back(note.what);
    }
    return lines;
}

// Folders leave no entry in the map, so an empty folder goes unseen here; tests that need a folder
// to be absent ask fs::exists themselves. The map is sorted by path, which makes the comparison
// independent of the order in which the iterator visits the files.
std::map<std::string, Bytes> filesBelow(const std::string &root)
{
    std::map<std::string, Bytes> files;
    // A root that was never created counts as holding no files; the iterator below would throw on
    // it.
    if (!fs::exists(root))
        return files;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (!e.is_directory())
            files[fs::relative(e.path(), root).string()] = readBytesFile(e.path().string());
    return files;
}

// Members of every kind, one larger than a copy block, one empty.
std::vector<LabMember> someMembers()
{
    // The order matters to callers: the link test takes coat.mat as members[1], and the prefix
    // test keeps just the first four. The data adds up to 273,863 bytes, which is what makes the
    // archive too large for the 64 KB disk in the failed write test.
    return {{"ranger.3do", pattern(3000, 1)},  {"coat.mat", pattern(70000, 2)},
            {"notes.txt", pattern(17, 3)},     {"BOOT.WAV", pattern(200000, 4)},
            {"empty.cmp", Bytes()},            {"night.cmp", pattern(832, 5)},
            {"a.3do.bak", pattern(5, 6)},      {"exactly_thirty_characters.mat", pattern(9, 7)}};
}

// Writes the members as loose files in folder and returns their paths, in member order.
std::vector<std::string> putFiles(const std::string &folder, const std::vector<LabMember> &members)
{
    // The folder may be several levels deep, as in "in/sub". Names are joined to it as they are,
    // so the members given here must have plain file names.
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (const LabMember &m : members) {
        paths.push_back(folder + "/" + m.name);
        EXPECT_TRUE(writeBytesFile(paths.back(), m.data));
    }
    return paths;
}

// Reads the directory of an archive that is expected to be sound. The function returns a value, so
// it can use only EXPECT, not ASSERT, and must go on after a failure: if the file does not open,
// the caller gets an empty LabDirectory.
LabDirectory directoryOf(const std::string &path)
{
    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path.c_str(), "rb"), fclose);
    EXPECT_TRUE(f);
    if (!f)
        return LabDirectory();
    Result<LabDirectory> dir = readLabDirectory(f.get(), path);
    EXPECT_TRUE(dir.ok) << dir.problem.what;
    return dir.value;
}

TEST(LabPack, WritesTheArchiveTheWriterWritesInTheOrderGiven)
{
    // The input files lie two folders down while the expected archive is built from the bare
    // member names, so the byte comparison also proves that pack stores the last part of each path
    // and not the folders.
    TempDir tmp;
    std::vector<LabMember> members = someMembers();
    std::vector<std::string> files = putFiles(tmp.file("in/sub"), members);
    Result<Nothing> packed = packLab(tmp.file("OUT.LAB"), files);
    ASSERT_TRUE(packed.ok) << packed.problem.path << ": " << packed.problem.what;

    EXPECT_EQ(readBytesFile(tmp.file("OUT.LAB")), writeLab(members));
    LabDirectory dir = directoryOf(tmp.file("OUT.LAB"));
    // This must be an ASSERT: the loop below indexes dir.members by the count of the members put
    // in.
    ASSERT_EQ(dir.members.size(), members.size());
    for (size_t i = 0; i < members.size(); i++) {
        EXPECT_EQ(dir.members[i].name, members[i].name);
        EXPECT_EQ(size_t(dir.members[i].size), members[i].data.size());
    }
    EXPECT_FALSE(fs::exists(tmp.file("OUT.LAB.tmp")));
}

TEST(LabPack, RefusesNamesAndFilesThatDoNotFitBeforeWritingAnything)
{
    // In each case exactly one file is at fault, and refused names it. For a repeated name that is
    // the later of the two files, since the first one is still acceptable when it is met.
    struct Case {
        const char *name;
        std::vector<std::string> files;  // relative to the folder; "dir/" is a folder
        const char *refused;             // the file the line names
        const char *what;                // part of what the line says
    };
    // Several cases put a good a.mat before the bad file, so a pack that wrote members as it went
    // would already have begun the archive when it met the bad one. The two folder cases fail
    // differently: "dir/" has nothing after its last slash to serve as a name, while "dir" has a
    // proper name and fails on what it is.
    const Case cases[] = {
        {"31 characters", {"a.mat", "exactly_thirty_one_characters.m"}, "exactly_thirty_one_characters.m",
         "longer than the archive's 30 characters"},
        {"same name from two folders", {"x/coat.mat", "y/coat.mat"}, "y/coat.mat", "appears twice"},
        {"same name but for case", {"Coat.mat", "x/coAT.MAT"}, "x/coAT.MAT", "appears twice"},
        {"0xFF in the name", {"a\xFF.mat"}, "a\xFF.mat", "0xFF byte"},
        {"control byte in the name", {"a\x01.mat"}, "a\x01.mat", "not a plain file name"},
        {"a backslash in the name", {"a\\b.mat"}, "a\\b.mat", "not a plain file name"},
        {"a folder", {"a.mat", "dir/"}, "dir/", "not a plain file name"},
        {"a folder by its name", {"dir"}, "dir", "not a regular file"},
        {"missing", {"a.mat", "missing.mat"}, "missing.mat", "cannot open: No such file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fs::create_directories(tmp.file("dir"));
        std::vector<std::string> files;
        for (const std::string &f : c.files) {
            files.push_back(tmp.file(f));
            // Only ordinary files are made here. missing.mat has to stay absent, and "dir" and
            // "dir/" stand for the folder created above.
            if (f != "missing.mat" && f.back() != '/' && f != "dir") {
                // Names such as x/coat.mat need their own folder first.
                fs::create_directories(fs::path(files.back()).parent_path());
                ASSERT_TRUE(writeBytesFile(files.back(), pattern(10, 1)));
            }
        }
        // An archive of that name from before stays as it was.
        ASSERT_TRUE(writeBytesFile(tmp.file("OUT.LAB"), pattern(33, 9)));
        Result<Nothing> packed = packLab(tmp.file("OUT.LAB"), files);
        EXPECT_FALSE(packed.ok);
        const Problem &problem = packed.problem;
        EXPECT_EQ(problem.path, tmp.file(c.refused));
        // The text is matched in part, so the rest of the wording may change, but the next check
        // holds it to a single line.
        EXPECT_NE(problem.what.find(c.what), std::string::npos) << problem.what;
        EXPECT_EQ(problem.what.find('\n'), std::string::npos);
        // The 33 old bytes must still be there: a refusal may neither truncate nor replace an
        // archive that already has the name.
        EXPECT_EQ(readBytesFile(tmp.file("OUT.LAB")), pattern(33, 9));
        EXPECT_FALSE(fs::exists(tmp.file("OUT.LAB.tmp")));
    }
}

TEST(LabPack, AFailedWriteLeavesNoArchive)
{
    TempDir tmp;
    std::vector<std::string> files = putFiles(tmp.file("in"), someMembers());
    // All the input files are good and only the target folder is missing, so the problem must
    // carry the path of the archive and not that of a member.
    Result<Nothing> packed = packLab(tmp.file("no/such/folder/OUT.LAB"), files);
    EXPECT_FALSE(packed.ok);
    Problem problem = packed.problem;
    EXPECT_EQ(problem.path, tmp.file("no/such/folder/OUT.LAB"));
    EXPECT_NE(problem.what.find("cannot be created"), std::string::npos);
    // A full disk: as root, a 64 KB tmpfs for the archive, which needs about 270 KB. The write
    // or the close fails, and nothing is put in place.
    if (geteuid() != 0)
        GTEST_SKIP() << "the full-disk case mounts a small tmpfs, which needs root";
    fs::create_directories(tmp.file("small"));
    if (mount("tmpfs", tmp.file("small").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << strerror(errno);
    // The inputs are the same as before, so the only thing that can fail now is the space on the
    // small disk.
    packed = packLab(tmp.file("small/FULL.LAB"), files);
    EXPECT_FALSE(packed.ok);
    problem = packed.problem;
    EXPECT_EQ(problem.path, tmp.file("small/FULL.LAB"));
    EXPECT_NE(problem.what.find("cannot be written"), std::string::npos) << problem.what;
    // An empty folder means that neither FULL.LAB nor a temporary file beside it was left behind.
    EXPECT_TRUE(fs::is_empty(tmp.file("small")));
    // The checks since the mount are all EXPECTs, so a failed one still reaches this line and the
    // mount does not outlive the test. MNT_DETACH takes the mount out of the tree at once, even if
    // something still holds it open.
    umount2(tmp.file("small").c_str(), MNT_DETACH);
}

// Links planted under the names written are replaced, never written through.
TEST(LabPackAndUnpack, WriteNothingThroughALinkPlantedUnderTheirNames)
{
    TempDir tmp;
    // This file is the target of both links. Its five bytes are compared at the very end, after
    // pack and unpack have each had the chance to write through a link.
    ASSERT_TRUE(writeBytesFile(tmp.file("outside"), pattern(5, 9)));
    std::vector<LabMember> members = someMembers();
    std::vector<std::string> files = putFiles(tmp.file("in"), members);
    fs::create_symlink(tmp.file("outside"), tmp.file("OUT.LAB"));
    Result<Nothing> packed = packLab(tmp.file("OUT.LAB"), files);
    ASSERT_TRUE(packed.ok) << packed.problem.what;
    // symlink_status looks at the link itself, where fs::status would follow it and report a
    // regular file even if the link were still in place.
    EXPECT_EQ(fs::symlink_status(tmp.file("OUT.LAB")).type(), fs::file_type::regular);
    EXPECT_EQ(readBytesFile(tmp.file("OUT.LAB")), writeLab(members));

    fs::create_directories(tmp.file("out"));
    fs::create_symlink(tmp.file("outside"), tmp.file("out/coat.mat"));
    Result<int32_t> r = unpackLab(tmp.file("OUT.LAB"), tmp.file("out"));
    ASSERT_TRUE(r.ok) << r.problem.what;
    EXPECT_EQ(fs::symlink_status(tmp.file("out/coat.mat")).type(), fs::file_type::regular);
    EXPECT_EQ(readBytesFile(tmp.file("out/coat.mat")), members[1].data);
    EXPECT_EQ(readBytesFile(tmp.file("outside")), pattern(5, 9));
}

// Only a regular file is read as an archive or packed: a FIFO would block, /dev/zero never ends.
TEST(LabPackAndUnpack, ReadOnlyRegularFiles)
{
    TempDir tmp;
    // No process opens the other end of this FIFO, so a plain blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
    // The device is reached through a link, so the check has to judge what the path leads to, not
    // only the entry in the folder.
    fs::create_symlink("/dev/zero", tmp.file("zero"));
    for (const char *name : {"fifo", "zero"}) {
        SCOPED_TRACE(name);
        Result<int32_t> r = unpackLab(tmp.file(name), tmp.file("out"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.problem.what, "not a regular file");
        // The same two paths now serve as input files for pack, which must refuse them with the
        // same words as unpack and create no archive.
        Result<Nothing> packed = packLab(tmp.file("OUT.LAB"), {tmp.file(name)});
        EXPECT_FALSE(packed.ok);
        EXPECT_EQ(packed.problem.what, "not a regular file");
        EXPECT_FALSE(fs::exists(tmp.file("OUT.LAB")));
    }
}

TEST(LabUnpack, GivesBackEveryMemberOfEveryKind)
{
    TempDir tmp;
    std::vector<LabMember> members = someMembers();
    ASSERT_TRUE(writeBytesFile(tmp.file("A.LAB"), writeLab(members)));
    // Neither out nor out/deeper exists yet, so unpack has to create both levels.
    Result<int32_t> r = unpackLab(tmp.file("A.LAB"), tmp.file("out/deeper"));
    ASSERT_TRUE(r.ok) << r.problem.path << ": " << r.problem.what;
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.value, int32_t(members.size()));
    std::map<std::string, Bytes> expected;
    for (const LabMember &m : members)
        expected[m.name] = m.data;
    // Comparing whole maps catches an extra file as well as a missing or altered one, and the
    // empty member must exist as an empty file.
    EXPECT_EQ(filesBelow(tmp.file("out/deeper")), expected);
}

TEST(LabUnpack, PassesOverNamesThatAreNoPlainFileNamesWithALine)
{
    // Eight members, of which only the first and the last have plain names. The last one shows
    // that unpacking carries on after the names it passes over.
    TempDir tmp;
    std::vector<LabMember> members = {{"good.mat", pattern(10, 1)},
                                      {"../escape.mat", pattern(10, 2)},
                                      {"/tmp/abs.3do", pattern(10, 3)},
                                      {"sub\\win.cmp", pattern(10, 4)},
                                      {"..", pattern(10, 5)},
                                      {"", pattern(10, 6)},
                                      {"bell\a.txt", pattern(10, 7)},
                                      {"last.3do", pattern(10, 8)}};
    fs::create_directories(tmp.file("in"));
    ASSERT_TRUE(writeBytesFile(tmp.file("in/A.LAB"), writeLab(members)));
    const std::string archive = tmp.file("in/A.LAB");
    // The output folder sits one level below the archive's folder, so "../escape.mat", if
    // followed, would land in "in", still inside the tree that is searched at the end.
    Result<int32_t> r = unpackLab(archive, tmp.file("in/out"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, 2);
    // Names are escaped in the lines: the single backslash of sub\win.cmp is shown doubled and the
    // bell byte as \x07. Members are numbered from 0, so good.mat is member 0 and gets no line.
    EXPECT_EQ(linesNaming(r.notes, archive), (std::vector<std::string>{
                             "member 1 \"../escape.mat\": not a plain file name, not unpacked",
                             "member 2 \"/tmp/abs.3do\": not a plain file name, not unpacked",
                             "member 3 \"sub\\\\win.cmp\": not a plain file name, not unpacked",
                             "member 4 \"..\": not a plain file name, not unpacked",
                             "member 5 \"\": not a plain file name, not unpacked",
                             "member 6 \"bell\\x07.txt\": not a plain file name, not unpacked"}));
    // Nothing but the two plain members anywhere in the tree.
    std::map<std::string, Bytes> all = filesBelow(tmp.path());
    all.erase("in/A.LAB");
    EXPECT_EQ(all, (std::map<std::string, Bytes>{{"in/out/good.mat", pattern(10, 1)},
                                                 {"in/out/last.3do", pattern(10, 8)}}));
}

// A damaged archive is refused with one line before any file is written.
TEST(LabDirectoryRead, RefusesDamagedArchivesBeforeWritingAnything)
{
    // The layout behind the numbers below: 16 bytes of header, two entries of 16, then the names
    // with their end bytes, 6 each, so data starts at 60. Member 0 fills 60 to 99, member 1 fills
    // 100 to 119, and the archive is 120 bytes long.
    Bytes good = writeLab({{"a.mat", pattern(40, 1)}, {"b.3do", pattern(20, 2)}});
    // Start of the second entry, after the header and the first. The cases patch its name offset
    // at +0, its data offset at +4 and its size at +8; the file count is in the header at 8.
    const size_t entry1 = 16 + 16;
    struct Case {
        const char *name;
        Bytes archive;
        const char *what;
    };
    // Works on a copy, so each case differs from the good archive in a single field.
    auto patched = [&](size_t offset, int32_t value) {
        Bytes b = good;
        patchInt(b, offset, value);
        return b;
    };
    Bytes longName = writeLab({{std::string(300, 'n'), pattern(4, 1)}});
    Bytes unterminated = good;
    unterminated.resize(16 + 32 + 3);  // cut inside the first name: "a.m" then the end
    // Some values sit right on a limit. Size 21 for member 1 ends at 121, one past the 120 bytes
    // there are. Offset 0x7FFFFFF0 plus its size of 20 is more than a signed 32-bit number can
    // hold, so the sum must be taken in a wider type to be seen as past the end.
    const Case cases[] = {
        {"header cut short", Bytes(good.begin(), good.begin() + 15), "header is cut short"},
        {"negative file count", patched(8, -1), "negative file count -1"},
        {"directory past the end", patched(8, 1000), "runs past the end of the archive"},
        {"name outside", patched(entry1, 5000), "member 1: its name lies outside"},
        {"negative name offset before the start", patched(entry1, -100), "its name lies outside"},
        {"negative size", patched(entry1 + 8, -3), "member 1 \"b.3do\": negative size -3"},
        {"negative data offset", patched(entry1 + 4, -3), "negative data offset -3"},
        {"data past the end", patched(entry1 + 8, 21), "run past the end of the archive"},
        {"offset past the end", patched(entry1 + 4, 0x7FFFFFF0), "run past the end"},
        {"name too long", longName, "longer than 255 bytes"},
        {"data cut off", Bytes(good.begin(), good.end() - 1), "run past the end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        ASSERT_TRUE(writeBytesFile(tmp.file("A.LAB"), c.archive));
        Result<int32_t> r = unpackLab(tmp.file("A.LAB"), tmp.file("out"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.problem.path, tmp.file("A.LAB"));
        EXPECT_NE(r.problem.what.find(c.what), std::string::npos) << r.problem.what;
        EXPECT_EQ(r.problem.what.find('\n'), std::string::npos);
        // Not even the output folder may exist, which shows that the whole directory is checked
        // before unpack touches the disk.
        EXPECT_FALSE(fs::exists(tmp.file("out")));
    }
    // A name cut by the archive's end ends there, as in the extractor.
    TempDir tmp;
    // These 51 bytes hold both entries but only three bytes of names. The refusal is for the data
    // of member 0, which would start at 60, and not for its name.
    ASSERT_TRUE(writeBytesFile(tmp.file("A.LAB"), unterminated));
    Result<int32_t> r = unpackLab(tmp.file("A.LAB"), tmp.file("out"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.problem.what.find("member 0 \"a.m\": its 40 bytes"), std::string::npos)
        << r.problem.what;
}

TEST(LabDirectoryRead, EveryPrefixOfAnArchiveIsRefusedOrComplete)
{
    std::vector<LabMember> members = someMembers();
    members.resize(4);
    // The last member kept is BOOT.WAV with 200,000 bytes, so every shorter prefix lacks at least
    // part of its data and none can pass as complete.
    Bytes full = writeLab(members);
    TempDir tmp;
    // Header, entries and names end at byte 119, so single steps up to 400 cut at each place
    // within them and in the first data bytes. After that steps of 997 are enough, as only member
    // data is being cut. The first round is an empty file.
    for (size_t n = 0; n < full.size(); n += (n < 400 ? 1 : 997)) {
        ASSERT_TRUE(writeBytesFile(tmp.file("A.LAB"), Bytes(full.begin(), full.begin() + long(n))));
        std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(tmp.file("A.LAB").c_str(), "rb"), fclose);
        Result<LabDirectory> dir = readLabDirectory(f.get(), tmp.file("A.LAB"));
        EXPECT_FALSE(dir.ok) << n;
        EXPECT_FALSE(dir.problem.what.empty());
    }
}

TEST(LabList, ListsEveryMemberWithItsOffsetAndSizeAndTheTotals)
{
    TempDir tmp;
    std::vector<LabMember> members = {{"ranger.3do", pattern(300, 1)},
                                      {"odd\x01name\xC3\xA9.txt", pattern(7, 2)},
                                      {"empty.cmp", Bytes()}};
    ASSERT_TRUE(writeBytesFile(tmp.file("A.LAB"), writeLab(members)));
    LabDirectory dir = directoryOf(tmp.file("A.LAB"));
    // 16 header + 3 * 16 entries + names 11 + 15 + 10 = 100: data starts there.
    EXPECT_EQ(formatLabListing("A.LAB", dir, false),
              "    offset       size  name\n"
              "       100        300  ranger.3do\n"
              "       400          7  odd\\x01name\\xC3\\xA9.txt\n"
              "       407          0  empty.cmp\n"
              "3 members, 307 bytes in members, 407 bytes in the archive\n");

    nlohmann::json j = nlohmann::json::parse(formatLabListing("A.LAB", dir, true));
    EXPECT_EQ(j["archive"], "A.LAB");
    EXPECT_EQ(j["memberCount"], 3);
    EXPECT_EQ(j["memberBytes"], 307);
    EXPECT_EQ(j["archiveBytes"], 407);
    ASSERT_EQ(j["members"].size(), 3u);
    EXPECT_EQ(j["members"][0], (nlohmann::json{{"name", "ranger.3do"}, {"offset", 100}, {"size", 300}}));
    // JSON gives the name back with its real bytes; the \x escapes belong to the text listing
    // alone.
    EXPECT_EQ(j["members"][1]["name"], "odd\x01name\xC3\xA9.txt");
    EXPECT_EQ(j["members"][2]["offset"], 407);
}

// Members that share bytes would be written more than once: 2,000 entries naming the same
// 500 KB once unpacked to 1 GB. Such an archive is refused before anything is written; members
// that only touch, and empty members anywhere, are no overlap.
TEST(LabUnpack, RefusesMembersThatOverlapBeforeWritingAnything)
{
    // A span is an offset and a size, with the offset counted from where the member data starts,
    // not from the start of the archive. All cases share one block of 256 data bytes.
    struct Case {
        const char *name;
        std::vector<std::pair<int32_t, int32_t>> spans;
        const char *refusal;  // nullptr: unpacked
    };
    // A span ends before offset + size: {0, 100} and {100, 100} only touch, while {0, 101} and
    // {100, 100} share byte 100. The last case needs the members ordered by offset to be found,
    // yet its refusal still gives the lower member number first.
    const Case cases[] = {
        {"one after the other", {{0, 100}, {100, 100}, {200, 56}}, nullptr},
        {"empty members inside others", {{0, 100}, {50, 0}, {100, 0}, {100, 156}}, nullptr},
        {"the same bytes twice", {{0, 100}, {100, 100}, {0, 100}}, "members 0 and 2 overlap"},
        {"a byte in common", {{0, 101}, {100, 100}, {200, 56}}, "members 0 and 1 overlap"},
        {"one inside another", {{10, 20}, {0, 256}, {200, 1}}, "members 0 and 1 overlap"},
        {"later in the directory, earlier in the file", {{100, 100}, {200, 56}, {0, 150}}, "members 0 and 2 overlap"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::vector<std::string> names;
        for (size_t i = 0; i < c.spans.size(); i++)
            names.push_back("m" + std::to_string(i) + ".bin");
        ASSERT_TRUE(writeBytesFile(tmp.file("A.LAB"), archiveOver(names, c.spans, pattern(256, 9))));
        Result<int32_t> r = unpackLab(tmp.file("A.LAB"), tmp.file("out"));
        // Accepted archives must count the empty members as unpacked too, so the value equals the
        // number of spans.
        if (!c.refusal) {
            EXPECT_TRUE(r.ok) << r.problem.what;
            EXPECT_EQ(r.value, int32_t(c.spans.size()));
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.problem.path, tmp.file("A.LAB"));
        EXPECT_EQ(r.problem.what, std::string(c.refusal) + ": their bytes would be written more than once, nothing unpacked");
        EXPECT_EQ(r.value, 0);
        EXPECT_FALSE(fs::exists(tmp.file("out")));
    }
}

// The case the review found: 2,000 entries over one 500 KB member. Found in one sort, refused
// at once, nothing on disk.
TEST(LabUnpack, TwoThousandEntriesOverOneMemberWriteNothing)
{
    TempDir tmp;
    std::vector<std::string> names;
    std::vector<std::pair<int32_t, int32_t>> spans;
    // The names all differ, so only the shared bytes can be the reason for the refusal.
    for (int i = 0; i < 2000; i++) {
        names.push_back("copy" + std::to_string(i) + ".mat");
        spans.push_back({0, 500000});
    }
    ASSERT_TRUE(writeBytesFile(tmp.file("A.LAB"), archiveOver(names, spans, pattern(500000, 3))));
    Result<int32_t> r = unpackLab(tmp.file("A.LAB"), tmp.file("out"));
    EXPECT_FALSE(r.ok);
    // All spans start at the same offset, and the pair reported is the first two in directory
    // order. The 24 characters compared run up to and including the colon.
    EXPECT_EQ(r.problem.what.substr(0, 24), "members 0 and 1 overlap:");
    EXPECT_FALSE(fs::exists(tmp.file("out")));
}

// Windows keeps one file for a.mat and A.MAT: the first member of a name is unpacked, every
// later one is passed over with a line (and the command's status is then 1).
TEST(LabUnpack, AMemberWhoseNameRepeatsAnEarlierOneIsPassedOverWithALine)
{
    TempDir tmp;
    // Member 3 repeats both member 0 and member 1. Its line must name member 0, the one that was
    // unpacked, and not the nearer member that was itself passed over.
    std::vector<LabMember> members = {{"a.mat", pattern(10, 1)}, {"A.MAT", pattern(10, 2)},
                                      {"b.cmp", pattern(10, 3)}, {"a.mat", pattern(10, 4)},
                                      {"B.cmp", pattern(10, 5)}};
    ASSERT_TRUE(writeBytesFile(tmp.file("A.LAB"), writeLab(members)));
    const std::string archive = tmp.file("A.LAB");
    Result<int32_t> r = unpackLab(archive, tmp.file("out"));
    EXPECT_TRUE(r.ok) << r.problem.what;
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(linesNaming(r.notes, archive), (std::vector<std::string>{
                             "member 1 \"A.MAT\" repeats the name of member 0 \"a.mat\" (ignoring case), not unpacked",
                             "member 3 \"a.mat\" repeats the name of member 0 \"a.mat\" (ignoring case), not unpacked",
                             "member 4 \"B.cmp\" repeats the name of member 2 \"b.cmp\" (ignoring case), not unpacked"}));
    std::map<std::string, Bytes> files = filesBelow(tmp.file("out"));
    // The bytes tell the members apart: each pattern has its own seed, so a later member written
    // over an earlier one would show here even though the name fits.
    EXPECT_EQ(files, (std::map<std::string, Bytes>{{"a.mat", pattern(10, 1)}, {"b.cmp", pattern(10, 3)}}));
}

// list shows such an archive as it is, and says what it found after the totals: each member
// that overlaps one before it in the order of offsets, against the one reaching furthest.
TEST(LabList, ShowsOverlapsAndRepeatedNamesAsTheyAreAndSaysWhatItFound)
{
    TempDir tmp;
    // By offset the order is a.mat 0 to 9, c.mat 0 to 29, b.mat 5 to 14, A.MAT 20 to 23. From
    // c.mat on, the furthest reach is 30, so b.mat and A.MAT are both reported against member 3;
    // that b.mat also shares bytes with a.mat gets no line of its own.
    ASSERT_TRUE(writeBytesFile(tmp.file("A.LAB"),
                               archiveOver({"a.mat", "b.mat", "A.MAT", "c.mat"}, {{0, 10}, {5, 10}, {20, 4}, {0, 30}},
                                           pattern(30, 1))));
    LabDirectory dir = directoryOf(tmp.file("A.LAB"));
    std::string text = formatLabListing("A.LAB", dir, false);
    // 16 header + 4 * 16 entries + names 6 * 4 = 104: data starts there.
    EXPECT_EQ(text,
              "    offset       size  name\n"
              "       104         10  a.mat\n"
              "       109         10  b.mat\n"
              "       124          4  A.MAT\n"
              "       104         30  c.mat\n"
              "4 members, 54 bytes in members, 134 bytes in the archive\n"
              "members 0 and 3 overlap\n"
              "members 1 and 3 overlap\n"
              "members 2 and 3 overlap\n"
              "member 2 \"A.MAT\" repeats the name of member 0 \"a.mat\" (ignoring case)\n");
    nlohmann::json j = nlohmann::json::parse(formatLabListing("A.LAB", dir, true));
    // The JSON findings are the same lines in the same order as those after the totals in the
    // text.
    EXPECT_EQ(j["findings"], (nlohmann::json{"members 0 and 3 overlap", "members 1 and 3 overlap",
                                             "members 2 and 3 overlap",
                                             "member 2 \"A.MAT\" repeats the name of member 0 \"a.mat\" (ignoring case)"}));
    EXPECT_EQ(j["memberCount"], 4);
}

// The extractor stops at a member above its copy buffer and extracts nothing after it: pack
// refuses to make one, and writes nothing.
TEST(LabPack, RefusesAFileLargerThanTheExtractorCopies)
{
    TempDir tmp;
    // The two sizes stand on either side of the limit: 1,080,000 bytes is still accepted, and one
    // byte more is refused.
    ASSERT_TRUE(writeBytesFile(tmp.file("fits.3do"), Bytes(1080000, 7)));
    ASSERT_TRUE(writeBytesFile(tmp.file("big.3do"), Bytes(1080001, 7)));
    ASSERT_TRUE(writeBytesFile(tmp.file("small.mat"), Bytes(10, 1)));
    Result<Nothing> packed = packLab(tmp.file("OK.LAB"), {tmp.file("small.mat"), tmp.file("fits.3do")});
    EXPECT_TRUE(packed.ok) << packed.problem.what;
    // The small file comes first and is fine by itself, so the missing BIG.LAB shows that sizes
    // are checked for all files before the archive is begun.
    packed = packLab(tmp.file("BIG.LAB"), {tmp.file("small.mat"), tmp.file("big.3do")});
    EXPECT_FALSE(packed.ok);
    const Problem &problem = packed.problem;
    EXPECT_EQ(problem.path, tmp.file("big.3do"));
    EXPECT_EQ(problem.what, "its 1080001 bytes are more than the 1080000 bytes the extractor copies for one member");
    EXPECT_FALSE(fs::exists(tmp.file("BIG.LAB")));
    EXPECT_EQ(filesBelow(tmp.path()).size(), 4u);  // the three files and OK.LAB, no temporary
}

}  // namespace
