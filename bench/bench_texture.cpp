// The material reader and the texture builder on square materials of 64, 256 and 1024 texels a
// side, next to a memcpy of the texture they make.
//
//   memcpy/N    N * N * 4 bytes copied between two buffers that are already in use. Both start
//               on a page boundary: glibc's copy of up to about 1 MB (rep movsb) runs some 20
//               times slower on this machine's processors when the destination lies 16 bytes
//               past the source modulo 4096, which two buffers from malloc often do.
//   texture/N   parseMAT on the file's bytes in memory, then buildTexturePixels into a buffer
//               already in use, then freeMAT
//   build/N     buildTexturePixels alone
//   build.random/N  buildTexturePixels alone on pseudo-random indices (every index, no runs)
//   parseMAT/N  parseMAT alone, then freeMAT
#include <cstdlib>
#include <cstring>
#include <memory>

#include "benchsupport.h"
#include "readcmp.h"
#include "readmat.h"
#include "texture.h"

namespace {

// A buffer of size bytes starting on a page boundary, filled with fill.
struct PageBuffer {
    explicit PageBuffer(size_t size, unsigned char fill)
        : bytes(static_cast<unsigned char *>(aligned_alloc(4096, (size + 4095) / 4096 * 4096)), free)
    {
        memset(bytes.get(), fill, size);
    }
    unsigned char *data() const { return bytes.get(); }
    std::unique_ptr<unsigned char, void (*)(void *)> bytes;
};

struct Inputs {
    Bytes mat;
    CmpPtr cmp;
    size_t size;
    PageBuffer source, pixels;
};

Inputs makeInputs(int64_t side, bool random = false)
{
    Bytes cmp = makeRampCMP();
    size_t bytes = size_t(side) * size_t(side) * 4;
    return {random ? makeRandomMAT(int32_t(side)) : makePatternMAT(int32_t(side)),
            parseCMP(cmp.data(), cmp.size()).value, bytes, PageBuffer(bytes, 0x5A),
            PageBuffer(bytes, 0)};
}

void setTexels(benchmark::State &state)
{
    int64_t texels = state.range(0) * state.range(0);
    state.SetBytesProcessed(int64_t(state.iterations()) * texels * 4);
}

void copyPixels(benchmark::State &state)
{
    Inputs in = makeInputs(state.range(0));
    for (auto _ : state) {
        memcpy(in.pixels.data(), in.source.data(), in.size);
        benchmark::DoNotOptimize(in.pixels.data());
        benchmark::ClobberMemory();
    }
    setTexels(state);
}

void readAndBuild(benchmark::State &state)
{
    Inputs in = makeInputs(state.range(0));
    for (auto _ : state) {
        Result<MatPtr> r = parseMAT(in.mat.data(), in.mat.size());
        buildTexturePixels(in.cmp.get(), r.value.get(), in.pixels.data());
        benchmark::DoNotOptimize(in.pixels.data());
        benchmark::ClobberMemory();
        r.value.reset();
    }
    setTexels(state);
}

void buildOnly(benchmark::State &state, bool random)
{
    Inputs in = makeInputs(state.range(0), random);
    MatPtr mat = parseMAT(in.mat.data(), in.mat.size()).value;
    for (auto _ : state) {
        buildTexturePixels(in.cmp.get(), mat.get(), in.pixels.data());
        benchmark::DoNotOptimize(in.pixels.data());
        benchmark::ClobberMemory();
    }
    setTexels(state);
}

void readOnly(benchmark::State &state)
{
    Inputs in = makeInputs(state.range(0));
    for (auto _ : state)
        parseMAT(in.mat.data(), in.mat.size()).value.reset();
    setTexels(state);
}

}  // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, [] {
        for (int64_t side : benchSizes({64, 256, 1024})) {
            addBenchmark("memcpy", copyPixels)->Arg(side);
            addBenchmark("texture", readAndBuild)->Arg(side);
            addBenchmark("build", [](benchmark::State &state) { buildOnly(state, false); })->Arg(side);
            addBenchmark("build.random", [](benchmark::State &state) { buildOnly(state, true); })->Arg(side);
            addBenchmark("parseMAT", readOnly)->Arg(side);
        }
    });
}
