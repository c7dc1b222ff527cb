#!/usr/bin/env bash
# Halvisto.exe under Wine on a virtual X server, driven by real key presses
# and mouse clicks: Tab walks the controls; Alt+O opens a bitmap whose Z:\
# path is typed into the common file dialog; 転送 halves it with both prompts
# answered and the result is saved and checked pixel for pixel; 前の方法
# scales it to an uneven size, and the saved file must equal what the
# library itself draws for that request (scale_reference.exe).  Then the
# program is started from a folder without Velorin.DLL: it opens the picture
# and each transfer reports the library file as not found.
#
# Every step waits for a line the program writes to its report
# (HALVISTO_REPORT_STATE): a dialog shown and active, a prompt's text as
# typed, a result kept, a file saved, the window closed.  Each wait gives up
# after E2E_BOUND seconds (two minutes), so a loaded machine only makes the
# run longer.
#
# usage: WINEPREFIX=DIR halvisto_e2e.sh HALVISTO.EXE VELORIN.DLL SCALE_REFERENCE.EXE WORKDIR
# Exits 77 (skipped) when a tool is missing, except under CI=true, where
# ./test.sh has installed them and a missing one fails.
set -euo pipefail

program=$1
library=$2
reference=$3
work=$4
bound=${E2E_BOUND:-120}
started=$SECONDS

. "$(dirname "$0")/../support/x_session.sh"
require_tools Xvfb xdotool convert compare identify import wine winepath
locale -a | grep -qix 'ja_JP.utf-\?8' || unavailable "the ja_JP.UTF-8 locale is missing"

rm -rf "$work"
mkdir -p "$work/with-library" "$work/without-library"
cp "$program" "$library" "$work/with-library/"
cp "$program" "$work/without-library/"
report=$work/report.txt
: >"$report"

xvfb_pid=
app_pid=
server_started=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    # The prefix's server and its desktop process belong to this run's X
    # server, which goes now.
    [ -n "$server_started" ] && wineserver --kill 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    import -window root "$work/failure.png" 2>/dev/null || true
    echo "--- the program's report (last 30 lines) ---"
    tail -n 30 "$report" || true
    exit 1
}

start_x_server

# The program runs in a Wine prefix of its own (WINEPREFIX, made here on the
# first run).  A prefix's desktop process draws on the X server it was
# started with: the other Windows tests' prefix is served by a server that
# outlives any one test, started without a display, under which no window
# could show.  This prefix's server starts with this run's X server and ends
# with it; one left over from a run that was cut short is ended first.
wineserver --kill 2>/dev/null || true
server_started=yes
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >"$work/wineboot.log" 2>&1 || fail "no Wine prefix: $(tail -n 5 "$work/wineboot.log")"
fi
# No window manager runs.  Wine draws the frames and caption bars itself,
# and its windows are its own (not managed): a managed window that closes
# would wait two seconds for a window manager to confirm it.
for setting in Decorated Managed; do
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v $setting /d N /f >/dev/null 2>&1
done

# Lines of the report already read; each wait reads on from here.
cursor=0

# Whether the report has a line matching the pattern $1 (grep -x, basic
# expression) after those already read; if so, reads on past it.
reported() {
    local hit
    hit=$(tail -n "+$((cursor + 1))" "$report" | grep -n -m1 -x -- "$1" | cut -d: -f1 || true)
    if [ -z "$hit" ]; then
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
        return 1
    fi
    cursor=$((cursor + hit))
}
wait_for() { until_true reported "$1" || fail "$2 (no \"$1\")"; }
# The last line read.
last_line() { sed -n "${cursor}p" "$report"; }

start_program() {
    (cd "$1" && HALVISTO_REPORT_STATE=$(winepath -w "$report") LANG=ja_JP.UTF-8 \
        exec wine Halvisto.exe >"$work/wine.log" 2>&1) &
    app_pid=$!
    wait_for "active FormMain .*" "the window never became active"
    read -r _ _ X Y WIDTH HEIGHT _ focus <<<"$(last_line)"
    [ "$X,$Y,$WIDTH,$HEIGHT" = "80,102,629,399" ] ||
        fail "inner area at $X,$Y size ${WIDTH}x$HEIGHT"
    [ "$focus" = picDest ] || fail "the window opened with the focus on $focus"
    main=$(xdotool search --name '^vlrStretchBlt' | head -n 1)
    [ -n "$main" ] || fail "no X window for the main window"
    click_main
}

# No window has the X keyboard focus here (it follows the pointer), and Wine
# hands each key to its foreground window, whichever of its windows the
# pointer is over; but a key that arrives for a window already gone is
# dropped, and once a dialog has closed the main window is not always the
# foreground one again.  So after each dialog the test waits until the
# pointer is over the main window, and before keys meant for the main
# window it clicks the window's bare ground, as a user would, and waits
# until the program has had the click.
pointer_on_main() {
    local X Y SCREEN WINDOW=
    eval "$(xdotool getmouselocation --shell 2>/dev/null)"
    [ "$WINDOW" = "$main" ]
}
back_on_main() { until_true pointer_on_main || fail "the pointer never came back over the window"; }
click_main() {
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 20))
    back_on_main
    xdotool click 1
    wait_for "click FormMain" "the window did not get the click on its ground"
}

stop_program() {
    click_main
    xdotool key --clearmodifiers alt+F4
    wait_for "closed FormMain" "the window did not close on Alt+F4"
    until_true ended || fail "the program did not end after its window closed"
    app_pid=
}
ended() { ! kill -0 "$app_pid" 2>/dev/null; }

# A click in the middle of a button, given by its place in the layout.
click_button() { xdotool mousemove $((X + $1 + 40)) $((Y + 8 + 12)) click 1; }
CMD_OPEN=8 CMD_BLT=96 CMD_BLT_OLD=184 CMD_SAVE=272

# Types a file's Windows path into the file dialog's name field and accepts.
choose_file() {
    wait_for "shown dlgFile" "no file dialog"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 "$(winepath -w "$1")"
    xdotool key Return
    wait_for "hidden dlgFile" "the file dialog stayed"
    back_on_main
}

# Answers the prompt $1 with $2 (empty: the default answer as offered).
answer() {
    wait_for "shown prompt $1" "no prompt $1"
    if [ -n "$2" ]; then
        xdotool key --clearmodifiers ctrl+a
        xdotool type --delay 15 "$2"
        wait_for "text prompt \"$2\"" "the prompt $1 never held $2"
    fi
    xdotool key Return
    wait_for "hidden prompt" "the prompt $1 stayed"
    back_on_main
}

# Waits for the message box with the text matching $1, then closes it.
acknowledge() {
    wait_for "shown message $1" "no message \"$1\""
    [ -n "${2:-}" ] && import -window root -crop 720x500+0+40 +repage "$2"
    xdotool key Return
    wait_for "hidden message" "the message box stayed"
    back_on_main
}

# The source: random pixels, each doubled to a 2 x 2 block, so that halving
# it by area averaging must give the random picture back exactly.
convert -size 40x30 xc: -seed 7 -fx "rand()" -depth 8 -type TrueColor PNG24:"$work/expected.png"
convert "$work/expected.png" -sample 200% -type TrueColor BMP3:"$work/source.bmp"

# After a transfer the label 変更後 stands where the result box's frame
# begins: the box is placed at the label's left edge.  Reads the outer
# places the program reports after "place picDest".
label_over_result() {
    wait_for "outer picDest .*" "no outer place reported for the result"
    local box_left box_top label_left label_top
    read -r _ _ box_left box_top _ <<<"$(last_line)"
    wait_for "outer lblDest .*" "no place reported for the result's label"
    read -r _ _ label_left label_top _ <<<"$(last_line)"
    [ "$label_left" = "$box_left" ] && [ "$label_top" -lt "$box_top" ] ||
        fail "the label stands at $label_left,$label_top, the result box at $box_left,$box_top ($1)"
}

step() { printf '  %-44s %3d s\n' "$1" $((SECONDS - started)); }

start_program "$work/with-library"
step "window shown"

# Tab from picDest walks the controls by tab index, past the labels.
for name in cmdOpen cmdSave picSrc cmdBlt cmdBltOld picDest; do
    xdotool key Tab
    wait_for "focus $name" "Tab did not reach $name"
done
# Enter on a picture box presses the default button, 転送; Escape cancels
# its prompt and the command ends.  On another push button Enter presses
# that one: 保存, whose dialog Escape cancels.
xdotool key Return
wait_for "shown prompt 幅？" "Enter on picDest did not press 転送"
xdotool key Escape
# The window is active again, the focus where it was, before the prompt's
# call returns.
wait_for "active FormMain .* focus picDest" "the focus did not come back to picDest"
wait_for "hidden prompt" "Escape left the prompt"
click_main
xdotool key Tab Tab
wait_for "focus cmdSave" "Tab did not reach cmdSave"
xdotool key Return
wait_for "shown dlgFile" "Enter on 保存 did not press it"
xdotool key Escape
wait_for "hidden dlgFile" "Escape left the save dialog"
reported saved && fail "a cancelled save wrote a file"
click_main
xdotool key shift+Tab shift+Tab
wait_for "focus picDest" "Shift+Tab did not go back to picDest"
step "Tab order, Enter and Escape"

# Open with Alt+O: the picture, and at once its transfer at its own size.
xdotool key --clearmodifiers alt+o
choose_file "$work/source.bmp"
wait_for "opened 80x60" "the bitmap was not opened"
wait_for "result 80x60" "the open command did not transfer the picture"
step "opened through the file dialog"

# 転送 with both prompts answered: the halving.
click_button $CMD_BLT
answer 幅？ 40
answer 高さ？ 30
wait_for "result 40x30" "the transfer kept no 40 x 30 result"
wait_for "place picDest .*" "no place reported for the result"
label_over_result "beside the source"
acknowledge '処理時間:[0-9]*ms' "$work/halvisto.png"
click_button $CMD_SAVE
choose_file "$work/half"
wait_for saved "the halved result was not saved"
[ "$(identify -format '%wx%h' "$work/half.bmp")" = 40x30 ] || fail "half.bmp is not 40x30"
differing=$(compare -metric AE "$work/expected.png" "$work/half.bmp" null: 2>&1 || true)
[ "$differing" = 0 ] || fail "$differing pixels of the halving differ"
step "転送 40 x 30, saved, exact"

# 前の方法 to an uneven size, compared with the library's own drawing.
click_button $CMD_BLT_OLD
answer 幅？ 57
answer 高さ？ 43
wait_for "result 57x43" "the previous method kept no 57 x 43 result"
acknowledge '処理時間:[0-9]*ms'
click_button $CMD_SAVE
choose_file "$work/uneven.bmp"
wait_for saved "the uneven result was not saved"
(cd "$(dirname "$reference")" && wine "$(basename "$reference")" "$(winepath -w "$work/source.bmp")" \
    57 43 1 "$(winepath -w "$work/reference.ppm")") >"$work/reference.log" 2>&1 ||
    fail "scale_reference failed: $(cat "$work/reference.log")"
[ "$(identify -format '%wx%h' "$work/uneven.bmp")" = 57x43 ] || fail "uneven.bmp is not 57x43"
differing=$(compare -metric AE "$work/reference.ppm" "$work/uneven.bmp" null: 2>&1 || true)
[ "$differing" = 0 ] || fail "$differing pixels differ from the library's own 57 x 43"
step "前の方法 57 x 43, saved, as the library draws"

# A wide picture: random pixels, each doubled to a 2 x 2 block, 640 pixels
# wide.  The source then reaches past the window's right edge, the result of
# halving it stands at half the window over the source's right part and
# reaches past the edge too; the scroll bar's range ends where the source
# does.  One notch of the wheel scrolls the window sideways (it has no
# vertical bar), and the whole result must then show, exact, on the screen.
convert -size 320x60 xc: -seed 11 -fx "rand()" -depth 8 -type TrueColor PNG24:"$work/wide-expected.png"
convert "$work/wide-expected.png" -sample 200% -type TrueColor BMP3:"$work/wide.bmp"
click_button $CMD_OPEN
choose_file "$work/wide.bmp"
wait_for "opened 640x120" "the wide bitmap was not opened"
wait_for "result 640x120" "the open command did not transfer the wide picture"
click_button $CMD_BLT
answer 幅？ 320
answer 高さ？ 60
wait_for "result 320x60" "the transfer kept no 320 x 60 result"
wait_for "place picDest .*" "no place reported for the result"
read -r _ _ left top width height <<<"$(last_line)"
[ $((left + width)) -gt "$WIDTH" ] || fail "the result already showed whole at $left,$top"
label_over_result "at half the window"
acknowledge '処理時間:[0-9]*ms'
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 20)) click 5
wait_for "scroll [1-9][0-9]* 0" "the wheel did not scroll the window sideways"
wait_for "place picDest .*" "no place reported after scrolling"
read -r _ _ left top width height <<<"$(last_line)"
[ "$left" -ge 0 ] && [ $((left + width)) -le "$WIDTH" ] && [ "$top" -ge 0 ] &&
    [ $((top + height)) -le "$HEIGHT" ] || fail "after scrolling the result is at $left,$top"
# The scroll is reported before the window has repainted what it uncovered:
# the screen is read until it shows the result.
screen_shows_result() {
    import -window root -crop "${width}x$height+$((X + left))+$((Y + top))" +repage "$work/wide-seen.png"
    differing=$(compare -metric AE "$work/wide-expected.png" "$work/wide-seen.png" null: 2>&1 || true)
    [ "$differing" = 0 ]
}
until_true screen_shows_result ||
    fail "$differing pixels of the scrolled-to result differ from the halving"
import -window root -crop 720x500+0+40 +repage "$work/halvisto-scrolled.png"
step "wide picture, scrolled into view, exact"
stop_program
step "closed"

# Without the library: the window opens and a picture opens; the open's own
# transfer and a later one each report the library file as not found.
start_program "$work/without-library"
click_button $CMD_OPEN
choose_file "$work/source.bmp"
wait_for "opened 80x60" "without the library the bitmap was not opened"
acknowledge 'ファイルが見つかりません。.*Velorin\.DLL.*'
click_button $CMD_BLT
answer 幅？ ""
answer 高さ？ ""
acknowledge 'ファイルが見つかりません。.*Velorin\.DLL.*'
acknowledge '処理時間:[0-9]*ms'
reported "result .*" && fail "a result was kept without the library"
stop_program
step "without Velorin.DLL"
echo "PASS: Tab order, open, 転送 and 前の方法 exact, saved, a wide result scrolled into view; without the library each transfer reports it ($((SECONDS - started)) s)"
