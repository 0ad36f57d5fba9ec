#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run-vm-test.sh RUNNER SCRIPT PLUGIN_DIR [FILE_IN...]: runs SCRIPT in the real Squeak VM through the
# headless runner RUNNER (squeak-runner/run-smalltalk.sh), filing in each FILE_IN first; with
# RUNST_ARCH=i386 in Debian's i386 VM. A missing runner, image or VM is a failure that names what is
# missing and what makes it. KELM_SKIP_VM_TESTS=1 skips instead (exit 77, which CTest counts as
# skipped), and only then.
set -uo pipefail
runner=$1
if [ -n "${KELM_SKIP_VM_TESTS:-}" ]; then
  echo "SKIPPED: KELM_SKIP_VM_TESTS is set"
  exit 77
fi
missing() {
  echo "$1"
  echo "(KELM_SKIP_VM_TESTS=1 skips the real-VM tests instead)"
  exit 1
}
[ -x "$runner" ] || missing "no headless Squeak runner at $runner (the CMake cache variable KELM_SQUEAK_RUNNER names it)"
runner_dir=$(dirname "$runner")
if [ -x "$runner_dir/make-runner-image.sh" ] && [ -z "${RUNST_IMAGE:-}" ]; then
  why=$("$runner_dir/make-runner-image.sh" --check 2>&1) || missing "$why"
fi
vm=$("$runner" --vm 2>&1) || missing "$vm"
if [ -z "$3" ] && [ -e "$(dirname "$vm")/so.KelmFiltersPlugin" ]; then
  # A run without the plugin, where an installed package put it into the VM's own directory: the VM
  # gets a directory of links to everything there but the plugin.
  vm_dir=$(mktemp -d "${TMPDIR:-/tmp}/vm-without-plugin.XXXXXX")
  trap 'rm -rf "$vm_dir"' EXIT
  for file in "$(dirname "$vm")"/*; do
    [ "$(basename "$file")" = so.KelmFiltersPlugin ] || ln -s "$file" "$vm_dir/"
  done
  export RUNST_VM=$vm_dir/$(basename "$vm")
  shift
  "$runner" "$@"
  exit
fi
shift
exec "$runner" "$@"
