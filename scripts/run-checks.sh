# Sourced by scripts/run, run-build, run-inside and by the tests that drive
# the stack the same way: khostctl, the checks on the kernel host made
# through it, the words and the wait on them, the stop of a step, the
# status a child ended with, and the checks and the last line the three
# scripts share.
# Expects bin (the build's bin directory) and ctl (khost's control socket).
#
# Each check takes khostctl's whole answer before it looks at it.  A reader
# that stops at its first match (grep -q, head) would leave khostctl writing
# into a closed pipe: it dies of SIGPIPE once its answer is past the pipe's
# buffer, or when it writes its last bytes at exit (the sanitizer build
# does), and under pipefail a check that held would fail.  A khostctl that
# fails (no host answers) fails the check, whatever the check looks for.
# khostctl gives up on a host that does not answer within its time limit
# (10 s), and says so.
khostctl() { "$bin/khostctl" -c "$ctl" "$@"; }
# nap SECONDS: sleeps without a process of its own: a read, with a time
# limit, of a pipe that nothing writes to.  A process costs milliseconds of
# processor time on a small machine, and the polls of many waits at once
# (a test runs several runs side by side) cost more than what they wait for.
nap() {
  [ -n "${nap_fd:-}" ] || exec {nap_fd}<> <(:)
  read -r -t "$1" -u "$nap_fd" || :
}
# The run's signals come as words (INT, TERM, HUP), whole, one a write, on
# the descriptor word_fd names (scripts/run-build's and run-inside's
# HVX_NS_WORDS; unset or empty: there are none).  The script that reads them
# says what a word means to it in on_word WORD.
# heed: hands on each word that has come, without waiting for more.
heed() {
  local w
  [ -n "${word_fd:-}" ] || return 0
  while read -r -t 0 -u "$word_fd" && read -r -u "$word_fd" w; do on_word "$w"; done
}
# await_word SECONDS: waits up to SECONDS for a word, and hands it on; naps
# when there are no words.  A word wakes it at once.
await_word() {
  local w= rest rc
  [ -n "${word_fd:-}" ] || { nap "$1"; return 0; }
  read -r -t "$1" -u "$word_fd" w
  rc=$?
  # A read past its time limit keeps what it had of a line in w; the rest
  # is in the pipe, as each word is one write.  At the pipe's end (no
  # writer left) it naps instead of coming back at once.
  if [ $rc -gt 128 ]; then
    [ -z "$w" ] || { read -r -u "$word_fd" rest; w+=$rest; }
  elif [ $rc != 0 ] && [ -z "$w" ]; then
    nap "$1"
  fi
  [ -z "$w" ] || on_word "$w"
}
# wait_for SECONDS COMMAND...: polls every wait_every seconds (0.1 unless
# set) until the command holds, for SECONDS by the clock however long each
# poll takes (on a loaded machine a poll can take seconds), or for ever
# when SECONDS is "forever".  Between polls it awaits the words.  Fails once
# they have passed, with wait_said holding the first line the last poll
# wrote to its standard error (khostctl's, when the host did not answer);
# wait_why gives it as " (...)" for a failure's line.  wait_watch, when set,
# names a command run before each poll (scripts/run-inside's watch on its
# daemons).
wait_for() {
  # The pace is this wait's: a wait in its watch (a stop) keeps its own.
  local end= said every=${wait_every:-0.1} wait_every=
  [ "$1" = forever ] || end=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
  shift
  wait_said=
  while :; do
    [ -z "${wait_watch:-}" ] || "$wait_watch"
    # Only the last poll keeps what the command said: a substitution is a
    # process of its own at each poll.
    if [ -z "$end" ] || [ "${EPOCHREALTIME//[!0-9]/}" -lt $end ]; then
      "$@" >/dev/null 2>&1 && return 0
    else
      said=$("$@" 2>&1 >/dev/null) && return 0
      wait_said=${said%%$'\n'*}
      return 1
    fi
    await_word "$every"
  done
}
# child_status PID: sets status to the status the child PID ended with.
child_status() {
  wait "$1" 2>/dev/null
  status=$?
}
# proc_start PID: sets state and start to the process's state letter and
# start time (clock ticks after boot); fails when there is no such process.
proc_start() {
  local s f
  state= start=
  { read -r s <"/proc/$1/stat"; } 2>/dev/null || return 1
  s=${s##*) }
  read -ra f <<<"$s"
  state=${f[0]} start=${f[19]}
}
# ended PID START: the process PID that started at START has ended: it is
# gone, a zombie, or its pid now belongs to a process that started since.
ended() {
  proc_start "$1" || return 0
  [ "$state" = Z ] || [ "$start" != "$2" ]
}
# stop_group PID START: ends in order the process group that PID (started
# at START, a child of this shell) leads, if some of it is left: SIGTERM to
# the group, up to 10 s for all of it to end (ninja stops its compilers,
# which remove their files), then SIGKILL to what is left.  Words that come
# meanwhile wait.  A group gone may see its number taken by another, which
# is left alone.
stop_group() {
  ! group_gone "$1" "$2" || return 0
  kill -TERM -- "-$1" 2>/dev/null
  word_fd= wait_watch= wait_for 10 group_gone "$1" "$2" || kill -KILL -- "-$1" 2>/dev/null
  ! proc_start "$1" || [ "$start" != "$2" ] || wait "$1" 2>/dev/null
}
# group_gone PID START: nothing is left of the process group that the child
# PID (started at START) leads: PID has ended (once a zombie, reaped here,
# for kill to tell) and no process is in the group; or PID is another
# process's, which it can only be once all of the group has ended.
group_gone() {
  if proc_start "$1"; then
    [ "$start" = "$2" ] || return 0
    [ "$state" = Z ] || return 1
    wait "$1" 2>/dev/null
  fi
  ! kill -0 -- "-$1" 2>/dev/null
}
# end_interrupted WORD: the run's last line when a signal (its word: INT,
# TERM or HUP) ended it, and its status, 128 and the signal's number.  Its
# terminal may be gone (closed, whose SIGHUP the word is): the line is
# lost, the status stays.
end_interrupted() {
  { echo "scripts/run: interrupted"; } 2>/dev/null || :
  exit $((128 + $(kill -l "$1")))
}
# root_alone DIR: DIR is a directory of root's alone (mode 700, not a link),
# which no user can open a file in or put a link in; else it says so and
# ends the script (1).
root_alone() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ "$(stat -c '%u %a' "$1")" = "0 700" ] && return 0
  echo "scripts/run: $1 is not a directory of root's alone (mode 700): remove it" >&2
  exit 1
}
# hidden PATH: the absolute PATH lies under /dev/shm, /proc or /sys, which
# the run's namespaces put file systems of their own over.
hidden() {
  case $1 in /dev/shm | /dev/shm/* | /proc | /proc/* | /sys | /sys/*) return 0 ;; esac
  return 1
}
# log_max_checked: HVX_RUN_LOG_MAX, when set, is a number of bytes (1 to
# 12 digits); else it says so and ends the script (2).
log_max_checked() {
  [[ ${HVX_RUN_LOG_MAX:-16777216} =~ ^[1-9][0-9]{0,11}$ ]] && return 0
  echo "scripts/run: HVX_RUN_LOG_MAX is a number of bytes, not \"$HVX_RUN_LOG_MAX\"" >&2
  exit 2
}
wait_why() { [ -z "$wait_said" ] || printf ' (%s)' "$wait_said"; }
# wait_host SECONDS CONDITION...: waits by the event for a condition of
# khost's "wait" (platform/khost/README.md: msg PREFIX, filter-open MAC,
# ...), for SECONDS by the clock: khost answers once it holds.  It asks in
# slices of a second, awaiting the words and running wait_watch between
# them, so a word waits at most a slice.  1 when the time passed, with
# wait_said naming what did not happen (khost's line); 2 at once when khost
# did not answer or refused, with wait_said holding khostctl's reason and
# wait_asked the question.
wait_host() {
  local end=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000)) slice=1
  shift
  while :; do
    [ -z "${wait_watch:-}" ] || "$wait_watch"
    [ "${EPOCHREALTIME//[!0-9]/}" -lt $end ] || slice=0
    wait_asked="wait $slice $*"
    wait_said=$(khostctl wait $slice "$@" 2>&1) && return 0
    wait_said=${wait_said%%$'\n'*}
    [[ $wait_said == "not within "* ]] || return 2
    wait_said=${wait_said#not within * s: }
    [ $slice = 1 ] || return 1
    heed
  done
}
khost_up() { [ "$(khostctl ping 2>/dev/null)" = pong ]; }
# answer_has PATTERN COMMAND...: a line of khost's answer to COMMAND matches
# PATTERN (an extended regular expression, matched in the shell: polls call
# it); 1 when none does, 2 when khostctl failed.
answer_has() {
  local pattern=$1 answer line
  shift
  answer=$(khostctl "$@") || return 2
  while IFS= read -r line; do
    [[ $line =~ $pattern ]] && return 0
  done <<<"$answer"
  return 1
}
# msg_seen PREFIX: a message since the last "msgs clear" starts so.
msg_seen() { answer_has "^$1" msgs; }
# radio_field NAME: the value of the first NAME line of "radio show".
radio_field() {
  local answer
  answer=$(khostctl radio show) || return 1
  sed -n "/^$1 /{s///p;q}" <<<"$answer"
}
radio_field_set() { [ -n "$(radio_field "$1")" ]; }
# data_passed IFNAME: a frame went up the stack from IFNAME since the last
# "trace clear".
data_passed() { answer_has "^up $1 " trace; }
# station_open STA / station_gone STA: kns's filter lets the station's data
# through / khost answered and holds no filter for the station.
station_open() { answer_has "${1//:/}.accept" proc fil_auth_in; }
station_gone() {
  local rc=0
  answer_has "${1//:/}" proc fil_auth_in || rc=$?
  [ $rc = 1 ]
}
