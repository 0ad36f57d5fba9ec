#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tests/packages/test-packages.sh [PACKAGE_DIR]: checks the Debian packages that scripts/package.sh
# writes (default build/packages/), then installs the amd64 ones for real.
#  - Every package, amd64 and i386: its architecture, dependencies and files (dpkg-deb), the kind of
#    ELF it holds, its tool and library working together once unpacked, and lintian with no error or warning.
#  - As root (CI is root): apt-get install of the amd64 packages; the real VM, with no plugin
#    directory of ours, filing in the installed KelmFilters.st and checking the words of every
#    filter and the demo window on the installed picture; /usr/bin/kelmfilter on a picture, from
#    another directory; man -w kelmfilter; then apt-get purge, after which no file of theirs is
#    left and the VM still starts. The packages are removed when the test ends, however it ends:
#    while installed, the VM loads the installed plugin for every script that does not name
#    another. Also as root, before that: the unpacked i386 library (and the demo) in Debian's i386 VM.
# Not root: the install is skipped with a message (under CI, where it must run, that is a failure).
set -eEuo pipefail
# A command that fails outside a check ends the test, and says which.
trap 'echo "test-packages.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
package_dir=${1:-$source_dir/build/packages}
[ -d "$package_dir" ] || { echo "test-packages.sh: no $package_dir: scripts/package.sh makes the packages" >&2; exit 1; }
packages=$(cd "$package_dir" && pwd)
runner=${KELM_SQUEAK_RUNNER:-$source_dir/squeak-runner/run-smalltalk.sh}
vm_tests=$source_dir/tests/vm
scratch=$(mktemp -d)
failures=0
we_installed=0
ours=(kelmfilter squeak-plugins-kelmfilters)
is_installed() { [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == *"ok installed" ]]; }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
remove_ours() {
  local installed=()
  for package in "${ours[@]}"; do is_installed "$package" && installed+=("$package"); done
  [ ${#installed[@]} -eq 0 ] || apt_get purge "${installed[@]}"
}
# However the test ends, what it installed goes again.
trap '[ "$we_installed" -eq 0 ] || remove_ours >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

ok() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
check() {  # check LABEL COMMAND...: passes when COMMAND succeeds, else shows what it printed
  local label=$1
  shift
  if "$@" >"$scratch/check.log" 2>&1; then ok "$label"; else fail "$label"; sed 's/^/     /' "$scratch/check.log"; fi
}
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "test-packages.sh: $failures check(s) failed"
    exit 1
  fi
  echo "test-packages.sh: every check passed"
  exit 0
}
one_package() {  # the single file PACKAGES/NAME_*_ARCH.deb
  local found=("$packages"/"$1"_*_"$2".deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || { echo "test-packages.sh: no single $1 for $2 in $packages" >&2; exit 1; }
  echo "${found[0]}"
}
# The plugin directory of Debian's squeak-vm for ARCH, from the package itself.
vm_plugin_dir() {
  local listing
  if ! listing=$(dpkg-query -L "squeak-vm:$1" 2>/dev/null); then
    (cd "$scratch" && apt-get download -q -o APT::Sandbox::User=root "squeak-vm:$1" >/dev/null)
    listing=$(dpkg-deb -c "$scratch"/squeak-vm_*_"$1".deb | awk '{print substr($6, 2)}')
  fi
  dirname "$(grep '/squeakvm$' <<<"$listing")"
}

# ---- Contents, both architectures.
for arch in amd64 i386; do
  plugin_deb=$(one_package squeak-plugins-kelmfilters "$arch")
  tool_deb=$(one_package kelmfilter "$arch")
  version=$(dpkg-deb -f "$plugin_deb" Version)
  [ "$arch" = i386 ] && elf=("ELF 32-bit LSB" "Intel 80386") || elf=("ELF 64-bit LSB" "x86-64")
  plugin_dir=$(vm_plugin_dir "$arch")
  echo "== $arch: version $version, squeak-vm's plugin directory $plugin_dir"

  check "$arch: file names" test "$(basename "$plugin_deb") $(basename "$tool_deb")" = \
    "squeak-plugins-kelmfilters_${version}_$arch.deb kelmfilter_${version}_$arch.deb"
  for deb in "$plugin_deb" "$tool_deb"; do
    check "$arch: $(basename "$deb") is for $arch" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
    # The 32-bit libraries of an amd64 system (lib32*) do not exist on an i386 one.
    check "$arch: $(basename "$deb") depends on no lib32 or lib64 package" \
      sh -c "! dpkg-deb -f '$deb' Depends | grep -E 'lib(32|64)'"
  done
  check "$arch: the plugin depends on a squeak-vm version range" \
    grep -qE '^squeak-vm \(>= [^)]+\), squeak-vm \(<< [^)]+\)' <<<"$(dpkg-deb -f "$plugin_deb" Depends)"
  check "$arch: kelmfilter depends on the plugin of its version and on libpng" \
    grep -qE "squeak-plugins-kelmfilters \(= $version\).*libpng16-16" <<<"$(dpkg-deb -f "$tool_deb" Depends)"

  dpkg-deb -c "$plugin_deb" >"$scratch/plugin-$arch.list"
  dpkg-deb -c "$tool_deb" >"$scratch/tool-$arch.list"
  for file in "$plugin_dir/KelmFiltersPlugin.so" "$plugin_dir/so.KelmFiltersPlugin -> KelmFiltersPlugin.so" \
              /usr/share/kelmfilters/KelmFilters.st /usr/share/kelmfilters/test-picture.png \
              /usr/share/doc/squeak-plugins-kelmfilters/README.Debian \
              /usr/share/doc/squeak-plugins-kelmfilters/copyright /usr/share/doc/squeak-plugins-kelmfilters/changelog.gz; do
    check "$arch: the plugin package holds $file" grep -qF " .$file" "$scratch/plugin-$arch.list"
  done
  for file in /usr/bin/kelmfilter /usr/share/man/man1/kelmfilter.1.gz /usr/share/doc/kelmfilter/copyright \
              /usr/share/doc/kelmfilter/changelog.gz; do
    check "$arch: the kelmfilter package holds $file" grep -qF " .$file" "$scratch/tool-$arch.list"
  done

  root=$scratch/root-$arch
  dpkg-deb -x "$plugin_deb" "$root"
  dpkg-deb -x "$tool_deb" "$root"
  check "$arch: the library is an ${elf[0]} shared object, ${elf[1]}" \
    grep -qF "${elf[0]} shared object, ${elf[1]}," <(file -L "$root$plugin_dir/so.KelmFiltersPlugin")
  check "$arch: kelmfilter is an ${elf[0]} executable, ${elf[1]}" \
    grep -qF "${elf[0]} pie executable, ${elf[1]}," <(file "$root/usr/bin/kelmfilter")
  # Unpacked anywhere, the tool finds the library in the same layout as itself.
  check "$arch: the unpacked kelmfilter loads the unpacked library" \
    grep -qxF "plugin: KelmFiltersPlugin 16 February 2004 (e), loaded from $root$plugin_dir/KelmFiltersPlugin.so" \
    <(cd "$scratch" && "$root/usr/bin/kelmfilter" --version)
  # The man page is made from --help: every option --help names is in it.
  man_page=$(zcat "$root/usr/share/man/man1/kelmfilter.1.gz" | sed 's/\\-/-/g')
  missing=$(for option in $("$root/usr/bin/kelmfilter" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
              grep -qF -- "$option" <<<"$man_page" || echo "$option"
            done)
  if [ -z "$missing" ]; then ok "$arch: the man page names every option of --help"
  else fail "$arch: the man page lacks" $missing; fi

  if lintian --fail-on error,warning "$plugin_deb" "$tool_deb" >"$scratch/lintian.log" 2>&1; then
    ok "$arch: lintian reports no error and no warning"
  else
    fail "$arch: lintian reports errors or warnings"
  fi
  grep -v '^running with root privileges' "$scratch/lintian.log" | sed 's/^/     /' || true
done

# ---- Installed for real: amd64, as root.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the packages needs root; run tests/packages/test-packages.sh as root for that part"
  [ -z "${CI:-}" ] || fail "CI is set: the install test must run there, as root"
  finish
fi
[ -x "$runner" ] || { fail "no headless Squeak runner at $runner (KELM_SQUEAK_RUNNER names another)"; finish; }
image_check=$(dirname "$runner")/make-runner-image.sh
if [ -x "$image_check" ] && ! why=$("$image_check" --check 2>&1); then fail "$why"; finish; fi
built_tool=$source_dir/build/deb-x86_64/tools/kelmfilter/kelmfilter
[ -x "$built_tool" ] || { fail "no $built_tool to compare with: run scripts/package.sh"; finish; }

# vm_checks LABEL PLUGIN_PATH KELMFILTERS_ST: every filter's words in the real VM (tests/vm/), and
# the demo window, on the test picture beside KELMFILTERS_ST.
vm_checks() {
  for script in effects adjust convolve background-subtraction demo; do
    if "$runner" "$vm_tests/$script.st" "$2" "$3" "$vm_tests/VmCheck.st" "$vm_tests/plugin-answers.st" >"$scratch/vm.log" 2>&1; then
      ok "$1: $script.st ($(grep -c '^ok ' "$scratch/vm.log") checks)"
    else
      fail "$1: $script.st"
      sed 's/^/     /' "$scratch/vm.log"
    fi
  done
}
# The i386 package cannot be installed beside the amd64 VM; its library, unpacked, runs in Debian's
# i386 VM, which scripts/setup.sh unpacks for the runner.
i386_root=$scratch/root-i386
RUNST_ARCH=i386 vm_checks "the i386 VM, with the unpacked i386 plugin and KelmFilters.st" \
  "$i386_root$(vm_plugin_dir i386)" "$i386_root/usr/share/kelmfilters/KelmFilters.st"

plugin_deb=$(one_package squeak-plugins-kelmfilters amd64)
tool_deb=$(one_package kelmfilter amd64)
version=$(dpkg-deb -f "$plugin_deb" Version)
plugin_dir=$(vm_plugin_dir amd64)
for package in "${ours[@]}"; do
  if is_installed "$package"; then
    fail "$package is installed already: remove it first (apt-get purge ${ours[*]}); this test installs and removes its own"
    finish
  fi
done
if [ -e "$plugin_dir/so.KelmFiltersPlugin" ]; then
  fail "$plugin_dir already holds so.KelmFiltersPlugin, from no package: remove it first"
  finish
fi

echo "== installing $(basename "$plugin_deb") and $(basename "$tool_deb")"
we_installed=1
if ! apt_get install --no-install-recommends "$plugin_deb" "$tool_deb" >"$scratch/install.log" 2>&1; then
  fail "apt-get install"
  sed 's/^/     /' "$scratch/install.log"
  finish
fi
ok "apt-get install"
dpkg-query -L "${ours[@]}" | sort -u >"$scratch/installed-files"

# The VM with no plugin directory of ours: it finds the plugin in its own.
vm_checks "the VM, with the installed plugin and KelmFilters.st" "" /usr/share/kelmfilters/KelmFilters.st

# The tool on PATH, from a directory of its own, gives what the built tool gives.
mkdir "$scratch/work"
cp "$source_dir/tools/kelmfilter/testdata/test-picture.png" "$scratch/work/in.png"
check "kelmfilter is /usr/bin/kelmfilter on PATH" test "$(command -v kelmfilter)" = /usr/bin/kelmfilter
check "kelmfilter --version: $version and the installed plugin" \
  test "$(cd "$scratch/work" && kelmfilter --version)" = "kelmfilter $version
plugin: KelmFiltersPlugin 16 February 2004 (e), loaded from $plugin_dir/KelmFiltersPlugin.so"
check "kelmfilter convolve --preset emboss, run from another directory" \
  sh -c "cd '$scratch/work' && kelmfilter convolve --preset emboss in.png installed.png"
check "... writes what the build's kelmfilter and library write" \
  sh -c "cd '$scratch/work' && '$built_tool' \
         convolve --preset emboss in.png built.png && cmp installed.png built.png"
check "man -w kelmfilter finds the installed page" test "$(man -w kelmfilter)" = /usr/share/man/man1/kelmfilter.1.gz

echo "== removing ${ours[*]}"
if remove_ours >"$scratch/purge.log" 2>&1; then ok "apt-get purge"; else fail "apt-get purge"; sed 's/^/     /' "$scratch/purge.log"; fi
left=()
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  # Directories that other packages share (/usr/bin, squeak-vm's plugin directory) stay.
  [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  left+=("$path")
done <"$scratch/installed-files"
if [ ${#left[@]} -eq 0 ]; then ok "after the purge no file of the packages is left"
else fail "after the purge these files of the packages are left:"; printf '     %s\n' "${left[@]}"; fi
check "the VM still starts, and no longer finds the plugin" \
  "$runner" "$vm_tests/not-installed.st" "" "$source_dir/smalltalk/KelmFilters.st" "$vm_tests/VmCheck.st" \
  "$vm_tests/plugin-absent.st"
finish
