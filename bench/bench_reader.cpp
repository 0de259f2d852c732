// The 3DO reader on grid models of 1k to 1M faces, next to reading the same bytes raw.
//
//   raw_read/N   the file read from the page cache into a fresh buffer of its size
//   parse3do/N   the reader's core on the bytes in memory (freeing the model is not timed)
//   read3do/N    the viewer's reader: open, read, parse (freeing not timed)
//   freeMODL/N   releasing the model parse3do made
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "benchsupport.h"
#include "read3do.h"
#include "readfiles.h"
#include "testsupport.h"

namespace {

struct Input {
    std::string path;
    Bytes bytes;
};

TempDir *folder;

const Input &input(int64_t faces)
{
    static std::map<int64_t, Input> made;
    auto it = made.find(faces);
    if (it == made.end()) {
        Input in;
        in.bytes = write3do(makeGridModel(int32_t(faces)));
        in.path = folder->file("grid" + std::to_string(faces) + ".3do");
        if (!writeBytesFile(in.path, in.bytes))
            abort();
        it = made.emplace(faces, std::move(in)).first;
    }
    return it->second;
}

void setBytes(benchmark::State &state, const Input &in)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.bytes.size()));
    state.counters["bytes"] = double(in.bytes.size());
}

void rawRead(benchmark::State &state)
{
    const Input &in = input(state.range(0));
    for (auto _ : state) {
        int fd = open(in.path.c_str(), O_RDONLY);
        unsigned char *buffer = static_cast<unsigned char *>(malloc(in.bytes.size()));
        size_t got = 0;
        ssize_t n;
        while (got < in.bytes.size() && (n = read(fd, buffer + got, in.bytes.size() - got)) > 0)
            got += size_t(n);
        close(fd);
        benchmark::ClobberMemory();
        free(buffer);
        if (got != in.bytes.size())
            state.SkipWithError("short read");
    }
    setBytes(state, in);
}

void parseModel(benchmark::State &state)
{
    const Input &in = input(state.range(0));
    for (auto _ : state) {
        Result<ModelPtr> r = parse3do(in.bytes.data(), in.bytes.size());
        state.PauseTiming();
        if (!r.ok)
            state.SkipWithError(r.problem.what.c_str());
        r.value.reset();
        state.ResumeTiming();
    }
    setBytes(state, in);
}

void readModelFile(benchmark::State &state)
{
    const Input &in = input(state.range(0));
    for (auto _ : state) {
        MODL *modl = read3do(in.path.c_str());
        state.PauseTiming();
        freeMODL(modl);
        state.ResumeTiming();
    }
    setBytes(state, in);
}

void freeModel(benchmark::State &state)
{
    const Input &in = input(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Result<ModelPtr> r = parse3do(in.bytes.data(), in.bytes.size());
        state.ResumeTiming();
        r.value.reset();
    }
    setBytes(state, in);
}

}  // namespace

int main(int argc, char **argv)
{
    TempDir dir;
    folder = &dir;
    return runBenchmarks(argc, argv, [] {
        for (int64_t faces : benchSizes({1000, 10000, 100000, 1000000})) {
            addBenchmark("raw_read", rawRead)->Arg(faces);
            addBenchmark("parse3do", parseModel)->Arg(faces);
            addBenchmark("read3do", readModelFile)->Arg(faces);
            // Each run of freeMODL needs a parse that is not timed and takes far longer, so
            // its runs are counted instead of timed out: about 3 million faces freed in all.
            benchmark::internal::Benchmark *b = addBenchmark("freeMODL", freeModel)->Arg(faces);
            if (!smokeRun)
                b->Iterations(std::max<int64_t>(3, 3000000 / faces));
        }
    });
}
