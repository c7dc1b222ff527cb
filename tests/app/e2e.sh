#!/usr/bin/env bash
# The real program under a virtual X server, driven by real key presses and
# mouse clicks: open a bitmap by typing its path into the file dialog, run a
# transfer answering both prompts, save the result, and check its pixels;
# then scale a photograph-sized bitmap, scroll its result into view with the
# wheel, and check the pixels the screen shows there.
#
# Every step waits for what the program itself reports on standard error
# (HALVISTO_REPORT_STATE): a window that has taken the keyboard, a field that
# holds the typed text, a Return handled, a window gone.  Keys are typed only
# into a window that has said it takes them, so none can reach the next
# window, and a slow build (sanitizers, a loaded machine) only makes the run
# longer.  Each wait gives up after E2E_BOUND seconds (two minutes).
#
# usage: e2e.sh HALVISTO WORKDIR [SCREENSHOT.png]
# Exits 77 (skipped) when Xvfb, xdotool or ImageMagick are missing, except
# under CI=true, where ./test.sh has installed them and a missing one fails.
set -euo pipefail

program=$1
work=$2
screenshot=${3:-$work/halvisto.png}
bound=${E2E_BOUND:-120}

. "$(dirname "$0")/../support/x_session.sh"
require_tools Xvfb xdotool convert compare identify import

rm -rf "$work"
mkdir -p "$work"
log=$work/program.log

xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    import -window root "$work/failure.png" 2>/dev/null || true
    echo "--- the program's report and output (last 40 lines) ---"
    tail -n 40 "$log" 2>/dev/null || true
    exit 1
}

start_x_server

# Lines of the program's report already read; each wait reads on from here.
cursor=0

# Whether the program has reported the line $1 (the whole line, literally)
# after those already read; if so, reads on past it.
reported() {
    local hit
    hit=$(tail -n "+$((cursor + 1))" "$log" | grep -n -m1 -x -F -- "$1" | cut -d: -f1 || true)
    if [ -z "$hit" ]; then
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
        return 1
    fi
    cursor=$((cursor + hit))
}

# Waits until the program reports the line $1, and reads on past it.
wait_for() { until_true reported "$1"; }

# Whether the program reported the line $2 among lines $1+1 to the cursor.
reported_since() {
    sed -n "$(($1 + 1)),${cursor}p" "$log" | grep -q -x -F -- "$2"
}

# Replaces the text of the focused field of the active window (class $1)
# with $2 and waits until the field holds exactly that.
type_into() {
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 "$2"
    wait_for "text $1 \"$2\""
}

# Presses Return in the active window of class $1 until that window is
# gone: the file dialog's completion list, when it shows, may take a press.
# Each press is judged only once the program has handled it through.
confirm() {
    local before
    for _ in 1 2 3; do
        before=$cursor
        xdotool key Return
        wait_for "handled Return" || return 1
        reported_since "$before" "hidden $1" && return 0
    done
    return 1
}

# Waits until the program shows no window but the main one, so that a click
# meant for a button cannot land on a list or dialog left over it.
only_main_visible() {
    [ "$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | sort -u)" = "$main" ]
}

# The source: random pixels, each doubled to a 2 x 2 block.  Halving it by
# area averaging must give the random picture back exactly.
convert -size 40x30 xc: -seed 7 -fx "rand()" -depth 8 -type TrueColor PNG24:"$work/expected.png"
convert "$work/expected.png" -sample 200% -type TrueColor BMP3:"$work/source.bmp"

HALVISTO_REPORT_STATE=1 QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$program" >"$log" 2>&1 &
app_pid=$!

# No window manager runs: the window is given the keyboard by hand once it
# shows.  The dialogs take it themselves.
main_shown() {
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window showed"
    main=$(xdotool search --onlyvisible --pid "$app_pid" --name 'vlrStretchBlt' 2>/dev/null | head -1)
    [ -n "$main" ]
}
until_true main_shown || fail "no visible window titled vlrStretchBlt"
xdotool windowfocus "$main"
wait_for "active FormMain" || fail "the window did not take the keyboard"
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$X,$Y,$WIDTH,$HEIGHT" = "80,102,629,399" ] || fail "window at $X,$Y size ${WIDTH}x$HEIGHT"

# Open: Alt+O, then type the file's full path in the folder that holds it,
# so that the name field's completion list may show while Return accepts.
xdotool key alt+o
wait_for "active QFileDialog" || fail "no file dialog after Alt+O"
type_into QFileDialog "$work/source.bmp" || fail "the open dialog's name field never held the path"
confirm QFileDialog || fail "the open dialog stayed"
wait_for idle || fail "the program did not finish opening"
until_true only_main_visible || fail "a window of the open dialog stayed on the screen"
import -window root "$work/after-open.png"

# Transfer: one click on 転送, then 幅？ and 高さ？ answered.
click_at() { xdotool mousemove "$1" "$2" click 1; }
click_at $((X + 96 + 40)) $((Y + 8 + 12))
wait_for "active QInputDialog" || fail "no width prompt after one click on 転送"
type_into QInputDialog 40 || fail "the width prompt never held 40"
confirm QInputDialog || fail "the width prompt stayed"
wait_for "active QInputDialog" || fail "no height prompt"
type_into QInputDialog 30 || fail "the height prompt never held 30"
confirm QInputDialog || fail "the height prompt stayed"
wait_for "active QMessageBox" || fail "no elapsed-time message"
import -window root -crop 760x520+0+40 +repage "$screenshot"
confirm QMessageBox || fail "the message box stayed"
wait_for idle || fail "the program did not finish the transfer"
until_true only_main_visible || fail "a window of the transfer stayed on the screen"

# Save: click 保存 and type the name without its extension.  The program
# has written the file once it is idle again.
click_at $((X + 272 + 40)) $((Y + 8 + 12))
wait_for "active QFileDialog" || fail "no save dialog"
type_into QFileDialog "$work/result" || fail "the save dialog's name field never held the name"
confirm QFileDialog || fail "the save dialog stayed"
wait_for idle || fail "the program did not finish saving"
[ -s "$work/result.bmp" ] || fail "nothing saved"
kill -0 "$app_pid" || fail "the program ended"

size=$(identify -format '%wx%h' "$work/result.bmp")
[ "$size" = 40x30 ] || fail "saved picture is $size"
differing=$(compare -metric AE "$work/expected.png" "$work/result.bmp" null: 2>&1 || true)
[ "$differing" = 0 ] || fail "$differing pixels differ from the expected halving"

# A photograph's size: random pixels, each made a 5 x 5 block, so that a
# fifth by area averaging gives the random picture back exactly.  The source
# then fills the window, and the result, at half the window, reaches past
# its right edge: the scroll bars must bring it into view.
convert -size 336x210 xc: -seed 11 -fx "rand()" -depth 8 -type TrueColor PNG24:"$work/photo-expected.png"
convert "$work/photo-expected.png" -sample 500% -type TrueColor BMP3:"$work/photo.bmp"

click_at $((X + 8 + 40)) $((Y + 8 + 12))
wait_for "active QFileDialog" || fail "no open dialog after a click on 開く"
type_into QFileDialog "$work/photo.bmp" || fail "the open dialog's name field never held the photograph's path"
confirm QFileDialog || fail "the open dialog stayed for the photograph"
wait_for idle || fail "the program did not finish opening the photograph"
until_true only_main_visible || fail "a window of the open dialog stayed on the screen"

click_at $((X + 96 + 40)) $((Y + 8 + 12))
wait_for "active QInputDialog" || fail "no width prompt for the photograph"
type_into QInputDialog 336 || fail "the width prompt never held 336"
confirm QInputDialog || fail "the width prompt stayed"
wait_for "active QInputDialog" || fail "no height prompt for the photograph"
type_into QInputDialog 210 || fail "the height prompt never held 210"
confirm QInputDialog || fail "the height prompt stayed"
wait_for "active QMessageBox" || fail "no elapsed-time message for the photograph"
confirm QMessageBox || fail "the message box stayed"
wait_for idle || fail "the program did not finish the photograph's transfer"
until_true only_main_visible || fail "a window of the transfer stayed on the screen"

# The result's inner area as the program last placed it in the window.
last_place() {
    head -n "$cursor" "$log" | grep '^place picDest ' | tail -n 1 | cut -d' ' -f3-
}
read -r left top width height <<<"$(last_place)"
[ "$width,$height" = 336,210 ] || fail "the result box's inner area is ${width}x$height"
[ $((left + width)) -gt "$WIDTH" ] || fail "the result already showed whole at $left,$top"

# One notch of the wheel to the right over the window scrolls it sideways.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 7
wait_for idle || fail "the wheel scrolled nothing"
read -r left top width height <<<"$(last_place)"
[ "$left" -ge 0 ] && [ $((left + width)) -le "$WIDTH" ] && [ "$top" -ge 0 ] &&
    [ $((top + height)) -le "$HEIGHT" ] || fail "after scrolling the result is at $left,$top"
import -window root -crop "${width}x$height+$((X + left))+$((Y + top))" +repage "$work/photo-seen.png"
differing=$(compare -metric AE "$work/photo-expected.png" "$work/photo-seen.png" null: 2>&1 || true)
[ "$differing" = 0 ] || fail "$differing pixels of the scrolled-to result differ from a fifth of the photograph"
echo "PASS: opened, halved to 40x30 and saved; a photograph's fifth scrolled into view; all pixels as expected"
