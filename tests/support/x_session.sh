# Shared by the tests that drive a real program on a virtual X server
# (sourced, not run).  The caller sets `work` (a folder of its own) and
# `bound` (seconds any one wait may take), and defines `fail MESSAGE`.

# Ends the test for want of something it needs: a failure under CI=true,
# where ./test.sh has installed everything, a skip (77) elsewhere.
unavailable() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $1 (./test.sh installs it)"
        exit 1
    fi
    echo "SKIP: $1"
    exit 77
}

# Ends the test unless every tool named is installed.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
    done
}

# Polls until the command "$@" succeeds, for at most $bound seconds.
until_true() {
    local deadline=$((SECONDS + bound))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Ready once a client's connection is taken, not merely once the server
# has named its display.
x_server_ready() {
    kill -0 "$xvfb_pid" 2>/dev/null || fail "the X server ended: $(tail -n 5 "$work/xvfb.log")"
    [ -s "$work/display" ] &&
        DISPLAY=:$(head -n 1 "$work/display") xdotool getdisplaygeometry >/dev/null 2>&1
}

# Starts Xvfb and points DISPLAY at it; xvfb_pid is its process, for the
# caller's cleanup.  The server picks a free display itself and names it
# once it takes connections, so that no other server started meanwhile can
# be mistaken for ours.
start_x_server() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    until_true x_server_ready || fail "the X server did not start"
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
}
