#include "files.h"

#ifdef _WIN32

// Windows: the same promises through the Win32 calls. A handle is turned into a C stream
// through a C runtime descriptor.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

// A stream over a handle; the handle is closed when no stream could be made.
static FILE *streamOf(HANDLE handle, int flags, const char *mode)
{
    int fd = _open_osfhandle(intptr_t(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE *file = _fdopen(fd, mode);
    if (!file)
        _close(fd);
    return file;
}

// errno for the last Win32 failure, as the C runtime's open would set it, for messages.
static OpenedFile notFound()
{
    DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : ENOENT;
    return {nullptr, OpenStatus::notFound};
}

OpenedFile openRegularFile(const std::string &path)
{
    // A folder cannot be opened as a file at all; asked first, it is told apart from a
    // missing file.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return notFound();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return {nullptr, OpenStatus::notRegular};
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return notFound();
    // Devices (CON, NUL, COM1, ...) and pipes are no disk files; checked on the open handle.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return {nullptr, OpenStatus::notRegular};
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        size.QuadPart = 0;
    FILE *file = streamOf(handle, _O_RDONLY, "rb");
    if (!file)
        return {nullptr, OpenStatus::notFound};
    return {file, OpenStatus::opened, uint64_t(size.QuadPart)};
}

FILE *createTempFile(const std::string &folder, const std::string &finalName,
                     std::string &tempPath)
{
    // CREATE_NEW fails on any existing name, a link included, and never opens it.
    const std::string stem = folder + "/" + finalName + "." + std::to_string(GetCurrentProcessId());
    for (int n = 0; n < 100; n++) {
        std::string path = stem + (n == 0 ? "" : "-" + std::to_string(n)) + ".tmp";
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            break;
        }
        FILE *file = streamOf(handle, _O_WRONLY, "wb");
        if (!file) {
            DeleteFileA(path.c_str());
            break;
        }
        tempPath = path;
        return file;
    }
    tempPath.clear();
    return nullptr;
}

bool seekFile(FILE *file, int64_t offset)
{
    return _fseeki64(file, offset, SEEK_SET) == 0;
}

bool fileSize(FILE *file, int64_t &size)
{
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return false;
    size = _ftelli64(file);
    return size >= 0 && _fseeki64(file, 0, SEEK_SET) == 0;
}

bool replaceFile(const std::string &tempPath, const std::string &finalPath)
{
    // rename() on Windows refuses a target that exists; MoveFileEx replaces it in one step.
    return MoveFileExA(tempPath.c_str(), finalPath.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// off_t has 64 bits on the 64-bit systems the programs are built for; the build stops where
// it has not.
static_assert(sizeof(off_t) == 8, "file offsets need 64 bits");

bool seekFile(FILE *file, int64_t offset)
{
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
}

bool writeAll(int fd, const void *bytes, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

bool fileSize(FILE *file, int64_t &size)
{
    if (fseeko(file, 0, SEEK_END) != 0)
        return false;
    size = int64_t(ftello(file));
    return size >= 0 && fseeko(file, 0, SEEK_SET) == 0;
}

OpenedFile openRegularFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {nullptr, OpenStatus::notFound};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return {nullptr, OpenStatus::notFound};
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return {nullptr, OpenStatus::notRegular};
    }
    // Reads of a regular file never wait; the flag is cleared all the same, so the stream
    // behaves as one from fopen.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return {nullptr, OpenStatus::notFound};
    }
    return {file, OpenStatus::opened, uint64_t(st.st_size)};
}

int createTempDescriptor(const std::string &folder, const std::string &finalName,
                         std::string &tempPath)
{
    // The process id keeps two extractors in one folder apart; the counter steps over names
    // that are taken. O_EXCL with O_CREAT fails on any existing name, a dangling link included.
    // The id is asked for once: a system call per member is not needed for it.
    static const std::string pid = std::to_string(getpid());
    const std::string stem = folder + "/" + finalName + "." + pid;
    for (int n = 0; n < 100; n++) {
        std::string path = stem + (n == 0 ? "" : "-" + std::to_string(n)) + ".tmp";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        tempPath = path;
        return fd;
    }
    tempPath.clear();
    return -1;
}

FILE *createTempFile(const std::string &folder, const std::string &finalName,
                     std::string &tempPath)
{
    int fd = createTempDescriptor(folder, finalName, tempPath);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(tempPath.c_str());
        tempPath.clear();
    }
    return file;
}

bool replaceFile(const std::string &tempPath, const std::string &finalPath)
{
    return rename(tempPath.c_str(), finalPath.c_str()) == 0;
}

#endif

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The free blocks of huge size that the kernel holds now, over every zone, from /proc/buddyinfo
// (a row per zone: "Node 0, zone Normal" and the count of free blocks of each order, a block of
// order k being 2^k pages); -1 when it cannot be read.
long freeHugeBlocks(uintptr_t huge)
{
    long page = sysconf(_SC_PAGESIZE);
    int hugeOrder = 0;
    while (page > 0 && (uintptr_t(page) << hugeOrder) < huge)
        hugeOrder++;
    FILE *in = page > 0 ? fopen("/proc/buddyinfo", "r") : nullptr;
    if (!in)
        return -1;
    long blocks = 0;
    char line[512];
    while (fgets(line, sizeof line, in)) {
        const char *p = strstr(line, "zone");
        if (!p)
            continue;
        p += 4;
        while (*p == ' ')
            p++;
        while (*p && *p != ' ')
            p++;
        for (int order = 0;; order++) {
            char *end;
            long count = strtol(p, &end, 10);
            if (end == p || count < 0)
                break;
            if (order >= hugeOrder && order - hugeOrder < 20)
                blocks += count << (order - hugeOrder);
            p = end;
        }
    }
    fclose(in);
    return blocks;
}

}  // namespace
#endif

void adviseHugePages(void *block, size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(2) << 20;
    if (size < 2 * huge)
        return;
    uintptr_t start = (uintptr_t(block) + huge - 1) & ~(huge - 1);
    uintptr_t end = (uintptr_t(block) + size) & ~(huge - 1);
    if (end <= start)
        return;
    // Where the kernel has no free huge blocks to spare, each fault on an advised block waits
    // while it reclaims and compacts memory for one (hundreds of ms for a 124 MB read on a
    // machine short of free memory): the block then takes small pages, made all at once in one
    // call rather than a fault for each (where the kernel has that call; older ones refuse it,
    // and the pages are made as they are touched).
    long free = freeHugeBlocks(huge);
    if (free >= 0 && uintptr_t(free) < 2 * ((end - start) / huge)) {
#if defined(MADV_POPULATE_WRITE)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
#endif
        return;
    }
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}
