#!/usr/bin/env bash
# What a run's tests leave in /tmp, and in $TMPDIR when it is set.
# usage: tmp-left.sh before|after RECORD
#   before  records the entries there, before the first test starts.
#   after   once the last has ended, fails naming each entry that was not
#           there before and stays; skipped (77) when nothing was recorded.
# The machine's other programs write there too. An entry some live process
# still holds (open, mapped, its working or root directory, a mount point in
# any namespace, a bound socket) is theirs: every test has ended. So is one
# gone a moment later (a compiler's file between two of its steps).
set -euo pipefail
export LC_ALL=C
mode=$1
record=$2

dirs=(/tmp)
if [ -n "${TMPDIR:-}" ] && [ -d "$TMPDIR" ] && [ ! "$TMPDIR" -ef /tmp ]; then dirs+=("$TMPDIR"); fi
# Real paths, as /proc names what processes hold.
mapfile -t dirs < <(realpath -e "${dirs[@]}")

entries() { find "${dirs[@]}" -mindepth 1 -maxdepth 1 -print 2>/dev/null | sort -u || true; }

if [ "$mode" = before ]; then
  entries >"$record.new"
  mv "$record.new" "$record"
  exit 0
fi

if [ ! -f "$record" ]; then
  echo "tmp-left: nothing recorded before the tests (tmp_left_before did not run)"
  exit 77
fi

held() {
  {
    find /proc/[0-9]*/cwd /proc/[0-9]*/root /proc/[0-9]*/exe -maxdepth 0 -printf '%l\n'
    find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -printf '%l\n'
    awk '$6 ~ /^\// { print $6 }' /proc/[0-9]*/maps
    awk '{ print $5 }' /proc/[0-9]*/mountinfo
    awk 'NR > 1 && $8 ~ /^\// { print $8 }' /proc/net/unix
  } 2>/dev/null || true
}

# New entries that nothing holds.
left() {
  comm -13 "$record" <(entries) | awk -v dirs="$(printf '%s\n' "${dirs[@]}")" '
    BEGIN { n = split(dirs, d, "\n") }
    holds {
      for (i = 1; i <= n; i++)
        if (index($0, d[i] "/") == 1) {
          top = substr($0, length(d[i]) + 2)
          sub(/\/.*/, "", top)
          held[d[i] "/" top] = 1
        }
      next
    }
    !($0 in held)' holds=1 <(held) holds=0 -
}

found=$(left)
if [ -n "$found" ]; then
  sleep 1
  found=$(comm -12 <(echo "$found") <(left))
fi
rm -f "$record"
if [ -n "$found" ]; then
  echo "tmp-left: the tests left $(paste -sd' ' <<<"$found")"
  exit 1
fi
