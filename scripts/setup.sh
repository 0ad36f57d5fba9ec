#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing need on a Debian machine (as root, or through sudo).
set -eEuo pipefail
trap 'echo "setup.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
source_dir=$(cd "$(dirname "$0")/.." && pwd)
packages=(
  cmake ninja-build g++ g++-multilib binutils  # both builds (the presets generate for Ninja), nm/objdump for the export check
  googletest libgtest-dev                # tests, built from source for i386 too
  libbenchmark-dev                       # the benchmark (x86_64 build)
  libopencv-dev                          # the benchmark's yardsticks: filter2D and LUT
  clang-14 libclang-rt-14-dev llvm-14    # the fuzz targets: libFuzzer and the sanitizer runtimes, symbolizer
  squeak-vm                              # the real VM the Smalltalk tests run in,
  scratch python3                        # ... and the Squeak image the runner image is made from
  libpng-dev libpng-dev:i386             # kelmfilter, the command-line tool, in both builds:
  libturbojpeg0-dev libturbojpeg0-dev:i386  # PNG and JPEG
  libjpeg62-turbo-dev libjpeg62-turbo-dev:i386  # ... JPEG read through libjpeg, whose warnings say what was lost
  dpkg-dev file help2man lintian         # the Debian packages: dependencies, man page, checks
  libstdc++6:i386                        # ... whose i386 ones depend on Debian's i386 libstdc++
  man-db                                 # the install test looks the man page up
  qemu-user                              # the tests on emulated processors (scripts/test-emulated.sh)
  libvips-tools imagemagick time         # kelmfilter's benchmark: vips, its photographs, peak memory
  xvfb xauth                             # the demo window on a virtual X server, shot with imagemagick's import
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# The i386 build of kelmfilter links the i386 libpng and TurboJPEG, which come from Debian's multiarch.
dpkg --print-foreign-architectures | grep -x i386 >/dev/null || $sudo dpkg --add-architecture i386
# A run stopped while dpkg was configuring (a package install cut off) leaves dpkg refusing every
# install until it finishes; finishing it changes nothing on a sound system.
$sudo dpkg --configure -a
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${packages[@]}"
# The real-VM tests run their scripts on an image made from scratch's, below build/squeak-runner/,
# and the i386 library's in Debian's i386 squeak-vm, which cannot be installed beside the amd64 one
# and is unpacked there with the i386 libraries it links. Both are kept while they are up to date.
"$source_dir/squeak-runner/unpack-i386-vm.sh" >/dev/null
"$source_dir/squeak-runner/make-runner-image.sh"
