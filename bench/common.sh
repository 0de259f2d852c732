# What the timing scripts share, read with ". bench/common.sh" from the top of the tree, before
# the script reads its own arguments:
#   rows         yes when the first argument is --rows (it is then shifted away): print
#                tab-separated rows for scripts/bench.sh instead of readable lines
#   tmp          a new temporary folder, removed when the script ends or is stopped; in memory
#                (/dev/shm) when the script sets bench_in_memory=yes and the system has that
#                folder, so that the figures compare the programs' own work, not a disk
#   now_ms       the wall clock in milliseconds, with $ms_digits decimals (default 1)
#   least        the smallest of the numbers on standard input, one a line
#   timed LABEL COMMAND...   appends the command's wall time in ms to $tmp/LABEL.times; a
#                command that fails appends nothing (and leaves its message in $tmp/LABEL.err)
rows=no
if [ "${1:-}" = "--rows" ]; then
    rows=yes
    shift
fi
if [ "${bench_in_memory:-no}" = yes ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    tmp=$(mktemp -d /dev/shm/bench.XXXXXX)
else
    tmp=$(mktemp -d)
fi
trap 'rm -rf "$tmp"' EXIT INT TERM
now_ms() { date +%s%N | awk -v digits="${ms_digits:-1}" '{ printf "%." digits "f", $1 / 1000000 }'; }
least() { sort -n | head -n 1; }
timed() {
    label=$1
    shift
    start=$(now_ms)
    if "$@" >/dev/null 2>"$tmp/$label.err"; then
        end=$(now_ms)
        echo "$end $start" | awk '{ print $1 - $2 }' >>"$tmp/$label.times"
    fi
}
