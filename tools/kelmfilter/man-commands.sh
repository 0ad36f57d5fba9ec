#!/bin/sh
# SPDX-License-Identifier: MIT
# The man page's section for each command, for help2man's --include: made from `KELMFILTER COMMAND
# --help` (its usage, what it does, its own options and examples), so that both say the same.
set -eu
kelmfilter=$1
commands=$("$kelmfilter" --help | awk '/^commands:$/ { listed = 1; next } listed && /^$/ { exit } listed && /^  [^ ]/ { print $1 }')
for command in $commands; do
  printf '[COMMAND %s]\n' "$(echo "$command" | tr a-z A-Z)"
  "$kelmfilter" "$command" --help | awk '
    # roff: a backslash is doubled, a minus sign escaped, a double quote written \(dq (a macro would
    # take it as the quote around an argument), a line may not start with . or '\''.
    function roff(text) {
      gsub(/\\/, "\\\\", text); gsub(/-/, "\\-", text); gsub(/"/, "\\(dq", text)
      sub(/^[.'\'']/, "\\\\&&", text); return text
    }
    /^global options:$/ { exit }
    NR == 1 { sub(/^usage: /, ""); print ".B " roff($0); next }
    # The usage may take several lines, then the one for a batch.
    !usageDone && /^ +\(or / { print ".br"; sub(/^ +/, ""); print roff($0); print ".PP"; usageDone = 1; next }
    !usageDone { sub(/^ +/, ""); print ".B " roff($0); next }
    /^options of / { part = "options"; print ".PP"; print "Options:"; next }
    /^examples:$/ { part = "examples"; print ".PP"; print "Examples:"; print ".nf"; next }
    /^$/ { next }  # each part starts its own paragraph
    part == "options" && /^  -/ {
      option = substr($0, 3, 23); help = substr($0, 26); sub(/ +$/, "", option)
      print ".TP"; print "\\fB" roff(option) "\\fR"; print roff(help); next
    }
    part == "options" { sub(/^ +/, ""); print roff($0); next }
    part == "examples" { sub(/^  /, ""); print roff($0); next }
    { print roff($0) }
    END { if (part == "examples") print ".fi" }'
  echo
done
