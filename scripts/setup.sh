#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing need on a Debian machine (as root, or through sudo).
set -euo pipefail
packages=(
  cmake make g++ g++-multilib binutils   # both builds, and nm/objdump for the export check
  googletest libgtest-dev                # tests, built from source for i386 too
  libbenchmark-dev                       # the benchmark (x86_64 build)
  libopencv-dev                          # the benchmark's yardsticks: filter2D and LUT
  clang-14 libclang-rt-14-dev llvm-14    # the fuzz targets: libFuzzer and the sanitizer runtimes, symbolizer
  squeak-vm                              # the real VM the Smalltalk tests run in
  libpng-dev libpng-dev:i386             # kelmfilter, the command-line tool, in both builds:
  libturbojpeg0-dev libturbojpeg0-dev:i386  # PNG and JPEG
  dpkg-dev file help2man lintian         # the Debian packages: dependencies, man page, checks
  libstdc++6:i386                        # ... whose i386 ones depend on Debian's i386 libstdc++
  man-db                                 # the install test looks the man page up
  qemu-user                              # the tests on emulated processors (scripts/test-emulated.sh)
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# The i386 build of kelmfilter links the i386 libpng and TurboJPEG, which come from Debian's multiarch.
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${packages[@]}"
# The i386 library's real-VM tests run in Debian's i386 squeak-vm, which cannot be installed beside
# the amd64 one: the runner's own script unpacks it (into /tmp/squeak-vm-i386) with the i386
# libraries it links.
get_i386_vm="$(cd "$(dirname "$0")/.." && pwd)/../shared/squeak/get-i386-vm.sh"
if [ -x "$get_i386_vm" ]; then
  "$get_i386_vm" >/dev/null
else
  echo "setup.sh: no $get_i386_vm: the real-VM tests will be skipped" >&2
fi
