// converter-draco: the converter's Draco decoder, run by the import once per compressed
// primitive. It reads one Draco stream of the byte count it is given from standard input and
// writes the decoded geometry, or why the stream is refused, to standard output in the frames of
// dracoframes.h. libdraco believes the counts a stream claims, so the memory and the processor
// time it may take are bounded before any byte is read: on Linux its first act is to set its own
// limits; on Windows the converter starts it in a job object with those limits, and its
// operator new refuses to hold more than the memory limit (dracomemory.cpp) where the job's
// limit is not enforced. Out of memory it ends with status 3 and writes nothing.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dracodecode.h"
#include "dracoframes.h"

namespace {

#ifdef _WIN32

// Standard input and output as the converter's pipes, without the C library's text mode.
size_t readInput(unsigned char *to, size_t size)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    size_t done = 0;
    while (done < size) {
        DWORD n = 0;
        DWORD part = size - done < (1u << 20) ? DWORD(size - done) : DWORD(1u << 20);
        if (!ReadFile(in, to + done, part, &n, nullptr) || n == 0)
            break;
        done += n;
    }
    return done;
}

bool writeAll(const Bytes &bytes)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        DWORD part = bytes.size() - done < (1u << 20) ? DWORD(bytes.size() - done) : DWORD(1u << 20);
        if (!WriteFile(out, bytes.data() + done, part, &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

#else

size_t readInput(unsigned char *to, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(STDIN_FILENO, to + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

bool writeAll(const Bytes &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

#endif

int usage(FILE *to, int status)
{
    fprintf(to, "usage: converter-draco BYTES\n"
                "Decodes one Draco stream of BYTES bytes from standard input for the converter's import,\n"
                "under a limit of %llu MB of memory and %d s of processor time.\n",
                static_cast<unsigned long long>(dracoMemoryLimit >> 20), dracoTimeLimit);
    return status;
}

int run(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0)
        return usage(stdout, 0);
    if (argc != 2)
        return usage(stderr, 2);
    char *end = nullptr;
    errno = 0;
    unsigned long long size = strtoull(argv[1], &end, 10);
    if (argv[1][0] < '0' || argv[1][0] > '9' || *end != '\0' || errno != 0 || size > dracoMemoryLimit)
        return usage(stderr, 2);
    Bytes stream(static_cast<size_t>(size));
    size_t done = readInput(stream.data(), stream.size());
    if (done < stream.size())
        return writeAll(writeDracoRefusalFrames("the stream ends after " + std::to_string(done) + " of its " +
                                                std::to_string(size) + " bytes"))
                   ? 0
                   : 1;
    DracoDecoded decoded = decodeDracoStream(stream.data(), stream.size());
    stream = Bytes();
    if (decoded.status == DracoDecoded::outOfMemory)
        return dracoOutOfMemoryStatus;
    Bytes frames = decoded.status == DracoDecoded::decoded ? writeDracoGeometryFrames(decoded.geometry)
                                                           : writeDracoRefusalFrames(decoded.error);
    decoded = DracoDecoded();
    return writeAll(frames) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    // A crash ends the process with its status: no error dialog waits for a user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#else
    // The limits first, before anything is allocated or read.
    struct rlimit memory = {rlim_t(dracoMemoryLimit), rlim_t(dracoMemoryLimit)};
    struct rlimit time = {rlim_t(dracoTimeLimit), rlim_t(dracoTimeLimit + 1)};
    if (setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_CPU, &time) != 0) {
        fprintf(stderr, "converter-draco: cannot limit its memory and time: %s\n", strerror(errno));
        return 1;
    }
#endif
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        return dracoOutOfMemoryStatus;
    }
}
