#!/bin/sh
# Builds the benchmarks in Release (build/bench) and runs all of them, then the extractor
# comparison and the converter beside its peers (bench/peers.sh), and prints one table: each
# path with its time, its reference measured in the same run, their ratio, the target and
# whether it is met. Times are the best of several runs
# interleaved in random order (Google Benchmark's repetitions), since the machine may be shared.
#
#   scripts/bench.sh [repetitions]     default 5
#
# QV_BENCH_BUILD names a build folder whose programs are used as they are, without building (to
# time an older build next to the current one); QV_BENCH_TOOLS the build folder of the helpers that
# such a build may lack (the start-up timer, the bare GLUT window, the grid maker, the I/O bound;
# by default build/bench, built here); QV_BENCH_OUT another output folder; QV_BENCH_BEFORE the
# output folder of an earlier run, whose times the table shows in a column "before" and whose
# reader and frame times the plot shows as well.
# Everything it writes goes to out/bench/: the CSV of each benchmark program, the extractor
# rows, the per-model figures of the sample catalogue (switches.txt), table.md and, when gnuplot
# is installed, plot.png (reader and frame time against model size).
set -eu
cd "$(dirname "$0")/.."
reps=${1:-5}
scripts/setup.sh
out=$(realpath -m "${QV_BENCH_OUT:-out/bench}")
tools=$(pwd)/build/bench
if [ -n "${QV_BENCH_BUILD:-}" ]; then
    build=$(realpath "$QV_BENCH_BUILD")
    tools=$(realpath "${QV_BENCH_TOOLS:-$tools}")
else
    build=$tools
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=ON -DQV_BENCH=ON >/dev/null
    cmake --build "$build" --target bench_reader bench_texture bench_viewer bare_extract extractor \
        converter samplegen viewer startup bare_glut make_grid io_bound strip_extras >/dev/null
fi
mkdir -p "$out"

for program in reader texture viewer; do
    echo "running bench_$program" >&2
    "$build/bench/bench_$program" --benchmark_repetitions="$reps" \
        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
        --benchmark_out="$out/$program.csv" --benchmark_out_format=csv >"$out/$program.txt" 2>&1
done
echo "running bench/extract_vs_tar.sh" >&2
bench/extract_vs_tar.sh --rows "$build" "$reps" >"$out/extract.rows"
if [ -x bench/lab_directory.sh ]; then
    # Its last line: entries, apparent MB, walk ms, read-once ms, ratio.
    echo "running bench/lab_directory.sh" >&2
    bench/lab_directory.sh "$build/extractor/extractor" 10000000 "$reps" | tail -n 1 |
        awk -v OFS='\t' '{ print "extractor, directory walk", $1 " entries (" $2 " MB)", $3, "ms",
                                  "read once", $4, "-", "-" }' >>"$out/extract.rows"
fi
if [ -x "$build/converter/converter" ]; then
    echo "running bench/converter_gltf.sh" >&2
    bench/converter_gltf.sh --rows "$build" "$reps" >>"$out/extract.rows"
    echo "running bench/converter_gallery.sh" >&2
    bench/converter_gallery.sh --rows "$build" "$reps" >>"$out/extract.rows"
    echo "running bench/converter_scale.sh" >&2
    bench/converter_scale.sh --rows "$build" "$reps" "$tools" >>"$out/extract.rows"
    echo "running bench/peers.sh" >&2
    bench/peers.sh --rows "$build" "$reps" "$tools" >>"$out/extract.rows"
    echo "running bench/import_vs_assimp.sh" >&2
    bench/import_vs_assimp.sh --rows "$build" "$reps" "$tools" >>"$out/extract.rows"
fi
if [ -x "$tools/bench/startup" ]; then
    echo "running bench/startup" >&2
    "$tools/bench/startup" "$build/viewer/viewer" "$tools/bench/bare_glut" "$reps" --rows >>"$out/extract.rows"
fi

printf '%-20s %7s %9s %9s %9s %9s %9s %9s\n' model faces texels read textures upload switch frame \
    >"$out/switches.txt"
awk -v switches="$out/switches.txt" -f bench/table.awk \
    "$out/reader.csv" "$out/texture.csv" "$out/viewer.csv" >"$out/bench.rows"
cat "$out/extract.rows" >>"$out/bench.rows"

# The table, in Markdown: ratio = time / reference; a target is a bound on the ratio. With an
# earlier run (QV_BENCH_BEFORE), its time and ratio of the same path and size stand beside.
before=${QV_BENCH_BEFORE:+$(realpath "$QV_BENCH_BEFORE")/bench.rows}
awk -F '\t' -v before="${before:-}" '
function num(v) { return v < 0.1 ? sprintf("%.4f", v) : v < 10 ? sprintf("%.3f", v) : sprintf("%.1f", v) }
BEGIN {
    if (before != "")
        while ((getline line < before) > 0) {
            split(line, f, "\t")
            then[f[1] "\t" f[2] "\t" f[5]] = f[3] + 0 > 0 ? num(f[3]) " " f[4] " (" sprintf("%.2f", f[6] > 0 ? f[3] / f[6] : 0) ")" : "refused"
        }
    if (before != "") {
        print "| path | size | before (ratio) | time | reference | ratio | target | met |"
        print "|---|---|---|---|---|---|---|---|"
    } else {
        print "| path | size | time | reference | ratio | target | met |"
        print "|---|---|---|---|---|---|---|"
    }
}
{
    ratio = $6 > 0 ? $3 / $6 : 0
    target = $7 == "-" ? "-" : $7 " " $8 " x"
    met = $7 == "-" ? "-" : $3 + 0 <= 0 ? "no" : ($7 == "<=" && ratio <= $8) || ($7 == "<" && ratio < $8) ? "yes" : "no"
    was = before == "" ? "" : (($1 "\t" $2 "\t" $5) in then ? then[$1 "\t" $2 "\t" $5] : "-") " | "
    # A time of 0 is a run that was refused (the import above its size limit).
    shown = $3 + 0 > 0 ? num($3) " " $4 : "refused"
    printf "| %s | %s | %s%s | %s %s %s | %.2f | %s | %s |\n", $1, $2, was, shown, $5, num($6), $4, ratio, target, met
}' "$out/bench.rows" | tee "$out/table.md"

if command -v gnuplot >/dev/null; then
    bench/plot.sh "$out" ${QV_BENCH_BEFORE:+"$QV_BENCH_BEFORE"} && echo "plot: $out/plot.png" >&2
fi
