#!/bin/sh
# SPDX-License-Identifier: MIT
# run-vm-test.sh RUNNER SCRIPT PLUGIN_DIR [FILE_IN...]: runs SCRIPT in the real Squeak VM through the
# headless runner RUNNER (run-st.sh), filing in each FILE_IN first; with RUNST_ARCH=i386 in the i386
# VM that the runner's get-i386-vm.sh unpacks. Exits 77, which CTest counts as skipped, when the
# runner or the VM is not on this machine; under CI, where both must be there, that is a failure
# instead.
runner=$1
skip() {
  echo "SKIPPED: $1"
  [ -z "${CI:-}" ] || { echo "CI is set: the real-VM tests must run there"; exit 1; }
  exit 77
}
[ -x "$runner" ] || skip "no headless Squeak runner at $runner; point the CMake cache variable KELM_SQUEAK_RUNNER at run-st.sh"
runner_dir=$(dirname "$runner")
[ -f "${RUNST_IMAGE:-$runner_dir/Runner.image}" ] || skip "the runner beside $runner has no Runner.image"
if [ "${RUNST_ARCH:-}" = i386 ] && [ -z "${RUNST_VM:-}" ]; then
  # Unpacked once (as root or through sudo; scripts/setup.sh does it), the tests that run beside the
  # first one waiting for it under a lock on the script itself.
  RUNST_VM=$(flock "$runner_dir/get-i386-vm.sh" "$runner_dir/get-i386-vm.sh") ||
    skip "Debian's i386 squeak-vm is not unpacked: run $runner_dir/get-i386-vm.sh as root (scripts/setup.sh does)"
  export RUNST_VM
elif [ -z "${RUNST_VM:-}" ] && ! ls /usr/lib/squeak/*/squeakvm >/dev/null 2>&1; then
  skip "Debian's squeak-vm is not installed: apt-get install squeak-vm (scripts/setup.sh installs it)"
fi
vm=${RUNST_VM:-$(ls -d /usr/lib/squeak/*/squeakvm | sort | tail -1)}
if [ -z "$3" ] && [ -e "$(dirname "$vm")/so.KelmFiltersPlugin" ]; then
  skip "a run without the plugin needs a VM without one: $(dirname "$vm") holds so.KelmFiltersPlugin"
fi
shift
exec "$runner" "$@"
