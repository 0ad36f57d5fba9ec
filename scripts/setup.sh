#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (as root, or through sudo).
set -euo pipefail
packages=(
  cmake make g++ g++-multilib binutils   # both builds, and nm/objdump for the export check
  googletest libgtest-dev                # tests, built from source for i386 too
  libbenchmark-dev                       # the benchmark (x86_64 build)
  libopencv-dev                          # the benchmark's yardsticks: filter2D and LUT
  clang-14 libclang-rt-14-dev llvm-14    # the fuzz targets: libFuzzer and the sanitizer runtimes, symbolizer
  squeak-vm                              # the real VM the Smalltalk tests run in
  libpng-dev libpng-dev:i386             # kelmfilter, the command-line tool, in both builds
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# The i386 build of kelmfilter links the i386 libpng, which comes from Debian's multiarch.
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${packages[@]}"
