# Shared by the tests that drive a real program on a virtual X server
# (sourced, not run).  The caller sets `work` (a folder of its own) and
# `bound` (seconds any one wait may take), and defines `fail MESSAGE`.

# Polls until the command "$@" succeeds, for at most $bound seconds.
until_true() {
    local deadline=$((SECONDS + bound))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

x_server_ready() {
    kill -0 "$xvfb_pid" 2>/dev/null || fail "the X server ended: $(tail -n 5 "$work/xvfb.log")"
    [ -s "$work/display" ]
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
