#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/package.sh: builds the Debian packages into build/packages/, from a build of each
# architecture configured for them (build/deb-x86_64, build/deb-i386):
#   squeak-plugins-kelmfilters_<version>_amd64.deb, squeak-plugins-kelmfilters_<version>_i386.deb,
#   kelmfilter_<version>_amd64.deb, kelmfilter_<version>_i386.deb.
# Needs what scripts/setup.sh installs (help2man for the man page, dpkg-dev for the dependencies).
set -eEuo pipefail
trap 'echo "package.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
cd "$(dirname "$0")/.."
for tool in help2man dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
rm -rf build/packages
mkdir -p build/packages
for preset in x86_64 i386; do
  dir=build/deb-$preset
  # Configured afresh, so that nothing an earlier configuration found is packaged (nor its generator kept).
  cmake --preset "$preset" -B "$dir" --fresh -DKELM_DEBIAN_PACKAGES=ON -DBUILD_TESTING=OFF
  cmake --build "$dir" --parallel "${JOBS:-$(nproc)}"
  (cd "$dir" && cpack)
done
ls -1 build/packages/*.deb
