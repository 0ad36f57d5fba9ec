#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make-runner-image.sh [--check] [DIR]: makes the runner image DIR/Runner.image (default
# build/squeak-runner) from the Squeak image of Debian's scratch package, headless and in a few
# seconds: patch-start-up.py makes a copy that files in the script named on its command line, the VM
# runs that copy once on Runner.st, which installs the runner and saves the image, and a script
# run through run-smalltalk.sh checks the result. DIR/Runner.image.sha256 records the checksums of
# what went in and of the image made; the image is made again only when it is missing, when an input
# has changed, or when it no longer matches its checksum.
# --check makes nothing: it says what is missing or stale and exits 3, or exits 0.
# Needs Debian's scratch, squeak-vm and python3 (scripts/setup.sh installs them).
set -eEuo pipefail
trap 'echo "make-runner-image.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
check_only=
if [ "${1:-}" = --check ]; then check_only=1; shift; fi
dir=${1:-$(cd "$here/.." && pwd)/build/squeak-runner}
image=$dir/Runner.image
record=$image.sha256
scratch_image=/usr/share/scratch/Scratch.image
vm=$(ls -d /usr/lib/squeak/*/squeakvm 2>/dev/null | sort | tail -n 1 || true)

missing() { echo "make-runner-image.sh: $1 is missing: scripts/setup.sh installs it (apt-get install $2)" >&2; exit 3; }
[ -f "$scratch_image" ] || missing "$scratch_image" scratch
[ -n "$vm" ] || missing "Debian's squeak-vm" squeak-vm
command -v python3 >/dev/null || missing python3 python3

# What the image is made of: Debian's image and VM, and the three files here.
inputs() {
  sha256sum "$scratch_image" "$vm" "$here/patch-start-up.py" "$here/Runner.st" "$here/make-runner-image.sh" | cut -d' ' -f1
}
why_stale() {
  [ -f "$image" ] || { echo "there is no runner image $image"; return; }
  [ -f "$record" ] || { echo "$record is missing"; return; }
  [ "$(inputs)" = "$(head -n -1 "$record")" ] || { echo "$image was made from other inputs (Debian's scratch or squeak-vm, or squeak-runner/)"; return; }
  [ "$(sha256sum "$image" | cut -d' ' -f1)" = "$(tail -n 1 "$record")" ] || echo "$image does not match its checksum"
}
stale=$(why_stale)
if [ -z "$stale" ]; then
  [ -n "$check_only" ] || echo "make-runner-image.sh: $image is up to date"
  exit 0
fi
if [ -n "$check_only" ]; then
  echo "make-runner-image.sh: $stale: scripts/setup.sh makes it (or squeak-runner/make-runner-image.sh)" >&2
  exit 3
fi

mkdir -p "$dir"
work=$(mktemp -d "$dir/making.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/patch-start-up.py" "$scratch_image" "$work/Boot.image"
timeout -k 5 120 "$vm" -vm-display-null -vm-sound-null "$work/Boot.image" "$here/Runner.st" "$work/Runner.image" </dev/null ||
  { echo "make-runner-image.sh: the VM did not file in Runner.st and save (status $?)" >&2; exit 1; }
[ -s "$work/Runner.image" ] || { echo "make-runner-image.sh: the VM saved no image" >&2; exit 1; }

cat >"$work/smoke.st" <<'SMALLTALK'
StRunner print: 'runner ', (3 + 4) printString, ' ', StRunner arguments first!
SMALLTALK
said=$(RUNST_IMAGE=$work/Runner.image "$here/run-smalltalk.sh" "$work/smoke.st" "" works) ||
  { echo "make-runner-image.sh: the new image does not run scripts" >&2; exit 1; }
[ "$said" = "runner 7 works" ] || { echo "make-runner-image.sh: the new image printed '$said', not 'runner 7 works'" >&2; exit 1; }

mv "$work/Runner.image" "$image"
{ inputs; sha256sum "$image" | cut -d' ' -f1; } >"$record"
echo "make-runner-image.sh: made $image ($(stat -c %s "$image") bytes) from $scratch_image"
