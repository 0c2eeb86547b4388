#!/usr/bin/env bash
# cost-per-station.sh BUILD [FEW MANY]
# vem's and zaq's instructions per admitted station, repeatable where
# processor time is not (a shared machine): vemAssocBench from BUILD (one
# without sanitizers) runs twice inside hvx-ns, with FEW and MANY
# stations (16 and 128), vem and zaq under callgrind; the difference of the
# two runs' counts over MANY-FEW stations leaves their start-up out.
# Callgrind runs OpenSSL's SHA-256 without the processor's SHA extensions,
# so the tag's share is larger here than on the processor itself.
set -euo pipefail
build=$(cd "$1" && pwd)
few=${2:-16} many=${3:-128}
command -v valgrind >/dev/null || { echo "cost-per-station: needs valgrind" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for p in vem zaq; do
  printf '#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file=%s/%s.$STATIONS.out %s/bin/%s "$@"\n' \
    "$work" "$p" "$build" "$p" >"$work/bin/$p"
  chmod +x "$work/bin/$p"
done
ln -s "$build/bin/khost" "$work/bin/khost"
for n in "$few" "$many"; do
  if ! STATIONS=$n HVX_BIN=$work/bin BENCH_WAIT_MS=900000 "$build/bin/hvx-ns" "$build/bin/vemAssocBench" "$n" \
      >"$work/bench.$n.log" 2>&1; then
    echo "cost-per-station: the run of $n stations failed:" >&2
    cat "$work/bench.$n.log" >&2
    exit 1
  fi
done
for p in vem zaq; do
  a=$(awk '/^totals:/{print $2}' "$work/$p.$few.out")
  b=$(awk '/^totals:/{print $2}' "$work/$p.$many.out")
  echo "$p $(( (b - a) / (many - few) )) instructions per station"
done
