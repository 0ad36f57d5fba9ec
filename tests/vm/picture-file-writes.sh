#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# picture-file-writes.sh DIR COMMAND...: makes in DIR what picture-file-writes.st writes to (a
# symbolic link to a picture, a FIFO with a reader, as root the device nodes of /dev/full and
# /dev/null and a tmpfs of 16 KB), runs COMMAND (the VM test, which gets DIR as its last
# argument), then checks what the image cannot see: the link is still a link to its picture, the
# devices are still devices, the FIFO's reader got the picture, and no temporary file is left.
# What cannot be made here is left out with a message, and picture-file-writes.st skips its case.
set -uo pipefail
dir=$1
shift
small_disk=$dir/small-disk
unmount() { if mountpoint -q "$small_disk" 2>/dev/null; then umount "$small_disk"; fi; }
unmount
rm -rf "$dir"
mkdir -p "$dir"
reader=
trap 'unmount; [ -z "$reader" ] || kill "$reader" 2>/dev/null' EXIT

printf 'the old picture' >"$dir/linked.png"
ln -s linked.png "$dir/link.png"
mkfifo "$dir/fifo"
# A reader that the VM never writes to waits as long as the VM may run.
timeout $((${RUNST_TIMEOUT:-60} + 10)) cat "$dir/fifo" >"$dir/fifo.out" &
reader=$!
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: writing into a device (mknod needs root)"
elif ! { mknod "$dir/device-full" c 1 7 && mknod "$dir/device-null" c 1 3; } 2>/dev/null; then
  rm -f "$dir/device-full" "$dir/device-null"
  echo "SKIPPED: writing into a device (mknod fails here)"
fi
mkdir "$small_disk"
if ! mount -t tmpfs -o size=16k kelm-small-disk "$small_disk" 2>/dev/null; then
  rmdir "$small_disk"
  echo "SKIPPED: a write that fills the disk (no tmpfs can be mounted here)"
fi

"$@"
status=$?
# The reader ends when the VM, the FIFO's only writer, has closed it.
wait "$reader"
reader=
failures=0
check() {  # check LABEL TEST...
  local label=$1
  shift
  if "$@"; then echo "ok   $label"; else echo "FAIL $label"; failures=$((failures + 1)); fi
}
check "link.png is still a link to linked.png" test "$(readlink "$dir/link.png")" = linked.png
check "the FIFO's reader got the picture" cmp -s "$dir/fifo.out" "$dir/fifo-copy.png"
for device in device-full device-null; do
  [ ! -e "$dir/$device" ] || check "$device is still a character device" test -c "$dir/$device"
done
check "no temporary file is left" test -z "$(find "$dir" -name '.*.tmp-*')"
[ "$failures" -eq 0 ] || exit 1
exit "$status"
