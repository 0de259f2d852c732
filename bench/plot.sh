#!/bin/sh
# Plots reader and frame time against model size from the CSV files that scripts/bench.sh left in
# a folder, into <folder>/plot.png (gnuplot, log-log: a line of slope 1 is time linear in size).
# With a second folder, its parse3do and drawMODL figures are drawn too, as "before".
#
#   bench/plot.sh FOLDER [BEFORE_FOLDER]
set -eu
dir=$1
before=${2:-}
# <benchmark prefix> <csv>: "faces time" lines of the "min" rows of that benchmark
series() {
    awk -F, -v prefix="$1" '{ n = $1; gsub(/"/, "", n); gsub(/\/(min_time|iterations):[0-9.]+/, "", n) }
        n ~ "^" prefix "/[0-9]+_min$" { sub(/_min$/, "", n); sub(/.*\//, "", n); print n, $3 }' "$2" |
        sort -n
}
series raw_read "$dir/reader.csv" >"$dir/raw_read.dat"
series parse3do "$dir/reader.csv" >"$dir/parse3do.dat"
series read3do "$dir/reader.csv" >"$dir/read3do.dat"
series frame/grid "$dir/viewer.csv" >"$dir/frame.dat"
series glDrawArrays/grid "$dir/viewer.csv" >"$dir/drawarrays.dat"
extra=""
if [ -n "$before" ]; then
    series parse3do "$before/reader.csv" >"$dir/parse3do.before.dat"
    series frame/grid "$before/viewer.csv" >"$dir/frame.before.dat"
    extra=", \"$dir/parse3do.before.dat\" using 1:2 with linespoints dt 3 lc 1 title \"parse3do before\", \
     \"$dir/frame.before.dat\" using 1:2 with linespoints dt 3 lc 4 title \"frame: drawMODL before\""
fi
gnuplot <<GNUPLOT
set terminal pngcairo size 900,560 font "sans,11"
set output "$dir/plot.png"
set title "3DO reader and frame time against model size (best of the runs)"
set logscale xy
set xrange [500:2000000]
set xlabel "faces (triangles)"
set ylabel "time (ms)"
set format x "%.0s%c"
set key bottom right
set grid
plot "$dir/parse3do.dat" using 1:2 with linespoints lw 2 lc 1 title "parse3do (bytes in memory)", \
     "$dir/read3do.dat" using 1:2 with linespoints lw 2 lc 2 title "read3do (file)", \
     "$dir/raw_read.dat" using 1:2 with linespoints dt 2 lc 3 title "raw read of the file (reference)", \
     "$dir/frame.dat" using 1:2 with linespoints lw 2 lc 4 title "frame: drawMODL, Mesa llvmpipe", \
     "$dir/drawarrays.dat" using 1:2 with linespoints dt 2 lc 6 title "frame: one glDrawArrays (reference)", \
     16.7 with lines dt 4 lc rgb "black" title "one 60 Hz frame (16.7 ms)"$extra
GNUPLOT
