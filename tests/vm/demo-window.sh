#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# demo-window.sh RUNNER OUT_DIR PLUGIN_DIR KELMFILTERS_ST: KelmFilters' demo window on a real screen.
# Debian's squeak-vm runs demo-window.st with its X11 display on a virtual X server of its own
# (xvfb-run), opens the demo on the bundled picture and embosses it; ImageMagick's import takes a
# screenshot of the whole screen, OUT_DIR/screen.png. The window cut from it is OUT_DIR/demo-window.png
# (scripts/gallery.sh puts it into docs/gallery/). The filtered picture's region of the screenshot
# must not be blank, and must hold the colours of the words the demo shows (written by the VM).
# RUNNER is squeak-runner/run-smalltalk.sh, run through run-vm-test.sh, which says what is missing.
# Without xvfb-run or ImageMagick the test is skipped (exit 77): scripts/setup.sh installs both.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=$1 out_dir=$2 plugin_dir=$3 kelmfilters_st=$4
for tool in xvfb-run import convert compare; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool here (scripts/setup.sh installs xvfb and imagemagick)"; exit 77; }
done
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
rm -f "$out_dir"/{regions,filtered.png,screenshot-taken,screen.png,demo-window.png}

if [ -z "${KELM_DEMO_SCREEN:-}" ]; then
  # A server of its own, whatever DISPLAY is: the same screen every run, and none shown to a person.
  exec env KELM_DEMO_SCREEN=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

fail() { echo "FAIL $*"; failures=$((failures + 1)); }
failures=0
RUNST_DISPLAY=X11 "$here/run-vm-test.sh" "$runner" "$here/demo-window.st" "$plugin_dir" "$kelmfilters_st" "$out_dir" &
vm=$!
# The VM writes the regions once the world is drawn, then waits for the screenshot.
for _ in $(seq 300); do
  [ -s "$out_dir/regions" ] || ! kill -0 "$vm" 2>/dev/null && break
  sleep 0.1
done
if [ -s "$out_dir/regions" ]; then
  sleep 0.5  # the X server takes the VM's last drawing
  import -window root "$out_dir/screen.png"
fi
touch "$out_dir/screenshot-taken"
wait "$vm"
status=$?
[ "$status" -ne 77 ] || exit 77  # KELM_SKIP_VM_TESTS
[ "$status" -eq 0 ] || fail "the VM's run of demo-window.st (status $status)"
[ -s "$out_dir/screen.png" ] || { fail "no screenshot: the VM wrote no regions"; exit 1; }

{ read -r window; read -r picture; } <"$out_dir/regions"
crop() {  # crop "X Y W H" OUTPUT
  local x y w h
  read -r x y w h <<<"$1"
  convert "$out_dir/screen.png" -crop "${w}x${h}+${x}+${y}" +repage -alpha off "$2"
}
crop "$window" "$out_dir/demo-window.png"
crop "$picture" "$out_dir/filtered-on-screen.png"
colours=$(convert "$out_dir/filtered-on-screen.png" -format %k info:)
if [ "$colours" -gt 16 ]; then echo "ok   the filtered picture on the screen is not blank ($colours colours)"
else fail "the filtered picture on the screen has $colours colours"; fi
convert "$out_dir/filtered.png" -alpha off "$out_dir/filtered-rgb.png"
differing=$(compare -metric AE "$out_dir/filtered-on-screen.png" "$out_dir/filtered-rgb.png" null: 2>&1)
if [ "$differing" = 0 ]; then echo "ok   the screen shows the colours of the demo's words"
else fail "the screen differs from the demo's words in $differing pixels"; fi
rm -f "$out_dir/filtered-rgb.png"
echo "the window: $out_dir/demo-window.png"
[ "$failures" -eq 0 ]
