#!/bin/sh
# SPDX-License-Identifier: MIT
# check-install-layout.sh BUILD_DIR PLUGIN_DIR WITH_MAN_PAGE: `cmake --install BUILD_DIR --prefix P`
# into a scratch P gives P/bin/kelmfilter, P/PLUGIN_DIR/KelmFiltersPlugin.so with the link
# so.KelmFiltersPlugin, P/share/kelmfilters/KelmFilters.st with the demo's test-picture.png and
# (WITH_MAN_PAGE 1) P/share/man/man1/kelmfilter.1, whose usage lines are those of --help and which
# fits 80 columns; and P/bin/kelmfilter, run from another directory, loads the installed library.
set -eu
build=$1 plugin_dir=$2 with_man_page=$3
scratch=$(mktemp -d)
prefix=$scratch/prefix
# cmake --install writes install_manifest.txt into the build tree: that of an earlier install is
# kept and put back, and none is left where there was none.
manifest=$build/install_manifest.txt
[ ! -e "$manifest" ] || cp -p "$manifest" "$scratch/manifest"
trap 'if [ -e "$scratch/manifest" ]; then cp -p "$scratch/manifest" "$manifest"; else rm -f "$manifest"; fi; rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
expect() {
  if [ "$@" ]; then echo "ok   $*"; else echo "FAIL $*"; status=1; fi
}
expect -x "$prefix/bin/kelmfilter"
expect -f "$prefix/$plugin_dir/KelmFiltersPlugin.so"
expect "$(readlink "$prefix/$plugin_dir/so.KelmFiltersPlugin")" = KelmFiltersPlugin.so
expect -f "$prefix/share/kelmfilters/KelmFilters.st"
expect -f "$prefix/share/kelmfilters/test-picture.png"
if [ "$with_man_page" = 1 ]; then
  expect -f "$prefix/share/man/man1/kelmfilter.1"
  # The usage line of each command as its --help has it (on one line), quotes included.
  usage=$(LC_ALL=C MANWIDTH=400 man -l "$prefix/share/man/man1/kelmfilter.1" 2>/dev/null | grep -F 'kelmfilter convolve [' | head -1)
  expect "$(echo "$usage" | sed 's/^ *//')" = "$("$build/tools/kelmfilter/kelmfilter" convolve --help | sed -e '/^ *(or /,$d' -e 's/^usage: //' -e 's/^ *//' | paste -sd ' ')"
  # Every line within 80 columns, and each option one entry: help2man starts a paragraph of its own
  # (.IP) inside an entry whose lines do not line up.
  page=$(LC_ALL=C MANWIDTH=80 man -l "$prefix/share/man/man1/kelmfilter.1" 2>/dev/null)
  expect "$(echo "$page" | wc -l)" -gt 50
  expect -z "$(echo "$page" | awk 'length($0) > 80' | head -1)"
  expect "$(grep -c '^\.IP' "$prefix/share/man/man1/kelmfilter.1")" = 0
fi
loaded=$(cd / && "$prefix/bin/kelmfilter" --version | sed -n 's/^plugin: .*, loaded from //p')
expect "$loaded" = "$prefix/$plugin_dir/KelmFiltersPlugin.so"
exit $status
