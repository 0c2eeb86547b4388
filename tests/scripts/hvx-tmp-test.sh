#!/usr/bin/env bash
# hvx-tmp runs a command with a /tmp, and a TMPDIR, of its own, each with
# the mode and owner of the directory it covers, and fails the command for
# what it leaves there: one line naming the command and each entry, exit 1
# when the command passed or skipped (77), else the command's own status,
# whoever still holds the entry.  A clean command's status is passed
# through.  The /tmp and TMPDIR outside get nothing, and nothing written
# there meanwhile is taken for the command's: neither another program's
# file, nor another hvx-tmp's command's file of the same name at once.
# usage: hvx-tmp-test.sh HVX_TMP WORK
#   WORK: a directory made anew for the rows, outside /tmp (what runs under
#   hvx-tmp sees none of /tmp's).
set -uo pipefail
wrapper=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
chmod 755 "$work"
below=$(mktemp -d)
trap 'rm -rf "$work" "$below"' EXIT
. "$(dirname "$0")/rows-lib.sh"
fail=0
outside() { find /tmp -mindepth 1 -maxdepth 1 | sort; }
before=$(outside)

# A clone under /tmp, which the rows run from: bound back into their /tmp.
kept=$(realpath "$work")
case $kept in /tmp/*) kept=${kept#/tmp/}; kept=/tmp/${kept%%/*} ;; *) kept=/nowhere ;; esac
# what|who runs it (unmapped: root in a user namespace that maps no one)|
# TMPDIR: -, unset; NNN, a directory of that mode; below, one inside
# /tmp|hvx-tmp's options|the command (bash)|its arguments|the status|the
# line it says, after "hvx-tmp: " (@C: the command's name and arguments;
# @T: TMPDIR).  --fail-by-signal is the GoogleTest cases' (hvx_add_gtest).
rows=(
  "clean|root|-||exit 0||0|"
  "clean, its own status|root|-||exit 3||3|"
  "clean skip, what it made removed|root|700||: >/tmp/a; : >\"\$TMPDIR/b\"; rm /tmp/a \"\$TMPDIR/b\"; exit 77||77|"
  "modes and owners kept, both empty|root|700||[ \"\$(stat -c %a:%u:%g /tmp \$TMPDIR)\" = \$'1777:0:0\\n700:0:0' ] && [ -z \"\$(find /tmp \$TMPDIR -mindepth 1 -path '$kept' -prune -o -print)\" ]||0|"
  "a file in /tmp|root|-||: >/tmp/left-here||1|@C left /tmp/left-here"
  "a file in /tmp, the case named|root|-||: >/tmp/hvx-key|--gtest_filter=A.B|1|@C left /tmp/hvx-key"
  "a directory in /tmp, its own failure kept|root|-||mkdir -p /tmp/d/e; exit 3||3|@C left /tmp/d"
  "a file in TMPDIR|root|700||: >\"\$TMPDIR/key\"||1|@C left @T/key"
  "a skip with a leftover|root|-||: >/tmp/s; exit 77||1|@C left /tmp/s"
  "a file held by a process left running|root|-||exec 3>/tmp/held; sleep 600 >/dev/null 2>&1 & exit 0||1|@C left /tmp/held"
  "killed, its leftovers named|root|-||: >/tmp/k; kill -KILL \$\$||137|@C left /tmp/k"
  "TMPDIR inside /tmp|root|below||[ \"\$(stat -c %a \$TMPDIR)\" = 750 ] && : >\"\$TMPDIR/in\" && : >/tmp/out||1|@C left /tmp/out @T/in"
  "not root: a file in /tmp, its /tmp open to all|nobody|-||[ \"\$(stat -c %a /tmp)\" = 1777 ] && : >/tmp/n||1|@C left /tmp/n"
  "no namespace to be had: a failure, not a skip|unmapped|-||exit 77||1|cannot make its user and mount namespaces (not root): Operation not permitted"
  "a GoogleTest skip with a leftover, ended by SIGTERM|root|-|--fail-by-signal|echo '[  SKIPPED ] A.B'; : >/tmp/g|--gtest_filter=A.B|143|@C left /tmp/g"
  "a GoogleTest case clean, its status|root|-|--fail-by-signal|exit 0||0|"
  "a GoogleTest failure with a leftover, its status|root|-|--fail-by-signal|: >/tmp/f; exit 1||1|@C left /tmp/f"
)
i=0
for row in "${rows[@]}"; do
  IFS='|' read -r what who tmpdir opts cmd args want says <<<"$row"
  i=$((i + 1))
  printf '#!/usr/bin/env bash\n%s\n' "$cmd" >"$work/row$i.sh"
  chmod 755 "$work/row$i.sh"
  envs=(-u TMPDIR)
  td=
  case $tmpdir in
    -) ;;
    below) td=$below/a/b; mkdir -p "$td"; chmod 750 "$td" ;;
    *) td=$work/td$i; mkdir -m "$tmpdir" "$td" ;;
  esac
  [ -z "$td" ] || envs=(TMPDIR="$td")
  mark=HVX_TMP_TEST_MARK=$work/$i
  as=()
  case $who in
    nobody) as=(setpriv --reuid=nobody --regid=nogroup --clear-groups) ;;
    unmapped) as=(unshare --user) ;;
  esac
  out=$("${as[@]}" env "${envs[@]}" "$mark" "$wrapper" $opts "$work/row$i.sh" $args 2>&1)
  rc=$?
  stay=$(running_with "$mark")
  [ -z "$stay" ] || kill -KILL $stay 2>/dev/null
  bad=()
  [ "$rc" = "$want" ] || bad+=("exit status $rc, not $want")
  if [ -n "$says" ]; then
    line=${says//@T/$td}
    line="hvx-tmp: ${line//@C/row$i.sh${args:+ $args}}"
    grep -qxF -- "$line" <<<"$out" || bad+=("it does not say: $line")
  elif [ -n "$out" ]; then
    bad+=("it says something")
  fi
  [ -z "$td" ] || [ -z "$(ls -A "$td")" ] || bad+=("left in the TMPDIR outside: $(ls -A "$td")")
  [ "$(outside)" = "$before" ] || bad+=("left in the /tmp outside: $(comm -13 <(echo "$before") <(outside))")
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $what: $(printf '%s; ' "${bad[@]}")"
    echo "$out" | sed 's/^/    /'
    fail=1
  else
    echo "ok $what"
  fi
done

# waitfor FILE: FILE exists within 60 s.
waitfor() {
  for _ in $(seq 600); do [ -e "$1" ] && return 0; nap 0.1; done
  return 1
}

# Another program writes into the /tmp outside while the command runs: the
# command does not see it, and it is not taken for the command's.
cat >"$work/other.sh" <<CMD
#!/usr/bin/env bash
: >/tmp/mine
: >$work/ready
for _ in \$(seq 600); do [ -e $work/go ] && break; sleep 0.1; done
[ ! -e /tmp/theirs ] && rm /tmp/mine
CMD
chmod 755 "$work/other.sh"
"$wrapper" "$work/other.sh" >"$work/other.out" 2>&1 &
pid=$!
waitfor "$work/ready" || { echo "FAIL another program's file: the command did not start"; fail=1; }
: >/tmp/theirs
[ ! -e /tmp/mine ] || { echo "FAIL another program's file: the command's file is outside"; fail=1; }
: >"$work/go"
wait "$pid"
rc=$?
if [ "$rc" = 0 ] && [ ! -s "$work/other.out" ] && [ -e /tmp/theirs ]; then
  echo "ok another program's file in /tmp meanwhile"
else
  echo "FAIL another program's file in /tmp meanwhile: exit status $rc; it said: $(cat "$work/other.out")"
  fail=1
fi
rm -f /tmp/theirs

# Two at once, each making the same name in its /tmp and finding its own
# there while the other's is made: neither fails the other.
cat >"$work/same.sh" <<CMD
#!/usr/bin/env bash
set -o noclobber
echo \$1 >/tmp/same || exit 5
: >$work/same.\$1
for _ in \$(seq 600); do [ -e $work/same.a ] && [ -e $work/same.b ] && break; sleep 0.1; done
[ "\$(cat /tmp/same)" = \$1 ] && rm /tmp/same
CMD
chmod 755 "$work/same.sh"
"$wrapper" "$work/same.sh" a >"$work/same.a.out" 2>&1 &
pa=$!
"$wrapper" "$work/same.sh" b >"$work/same.b.out" 2>&1 &
pb=$!
wait "$pa"; ra=$?
wait "$pb"; rb=$?
if [ "$ra$rb" = 00 ] && [ -e "$work/same.a" ] && [ -e "$work/same.b" ] && [ ! -e /tmp/same ]; then
  echo "ok two at once, the same name"
else
  echo "FAIL two at once, the same name: exit statuses $ra, $rb; they said: $(cat "$work"/same.*.out)"
  fail=1
fi
# A clone under /tmp (a CI's, say): the test runs from there, its program
# and its files there, in its working directory there.  That entry of /tmp
# is the machine's, bound back into the fresh /tmp, and not a leftover;
# what the test leaves beside it still is, and goes nowhere outside.
clone=$(mktemp -d /tmp/clone.XXXXXX)
mkdir "$clone/build"
printf '#!/usr/bin/env bash\n[ -e %s/build/data ] && : >/tmp/beside\n' "$clone" >"$clone/build/t.sh"
chmod 755 "$clone/build/t.sh"
: >"$clone/build/data"
out=$(cd "$clone/build" && "$wrapper" "$clone/build/t.sh" 2>&1)
rc=$?
if [ "$rc" = 1 ] && [ "$out" = "hvx-tmp: t.sh left /tmp/beside" ] && [ ! -e /tmp/beside ] &&
  [ "$(ls -A "$clone/build")" = $'data\nt.sh' ]; then
  echo "ok a test run from a clone under /tmp"
else
  echo "FAIL a test run from a clone under /tmp: exit status $rc, not 1; it said: $out"
  fail=1
fi
rm -rf "$clone" /tmp/beside
exit $fail
