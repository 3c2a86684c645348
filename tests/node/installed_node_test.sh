#!/usr/bin/env bash
# An installed node as an administrator meets it. On a private node of its own
# (scripts/sandbox.sh: network, IPC, process ids, /var/kz, /usr/sbin/norq), the
# start command installs this build and starts the daemons; then, with the
# commands in /usr/sbin/norq/bin:
#   - resdeflist-api lists exactly the installed managers' classes, no test class
#     and none of a management server's (installed, but listed apart);
#   - reslist-api with "*" on every class answers without an error line, and
#     the domain manager it starts leaves the node's own group daemon running;
#   - every example of the resource managers' files in docs/ runs as written,
#     and does what it says: a sensor defined, listed, run and removed; a
#     program resource for a sleep that starts and ends; a condition on it
#     with an event response whose action writes a file, fired when the sleep
#     starts; recshow shows the response's audit records with the node's
#     name, recpurge removes them;
#   - aclstanzaput makes the node's first ACL file from the installed one;
#   - the commands answer -h as their own rules say (the usage where they
#     have options) and an option error with a status that is no success;
#   - start.sh stop leaves no process behind.
# tests/node/installed_node_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: the installed node needs root (a private node, the daemons)"
  exit 77
fi
# On a node of its own (also when this runs on a sandboxed node: a mark in
# the environment would be inherited, the argument is not).
if [[ ${3:-} != --on-private-node ]]; then
  exec "$src/scripts/sandbox.sh" bash "$0" "$src" "$build" --on-private-node
fi

export PATH=/usr/sbin/norq/bin:$PATH TZ=UTC
unset KZ_CONTACT KZ_MANAGEMENT_SCOPE KZ_CLI_QUOTE_STRING KZ_TAV_VAR_DIR HA_MACHINES_LIST
work=$(mktemp -d /tmp/installed_node.XXXXXX)
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
# What an administrator would look at when something went wrong.
show_logs() {
  local f
  for f in /var/kz/IW/log/mc/default /var/kz/IW/log/mc/*/trace; do
    [[ -f $f ]] && { echo "--- $f"; tail -n 40 "$f"; }
  done >&2
}
# run <name> <command...>: runs it with its output in $work/<name>.out and
# .err; its exit status is $rc.
run() {
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err"
  rc=$?
}
out() { cat "$work/$1.out"; }
err() { cat "$work/$1.err"; }
# An error line other than "no resources" (which goes with exit status 6).
error_lines() { grep -v '::6::::0::.*2612-023 No resources found\.$' "$work/$1.err" | grep -E '^ERROR::|[0-9]{4}-[0-9]{3} ' ; }
# wait_for <seconds> <command...>: polls it every half second. Its pauses are
# no "sleep", which the README's program resource watches.
nap=$work/nap
cp /bin/sleep "$nap"
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 2; ++i)); do
    "$@" >/dev/null 2>&1 && return 0
    "$nap" 0.5
  done
  "$@" >/dev/null 2>&1
}

finish() {
  rm -rf "$work"
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "the installed node answered as it should"
  exit 0
}

# ---- the start command's own steps, from an install of this build
HA_BUILD_DIR=$build "$src/scripts/start.sh" --no-build >"$work/start.out" 2>&1
if (($? != 0)); then
  fail "start.sh failed: $(tail -n 30 "$work/start.out")"
  show_logs
  finish
fi
if ! wait_for 60 resdeflist-api -c '*'; then
  fail "the monitoring daemon never answered resdeflist-api: $(tail -n 30 "$work/start.out")"
  show_logs
  finish
fi

# ---- the classes: exactly the installed managers'
cfg=/usr/sbin/norq/cfg
run defs resdeflist-api -c '*'
listed=$(out defs | sed -n 's/^\([^:]*\)::[0-9]*::{.*$/\1/p' | sort)
ids=$(grep -v '^#' "$cfg/kz_class_ids" | awk 'NF {print $1}' | sort)
# A management server's classes are installed too, listed apart: an ordinary
# node does not load them.
mgmt_ids=$(grep -v '^#' "$cfg/kz_class_ids.mgmt" 2>/dev/null | awk 'NF {print $1}' | sort)
[[ -n $mgmt_ids ]] || fail "no management server's classes are installed ($cfg/kz_class_ids.mgmt)"
files=$(for f in "$cfg"/rmdefs/*.cdef; do basename "$f" .cdef; done | sort | comm -23 - <(echo "$mgmt_ids"))
for c in $mgmt_ids; do
  [[ -f $cfg/rmdefs/$c.cdef ]] || fail "the management server's class $c is not installed"
  grep -qx "$c" <<<"$listed" && fail "the management server's class $c is loaded on an ordinary node"
done
[[ $rc -eq 0 ]] || fail "resdeflist-api -c '*' exited $rc: $(err defs)"
[[ -n $listed ]] || fail "resdeflist-api -c '*' listed no class: $(out defs)"
[[ $listed == "$ids" ]] || fail "the classes listed are not those of kz_class_ids: listed [$listed], ids [$ids]"
[[ $listed == "$files" ]] || fail "the classes listed are not the installed definitions: listed [$listed], files [$files]"
if grep -qi 'test' <<<"$listed" || ls "$cfg/rmdefs" | grep -qi test; then
  fail "test classes are installed: $(ls "$cfg/rmdefs")"
fi
for c in ZEQ.Condition ZEQ.EventResponse ZEQ.Association ZEQ.AuditLog ZEQ.AuditLogTemplate ZEQ.Sensor ZEQ.Host; do
  grep -qx "$c" <<<"$listed" || fail "class $c is not defined on the node"
done
# Each manager's start command is an installed program.
for m in "$cfg"/rmdefs/*.mdef; do
  prog=$(sed -n 's/^[[:space:]]*StartCommand="\([^ "]*\).*"$/\1/p' "$m")
  [[ -x $prog ]] || fail "$(basename "$m") starts $prog, which is not installed"
done

# ---- every class listed with "*": resources, or the class's own attributes
for c in $listed; do
  if out defs | grep -q "^$c::[0-9]*::{[^}]*\"has_rsrc_insts\""; then
    run list reslist-api -s "$c::::*"
    what="reslist-api -s '$c::::*'"
  else
    run list reslist-api -c "$c::*"
    what="reslist-api -c '$c::*'"
  fi
  if [[ $c == ZEQ.NORQParameters ]]; then
    # A node in no peer domain has no tuning values: each attribute is refused.
    [[ $rc -eq 1 ]] && grep -q '2610-405' <<<"$(err list)" ||
      fail "$what in no domain exited $rc, not the refusal of each attribute: $(err list)"
    continue
  fi
  if [[ $rc -ne 0 && $rc -ne 6 ]] || [[ -n $(error_lines list) ]]; then
    fail "$what exited $rc: $(err list)"
  fi
done
# The domain manager those listings started leaves the node's own group and
# topology daemons running: they are no peer domain's.
for s in peergrp pulsar; do
  opctl status "$s" 2>&1 | grep -qw active ||
    fail "subsystem $s is no longer active after the domain manager started: $(opctl status "$s" 2>&1)"
done
run names reslist-api -s 'ZEQ.Host::::Name::NodeNameList'
[[ $rc -eq 0 && $(out names) == "$(hostname)::{$(hostname)}" ]] ||
  fail "ZEQ.Host's NodeNameList is not the node's name: $(out names) $(err names)"

# ---- the managers' examples (docs/<manager>.md), each as written, with what
# each must have done
# An example is the indented block after a line "<!-- example: NAME -->",
# run as a script from a scratch directory; after_<NAME> checks its effect.
after_sysgauged() {
  grep -q "^$(hostname)::Linux::.*::{$(hostname)}$" "$work/example.out" ||
    fail "the host's listing does not name the node: $(out example)"
  grep -q '^shells::\[[1-9]' "$work/example.out" || fail "the program's processes are not listed: $(out example)"
}
after_reactiond() {
  # The program starts: the response runs and the program lists the sleep.
  rm -f /tmp/sleep-started
  sleep "600.$$" &
  local sleeper=$!
  wait_for 40 test -e /tmp/sleep-started || fail "the response did not run when the sleep started"
  run procs reslist-api -s 'ZEQ.Program::Name=="sleeper"::Processes'
  [[ $(out procs) =~ [{,]$sleeper[},] ]] || fail "the program's processes do not name the sleep ($sleeper): $(out procs) $(err procs)"
  # It ends: the program has no process left after the next scan.
  kill "$sleeper"
  wait "$sleeper" 2>/dev/null
  gone() { [[ $(reslist-api -s 'ZEQ.Program::Name=="sleeper"::Processes') == "[0,"* ]]; }
  wait_for 30 gone || fail "the ended sleep is still listed: $(reslist-api -s 'ZEQ.Program::Name=="sleeper"::Processes' 2>&1)"
  # The response's audit records, named by this node, then purged.
  run rec recshow -x -S REACTION SequenceNumber Category Message
  [[ $rc -eq 0 && $(out rec) == *"sleeping"* && $(out rec) == *"/usr/bin/touch /tmp/sleep-started"* ]] ||
    fail "recshow does not show the response's records: $(out rec) $(err rec)"
  run recnode recshow -a -S REACTION -x NodeName Subsystem
  if [[ $rc -ne 0 || ! -s $work/recnode.out ]] || grep -qv "^$(hostname) *REACTION" "$work/recnode.out"; then
    fail "recshow does not name this node for the records: $(out recnode) $(err recnode)"
  fi
  run purge recpurge -V -S REACTION -s 'TemplateId >= 0'
  [[ $rc -eq 0 && $(out purge) == *"deleted"* ]] || fail "recpurge: $(out purge) $(err purge)"
  run after recshow -x -S REACTION
  [[ $rc -eq 0 && -z $(out after) ]] || fail "the purged records are still shown: $(out after) $(err after)"
}
after_reactiond-removal() {
  local c
  for c in "ZEQ.Association::Name=='sleep-mark'" "ZEQ.Condition::Name=='sleeping'" "ZEQ.EventResponse::Name=='mark'"; do
    run left reslist-api -s "$c"
    [[ $rc -eq 6 ]] || fail "$c is still defined after its removal: $(out left) $(err left)"
  done
}
after_proberd() {
  # Defined and listed (the load averages as its String), run, removed.
  grep -q '^load::[0-9.]* [0-9.]* [0-9.]* ' "$work/example.out" || fail "the sensor's listing: $(out example)"
  grep -q '::Result::' "$work/example.out" || fail "RunCommand did not answer: $(out example)"
  run gone reslist-api -s 'ZEQ.Sensor::Name=="load"'
  [[ $rc -eq 6 ]] || fail "the removed sensor is still listed: $(out gone) $(err gone)"
}

managers=(sysgauged reactiond recordkeeperd proberd volmond partitionopd)
manager_docs=()
for m in "${managers[@]}"; do manager_docs+=("$src/docs/$m.md"); done
awk -v dir="$work" '
  FNR == 1 { inblock = 0 }
  /^<!-- example: [^ ]+ -->$/ { n++; file = sprintf("%s/example.%02d.%s.sh", dir, n, $3); inblock = 1; started = 0
                               printf "" > file; next }
  inblock && /^    / { sub(/^    /, ""); print >> file; started = 1; next }
  inblock && /^$/ { if (started) print "" >> file; next }
  inblock { inblock = 0; close(file) }
' "${manager_docs[@]}"
n=0
for f in "$work"/example.*.sh; do
  [[ -f $f ]] || continue
  n=$((n + 1))
  name=$(basename "$f" .sh)
  name=${name#example.[0-9][0-9].}
  (cd "$work" && bash -euo pipefail "$f") >"$work/example.out" 2>"$work/example.err"
  rc=$?
  if [[ $rc -ne 0 ]] || grep -q '^ERROR::' "$work/example.err"; then
    fail "the example for $name in docs/ exited $rc: $(err example) $(out example)"
    show_logs
  elif declare -F "after_$name" >/dev/null; then
    "after_$name"
  fi
done
((n > 0)) || fail "docs/ has no manager example to run"
for m in "${managers[@]}"; do
  ls "$work"/example.*."$m".sh >/dev/null 2>&1 || fail "docs/$m.md has no example for $m"
done

# ---- the node's first ACL file, made by aclstanzaput from the installed one
run acl bash -c 'printf "ZEQ.Host\n    root@LOCALHOST * rw\n" | aclstanzaput'
[[ $rc -eq 0 ]] || fail "aclstanzaput cannot make the node's first ACL file: $(out acl) $(err acl)"
acls=/var/kz/cfg/kztav.acls
grep -qx 'ZEQ.Host' "$acls" 2>/dev/null || fail "the stanza is not in $acls: $(cat "$acls" 2>&1)"
grep -qx 'ZEQ.PeerDomain' "$acls" 2>/dev/null || fail "the first ACL file was not made from the installed one: $(cat "$acls" 2>&1)"
run refresh opctl refresh kztav
run host reslist-api -s 'ZEQ.Host::::Name'
[[ $rc -eq 0 && $(out host) == "$(hostname)" ]] || fail "the host is not listed under the new ACLs: $(out host) $(err host)"

# ---- a new user's first words to the commands: -h is the usage where the
# command has options, an option error is never a success (each command's
# status for it)
while read -r want cmd; do
  # shellcheck disable=SC2086
  run first bash -c "$cmd </dev/null"
  [[ $rc -eq $want ]] || fail "$cmd exited $rc, not $want: $(out first | head -n 3) $(err first | head -n 3)"
done <<'EOF_CASES'
1 aclstanzaput -h
1 aclstanzaput -Y
4 keyfilemgr -Y
0 authstart -h
4 authstart -Y
255 regrawview -h
2 regcheck -h
3 resmake-api -h -T
5 recpurge -h
3 regtbldel-api -h -Z
0 trustlist -h
4 trustlist -Y
EOF_CASES

# ---- stopped: nothing left
run stop "$src/scripts/start.sh" stop
[[ $rc -eq 0 ]] || fail "start.sh stop exited $rc: $(out stop) $(err stop)"
ps -e -o pid=,comm= >"$work/ps.out"
left=$(awk -v me=$$ '$1 != me && $2 != "ps"' "$work/ps.out")
[[ -z $left ]] || fail "processes left after start.sh stop: $left"
finish
