/*
 * Runs the Draco decoder as a separate process for each stream and turns whatever happens to it
 * into a DracoRun: finished with its output, out of time, out of memory, or failed with a message.
 * Windows and the other systems each have their own runChild behind the same dracoChildDecoder.
 * Both start the child with only its three standard streams, close their copies of the child's
 * ends, then write the stream and read the output at the same time, since doing one after the
 * other could block both processes on full pipes. Only after the child has ended is its status
 * judged.
 */
#include "dracochild.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dracoframes.h"
#include "fileio.h"  // folderOf

std::string dracoDecoderPath()
{
#ifdef _WIN32
    std::string exe(32768, '\0');
    DWORD n = GetModuleFileNameA(nullptr, &exe[0], DWORD(exe.size()));
    // A path that does not fit is cut and reported with the buffer's full size, so n equal to the
    // size counts as failure too. The empty result names no file, and runChild given it reports
    // the decoder as not there.
    if (n == 0 || n >= exe.size())
        return "";
    exe.resize(n);
    return folderOf(exe) + "/converter-draco.exe";
#else
    std::error_code ec;
    // The link /proc/self/exe leads to the running executable whatever the current folder or
    // argv[0] is. With the error code passed in, a failure gives an empty path instead of an
    // exception.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "";
    return (self.parent_path() / "converter-draco").string();
#endif
}

namespace {

DracoRun failedRun(const std::string &why)
{
    DracoRun run;
    run.ending = DracoRun::failed;
    run.error = why;
    return run;
}

}  // namespace

#ifdef _WIN32

namespace {

// Owns one Windows handle. Some calls signal failure with null and CreateFileA with
// INVALID_HANDLE_VALUE, so reset closes neither. Don't copy one: both copies would close the same
// handle.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset()
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = nullptr;
    }
};

std::string systemError(DWORD code)
{
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    // System messages end in a full stop and a line break; they are cut because the text goes at
    // the end of a longer message. If nothing is left, the bare number is given.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        n--;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}

// Reads GetLastError, so it has to be called directly after the call that failed, before any
// clean-up that could set another code.
DracoRun cannotStart(const std::string &path)
{
    return failedRun("cannot start the converter's Draco decoder \"" + path + "\": " + systemError(GetLastError()));
}

// The decoder's environment: SystemRoot alone, which Windows' own libraries may need to load;
// nothing else of the converter's.
std::string minimalEnvironment()
{
    std::string block;
    char root[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("SystemRoot", root, sizeof root);
    if (n > 0 && n < sizeof root)
        block += "SystemRoot=" + std::string(root, n) + '\0';
    // An environment block is a run of null-terminated strings closed by one more null. Two nulls
    // are added so that the block is also well formed when SystemRoot could not be read and no
    // string precedes them.
    block += '\0';
    block += '\0';
    return block;
}

// What the threads that feed the child and read it share with the one that waits.
struct Exchange {
    HANDLE job = nullptr;
    HANDLE in = nullptr;   // the stream goes into this end of the child's standard input
    HANDLE out = nullptr;  // and its frames come out of this end of its standard output
    const unsigned char *stream = nullptr;
    size_t size = 0;
    size_t outputLimit = 0;
    Bytes output;
    bool tooLong = false;
    DWORD readError = 0;
};

// Runs on its own thread and owns x.in. Closing it at the end is what tells the child that the
// stream is complete; with size 0 the loop is skipped and the child sees the end at once.
void feed(Exchange &x)
{
    size_t written = 0;
    while (written < x.size) {
        DWORD part = DWORD(std::min<size_t>(x.size - written, 1 << 20)), n = 0;
        // A decoder that ended early breaks the pipe; its exit status says why.
        if (!WriteFile(x.in, x.stream + written, part, &n, nullptr) || n == 0)
            break;
        written += n;
    }
    CloseHandle(x.in);
    x.in = nullptr;
}

// Runs on its own thread and is the only writer of output, tooLong and readError, which runChild
// reads after joining it. A broken pipe is the normal end, as it means that the child's end has
// closed.
void collect(Exchange &x)
{
    unsigned char chunk[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(x.out, chunk, sizeof chunk, &n, nullptr)) {
            DWORD code = GetLastError();
            if (code != ERROR_BROKEN_PIPE)
                x.readError = code;
            return;
        }
        if (n == 0)
            return;
        // Written as a subtraction guarded by the first test, so that no sum can overflow. With a
        // limit of 100000 and 65536 bytes held, a chunk of 34464 still fits exactly and one of
        // 34465 ends the job.
        if (size_t(n) > x.outputLimit || x.output.size() > x.outputLimit - n) {
            x.tooLong = true;
            TerminateJobObject(x.job, 1);
            return;
        }
        x.output.insert(x.output.end(), chunk, chunk + n);
    }
}

// The pipes, the job and the child, each closed when it goes out of scope: closing the job
// ends whatever still runs in it.
DracoRun runChild(const std::string &path, const unsigned char *stream, size_t size, size_t outputLimit)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failedRun("the converter's Draco decoder \"" + path + "\" is not there, so the stream cannot be decoded");

    // Pipes whose parent ends are not inheritable; the child's ends are made inheritable and
    // named in the attribute list, so that the child gets these three handles and no other.
    Handle inParent, inChild, outParent, outChild, nul;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&inChild.h, &inParent.h, nullptr, 0) || !CreatePipe(&outParent.h, &outChild.h, nullptr, 0) ||
        !SetHandleInformation(inChild.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !SetHandleInformation(outChild.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return cannotStart(path);
    nul.h = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (nul.h == INVALID_HANDLE_VALUE)
        return cannotStart(path);
    HANDLE inherited[3] = {inChild.h, outChild.h, nul.h};
    SIZE_T listSize = 0;
    // This first call is expected to fail: it only stores the size that the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listBytes(listSize);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize))
        return cannotStart(path);
    // Declared after listBytes and inherited, so it is destroyed before them and the list is
    // deleted while its memory and the handles it points to still exist.
    struct ListEnd {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListEnd() { DeleteProcThreadAttributeList(list); }
    } listEnd{list};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr))
        return cannotStart(path);

    // The job: the memory of the process, its processor time, no error dialog, and the end of
    // the child with the end of the job.
    Handle job;
    job.h = CreateJobObjectA(nullptr, nullptr);
    if (!job.h)
        return cannotStart(path);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                              JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // Processor time is counted in units of 100 nanoseconds, 10000000 to the second: a limit of 3
    // seconds would be 30000000.
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = LONGLONG(dracoTimeLimit) * 10000000;
    limits.ProcessMemoryLimit = SIZE_T(dracoMemoryLimit);
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return cannotStart(path);

    STARTUPINFOEXA start = {};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = inChild.h;
    start.StartupInfo.hStdOutput = outChild.h;
    start.StartupInfo.hStdError = nul.h;
    start.lpAttributeList = list;
    std::string commandLine = "\"" + path + "\" " + std::to_string(size);
    std::string environment = minimalEnvironment();
    PROCESS_INFORMATION child = {};
    // The program by its full path: no search of PATH or of the current folder.
    if (!CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, &environment[0], nullptr,
                        &start.StartupInfo, &child))
        return cannotStart(path);
    Handle process, thread;
    process.h = child.hProcess;
    thread.h = child.hThread;
    // In the job before it runs a single instruction.
    if (!AssignProcessToJobObject(job.h, process.h)) {
        // The message is built before the child is terminated, so that it carries the error of the
        // failed assignment.
        DracoRun run = cannotStart(path);
        TerminateProcess(process.h, 1);
        return run;
    }
    if (ResumeThread(thread.h) == DWORD(-1)) {
        DracoRun run = cannotStart(path);
        TerminateJobObject(job.h, 1);
        return run;
    }
    // The parent's copies of the child's ends must go. While outChild stayed open here, collect
    // would never see the broken pipe, and while inChild stayed open, feed could block on a pipe
    // that nobody reads.
    inChild.reset();
    outChild.reset();
    nul.reset();

    Exchange x;
    x.job = job.h;
    x.in = inParent.h;
    // Ownership passes to feed, which closes the handle; leaving it here as well would close it
    // twice.
    inParent.h = nullptr;
    x.out = outParent.h;
    x.stream = stream;
    x.size = size;
    x.outputLimit = outputLimit;
    std::thread feeder(feed, std::ref(x)), collector(collect, std::ref(x));
    bool late = WaitForSingleObject(process.h, DWORD(dracoTimeLimit) * 1000) == WAIT_TIMEOUT;
    if (late) {
        TerminateJobObject(job.h, 1);
        // Termination is not immediate. After this wait the exit code is final and the child's
        // pipe ends are closed, so both threads can be joined.
        WaitForSingleObject(process.h, INFINITE);
    }
    feeder.join();
    collector.join();

    DracoRun run;
    // Starts as a failure, so that an exit code that cannot be read is not taken for success.
    DWORD code = 1;
    GetExitCodeProcess(process.h, &code);
    FILETIME created, ended, kernel, user;
    ULARGE_INTEGER userTime = {};
    if (GetProcessTimes(process.h, &created, &ended, &kernel, &user)) {
        userTime.LowPart = user.dwLowDateTime;
        userTime.HighPart = user.dwHighDateTime;
    }
    // Time is judged first, because a child ended for it also has a nonzero code that would
    // otherwise be reported as a plain failure. A child that exits with 0 just at its processor
    // limit still counts as finished.
    if (late || (code != 0 && userTime.QuadPart >= ULONGLONG(dracoTimeLimit) * 10000000)) {
        run.ending = DracoRun::outOfTime;
        return run;
    }
    if (x.tooLong) {
        run.ending = DracoRun::failed;
        run.error = "the Draco decoder's output passes the " + std::to_string(outputLimit) +
                    " bytes left of the import's limit for decoded geometry";
        return run;
    }
    if (code == DWORD(dracoOutOfMemoryStatus) || code == DWORD(0xC0000017) /* STATUS_NO_MEMORY */) {
        run.ending = DracoRun::outOfMemory;
        return run;
    }
    if (code == 0 && x.readError != 0) {
        run.ending = DracoRun::failed;
        run.error = "cannot read the Draco decoder's output: " + systemError(x.readError);
        return run;
    }
    if (code == 0) {
        run.ending = DracoRun::finished;
        run.output = std::move(x.output);
        return run;
    }
    run.ending = DracoRun::failed;
    // Codes from 0xC0000000 up are system error statuses, readable only in hexadecimal: an access
    // violation shows as 0xC0000005, not 3221225477.
    if (code >= 0xC0000000) {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        run.error = std::string("the Draco decoder stopped with exception ") + hex + " while decoding it";
    } else {
        run.error = "the Draco decoder ended with status " + std::to_string(code) + " while decoding it";
    }
    return run;
}

}  // namespace

DracoDecoder dracoChildDecoder(const std::string &path)
{
    // The path is captured by value, so the decoder stays usable after the caller's string is
    // gone.
    return [path](const unsigned char *stream, size_t size, size_t outputLimit) {
        return runChild(path, stream, size, outputLimit);
    };
}

#else

namespace {

// Owns one descriptor. Empty is -1, since 0 is a valid descriptor. Like any owner without a copy
// rule, it must not be copied.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// Feeds the stream to the child and collects its output until it closes its end, the clock
// passes the time limit or the output passes its limit. False when it stopped for one of the
// last two, with the ending set.
bool exchange(int in, int out, const unsigned char *stream, size_t size, size_t outputLimit, DracoRun &run)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(dracoTimeLimit);
    size_t written = 0;
    // An empty stream never enters the sending branch below, so the end of input has to be
    // signalled here or the child would wait for it.
    if (size == 0)
        shutdown(in, SHUT_WR);
    unsigned char chunk[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.ending = DracoRun::outOfTime;
            return false;
        }
        // Once the stream is sent, only the first entry is polled. A hang-up is reported even when
        // no event is asked for, so a closed input socket would otherwise wake poll again and
        // again.
        struct pollfd fds[2] = {{out, POLLIN, 0}, {in, short(written < size ? POLLOUT : 0), 0}};
        // On a timeout poll returns 0 with no events set; both branches are skipped and the check
        // at the top of the loop ends the exchange.
        int ready = poll(fds, written < size ? 2 : 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            run.error = std::string("cannot wait for the Draco decoder: ") + strerror(errno);
            return false;
        }
        if (written < size && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // MSG_NOSIGNAL: a decoder that ended early gives an error here, not SIGPIPE.
            ssize_t n = send(in, stream + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                written += size_t(n);
                if (written == size)
                    shutdown(in, SHUT_WR);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                written = size;  // it stopped reading; its status says why
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            ssize_t n = read(out, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return true;
            // The first test keeps the subtraction from wrapping below zero; output of exactly
            // outputLimit bytes is accepted.
            if (size_t(n) > outputLimit || run.output.size() > outputLimit - size_t(n)) {
                run.error = "the Draco decoder's output passes the " + std::to_string(outputLimit) +
                            " bytes left of the import's limit for decoded geometry";
                return false;
            }
            run.output.insert(run.output.end(), chunk, chunk + n);
        }
    }
}

DracoRun runChild(const std::string &path, const unsigned char *stream, size_t size, size_t outputLimit)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return failedRun("the converter's Draco decoder \"" + path + "\" is not there, so the stream cannot be decoded");
    int input[2], output[2];
    // A socket pair rather than a pipe, because the flags of send that exchange relies on work
    // only on sockets. Close-on-exec keeps these descriptors out of the child, which gets only the
    // copies made by dup2 below.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        return failedRun(std::string("cannot start the Draco decoder: ") + strerror(errno));
    Fd inParent{input[0]}, inChild{input[1]};
    if (pipe2(output, O_CLOEXEC) != 0)
        return failedRun(std::string("cannot start the Draco decoder: ") + strerror(errno));
    Fd outParent{output[0]}, outChild{output[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inChild.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outChild.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string count = std::to_string(size);
    char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>(count.c_str()), nullptr};
    char *envp[] = {nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno, hence
    // strerror(status).
    int status = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        return failedRun("cannot start the converter's Draco decoder \"" + path + "\": " + strerror(status));
    // With the parent's copy of outChild open, read in exchange would never report the end of the
    // output.
    inChild.reset();
    outChild.reset();

    DracoRun run;
    run.ending = DracoRun::finished;
    bool whole = exchange(inParent.fd, outParent.fd, stream, size, outputLimit, run);
    if (!whole)
        kill(pid, SIGKILL);
    // Closed before waiting, so that a child still reading or writing is not held up by a parent
    // that no longer serves it.
    inParent.reset();
    outParent.reset();
    int waited = 0;
    while (waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
    }
    if (!whole) {
        // For output over the limit or a failed poll, exchange sets only the error text, and the
        // ending is still the finished assigned above.
        if (run.ending != DracoRun::outOfTime)
            run.ending = DracoRun::failed;
        run.output.clear();
        return run;
    }
    if (WIFEXITED(waited) && WEXITSTATUS(waited) == 0)
        return run;
    run.output.clear();
    if (WIFEXITED(waited) && WEXITSTATUS(waited) == dracoOutOfMemoryStatus) {
        run.ending = DracoRun::outOfMemory;
        return run;
    }
    // The kill sent by this function returned earlier, so these signals come from elsewhere. A
    // processor time limit sends SIGXCPU at its soft value and SIGKILL at its hard one, and both
    // are reported as out of time.
    if (WIFSIGNALED(waited) && (WTERMSIG(waited) == SIGXCPU || WTERMSIG(waited) == SIGKILL)) {
        run.ending = DracoRun::outOfTime;
        return run;
    }
    run.ending = DracoRun::failed;
    if (WIFSIGNALED(waited))
        run.error = "the Draco decoder stopped on signal " + std::to_string(WTERMSIG(waited)) + " (" +
                    strsignal(WTERMSIG(waited)) + ") while decoding it";
    else
        run.error = "the Draco decoder ended with status " + std::to_string(WEXITSTATUS(waited)) +
                    " while decoding it";
    return run;
}

}  // namespace

// The counterpart of the Windows version, with the path likewise copied into the decoder. Each
// call starts a new child, so no state passes from one stream to the next.
DracoDecoder dracoChildDecoder(const std::string &path)
{
    return [path](const unsigned char *stream, size_t size, size_t outputLimit) {
        return runChild(path, stream, size, outputLimit);
    };
}

#endif
