/*
 * Gives the tests their surroundings: temporary folders, archives, child programs, an X server and
 * a measure of heap use. A converter run goes from runConverter through programCommand, which
 * picks the Linux program or its Windows build under wine, to runProgram and runOnce, which forks,
 * collects both output streams and returns the status. QV_WINDOWS_BUILD makes that choice and is
 * read afresh on each call, so a test can change it between runs. BackgroundProgram shares the
 * child's last steps, execProgram, but leaves the waiting to its owner.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "bytes.h"
#include "lab.h"

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qvtest.XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
    // own ending zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // Errors go into ec, since a destructor must not throw. The owner's rights come back first,
    // because a folder that a test made read-only could not be emptied.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// Spans are offset and size within data, one for each name, and are passed on unchecked, so they
// may overlap or point past the end.
Bytes archiveOver(const std::vector<std::string> &names, const std::vector<std::pair<int32_t, int32_t>> &spans,
                  const Bytes &data)
{
    Bytes nameDirectory;
    std::vector<int32_t> nameOffsets;
    for (const std::string &n : names) {
        nameOffsets.push_back(int32_t(nameDirectory.size()));
        nameDirectory.insert(nameDirectory.end(), n.begin(), n.end());
        nameDirectory.push_back(0);
    }
    // Entry offsets count from the start of the file. Names "a" and "bc" take 5 bytes with their
    // zeros, so data starts at 16 + 32 + 5 = 53 and a span at 10 becomes offset 63.
    int32_t dataStart = int32_t(16 + 16 * names.size() + nameDirectory.size());
    std::vector<LabEntry> entries;
    for (size_t i = 0; i < names.size(); i++)
        entries.push_back({nameOffsets[i], dataStart + spans[i].first, spans[i].second});
    return writeLabRaw(int32_t(names.size()), entries, nameDirectory, data);
}

std::vector<unsigned char> decodeBase64(const std::string &text)
{
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    uint32_t bits = 0;
    int have = 0;
    for (char c : text) {
        size_t v = digits.find(c);
        // The padding sign is not among the digits, so it ends the text here, as a line break
        // would.
        if (v == std::string::npos)
            break;
        bits = bits << 6 | uint32_t(v);
        have += 6;
        // Each digit adds 6 bits and a byte leaves once 8 are there. In "TWE=", 19 and 22 make
        // 1238, and 1238 >> 4 is 77 ("M") with 4 bits over; the 4 of "E" then completes 97 ("a"),
        // and the last 2 bits are dropped. The cast discards bits already used.
        if (have >= 8) {
            have -= 8;
            out.push_back((unsigned char)(bits >> have));
        }
    }
    return out;
}

std::map<std::string, std::vector<unsigned char>> filesByName(const std::string &folder)
{
    std::map<std::string, std::vector<unsigned char>> files;
    // Folders are not entered. They and other entries that are not regular files appear with empty
    // contents, so an unexpected one still shows in a comparison.
    for (const auto &e : std::filesystem::directory_iterator(folder))
        files[e.path().filename().string()] = e.is_regular_file() ? readBytesFile(e.path().string()) : Bytes();
    return files;
}

// Writes an archive of size bytes that is nearly all hole, and fills members with what a reader
// should find. size must reach past the second member's end, or the truncation below cuts it.
bool writeLargeLab(const std::string &path, int64_t size, std::vector<LargeArchiveMember> &members)
{
    const int64_t twoGB = int64_t(1) << 31;
    // The second member starts 600 bytes below 2 GB, so its offset still fits int32_t, but its
    // 4000 bytes end 3400 past that limit.
    members = {{"low.3do", 0, {}}, {"high.mat", twoGB - 600, {}}};
    Bytes names;
    for (LargeArchiveMember &m : members) {
        names.insert(names.end(), m.name.begin(), m.name.end());
        names.push_back(0);
    }
    const int64_t dataStart = int64_t(labHeaderSize + labEntrySize * members.size() + names.size());
    members[0].offset = dataStart;
    std::vector<LabEntry> entries;
    int32_t nameOffset = 0;
    for (size_t i = 0; i < members.size(); i++) {
        LargeArchiveMember &m = members[i];
        // The first part of the pattern repeats every 256 bytes; k >> 8 shifts each such block, so
        // data read from the wrong block does not match.
        m.data.resize(i == 0 ? 300 : 4000);
        for (size_t k = 0; k < m.data.size(); k++)
            m.data[k] = (unsigned char)(k * 7 + i * 101 + (k >> 8));
        entries.push_back({nameOffset, int32_t(m.offset), int32_t(m.data.size())});
        nameOffset += int32_t(m.name.size() + 1);
    }
    // Only the first member's data goes in here; the second is written after the seek, and the gap
    // between them stays a hole.
    Bytes head = writeLabRaw(int32_t(members.size()), entries, names, members[0].data);

    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path.c_str(), "wb"), fclose);
    if (!f || fwrite(head.data(), 1, head.size(), f.get()) != head.size() ||
        fseeko(f.get(), off_t(members[1].offset), SEEK_SET) != 0 ||
        fwrite(members[1].data.data(), 1, members[1].data.size(), f.get()) != members[1].data.size() ||
        fflush(f.get()) != 0 || ftruncate(fileno(f.get()), off_t(size)) != 0)
        return false;
    // A file system without holes would have to write gigabytes; refused then.
    struct stat st;
    // st_blocks counts units of 512 bytes, so this asks whether less than 64 MB is really on disk.
    return fstat(fileno(f.get()), &st) == 0 && int64_t(st.st_blocks) * 512 < (int64_t(64) << 20);
}

// An empty variable counts as unset, so both mean that the Linux programs are tested.
static const char *windowsBuild()
{
    const char *dir = getenv("QV_WINDOWS_BUILD");
    return dir && *dir ? dir : nullptr;
}

bool windowsPrograms() { return windowsBuild() != nullptr; }

static std::string wineLoader()
{
    const char *wine = getenv("QV_WINE");
    return wine && *wine ? wine : "/usr/lib/wine/wine64";
}

// With a Windows build in /w, the Linux program out/tools/conv becomes the loader followed by
// /w/tools/conv.exe: only the last folder and the name are kept. runProgram recognises a wine
// start by this first element.
std::vector<std::string> programCommand(const std::string &linuxProgram)
{
    const char *dir = windowsBuild();
    if (!dir)
        return {linuxProgram};
    std::filesystem::path program(linuxProgram);
    return {wineLoader(),
            (std::filesystem::path(dir) / program.parent_path().filename() /
             (program.filename().string() + ".exe"))
                .string()};
}

// Text as the program under test writes it: every line feed gets a carriage return before it on
// Windows.
std::string programText(const std::string &text)
{
    if (!windowsPrograms())
        return text;
    std::string out;
    for (char ch : text) {
        if (ch == '\n')
            out += '\r';
        out += ch;
    }
    return out;
}

std::string linuxText(const std::string &text)
{
    if (!windowsPrograms())
        return text;
    // Undoes programText: only the carriage return right before a line feed goes. A lone one
    // stays, and of two before a line feed the first stays.
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

RunResult runConverter(const std::vector<std::string> &args, const RunOptions &options)
{
    std::vector<std::string> argv = programCommand(QV_CONVERTER_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = runProgram(argv, options);
    // Both streams are converted so that a test can expect the same text from either build;
    // runProgram itself returns the raw bytes.
    r.out = linuxText(r.out);
    r.err = linuxText(r.err);
    return r;
}

RunResult runConverter(const std::vector<std::string> &args, const std::string &cwd)
{
    RunOptions options;
    options.cwd = cwd;
    return runConverter(args, options);
}

RunResult runConverterDrawing(const std::vector<std::string> &args)
{
    RunOptions options;
    // This replaces an inherited ASAN_OPTIONS as a whole, for the child alone.
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    return runConverter(args, options);
}

// In a forked child whose standard streams are set: closes every other descriptor, adds env to
// the environment and becomes argv[0]. Never returns; status 127 when the program cannot start.
[[noreturn]] static void execProgram(const std::vector<std::string> &argv,
                                     const std::vector<std::string> &env)
{
    // The child's copies of the pipe ends go too. With its own write end of the input pipe still
    // open it would never see the end of its input.
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    // putenv keeps the pointer it is given, so each string needs a copy that lives on.
    for (const std::string &e : env)
        putenv(strdup(e.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, and the folder has already been changed, so a relative argv[0]
    // is looked up from options.cwd.
    execv(args[0], args.data());
    // _exit skips the exit handlers and output buffers that the fork copied from the test process.
    _exit(127);
}

// A program ended by a signal gets 128 plus its number, as in a shell: SIGKILL (9) gives 137.
static int exitStatus(int wstatus)
{
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Makes one read and is called after poll reported the descriptor, so it does not block. End of
// file or a real error clears open; an interrupted read leaves it set for the next round.
static void drain(int fd, std::string &into, bool &open)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, size_t(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

// Runs argv once and returns its output and status. Both pipes are read side by side, since a
// program that fills one while the test waits on the other would stop for good.
static RunResult runOnce(const std::vector<std::string> &argv, const RunOptions &options)
{
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    if (options.stdinMode == Stdin::text && pipe(inPipe) != 0)
        throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Status 126 tells a folder that cannot be entered from a program that cannot be started,
        // 127.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        switch (options.stdinMode) {
        case Stdin::text:
            dup2(inPipe[0], 0);
            break;
        case Stdin::closed:
            close(0);
            break;
        case Stdin::empty: {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            break;
        }
        }
        execProgram(argv, options.env);
    }
    // The parent has to give up its write ends, or its reads would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (inPipe[0] >= 0) {
        close(inPipe[0]);
        // Small inputs fit the pipe; the programs read at most a few bytes.
        signal(SIGPIPE, SIG_IGN);
        if (!options.input.empty() &&
            write(inPipe[1], options.input.data(), options.input.size()) < 0) {
            // The program may have ended before reading; that is its business.
        }
        // Closing this end is what shows the program the end of its input.
        close(inPipe[1]);
    }

    RunResult result;
    bool outOpen = true, errOpen = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool killed = false;
    // A process the program started and left running (a server it spawned) may hold the pipes
    // open after the program has ended, and may still write to them: they are read until they
    // close or the timeout comes, whichever is first, so the timeout is never missed.
    bool ended = false;
    int wstatus = 0;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        // The 200 ms limit lets the checks below run even while the program writes nothing.
        int ready = poll(fds, 2, 200);
        if (ready > 0) {
            if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                drain(outPipe[0], result.out, outOpen);
            if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                drain(errPipe[0], result.err, errOpen);
        }
        auto now = std::chrono::steady_clock::now();
        // The status can be collected only once. After that the pid may belong to another process,
        // so ended also guards the kill below.
        if (!ended && waitpid(pid, &wstatus, WNOHANG) == pid)
            ended = true;
        if (ended && now > deadline)
            break;
        if (!ended && !killed && now > deadline) {
            // The loop goes on after the kill, so output still in the pipes is read, and a later
            // round collects the status, which comes out as 137.
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    // Both streams can close before the loop has collected the status; this wait then gets it.
    while (!ended && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.status = exitStatus(wstatus);
    return result;
}

// Debian's wine has no preloader, which would keep the fixed addresses a Windows process needs
// free before the system's loader maps anything; now and then a library lands on one of them
// (its log says "failed to map the shared user data"), and the process ends with status 1 before
// the program runs, having written nothing. A trivial program fails the same way, about once in
// two thousand starts. None of the Windows programs ends with status 1 without a line, so such
// a start under wine is wine's: it is made again, at most twice, and each retry is written as a
// line to the file that QV_WINE_RETRIES names, which scripts/test-windows.sh counts and reports.
RunResult runProgram(const std::vector<std::string> &argv, const RunOptions &options)
{
    RunResult result = runOnce(argv, options);
    const bool underWine = windowsPrograms() && argv.size() > 1 && argv[0] == wineLoader();
    for (int retry = 0; underWine && retry < 2; retry++) {
        // Output on either stream, or any other status, is taken as the program's own answer and
        // ends the retries. Three silent failures are returned as the failure they are.
        if (result.status != 1 || !result.out.empty() || !result.err.empty())
            break;
        if (const char *log = getenv("QV_WINE_RETRIES")) {
            std::string line = "retried:";
            for (const std::string &a : argv)
                line += " " + a;
            line += "\n";
            // O_APPEND puts each line at the end of the file, so earlier retries stay and test
            // processes running side by side can share the log.
            int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                if (write(fd, line.data(), line.size()) < 0) {
                    // The count is a report; the test goes on without it.
                }
                close(fd);
            }
        }
        result = runOnce(argv, options);
    }
    return result;
}

// Starts argv and returns at once. Of the options only cwd and env are used; input is empty, and
// standard error stays the test's own.
BackgroundProgram::BackgroundProgram(const std::vector<std::string> &argv, const RunOptions &options,
                                     const std::string &outFile)
{
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int in = open("/dev/null", O_RDONLY);
        // Opened before the chdir below, so a relative outFile is found from the test's folder and
        // not from options.cwd.
        int out = outFile.empty() ? open("/dev/null", O_WRONLY)
                                  : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0))
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        execProgram(argv, options.env);
    }
}

// A program whose end was not yet seen is killed and collected here, so none outlives its owner.
BackgroundProgram::~BackgroundProgram()
{
    if (!status_)
        stop(SIGKILL);
}

std::optional<int> BackgroundProgram::wait(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The state is checked before the deadline, so a timeout of 0 still makes one check. Once
    // known, the status is kept and later calls return it at once; an empty result means still
    // running.
    while (!status_) {
        int wstatus = 0;
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_)
            status_ = exitStatus(wstatus);
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            usleep(20000);
    }
    return status_;
}

void BackgroundProgram::stop(int sig)
{
    // After the status has been collected the pid may be in use again, so no signal is sent.
    if (status_)
        return;
    kill(pid_, sig);
    int wstatus = 0;
    // This wait has no time limit, so sig must be one that ends the program.
    while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    status_ = exitStatus(wstatus);
}

XvfbServer::XvfbServer(const std::string &screen)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Xvfb inherits this descriptor through the exec and is told its number, so it can report
        // the display it picks. Servers started side by side therefore need no agreed number.
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With this copy closed, a server that ends early makes the read below return 0 instead of
    // waiting for ever.
    close(fds[1]);
    pid_ = pid;
    // Xvfb writes the display number it chose, then a newline, once it accepts clients.
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    close(fds[0]);
    if (number.empty()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    display_ = ":" + number;
    // Set for the whole process, so GL windows and programs started later use this server; with
    // number 5 the value is ":5".
    setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting collects the ended server, so no zombie process is left.
        waitpid(pid_, nullptr, 0);
    }
    unsetenv("DISPLAY");
}

#ifdef QV_ALLOCATION_HOOKS
namespace {

// Atomic because the hook runs in whichever thread allocates. The flag keeps allocations outside a
// measurement from counting.
std::atomic<bool> recordingPeak{false};
std::atomic<size_t> peakBytes{0};

void notePeakAllocation(const volatile void *, size_t)
{
    if (!recordingPeak)
        return;
    size_t now = __sanitizer_get_current_allocated_bytes();
    size_t seen = peakBytes.load();
    // A failed exchange loads the current peak into seen, so the loop ends as soon as this thread
    // has stored its value or another has stored one at least as high.
    while (now > seen && !peakBytes.compare_exchange_weak(seen, now)) {
    }
}

// A release cannot raise the peak, so there is nothing to record.
void noteRelease(const volatile void *) {}

}  // namespace

// Returns how far the heap rose above its level at the start while work ran: from 10 MB with a
// peak of 14 MB it gives 4 MB. All threads count, and the peak is shared, so only one measurement
// may run at a time.
size_t peakHeapDuring(const std::function<void()> &work)
{
    // A static, so the hooks are installed once per process and stay; later calls only switch the
    // recording.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(notePeakAllocation, noteRelease) != 0;
    if (!installed)
        throw std::runtime_error("the sanitizer's allocation hooks cannot be installed");
    size_t before = __sanitizer_get_current_allocated_bytes();
    // Set before the recording starts, so a peak left by an earlier call is not carried over.
    peakBytes = before;
    recordingPeak = true;
    work();
    recordingPeak = false;
    return peakBytes > before ? peakBytes - before : 0;
}
#endif
