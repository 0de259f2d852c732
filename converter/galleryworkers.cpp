#include "galleryworkers.h"

#ifndef _WIN32
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalogue.h"
#include "fileio.h"
#include "files.h"
#include "offscreen.h"

namespace {

// Worker processes, each with a GL context of its own. Processes rather than threads: Mesa's
// software renderer rasterises the pictures of all the contexts of one process one at a time,
// while each process has a renderer of its own. A worker takes the next row from a counter in
// shared memory and sends what became of it to the parent through its pipe, as one record:
//   int32 row, int32 state, then three strings (note, failure path, failure text), each an
//   int32 length and its bytes.
// The parent reports the rows in catalogue order as the records come. A row whose worker ends
// without sending its record (killed, crashed) is reported as failed.

void putInt(std::string &record, int32_t value)
{
    record.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void putText(std::string &record, const std::string &text)
{
    putInt(record, int32_t(text.size()));
    record += text;
}

// Reads one record from the front of bytes, removing it; false while bytes hold less than one.
// A record naming no catalogue row or no state gives row -1.
bool takeRecord(std::string &bytes, int &row, RowDone &done)
{
    size_t at = 0;
    auto getInt = [&](int32_t &value) {
        if (bytes.size() - at < sizeof value)
            return false;
        memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return true;
    };
    auto getText = [&](std::string &text) {
        int32_t length;
        if (!getInt(length) || length < 0 || bytes.size() - at < size_t(length))
            return false;
        text.assign(bytes, at, size_t(length));
        at += size_t(length);
        return true;
    };
    int32_t r, state;
    RowDone d;
    if (!getInt(r) || !getInt(state) || !getText(d.row.note) || !getText(d.failure.path) ||
        !getText(d.failure.what))
        return false;
    bytes.erase(0, at);
    row = -1;
    if (r < 0 || r >= numCharacters || state < int32_t(RowState::written) ||
        state > int32_t(RowState::failed))
        return true;
    d.row.model = stemOf(characterNames[r][0]);
    d.row.state = RowState(state);
    row = r;
    done = d;
    return true;
}

[[noreturn]] void runWorker(const std::string &folder, const std::string &outFolder,
                            std::atomic<int> *nextRow, int fd)
{
    OffscreenContext *context = nullptr;
    for (int r = nextRow->fetch_add(1); r < numCharacters; r = nextRow->fetch_add(1)) {
        RowDone done = convertCatalogueRow(folder, outFolder, r, context);
        std::string record;
        putInt(record, r);
        putInt(record, int32_t(done.row.state));
        putText(record, done.row.note);
        putText(record, done.failure.path);
        putText(record, done.failure.what);
        if (!writeAll(fd, record.data(), record.size()))
            break;
    }
    freeOffscreenContext(context);
    close(fd);
    // The parent's exit handlers and buffers are not the worker's to run.
    _exit(0);
}

}  // namespace

bool convertInWorkers(const std::string &folder, const std::string &outFolder, int jobs,
                      InOrder &order)
{
    void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return false;
    auto *nextRow = new (shared) std::atomic<int>(0);
    struct Worker {
        pid_t pid;
        int fd;
        std::string bytes;
    };
    std::vector<Worker> workers;
    fflush(stderr);
    for (int k = 0; k < jobs; k++) {
        int fds[2];
        if (pipe(fds) != 0)
            break;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (const Worker &w : workers)
                close(w.fd);
            runWorker(folder, outFolder, nextRow, fds[1]);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            break;
        }
        workers.push_back({pid, fds[0], ""});
    }
    if (workers.empty()) {
        munmap(shared, sizeof(std::atomic<int>));
        return false;
    }
    // Every record as it comes, from whichever worker sends it.
    std::vector<bool> reported(numCharacters, false);
    size_t open = workers.size();
    while (open > 0) {
        std::vector<pollfd> waiting;
        for (const Worker &w : workers)
            if (w.fd >= 0)
                waiting.push_back({w.fd, POLLIN, 0});
        if (poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR)
            break;
        for (Worker &w : workers) {
            if (w.fd < 0)
                continue;
            bool ready = false;
            for (const pollfd &p : waiting)
                ready = ready || (p.fd == w.fd && p.revents != 0);
            if (!ready)
                continue;
            char buffer[4096];
            ssize_t n = read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(w.fd);
                w.fd = -1;
                open--;
                continue;
            }
            w.bytes.append(buffer, size_t(n));
            int r = -1;
            RowDone done;
            while (takeRecord(w.bytes, r, done)) {
                if (r >= 0 && r < numCharacters && !reported[size_t(r)]) {
                    reported[size_t(r)] = true;
                    order.add(r, done);
                }
            }
        }
    }
    for (Worker &w : workers) {
        if (w.fd >= 0)
            close(w.fd);
        int status;
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Rows taken by a worker that ended before sending them, and rows no worker took.
    int taken = std::min(nextRow->load(), numCharacters);
    munmap(shared, sizeof(std::atomic<int>));
    OffscreenContext *context = nullptr;
    for (int r = 0; r < numCharacters; r++) {
        if (reported[size_t(r)])
            continue;
        if (r < taken) {
            std::string path = folder + "/" + characterNames[r][0];
            order.add(r, {{stemOf(characterNames[r][0]), RowState::failed,
                           "its worker ended before it was converted"},
                          {path, "its worker ended before it was converted"}});
        } else {
            order.add(r, convertCatalogueRow(folder, outFolder, r, context));
        }
    }
    freeOffscreenContext(context);
    return true;
}
#endif
