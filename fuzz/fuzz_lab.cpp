// Fuzz harness of the LAB archive walk: walkLab over the input as an in-memory stream, writing
// into a private folder that is emptied after every input, so the harness leaves no files behind.
// Every file the walk leaves must be a whole member of the archive under the member's own name,
// and nothing may appear outside the output folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bytes.h"
#include "fileio.h"
#include "harness.h"
#include "lab.h"

namespace fs = std::filesystem;

namespace {

// root/out/ is the output folder; anything the walk writes into root/ shows a name that left it.
// Made on the first input, removed with everything in it when the process ends normally.
struct Folders {
    fs::path root;
    fs::path out;

    Folders()
    {
        std::string pattern = (fs::temp_directory_path() / "qvfuzz-lab.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            perror("fuzzLab: mkdtemp");
            abort();
        }
        root = pattern;
        out = root / "out";
        fs::create_directory(out);
    }
    ~Folders()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Folders(const Folders &) = delete;
    Folders &operator=(const Folders &) = delete;
};

const Folders &folders()
{
    static Folders f;
    return f;
}

int32_t intAt(const unsigned char *data, size_t size, int64_t offset)
{
    if (offset < 0 || uint64_t(offset) + 4 > size)
        return 0;
    return loadI32(data + offset);
}

// The name stored at archive offset pos: up to a zero or 0xFF byte or the end of the input.
std::string nameAt(const unsigned char *data, size_t size, int64_t pos)
{
    std::string name;
    if (pos < 0)
        return name;
    for (size_t at = size_t(pos); at < size && data[at] != 0 && data[at] != 0xFF; at++)
        name.push_back(char(data[at]));
    return name;
}

// True when some directory entry named name holds exactly the bytes content.
bool isWholeMember(const unsigned char *data, size_t size, const std::string &name,
                   const InputBytes &content)
{
    int64_t fileCount = intAt(data, size, 8);
    if (fileCount <= 0 || size < 16)
        return false;
    if (fileCount > int64_t(size - 16) / 16)
        fileCount = int64_t(size - 16) / 16;
    int64_t nameDirectory = 16 + 16 * fileCount;
    for (int64_t i = 0; i < fileCount; i++) {
        int64_t entry = 16 + 16 * i;
        int64_t dataOffset = intAt(data, size, entry + 4);
        int64_t memberSize = intAt(data, size, entry + 8);
        // A member without data may point anywhere.
        if (memberSize != int64_t(content.size()) ||
            (memberSize > 0 && (dataOffset < 0 || uint64_t(dataOffset) + content.size() > size)))
            continue;
        if (nameAt(data, size, nameDirectory + intAt(data, size, entry)) != name)
            continue;
        if (content.empty() || memcmp(content.data(), data + dataOffset, content.size()) == 0)
            return true;
    }
    return false;
}

// Checks and removes what the walk left; the folders are empty again afterwards.
std::string checkLeftFiles(const unsigned char *data, size_t size, const LabWalk &walk)
{
    const Folders &f = folders();
    std::string violation;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(f.root, ec)) {
        if (e.path() != f.out) {
            violation = "the walk wrote " + e.path().filename().string() + " outside its folder";
            fs::remove_all(e.path(), ec);
        }
    }
    int32_t files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(f.out, ec)) {
        std::string name = e.path().filename().string();
        files++;
        if (violation.empty() && !e.is_regular_file(ec))
            violation = "the walk made " + escapeName(name) + ", which is not a plain file";
        else if (violation.empty()) {
            Result<InputBytes> left = readInputFile(e.path().string());
            if (!left.ok)
                violation = "the walk left " + escapeName(name) + ", which cannot be read: " + left.problem.what;
            else if (!isWholeMember(data, size, name, left.value))
                violation = "the walk left " + escapeName(name) + ", which is not a whole member";
        }
        fs::remove_all(e.path(), ec);
    }
    if (violation.empty() && files > walk.written)
        violation = "the walk left " + std::to_string(files) + " files but wrote " +
                    std::to_string(walk.written);
    return violation;
}

}  // namespace

FuzzOutcome fuzzLab(const unsigned char *data, size_t size)
{
    const Folders &f = folders();
    // fmemopen does not write through a stream opened for reading.
    std::unique_ptr<FILE, int (*)(FILE *)> archive(
        fmemopen(const_cast<unsigned char *>(data), size, "rb"), fclose);
    if (!archive)
        return {false, "fmemopen failed"};
    Result<LabWalk> result = walkLab(archive.get(), "fuzz.LAB", f.out.string());
    const LabWalk &walk = result.value;
    archive.reset();

    std::string violation = checkLeftFiles(data, size, walk);
    if (violation.empty()) {
        switch (walk.status) {
        case LabStatus::done:
            break;
        case LabStatus::notOpened:
            violation = "an open stream reported as not opened";
            break;
        case LabStatus::damaged:
            break;
        case LabStatus::cannotCreate:
            // The folder is writable and the walk writes only plain names of at most 30 bytes.
            violation = "could not create " + escapeName(walk.failedName) + " in a writable folder";
            break;
        case LabStatus::nameTooLong:
        case LabStatus::tooBig:
        case LabStatus::copyFailed:
            break;
        }
    }
    // Every walk that stops says why, in one line; one that went to its end is ok.
    if (violation.empty() && result.ok != (walk.status == LabStatus::done))
        violation = "the walk's result and its status disagree";
    if (violation.empty() && !result.ok &&
        (result.problem.what.empty() || result.problem.what.find('\n') != std::string::npos))
        violation = "a walk stopped without saying why in one line: " + result.problem.what;
    return {walk.status == LabStatus::done, violation};
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("lab", fuzzLab(data, size));
    return 0;
}
#endif
