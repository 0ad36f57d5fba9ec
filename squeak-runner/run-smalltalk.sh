#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run-smalltalk.sh SCRIPT.st [PLUGIN_DIR [ARGUMENT...]]: runs a Smalltalk script in Debian's real Squeak
# VM, headless, on the runner image that make-runner-image.sh makes, and exits when the script ends.
#   PLUGIN_DIR  directories (colon-separated, or "" for none) searched for plugins before the VM's own;
#               the VM loads a module Foo from a file named so.Foo there.
#   ARGUMENT    what the script gets from StRunner arguments.
# run-smalltalk.sh --vm prints the VM that a script would run in (exit 3 when it is missing).
# Exit status: 0 the script ran to its end; 1 a syntax or run-time error, or StRunner fail:; 2 usage;
# 3 the VM or the image is missing; 124 timed out; any other value is the VM's own (a crash).
# Environment: RUNST_ARCH=i386 (Debian's i386 VM, for an i386 plugin), RUNST_TIMEOUT (seconds, 60),
# RUNST_IMAGE, RUNST_VM (another image or VM), RUNST_VMARGS (more VM options, such as -memory 512m),
# RUNST_DISPLAY=X11 (the VM's X11 display on $DISPLAY, where the world is seen, instead of none).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=$(cd "$here/.." && pwd)/build/squeak-runner
usage() { echo "usage: run-smalltalk.sh SCRIPT.st [PLUGIN_DIR [ARGUMENT...]] | --vm" >&2; exit 2; }
[ $# -ge 1 ] || usage
vm=${RUNST_VM:-}
if [ -z "$vm" ]; then
  if [ "${RUNST_ARCH:-}" = i386 ]; then
    vm=$(ls -d "$cache"/i386/root/usr/lib/squeak/*/squeakvm 2>/dev/null | sort | tail -n 1)
    [ -n "$vm" ] || {
      echo "run-smalltalk.sh: Debian's i386 squeak-vm is not unpacked in $cache/i386: scripts/setup.sh unpacks it (or squeak-runner/unpack-i386-vm.sh, as root)" >&2
      exit 3
    }
  else
    vm=$(ls -d /usr/lib/squeak/*/squeakvm 2>/dev/null | sort | tail -n 1)
    [ -n "$vm" ] || { echo "run-smalltalk.sh: Debian's squeak-vm is not installed: scripts/setup.sh installs it (apt-get install squeak-vm)" >&2; exit 3; }
  fi
fi
[ -x "$vm" ] || { echo "run-smalltalk.sh: no VM $vm" >&2; exit 3; }
# --vm: only print the VM a script would run in.
if [ "$1" = --vm ]; then echo "$vm"; exit 0; fi
script=$1
shift
[ -f "$script" ] || { echo "run-smalltalk.sh: no script $script" >&2; exit 2; }
plugin_dirs=
if [ $# -ge 1 ]; then plugin_dirs=$1; shift; fi

image=${RUNST_IMAGE:-$cache/Runner.image}
[ -f "$image" ] || {
  echo "run-smalltalk.sh: no runner image $image: scripts/setup.sh makes it (or squeak-runner/make-runner-image.sh)" >&2
  exit 3
}

plugins=$(dirname "$vm")
if [ -n "$plugin_dirs" ]; then
  IFS=: read -ra dirs <<< "$plugin_dirs"
  for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
    [ -d "${dirs[i]}" ] || { echo "run-smalltalk.sh: no plugin directory ${dirs[i]}" >&2; exit 2; }
    plugins="$(cd "${dirs[i]}" && pwd):$plugins"
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/run-smalltalk.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The image runs a script only when its first argument ends in .st.
script_path=$(readlink -f "$script")
case "$script_path" in
  *.st) ;;
  *) ln -s "$script_path" "$work/script.st"; script_path=$work/script.st ;;
esac
status_file=$work/status
timeout=${RUNST_TIMEOUT:-60}

# The display and sound drivers are plugins too: they must be named before -plugins changes the path.
# shellcheck disable=SC2086
timeout -k 5 "$timeout" "$vm" -vm-display-"${RUNST_DISPLAY:-null}" -vm-sound-null ${RUNST_VMARGS:-} -plugins "$plugins" \
  "$image" "$script_path" "$status_file" "$PWD" "$@" </dev/null
vm_status=$?
status=$(cat "$status_file" 2>/dev/null || true)
case "$vm_status:$status" in
  124:* | 137:*) echo "run-smalltalk.sh: $script timed out after $timeout s" >&2; exit 124 ;;
  0:OK) exit 0 ;;
  0:FAIL*) echo "run-smalltalk.sh: $script: ${status#FAIL } failure(s)" >&2; exit 1 ;;
  0:RUNNING) echo "run-smalltalk.sh: $script left the VM by itself before its end (use StRunner quit)" >&2; exit 1 ;;
  0:) echo "run-smalltalk.sh: the runner did not start: is $image a runner image?" >&2; exit 3 ;;
esac
echo "run-smalltalk.sh: the VM ended with status $vm_status (runner status: ${status:-none})" >&2
exit "$vm_status"
