// Helpers the tests share: temporary folders, running the real programs as a user would, and a
// private X server for everything that needs a display.
#pragma once

// The sanitizer runtime's allocation hooks, for tests that measure what a call allocates (its
// allocator_interface.h is not installed by every compiler). QV_ALLOCATION_HOOKS is defined when
// the build has them.
#if defined(__SANITIZE_ADDRESS__)
#define QV_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ALLOCATION_HOOKS 1
#endif
#endif
#ifdef QV_ALLOCATION_HOOKS
#include <cstddef>
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *, size_t),
                                                         void (*freeHook)(const volatile void *));
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#include <functional>
// Runs work and returns the most heap it held at once above what was allocated when it started,
// as the sanitizer's allocator counts it (every thread's allocations count).
size_t peakHeapDuring(const std::function<void()> &work);
#endif

#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// An archive of the given names whose entries point at (offset, size) inside data that follows
// the name directory: offsets count from the start of that data.
std::vector<unsigned char> archiveOver(const std::vector<std::string> &names,
                                       const std::vector<std::pair<int32_t, int32_t>> &spans,
                                       const std::vector<unsigned char> &data);

// The files directly in folder, by name, with their bytes; a folder in it (or anything else that
// is not a regular file) is listed with no bytes.
std::map<std::string, std::vector<unsigned char>> filesByName(const std::string &folder);

// The bytes of base64 text, up to its first character that is not a base64 digit ('=' or the
// end).
std::vector<unsigned char> decodeBase64(const std::string &text);

// A LAB archive of size bytes, past 2 GB or 4 GB, as a sparse file: two members, "low.3do" just
// after the directory and "high.mat" across the 2 GB mark (from 2^31 - 600 to 2^31 + 3400), and
// holes, which take no room on disk, up to the end. Returns the members in archive order; false
// when the file cannot be written (or the file system keeps no holes).
struct LargeArchiveMember {
    std::string name;
    int64_t offset;
    std::vector<unsigned char> data;
};
bool writeLargeLab(const std::string &path, int64_t size, std::vector<LargeArchiveMember> &members);

enum class Stdin { text, closed, empty };

struct RunResult {
    std::string out;  // everything the program wrote to standard output
    std::string err;  // and to standard error
    int status;       // exit status, or 128 + signal number when killed by a signal
};

struct RunOptions {
    std::string cwd;                    // working folder; empty for the current one
    Stdin stdinMode = Stdin::empty;     // text: input given below; closed: fd 0 not open
    std::string input;
    std::vector<std::string> env;       // extra "NAME=value" entries
    int timeoutSeconds = 120;           // killed after this long (status then 128 + SIGKILL)
};

// The command that starts a program under test, given its Linux build's path. Normally just that
// path. With QV_WINDOWS_BUILD naming the build folder of the Windows programs, the same tests
// run those under wine instead (the loader in QV_WINE, else /usr/lib/wine/wine64): the program
// <folder>/<name> of the Linux build is then <QV_WINDOWS_BUILD>/<folder>/<name>.exe.
std::vector<std::string> programCommand(const std::string &linuxProgram);
// True when the programs under test are the Windows ones.
bool windowsPrograms();
// text as the program under test writes it on standard output. The Windows programs write it
// in text mode, as their C runtime does by default: each "\n" as "\r\n".
std::string programText(const std::string &text);

// text as the tests read it: what a Windows program wrote in text mode, with its "\r\n" line ends
// back as "\n" (the inverse of programText). Whether the line ends are exactly those is checked
// by ConverterProgram.WindowsBuildWritesWhatTheLinuxBuildWrites; the other tests look at what
// the lines say.
std::string linuxText(const std::string &text);

// Starts argv[0] with the arguments argv[1...] and waits for it to end.
RunResult runProgram(const std::vector<std::string> &argv, const RunOptions &options = RunOptions());

// The converter under test, started through programCommand (so that with QV_WINDOWS_BUILD the
// Windows converter.exe runs under wine) with the arguments args; what it writes on its standard
// output and error comes back as linuxText.
RunResult runConverter(const std::vector<std::string> &args, const RunOptions &options = RunOptions());
// The same in the working folder cwd.
RunResult runConverter(const std::vector<std::string> &args, const std::string &cwd);
// The converter for a command that draws offscreen (render): the GL driver's threads keep memory
// they never free, and LeakSanitizer's check at exit can trip over them, so it is off; the
// program's own leaks are checked by the core's tests.
RunResult runConverterDrawing(const std::vector<std::string> &args);

// A program running beside the test, started with argv[0] and the arguments argv[1...] in
// options.cwd with options.env added. Standard input is /dev/null; standard output goes to
// outFile, or is discarded when outFile is empty; standard error is the test's own. The program
// is killed when the object goes away while it still runs.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string> &argv, const RunOptions &options,
                      const std::string &outFile = "");
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram &) = delete;
    BackgroundProgram &operator=(const BackgroundProgram &) = delete;

    // The exit status once the program has ended within timeoutMs (128 + signal number when
    // killed by a signal); nothing while it still runs.
    std::optional<int> wait(int timeoutMs);
    // Ends the program with sig and waits for it.
    void stop(int sig);
    // Its process id, for a test that signals the processes it starts.
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    std::optional<int> status_;
};

// A private Xvfb server. While the object lives, DISPLAY names it in this process's
// environment, so GLUT in this process and programs it starts use it.
class XvfbServer {
public:
    explicit XvfbServer(const std::string &screen = "1024x768x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    const std::string &display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};

// A GoogleTest death test of a statement that prints its message on standard output and ends the
// process: standard output is sent to standard error inside the dying child, where the death
// test's matcher reads it. The message must be the last line the child writes.
#define EXPECT_EXIT_PRINTING(statement, status, text)                                         \
    EXPECT_EXIT(                                                                               \
        {                                                                                      \
            dup2(2, 1);                                                                        \
            statement;                                                                         \
        },                                                                                     \
        ::testing::ExitedWithCode(status), text)
