// The one reading of a whole input file (readOpenedFile, readInputFile, readBytesFile) over real
// files: read whole, cut at a limit, a file that grows or shrinks after it was opened, and the
// failures with their words.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bytes.h"
#include "fileio.h"
#include "files.h"
#include "fixtures.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE *)>;

Bytes asBytes(const InputBytes &bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

// A model file of the project's writer, with a second copy after it so that the file is longer
// than one block of the reader (64 KiB) when repeated.
Bytes modelFileBytes(int copies)
{
    Bytes one = write3do(richModel());
    Bytes bytes;
    for (int i = 0; i < copies; i++)
        bytes.insert(bytes.end(), one.begin(), one.end());
    return bytes;
}

TEST(ReadOpenedFile, ReadsWhatTheFileHoldsUpToTheLimitWhateverItsSizeWasWhenOpened)
{
    const Bytes file = modelFileBytes(40);
    ASSERT_GT(file.size(), size_t(65536) * 2);
    const size_t half = file.size() / 2;
    struct Case {
        const char *name;
        size_t limit;
        long appended;  // bytes added after the open (from the file's own start), -1: cut to half
        size_t expected;
    };
    const Case cases[] = {
        {"whole", SIZE_MAX, 0, file.size()},
        {"cut_at_limit", 1000, 0, 1000},
        {"limit_past_end", file.size() + 5, 0, file.size()},
        {"grown_after_open", SIZE_MAX, 70000, file.size() + 70000},
        {"grown_cut_at_limit", file.size() + 100, 70000, file.size() + 100},
        {"shrunk_after_open", SIZE_MAX, -1, half},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("walker.3do");
        ASSERT_TRUE(writeBytesFile(path, file));
        OpenedFile opened = openRegularFile(path);
        FilePtr in(opened.file, fclose);
        ASSERT_TRUE(in);
        ASSERT_EQ(opened.size, file.size());
        Bytes expected(file);
        if (c.appended > 0) {
            FilePtr out(fopen(path.c_str(), "ab"), fclose);
            ASSERT_TRUE(out);
            ASSERT_EQ(fwrite(file.data(), 1, size_t(c.appended), out.get()), size_t(c.appended));
            expected.insert(expected.end(), file.begin(), file.begin() + c.appended);
        } else if (c.appended < 0) {
            fs::resize_file(path, half);
        }
        expected.resize(c.expected);
        InputBytes bytes;
        ASSERT_TRUE(readOpenedFile(in.get(), opened.size, bytes, c.limit));
        EXPECT_EQ(asBytes(bytes), expected);
    }
}

TEST(ReadInputFile, ReadsARegularFileAndNamesWhyAnotherCannotBeRead)
{
    TempDir dir;
    const Bytes file = modelFileBytes(3);
    ASSERT_TRUE(writeBytesFile(dir.file("walker.3do"), file));
    ASSERT_TRUE(writeBytesFile(dir.file("empty.3do"), {}));
    fs::create_directory(dir.file("models.3do"));
    struct Case {
        const char *name;
        bool read;
        Bytes bytes;
        const char *error;
    };
    const Case cases[] = {
        {"walker.3do", true, file, ""},
        {"empty.3do", true, {}, ""},
        {"missing.3do", false, {}, "cannot open: No such file or directory"},
        {"models.3do", false, {}, "not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result<InputBytes> read = readInputFile(dir.file(c.name));
        EXPECT_EQ(read.ok, c.read);
        EXPECT_EQ(read.problem.what, c.error);
        EXPECT_EQ(read.problem.path, c.read ? "" : dir.file(c.name));
        if (c.read) {
            EXPECT_EQ(asBytes(read.value), c.bytes);
            EXPECT_EQ(readBytesFile(dir.file(c.name)), c.bytes);
        } else {
            // The tests' and tools' reader says which file it could not read, never empty bytes.
            try {
                readBytesFile(dir.file(c.name));
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), dir.file(c.name) + ": " + c.error);
            }
        }
    }
}

}  // namespace
