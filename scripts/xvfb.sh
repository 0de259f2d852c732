# Sourced by the scripts that draw on a private X server.
#
# startXvfb FOLDER [OPTION...] starts Xvfb with the options given on a display number that no
# other server holds: the server picks it and writes it to a descriptor once it accepts clients
# (-displayfd), so that scripts and tests running side by side never share one. Its output goes
# to FOLDER/xvfb.log. Sets xvfb_pid, and xvfb_display to ":N"; returns 1 when the server ended
# or did not accept clients within ten seconds.
startXvfb() {
    xvfb_folder=$1
    shift
    Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$xvfb_folder/display" >"$xvfb_folder/xvfb.log" 2>&1 &
    xvfb_pid=$!
    xvfb_tries=0
    until grep -q '^[0-9][0-9]*$' "$xvfb_folder/display" 2>/dev/null; do
        xvfb_tries=$((xvfb_tries + 1))
        if [ "$xvfb_tries" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            return 1
        fi
        sleep 0.1
    done
    xvfb_display=":$(cat "$xvfb_folder/display")"
}
