// The extractor, run as a user runs it: in a working folder two levels below the archives, with
// standard input given, closed or empty; standard output, the files written and the exit status
// compared byte for byte. The archives are made by the format writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "gamefiles.h"
#include "lab.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

const std::string extractor = EXTRACTOR_PATH;

const char *const archiveNames[] = {"DATA000.LAB", "DATA001.LAB", "DATA002.LAB", "DATA003.LAB",
                                    "DATA004.LAB"};

const std::string completed = "\nCompleted successfully.\nPress enter to quit...\n";
const std::string someMissing = "\nSome files could not be found.\nPress enter to quit...\n";

Bytes pattern(size_t size, unsigned seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return b;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The lines one archive prints when it is walked to its end.
std::string processed(const std::string &path, int32_t files, int32_t nameDirectorySize)
{
    return "Files: " + std::to_string(files) + "\nName Directory Size: " +
           std::to_string(nameDirectorySize) + "\nSuccesfully processed " + path + "\n";
}

std::string processed(const std::string &path, const Bytes &archive)
{
    return processed(path, peekInt(archive, 8), peekInt(archive, 12));
}

std::string header(const Bytes &archive)
{
    return "Files: " + std::to_string(peekInt(archive, 8)) + "\nName Directory Size: " +
           std::to_string(peekInt(archive, 12)) + "\n";
}

// Every regular file and link below root, by path relative to root, with its bytes.
std::map<std::string, Bytes> filesBelow(const std::string &root)
{
    std::map<std::string, Bytes> files;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory() && !e.is_symlink())
            continue;
        files[fs::relative(e.path(), root).string()] =
            e.is_symlink() ? text("-> " + fs::read_symlink(e.path()).string()) : readBytesFile(e.path());
    }
    return files;
}

// A temporary folder tree: the working folder is top/games/tools, so "../.." is top and ".."
// is top/games.
struct Tree {
    TempDir dir;
    std::string top = dir.path();
    std::string middle = top + "/games";
    std::string work = middle + "/tools";

    Tree() { fs::create_directories(work); }

    void put(const std::string &folder, int row, const Bytes &archive)
    {
        ASSERT_TRUE(writeBytesFile(folder + "/" + archiveNames[row], archive));
    }

    // Empty archives two levels up for rows from to 4, so a test can look at one archive.
    void putEmptyFrom(int from)
    {
        for (int row = from; row < 5; row++)
            put(top, row, writeLab({}));
    }

    static std::string emptyOutputFrom(int from)
    {
        std::string out;
        for (int row = from; row < 5; row++)
            out += processed(std::string("../../") + archiveNames[row], 0, 0);
        return out;
    }

    RunResult run(Stdin mode = Stdin::text, const std::string &input = "\n") const
    {
        RunOptions options;
        options.cwd = work;
        options.stdinMode = mode;
        options.input = input;
        return runProgram(programCommand(extractor), options);
    }

    std::map<std::string, Bytes> written() const { return filesBelow(work); }
};

void expectRun(const RunResult &r, const std::string &out, int status)
{
    EXPECT_EQ(r.out, programText(out));
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, "");
}

// Five archives, each with members that match and members that do not, one of them also
// written one level up (which must not be read).
struct FullRun {
    std::vector<Bytes> archives;
    std::map<std::string, Bytes> expected;
};

FullRun fullRun()
{
    FullRun f;
    const std::vector<std::vector<std::string>> names = {
        {"crawler.3do", "readme.txt", "hull.mat", "CRAWLER.3DO"},
        {"desert.cmp", "tread.mat", "Tread.MAT"},
        {"walker.3do", "walker.key", "glass.mat", "night.Cmp"},
        {"sky.cmp"},
        {"turret.3do", "turret.3do.bak", "sound.wav", "a.3d", "mat", ".cmp"},
    };
    unsigned seed = 1;
    for (const auto &archive : names) {
        std::vector<LabMember> members;
        for (const std::string &name : archive) {
            Bytes data = pattern(100 + seed * 37, seed);
            seed++;
            members.push_back({name, data});
            bool matches = name.find(".3do") != std::string::npos ||
                           name.find(".mat") != std::string::npos ||
                           name.find(".cmp") != std::string::npos;
            if (matches)
                f.expected[name] = data;
        }
        f.archives.push_back(writeLab(members));
    }
    return f;
}

TEST(Extractor, ExtractsTheMatchingMembersOfAllFiveArchives)
{
    Tree t;
    FullRun f = fullRun();
    for (int row = 0; row < 5; row++)
        t.put(t.top, row, f.archives[row]);

    RunResult r = t.run();

    expectRun(r,
              "Files: 4\nName Directory Size: 44\nSuccesfully processed ../../DATA000.LAB\n"
              "Files: 3\nName Directory Size: 31\nSuccesfully processed ../../DATA001.LAB\n"
              "Files: 4\nName Directory Size: 42\nSuccesfully processed ../../DATA002.LAB\n"
              "Files: 1\nName Directory Size: 8\nSuccesfully processed ../../DATA003.LAB\n"
              "Files: 6\nName Directory Size: 50\nSuccesfully processed ../../DATA004.LAB\n"
              "\nCompleted successfully.\nPress enter to quit...\n",
              0);
    EXPECT_EQ(t.written(), f.expected);
    EXPECT_EQ(f.expected.size(), 10u);  // the fixture itself: ten of the eighteen names match
}

// The closing read: a line given, input closed, input at its end; always status 0.
TEST(Extractor, EndsWithStatusZeroWhateverStandardInputHolds)
{
    struct Case {
        const char *name;
        Stdin mode;
        std::string input;
    };
    const Case cases[] = {
        {"enter", Stdin::text, "\n"},
        {"several lines", Stdin::text, "yes\nno\n"},
        {"given but empty", Stdin::text, ""},
        {"closed", Stdin::closed, ""},
        {"at its end", Stdin::empty, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        FullRun f = fullRun();
        for (int row = 0; row < 5; row++)
            t.put(t.top, row, f.archives[row]);
        RunResult r = t.run(c.mode, c.input);
        std::string out;
        for (int row = 0; row < 5; row++)
            out += processed(std::string("../../") + archiveNames[row], f.archives[row]);
        expectRun(r, out + completed, 0);
        EXPECT_EQ(t.written(), f.expected);
    }
}

// A missing archive is reported, the others are extracted, the prompt still waits, and the run
// ends with status 1 so that a script can tell.
TEST(Extractor, ReportsAMissingArchiveAndGoesOn)
{
    Tree t;
    FullRun f = fullRun();
    for (int row = 0; row < 5; row++)
        if (row != 2)
            t.put(row == 3 ? t.middle : t.top, row, f.archives[row]);

    RunResult r = t.run();

    expectRun(r,
              processed("../../DATA000.LAB", f.archives[0]) +
                  processed("../../DATA001.LAB", f.archives[1]) + "Could not find DATA002.LAB\n" +
                  processed("../DATA003.LAB", f.archives[3]) +
                  processed("../../DATA004.LAB", f.archives[4]) + someMissing,
              1);
    std::map<std::string, Bytes> expected = f.expected;
    expected.erase("walker.3do");
    expected.erase("glass.mat");
    EXPECT_EQ(t.written(), expected);
}

TEST(Extractor, ReportsEveryArchiveMissing)
{
    Tree t;
    // An archive in the working folder itself, or three levels up, is not looked for.
    ASSERT_TRUE(writeBytesFile(t.work + "/DATA000.LAB", writeLab({{"x.3do", text("x")}})));
    RunResult r = t.run(Stdin::empty);
    expectRun(r,
              "Could not find DATA000.LAB\nCould not find DATA001.LAB\nCould not find DATA002.LAB\n"
              "Could not find DATA003.LAB\nCould not find DATA004.LAB\n" +
                  someMissing,
              1);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{
                               {"DATA000.LAB", writeLab({{"x.3do", text("x")}})}}));
}

// "--help" or "-h" alone: the usage text and status 0, nothing extracted and no prompt, even with
// every archive in place.
TEST(Extractor, PrintsItsUsageForHelpAndDoesNothingElse)
{
    for (const char *option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        Tree t;
        FullRun f = fullRun();
        for (int row = 0; row < 5; row++)
            t.put(t.top, row, f.archives[row]);
        RunOptions options;
        options.cwd = t.work;
        options.stdinMode = Stdin::closed;
        std::vector<std::string> argv = programCommand(extractor);
        argv.push_back(option);
        RunResult r = runProgram(argv, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(programText("usage: extractor\n"), 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("Press enter"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("two levels below"), std::string::npos) << r.out;
        EXPECT_TRUE(t.written().empty());
    }
}

// Every other command line is ignored: the program extracts as it does without one.
TEST(Extractor, IgnoresEveryOtherCommandLine)
{
    const std::vector<std::vector<std::string>> lines = {
        {"--help", "now"}, {"-h", "-h"}, {"--HELP"}, {"help"}, {"-x"}, {"--"}, {"DATA000.LAB"},
    };
    for (const auto &arguments : lines) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        Tree t;
        FullRun f = fullRun();
        for (int row = 0; row < 5; row++)
            t.put(t.top, row, f.archives[row]);
        std::vector<std::string> argv = programCommand(extractor);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RunOptions options;
        options.cwd = t.work;
        options.stdinMode = Stdin::text;
        options.input = "\n";
        RunResult r = runProgram(argv, options);
        std::string out;
        for (int row = 0; row < 5; row++)
            out += processed(std::string("../../") + archiveNames[row], f.archives[row]);
        expectRun(r, out + completed, 0);
        EXPECT_EQ(t.written(), f.expected);
    }
}

TEST(Extractor, ReadsOnlyTheTwoLevelsUpArchiveWhenBothArePresent)
{
    Tree t;
    Bytes top = writeLab({{"same.3do", text("two levels up")}, {"top.mat", text("top")}});
    Bytes middle = writeLab({{"same.3do", text("one level up")}, {"middle.mat", text("middle")}});
    for (int row = 0; row < 5; row++) {
        t.put(t.top, row, top);
        t.put(t.middle, row, middle);
    }
    RunResult r = t.run();
    std::string out;
    for (int row = 0; row < 5; row++)
        out += processed(std::string("../../") + archiveNames[row], top);
    expectRun(r, out + completed, 0);
    std::map<std::string, Bytes> expected = {{"same.3do", text("two levels up")},
                                             {"top.mat", text("top")}};
    EXPECT_EQ(t.written(), expected);
}

TEST(Extractor, WalksNoEntryForAFileCountOfZeroOrBelow)
{
    for (int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        Tree t;
        // The entry is there, but a count of 0 or below says there is none to walk.
        Bytes archive = writeLabRaw(count, {{0, 16, 1}}, text(std::string("x.3do") + '\0'), {});
        t.put(t.top, 0, archive);
        t.putEmptyFrom(1);
        RunResult r = t.run();
        expectRun(r, processed("../../DATA000.LAB", count, 6) + Tree::emptyOutputFrom(1) + completed,
                  0);
        EXPECT_TRUE(t.written().empty());
    }
}

TEST(Extractor, ExtractsANameOfThirtyCharacters)
{
    Tree t;
    std::string name30 = std::string(26, 'n') + ".3do";
    ASSERT_EQ(name30.size(), 30u);
    Bytes archive = writeLab({{name30, pattern(300, 3)}});
    t.put(t.top, 0, archive);
    t.putEmptyFrom(1);
    expectRun(t.run(), processed("../../DATA000.LAB", archive) + Tree::emptyOutputFrom(1) + completed,
              0);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{name30, pattern(300, 3)}}));
}

TEST(Extractor, EndsAtANameOfThirtyOneCharacters)
{
    Tree t;
    std::string name31 = std::string(27, 'n') + ".3do";
    ASSERT_EQ(name31.size(), 31u);
    // The name is refused whatever it holds, also when it would match nothing.
    for (const std::string &name : {name31, std::string(31, 'z'), std::string(40, 'q') + ".mat"}) {
        SCOPED_TRACE(name);
        Tree u;
        Bytes archive = writeLab({{"first.mat", text("first")}, {name, text("long")},
                                  {"after.cmp", text("after")}});
        u.put(u.top, 0, archive);
        u.putEmptyFrom(1);
        expectRun(u.run(), header(archive) + "Filename longer than expected./n", 1);
        EXPECT_EQ(u.written(), (std::map<std::string, Bytes>{{"first.mat", text("first")}}));
    }
}

TEST(Extractor, EndsANameAtAByteOfValue255OrAtTheEndOfTheArchive)
{
    Tree t;
    // Entry 0: "tank.3do" ended by 0xFF, the bytes after it unused. Entry 1: a name that runs
    // to the end of the archive without a terminating zero; its data is the archive's first
    // 8 bytes.
    Bytes names = text("tank.3do");
    names.push_back(0xFF);
    Bytes rest = text("junk.mat");
    names.insert(names.end(), rest.begin(), rest.end());
    names.push_back(0);
    const int32_t dataStart = 16 + 2 * 16 + int32_t(names.size());
    Bytes data = pattern(50, 9);
    Bytes tail = text("open.cmp");
    Bytes after = data;
    after.insert(after.end(), tail.begin(), tail.end());
    Bytes archive = writeLabRaw(2, {{0, dataStart, 50}, {int32_t(names.size()) + 50, 0, 8}}, names,
                                after);
    t.put(t.top, 0, archive);
    t.putEmptyFrom(1);

    expectRun(t.run(), processed("../../DATA000.LAB", archive) + Tree::emptyOutputFrom(1) + completed,
              0);
    Bytes first8(archive.begin(), archive.begin() + 8);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"tank.3do", data}, {"open.cmp", first8}}));
}

TEST(Extractor, SkipsANameWhoseOffsetLiesOutsideTheArchive)
{
    Tree t;
    Bytes names = text(std::string("good.mat") + '\0');
    Bytes data = text("good");
    const int32_t dataStart = 16 + 4 * 16 + int32_t(names.size());
    const int32_t fromEnd = int32_t(names.size() + data.size());  // the archive's end
    Bytes archive = writeLabRaw(4,
                                {{fromEnd, dataStart, 4},
                                 {INT32_MAX, dataStart, 4},
                                 {-1000, dataStart, 4},
                                 {0, dataStart, 4}},
                                names, data);
    t.put(t.top, 0, archive);
    t.putEmptyFrom(1);
    expectRun(t.run(), processed("../../DATA000.LAB", archive) + Tree::emptyOutputFrom(1) + completed,
              0);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"good.mat", data}}));
}

TEST(Extractor, CopiesAMemberOfTheLargestSize)
{
    Tree t;
    Bytes big = pattern(1080000, 5);
    Bytes archive = writeLab({{"big.3do", big}, {"small.cmp", pattern(768, 6)}});
    t.put(t.top, 0, archive);
    t.putEmptyFrom(1);
    expectRun(t.run(), processed("../../DATA000.LAB", archive) + Tree::emptyOutputFrom(1) + completed,
              0);
    EXPECT_EQ(t.written(),
              (std::map<std::string, Bytes>{{"big.3do", big}, {"small.cmp", pattern(768, 6)}}));
}

TEST(Extractor, EndsAtAMemberOneByteTooBigWithoutCreatingItsFile)
{
    Tree t;
    Bytes archive = writeLab({{"before.mat", text("before")}, {"huge.3do", pattern(1080001, 7)},
                              {"after.mat", text("after")}});
    t.put(t.top, 0, archive);
    t.putEmptyFrom(1);
    expectRun(t.run(), header(archive) + "This file was too big, at 1080001 bytes.\n", 1);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"before.mat", text("before")}}));
}

TEST(Extractor, ReportsTheSizeOfAMemberFarTooBig)
{
    Tree t;
    // The size alone decides: the data is not there, and is never looked for.
    Bytes archive = writeLabRaw(1, {{0, 16, INT32_MAX}}, text(std::string("vast.cmp") + '\0'), {});
    t.put(t.top, 0, archive);
    expectRun(t.run(), header(archive) + "This file was too big, at 2147483647 bytes.\n", 1);
    EXPECT_TRUE(t.written().empty());
}

TEST(Extractor, WritesAnEmptyFileForAMemberOfSizeZero)
{
    Tree t;
    Bytes archive = writeLab({{"empty.mat", {}}, {"next.3do", text("next")}});
    // A member without data may point anywhere at or past the end.
    Bytes far = writeLabRaw(1, {{0, INT32_MAX, 0}}, text(std::string("nowhere.cmp") + '\0'), {});
    t.put(t.top, 0, archive);
    t.put(t.top, 1, far);
    t.putEmptyFrom(2);
    expectRun(t.run(),
              processed("../../DATA000.LAB", archive) + processed("../../DATA001.LAB", far) +
                  Tree::emptyOutputFrom(2) + completed,
              0);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{
                               {"empty.mat", {}}, {"next.3do", text("next")}, {"nowhere.cmp", {}}}));
}

TEST(Extractor, KeepsTheLastOfDuplicateNames)
{
    Tree t;
    Bytes first = writeLab({{"dup.3do", pattern(500, 1)}, {"dup.3do", text("short")},
                            {"pal.cmp", pattern(800, 2)}});
    Bytes second = writeLab({{"pal.cmp", text("later")}});
    // A file from before the run is replaced, not appended to.
    ASSERT_TRUE(writeBytesFile(t.work + "/old.mat", pattern(2000, 3)));
    Bytes third = writeLab({{"old.mat", text("new")}});
    t.put(t.top, 0, first);
    t.put(t.top, 1, second);
    t.put(t.middle, 2, third);
    t.putEmptyFrom(3);
    expectRun(t.run(),
              processed("../../DATA000.LAB", first) + processed("../../DATA001.LAB", second) +
                  processed("../DATA002.LAB", third) + Tree::emptyOutputFrom(3) + completed,
              0);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"dup.3do", text("short")},
                                                         {"pal.cmp", text("later")},
                                                         {"old.mat", text("new")}}));
}

TEST(Extractor, SkipsUnsafeNamesAndWritesNothingOutsideTheWorkingFolder)
{
    Tree t;
    std::string absolute = t.top + "/abs.3do";
    ASSERT_LE(absolute.size(), 30u);
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"../up.3do", "../up.3do"},
        {"../../top.mat", "../../top.mat"},
        {absolute, absolute},
        {"sub/in.cmp", "sub/in.cmp"},
        {"back\\slash.3do", "back\\\\slash.3do"},
        {"..\\win.mat", "..\\\\win.mat"},
        {"tab\there.3do", "tab\\x09here.3do"},
        {"line\nfeed.cmp", "line\\x0Afeed.cmp"},
        {"del\x7F.mat", "del\\x7F.mat"},
        {"esc\x1B[31m.3do", "esc\\x1B[31m.3do"},
    };
    // The folder a name points into exists, so only the name check stops the write.
    fs::create_directories(t.work + "/sub");
    std::vector<LabMember> members = {{"first.3do", text("first")}};
    std::string skipped;
    for (size_t i = 0; i < cases.size(); i++) {
        members.push_back({cases[i].name, text("unsafe " + std::to_string(i))});
        skipped += "Skipped entry " + std::to_string(i + 1) + ", \"" + cases[i].shown +
                   "\": not a plain file name\n";
    }
    // Names that Windows keeps for devices, changes (a trailing dot or space goes) or refuses
    // (< > : " | ? *): plain files for the Linux program, skipped by the Windows one, so that a
    // member named CON.mat never reaches the console. Near misses are plain on both. Printable
    // bytes beyond ASCII make a plain name; only the message escapes them.
    const std::vector<Case> windowsOnly = {
        {"CON.mat", "CON.mat"},       {"con.3do", "con.3do"},     {"Nul.cmp", "Nul.cmp"},
        {"aux.x.mat", "aux.x.mat"},   {"PRN .3do", "PRN .3do"},   {"com1.mat", "com1.mat"},
        {"COM9.cmp", "COM9.cmp"},     {"lpt1.3do", "lpt1.3do"},   {"LpT9.mat", "LpT9.mat"},
        {"CONIN$.3do", "CONIN$.3do"}, {"conout$.mat", "conout$.mat"}, {"CoNiN$ .cmp", "CoNiN$ .cmp"},
        {"dot.mat.", "dot.mat."},     {"space.3do ", "space.3do "}, {"a<b.mat", "a<b.mat"},
        {"a>b.cmp", "a>b.cmp"},       {"c:d.3do", "c:d.3do"},     {"q\"t.mat", "q\\\"t.mat"},
        {"p|q.cmp", "p|q.cmp"},       {"wh?.3do", "wh?.3do"},     {"st*r.mat", "st*r.mat"},
        {"caf\xC3\xA9 \"q\".mat", "caf\\xC3\\xA9 \\\"q\\\".mat"},
    };
    const std::vector<std::string> plainOnBoth = {"console.mat", "COM10.3do", "lpt0x.cmp",
                                                  "nul_.mat", "xcon.3do", "caf\xC3\xA9.cmp",
                                                  "conin.mat", "xconout$.3do"};
    std::map<std::string, Bytes> expected;
    for (const Case &c : windowsOnly) {
        std::string index = std::to_string(members.size());
        members.push_back({c.name, text("device " + index)});
        if (windowsPrograms())
            skipped += "Skipped entry " + index + ", \"" + c.shown + "\": not a plain file name\n";
        else
            expected["games/tools/" + c.name] = text("device " + index);
    }
    for (const std::string &name : plainOnBoth) {
        members.push_back({name, text("plain " + name)});
        expected["games/tools/" + name] = text("plain " + name);
    }
    members.push_back({"last.cmp", text("last")});
    Bytes archive = writeLab(members);
    t.put(t.top, 0, archive);
    t.putEmptyFrom(1);

    expectRun(t.run(),
              header(archive) + skipped + "Succesfully processed ../../DATA000.LAB\n" +
                  Tree::emptyOutputFrom(1) + completed,
              0);

    for (int row = 0; row < 5; row++)
        expected[archiveNames[row]] = readBytesFile(t.top + "/" + archiveNames[row]);
    expected["games/tools/first.3do"] = text("first");
    expected["games/tools/last.cmp"] = text("last");
    // The Windows program writes a name beyond ASCII in the system's code page; wine turns that
    // into a file name of its own bytes.
    if (windowsPrograms())
        expected.erase("games/tools/caf\xC3\xA9.cmp");
    std::map<std::string, Bytes> found = filesBelow(t.top);
    if (windowsPrograms()) {
        for (auto it = found.begin(); it != found.end();)
            it = it->first.rfind("games/tools/caf", 0) == 0 ? found.erase(it) : std::next(it);
    }
    EXPECT_EQ(found, expected);
}

// Archives larger than 2 GB and 4 GB (sparse files, so they take no room): their size is learnt
// and every offset checked against it in 64 bits, on Windows too, where long has 32 bits. The
// second member lies across the 2 GB mark. Under wine the Windows extractor's seeks reach the
// Linux file system: the program's arithmetic and calls are shown, not NTFS's sparse files.
TEST(Extractor, ExtractsFromArchivesPast2GBAnd4GB)
{
    for (int64_t size : {int64_t(3) << 30, int64_t(5) << 30}) {
        SCOPED_TRACE(size);
        Tree t;
        std::vector<LargeArchiveMember> members;
        ASSERT_TRUE(writeLargeLab(t.top + "/DATA000.LAB", size, members));
        t.putEmptyFrom(1);
        expectRun(t.run(),
                  processed("../../DATA000.LAB", 2, 17) + Tree::emptyOutputFrom(1) + completed, 0);
        std::map<std::string, Bytes> expected;
        for (const LargeArchiveMember &m : members)
            expected[m.name] = m.data;
        EXPECT_EQ(t.written(), expected);
    }
}

TEST(Extractor, SkipsNegativeSizesAndDataOffsets)
{
    Tree t;
    Bytes names;
    for (const char *n : {"neg.3do", "back.mat", "both.cmp", "fine.cmp", "other.txt"}) {
        Bytes b = text(n);
        names.insert(names.end(), b.begin(), b.end());
        names.push_back(0);
    }
    Bytes data = text("fine");
    const int32_t dataStart = 16 + 5 * 16 + int32_t(names.size());
    Bytes archive = writeLabRaw(5,
                                {{0, dataStart, -1},
                                 {8, -16, 4},
                                 {17, INT32_MIN, INT32_MIN},
                                 {26, dataStart, 4},
                                 {35, -1, -1}},
                                names, data);
    t.put(t.top, 0, archive);
    t.putEmptyFrom(1);
    expectRun(t.run(),
              header(archive) + "Skipped entry 0, \"neg.3do\": negative size -1\n" +
                  "Skipped entry 1, \"back.mat\": negative data offset -16\n" +
                  "Skipped entry 2, \"both.cmp\": negative size -2147483648\n" +
                  "Succesfully processed ../../DATA000.LAB\n" + Tree::emptyOutputFrom(1) + completed,
              0);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"fine.cmp", data}}));
}

TEST(Extractor, EndsAtAMemberRunningPastTheEndAndLeavesAnEarlierFileAlone)
{
    struct Case {
        const char *name;
        int32_t dataOffset;  // from the start of the member data
        int32_t size;
    };
    const Case cases[] = {
        {"one byte past the end", 1, 10},
        {"starting past the end", 100, 1},
        {"size beyond the archive", 0, 1000000},
        {"offset and size near the top", INT32_MAX - 20, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        Bytes names = text(std::string("ok.3do") + '\0' + "late.mat" + '\0');
        const int32_t dataStart = 16 + 2 * 16 + int32_t(names.size());
        Bytes data = pattern(10, 4);
        int32_t offset = c.dataOffset > INT32_MAX - dataStart ? c.dataOffset : dataStart + c.dataOffset;
        Bytes archive = writeLabRaw(2, {{0, dataStart, 10}, {7, offset, c.size}}, names, data);
        ASSERT_TRUE(writeBytesFile(t.work + "/late.mat", text("from before")));
        t.put(t.top, 0, archive);
        t.putEmptyFrom(1);
        expectRun(t.run(), header(archive) + "Did not copy a file correctly.\n", 1);
        EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"ok.3do", data},
                                                             {"late.mat", text("from before")}}));
    }
}

TEST(Extractor, EndsWhenAnOutputFileCannotBeCreated)
{
    Tree t;
    fs::create_directories(t.work + "/taken.3do");
    Bytes archive = writeLab({{"a.mat", text("a")}, {"taken.3do", text("dir")}, {"b.mat", text("b")}});
    t.put(t.top, 0, archive);
    t.putEmptyFrom(1);
    expectRun(t.run(), header(archive) + "Could not create a file in readLab()\n", 1);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"a.mat", text("a")}}));
    EXPECT_TRUE(fs::is_directory(t.work + "/taken.3do"));
}

// What stands in the working folder under a member's name is replaced by the member, never
// written through: a link to a file outside, a dangling link, a hard link, a FIFO (which would
// block an open for writing), a link to a device.
TEST(Extractor, ReplacesWhatStandsUnderAMemberNameAndWritesNothingOutside)
{
    if (windowsPrograms())
        GTEST_SKIP() << "links and FIFOs planted by Linux calls are no Windows files: wine "
                        "refuses to move a file over some of them";
    struct Case {
        const char *name;
        void (*plant)(const std::string &at, const std::string &outside);
        bool outsideExists;  // the outside file is there before the run
    };
    const Case cases[] = {
        {"link to a file outside",
         [](const std::string &at, const std::string &outside) { fs::create_symlink(outside, at); },
         true},
        {"dangling link",
         [](const std::string &at, const std::string &outside) { fs::create_symlink(outside, at); },
         false},
        {"hard link to a file outside",
         [](const std::string &at, const std::string &outside) { fs::create_hard_link(outside, at); },
         true},
        {"FIFO",
         [](const std::string &at, const std::string &) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         false},
        {"link to a device",
         [](const std::string &at, const std::string &) { fs::create_symlink("/dev/full", at); },
         false},
    };
    const Bytes outsideBytes = text("outside, not to be changed");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        const std::string outside = t.top + "/outside.mat";
        if (c.outsideExists) {
            ASSERT_TRUE(writeBytesFile(outside, outsideBytes));
        }
        c.plant(t.work + "/evil.mat", outside);
        Bytes member = pattern(3000, 8);
        Bytes archive = writeLab({{"evil.mat", member}, {"next.3do", text("next")}});
        t.put(t.middle, 0, archive);
        t.putEmptyFrom(1);

        RunOptions options;
        options.cwd = t.work;
        options.input = "\n";
        options.stdinMode = Stdin::text;
        options.timeoutSeconds = 10;  // an open that blocks would hang here
        RunResult r = runProgram(programCommand(extractor), options);

        expectRun(r, processed("../DATA000.LAB", archive) + Tree::emptyOutputFrom(1) + completed, 0);
        // Checked before anything is read from it: a FIFO left standing would block the read.
        fs::file_type left = fs::symlink_status(t.work + "/evil.mat").type();
        EXPECT_EQ(left, fs::file_type::regular);
        if (left != fs::file_type::regular)
            continue;
        EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"evil.mat", member},
                                                             {"next.3do", text("next")}}));
        if (c.outsideExists) {
            EXPECT_EQ(readBytesFile(outside), outsideBytes);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
        }
    }
}

// Only a regular file is read as an archive: a FIFO would block the open (no writer) and a device
// like /dev/zero never ends.
TEST(Extractor, RefusesAnArchiveThatIsNotARegularFile)
{
    struct Case {
        const char *name;
        void (*plant)(const std::string &at);
    };
    const Case cases[] = {
        {"FIFO", [](const std::string &at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::string &at) { fs::create_symlink("/dev/zero", at); }},
        {"folder", [](const std::string &at) { fs::create_directory(at); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // FIFOs and device links are no Windows files; wine reports them as missing.
        if (windowsPrograms() && std::string(c.name) != "folder")
            continue;
        Tree t;
        t.put(t.top, 0, writeLab({{"fine.3do", text("fine")}}));
        c.plant(t.top + "/DATA001.LAB");
        t.putEmptyFrom(2);
        RunOptions options;
        options.cwd = t.work;
        options.timeoutSeconds = 10;
        RunResult r = runProgram(programCommand(extractor), options);
        expectRun(r,
                  processed("../../DATA000.LAB", 1, 9) +
                      "../../DATA001.LAB is damaged: it is not a regular file\n",
                  1);
        EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"fine.3do", text("fine")}}));
    }
}

TEST(Extractor, EndsAtADamagedArchive)
{
    struct Case {
        const char *name;
        Bytes archive;
        std::string lines;  // after the archive's path
    };
    Bytes cutHeader = writeLab({});
    cutHeader.resize(11);
    Bytes cutDirectory = writeLab({{"a.3do", text("a")}, {"b.3do", text("b")}, {"c.3do", text("c")}});
    cutDirectory.resize(16 + 16 + 5);
    const std::vector<Case> cases = {
        {"empty file", {}, " is damaged: the header is cut short (16 bytes needed, 0 present)\n"},
        {"header cut", cutHeader,
         " is damaged: the header is cut short (16 bytes needed, 11 present)\n"},
        {"directory cut", cutDirectory,
         " is damaged: its directory of 3 entries runs past the end of the archive (64 bytes "
         "needed, 37 present)\n"},
        {"count far too big", writeLabRaw(INT32_MAX, {}, {}, pattern(64, 1)),
         " is damaged: its directory of 2147483647 entries runs past the end of the archive "
         "(34359738368 bytes needed, 80 present)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        t.put(t.top, 0, writeLab({{"fine.3do", text("fine")}}));
        t.put(t.middle, 1, c.archive);
        t.putEmptyFrom(2);
        std::string head = c.archive.size() >= 16 ? header(c.archive) : "";
        expectRun(t.run(),
                  processed("../../DATA000.LAB", 1, 9) +
                      head + "../DATA001.LAB" + c.lines,
                  1);
        EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"fine.3do", text("fine")}}));
    }
}

// A folder holding a small tmpfs while the object lives.
class SmallDisk {
public:
    SmallDisk(const std::string &folder, const char *size) : folder_(folder)
    {
        std::string options = std::string("size=") + size;
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            error_ = strerror(errno);
    }
    ~SmallDisk()
    {
        if (error_.empty())
            umount2(folder_.c_str(), MNT_DETACH);
    }
    const std::string &error() const { return error_; }

private:
    std::string folder_;
    std::string error_;
};

TEST(Extractor, EndsAndRemovesThePartialFileWhenTheDiskIsFull)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs as the working folder needs root";
    Tree t;
    SmallDisk disk(t.work, "256k");
    if (!disk.error().empty())
        GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.error();

    Bytes archive = writeLab({{"fits.mat", pattern(4096, 1)}, {"huge.3do", pattern(1000000, 2)},
                              {"after.cmp", text("after")}});
    t.put(t.top, 0, archive);
    t.putEmptyFrom(1);
    expectRun(t.run(), header(archive) + "Did not copy a file correctly.\n", 1);
    EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"fits.mat", pattern(4096, 1)}}));
}

// Fills the file system that holds path to its last byte with the file path.
void fillDisk(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    char block[4096];
    memset(block, 'f', sizeof block);
    while (write(fd, block, sizeof block) > 0)
        ;
    while (write(fd, block, 1) > 0)
        ;
    close(fd);
}

// On a full disk a large member fails in the write, a small one (held in the stream's buffer)
// when the file is closed; either way its temporary file is removed and no file of its name is
// left.
TEST(Extractor, EndsAndRemovesTheFileWhenAWriteOrCloseFails)
{
    if (windowsPrograms())
        GTEST_SKIP() << "under wine, writes to a tmpfs filled to its last byte are reported as "
                        "done; the member larger than the free space is refused in the test "
                        "that follows";
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs as the working folder needs root";
    for (size_t size : {size_t(10), size_t(1080000)}) {
        SCOPED_TRACE(size);
        Tree t;
        SmallDisk disk(t.work, "64k");
        if (!disk.error().empty())
            GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.error();
        fillDisk(t.work + "/filler");
        Bytes filler = readBytesFile(t.work + "/filler");
        ASSERT_GT(filler.size(), 0u);
        Bytes archive = writeLab({{"full.3do", pattern(size, 3)}, {"after.cmp", text("after")}});
        t.put(t.top, 0, archive);
        t.putEmptyFrom(1);
        expectRun(t.run(), header(archive) + "Did not copy a file correctly.\n", 1);
        EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"filler", filler}}));
    }
}

// A copy that fails on a full disk, or at the file size limit, leaves an earlier complete file
// of the member's name as it was, and no partial file under that name or any other.
TEST(Extractor, AFailedCopyKeepsAnEarlierFileOfTheSameName)
{
    const Bytes earlier = pattern(20000, 11);
    const Bytes big = pattern(1024000, 12);
    struct Case {
        const char *name;
        bool smallDisk;                   // the working folder is a 256 KB tmpfs
        std::vector<std::string> prefix;  // the extractor is started through this
    };
    const Case cases[] = {
        {"file size limit of 200 KB", false, {"/usr/bin/prlimit", "--fsize=204800"}},
        {"full disk", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.smallDisk && geteuid() != 0)
            GTEST_SKIP() << "the full-disk case mounts a small tmpfs, which needs root";
        // The size limit is a signal to a Linux process, which kills wine itself.
        if (!c.prefix.empty() && windowsPrograms())
            continue;
        Tree t;
        std::unique_ptr<SmallDisk> disk;
        if (c.smallDisk) {
            disk = std::make_unique<SmallDisk>(t.work, "256k");
            if (!disk->error().empty())
                GTEST_SKIP() << "cannot mount a small tmpfs for the full-disk case: " << disk->error();
        }
        ASSERT_TRUE(writeBytesFile(t.work + "/big.mat", earlier));
        Bytes archive = writeLab({{"big.mat", big}, {"after.cmp", text("after")}});
        t.put(t.top, 0, archive);
        t.putEmptyFrom(1);
        std::vector<std::string> argv = c.prefix;
        for (const std::string &a : programCommand(extractor))
            argv.push_back(a);
        RunOptions options;
        options.cwd = t.work;
        RunResult r = runProgram(argv, options);
        expectRun(r, header(archive) + "Did not copy a file correctly.\n", 1);
        EXPECT_EQ(t.written(), (std::map<std::string, Bytes>{{"big.mat", earlier}}));
    }
}

// The system calls of one run, as strace writes them: one line per call.
std::vector<std::string> tracedCalls(const std::string &log)
{
    std::vector<std::string> calls;
    std::string line;
    for (char c : readBytesFile(log)) {
        if (c != '\n') {
            line += c;
            continue;
        }
        calls.push_back(line);
        line.clear();
    }
    return calls;
}

// The extractor killed in the middle of its work: a member that is not whole never stands under
// its name, and an earlier file of that name stays as it was. The run is traced once to find the
// call that works on the second member (its data written, its name given, a file renamed over
// an earlier one), then run again and killed as that call starts. Whatever else is left must be
// a whole member under its own name or a file under a temporary name.
TEST(Extractor, AKilledRunLeavesNoPartOfAMemberUnderItsName)
{
    if (windowsPrograms())
        GTEST_SKIP() << "wine's own calls are traced, not the program's";
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0)
        GTEST_SKIP() << strace << " is not installed";
    const Bytes first = pattern(30001, 31), second = pattern(40003, 32), earlier = text("earlier");
    const std::map<std::string, Bytes> members = {
        {"a.3do", first}, {"b.mat", second}, {"c.cmp", text("after")}};
    struct Case {
        const char *name;
        const char *calls;    // the calls of the kind killed as it starts
        std::string marks;    // text in its traced line that shows it works on b.mat
        bool earlierFile;     // b.mat stands in the folder before the run
    };
    const Case cases[] = {
        {"while the data is written", "write", ", 40003) = ", false},
        {"before the whole file is named", "linkat", "\"b.mat\"", false},
        {"while the data is written over an earlier file", "write", ", 40003) = ", true},
        {"before the whole file replaces an earlier one", "rename,renameat,renameat2", "\"b.mat\"",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        Bytes archive = writeLab({{"a.3do", first}, {"b.mat", second}, {"c.cmp", text("after")}});
        t.put(t.top, 0, archive);
        t.putEmptyFrom(1);
        RunOptions options;
        options.cwd = t.work;
        options.stdinMode = Stdin::text;
        options.input = "\n";
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak checker cannot run traced
        const std::string traced = std::string("trace=") + c.calls;
        const std::string log = t.top + "/calls.log";
        // The call's place among the calls of its kind, from a run of its own.
        if (c.earlierFile) {
            ASSERT_TRUE(writeBytesFile(t.work + "/b.mat", earlier));
        }
        RunResult dry = runProgram({strace, "-qq", "-o", log, "-e", traced, extractor}, options);
        ASSERT_EQ(dry.status, 0) << dry.err;
        std::vector<std::string> calls = tracedCalls(log);
        size_t at = 0;
        while (at < calls.size() && calls[at].find(c.marks) == std::string::npos)
            at++;
        ASSERT_LT(at, calls.size()) << "no traced call works on b.mat";

        fs::remove_all(t.work);
        fs::create_directories(t.work);
        if (c.earlierFile) {
            ASSERT_TRUE(writeBytesFile(t.work + "/b.mat", earlier));
        }
        const std::string inject =
            std::string("inject=") + c.calls + ":signal=KILL:when=" + std::to_string(at + 1);
        RunResult r = runProgram({strace, "-qq", "-o", "/dev/null", "-e", traced, "-e", inject,
                                  extractor},
                                 options);
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
        std::map<std::string, Bytes> left = t.written();
        EXPECT_EQ(left.count("a.3do"), 1u);
        for (const auto &[name, bytes] : left) {
            SCOPED_TRACE(name);
            auto member = members.find(name);
            if (member != members.end()) {
                if (name == "b.mat" && c.earlierFile) {
                    EXPECT_EQ(bytes, earlier);
                } else {
                    EXPECT_NE(name, "b.mat");
                    EXPECT_EQ(bytes, member->second);
                }
                continue;
            }
            // A temporary name: the member's name, the process id, ".tmp".
            EXPECT_EQ(name.rfind("b.mat.", 0), 0u);
            EXPECT_GT(name.size(), 4u);
            EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        }
        if (c.earlierFile) {
            EXPECT_EQ(left.count("b.mat"), 1u);
        }
    }
}

// Messages that could not be written are a failure: with standard output on a full device the
// extractor ends with status 1 and says so on standard error.
TEST(Extractor, EndsWithStatusOneWhenItsMessagesCannotBeWritten)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not there to write to";
    Tree t;
    FullRun f = fullRun();
    for (int row = 0; row < 5; row++)
        t.put(t.top, row, f.archives[row]);
    RunOptions options;
    options.cwd = t.work;
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    for (const std::string &a : programCommand(extractor))
        argv.push_back(a);
    RunResult r = runProgram(argv, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, programText("Could not write the messages to standard output.\n"));
    // The members themselves were written.
    EXPECT_EQ(t.written(), f.expected);
}

// The walk itself, on an archive held in memory as a fuzzer hands it over: it reports and
// returns, and never prints or ends the process.
TEST(LabWalk, ReportsEveryOutcomeOnAMemoryStream)
{
    struct Case {
        const char *name;
        Bytes archive;
        LabStatus status;
        int32_t written;
        size_t skipped;
        std::string failedName;
    };
    Bytes cut = writeLab({{"a.3do", text("a")}});
    cut.resize(20);
    const std::vector<Case> cases = {
        {"two members", writeLab({{"a.3do", text("aa")}, {"b.txt", text("b")}, {"c.cmp", {}}}),
         LabStatus::done, 2, 0, ""},
        {"unsafe name", writeLab({{"../x.mat", text("x")}, {"y.mat", text("y")}}), LabStatus::done, 1,
         1, ""},
        {"long name", writeLab({{std::string(31, 'l'), text("l")}}), LabStatus::nameTooLong, 0, 0,
         std::string(31, 'l')},
        {"too big", writeLabRaw(1, {{0, 0, 1080001}}, text(std::string("t.3do") + '\0'), {}),
         LabStatus::tooBig, 0, 0, "t.3do"},
        {"past the end", writeLabRaw(1, {{0, 0, 1000}}, text(std::string("p.3do") + '\0'), {}),
         LabStatus::copyFailed, 0, 0, "p.3do"},
        {"cut directory", cut, LabStatus::damaged, 0, 0, ""},
        {"name offset past a memory stream's end",
         writeLabRaw(1, {{1 << 20, 0, 1}}, text(std::string("m.3do") + '\0'), {}), LabStatus::done, 0,
         0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out = dir.file("out");
        fs::create_directories(out);
        Bytes copy = c.archive;
        FILE *f = fmemopen(copy.data(), copy.size(), "rb");
        ASSERT_NE(f, nullptr);
        Result<LabWalk> walk = walkLab(f, "memory.LAB", out);
        EXPECT_EQ(walk.value.status, c.status);
        EXPECT_EQ(walk.ok, c.status == LabStatus::done);
        EXPECT_EQ(walk.value.written, c.written);
        EXPECT_EQ(walk.notes.size(), c.skipped);
        EXPECT_EQ(walk.value.failedName, c.failedName);
        // A walk that stops names the archive and says why in one line; so does each skip.
        if (!walk.ok) {
            EXPECT_EQ(walk.problem.path, "memory.LAB");
            EXPECT_FALSE(walk.problem.what.empty());
            EXPECT_EQ(walk.problem.what.find('\n'), std::string::npos);
        }
        for (const Problem &note : walk.notes) {
            EXPECT_EQ(note.path, "memory.LAB");
            EXPECT_EQ(note.what.find('\n'), std::string::npos);
        }
        EXPECT_EQ(filesBelow(out).size(), size_t(c.written));
        EXPECT_EQ(filesBelow(dir.path()).size(), size_t(c.written));  // nothing beside out
        EXPECT_EQ(fclose(f), 0);  // the walk left the stream open
    }
}

// The walk reads members from a file on disk in blocks that may hold several of them: each member
// comes out whole wherever its data lies. Data laid out back to back (a block ending inside a
// member), a member before the block just read, one inside it but not next, two entries on the
// same data, an empty member between them, a member of the largest size after small ones, and
// the last member ending at the archive's end.
TEST(LabWalk, CopiesEachMemberFromAFileWhereverItsDataLies)
{
    const size_t dataSize = 1500000;
    const Bytes data = pattern(dataSize, 21);
    struct Member {
        std::string name;
        size_t offset;
        size_t size;
    };
    const std::vector<Member> members = {
        {"a.3do", 0, 100000},       {"b.mat", 100000, 100000},  {"c.cmp", 200000, 100000},
        {"d.3do", 300000, 7},       {"back.mat", 150000, 20000}, {"e.3do", 170000, 5000},
        {"skip.cmp", 190000, 9000}, {"same.mat", 190000, 9000},  {"empty.3do", 400000, 0},
        {"f.mat", 300007, 1080000}, {"last.cmp", dataSize - 3, 3},
    };
    Bytes names;
    std::vector<int32_t> nameOffsets;
    for (const Member &m : members) {
        nameOffsets.push_back(int32_t(names.size()));
        names.insert(names.end(), m.name.begin(), m.name.end());
        names.push_back(0);
    }
    const size_t dataStart = 16 + 16 * members.size() + names.size();
    std::vector<LabEntry> entries;
    std::map<std::string, Bytes> expected;
    for (size_t i = 0; i < members.size(); i++) {
        const Member &m = members[i];
        entries.push_back({nameOffsets[i], int32_t(dataStart + m.offset), int32_t(m.size)});
        expected[m.name] = Bytes(data.begin() + long(m.offset), data.begin() + long(m.offset + m.size));
    }
    TempDir dir;
    const std::string archive = dir.file("DATA000.LAB");
    ASSERT_TRUE(writeBytesFile(archive, writeLabRaw(int32_t(members.size()), entries, names, data)));
    const std::string out = dir.file("out");
    fs::create_directories(out);
    Result<LabWalk> walk = walkLabFile(archive, out);
    EXPECT_EQ(walk.value.status, LabStatus::done);
    EXPECT_EQ(walk.value.written, int32_t(members.size()));
    EXPECT_EQ(filesBelow(out), expected);
}

// The walk on a memory stream into a fresh folder: the files it leaves, by name.
std::map<std::string, Bytes> walkInMemory(const Bytes &archive, LabStatus expected)
{
    TempDir dir;
    Bytes copy = archive;
    FILE *f = fmemopen(copy.data(), copy.size(), "rb");
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    Result<LabWalk> walk = walkLab(f, "memory.LAB", dir.path());
    fclose(f);
    EXPECT_EQ(walk.value.status, expected);
    return filesBelow(dir.path());
}

void putIntAt(Bytes &bytes, size_t offset, int32_t value)
{
    for (int k = 0; k < 4; k++)
        bytes[offset + k] = static_cast<unsigned char>(uint32_t(value) >> (8 * k));
}

// The name directory is read in one go as the header sizes it; names are the same whatever that
// size says: one running past the declared end, or lying wholly outside it, is still read whole.
TEST(LabWalk, NamesDoNotDependOnTheDeclaredNameDirectorySize)
{
    const std::vector<LabMember> members = {
        {"first.3do", text("one")}, {"second.mat", text("two")}, {"third.cmp", text("three")}};
    const Bytes archive = writeLab(members);
    const int32_t actual = peekInt(archive, 12);
    ASSERT_EQ(actual, 10 + 11 + 10);
    std::map<std::string, Bytes> expected;
    for (const LabMember &m : members)
        expected[m.name] = m.data;
    for (int32_t declared : {actual, 0, 5, 12, 25, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(declared);
        Bytes b = archive;
        putIntAt(b, 12, declared);
        EXPECT_EQ(walkInMemory(b, LabStatus::done), expected);
    }
}

// A name ended by a zero byte has at most 30 characters; one of 31 ended by a 0xFF byte or by
// the archive's end is kept.
TEST(LabWalk, KeepsAThirtyOneCharacterNameEndedBy0xFFOrTheArchiveEnd)
{
    const std::string name31 = std::string(27, 'n') + ".mat";
    ASSERT_EQ(name31.size(), 31u);
    Bytes names = text(name31);
    names.push_back(0xFF);
    const Bytes data = text("data");
    const int32_t dataStart = 16 + 2 * 16 + int32_t(names.size());
    // Entry 1's name is the last 31 bytes of the archive.
    const std::string atEnd = std::string(27, 'e') + ".3do";
    Bytes rest = data;
    Bytes tail = text(atEnd);
    rest.insert(rest.end(), tail.begin(), tail.end());
    Bytes archive = writeLabRaw(2, {{0, dataStart, 4}, {int32_t(names.size()) + 4, dataStart, 4}},
                                names, rest);
    EXPECT_EQ(walkInMemory(archive, LabStatus::done),
              (std::map<std::string, Bytes>{{name31, data}, {atEnd, data}}));

    // The same 31 characters ended by a zero byte make the name too long.
    names.back() = 0;
    Bytes refused = writeLabRaw(1, {{0, dataStart - 16, 4}}, names, data);
    EXPECT_TRUE(walkInMemory(refused, LabStatus::nameTooLong).empty());
}

TEST(LabWalk, ReportsAnArchiveThatCannotBeOpened)
{
    TempDir t;
    Result<LabWalk> walk = walkLabFile(t.file("absent.LAB"), t.path());
    EXPECT_EQ(walk.value.status, LabStatus::notOpened);
    EXPECT_FALSE(walk.ok);
    EXPECT_EQ(walk.problem.path, t.file("absent.LAB"));
    EXPECT_FALSE(walk.value.headerRead);
}

}  // namespace
