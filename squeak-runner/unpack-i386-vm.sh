#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# unpack-i386-vm.sh [DIR]: unpacks Debian's i386 build of squeak-vm into DIR (default
# build/squeak-runner/i386), for running the i386 plugin in a real 32-bit VM, and installs the i386
# libraries it links through multiarch. The amd64 and i386 packages cannot both be installed, hence
# the unpacking. Prints the path of the VM. Installing needs root or sudo; a VM already there is kept.
set -eEuo pipefail
trap 'echo "unpack-i386-vm.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-$(cd "$here/.." && pwd)/build/squeak-runner/i386}
unpacked() { ls -d "$dir"/root/usr/lib/squeak/*/squeakvm 2>/dev/null | sort | tail -n 1 || true; }
vm=$(unpacked)
if [ -z "$vm" ]; then
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -x i386 >/dev/null; then
    $sudo dpkg --add-architecture i386
    $sudo apt-get update -q >&2
  fi
  $sudo apt-get install -y -q --no-install-recommends \
    libc6:i386 libfreetype6:i386 libpcre3:i386 libjpeg62-turbo:i386 >&2
  mkdir -p "$dir"
  rm -f "$dir"/squeak-vm_*_i386.deb
  # apt-get download writes into the working directory; as root it warns that it cannot drop to _apt.
  (cd "$dir" && apt-get download -q squeak-vm:i386 >&2 && dpkg-deb -x squeak-vm_*_i386.deb root)
  rm -f "$dir"/squeak-vm_*_i386.deb
  vm=$(unpacked)
fi
[ -n "$vm" ] || { echo "unpack-i386-vm.sh: squeak-vm:i386 did not unpack into $dir" >&2; exit 3; }
echo "$vm"
