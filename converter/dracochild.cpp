#include "dracochild.h"

#ifndef _WIN32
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

std::string dracoDecoderPath()
{
#ifdef _WIN32
    return "";
#else
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "";
    return (self.parent_path() / "converter-draco").string();
#endif
}

#ifdef _WIN32

DracoDecoder dracoChildDecoder(const std::string &)
{
    // The Windows build has no Draco decoder: such files are refused by the extension's name.
    return nullptr;
}

#else

namespace {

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

DracoRun failedRun(const std::string &why)
{
    DracoRun run;
    run.ending = DracoRun::failed;
    run.error = why;
    return run;
}

// Feeds the stream to the child and collects its output until it closes its end, the clock
// passes the time limit or the output passes its limit. False when it stopped for one of the
// last two, with the ending set.
bool exchange(int in, int out, const unsigned char *stream, size_t size, size_t outputLimit, DracoRun &run)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(dracoTimeLimit);
    size_t written = 0;
    if (size == 0)
        shutdown(in, SHUT_WR);
    unsigned char chunk[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.ending = DracoRun::outOfTime;
            return false;
        }
        struct pollfd fds[2] = {{out, POLLIN, 0}, {in, short(written < size ? POLLOUT : 0), 0}};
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
    int status = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        return failedRun("cannot start the converter's Draco decoder \"" + path + "\": " + strerror(status));
    inChild.reset();
    outChild.reset();

    DracoRun run;
    run.ending = DracoRun::finished;
    bool whole = exchange(inParent.fd, outParent.fd, stream, size, outputLimit, run);
    if (!whole)
        kill(pid, SIGKILL);
    inParent.reset();
    outParent.reset();
    int waited = 0;
    while (waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
    }
    if (!whole) {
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

DracoDecoder dracoChildDecoder(const std::string &path)
{
    return [path](const unsigned char *stream, size_t size, size_t outputLimit) {
        return runChild(path, stream, size, outputLimit);
    };
}

#endif
