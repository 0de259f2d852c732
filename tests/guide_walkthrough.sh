#!/bin/sh
# Follows the guide "Using your own game files" (docs/guide.md) on Linux, word for word, on the
# sample archives as if they were the game's: every command of the guide's sh blocks is taken
# from docs/guide.md and run in order, in one shell, from the repository's root, with a fresh home folder
# holding the archives in ~/game. Only "sudo apt install PACKAGE" is played by a stand-in that
# unpacks the package (dpkg -x) into a private root whose usr/bin is on PATH, as apt would put
# the programs in /usr/bin. The extractor gets Enter on its input; the viewer runs on a private
# Xvfb server, is captured with snapshot once its window shows, and is then ended.
#
#   tests/guide_walkthrough.sh BUILD      BUILD holds tools/samplegen and tools/snapshot
#
# Checks: the guide's commands all succeed, the extractor says "Completed successfully.", the
# converter's gallery counts all 76 catalogue models present, the viewer's models folder holds
# exactly the sample files, every model and colormap the catalogue of docs/programs.md
# names is there, the viewer's window is captured and the viewer says nothing; and, as
# the guide warns, the extractor run in the archives' own folder finds none of them.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
if [ $# -ne 1 ]; then
    echo "usage: tests/guide_walkthrough.sh BUILD" >&2
    exit 2
fi
build=$(cd "$1" && pwd)

work=$(mktemp -d)
xvfb_pid=""
guide_pid=""
cleanup() {
    if [ -n "$guide_pid" ]; then kill "$guide_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
    echo "guide walkthrough: $*"
    if [ -f "$work/guide.log" ]; then
        echo "--- what the guide's commands printed:"
        cat "$work/guide.log"
    fi
    exit 1
}

# The guide's commands: the lines of every sh block between "## On Linux" and the next heading
# of that level, without the list item's indentation.
awk '
    /^## On Linux/ { inside = 1; next }
    /^##/ { inside = 0 }
    inside && /^ *```sh *$/ { block = 1; next }
    inside && block && /^ *``` *$/ { block = 0; next }
    inside && block { sub(/^   /, ""); print }
' docs/guide.md >"$work/commands.sh"
[ -s "$work/commands.sh" ] || fail "no sh blocks found under \"## On Linux\" in docs/guide.md"
grep -q '^extractor$' "$work/commands.sh" || fail "the guide never runs the extractor"
grep -q '^viewer ' "$work/commands.sh" || fail "the guide never starts the viewer"

# The game: the sample archives in ~/game of a fresh home folder; the loose files beside, to
# compare with what the guide leaves in the viewer's models folder.
home="$work/home"
mkdir -p "$home"
"$build/tools/samplegen" "$home/game" "$work/files" >/dev/null

. "$root/scripts/xvfb.sh"
if ! startXvfb "$work" -screen 0 1024x768x24; then
    cat "$work/xvfb.log"
    fail "Xvfb did not start"
fi
display=$xvfb_display

# The shell that runs the guide: stops at the first command that fails.
cat >"$work/guide.sh" <<PREAMBLE
set -eu
HOME='$home'
DISPLAY='$display'
PATH='$work/root/usr/bin':\$PATH
export HOME DISPLAY PATH
sudo() {
    if [ "\$#" -eq 3 ] && [ "\$1" = apt ] && [ "\$2" = install ]; then
        mkdir -p '$work/root'
        dpkg -x "\$3" '$work/root'
    else
        echo "sudo \$*: not a step the walkthrough can play"
        return 1
    fi
}
PREAMBLE
cat "$work/commands.sh" >>"$work/guide.sh"

printf '\n' >"$work/enter"
sh "$work/guide.sh" <"$work/enter" >"$work/guide.log" 2>&1 &
guide_pid=$!

# The guide ends with the viewer, which runs until it is closed: capture its window, then end it.
# A guide whose commands stop early never shows the window; that ends the wait at once.
DISPLAY="$display" "$build/tools/snapshot" --timeout 240 "$work/viewer.png" a a a drag:0,30 \
    >"$work/snapshot.log" 2>&1 &
snapshot_pid=$!
while kill -0 "$snapshot_pid" 2>/dev/null; do
    if ! kill -0 "$guide_pid" 2>/dev/null; then
        kill "$snapshot_pid" 2>/dev/null || true
        wait "$snapshot_pid" 2>/dev/null || true
        status=0
        wait "$guide_pid" || status=$?
        guide_pid=""
        fail "the guide's commands ended with status $status before the viewer's window showed"
    fi
    sleep 0.2
done
if ! wait "$snapshot_pid"; then
    cat "$work/snapshot.log"
    fail "the viewer's window could not be captured"
fi
# The viewer is the child of the guide's shell that is running now.
viewer_pid=$(ps -o pid=,comm= --ppid "$guide_pid" | awk '$2 == "viewer" { print $1 }')
[ -n "$viewer_pid" ] || fail "the guide's shell runs no viewer"
kill "$viewer_pid"
status=0
wait "$guide_pid" || status=$?
guide_pid=""

grep -q '^Completed successfully\.$' "$work/guide.log" || fail "the extractor did not complete"
tr '\r' '\n' <"$work/guide.log" | grep -q '^gallery: 76 written, 0 missing, 0 failed *$' ||
    fail "converter gallery did not find the 76 catalogue models"
[ -s "$home/quorvane/gallery/index.html" ] || fail "converter gallery wrote no gallery/index.html"
[ "$(grep -c '^models/[a-z0-9_]*\.3do$' "$work/guide.log")" -eq 76 ] ||
    fail "ls models/*.3do did not list the 76 sample models"
# The shell notes the viewer's end as "Terminated"; before that, the list is the last output.
grep -v '^Terminated$' "$work/guide.log" | tail -n 1 | grep -q '^models/[a-z0-9_]*\.3do$' ||
    fail "the viewer printed something"
[ "$status" -eq 143 ] || fail "the guide's shell ended with status $status before the viewer was ended"
diff -r "$work/files" "$home/quorvane/models" >"$work/diff.log" 2>&1 ||
    { cat "$work/diff.log"; fail "the viewer's models folder is not the sample set"; }

# The catalogue of docs/programs.md: every model and colormap it names was extracted.
sed -n '/^## The catalogue/,/^## /p' docs/programs.md | grep -o '`[a-z0-9_]*\.\(3do\|cmp\)`' | tr -d '`' |
    sort -u >"$work/catalogue.txt"
[ "$(grep -c '\.3do$' "$work/catalogue.txt")" -eq 76 ] || fail "the catalogue of docs/programs.md does not name 76 models"
while read -r name; do
    [ -f "$home/quorvane/models/$name" ] || fail "the catalogue's $name was not extracted"
done <"$work/catalogue.txt"

# What the guide says of the wrong folder: run beside the archives, the extractor finds none of
# them, says so for each, and ends with status 1 after Enter.
status=0
(cd "$home/game" && printf '\n' | "$work/root/usr/bin/extractor" >"$work/beside.log" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "the extractor run beside the archives ended with status $status"
[ "$(grep -c '^Could not find DATA00[0-4]\.LAB$' "$work/beside.log")" -eq 5 ] ||
    { cat "$work/beside.log"; fail "the extractor run beside the archives did not miss all five"; }

echo "guide walkthrough: followed the Linux guide on the sample archives: $(find "$home/quorvane/models" -type f | wc -l) files in ~/quorvane/models, the viewer's window captured"
