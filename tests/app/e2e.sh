#!/usr/bin/env bash
# The real program under a virtual X server, driven by real key presses and
# mouse clicks: open a bitmap by typing its path into the file dialog, run a
# transfer answering both prompts, save the result, and check its pixels.
#
# usage: e2e.sh HALVISTO WORKDIR [SCREENSHOT.png]
# Exits 77 (skipped) when Xvfb, xdotool or ImageMagick are missing, except
# under CI=true, where ./test.sh has installed them and a missing one fails.
set -euo pipefail

program=$1
work=$2
screenshot=${3:-$work/halvisto.png}

for tool in Xvfb xdotool xwininfo convert compare identify import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "${CI:-}" = true ]; then
            echo "FAIL: $tool is not installed (./test.sh installs it)"
            exit 1
        fi
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

rm -rf "$work"
mkdir -p "$work"

display=
for n in $(seq 57 99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=:$n
        break
    fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }

xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.1
done

fail() {
    echo "FAIL: $*"
    import -window root "$work/failure.png" 2>/dev/null || true
    exit 1
}

# The window that has the keyboard focus now.
focused() { xdotool getwindowfocus 2>/dev/null || echo 0; }

# Waits until the focus moves to a window other than $1; prints it.
wait_focus_leaves() {
    local from=$1 now
    for _ in $(seq 100); do
        now=$(focused)
        if [ "$now" != "$from" ] && [ "$now" != 0 ] && [ "$now" != 1 ]; then
            # The window has the focus before it is ready for keys; a slow
            # build (sanitizers) needs a moment more.
            sleep 0.7
            echo "$now"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits until window $1 is gone from the screen.
wait_window_closed() {
    for _ in $(seq 100); do
        xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
        xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
        sleep 0.1
    done
    return 1
}

# Types a path into the file dialog that has the focus and confirms it.
# The name field's completer may take the first Enter.
answer_file_dialog() {
    local dialog=$1 path=$2
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 "$path"
    sleep 0.3
    for _ in 1 2 3; do
        xdotool key Return
        wait_window_closed "$dialog" && return 0
    done
    return 1
}

# Types a reply into the prompt that has the focus and confirms it.  Keys
# sent before a slow build's prompt is ready are lost, so the reply is
# typed again while the prompt stays.
answer_prompt() {
    local prompt=$1 reply=$2
    for _ in 1 2 3; do
        xdotool key --clearmodifiers ctrl+a
        xdotool type --delay 15 "$reply"
        xdotool key Return
        wait_window_closed "$prompt" && return 0
    done
    return 1
}

# The source: random pixels, each doubled to a 2 x 2 block.  Halving it by
# area averaging must give the random picture back exactly.
convert -size 40x30 xc: -seed 7 -fx "rand()" -depth 8 -type TrueColor PNG24:"$work/expected.png"
convert "$work/expected.png" -sample 200% -type TrueColor BMP3:"$work/source.bmp"

QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$program" >"$work/program.log" 2>&1 &
app_pid=$!

main=$(xdotool search --sync --onlyvisible --name 'vlrStretchBlt' | head -1)
[ -n "$main" ] || fail "the window did not appear"
xdotool windowfocus --sync "$main"
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$X,$Y,$WIDTH,$HEIGHT" = "80,102,629,399" ] || fail "window at $X,$Y size ${WIDTH}x$HEIGHT"

# Open: Alt+O, then type the file's full path in the folder that holds it,
# so that the name field's completion list shows while Enter accepts.
xdotool key alt+o
dialog=$(wait_focus_leaves "$main") || fail "no file dialog after Alt+O"
answer_file_dialog "$dialog" "$work/source.bmp" || fail "the open dialog stayed"
sleep 1
import -window root "$work/after-open.png"

# Transfer: click 転送 at once.  No window of the dialog may be left on the
# screen to swallow that click; answer 幅？ and 高さ？.
click_at() { xdotool mousemove "$1" "$2" click 1; }
click_at $((X + 96 + 40)) $((Y + 8 + 12))
prompt=$(wait_focus_leaves "$main") || fail "no width prompt after one click on 転送"
answer_prompt "$prompt" 40 || fail "width prompt stayed"
prompt=$(wait_focus_leaves "$main") || fail "no height prompt"
answer_prompt "$prompt" 30 || fail "height prompt stayed"
message=$(wait_focus_leaves "$main") || fail "no elapsed-time message"
sleep 0.5
import -window root -crop 760x520+0+40 +repage "$screenshot"
xdotool key Return
wait_window_closed "$message" || fail "message box stayed"

# Save: click 保存 and type the name without its extension.
click_at $((X + 272 + 40)) $((Y + 8 + 12))
dialog=$(wait_focus_leaves "$main") || fail "no save dialog"
answer_file_dialog "$dialog" "$work/result" || fail "the save dialog stayed"

for _ in $(seq 50); do
    [ -s "$work/result.bmp" ] && break
    sleep 0.1
done
[ -s "$work/result.bmp" ] || fail "nothing saved"
kill -0 "$app_pid" || fail "the program ended"

size=$(identify -format '%wx%h' "$work/result.bmp")
[ "$size" = 40x30 ] || fail "saved picture is $size"
differing=$(compare -metric AE "$work/expected.png" "$work/result.bmp" null: 2>&1 || true)
[ "$differing" = 0 ] || fail "$differing pixels differ from the expected halving"
echo "PASS: opened, halved to 40x30 and saved; all pixels as expected"
