# Sourced by scripts/run and scripts/hvx-ns: each runs one command and
# passes the SIGINT and SIGTERM it gets on to it, at whatever moment they
# come.  Their first commands trap both into `pending`, before they start
# anything, so that none is lost while they set up:
#   pending=()
#   trap 'sig_note INT' INT
#   trap 'sig_note INT' USR1
#   trap 'sig_note TERM' TERM
# The traps only take note, and the wait acts: a trap that passed the
# signal on from inside the read the wait sleeps in left that read with no
# time limit (bash 5.2).
#
# A signal is passed on only once its receiver can act on it.  A fork of
# this shell holds this shell's traps until it runs its own program: a
# signal it gets there is taken by a trap that is then dropped.  A receiver
# that traps the signals itself (these scripts, scripts/run-inside: it
# "heeds" them) is sent them once its traps are set: before them a shell
# dies of the signal without a word, or, as PID 1 of a PID namespace, never
# sees it.  Such a receiver gets SIGINT as SIGUSR1: bash drops a SIGINT
# that comes while it waits for a command that then ends normally (it takes
# the command to have handled it), and the receivers run commands all the
# time.  For the same reason the senders run no command in the foreground
# once their traps are set.
# bash 5.2 loses a trap now and then: a signal that comes while it reads a
# command or process substitution's text runs the trap inside that
# reading, where the trap's own text fails to parse ("unexpected EOF while
# looking for matching `)'"; under set -e the shell then exits 2) and the
# signal is gone.  The senders run no substitution once their traps are
# set.  A receiver that runs them (scripts/run-inside) cannot help it: so
# a receiver that heeds the
# signals gives a receipt, SIGURG set to be ignored (a change no program
# notices: SIGURG is ignored by default), in its trap; the first signal
# passed on is passed again each second until the receipt is there.  Later
# ones go once: the receipt stands for all.  Commands are started with
# SIGURG at its default, so that a receipt is their own, not inherited.
# The wait for the command never sits in the wait builtin, which a trapped
# signal can cut short just as the shell collects the child, its status
# then lost: it sleeps in a read that nothing ever writes to, and looks.

# sig_note INT|TERM: the traps' note; `trap '' URG` is its receipt (below).
sig_note() {
  pending+=("$1")
  trap '' URG
}

# sig_open: makes the pipe that sig_sleep reads, before the traps are set
# (making it runs a process substitution: see below).  Commands are started
# with it closed ({sig_idle}>&-), so that they do not hold it.
sig_open() { exec {sig_idle}<> <(:); }

# sig_sleep SECONDS: a sleep that a signal's trap does not wait for.
sig_sleep() { read -r -t "$1" -u "$sig_idle" || :; }

# ended PID: the process has ended (a zombie, or gone: collected).
ended() {
  local s
  { read -r s <"/proc/$1/stat"; } 2>/dev/null || return 0
  s=${s##*) }
  [ "${s:0:1}" = Z ]
}

# sig_ready PID HEEDS: PID runs a program of its own, and when HEEDS is 1
# has its trap for SIGTERM set (the scripts set it last).  Its command line
# is read before its signals: read after, it could be the new program's
# while the signals were still the fork's.
sig_ready() {
  local key val ppid= cgt= mine theirs
  { mapfile -d '' theirs <"/proc/$1/cmdline" && mapfile -d '' mine </proc/$$/cmdline; } 2>/dev/null || return 1
  [ ${#theirs[@]} -gt 0 ] || return 1
  { while read -r key val _; do
    case $key in PPid:) ppid=$val ;; SigCgt:) cgt=$val ;; esac
  done <"/proc/$1/status"; } 2>/dev/null
  [ -n "$cgt" ] || return 1
  [ "$ppid" != $$ ] || [ "${mine[*]}" != "${theirs[*]}" ] || return 1
  [ "$2" = 0 ] || (((16#$cgt >> 14) & 1))
}

# sig_target: sets `target` to the process being followed's receiver.
sig_target() {
  target=$sig_pid
  [ -z "$sig_target_fn" ] || "$sig_target_fn"
}

# sig_pass: passes the pending signals on, in order, to the command being
# followed, as far as it can act on them now.
sig_pass() {
  local s
  while [ ${#pending[@]} -gt 0 ]; do
    sig_target
    [ -n "$target" ] && sig_ready "$target" "$sig_heeds" || return 0
    s=${pending[0]}
    [ "$s:$sig_heeds" != INT:1 ] || s=USR1
    kill -"$s" "$target" 2>/dev/null || :
    pending=("${pending[@]:1}")
    [ -n "$sig_sent" ] || [ "$sig_heeds" = 0 ] || { sig_sent=$s sig_sent_at=$EPOCHSECONDS; }
  done
}

# sig_again: passes the first signal again, a second after it last went,
# to a receiver that has not given its receipt.
sig_again() {
  local key val ign=
  [ -n "$sig_sent" ] && [ $EPOCHSECONDS -gt "$sig_sent_at" ] || return 0
  sig_target
  [ -n "$target" ] || return 0
  { while read -r key val _; do [ "$key" != SigIgn: ] || ign=$val; done <"/proc/$target/status"; } 2>/dev/null
  [ -n "$ign" ] || return 0
  if (((16#$ign >> 22) & 1)); then sig_sent=; return 0; fi
  kill -"$sig_sent" "$target" 2>/dev/null || :
  sig_sent_at=$EPOCHSECONDS
}

# follow PID HEEDS [TARGET_FN]: waits for the child PID to end, passing the
# signals on to the process TARGET_FN names in `target` (PID itself unless
# given).  Sets `status` to the child's exit status; when a signal came too
# late for the child to hear, to 128 plus that signal's number, with
# `unheard` set to it.
follow() {
  local target
  sig_pid=$1 sig_heeds=$2 sig_target_fn=${3:-} sig_sent=
  unheard=
  until ended "$sig_pid"; do
    sig_pass
    sig_again
    if [ ${#pending[@]} -gt 0 ]; then sig_sleep 0.005; else sig_sleep 0.05; fi
  done
  sig_pass
  status=0
  wait "$sig_pid" 2>/dev/null || status=$?
  if [ ${#pending[@]} -gt 0 ]; then
    unheard=${pending[0]}
    if [ "$unheard" = INT ]; then status=130; else status=143; fi
  fi
  sig_pid=
}
