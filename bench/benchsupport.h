// What the benchmark programs share: the smoke mode, the "best of" statistic, and the synthetic
// models and materials they time, all made with the project's format writers.
//
// Every program takes Google Benchmark's own options, plus --smoke: each benchmark once, at its
// smallest size, one iteration (a check that it still runs, not a measurement).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gamefiles.h"

// True when the program runs with --smoke.
extern bool smokeRun;

// The sizes to run: all of them, or only the first (the smallest) in a smoke run.
std::vector<int64_t> benchSizes(std::vector<int64_t> sizes);

// Registers one benchmark under name, with the settings every benchmark here shares: times in
// milliseconds, and "min" among the statistics over repetitions (the best of the interleaved
// runs, which is what the table reports), or a single iteration in a smoke run. A minTime in
// seconds other than 0 replaces Google Benchmark's default of half a second per run.
benchmark::internal::Benchmark *addBenchmark(const std::string &name,
                                             std::function<void(benchmark::State &)> body,
                                             double minTime = 0);

// Parses --smoke, lets registerAll add the benchmarks, and runs them with the remaining options.
int runBenchmarks(int argc, char **argv, const std::function<void()> &registerAll);

// A model of faces triangles (a multiple of 8): four meshes, each a square grid of triangles
// with one texture vertex per vertex, on a root node with three siblings; the faces of a mesh
// share a material, "grid0.mat" or "grid1.mat" in turn, as the parts of the sample models do. It
// stands on its origin with z up and fills the unit square in x and z, like the sample models,
// so a frame of it covers as much of the window as they do.
ModelDesc makeGridModel(int32_t faces);

// A square material of side by side texels with indices 1 to 255 in a pattern (no index 0).
Bytes makePatternMAT(int32_t side);

// A square material of side by side texels with pseudo-random indices 0 to 255, the same on
// every run.
Bytes makeRandomMAT(int32_t side);

// A colormap whose every entry differs.
Bytes makeRampCMP();
