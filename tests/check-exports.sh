#!/bin/sh
# SPDX-License-Identifier: MIT
# check-exports.sh LIBRARY NAME...: fails unless the library's dynamic symbol table defines exactly
# the given names, and its soname is KelmFiltersPlugin.so.
library=$1
shift
expected=$(printf '%s\n' "$@" | sort)
actual=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
status=0
extra=$(printf '%s\n' "$actual" | grep -vxF "$expected")
missing=$(printf '%s\n' "$expected" | grep -vxF "$actual")
[ -z "$extra" ] || { echo "exported but not part of the interface:"; echo "$extra"; status=1; }
[ -z "$missing" ] || { echo "missing from the dynamic symbol table:"; echo "$missing"; status=1; }
[ "$soname" = "KelmFiltersPlugin.so" ] || { echo "soname is '$soname', not KelmFiltersPlugin.so"; status=1; }
[ $status -eq 0 ] && echo "exports: exactly the $(printf '%s\n' "$expected" | wc -l) names, soname $soname"
exit $status
